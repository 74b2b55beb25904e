/*
 * Keeps inotify watches on the folders of a tree and turns the kernel's event queue into a count
 * of changes. watchTree() resolves the root and walks the tree; the owner then alternates wait()
 * and readPending(), which finds each event's folder by its watch number and adds or drops watches
 * as folders come and go. Two maps, watch to folder and folder to watch, are changed with mutex_
 * held. wait() and wake() touch only the descriptors, so one thread can end another's wait.
 */
#include "Platform/FileEvents.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

// Everything that can change what a scan of the tree finds: names appearing, going or moving,
// contents written, sizes and times set. Reads and opens are not watched.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                    IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR |
                                    IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isLackOfWatches(int code)
{
    return code == ENOSPC || code == ENOMEM;
}

// Adds a slash only where one is missing, so that "/" and "home" give "/home", not "//home": the
// result is a map key and must be spelled the same each time.
std::string joined(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(name);
    return path;
}

} // namespace

QString FileEventsError::what() const
{
    const QString reason = QString::fromLocal8Bit(std::strerror(code));
    switch (kind) {
    case Kind::unavailable:
        return QStringLiteral("Cannot watch folders for changes: %1").arg(reason);
    case Kind::watchLimit:
        return QStringLiteral("Cannot watch %1 for changes: the system's limit of watched folders is reached "
                              "(%2; raise fs.inotify.max_user_watches)")
            .arg(path, reason);
    case Kind::notWatchable:
        return QStringLiteral("Cannot watch %1 for changes: %2").arg(path, reason);
    }
    return reason;
}

std::expected<std::unique_ptr<FileEvents>, FileEventsError> FileEvents::watchTree(const QString& root,
                                                                                  Options options)
{
    const QByteArray encoded = QFile::encodeName(root);
    // The root may be reached through a link, which the watch mask would refuse, so links are
    // resolved first. realpath() allocates its result with malloc, hence free.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(encoded.constData(), nullptr), &std::free);
    if (!resolved)
        return std::unexpected(FileEventsError{FileEventsError::Kind::notWatchable, errno, root});

    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return std::unexpected(FileEventsError{FileEventsError::Kind::unavailable, errno, root});
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        // close() may overwrite errno, so it is saved first.
        const int code = errno;
        ::close(fd);
        return std::unexpected(FileEventsError{FileEventsError::Kind::unavailable, code, root});
    }
    if (!options.addWatch)
        options.addWatch = [](int inotifyFd, const char* path, std::uint32_t mask) {
            return inotify_add_watch(inotifyFd, path, mask);
        };
    // From here the object owns both descriptors, and an early return closes them.
    std::unique_ptr<FileEvents> events(new FileEvents(fd, wakeFd, resolved.get(), std::move(options)));
    // Declared after the object, so on failure the mutex is released before it is destroyed.
    std::lock_guard lock(events->mutex_);
    if (auto error = events->addTree(events->root_, true))
        return std::unexpected(*error);
    return events;
}

std::expected<std::unique_ptr<FileEvents>, FileEventsError> FileEvents::watchTree(const QString& root)
{
    return watchTree(root, Options{});
}

FileEvents::FileEvents(int fd, int wakeFd, std::string root, Options options)
    : fd_(fd), wakeFd_(wakeFd), root_(std::move(root)), options_(std::move(options))
{
}

FileEvents::~FileEvents()
{
    ::close(wakeFd_);
    ::close(fd_); // the kernel drops every watch with it
}

// Walks depth first with a stack of its own instead of recursion; the caller holds mutex_. Walking
// folders that are already watched is harmless: the kernel hands back the watch they have.
std::optional<FileEventsError> FileEvents::addTree(const std::string& top, bool isRoot)
{
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
        const std::string path = std::move(stack.back());
        stack.pop_back();
        const bool atTop = isRoot && path == top;

        // Watch the folder before listing it, so that nothing created in it meanwhile is missed.
        const int wd = options_.addWatch(fd_, path.c_str(), watchMask);
        if (wd < 0) {
            const int code = errno;
            const QString name = QFile::decodeName(QByteArray::fromStdString(path));
            if (isLackOfWatches(code))
                return FileEventsError{FileEventsError::Kind::watchLimit, code, name};
            if (atTop)
                return FileEventsError{FileEventsError::Kind::notWatchable, code, name};
            // Gone, replaced by a link or unreadable: a scan cannot enter it either, and its parent
            // reports its removal or replacement.
            continue;
        }
        // A watch belongs to the folder itself, not to its path. If a folder known as /t/a is met
        // again as /t/b, the kernel returns the same number, say 7; the entry for /t/a goes, and 7
        // then stands for /t/b.
        if (const auto old = paths_.find(wd); old != paths_.end() && old->second != path)
            watches_.erase(old->second);
        paths_[wd] = path;
        watches_[path] = wd;

        const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0)
            continue;
        DIR* dir = fdopendir(dirFd);
        if (dir == nullptr) {
            ::close(dirFd);
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isDirectory =
                    fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            if (!isDirectory || (options_.skip && options_.skip(name, true)))
                continue;
            stack.push_back(joined(path, name));
        }
        closedir(dir);
    }
    return std::nullopt;
}

