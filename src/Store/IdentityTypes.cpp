#include "Store/IdentityTypes.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace tarvo {

namespace {

QString lowerHex(const unsigned char* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(static_cast<qsizetype>(count * 2));
    for (std::size_t i = 0; i < count; ++i) {
        out.append(QLatin1Char(digits[bytes[i] >> 4]));
        out.append(QLatin1Char(digits[bytes[i] & 0x0f]));
    }
    return out;
}

} // namespace

QString rawValue(IdentityMode mode)
{
    switch (mode) {
    case IdentityMode::off: return QStringLiteral("off");
    case IdentityMode::shadow: return QStringLiteral("shadow");
    case IdentityMode::automatic: return QStringLiteral("auto");
    }
    return {};
}

std::optional<IdentityMode> identityModeFromRaw(const QString& raw)
{
    for (IdentityMode mode : {IdentityMode::off, IdentityMode::shadow, IdentityMode::automatic})
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

QString IdentityDatabaseError::what() const
{
    switch (kind) {
    case Kind::unsupportedSchema:
        return QStringLiteral("catalog schema v%1 is newer than this build (supports v%2)").arg(found).arg(supported);
    case Kind::checkpointFailed: return QStringLiteral("pre-v6 catalog checkpoint failed: ") + text;
    case Kind::invalidIdentityMode: return QStringLiteral("invalid identity mode: ") + text;
    }
    return text;
}

QString rawValue(IdentityLocationState state)
{
    return state == IdentityLocationState::active ? QStringLiteral("active") : QStringLiteral("inactive");
}

std::optional<IdentityLocationState> identityLocationStateFromRaw(const QString& raw)
{
    if (raw == QLatin1String("active"))
        return IdentityLocationState::active;
    if (raw == QLatin1String("inactive"))
        return IdentityLocationState::inactive;
    return std::nullopt;
}

namespace IdentityCatalogID {

QString pathIdentifier(const QString& path)
{
    const QByteArray bytes = path.toUtf8();
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()),
         digest.data());
    return lowerHex(digest.data(), digest.size());
}

QString quarantineID(const QString& path)
{
    return QLatin1String(quarantinePrefix) + pathIdentifier(path);
}

bool isQuarantined(const QString& assetID)
{
    return assetID.startsWith(QLatin1String(quarantinePrefix));
}

Asset quarantinedAsset(const Asset& scanned)
{
    Asset copy = scanned;
    copy.id = quarantineID(scanned.url);
    copy.status = AssetStatus::pending;
    copy.error.reset();
    copy.isProvisional = false;
    return copy;
}

QString randomHex160()
{
    std::array<unsigned char, 20> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        qFatal("no random bytes for a catalogue identifier");
    return lowerHex(bytes.data(), bytes.size());
}

} // namespace IdentityCatalogID

CacheAssetRetentionRecord::CacheAssetRetentionRecord(QString id_, std::optional<QString> path_,
                                                     IdentityLocationState locationState_, std::int64_t rating_,
                                                     std::optional<LabelColor> label_, Pick pick_,
                                                     std::optional<bool> hasNonDefaultCulling_)
    : id(std::move(id_)), path(std::move(path_)), locationState(locationState_), rating(rating_), label(label_),
      pick(pick_),
      hasNonDefaultCulling(hasNonDefaultCulling_.value_or(!(rating_ == 0 && !label_ && pick_ == Pick::none)))
{
}

QString IdentityReconcileDatabaseError::what() const
{
    switch (kind) {
    case Kind::conflicts: return QStringLiteral("identity reconcile conflicts: ") + text;
    case Kind::relocationSuppressed: return QStringLiteral("identity relocation suppressed: ") + text;
    case Kind::relinkRequiresConfirmation: return QStringLiteral("folder relink requires confirmation");
    case Kind::precommitVeto:
        return QStringLiteral("relocation vetoed before commit (%1)").arg(veto ? static_cast<int>(*veto) : -1);
    case Kind::modeChanged: return QStringLiteral("identity mode changed: ") + text;
    case Kind::staleCatalog: return QStringLiteral("stale catalog: ") + text;
    case Kind::incompleteMaterialization: return QStringLiteral("incomplete materialization: ") + text;
    case Kind::evidenceCaptureFailed: return QStringLiteral("identity evidence capture failed: ") + text;
    case Kind::applyFailed: return QStringLiteral("identity apply failed: ") + text;
    }
    return text;
}

} // namespace tarvo
