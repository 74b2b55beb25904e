#pragma once
// The sidecar engine: how a photo's XMP sidecar is read and checked for outside
// changes, how our decisions are merged into it without losing anything another program wrote,
// and how values we wrote earlier are taken out again. Blocking calls; any thread.

#include "Export/XmpExportError.h"
#include "Export/XmpMetadata.h"
#include "Model/Asset.h"
#include "Store/XmpProvenance.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace tarvo::XmpExport {

// ------------------------------------------------------------------------------------ format

// The serialised tree inside the standard packet wrapper (unless the toolkit already wrapped it);
// nothing when serialising fails.
std::optional<QByteArray> serializeWrapped(const XmpMetadata& metadata);
// `body` between the 54-byte header and the 20-byte trailer, unless it already holds "<?xpacket".
QByteArray wrapPacket(const QByteArray& body);

// The names that describe a packet's structure rather than its content.
const QSet<QString>& structuralTokens();
// Every property name the text mentions, as "prefix:Name", with any prefix bound to the XMP Basic
// namespace spelled "xmp". A text scan, not a parse: it never fails.
QSet<QString> xmpPropertyTokens(QStringView text);
QSet<QString> xapBoundPrefixes(QStringView text);

// A file-system failure while changing a sidecar.
struct FileSystemError {
    QString path;
    int errnum = 0;
    QString description() const;
    QString what() const { return description(); }
    bool operator==(const FileSystemError&) const = default;
};

// Atomically replaces the sidecar with `data`, or removes it when the packet holds no property
// (no empty sidecar is ever left behind). The folder watcher is told the write is ours.
std::expected<void, FileSystemError> persistSidecarData(const QByteArray& data, const QString& sidecarPath);

// ------------------------------------------------------------------------------------ reading

// Sidecars larger than this are not read (nobody writes an XMP sidecar this large).
inline constexpr std::int64_t maxSidecarBytes = 16 * 1024 * 1024;

struct SidecarSnapshot {
    QByteArray data;
    std::optional<double> mtimeMs;
    std::optional<std::int64_t> size;
    std::optional<QString> resolvedPath;
    std::optional<QByteArray> contentHash; // SHA-256 of `data`, only where times cannot be trusted
    std::optional<std::int64_t> rating;
    std::optional<LabelColor> label;
    std::optional<Pick> pick;
    std::optional<Pick> ownedPick;
    std::shared_ptr<const XmpMetadata> parsed;

    bool operator==(const SidecarSnapshot&) const = default; // the tree by identity
};

struct SidecarLoad {
    enum class State { loaded, unreadable, absent };
    State state = State::absent;
    std::optional<SidecarSnapshot> snapshot; // loaded
    QString path;                            // unreadable
    std::optional<XmpExportError> refusal;   // unreadable, when there is more to say than that

    static SidecarLoad loaded(SidecarSnapshot snapshot)
    {
        return {State::loaded, std::move(snapshot), {}, {}};
    }
    static SidecarLoad unreadable(const QString& path) { return {State::unreadable, std::nullopt, path, {}}; }
    static SidecarLoad refused(XmpExportError why)
    {
        const QString path = why.path;
        return {State::unreadable, std::nullopt, path, std::move(why)};
    }
    static SidecarLoad absent() { return {}; }
    // Why an unreadable sidecar is left alone.
    XmpExportError error() const { return refusal.value_or(XmpExportError::unreadableSidecar(path)); }
    bool operator==(const SidecarLoad&) const = default;
};

// A reading of `bytes` as XMP: the whole buffer, else the slice from "<x:xmpmeta" to
// "</x:xmpmeta>", else an empty tree for the empty packet. Nothing for bytes that are not XMP,
// for empty input, and for any document type or entity declaration (never parsed).
std::optional<XmpMetadata> parseSidecarXMP(const QByteArray& bytes);

SidecarLoad loadSidecarState(const QString& photoPath);
std::expected<std::optional<SidecarSnapshot>, XmpExportError> loadSidecarSnapshot(const QString& photoPath);
std::optional<SidecarSnapshot> loadSidecarSnapshotIfPossible(const QString& photoPath);
std::pair<std::optional<std::int64_t>, std::optional<LabelColor>>
readSidecarRatingLabel(const QString& photoPath);
std::optional<double> sidecarMtimeMs(const QString& photoPath);

// The file's size (following links); nothing when it cannot be read. A sidecar's place and
// modification time are SidecarFile's.
std::optional<std::int64_t> fileSizeOrNil(const QString& path);

// "xmp:Rating" as written: an optional sign and decimal digits, nothing else, no overflow.
std::optional<std::int64_t> parseRating(const std::optional<QString>& text);

// Only HFS volumes keep times we trust to show a change; everywhere else the bytes are compared.
bool sidecarNeedsByteHashGuard(const QString& sidecarPath);
// Replaces the file-system type lookup (for tests); an empty function restores statfs.
void setFileSystemTypeNameProvider(std::function<std::optional<QString>(const QString& path)> provider);