// For a folder that moved away: its watches would follow it and go on reporting under the old
// path. If it moved within the tree, the matching arrival event watches it again.
void FileEvents::removeTree(const std::string& path)
{
    // The slash keeps siblings out: for /t/a the range takes /t/a/x but not /t/a-old. As '-' sorts
    // before '/', /t/a-old can lie between /t/a and /t/a/x, so the folder itself is looked up
    // separately.
    const std::string below = path + '/';
    std::vector<int> gone;
    if (const auto exact = watches_.find(path); exact != watches_.end())
        gone.push_back(exact->second);
    for (auto it = watches_.lower_bound(below); it != watches_.end() && it->first.starts_with(below); ++it)
        gone.push_back(it->second);
    // Removed in a second pass, since forget() erases from the map the loop above walks. The
    // kernel later queues IN_IGNORED for each, which then finds no entry.
    for (const int wd : gone) {
        inotify_rm_watch(fd_, wd);
        forget(wd);
    }
}

void FileEvents::forget(int wd)
{
    const auto found = paths_.find(wd);
    if (found == paths_.end())
        return;
    // A folder deleted and made again has a new watch under the same path. If 5 was replaced by 9,
    // forgetting 5 must leave the entry that now says 9.
    if (const auto back = watches_.find(found->second); back != watches_.end() && back->second == wd)
        watches_.erase(back);
    paths_.erase(found);
}

bool FileEvents::wait(int timeoutMs)
{
    std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    if (ready <= 0)
        return false;
    // Reading sets the counter back to zero; otherwise later waits would return at once.
    if (fds[1].revents & POLLIN) {
        eventfd_t ignored = 0;
        eventfd_read(wakeFd_, &ignored);
    }
    return (fds[0].revents & POLLIN) != 0;
}

void FileEvents::wake()
{
    // The count stays until a wait() reads it, so a wake that comes before the wait is not lost,
    // and several may merge into one.
    eventfd_write(wakeFd_, 1);
}

FileEvents::Batch FileEvents::readPending()
{
    std::lock_guard lock(mutex_);
    Batch batch;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break; // EAGAIN: the queue is empty
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            // Moved on before the checks, as several of them continue the loop. len covers the
            // name with its padding and is 0 when there is none.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);

            // This event carries no valid watch number, so it is handled before the lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                batch.overflowed = true;
                ++batch.changes;
                continue;
            }
            // The watch itself is gone, through removeTree(), deletion or unmounting. Only the
            // loss of the root counts as a change here.
            if (event->mask & IN_IGNORED) {
                const auto folder = paths_.find(event->wd);
                if (folder != paths_.end() && folder->second == root_) {
                    // The root was deleted or its volume unmounted: nothing is watched any more,
                    // even if something appears again under the same path.
                    const FileEventsError gone{FileEventsError::Kind::notWatchable, ENOENT,
                                               QFile::decodeName(QByteArray::fromStdString(root_))};
                    if (!failure_)
                        failure_ = gone;
                    batch.failure = gone;
                    ++batch.changes;
                }
                forget(event->wd);
                continue;
            }
            const auto folder = paths_.find(event->wd);
            if (folder == paths_.end())
                continue; // a watch already given up (its folder moved away)
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            const bool isDirectory = (event->mask & IN_ISDIR) != 0;
            if (!name.empty() && options_.skip && options_.skip(name, isDirectory))
                continue;
            const std::string path = name.empty() ? folder->second : joined(folder->second, name);

            if (isDirectory && (event->mask & IN_MOVED_FROM)) {
                removeTree(path);
            } else if (isDirectory && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                if (auto error = addTree(path, false)) {
                    // The first failure is kept for failure(); the batch carries its own latest
                    // one.
                    if (!failure_)
                        failure_ = error;
                    batch.failure = error;
                }
            }
            // Own writes are left out of the count only; the watches above are updated for them
            // too.
            if (options_.ownWrites == nullptr || !options_.ownWrites->isOwn(path))
                ++batch.changes;
        }
    }
    if (batch.overflowed) {
        // Folders created while events were lost have no watch yet.
        if (auto error = addTree(root_, false)) {
            if (!failure_)
                failure_ = error;
            batch.failure = error;
        }
    }
    return batch;
}

std::optional<FileEventsError> FileEvents::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

std::size_t FileEvents::watchCount() const
{
    std::lock_guard lock(mutex_);
    return paths_.size();
}

} // namespace tarvo
