/*
 * Keeps a bounded history of audit records in a small set of files, one JSON object per line.
 * open() takes the lock first, then cleans, repairs and renumbers the files and sets the entry and
 * byte counts, from which append() decides between adding a line and rotating. Whole-file changes
 * go through rewrite(), which swaps in a complete temporary by rename; single records go through
 * appendAndFlush(). Errors travel up as std::expected values, and the counts change only after the
 * disk work behind them has succeeded.
 */
#include "QuaroMCP/AuditLogStorage.h"

#include "QuaroMCP/AuditLogFiles.h"
#include "QuaroMCP/JSONNesting.h"
#include "QuaroMCP/JSONWriter.h"
#include "QuaroMCP/PrivateFileSystem.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace quaro {

namespace fs = PrivateFileSystem;
using namespace AuditLogFiles;

namespace {

// The message is passed through "%s", so a percent sign in a path is printed and not read as a
// format.
void logNotice(const std::string& message)
{
    ::syslog(LOG_NOTICE, "quaro.mcp.audit: %s", message.c_str());
}

// One file of the set: its name in the folder and, for an archive, its number.
struct Segment {
    std::string name;
    // Empty for the live file. rewrite() hands it to AuditFiles::temporary(), so an archive's
    // temporary carries the archive's number.
    std::optional<std::int64_t> archive;
};

Segment liveSegment(const AuditFiles& files)
{
    return {files.leaf, std::nullopt};
}

Segment archiveSegment(const AuditFiles& files, std::int64_t n)
{
    return {files.archive(n), n};
}

// Callers name files relative to this descriptor, so the checks and renames of one step concern
// the same directory.
Result<fs::UniqueFd> openFolder(const AuditFiles& files)
{
    auto folder = fs::openNoFollowAnywhere(files.folder, O_RDONLY | O_DIRECTORY);
    if (!folder)
        return fail(Error::ioFailure);
    return std::move(*folder);
}

// Syncing a file does not make its directory entry durable, so this runs after renames and
// removals; without it a crash could bring the old names back.
Result<void> flushFolder(const AuditFiles& files)
{
    if (!fs::syncDirectory(files.folder))
        return fail(Error::ioFailure);
    return {};
}

// Whether the name exists in the folder (not following a link).
Result<bool> exists(int folderFd, const std::string& name)
{
    auto status = fs::statBeneath(folderFd, name);
    if (status)
        return true;
    // Only ENOENT means absent. Any other error is reported, so an unreadable name is not mistaken
    // for a missing file.
    if (status.error() == ENOENT)
        return false;
    return fail(Error::ioFailure);
}

// The file is opened first and then checked through its descriptor, so the checks and the read
// concern the same file even if the name is replaced meanwhile.
Result<std::string> readPrivateRegularFile(int folderFd, const std::string& name, std::int64_t maximumBytes)
{
    auto file = fs::openBeneath(folderFd, name, O_RDONLY);
    if (!file)
        return fail(Error::ioFailure);
    if (auto valid = validateAndTighten(file->get()); !valid)
        return std::unexpected(valid.error());
    auto status = fs::statOf(file->get());
    if (!status || status->st_size < 0)
        return fail(Error::ioFailure);
    // Checked before reading, so an oversized file is not loaded. A file exactly at the limit
    // passes. readAndRepairSegment() takes this error as its signal to empty the file.
    if (status->st_size > maximumBytes)
        return fail(Error::entryTooLarge);
    auto size = static_cast<std::size_t>(status->st_size);
    auto bytes = fs::readUpTo(file->get(), size);
    // A short read is a failure, because the repair would otherwise take the missing tail for
    // damage and write the shorter content back.
    if (!bytes || bytes->size() < size)
        return fail(Error::ioFailure);
    return std::move(*bytes);
}

// The line feed is part of the record's length, so the sizes that append() counts match the bytes
// on disk.
Result<std::string> encodedLine(const AuditLogEntry& entry)
{
    auto text = JSONWriter::write(entry.toJSON());
    if (!text)
        return fail(Error::ioFailure);
    *text += '\n';
    return std::move(*text);
}

// Writes the records into a fresh temporary and renames it over the segment; answers the size.
Result<std::int64_t> rewrite(const std::vector<AuditLogEntry>& entries, const AuditFiles& files,
                             const Segment& target)
{
    // Everything is encoded before the disk is touched, so a record that cannot be encoded leaves
    // the old file as it was.
    std::string buffer;
    for (const AuditLogEntry& entry : entries) {
        auto line = encodedLine(entry);
        if (!line)
            return std::unexpected(line.error());
        buffer += *line;
    }
    auto folder = openFolder(files);
    if (!folder)
        return std::unexpected(folder.error());
    const std::string temporary = files.temporary(target.archive);
    // O_EXCL refuses a name that already exists, and placing the temporary in the same folder
    // keeps the rename within one file system.
    auto file = fs::openBeneath(folder->get(), temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file)
        return fail(Error::ioFailure);
    auto written = [&]() -> Result<void> {
        if (auto valid = validateAndTighten(file->get()); !valid)
            return std::unexpected(Error::ioFailure);
        // The data must be synced before the rename; otherwise a crash could leave the final name
        // on an incomplete file.
        if (!fs::writeAll(file->get(), buffer) || !fs::sync(file->get()) || file->close() != 0)
            return fail(Error::ioFailure);
        if (!fs::renameBeneath(folder->get(), temporary, folder->get(), target.name))
            return fail(Error::ioFailure);
        return {};
    }();
    // On failure the temporary is removed as far as possible. One that a crash leaves behind is
    // picked up by removeOrphanedRewriteTemporaries() at the next open.
    if (!written) {
        file->close();
        (void)fs::removeBeneath(folder->get(), temporary);
        return std::unexpected(written.error());
    }
    if (auto flushed = flushFolder(files); !flushed)
        return std::unexpected(flushed.error());
    return static_cast<std::int64_t>(buffer.size());
}

// The records that survived the repair, oldest first, and the file's size after it, not before.
struct SegmentContents {
    std::vector<AuditLogEntry> entries;
    std::int64_t bytes = 0;
};

// Reads one file of the set, cutting a torn last line, dropping lines that are not records and
// the oldest surplus, and emptying a file that is over the byte limit.
Result<SegmentContents> readAndRepairSegment(const AuditFiles& files, const Segment& segment,
                                             const AuditLogRetentionPolicy& retention)
{
    auto folder = openFolder(files);
    if (!folder)
        return std::unexpected(folder.error());
    auto present = exists(folder->get(), segment.name);
    if (!present)
        return std::unexpected(present.error());
    // A missing file counts as empty and is not created here; open() creates the live file later.
    if (!*present)
        return SegmentContents{};
    auto bytes = readPrivateRegularFile(folder->get(), segment.name, retention.maximumFileBytes);
    // An oversized file is emptied rather than refused, so its records are lost but the log can
    // still open.
    if (!bytes && bytes.error() == Error::entryTooLarge) {
        logNotice("emptied " + files.path(segment.name) + ", which was over its size limit");
        auto size = rewrite({}, files, segment);
        if (!size)
            return std::unexpected(size.error());
        return SegmentContents{};
    }
    if (!bytes)
        return std::unexpected(bytes.error());
    // Must come before the look at the last byte, since back() on an empty string is undefined.
    if (bytes->empty())
        return SegmentContents{};

    // A last line without its line feed is still tried as a record: if it parses it is kept, and
    // the rewrite adds the line feed; if not, it is dropped. The pieces are views into bytes,
    // which must outlive the loop below.
    bool needsRepair = bytes->back() != '\n';
    std::vector<std::string_view> pieces;
    std::string_view rest = *bytes;
    for (;;) {
        std::size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) {
            pieces.push_back(rest);
            break;
        }
        pieces.push_back(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
    }
    // "a\nb\n" splits into "a", "b" and "", and the last is no record. "a\nb" splits into "a" and
    // "b", so nothing is popped.
    if (!needsRepair)
        pieces.pop_back(); // the empty piece after the final line feed

    SegmentContents contents;
    for (std::string_view piece : pieces) {
        std::optional<AuditLogEntry> entry;
        if (!piece.empty()) {
            auto json = JSONNesting::parse(piece);
            if (!json.is_discarded())
                entry = AuditLogEntry::fromJSON(json);
        }
        // An empty line, broken JSON and an object that fromJSON() rejects are treated alike:
        // skipped here and gone from the file after the rewrite.
        if (entry)
            contents.entries.push_back(std::move(*entry));
        else
            needsRepair = true;
    }
    auto limit = static_cast<std::size_t>(retention.maximumEntriesPerFile);
    // Records are in file order, so the surplus is at the front: with a limit of 1,000 and 1,003
    // records, the first 3 go.
    if (contents.entries.size() > limit) {
        contents.entries.erase(contents.entries.begin(),
                               contents.entries.end() - static_cast<std::ptrdiff_t>(limit));
        needsRepair = true;
    }
    // An intact file is left unwritten and keeps its measured size; a repaired one takes the size
    // rewrite() reports.
    if (needsRepair) {
        auto size = rewrite(contents.entries, files, segment);
        if (!size)
            return std::unexpected(size.error());
        contents.bytes = *size;
    } else {
        contents.bytes = static_cast<std::int64_t>(bytes->size());
    }
    return contents;
}

void keepNewest(std::vector<AuditLogEntry>& entries, const AuditLogRetentionPolicy& retention)
{
    // When the product overflows there is no usable limit, so nothing is cut. Otherwise 1,000
    // entries per file and 3 archives give a limit of 4,000.
    if (retention.retainedEntriesOverflow())
        return;
    auto limit = static_cast<std::size_t>(retention.maximumRetainedEntries());
    if (entries.size() > limit)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit));
}

