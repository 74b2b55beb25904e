/*
 * Turns the identity values into the texts that stand for them and back, builds catalogue
 * identifiers, and puts lists of paths and moves into a fixed order. The raw texts come from
 * switches or from name tables indexed by enumerator value, and the parsers search those same
 * texts, so writing and reading agree; unknown text gives nothing rather than a default. Path
 * identifiers and random identifiers both come from OpenSSL bytes passed through one hexadecimal
 * writer. The relink constructors and the path sort share one comparison, by code point. The two
 * error types build their messages from the raw texts and their own payload fields. No state is
 * kept between calls.
 */
#include "Store/IdentityTypes.h"

#include "Platform/CryptoLibrary.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QStringList>

#include <algorithm>
#include <array>
#include <iterator>

namespace tarvo {

namespace {

// Writes the high four bits first, then the low four: the byte 0x4f becomes "4f" and 0x0a becomes
// "0a". Leading zeros stay, so n bytes give exactly 2n digits, and the 20-byte inputs used below
// give 40.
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

// The text for automatic is "auto", not the enumerator's name, which is why this enumeration is
// not served by the name tables further down. A value outside the three cases gives a null string.
QString rawValue(IdentityMode mode)
{
    switch (mode) {
    case IdentityMode::off:
        return QStringLiteral("off");
    case IdentityMode::shadow:
        return QStringLiteral("shadow");
    case IdentityMode::automatic:
        return QStringLiteral("auto");
    }
    return {};
}

// Compares against rawValue, so the spellings live in one place. A new mode must also be added to
// IdentityModes::allCases, or its text would be written but not read back.
std::optional<IdentityMode> identityModeFromRaw(const QString& raw)
{
    for (IdentityMode mode : IdentityModes::allCases)
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

bool capturesLocators(IdentityMode mode)
{
    return mode != IdentityMode::off;
}

// The environment can replace the stored mode but never invalidate it. With shadow stored, "auto"
// in the variable gives automatic, while "AUTO" or an empty value fails to parse and leaves
// shadow. With nothing stored and no variable, the result is off.
IdentityMode IdentityModes::resolve(std::optional<IdentityMode> persisted,
                                    const QProcessEnvironment& environment)
{
    const IdentityMode start = persisted.value_or(IdentityMode::off);
    if (environment.isEmpty() || !environment.contains(QStringLiteral("TARVO_IDENTITY_MODE")))
        return start;
    return identityModeFromRaw(environment.value(QStringLiteral("TARVO_IDENTITY_MODE"))).value_or(start);
}

QString IdentityDatabaseError::what() const
{
    switch (kind) {
    case Kind::unsupportedSchema:
        // The two numbers fill %1 and %2 in turn. The other cases append their free text with +
        // instead of passing it through arg, so a percent sign in a message or identifier stays as
        // it is.
        return QStringLiteral("catalog schema v%1 is newer than this build (supports v%2)")
            .arg(found)
            .arg(supported);
    case Kind::checkpointFailed:
        return QStringLiteral("pre-v6 catalog checkpoint failed: ") + text;
    case Kind::invalidIdentityMode:
        return QStringLiteral("invalid identity mode: ") + text;
    case Kind::staleBackfillCandidate:
        return QStringLiteral("identity backfill candidate changed before persistence: ") + text;
    case Kind::capturedRevisionMismatch:
        return QStringLiteral("captured filesystem revision does not match the backfill candidate: ") + text;
    // The message names the asset found first and the expected one second, the reverse of the
    // factory's parameter order: text holds the expected asset, foundAssetID the other.
    case Kind::locatorAssetMismatch:
        return QStringLiteral("identity locator belongs to ") + foundAssetID + QStringLiteral(", expected ") +
               text;
    case Kind::duplicateLocatorKind:
        return QStringLiteral("duplicate identity locator kind in one capture: ") + text;
    case Kind::unapprovedStrongLocator:
        return QStringLiteral("no Bead-1 volume class is approved Strong; refused locator ") + text;
    case Kind::identityModeChanged:
        return QStringLiteral("identity mode changed during backfill (expected ") + rawValue(expectedMode) +
               QStringLiteral(", current ") + rawValue(currentMode) + QStringLiteral(")");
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

QString rawValue(IdentityLocatorStrength strength)
{
    switch (strength) {
    case IdentityLocatorStrength::revision:
        return QStringLiteral("revision");
    case IdentityLocatorStrength::session:
        return QStringLiteral("session");
    case IdentityLocatorStrength::weak:
        return QStringLiteral("weak");
    case IdentityLocatorStrength::strong:
        return QStringLiteral("strong");
    }
    return {};
}

std::optional<IdentityLocatorStrength> identityLocatorStrengthFromRaw(const QString& raw)
{
    // The strengths are listed by hand here, so a new one needs an entry in this list as well as
    // in the switch above to be readable again.
    for (auto strength : {IdentityLocatorStrength::revision, IdentityLocatorStrength::session,
                          IdentityLocatorStrength::weak, IdentityLocatorStrength::strong})
        if (rawValue(strength) == raw)
            return strength;
    return std::nullopt;
}

namespace IdentityPaths {

bool byteOrderLess(QStringView a, QStringView b)
{
    // Code-point order equals UTF-8 byte order; UTF-16 order differs only where a surrogate pair
    // meets a unit of U+E000 and above, so compare code points.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // A valid surrogate pair is read as one code point, and a lone surrogate counts as its own
        // unit value. For example U+1F600 is stored as D83D DE00 and would sort before U+FF5E by
        // units; as code points U+FF5E comes first, as do its UTF-8 bytes EF BD 9E before F0 9F 98
        // 80.
        const char32_t x = a[i].isHighSurrogate() && i + 1 < a.size() && a[i + 1].isLowSurrogate()
                               ? QChar::surrogateToUcs4(a[i], a[i + 1])
                               : a[i].unicode();
        const char32_t y = b[j].isHighSurrogate() && j + 1 < b.size() && b[j + 1].isLowSurrogate()
                               ? QChar::surrogateToUcs4(b[j], b[j + 1])
                               : b[j].unicode();
        if (x != y)
            return x < y;
        // Both sides hold the same code point here, so both indexes move by the same amount: two
        // units above U+FFFF, otherwise one.
        i += x > 0xffff ? 2 : 1;
        j += y > 0xffff ? 2 : 1;
    }
    // One text has run out, so the shorter one comes first: "a" is less than "ab". Equal texts
    // give false, as the sorts need from a strict ordering.
    return i == a.size() && j < b.size();
}

// Passes its own comparison because the default one for QString would sort by UTF-16 units.
void sortAsBytes(QStringList& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const QString& a, const QString& b) { return byteOrderLess(a, b); });
}

} // namespace IdentityPaths

namespace IdentityCatalogID {

// The path is hashed without any normalising, so "/a" and "/a/" get different identifiers.
// Changing the encoding or the digest would give known paths new identifiers, and quarantine
// identifiers with them. The library is prepared before the first OpenSSL call, as in
// randomHex160.
QString pathIdentifier(const QString& path)
{
    CryptoLibrary::prepare();
    const QByteArray bytes = path.toUtf8();
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()),
         digest.data());
    return lowerHex(digest.data(), digest.size());
}

// Depends on the path alone, so scanning the same path again yields the same identifier. The
// 20-character prefix and the 40 digits make 60 characters.
QString quarantineID(const QString& path)
{
    return QLatin1String(quarantinePrefix) + pathIdentifier(path);
}

// Looks at the prefix alone and does not check that 40 digits follow.
bool isQuarantined(const QString& assetID)
{
    return assetID.startsWith(QLatin1String(quarantinePrefix));
}

// Works on a copy and leaves the scanned photo as it was. The new identifier comes from the
// photo's path, not from the identifier it had; fields not reset here keep their scanned values.
Asset quarantinedAsset(const Asset& scanned)
{
    Asset copy = scanned;
    copy.id = quarantineID(scanned.url);
    copy.status = AssetStatus::pending;
    copy.error.reset();
    copy.isProvisional = false;
    return copy;
}

// Unlike pathIdentifier, gives a new value for each call. As it consists of hexadecimal digits, it
// can never begin with the quarantine prefix, so isQuarantined is false for it.
QString randomHex160()
{
    CryptoLibrary::prepare();
    std::array<unsigned char, 20> bytes{};
    // RAND_bytes answers 1 on success. On failure qFatal ends the process, because going on would
    // hand out the zero-filled array as an identifier that repeats.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        qFatal("no random bytes for a catalogue identifier");
    return lowerHex(bytes.data(), bytes.size());
}

} // namespace IdentityCatalogID

