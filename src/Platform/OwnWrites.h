#pragma once
// Paths the program itself is writing. The kernel's change notifications cannot tell our own writes
// from anyone else's, so writers note a path here and the folder watcher ignores events for it
// within a short window: a sidecar or copy the program writes never triggers a rescan of its own.

#include <QString>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvo {

class OwnWrites final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds defaultWindow{2000};

    explicit OwnWrites(std::chrono::milliseconds window = defaultWindow) : window_(window) {}
    OwnWrites(const OwnWrites&) = delete;
    OwnWrites& operator=(const OwnWrites&) = delete;

    static OwnWrites& shared();

    // Events for `path` are ignored from now until the window has passed. Note a path just before
    // writing it (or renaming onto it); note again when a write ran long.
    void note(const QString& path);

    // Keeps events for `path` ignored from construction until the window after destruction, for
    // writes that take longer than the window (copying a large file).
    class Scope final {
    public:
        explicit Scope(const QString& path, OwnWrites& registry = shared());
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        OwnWrites& registry_;
        std::string key_;
    };

    // True when events for `canonicalPath` (as the watcher spells it: canonical folder, then name)
    // are to be ignored at `now`.
    bool isOwn(std::string_view canonicalPath, Clock::time_point now = Clock::now()) const;

    // The spelling isOwn expects for `path`: its folder resolved to a canonical path, then its name.
    static std::string canonicalKey(const QString& path);

private:
    struct Entry {
        int writing = 0;           // open Scopes
        Clock::time_point until{}; // ignored until then
    };

    void purgeLocked(Clock::time_point now);

    const std::chrono::milliseconds window_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace tarvo
