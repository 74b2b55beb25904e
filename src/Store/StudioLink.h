#pragma once
// The file protocol by which photos are handed to the sibling studio application: which of its two
// protocols the installed studio speaks, where the request files go, what they hold, and how one
// is published: atomically, flushed to disk, owner-only and never through a symbolic link below
// the user's home, with folders and files recognised by device and inode. Nothing is kept between
// calls; every call may run on any thread.
//
// The studio folder is "Vesk" in the user's data folder ($XDG_DATA_HOME). Its legacy studio reads
// the one file "handoff.json" there, which every hand-off replaces; a newer one reads one request
// file per hand-off from "handoff-inbox" and is woken by a notification after each.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

namespace tarvo {

enum class StudioHandoffProtocol {
    legacy,  // "handoff.json" in the studio folder, replaced by every hand-off; no notification
    inboxV2, // one request file per hand-off in "handoff-inbox"; the notification follows
};

// A hand-off written: its request identifier (also in the file and its name) and where it lies.
struct StudioHandoffReceipt {
    QUuid requestID;
    QString destination;
    bool operator==(const StudioHandoffReceipt&) const = default;
};

// A failed step of a hand-off, as the errno of the POSIX call that failed (EIO for a check that
// found something else than it wrote or opened).
struct StudioHandoffError {
    int code = 0;
    QString what() const;
    bool operator==(const StudioHandoffError&) const = default;
};

template <class T> using StudioHandoffResult = std::expected<T, StudioHandoffError>;

// The steps by which a hand-off creates, flushes and renames its file; tests replace single steps
// to make them fail. Each is safe to call from any thread.
struct StudioHandoffFileOperations {
    // Creates `name` in the folder exclusively, without following a link, mode 0600, and writes
    // all the bytes; the new file's descriptor.
    std::function<StudioHandoffResult<int>(const QByteArray& bytes, int parentFD, const QByteArray& name)>
        writeTemporary;
    std::function<StudioHandoffResult<void>(int fd, std::uint16_t mode)> setPermissions;
    std::function<StudioHandoffResult<void>(int fd)> synchronizeFile;
    // Within one folder; replaces `to` atomically.
    std::function<StudioHandoffResult<void>(int dirFD, const QByteArray& from, const QByteArray& to)> rename;
    std::function<StudioHandoffResult<void>(int dirFD)> synchronizeDirectory;
    // Flushes the folder that holds the entry of `directory`.
    std::function<StudioHandoffResult<void>(int parentFD, const QString& directory)>
        synchronizeDirectoryEntryParent;

    static StudioHandoffFileOperations live();
};

namespace StudioLink {

// The key of the studio's desktop entry that declares the hand-off version it reads.
inline constexpr char capabilityKey[] = "X-Quaro-Studio-Handoff-Version";

// The protocol of the studio whose desktop entry (or program) lies at `applicationPath`: legacy
// unless the entry declares a version above 1. Never fails.
StudioHandoffProtocol handoffProtocolForApplicationAt(const QString& applicationPath);
// inboxV2 for a number whose integer part is above 1 and for a text that reads as a whole as a
// decimal integer above 1 (one optional sign, digits only); legacy for anything else or nothing.
StudioHandoffProtocol handoffProtocolForBundleValue(const std::optional<QVariant>& value);

// "Vesk/handoff.json" in the user's data folder (the canonical temporary folder when there is
// none); nothing is created.
QString handoffURL();
// The inbox beside the hand-off file.
QString inboxURL(const QString& handoffURL);
// The folder's path with every link resolved, or the path unchanged when that fails.
QString canonicalExistingDirectory(const QString& path);

// "request-", the sequence zero-filled to 20 digits, "-", the identifier, ".json": names sort in
// sequence order.
QString requestFileName(std::uint64_t sequence, const QUuid& requestID);
// ".handoff.<identifier>.tmp", the name a file has while it is written.
QString temporaryFileName(const QUuid& requestID);

// Writes one request for `files` (absolute paths, in the order given), `select` among them or
// none, and the caller's `sequence`: the legacy file at `at`, or a new request in the inbox beside
// it. The folders from the user's home down to the studio's are opened without following a link
// and missing ones are made 0700; the studio folder and the inbox are kept 0700. Contents reach
// their final name only by the rename of a complete, flushed file. Once that rename is done, the
// request is delivered: a failed flush of the folder afterwards is not a failure.
StudioHandoffResult<StudioHandoffReceipt>
writeHandoff(const QStringList& files, const std::optional<QString>& select, std::uint64_t sequence,
             StudioHandoffProtocol protocol, const QString& at = handoffURL(),
             const StudioHandoffFileOperations& operations = StudioHandoffFileOperations::live());

// writeHandoff, then, for inboxV2 and a request written, `notifyInbox` once, after every
// descriptor is closed.
StudioHandoffResult<StudioHandoffReceipt>
publishHandoff(const QStringList& files, const std::optional<QString>& select, std::uint64_t sequence,
               StudioHandoffProtocol protocol, const QString& at,
               const StudioHandoffFileOperations& operations, const std::function<void()>& notifyInbox);

} // namespace StudioLink

} // namespace tarvo
