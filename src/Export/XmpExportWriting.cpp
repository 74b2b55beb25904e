// Merging our decisions into a sidecar without losing anything another program wrote.

#include "Export/XmpExport.h"

#include "Export/ExportCopy.h"
#include "Export/XmpExportInternal.h"
#include "Export/XmpPickFlag.h"
#include "Export/XmpPropertyNames.h"
#include "Export/XmpValueCensus.h"
#include "Scan/SidecarFile.h"

#include <QFileInfo>

#include <algorithm>

namespace tarvo::XmpExport {

namespace detail {

namespace {

constexpr QStringView ratingPath = u"xmp:Rating";
constexpr QStringView labelPath = u"xmp:Label";
const QString xmpBasicNamespace = QStringLiteral("http://ns.adobe.com/xap/1.0/");

// Compares the property's text in the old and the re-read packet with what the write asked for.
// Only an untouched property depends on the old text: absent on both sides or the same on both
// sides passes. A set of "5" fails if the new packet still reads "3", and a removal passes even
// when there was nothing to remove.
bool meets(const Expectation& expectation, const std::optional<QString>& before,
           const std::optional<QString>& after)
{
    switch (expectation.kind) {
    case Expectation::Kind::untouched:
        return before == after;
    case Expectation::Kind::set:
        return after == expectation.value;
    case Expectation::Kind::removed:
        return !after.has_value();
    }
    return false;
}

// Matches an owned key itself and the entries below it, such as its items "[1]" or its fields
// "/...". The character after the prefix has to be checked, or owning "Rating" would also cover a
// property named "RatingPercent". An empty entry is what contentKey gives for an unknown prefix,
// and it owns nothing.
bool isOwnedKey(const std::string& key, const std::vector<std::string>& owned)
{
    return std::any_of(owned.begin(), owned.end(), [&](const std::string& own) {
        return !own.empty() && key.compare(0, own.size(), own) == 0 &&
               (key.size() == own.size() || key[own.size()] == '[' || key[own.size()] == '/');
    });
}

// Works in two passes: the first finds properties that vanished or changed value, the second finds
// ones that only the new packet has. Items and fields of one property share a token, so several
// differences in one array are reported once.
QStringList contentDifferences(const XmpMetadata::Content& before, const XmpMetadata::Content& after,
                               const std::vector<std::string>& owned)
{
    QSet<QString> tokens;
    for (const auto& [key, entry] : before) {
        if (isOwnedKey(key, owned))
            continue;
        const auto it = after.find(key);
        // Only the values are compared. The token carries the prefix, which may differ between the
        // two packets while the namespace in the key stays the same.
        if (it == after.end() || it->second.value != entry.value)
            tokens.insert(entry.token);
    }
    for (const auto& [key, entry] : after) {
        if (!isOwnedKey(key, owned) && !before.contains(key))
            tokens.insert(entry.token);
    }
    QStringList sorted(tokens.begin(), tokens.end());
    // A QSet has no fixed order; sorting keeps the error text the same from run to run.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace

// Merges the edit into the old bytes and returns the finished packet, or an error as soon as one
// check fails. It writes nothing to disk, so the caller can run it again on newer bytes.
std::expected<QByteArray, XmpExportError> preparePacket(const std::optional<QByteArray>& oldBytes,
                                                        const QString& sidecarPath,
                                                        const std::function<bool(XmpMetadata&)>& edit,
                                                        const OwnedExpectations& expected)
{
    // Held until the function returns. The trees find their namespaces by prefix at each call, so
    // reading, editing, encoding and comparing must all happen under one hold.
    const XmpMetadata::Lock lock;
    XmpMetadata::registerOwnNamespaces();

    // The snapshot's tree was read under another hold of the lock; prefixes it names may mean
    // something else by now, so the bytes are read again here.
    XmpMetadata tree;
    // Without old bytes the tree stays empty and the edit builds a new packet from nothing.
    if (oldBytes) {
        auto parsed = parseSidecarXMP(*oldBytes);
        if (!parsed)
            return std::unexpected(XmpExportError::unreadableSidecar(sidecarPath));
        tree = std::move(*parsed);
    }
    // A deep copy, taken before the edit changes the tree in place; the later comparisons need the
    // old state.
    const XmpMetadata before = tree;

    if (!edit(tree))
        return std::unexpected(XmpExportError::serializationFailed(sidecarPath));
    const auto body = tree.serialize();
    if (!body)
        return std::unexpected(XmpExportError::serializationFailed(sidecarPath));
    const QByteArray output = wrapPacket(*body);

    // Read the packet back as the next reader will: our values must be in it as asked.
    std::optional<XmpMetadata> after;
    // An empty body is right only for an empty tree, for example after clearing the rating of a
    // sidecar that held nothing else. From a tree that still has properties it means they were not
    // written, so the result is left unset and the check below fails.
    if (body->isEmpty())
        after = tree.isEmpty() ? std::optional<XmpMetadata>(XmpMetadata()) : std::nullopt;
    else
        after = parseSidecarXMP(output);
    if (!after)
        return std::unexpected(XmpExportError::serializationFailed(sidecarPath));
    const std::array<std::pair<QStringView, const Expectation*>, 4> checks{{
        {ratingPath, &expected.rating},
        {labelPath, &expected.label},
        {QStringView(XmpPickFlag::pickPath), &expected.pick},
        {QStringView(XmpPickFlag::ownedPath), &expected.owned},
    }};
    for (const auto& [path, expectation] : checks) {
        if (!meets(*expectation, before.stringValue(path), after->stringValue(path)))
            return std::unexpected(XmpExportError::serializationFailed(sidecarPath));
    }

    // The flag's properties are exempt only when this write sets or clears them. Otherwise losing
    // them counts as a loss like any other.
    const QSet<QString> extra = expected.pickTouched ? XmpPickFlag::tripwireTokens() : QSet<QString>();
    if (auto refusal = refuseIfLossy(oldBytes, output, sidecarPath, extra))
        return std::unexpected(std::move(*refusal));

    // The token scan sees only names: a lost list item or a changed value passes it. Compare
    // what both packets decode to, property by property, for everything we do not own.
    std::vector<std::string> owned{XmpMetadata::contentKey(ratingPath), XmpMetadata::contentKey(labelPath)};
    if (expected.pickTouched) {
        owned.push_back(XmpMetadata::contentKey(XmpPickFlag::pickPath));
        owned.push_back(XmpMetadata::contentKey(XmpPickFlag::ownedPath));
    }
    if (const QStringList changed = contentDifferences(before.content(), after->content(), owned);
        !changed.isEmpty())
        return std::unexpected(XmpExportError::lossyRoundTrip(sidecarPath, changed));

    // Neither check sees a value the toolkit dropped while reading the old packet: count the
    // values of both texts directly.
    if (oldBytes) {
        const auto oldCensus = XmpValueCensus::take(*oldBytes);
        // An empty body counts as zero values without scanning the wrapped output.
        const auto newCensus = body->isEmpty()
                                   ? std::optional<XmpValueCensus::Census>(XmpValueCensus::Census{})
                                   : XmpValueCensus::take(output);
        // If either text cannot be counted, the export stops instead of going on without this
        // check.
        if (!oldCensus || !newCensus)
            return std::unexpected(XmpExportError::unreadableSidecar(sidecarPath));
        QSet<QString> excluded{XmpValueCensus::propertyKey({xmpBasicNamespace, QStringLiteral("Rating")}),
                               XmpValueCensus::propertyKey({xmpBasicNamespace, QStringLiteral("Label")})};
        if (expected.pickTouched) {
            excluded.insert(
                XmpValueCensus::propertyKey({XmpPickFlag::xmpDMNamespace(), QStringLiteral("pick")}));
            excluded.insert(
                XmpValueCensus::propertyKey({XmpPickFlag::tarvoNamespace(), QStringLiteral("Pick")}));
        }
        if (const QStringList lost = XmpValueCensus::lostValues(*oldCensus, *newCensus, excluded);
            !lost.isEmpty())
            return std::unexpected(XmpExportError::lossyRoundTrip(sidecarPath, lost));
    }
    return output;
}

} // namespace detail

// Looks for losses in one direction only: properties new in the output are fine, and changed
// values are not noticed here. With no original there is nothing to lose. The error lists the
// names as the old packet spelled them.
std::optional<XmpExportError> refuseIfLossy(const std::optional<QByteArray>& original,
                                            const QByteArray& output, const QString& path,
                                            const QSet<QString>& extraExcluded)
{
    if (!original)
        return std::nullopt;
    // By namespace, not by prefix: an older toolkit's "xap:" is written back as "xmp:", and a
    // property is lost only when nothing names its namespace and name any more.
    const XmpPropertyNames before(QString::fromUtf8(*original));
    const XmpPropertyNames after(QString::fromUtf8(output));
    QSet<QString> excluded{XmpPropertyNames::ownKey(u"xmp:Rating"), XmpPropertyNames::ownKey(u"xmp:Label")};
    for (const QString& token : extraExcluded)
        excluded.insert(XmpPropertyNames::ownKey(token));
    QSet<QString> lost;
    for (const auto& [key, tokens] : before.properties()) {
        if (!excluded.contains(key) && !after.properties().contains(key))
            lost.unite(tokens);
    }
    if (lost.isEmpty())
        return std::nullopt;
    QStringList dropped(lost.begin(), lost.end());
    std::sort(dropped.begin(), dropped.end());
    return XmpExportError::lossyRoundTrip(path, dropped);
}

// Turns the request into an edit and matching expectations, then merges, checks for a concurrent
// change and writes, starting over from fresh bytes if the file changed meanwhile.
std::expected<XmpWriteResult, SidecarError> writeSidecar(const XmpWrite& write,
                                                         const std::optional<SidecarSnapshot>& snapshot)
{
    using detail::Expectation;
    const QString path = SidecarFile::sidecarURL(write.rawURL);
    const QString name = QFileInfo(path).fileName();

    std::optional<SidecarSnapshot> state = snapshot;
    // The state may still be empty after a successful load; the first merge then starts from an
    // empty tree.
    if (!state) {
        SidecarLoad load = loadSidecarState(write.rawURL);
        if (load.state == SidecarLoad::State::unreadable)
            return std::unexpected(load.error());
        state = std::move(load.snapshot);
    }

    // The request is the same on every attempt; only the bytes it is merged into change.
    detail::OwnedExpectations expected;
    std::optional<QString> ratingText;
    // A rating of 0 means none was given: the sidecar's own rating stays unless clearRating is
    // set. A nonzero rating wins over clearRating.
    if (write.rating != 0) {
        // The same normalised text is written and expected, so the check on the packet compares
        // like with like.
        ratingText = QString::number(Asset::normalizeRating(write.rating));
        expected.rating = {Expectation::Kind::set, *ratingText};
    } else if (write.clearRating) {
        expected.rating = {Expectation::Kind::removed, {}};
    }
    if (write.label)
        expected.label = {Expectation::Kind::set, rawValue(*write.label)};
    else if (write.clearLabel)
        expected.label = {Expectation::Kind::removed, {}};
    if (const auto flag = XmpPickFlag::encodedValue(write.pick)) {
        // Both properties get the same value, so both are checked against it.
        expected.pick = expected.owned = {Expectation::Kind::set, *flag};
        expected.pickTouched = true;
    } else if (write.clearPick) {
        expected.pick = expected.owned = {Expectation::Kind::removed, {}};
        expected.pickTouched = true;
    }
    const auto edit = [&](XmpMetadata& tree) {
        XmpPickFlag::registerNamespaces(tree);
        if (ratingText) {
            if (!tree.setValue(u"xmp:Rating", *ratingText))
                return false;
        } else if (write.clearRating) {
            tree.removeTag(u"xmp:Rating");
        }
        if (write.label)
            tree.setValue(u"xmp:Label", rawValue(*write.label));
        else if (write.clearLabel)
            tree.removeTag(u"xmp:Label");
        XmpPickFlag::apply(tree, write.pick, write.clearPick);
        return true; // whether the rest took effect is checked on the serialised packet
    };

    QStringList warnings;
    // Allows three attempts, with budget 2, 1 and 0. The loop has no condition of its own and ends
    // only through a return.
    for (int budget = 2;; --budget) {
        const std::optional<QByteArray> oldBytes =
            state ? std::optional<QByteArray>(state->data) : std::optional<QByteArray>();
        // Only the first attempt compares against our last recorded write, so a retry does not add
        // the warnings twice. No record means the sidecar was there before us; a different
        // modification time means it was edited since. An unknown modification time gives no
        // warning.
        if (state && budget == 2) {
            const auto last = lockedLastWrite(path);
            if (!last)
                warnings.append(ExportCopy::text(ExportCopy::PreexistingSidecar{name}));
            else if (state->mtimeMs && *state->mtimeMs != *last)
                warnings.append(ExportCopy::text(ExportCopy::ExternallyEditedSidecar{name}));
        }

        auto output = detail::preparePacket(oldBytes, path, edit, expected);
        if (!output)
            return std::unexpected(std::move(output.error()));

        detail::runBeforeChangeCheckHook(path);
        // The packet was merged into the bytes in state. If the file has moved on since, writing
        // it would wipe out the newer edit, so the check comes after the merge and directly before
        // the write.
        if (!sidecarChangedSinceSnapshot(state, path)) {
            if (auto persisted = persistSidecarData(*output, path); !persisted)
                return std::unexpected(std::move(persisted.error()));
            const auto mtime = SidecarFile::mtimeMsOrNil(path);
            // Recorded after the write, so that the next export recognises this modification time
            // as ours.
            setLockedLastWrite(path, mtime);
            return XmpWriteResult{path, oldBytes.has_value(), warnings, mtime};
        }
        // The last attempt gives up before reloading, since no further merge would use the new
        // bytes.
        if (budget == 0)
            return std::unexpected(XmpExportError::concurrentModification(path));
        SidecarLoad reload = loadSidecarState(write.rawURL);
        if (reload.state == SidecarLoad::State::unreadable)
            return std::unexpected(reload.error());
        // The next round merges the same request into these bytes, or into an empty tree if no
        // snapshot came back.
        state = std::move(reload.snapshot);
    }
}

} // namespace tarvo::XmpExport