Result<std::vector<AuditLogEntry>> loadRetainedEntries(const AuditFiles& files,
                                                       const AuditLogRetentionPolicy& retention)
{
    std::vector<AuditLogEntry> entries;
    // Higher numbers are older, so counting down to 0, which stands for the live file, yields the
    // records oldest first.
    for (std::int64_t n = retention.rotatedFileCount; n >= 0; --n) {
        Segment segment = n == 0 ? liveSegment(files) : archiveSegment(files, n);
        auto contents = readAndRepairSegment(files, segment, retention);
        if (!contents)
            return std::unexpected(contents.error());
        std::move(contents->entries.begin(), contents->entries.end(), std::back_inserter(entries));
    }
    keepNewest(entries, retention);
    return entries;
}

// Renames the existing archives to 1, 2, ... in their order, closing the gaps.
Result<void> compactArchiveNames(std::vector<std::int64_t> existing, const AuditFiles& files)
{
    // Ascending order is needed so that each target is already vacated: 1, 3, 4 becomes 1, 2, 3 by
    // moving 3 to 2 and then 4 to 3.
    std::sort(existing.begin(), existing.end());
    auto folder = openFolder(files);
    if (!folder)
        return std::unexpected(folder.error());
    bool renamed = false;
    for (std::size_t k = 0; k < existing.size(); ++k) {
        auto wanted = static_cast<std::int64_t>(k + 1);
        if (existing[k] == wanted)
            continue;
        auto source = exists(folder->get(), files.archive(existing[k]));
        auto target = exists(folder->get(), files.archive(wanted));
        // A rename replaces its target silently, so a target that has appeared, or a source that
        // has vanished, stops the renumbering before an archive is overwritten.
        if (!source || !target || !*source || *target)
            return fail(Error::ioFailure);
        if (!fs::renameBeneath(folder->get(), files.archive(existing[k]), folder->get(),
                               files.archive(wanted)))
            return fail(Error::ioFailure);
        renamed = true;
    }
    return renamed ? flushFolder(files) : Result<void>{};
}