// A flag given by the caller wins even where it disagrees with the other values. Otherwise one
// departure is enough: rating 0 with a label gives true, as does rating 3 with no label and no
// pick. The label counts by being present, whatever its colour.
CacheAssetRetentionRecord::CacheAssetRetentionRecord(QString id_, std::optional<QString> path_,
                                                     IdentityLocationState locationState_,
                                                     std::int64_t rating_, std::optional<LabelColor> label_,
                                                     Pick pick_, std::optional<bool> hasNonDefaultCulling_)
    : id(std::move(id_)), path(std::move(path_)), locationState(locationState_), rating(rating_),
      label(label_), pick(pick_),
      hasNonDefaultCulling(hasNonDefaultCulling_.value_or(!(rating_ == 0 && !label_ && pick_ == Pick::none)))
{
}

namespace {

// The raw value of an enumeration whose raw values are its case names, in case order.
template <class E, std::size_t N> QString caseName(E value, const char* const (&names)[N])
{
    // The conversion to an unsigned index turns a negative value into a very large one, so the
    // single upper bound check covers both ends of the table.
    const auto index = static_cast<std::size_t>(value);
    return index < N ? QString::fromLatin1(names[index]) : QString();
}

// The position of the matching name becomes the enumerator: "watcherEvent" is at index 1 of the
// veto names and gives the veto with value 1. This holds only while the enumerators count up from
// 0 without gaps. E appears in no parameter, so callers must name it.
template <class E, std::size_t N>
std::optional<E> caseFromName(const QString& raw, const char* const (&names)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(names[i]))
            return static_cast<E>(i);
    return std::nullopt;
}

