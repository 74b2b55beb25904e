/*
 * Turns one capture of a file's identity into locator records, and holds the spellings and byte
 * layout those records rely on. shadowRecords() names each record with the normalised file system
 * type plus a suffix, or with the fixed stat kind, and isCaptureKind() tests for the same
 * constants. The two stat helpers cut a payload where shadowRecords() ends its first field, so the
 * layout and the helpers must change together.
 */
#include "Store/IdentityEvidence.h"

#include "Store/IdentityTypes.h"

#include <QHashFunctions>

#include <bit>
#include <cstring>

namespace tarvo {

// Equality compares more fields than are hashed here. Equal values still hash alike, while two
// that differ only in, say, isReadOnly merely collide. An absent name or UUID hashes like an empty
// one.
size_t qHash(const IdentityVolumeCapability& c, size_t seed) noexcept
{
    return qHashMulti(seed, c.dev, c.fsTypeName, c.mountPoint, c.mountSource,
                      c.volumeName.value_or(QString()), c.volumeUUID.value_or(QString()), c.isNetwork);
}

QString rawValue(IdentityEvidenceTier tier)
{
    switch (tier) {
    case IdentityEvidenceTier::strongCandidate:
        return QStringLiteral("strongCandidate");
    case IdentityEvidenceTier::weak:
        return QStringLiteral("weak");
    case IdentityEvidenceTier::autoOff:
        return QStringLiteral("autoOff");
    }
    return {};
}

// Reads back what rawValue() writes, by exact, case-sensitive comparison. A new tier must join
// this list too, or its stored text comes back as nothing.
std::optional<IdentityEvidenceTier> identityEvidenceTierFromRaw(const QString& raw)
{
    for (auto tier :
         {IdentityEvidenceTier::strongCandidate, IdentityEvidenceTier::weak, IdentityEvidenceTier::autoOff})
        if (rawValue(tier) == raw)
            return tier;
    return std::nullopt;
}

namespace IdentityLocatorKinds {

QString normalizedFilesystemKind(const QString& fsTypeName)
{
    // "fuse.sshfs" becomes "fusesshfs", so its document kind is "fusesshfs.docid.v1".
    QString out;
    const QString lower = fsTypeName.toLower();
    // Code points, so a letter outside the basic plane is kept whole.
    for (char32_t c : lower.toUcs4()) {
        const bool keep = QChar::isLetterOrNumber(c) || c == U'-' || c == U'_';
        if (keep)
            out.append(QString::fromUcs4(&c, 1));
    }
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

bool isCaptureKind(const QString& kind)
{
    return kind == QLatin1String(statTarget) || kind.endsWith(QLatin1String(docidSuffix)) ||
           kind.endsWith(QLatin1String(generationSuffix));
}

QByteArray statTargetDevice(const QByteArray& payload)
{
    return payload.left(8);
}

QByteArray statTargetWithoutDevice(const QByteArray& payload)
{
    // Leaves the inode, generation and birth time, 24 of the 32 bytes.
    return payload.mid(8);
}

} // namespace IdentityLocatorKinds

namespace {

void appendLE(QByteArray& out, std::uint64_t value)
{
    // Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 and six zero
    // bytes.
    for (int i = 0; i < 8; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

} // namespace

QList<IdentityLocatorRecord> IdentityLocatorRecord::shadowRecords(const QString& assetID,
                                                                  const IdentityLocatorCapture& capture,
                                                                  double observedAt)
{
    const QString fs = IdentityLocatorKinds::normalizedFilesystemKind(capture.volume.fsTypeName);
    const std::optional<QString>& volumeKey = capture.volume.volumeUUID;
    QList<IdentityLocatorRecord> records;
    if (capture.documentIdentifier) {
        QByteArray payload;
        appendLE(payload, static_cast<std::uint64_t>(*capture.documentIdentifier));
        records.append({assetID, fs + QLatin1String(IdentityLocatorKinds::docidSuffix), volumeKey, payload,
                        IdentityLocatorStrength::weak, std::nullopt, observedAt});
    }
    if (capture.generationBlob) {
        records.append({assetID, fs + QLatin1String(IdentityLocatorKinds::generationSuffix), volumeKey,
                        *capture.generationBlob, IdentityLocatorStrength::revision,
                        capture.generationClassName, observedAt});
    }
    QByteArray stat;
    stat.reserve(32);
    appendLE(stat, capture.dev);
    appendLE(stat, capture.ino);
    appendLE(stat, capture.stGen);
    // The double's exact bits are stored, so no rounding can make two captures of one birth time
    // differ.
    appendLE(stat, std::bit_cast<std::uint64_t>(capture.birthtimeSec));
    records.append({assetID, QString::fromLatin1(IdentityLocatorKinds::statTarget), volumeKey, stat,
                    IdentityLocatorStrength::session, std::nullopt, observedAt});
    return records;
}

} // namespace tarvo
