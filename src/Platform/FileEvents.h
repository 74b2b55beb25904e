#pragma once
// Change notifications for a whole folder tree over inotify: one watch per folder, folders that
// appear later are watched as they appear, and a lost queue (overflow) counts as a change. Only
// that something changed is reported, never what.

#include "Platform/OwnWrites.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvo {

struct FileEventsError {
    enum class Kind {
        unavailable,  // no notification instance could be made
        watchLimit,   // the system's limit of watches (or kernel memory) is used up
        notWatchable, // the folder itself cannot be watched (missing, not a folder, no access)
    };
    Kind kind = Kind::unavailable;
    int code = 0; // errno
    QString path;

    QString what() const;
    bool operator==(const FileEventsError&) const = default;
};

class FileEvents final {
public:
    // The kernel call that adds one watch; tests put a failing one in its place.
    using AddWatch = std::function<int(int fd, const char* path, std::uint32_t mask)>;
    // True for an entry (by its name) whose changes do not matter and whose folder is not watched.
    using SkipEntry = std::function<bool(std::string_view name, bool isDirectory)>;

    struct Options {
        SkipEntry skip;
        AddWatch addWatch;                                 // inotify_add_watch when empty
        const OwnWrites* ownWrites = &OwnWrites::shared(); // events for its paths are not changes
    };

    struct Batch {
        std::size_t changes = 0;                // events that count as a change
        bool overflowed = false;                // the kernel dropped events; the tree has been walked again
        std::optional<FileEventsError> failure; // a new folder could not be watched, or the root went
    };

    // Watches `root` and every folder below it that `skip` lets through; symbolic-linked folders
    // are not followed. Fails when the root or any folder of the tree cannot be watched for lack of
    // watches: a partly watched tree would miss changes.
    static std::expected<std::unique_ptr<FileEvents>, FileEventsError> watchTree(const QString& root,
                                                                                 Options options);
    static std::expected<std::unique_ptr<FileEvents>, FileEventsError> watchTree(const QString& root);
    ~FileEvents();
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    // Blocks until events are waiting, wake() is called or `timeoutMs` passes (negative: no
    // limit). True when events are waiting.
    bool wait(int timeoutMs);
    // Ends a wait() on another thread.
    void wake();

    // Reads every event queued so far without blocking, watching folders that appeared.
    Batch readPending();

    // The first folder that could not be watched after the start (or the root itself going away),
    // if any: from then on part of the tree goes unwatched.
    std::optional<FileEventsError> failure() const;

    std::size_t watchCount() const;
    const std::string& root() const { return root_; } // canonical

private:
    FileEvents(int fd, int wakeFd, std::string root, Options options);

    // Watches `path` and the folders below it; an error only for a lack of watches (or for the
    // root itself, when `isRoot`).
    std::optional<FileEventsError> addTree(const std::string& path, bool isRoot);
    void removeTree(const std::string& path);
    void forget(int wd);

    const int fd_;
    const int wakeFd_;
    const std::string root_;
    const Options options_;
    mutable std::mutex mutex_;
    std::unordered_map<int, std::string> paths_; // watch -> folder
    std::map<std::string, int> watches_;         // folder -> watch, ordered for subtree ranges
    std::optional<FileEventsError> failure_;
};

} // namespace tarvo
