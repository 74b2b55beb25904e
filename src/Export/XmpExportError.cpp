/*
 * Turns an error's kind and stored details into one user-facing sentence, looked up through the
 * localization layer at each call. The path is reduced to its file name before the switch, so
 * folders do not appear in the text. Arguments are passed in the order of the %@ marks, which a
 * changed sentence must keep.
 */
#include "Export/XmpExportError.h"

#include "Localization/L10n.h"

#include <QFileInfo>

namespace tarvo {

QString XmpExportError::description() const
{
    const QString name = QFileInfo(path).fileName();
    switch (kind) {
    case Kind::unreadableSidecar:
        return L10n::trf(
            QStringLiteral("couldn't read the existing ratings file %@ — left it untouched rather than "
                           "risk overwriting its contents"),
            {name}, "Unreadable XMP error");
    case Kind::serializationFailed:
        return L10n::trf(QStringLiteral("failed to write a ratings file for %@"), {name},
                         "XMP serialization error");
    case Kind::lossyRoundTrip:
        // The lost tokens fill the second mark as one string: "dc:title" and "dc:creator" in the
        // list read as "dc:title, dc:creator".
        return L10n::trf(
            QStringLiteral(
                "updating the ratings file %@ would have dropped existing info (%@) — left it untouched"),
            {name, dropped.join(QStringLiteral(", "))}, "Lossy XMP round-trip error");
    case Kind::concurrentModification:
        return L10n::trf(QStringLiteral("the ratings file %@ was edited outside %@ while exporting — left it "
                                        "untouched rather than overwrite those changes"),
                         {name, L10n::appName()}, "XMP concurrent modification error");
    case Kind::redefinedPrefix:
        return L10n::trf(
            QStringLiteral("the ratings file %@ gives the standard prefix \u201c%@\u201d another "
                           "meaning \u2014 left it untouched rather than write your rating "
                           "where other apps won't find it"),
            {name, prefix}, "XMP redefined prefix error");
    case Kind::nameTooLong:
        return L10n::tr(QStringLiteral("the file's name is too long for a ratings file here"),
                        "XMP sidecar name too long error");
    }
    // Each listed kind returns above; this covers a value outside the enum and yields an empty
    // text.
    return {};
}

} // namespace tarvo