// The resolved path and SHA-256 of the file as it is now; nothing at the first failure,
// including a path swapped for another file while it was being read.
std::optional<std::pair<QString, QByteArray>> currentSidecarByteHashSnapshot(const QString& sidecarPath);

// True when the sidecar must be treated as changed since `snapshot` (nothing: it was absent).
bool sidecarChangedSinceSnapshot(const std::optional<SidecarSnapshot>& snapshot, const QString& sidecarPath);

// The time each sidecar had right after this process last wrote or cleared it; memory only.
void setLockedLastWrite(const QString& sidecarPath, std::optional<double> mtimeMs);
std::optional<double> lockedLastWrite(const QString& sidecarPath);

// Called with the sidecar path right before every change check of a write or clear (tests use it
// to change the file at that moment); an empty function removes it.
void setBeforeChangeCheckHook(std::function<void(const QString& sidecarPath)> hook);

// ------------------------------------------------------------------------------------ writing

struct XmpWrite {
    QString rawURL; // the photo
    std::int64_t rating = 0;
    std::optional<LabelColor> label;
    Pick pick = Pick::none;
    bool clearLabel = false;
    bool clearRating = false;
    bool clearPick = false;
    bool operator==(const XmpWrite&) const = default;
};

struct XmpWriteResult {
    QString sidecarURL;
    bool merged = false;
    QStringList warnings;
    std::optional<double> postWriteMtimeMs; // nothing when the write left no file
    bool operator==(const XmpWriteResult&) const = default;
};

using SidecarError = std::variant<XmpExportError, FileSystemError>;
QString describe(const SidecarError& error);

// Writes or merges the photo's sidecar. `snapshot` is the caller's reading of it (nothing: read
// here). Every refusal leaves the file exactly as it was.
std::expected<XmpWriteResult, SidecarError> writeSidecar(const XmpWrite& write,
                                                         const std::optional<SidecarSnapshot>& snapshot);

// The lossless guard: every property `original` names, other than the rating, the label and
// `extraExcluded` (our own tokens), must be named in `output`, compared by namespace and name
// rather than by prefix (XmpPropertyNames). Nothing when it holds; otherwise lossyRoundTrip with
// the lost tokens as `original` spells them.
std::optional<XmpExportError> refuseIfLossy(const std::optional<QByteArray>& original,
                                            const QByteArray& output, const QString& path,
                                            const QSet<QString>& extraExcluded);

// ------------------------------------------------------------------------------------ clearing

struct XmpRemovalGates {
    bool clearRating = false;
    bool clearLabel = false;
    bool clearPick = false;
    QStringList warnings;
    bool operator==(const XmpRemovalGates&) const = default;
};

struct XmpClearDecision {
    enum class Kind { clear, noop, conflict };
    Kind kind = Kind::noop;
    bool rating = false; // clear only: which values to remove
    bool label = false;
    bool pick = false;

    static XmpClearDecision clear(bool rating, bool label, bool pick)
    {
        return {Kind::clear, rating, label, pick};
    }
    static XmpClearDecision noop() { return {Kind::noop, false, false, false}; }
    static XmpClearDecision conflict() { return {Kind::conflict, false, false, false}; }
    bool operator==(const XmpClearDecision&) const = default;
};

struct XmpClearResult {
    QString sidecarURL;
    std::optional<double> postWriteMtimeMs;
    QStringList warnings; // always empty
    bool operator==(const XmpClearResult&) const = default;
};

struct SidecarValues {
    std::int64_t rating = 0;
    std::optional<LabelColor> label;
    bool operator==(const SidecarValues&) const = default;
};

// Which removals a write may apply: only values the provenance names, only while the sidecar is
// exactly as we left it; anything else becomes a warning.
XmpRemovalGates removalGates(std::int64_t rating, std::optional<LabelColor> label, Pick pick,
                             const std::optional<XmpProvenance>& provenance,
                             std::optional<double> sidecarMtimeMs, std::int64_t currentRating,
                             std::optional<LabelColor> currentLabel, std::optional<Pick> currentPick,
                             std::optional<Pick> ownedPick, bool ratingsMergeFailed,
                             const QString& sidecarName);

XmpClearDecision clearDecision(std::int64_t assetRating, std::optional<LabelColor> assetLabel,
                               std::int64_t provenanceRating, std::optional<LabelColor> provenanceLabel,
                               std::optional<double> sidecarMtimeMs, double provenanceMtimeMs,
                               const std::optional<SidecarValues>& currentSidecar, Pick assetPick,
                               Pick provenancePick, std::optional<Pick> currentPick);

std::expected<XmpClearResult, SidecarError> clearSidecar(const QString& rawURL, bool clearRating,
                                                         bool clearLabel, bool clearPick);

bool writesSidecar(const Asset& asset);
bool isSelect(const Asset& asset);
bool isReject(const Asset& asset);

} // namespace tarvo::XmpExport
