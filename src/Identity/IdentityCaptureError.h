#pragma once
// Why a capture of identity evidence failed, with the texts callers journal and show.

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// What differed when a capture re-read its object; raw values are the case names.
enum class IdentityObjectChange {
    pathUnavailable,
    pathType,
    symlinkLinkUnavailable,
    symlinkLinkType,
    symlinkLinkDevice,
    symlinkLinkInode,
    symlinkTargetUnavailable,
    symlinkTargetPath,
    targetUnavailable,
    targetType,
    targetDevice,
    targetInode,
    targetSize,
    targetMtime,
};
QString rawValue(IdentityObjectChange change);
std::optional<IdentityObjectChange> identityObjectChangeFromRaw(const QString& raw);

// One failed path of a batch: "[{index}] {path}: {underlying}".
struct IdentityCaptureFailure {
    qsizetype index = 0;
    QString path;
    QString underlying;
    std::int32_t errnum = 0; // the system error behind it, 0 when there is none

    QString what() const;
    bool operator==(const IdentityCaptureFailure&) const = default;
};

struct IdentityCaptureError {
    enum class Kind {
        lstatFailed,
        danglingSymlink,
        statFailed,
        notAFileOrDirectory,
        statfsFailed,
        resourceValues,
        generationArchive,
        generationClassUnavailable,
        generationSecureDecode,
        objectChanged,
        batchCaptureFailed,
    };

    static IdentityCaptureError lstatFailed(QString path, std::int32_t errnum);
    static IdentityCaptureError danglingSymlink(QString path);
    static IdentityCaptureError statFailed(QString path, std::int32_t errnum);
    static IdentityCaptureError notAFileOrDirectory(QString path, std::uint16_t rawMode);
    static IdentityCaptureError statfsFailed(QString path, std::int32_t errnum);
    static IdentityCaptureError resourceValues(QString path, QString underlying);
    // `errnum` is kept for callers that file the path as a failed examination; not in the text.
    static IdentityCaptureError generationArchive(QString path, QString underlying, std::int32_t errnum = 0);
    static IdentityCaptureError generationClassUnavailable(QString className);
    static IdentityCaptureError generationSecureDecode(QString className, QString underlying);
    static IdentityCaptureError objectChanged(QString path, IdentityObjectChange change, QString before,
                                              QString after);
    static IdentityCaptureError batchCaptureFailed(QList<IdentityCaptureFailure> failures);

    Kind kind = Kind::lstatFailed;
    QString path; // className for the two decode cases
    std::int32_t errnum = 0;
    std::uint16_t rawMode = 0;
    QString underlying;
    IdentityObjectChange change = IdentityObjectChange::pathUnavailable;
    QString before;
    QString after;
    QList<IdentityCaptureFailure> failures;

    QString what() const;
    bool operator==(const IdentityCaptureError&) const = default;
};

} // namespace tarvo
