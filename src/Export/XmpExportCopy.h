#pragma once
// Copying one photo out of a shoot together with its XMP sidecar, for the Selects and Rejects
// folders of an export and for a copy into a folder of the user's choice. Nothing at the
// destination is ever replaced: a photo lands only at a free name, and a sidecar is added beside
// an earlier copy only when that copy has exactly the source's bytes. Blocking calls; any thread.

#include "Model/Asset.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tarvo {

// What happened to the sidecar of a photo whose file was copied now.
struct SidecarCopyResult {
    enum class Kind { failed, copied, absent, destinationAlreadyPresent };
    Kind kind = Kind::absent;
    QString description; // failed: why

    static SidecarCopyResult failed(QString description) { return {Kind::failed, std::move(description)}; }
    static SidecarCopyResult copied() { return {Kind::copied, {}}; }
    static SidecarCopyResult absent() { return {Kind::absent, {}}; }
    static SidecarCopyResult destinationAlreadyPresent() { return {Kind::destinationAlreadyPresent, {}}; }
    bool operator==(const SidecarCopyResult&) const = default;
};

// The outcome of copying one photo with its sidecar.
struct RawAndSidecarCopyResult {
    enum class Kind {
        copied,                // the photo was copied now; `sidecar` says what became of its sidecar
        sidecarHealed,         // the same bytes were already there; only the missing sidecar was added
        sidecarHealFailed,     // as above, but adding the sidecar failed
        sidecarHealAmbiguous,  // a different file with the photo's name is there; nothing was copied
        rawFailed,             // the folder could not be made, the photo could not be copied, or a
                               // file of another size holds its name
        skippedAlreadyPresent, // a file of the same size was already there and there was nothing to add
    };
    Kind kind = Kind::skippedAlreadyPresent;
    QString rawDestination;     // copied, sidecarHealed, sidecarHealFailed
    SidecarCopyResult sidecar;  // copied
    QString sidecarDestination; // sidecarHealed
    QString description;        // sidecarHealFailed, rawFailed
    QString sourceRaw;          // sidecarHealAmbiguous
    QString destinationRaw;     // sidecarHealAmbiguous

    static RawAndSidecarCopyResult copied(QString rawDestination, SidecarCopyResult sidecar)
    {
        return {Kind::copied, std::move(rawDestination), std::move(sidecar), {}, {}, {}, {}};
    }
    static RawAndSidecarCopyResult sidecarHealed(QString rawDestination, QString sidecarDestination)
    {
        return {
            Kind::sidecarHealed, std::move(rawDestination), {}, std::move(sidecarDestination), {}, {}, {}};
    }
    static RawAndSidecarCopyResult sidecarHealFailed(QString rawDestination, QString description)
    {
        return {Kind::sidecarHealFailed, std::move(rawDestination), {}, {}, std::move(description), {}, {}};
    }
    static RawAndSidecarCopyResult sidecarHealAmbiguous(QString sourceRaw, QString destinationRaw)
    {
        return {Kind::sidecarHealAmbiguous, {}, {}, {}, {}, std::move(sourceRaw), std::move(destinationRaw)};
    }
    static RawAndSidecarCopyResult rawFailed(QString description)
    {
        return {Kind::rawFailed, {}, {}, {}, std::move(description), {}, {}};
    }
    static RawAndSidecarCopyResult skippedAlreadyPresent() { return {}; }
    bool operator==(const RawAndSidecarCopyResult&) const = default;
};

namespace XmpExport {

// Rejected photos go to "Rejects" whatever their rating; picked or rated ones to "Selects";
// nothing for any other photo.
std::optional<RawAndSidecarCopyResult> copyToBucket(const Asset& asset, const QString& shootRoot);
// Rated or picked photos, and rejected ones when asked; nothing for any other photo.
std::optional<RawAndSidecarCopyResult> copyToDirectory(const Asset& asset, const QString& destDir,
                                                       bool includeRejects);
// Copies the photo and its sidecar into `destDir` under their own names; with `ensureDirectory`
// the folder and its missing parents are created first.
RawAndSidecarCopyResult copyRawAndSidecar(const Asset& asset, const QString& destDir, bool ensureDirectory);

// True when both files can be read and have the same size and bytes.
bool sameRawContents(const QString& a, const QString& b);

// How many photo copies may run at once: "TARVO_EXPORT_COPY_PARALLEL" clamped to 1...4, 1 when it is
// missing or not a decimal integer. Read afresh at every call.
int copyParallelism();

// Copies `source` to `destination`, which must not exist: the bytes go to a hidden temporary
// sibling first (a clone where the file system can, else an in-kernel copy), which takes the
// source's permissions and times and is published under the final name only when complete, in a
// way that never replaces anything (see publishNoReplace); on any failure what this call made is
// removed and nothing appears at `destination`. The error is a sentence for the user.
std::optional<QString> copyFileNoReplace(const QString& source, const QString& destination);

// Creates the folder and its missing parents with default permissions; an existing folder is no
// error. The error is a sentence for the user.
std::optional<QString> createDirectories(const QString& path);

// The file-system calls publication makes; tests stand in for a file system with them. Each
// answers like the system call it names: 0 (a descriptor for `reserve`) or -1 with errno set.
struct PublishCalls {
    std::function<int(const char* from, const char* to)> renameNoReplace; // renameat2, RENAME_NOREPLACE
    std::function<int(const char* from, const char* to)> link;            // linkat
    std::function<int(const char* path)> reserve;                // open, O_CREAT | O_EXCL, owner-only
    std::function<int(const char* from, const char* to)> rename; // renameat, replacing
};
// The real calls.
PublishCalls systemPublishCalls();
// Replaces the calls of every later publication; the real ones are restored by systemPublishCalls().
void setPublishCallsForTesting(PublishCalls calls);

// Publishes the complete `temporary` under `destination` without ever replacing a file that is
// there: a rename that cannot replace; else a hard link; else, where the file system has neither
// (exFAT and other FUSE drives), the final name is reserved by an exclusive create and the copy
// renamed over that reservation. The folder is flushed after. On failure nothing this call made
// is left under `destination` (the temporary stays for the caller). 0 or an errno.
int publishNoReplace(const QByteArray& temporary, const QByteArray& destination);

} // namespace XmpExport

} // namespace tarvo
