/*
 * Finds photos of one list whose outputs would meet in one file, and words the outcome of a copy
 * for the user. Both searches group photos by a normalized key and return the whole group, not
 * just the later arrivals. They compare the listed photos with one another, not with files already
 * on the drive.
 */
#include "Export/ExportCollisions.h"

#include "Export/XmpExport.h"
#include "Localization/L10n.h"
#include "Scan/SidecarFile.h"

#include <QFileInfo>
#include <QHash>

namespace tarvo::ExportCollisions {

namespace {

// The members of every key that more than one entry shares.
template <class Value, class KeyOf, class ValueOf>
QSet<Value> sharedKeys(const QList<Asset>& assets, KeyOf keyOf, ValueOf valueOf)
{
    // IMG_1.CR3 and img_1.cr3 share a key, so that list has two members and both are returned; a
    // lone IMG_2.CR3 is passed over.
    QHash<QString, QList<Value>> byKey;
    for (const Asset& asset : assets)
        byKey[collisionKey(keyOf(asset))].append(valueOf(asset));
    QSet<Value> colliding;
    for (const QList<Value>& members : std::as_const(byKey)) {
        if (members.size() >= 2)
            for (const Value& member : members)
                colliding.insert(member);
    }
    return colliding;
}

QString sidecarName(const Asset& asset)
{
    return QFileInfo(SidecarFile::sidecarURL(asset.url)).fileName();
}

QString incompleteCopy(const Asset& asset, const QString& description)
{
    return L10n::trf(QStringLiteral("%@: couldn't copy its ratings file (%@): %@"),
                     {asset.filename, sidecarName(asset), description},
                     "Incomplete RAW and sidecar copy error");
}

} // namespace

QString collisionKey(const QString& text)
{
    // Normalizing makes an accented letter equal to the same letter followed by a combining
    // accent. The key is for comparison only and may not spell an existing path.
    return text.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QSet<QString> collidingSidecarAssetIDs(const QList<Asset>& assets)
{
    // The whole sidecar path is the key, so equal names in different folders do not collide.
    return sharedKeys<QString>(
        assets, [](const Asset& a) { return SidecarFile::sidecarURL(a.url); },
        [](const Asset& a) { return a.id; });
}

QSet<QString> collidingCopyNames(const QList<Asset>& assets)
{
    // The folder is dropped, since the copies meet in a flat one. The name is also the value, so
    // two photos both named A.CR3 give one entry.
    const auto name = [](const Asset& a) { return QFileInfo(a.url).fileName(); };
    return sharedKeys<QString>(assets, name, name);
}

std::optional<QString> copyFailureMessage(const Asset& asset, const RawAndSidecarCopyResult& result)
{
    using Kind = RawAndSidecarCopyResult::Kind;
    switch (result.kind) {
    case Kind::copied:
        // The photo arrived but its sidecar did not, which counts as a failure despite the kind.
        if (result.sidecar.kind == SidecarCopyResult::Kind::failed)
            return incompleteCopy(asset, result.sidecar.description);
        return std::nullopt;
    case Kind::sidecarHealFailed:
        return incompleteCopy(asset, result.description);
    case Kind::sidecarHealAmbiguous:
        return L10n::trf(
            QStringLiteral(
                "%@: couldn't safely copy its ratings file: destination RAW %@ differs from source RAW %@."),
            {asset.filename, result.destinationRaw, result.sourceRaw}, "Ambiguous sidecar-only heal error");
    case Kind::rawFailed:
        return asset.filename + QStringLiteral(": ") + result.description;
    case Kind::sidecarHealed:
    case Kind::skippedAlreadyPresent:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tarvo::ExportCollisions
