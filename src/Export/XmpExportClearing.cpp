// Taking our own values out of a sidecar again, only while it still holds exactly what we wrote.

#include "Export/XmpExport.h"

#include "Export/XmpExportInternal.h"
#include "Export/XmpPickFlag.h"
#include "Export/XmpRemovalCopy.h"
#include "Scan/SidecarFile.h"

namespace tarvo::XmpExport {

namespace {

bool ratingsMatch(std::int64_t a, std::int64_t b)
{
    // Both sides are normalised first, so two raw numbers that stand for the same rating do not
    // look like an outside change.
    return Asset::normalizeRating(a) == Asset::normalizeRating(b);
}

bool isFlag(std::optional<Pick> pick)
{
    // An absent flag and Pick::none both count as no flag.
    return pick && *pick != Pick::none;
}

} // namespace

// Each value is judged on its own, so one may be cleared while another only yields a warning.
// Without a sidecar time the result is neither, as there is no file state to compare.
XmpRemovalGates removalGates(std::int64_t rating, std::optional<LabelColor> label, Pick pick,
                             const std::optional<XmpProvenance>& provenance,
                             std::optional<double> sidecarMtimeMs, std::int64_t currentRating,
                             std::optional<LabelColor> currentLabel, std::optional<Pick> currentPick,
                             std::optional<Pick> ownedPick, bool ratingsMergeFailed,
                             const QString& sidecarName)
{
    XmpRemovalGates gates;
    // After a failed merge an empty value on the photo does not prove that the user removed it, so
    // nothing is cleared and nothing is warned about.
    if (ratingsMergeFailed || !provenance)
        return gates;
    // The times must be exactly equal; there is no tolerance.
    const bool untouched = sidecarMtimeMs && *sidecarMtimeMs == provenance->mtimeMs;
    if (!label && provenance->label && sidecarMtimeMs) {
        if (untouched && currentLabel && *currentLabel == *provenance->label)
            gates.clearLabel = true;
        else
            gates.warnings.append(XmpRemovalCopy::conflict(sidecarName, XmpRemovalCopy::Field::label));
    }
    // With a row of rating 4 at time 1000 and a photo at 0, a file at 1000 that still holds 4 is
    // cleared. A file at 1001 gives a warning, even if it still holds 4.
    if (rating == 0 && provenance->rating != 0 && sidecarMtimeMs) {
        if (untouched && ratingsMatch(currentRating, provenance->rating))
            gates.clearRating = true;
        else
            gates.warnings.append(XmpRemovalCopy::conflict(sidecarName, XmpRemovalCopy::Field::rating));
    }
    // The flag is checked against the owned flag passed in, not against the row, but the row's
    // time still has to match.
    if (pick == Pick::none && isFlag(ownedPick) && sidecarMtimeMs) {
        if (untouched && currentPick.value_or(Pick::none) == *ownedPick)
            gates.clearPick = true;
        else
            gates.warnings.append(XmpRemovalCopy::conflict(sidecarName, XmpRemovalCopy::Field::flag));
    }
    return gates;
}

// Unlike removalGates, this is all or nothing: one value that differs makes the whole answer a
// conflict. The noop checks come first, so a photo with a decision, or a row with nothing to
// remove, never reports a conflict.
XmpClearDecision clearDecision(std::int64_t assetRating, std::optional<LabelColor> assetLabel,
                               std::int64_t provenanceRating, std::optional<LabelColor> provenanceLabel,
                               std::optional<double> sidecarMtimeMs, double provenanceMtimeMs,
                               const std::optional<SidecarValues>& currentSidecar, Pick assetPick,
                               Pick provenancePick, std::optional<Pick> currentPick)
{
    if (assetRating != 0 || assetLabel || assetPick != Pick::none)
        return XmpClearDecision::noop();
    if ((provenanceRating == 0 && !provenanceLabel && provenancePick == Pick::none) || !sidecarMtimeMs)
        return XmpClearDecision::noop();
    if (*sidecarMtimeMs != provenanceMtimeMs)
        return XmpClearDecision::conflict();
    // Without current values only the time and the flag are checked.
    if (currentSidecar) {
        if (provenanceRating != 0 && !ratingsMatch(currentSidecar->rating, provenanceRating))
            return XmpClearDecision::conflict();
        if (provenanceLabel && currentSidecar->label != provenanceLabel)
            return XmpClearDecision::conflict();
    }
    if (provenancePick != Pick::none && currentPick.value_or(Pick::none) != provenancePick)
        return XmpClearDecision::conflict();
    // Only what was ours is removed: rating 3 with no label and no owned flag gives clear(true,
    // false, false).
    return XmpClearDecision::clear(provenanceRating != 0, provenanceLabel.has_value(),
                                   provenancePick != Pick::none);
}

std::expected<XmpClearResult, SidecarError> clearSidecar(const QString& rawURL, bool clearRating,
                                                         bool clearLabel, bool clearPick)
{
    using detail::Expectation;
    const QString path = SidecarFile::sidecarURL(rawURL);
    if (!clearRating && !clearLabel && !clearPick)
        return XmpClearResult{path, std::nullopt, {}};

    // These expectations mirror the edit below; a value removed in one must be marked removed in
    // the other.
    detail::OwnedExpectations expected;
    if (clearRating)
        expected.rating = {Expectation::Kind::removed, {}};
    if (clearLabel)
        expected.label = {Expectation::Kind::removed, {}};
    if (clearPick) {
        expected.pick = expected.owned = {Expectation::Kind::removed, {}};
        expected.pickTouched = true;
    }
    // The edit works on whatever tree it is given, so each attempt can apply it to a fresh
    // reading.
    const auto edit = [&](XmpMetadata& tree) {
        if (clearRating)
            tree.removeTag(u"xmp:Rating");
        if (clearLabel)
            tree.removeTag(u"xmp:Label");
        if (clearPick)
            XmpPickFlag::apply(tree, Pick::none, true);
        return true;
    };

    // At most three attempts are made, numbered 0 to 2. Each one reads the file again, because a
    // packet built from older bytes would overwrite what another program has since written.
    for (int attempt = 0;; ++attempt) {
        SidecarLoad load = loadSidecarState(rawURL);
        if (load.state == SidecarLoad::State::unreadable)
            return std::unexpected(load.error());
        // A sidecar that is gone holds nothing to remove, so this counts as success, without a
        // time.
        if (load.state == SidecarLoad::State::absent)
            return XmpClearResult{path, std::nullopt, {}};

        auto output = detail::preparePacket(load.snapshot->data, path, edit, expected);
        if (!output)
            return std::unexpected(std::move(output.error()));

        detail::runBeforeChangeCheckHook(path);
        // The check comes after the packet is ready and right before the replacement, to keep the
        // time in which a change could go unnoticed short.
        if (!sidecarChangedSinceSnapshot(load.snapshot, path)) {
            if (auto persisted = persistSidecarData(*output, path); !persisted)
                return std::unexpected(std::move(persisted.error()));
            // If the packet held no property, the file has been removed and there is no time; that
            // absence is recorded too.
            const auto mtime = SidecarFile::mtimeMsOrNil(path);
            setLockedLastWrite(path, mtime);
            return XmpClearResult{path, mtime, {}};
        }
        if (attempt == 2)
            return std::unexpected(XmpExportError::concurrentModification(path));
    }
}

bool writesSidecar(const Asset& asset)
{
    // A rating counts when it is anything but 0, so a negative one would count as well.
    return asset.rating != 0 || asset.label || asset.pick != Pick::none;
}

bool isSelect(const Asset& asset)
{
    // A photo rated 3 and flagged as a reject satisfies both this and isReject, so the order in
    // which a caller asks matters; copyToBucket asks isReject first.
    return asset.rating >= 1 || asset.pick == Pick::pick;
}

bool isReject(const Asset& asset)
{
    // Only the flag decides; no rating makes a photo a reject.
    return asset.pick == Pick::reject;
}

} // namespace tarvo::XmpExport
