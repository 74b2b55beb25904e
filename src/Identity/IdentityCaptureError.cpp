/*
 * Creates the errors of an identity capture and turns them into text. Each factory fills the
 * shared error record through `make` and adds the fields its kind needs; `what` later switches on
 * the kind and reads those fields back. A field may therefore mean different things for different
 * kinds, and a factory and its case in `what` must change together. The change names at the top
 * convert an `IdentityObjectChange` to text and back.
 */
#include "Identity/IdentityCaptureError.h"

#include <QStringList>

#include <iterator>

namespace tarvo {

namespace {

// Indexed by the numeric value of the enumerator, so the order must match the enum. Inserting a
// name in the middle shifts the ones after it, in both directions of the conversion.
constexpr const char* changeNames[] = {"pathUnavailable",
                                       "pathType",
                                       "symlinkLinkUnavailable",
                                       "symlinkLinkType",
                                       "symlinkLinkDevice",
                                       "symlinkLinkInode",
                                       "symlinkTargetUnavailable",
                                       "symlinkTargetPath",
                                       "targetUnavailable",
                                       "targetType",
                                       "targetDevice",
                                       "targetInode",
                                       "targetSize",
                                       "targetMtime"};

// Sets what the kinds have in common; the other fields keep their defaults until a factory fills
// them. An `errnum` of 0 means that none was supplied.
IdentityCaptureError make(IdentityCaptureError::Kind kind, QString path, std::int32_t errnum = 0)
{
    IdentityCaptureError error;
    error.kind = kind;
    error.path = std::move(path);
    error.errnum = errnum;
    return error;
}

} // namespace

QString rawValue(IdentityObjectChange change)
{
    // The cast turns a negative value into a very large index, so the one comparison below covers
    // both ends of the table.
    const auto index = static_cast<std::size_t>(change);
    return index < std::size(changeNames) ? QString::fromLatin1(changeNames[index]) : QString();
}

std::optional<IdentityObjectChange> identityObjectChangeFromRaw(const QString& raw)
{
    // The reverse of `rawValue`: "pathType" is found at 1 and becomes the enumerator with that
    // value. The match is exact, including letter case, and an empty or unknown name gives
    // nothing.
    for (std::size_t i = 0; i < std::size(changeNames); ++i)
        if (raw == QLatin1String(changeNames[i]))
            return static_cast<IdentityObjectChange>(i);
    return std::nullopt;
}

QString IdentityCaptureFailure::what() const
{
    // Index 3, path "/a" and underlying "gone" read "[3] /a: gone".
    return QStringLiteral("[") + QString::number(index) + QStringLiteral("] ") + path + QStringLiteral(": ") +
           underlying;
}

// The error number is passed in and not read from `errno` here, so the caller has to save it
// before another call overwrites it.
IdentityCaptureError IdentityCaptureError::lstatFailed(QString path, std::int32_t errnum)
{
    return make(Kind::lstatFailed, std::move(path), errnum);
}

IdentityCaptureError IdentityCaptureError::danglingSymlink(QString path)
{
    return make(Kind::danglingSymlink, std::move(path));
}

IdentityCaptureError IdentityCaptureError::statFailed(QString path, std::int32_t errnum)
{
    return make(Kind::statFailed, std::move(path), errnum);
}

IdentityCaptureError IdentityCaptureError::notAFileOrDirectory(QString path, std::uint16_t rawMode)
{
    IdentityCaptureError error = make(Kind::notAFileOrDirectory, std::move(path));
    error.rawMode = rawMode;
    return error;
}

IdentityCaptureError IdentityCaptureError::statfsFailed(QString path, std::int32_t errnum)
{
    return make(Kind::statfsFailed, std::move(path), errnum);
}

IdentityCaptureError IdentityCaptureError::resourceValues(QString path, QString underlying)
{
    IdentityCaptureError error = make(Kind::resourceValues, std::move(path));
    error.underlying = std::move(underlying);
    return error;
}

IdentityCaptureError IdentityCaptureError::generationArchive(QString path, QString underlying,
                                                             std::int32_t errnum)
{
    // The number is kept in the record, but `what` prints only the underlying text for this kind;
    // code that needs the number reads the field.
    IdentityCaptureError error = make(Kind::generationArchive, std::move(path), errnum);
    error.underlying = std::move(underlying);
    return error;
}

IdentityCaptureError IdentityCaptureError::generationClassUnavailable(QString className)
{
    // This kind has no file path: the class name travels in `path`, and `what` prints it from
    // there. Code that uses `path` as a file must look at the kind first.
    return make(Kind::generationClassUnavailable, std::move(className));
}

IdentityCaptureError IdentityCaptureError::generationSecureDecode(QString className, QString underlying)
{
    // `path` holds the class name here too, and `what` shows it as the allowlist.
    IdentityCaptureError error = make(Kind::generationSecureDecode, std::move(className));
    error.underlying = std::move(underlying);
    return error;
}

IdentityCaptureError IdentityCaptureError::objectChanged(QString path, IdentityObjectChange change,
                                                         QString before, QString after)
{
    IdentityCaptureError error = make(Kind::objectChanged, std::move(path));
    error.change = change;
    error.before = std::move(before);
    error.after = std::move(after);
    return error;
}

IdentityCaptureError IdentityCaptureError::batchCaptureFailed(QList<IdentityCaptureFailure> failures)
{
    // The path stays empty because each failure carries its own.
    IdentityCaptureError error = make(Kind::batchCaptureFailed, {});
    error.failures = std::move(failures);
    return error;
}

QString IdentityCaptureError::what() const
{
    // Shared by the three system-call kinds; `lstat` with 2 on "/a" reads "lstat failed (errno 2):
    // /a".
    const auto withErrno = [&](const char* call) -> QString {
        return QLatin1String(call) + QStringLiteral(" failed (errno ") + QString::number(errnum) +
               QStringLiteral("): ") + path;
    };
    switch (kind) {
    case Kind::lstatFailed:
        return withErrno("lstat");
    case Kind::danglingSymlink:
        return QStringLiteral("dangling symlink: ") + path;
    case Kind::statFailed:
        return withErrno("stat");
    case Kind::notAFileOrDirectory:
        // Base 8 is the usual notation for modes: a named pipe with permissions 644 shows as
        // 10644, the leading digits being its file type.
        return QStringLiteral("not a regular file or directory (mode ") + QString::number(rawMode, 8) +
               QStringLiteral("): ") + path;
    case Kind::statfsFailed:
        return withErrno("statfs");
    case Kind::resourceValues:
        return QStringLiteral("resourceValues failed: ") + path + QStringLiteral(": ") + underlying;
    case Kind::generationArchive:
        return QStringLiteral("generation archive failed: ") + path + QStringLiteral(": ") + underlying;
    case Kind::generationClassUnavailable:
        return QStringLiteral("generation secure-decode class is unavailable: ") + path;
    case Kind::generationSecureDecode:
        return QStringLiteral("generation secure decode failed (allowlist ") + path + QStringLiteral("): ") +
               underlying;
    case Kind::objectChanged:
        return QStringLiteral("object changed during identity capture (") + rawValue(change) +
               QStringLiteral("): ") + path + QStringLiteral(": ") + before + QStringLiteral(" -> ") + after;
    case Kind::batchCaptureFailed: {
        QStringList shown;
        // Only the first five failures are spelled out, while the count below covers them all:
        // seven failures read "failed for 7 path(s)" followed by five entries. An empty list gives
        // 0 and nothing after the colon.
        for (qsizetype i = 0; i < failures.size() && i < 5; ++i)
            shown.append(failures[i].what());
        return QStringLiteral("batch capture failed for ") + QString::number(failures.size()) +
               QStringLiteral(" path(s): ") + shown.join(QStringLiteral("; "));
    }
    }
    // Reached only when the kind matches no case above; the text is then empty.
    return {};
}

} // namespace tarvo
