#pragma once
// The folder scanner: turns a folder tree into the photos it holds, in natural order of their
// full paths, each with its identifier, size and modification time. It reads no image data.
//
// A scan is a blocking call; any number may run at once, on any thread, a pool's own included. The
// per-file work (natural keys, status calls, identifiers) is spread over all cores, the calling
// thread taking its share, so a scan never waits for a pool thread to come free. Cancellation is
// tested only between phases and every 16th folder of the walk, on the calling thread.

#include "Model/Asset.h"
#include "Model/NaturalKey.h"
#include "Scan/ScannerSupportedFormats.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::Scanner {

// What examining one file yields.
struct FileStatSnapshot {
    std::uint16_t mode = 0; // file-type bits of the mode: always the regular-file value here
    std::int64_t size = 0;
    double mtimeMs = 0; // milliseconds since 1970, fraction kept

    bool operator==(const FileStatSnapshot&) const = default;
};

// Why a supported file was not taken.
struct StatError { // the status call failed
    std::int32_t errnum = 0;
    bool operator==(const StatError&) const = default;
};
struct NotRegular { // a folder, device, pipe or socket
    std::uint16_t rawMode = 0;
    bool operator==(const NotRegular&) const = default;
};
struct InvalidName { // the name is not valid UTF-8, so it has no exact path text to key or hash
    bool operator==(const InvalidName&) const = default;
};
using StatFailureKind = std::variant<StatError, NotRegular, InvalidName>;

using FileStatResult = std::expected<FileStatSnapshot, StatFailureKind>;

struct StatFailure {
    QString path; // for a name that is not UTF-8, a readable stand-in with replacement characters
    StatFailureKind kind;

    bool operator==(const StatFailure&) const = default;
};

// A folder below the root that could not be listed (or whose name is not UTF-8); whatever it holds
// is unknown, so the snapshot is incomplete and rows under it must be kept.
struct FolderFailure {
    QString path;
    std::int32_t errnum = 0; // EILSEQ for a name that is not UTF-8

    bool operator==(const FolderFailure&) const = default;
};

struct Snapshot {
    QList<Asset> assets;             // one per supported regular file, natural order of full paths
    bool complete = true;            // false when some folder of the tree could not be listed
    QList<StatFailure> statFailures; // supported files not taken, same order
    QList<FolderFailure> unreadableFolders;

    bool operator==(const Snapshot&) const = default;
};

struct ScanError {
    enum class Code {
        cancelled = 0,
        notADirectory = 1,      // the root does not exist or is not a folder
        unreadableFolder = 2,   // the root cannot be listed
        uninspectableEntry = 3, // an entry's type could not be read
    };
    static constexpr const char* domain = "Tarvo.Scanner";

    Code code = Code::cancelled;
    QString path;        // the root, folder or entry concerned
    QString description; // localised, shown to the user

    bool isCancellation() const { return code == Code::cancelled; }
    const QString& what() const { return description; }
    bool operator==(const ScanError&) const = default;
};

// One entry of a folder listing. `type` describes the entry itself, never a link's target.
enum class EntryType { folder, symlink, other, unknown };
struct FolderEntry {
    std::string name; // short names stay inline, so listing a folder allocates little
    EntryType type = EntryType::unknown;
    int inspectErrno = 0; // non-zero: the type could not be read
};
using FolderListing = std::expected<std::vector<FolderEntry>, int>; // errno when the folder cannot be listed

// The file system as the scanner sees it; tests inject failures through these.
using FileStatReader = std::function<FileStatResult(const QString& path)>; // called from many threads
using FolderLister = std::function<FolderListing(const QByteArray& path)>; // called on the scanning thread

// stat(2), following links.
FileStatResult readFileStat(const QString& path);

// Lists a folder; when the file system gives no entry type, asks for it without following links.
// Entries that vanish while being inspected are left out.
FolderListing listFolder(const QByteArray& path);

// One listed entry of the open folder `folderFd`, given the type the listing reported (a DT_ value);
// nothing when the listing gave no type and the entry has vanished since.
std::optional<FolderEntry> describeEntry(int folderFd, const char* name, unsigned char listedType);

// The one form of a path under which folders are keyed and locations compared: standardised, then
// every symbolic link resolved. For a path that does not exist, the part that exists is resolved.
QString canonicalPath(const QString& path);

// 40 lower-case hexadecimal digits of the SHA-1 of the path's UTF-8 bytes, exactly as given.
QString assetId(const QString& path);
QString assetIdOfUtf8(QByteArrayView path);

std::expected<Snapshot, ScanError> scanFolderSnapshot(const QString& folder, std::stop_token stop = {});
std::expected<Snapshot, ScanError> scanFolderSnapshot(const QString& folder, std::stop_token stop,
                                                      const FileStatReader& examine,
                                                      const FolderLister& list = listFolder);
std::expected<QList<Asset>, ScanError> scanFolder(const QString& folder, std::stop_token stop = {});

} // namespace tarvo::Scanner