// Position is meaning in these three tables: each name must stand at its enumerator's value.
// Swapping two names would make existing raw texts read back as the wrong case.
constexpr const char* vetoNames[] = {
    "incompleteScan",       "watcherEvent",         "missingSecondObservation", "changedSecondObservation",
    "unmountedDestination", "destinationCollision", "sourceAvailabilityChanged"};
// "destinationCollision" is also a veto name, at index 5 there and 3 here. The text alone does not
// tell which enumeration it belongs to; the caller chooses the parser.
constexpr const char* offerReasonNames[] = {"partialMove",          "inconsistentPrefix",
                                            "incompletePopulation", "destinationCollision",
                                            "unapprovedVolume",     "weakEvidence"};
constexpr const char* conflictReasonNames[] = {"duplicateScanPath",
                                               "duplicateCatalogPath",
                                               "duplicateStrongLocator",
                                               "unboundStrongLocator",
                                               "missingTargetVolumeSession",
                                               "duplicateVolumeIdentity",
                                               "disagreeingStrongEvidence",
                                               "multipleScansForCatalogAsset",
                                               "replacementAtPath",
                                               "revisionUnproven",
                                               "revisionChangedDuringRelocation",
                                               "inactiveLocatorMatch",
                                               "occupiedDestination",
                                               "incompleteScan",
                                               "incoherentScanEvidence",
                                               "ambiguousRelinkSuggestion"};
// Stops the build when the table and the declared count differ. It compares the number of names,
// not their order, which has to be kept by hand.
static_assert(std::size(conflictReasonNames) == identityReconcileConflictReasonCount);

} // namespace

QString rawValue(WholeFolderRelinkVeto veto)
{
    return caseName(veto, vetoNames);
}

std::optional<WholeFolderRelinkVeto> wholeFolderRelinkVetoFromRaw(const QString& raw)
{
    return caseFromName<WholeFolderRelinkVeto>(raw, vetoNames);
}

QString rawValue(IdentityRelinkOfferReason reason)
{
    return caseName(reason, offerReasonNames);
}

std::optional<IdentityRelinkOfferReason> identityRelinkOfferReasonFromRaw(const QString& raw)
{
    return caseFromName<IdentityRelinkOfferReason>(raw, offerReasonNames);
}

QString rawValue(IdentityReconcileConflictReason reason)
{
    return caseName(reason, conflictReasonNames);
}

std::optional<IdentityReconcileConflictReason> identityReconcileConflictReasonFromRaw(const QString& raw)
{
    return caseFromName<IdentityReconcileConflictReason>(raw, conflictReasonNames);
}

// Hashes the same three fields that equality compares, so equal moves get equal hashes for the
// same seed. A field left out of the comparison must not be added here.
size_t qHash(const IdentityRelinkMove& move, size_t seed) noexcept
{
    return qHashMulti(seed, move.assetID, move.fromPath, move.toPath);
}