// Removes a leftover of the set when it is there: answers whether it was removed; one that is not
// a private regular file is refused and left in place.
Result<bool> removePrivateLeftover(int folderFd, const std::string& name)
{
    auto status = fs::statBeneath(folderFd, name);
    if (!status && status.error() == ENOENT)
        return false;
    if (!status)
        return fail(Error::ioFailure);
    if (!fs::isPrivateRegularFile(*status))
        return fail(Error::unsafeStorage);
    auto gone = fs::removeBeneath(folderFd, name);
    // A file that vanished between the check and the removal is no error; the answer is then
    // false, as if it had not been there.
    if (!gone && gone.error() != ENOENT)
        return fail(Error::ioFailure);
    return gone.has_value();
}

Result<void> removeArchivesOutsideRetention(const AuditFiles& files, const AuditLogRetentionPolicy& retention)
{
    auto folder = openFolder(files);
    if (!folder)
        return std::unexpected(folder.error());
    bool removed = false;
    // With a retention of 3 archives this tries numbers 4 to 16; with 16 the loop does not run.
    for (std::int64_t n = retention.rotatedFileCount + 1; n <= highestArchiveNumber; ++n) {
        auto gone = removePrivateLeftover(folder->get(), files.archive(n));
        if (!gone)
            return std::unexpected(gone.error());
        if (!*gone)
            continue;
        logNotice("removed " + files.path(files.archive(n)) + ", beyond the retention of " +
                  std::to_string(retention.rotatedFileCount) + " archives");
        removed = true;
    }
    return removed ? flushFolder(files) : Result<void>{};
}