// Sorting makes the offer independent of the order in which the moves were collected, so the same
// moves give the same id and compare equal. The constructor is the only place that sorts; moves
// changed afterwards stay as they are put.
IdentityRelinkOffer::IdentityRelinkOffer(QString sourceRoot_, QString destinationRoot_,
                                         QList<IdentityRelinkMove> moves_, IdentityRelinkOfferReason reason_)
    : sourceRoot(std::move(sourceRoot_)), destinationRoot(std::move(destinationRoot_)),
      moves(std::move(moves_)), reason(reason_)
{
    std::stable_sort(moves.begin(), moves.end(),
                     [](const IdentityRelinkMove& a, const IdentityRelinkMove& b) {
                         // Two photos bound for one destination are ordered by asset identifier,
                         // so even colliding moves have a settled order.
                         if (a.toPath != b.toPath)
                             return IdentityPaths::byteOrderLess(a.toPath, b.toPath);
                         return IdentityPaths::byteOrderLess(a.assetID, b.assetID);
                     });
}

// Built afresh on each call from the current fields: three leading parts and three for each move,
// so two moves give nine parts. The separator keeps neighbouring fields apart, as "ab" with "c"
// would otherwise read like "a" with "bc". The move order matters, which is why the constructor
// sorts.
QString IdentityRelinkOffer::id() const
{
    QStringList parts{sourceRoot, destinationRoot, rawValue(reason)};
    for (const IdentityRelinkMove& move : moves)
        parts << move.assetID << move.fromPath << move.toPath;
    return parts.join(QChar(0x1F));
}

WholeFolderRelinkPackage::WholeFolderRelinkPackage(QString sourceRoot_, QString destinationRoot_,
                                                   QList<IdentityRelinkMove> moves_)
    : sourceRoot(std::move(sourceRoot_)), destinationRoot(std::move(destinationRoot_)),
      moves(std::move(moves_))
{
    // There is no second key here, so the stable sort is what keeps the caller's order among equal
    // destinations. Two packages with such moves given in different orders compare unequal.
    std::stable_sort(moves.begin(), moves.end(),
                     [](const IdentityRelinkMove& a, const IdentityRelinkMove& b) {
                         return IdentityPaths::byteOrderLess(a.toPath, b.toPath);
                     });
}

QString IdentityReconcileDatabaseError::what() const
{
    switch (kind) {
    // Reasons appear in the order given and repeats are kept, as in "identity reconcile conflict:
    // duplicateScanPath, incompleteScan".
    case Kind::conflicts: {
        QStringList names;
        for (IdentityReconcileConflictReason reason : reasons)
            names.append(rawValue(reason));
        return QStringLiteral("identity reconcile conflict: ") + names.join(QStringLiteral(", "));
    }
    case Kind::relocationSuppressed:
        return QStringLiteral("identity relocation suppressed (mode=") + rawValue(mode) +
               QStringLiteral(", breaker=") +
               (circuitBreakerOpen ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")");
    // The offer is optional, so it is tested before each use. Without one the reason is empty and
    // the count is 0, and the message still forms.
    case Kind::relinkRequiresConfirmation: {
        const QString reason = offer ? rawValue(offer->reason) : QString();
        const qsizetype moves = offer ? offer->moves.size() : 0;
        return QStringLiteral("identity relocation requires confirmation (") + reason + QStringLiteral(", ") +
               QString::number(moves) + QStringLiteral(" file(s))");
    }
    case Kind::precommitVeto:
        return QStringLiteral("identity relocation precommit veto: ") + (veto ? rawValue(*veto) : QString());
    case Kind::modeChanged:
        // For this kind, mode holds the expected mode and currentMode the one found.
        return QStringLiteral("identity mode changed during reconcile (expected ") + rawValue(mode) +
               QStringLiteral(", found ") + rawValue(currentMode) + QStringLiteral(")");
    case Kind::staleCatalog:
        return QStringLiteral("identity catalog changed during reconcile: ") + text;
    case Kind::incompleteMaterialization:
        // Found comes before expected in the sentence: with 12 expected and 10 found it reads
        // "produced 10 rows for 12 scanned files".
        return QStringLiteral("identity reconcile produced ") + QString::number(found) +
               QStringLiteral(" rows for ") + QString::number(expected) + QStringLiteral(" scanned files");
    case Kind::evidenceCaptureFailed:
        return QStringLiteral("identity evidence capture failed: ") + text;
    case Kind::applyFailed:
        return QStringLiteral("identity reconcile apply failed: ") + text;
    }
    return text;
}

} // namespace tarvo