// Call only while holding the lock: another owner's temporary, still waiting for its rename, would
// look the same as an orphan.
Result<void> removeOrphanedRewriteTemporaries(const AuditFiles& files)
{
    auto folder = openFolder(files);
    if (!folder)
        return std::unexpected(folder.error());
    auto names = fs::listNames(folder->get());
    if (!names)
        return fail(Error::ioFailure);
    bool removed = false;
    for (const std::string& name : *names) {
        // Names are matched with case, so only those spelled exactly as AuditFiles::temporary()
        // writes them can be removed.
        if (!AuditLogStorage::isRewriteTemporaryLeaf(name, files.leaf, true))
            continue;
        auto gone = removePrivateLeftover(folder->get(), name);
        if (!gone)
            return std::unexpected(gone.error());
        removed = removed || *gone;
    }
    return removed ? flushFolder(files) : Result<void>{};
}

} // namespace

// Holds the lock for as long as any shared pointer to it lives; the last one to go unlocks and
// closes the descriptor. It is not copyable, so the unlock happens once.
class AuditLogStorage::Ownership {
public:
    explicit Ownership(fs::UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
    ~Ownership()
    {
        fs::unlock(descriptor_.get());
        descriptor_.close();
    }
    Ownership(const Ownership&) = delete;
    Ownership& operator=(const Ownership&) = delete;

    int descriptor() const { return descriptor_.get(); }

    // Takes the exclusive lock on the empty, private lock file of the audit folder.
    static Result<std::shared_ptr<Ownership>> acquire(const AuditFiles& files)
    {
        auto folder = openFolder(files);
        if (!folder)
            return fail(Error::unsafeStorage);
        auto file = fs::openBeneath(folder->get(), files.lock(), O_RDWR | O_CREAT, 0600);
        if (!file)
            return fail(Error::unsafeStorage);
        // From here on the descriptor closes (and so unlocks) on every failure.
        if (auto valid = validateAndTighten(file->get()); !valid)
            return std::unexpected(valid.error());
        auto status = fs::statOf(file->get());
        // Nothing here writes to the lock file, so one with content is taken for a foreign file
        // and refused.
        if (!status || status->st_size != 0)
            return fail(Error::unsafeStorage);
        // Does not wait: a lock held elsewhere is reported at once as storageInUse, apart from
        // other locking errors.
        if (auto locked = fs::lockExclusiveNoWait(file->get()); !locked)
            return fail(locked.error() == EWOULDBLOCK ? Error::storageInUse : Error::ioFailure);
        // The name may have been given to another file between the open and the lock. Two owners
        // could then each lock a different file, so the name must still lead to the locked one.
        auto named = fs::statBeneath(folder->get(), files.lock());
        if (!named || !fs::isPrivateRegularFile(*named) || !fs::sameIdentity(*named, *status)) {
            fs::unlock(file->get());
            return fail(Error::unsafeStorage);
        }
        return std::make_shared<Ownership>(std::move(*file));
    }

private:
    fs::UniqueFd descriptor_;
};

AuditLogStorage::AuditLogStorage(std::string baseURL, AuditLogRetentionPolicy retention,
                                 std::shared_ptr<Ownership> ownership)
    : baseURL_(std::move(baseURL)), retention_(retention), ownership_(std::move(ownership))
{
}

Result<AuditLogStorage::Opened> AuditLogStorage::open(const std::string& baseURL,
                                                      const AuditLogRetentionPolicy& retention)
{
    if (!fs::preparePrivateParentDirectory(baseURL))
        return fail(Error::unsafeStorage);
    AuditFiles files(baseURL);
    // Comes before every cleaning step, since those delete and rewrite files. On an early return
    // below, the local pointer goes and the lock with it.
    auto ownership = Ownership::acquire(files);
    if (!ownership)
        return std::unexpected(ownership.error());
    if (auto cleaned = removeOrphanedRewriteTemporaries(files); !cleaned)
        return std::unexpected(cleaned.error());
    if (auto trimmed = removeArchivesOutsideRetention(files, retention); !trimmed)
        return std::unexpected(trimmed.error());

    auto folder = openFolder(files);
    if (!folder)
        return std::unexpected(folder.error());
    std::vector<AuditLogEntry> entries;
    std::vector<std::int64_t> existingArchives;
    for (std::int64_t n = retention.rotatedFileCount; n >= 1; --n) {
        auto present = exists(folder->get(), files.archive(n));
        if (!present)
            return std::unexpected(present.error());
        // Noted separately because readAndRepairSegment() answers the same empty contents for a
        // missing archive as for an empty one. Only existing archives may be renumbered.
        if (*present)
            existingArchives.push_back(n);
        auto contents = readAndRepairSegment(files, archiveSegment(files, n), retention);
        if (!contents)
            return std::unexpected(contents.error());
        std::move(contents->entries.begin(), contents->entries.end(), std::back_inserter(entries));
    }
    auto live = readAndRepairSegment(files, liveSegment(files), retention);
    if (!live)
        return std::unexpected(live.error());
    // From here the storage carries the lock, and the counts continue from what the repaired live
    // file holds.
    AuditLogStorage storage(baseURL, retention, std::move(*ownership));
    storage.currentEntryCount_ = static_cast<std::int64_t>(live->entries.size());
    storage.currentByteCount_ = live->bytes;
    std::move(live->entries.begin(), live->entries.end(), std::back_inserter(entries));

    // Runs after the reading loop, which addresses the archives by their old numbers.
    if (auto compacted = compactArchiveNames(existingArchives, files); !compacted)
        return std::unexpected(compacted.error());
    keepNewest(entries, retention);

    auto livePresent = exists(folder->get(), files.leaf);
    if (!livePresent)
        return std::unexpected(livePresent.error());
    // appendAndFlush() opens the live file without O_CREAT, so the file must exist before the
    // storage is handed out.
    if (!*livePresent) {
        if (auto created = rewrite({}, files, liveSegment(files)); !created)
            return std::unexpected(created.error());
        storage.currentEntryCount_ = 0;
        storage.currentByteCount_ = 0;
    }
    return Opened{std::move(storage), std::move(entries)};
}

namespace {

// An empty call means plain write(2). Either may write only part of the bytes, so the loop goes on
// from where the last call stopped.
Result<void> writeAllWith(const AuditLogStorage::WriteCall& call, int fd, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = call ? call(fd, bytes.data() + written, bytes.size() - written)
                         : ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too; otherwise a call that makes no progress would loop forever.
        if (n <= 0)
            return fail(Error::ioFailure);
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Appends the line to the live file and makes it durable; a failed write or flush is cut back.
Result<void> appendAndFlush(const std::string& line, const AuditFiles& files,
                            const AuditLogStorage::WriteCall& writeCall)
{
    auto folder = openFolder(files);
    if (!folder)
        return std::unexpected(folder.error());
    auto file = fs::openBeneath(folder->get(), files.leaf, O_WRONLY | O_APPEND);
    if (!file)
        return fail(Error::ioFailure);
    if (auto valid = validateAndTighten(file->get()); !valid)
        return std::unexpected(valid.error());
    // The size before the write is the point to cut back to, so a half-written record does not
    // stay in front of the next one.
    auto before = fs::statOf(file->get());
    if (!before)
        return fail(Error::ioFailure);
    if (!writeAllWith(writeCall, file->get(), line) || !fs::sync(file->get())) {
        (void)fs::truncateTo(file->get(), before->st_size);
        (void)fs::sync(file->get());
        return fail(Error::ioFailure);
    }
    if (file->close() != 0)
        return fail(Error::ioFailure);
    return {};
}

} // namespace

// Needs at least one archive in the retention; append() handles zero itself. With 3 archives the
// moves are 2 to 3, 1 to 2 and live to 1, which drops the old archive 3.
Result<void> AuditLogStorage::rotate()
{
    AuditFiles files(baseURL_);
    auto folder = openFolder(files);
    if (!folder)
        return std::unexpected(folder.error());
    // Moves `from` onto `to` when it exists, else clears `to`.
    auto shift = [&](const std::string& from, const std::string& to) -> Result<void> {
        auto present = exists(folder->get(), from);
        if (!present)
            return std::unexpected(present.error());
        if (*present) {
            if (!fs::renameBeneath(folder->get(), from, folder->get(), to))
                return fail(Error::ioFailure);
            return {};
        }
        // With archive 2 missing, archive 3 is removed just as a rename would have replaced it, so
        // the oldest records still age out.
        auto removed = fs::removeBeneath(folder->get(), to);
        if (!removed && removed.error() != ENOENT)
            return fail(Error::ioFailure);
        return {};
    };
    // Runs from the oldest down, so each archive is moved away before its younger neighbour takes
    // its name.
    for (std::int64_t n = retention_.rotatedFileCount; n >= 2; --n) {
        if (auto shifted = shift(files.archive(n - 1), files.archive(n)); !shifted)
            return shifted;
    }
    if (auto shifted = shift(files.leaf, files.archive(1)); !shifted)
        return shifted;
    // The move took the live name away, and the next append needs an existing file.
    auto created = rewrite({}, files, liveSegment(files));
    if (!created)
        return std::unexpected(created.error());
    currentEntryCount_ = 0;
    currentByteCount_ = 0;
    return {};
}

Result<std::optional<std::vector<AuditLogEntry>>> AuditLogStorage::append(const Entry& entry)
{
    auto line = encodedLine(entry);
    if (!line)
        return std::unexpected(line.error());
    auto length = static_cast<std::int64_t>(line->size());
    // Such a record would not fit even into an empty file, so it is refused before anything is
    // rotated or written.
    if (length > retention_.maximumFileBytes)
        return fail(Error::entryTooLarge);
    AuditFiles files(baseURL_);
    // Subtracting the length, which is at most the limit here, cannot overflow as adding it to the
    // count could. With 16,384 bytes and a 200-byte line, rotation starts once the file holds more
    // than 16,184.
    bool mustRotate = currentEntryCount_ >= retention_.maximumEntriesPerFile ||
                      currentByteCount_ > retention_.maximumFileBytes - length;
    if (!mustRotate) {
        if (auto appended = appendAndFlush(*line, files, writeCall_); !appended)
            return std::unexpected(appended.error());
        currentEntryCount_ += 1;
        currentByteCount_ += length;
        return std::nullopt;
    }
    // Without archives the old records are replaced in one rename by a file holding just this
    // entry, so they stay in place until the new file is complete.
    if (retention_.rotatedFileCount == 0) {
        auto size = rewrite({entry}, files, liveSegment(files));
        if (!size)
            return std::unexpected(size.error());
        currentEntryCount_ = 1;
        currentByteCount_ = *size;
        return std::vector<AuditLogEntry>{entry};
    }
    if (auto rotated = rotate(); !rotated)
        return std::unexpected(rotated.error());
    if (auto appended = appendAndFlush(*line, files, writeCall_); !appended)
        return std::unexpected(appended.error());
    // rotate() has set both counts to 0, so after this they describe a live file with one record.
    currentEntryCount_ += 1;
    currentByteCount_ += length;
    // Rotation may have dropped the oldest archive, so the history is read back from disk and the
    // caller can replace its own list with it.
    auto reloaded = loadRetainedEntries(files, retention_);
    if (!reloaded)
        return std::unexpected(reloaded.error());
    return std::move(*reloaded);
}

} // namespace quaro
