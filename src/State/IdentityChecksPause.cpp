/*
 * Turns the journal of identity checks into one localised paragraph for the relink sheet. reason()
 * walks the rows from the last to the first and asks happened() about each, until one gives a text
 * or a reset row ends the walk, then adds the advice. happened() chooses by the row's kind and,
 * for conflicts and vetoes, by the codes in its JSON payload. Nothing is kept between calls, and a
 * row that cannot be put into words is passed over, not reported as an error.
 */
#include "State/IdentityChecksPause.h"

#include "Localization/L10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace tarvo::IdentityChecksPause {

namespace {

// Text that is not JSON, or whose root is not an object, gives an empty object. Looking up a key
// in it then yields an empty array or string, so callers need no error path.
QJsonObject payloadOf(const IdentityRelinkJournalRecord& record)
{
    return QJsonDocument::fromJson(record.payloadJSON.toUtf8()).object();
}

// What one conflict reason means for the photographer, as a sentence.
QString conflictSentence(IdentityReconcileConflictReason reason)
{
    using R = IdentityReconcileConflictReason;
    // Handed to L10n::tr with each sentence below, so all of them share one description.
    const char* comment = "Relink sheet: one reason an identity conflict paused relinking";
    // There is no default label, so a compiler that checks switches over enums can point at a
    // reason added later without a sentence.
    switch (reason) {
    case R::duplicateScanPath:
        return L10n::tr(QStringLiteral("The same file turned up twice in one look at the folder."), comment);
    case R::duplicateCatalogPath:
        return L10n::tr(QStringLiteral("Two photos in the catalogue point to the same file."), comment);
    case R::duplicateStrongLocator:
        return L10n::tr(QStringLiteral("Two files carry the same identity."), comment);
    case R::unboundStrongLocator:
        return L10n::tr(QStringLiteral("A file's identity could not be tied to the disk it is on."), comment);
    case R::missingTargetVolumeSession:
        return L10n::tr(QStringLiteral("The disk a file is on could not be identified."), comment);
    case R::duplicateVolumeIdentity:
        return L10n::tr(QStringLiteral("Two disks answered with the same identity."), comment);
    case R::disagreeingStrongEvidence:
        return L10n::tr(QStringLiteral("A file's identity points at more than one photo."), comment);
    case R::multipleScansForCatalogAsset:
        return L10n::tr(QStringLiteral("More than one file matches the same photo."), comment);
    case R::replacementAtPath:
        return L10n::tr(QStringLiteral("Another file now stands where a photo was."), comment);
    case R::revisionUnproven:
        return L10n::tr(QStringLiteral("A file could not be proven to be unchanged."), comment);
    case R::revisionChangedDuringRelocation:
        return L10n::tr(QStringLiteral("A photo that moved was also changed."), comment);
    case R::inactiveLocatorMatch:
        return L10n::tr(QStringLiteral("A file matches a missing photo, which only a relink you confirm here "
                                       "can bring back."),
                        comment);
    case R::occupiedDestination:
        return L10n::tr(QStringLiteral("A photo would have moved onto a place another photo holds."),
                        comment);
    case R::incompleteScan:
        return L10n::tr(QStringLiteral("The folder could not be read completely."), comment);
    case R::incoherentScanEvidence:
        return L10n::tr(QStringLiteral("A file changed while it was being examined."), comment);
    case R::ambiguousRelinkSuggestion:
        return L10n::tr(QStringLiteral("The files found could not be proven to be the photos that moved."),
                        comment);
    }
    // Reached only by a value that has no case above.
    return {};
}

// The sentences of a "conflict" row's reasons, each once, in the row's order; reasons this build
// does not know are left out.
QString conflictSentences(const QJsonObject& payload)
{
    QStringList sentences;
    // A missing "conflicts" key, or one that is not an array, reads as an empty array, and the
    // loop does not run.
    for (const QJsonValue& conflict : payload.value(QStringLiteral("conflicts")).toArray()) {
        const auto reason = identityReconcileConflictReasonFromRaw(
            conflict.toObject().value(QStringLiteral("reason")).toString());
        if (!reason)
            continue;
        const QString sentence = conflictSentence(*reason);
        // The finished sentences are compared, not the codes. A row with duplicateScanPath,
        // revisionUnproven and duplicateScanPath again gives two sentences, in that order.
        if (!sentences.contains(sentence))
            sentences.append(sentence);
    }
    // No sentences join to an empty string, which happened() takes as the sign to show its
    // introduction alone.
    return sentences.join(u' ');
}

// What happened, in words; nothing when the row does not open the breaker (a veto opens it only
// for two of its reasons). The row's raw codes and errors stay in the journal.
std::optional<QString> happened(const IdentityRelinkJournalRecord& record)
{
    const QJsonObject payload = payloadOf(record);
    if (record.kind == u"conflict") {
        const QString intro = L10n::tr(
            QStringLiteral("Some files could not be matched to their photos for certain, so none was moved."),
            "Relink sheet: why relinking is paused, after an identity conflict");
        const QString reasons = conflictSentences(payload);
        // A conflict row gives a text even when none of its reasons is known; otherwise the search
        // would go on and blame an older row.
        return reasons.isEmpty() ? intro : intro + u' ' + reasons;
    }
    if (record.kind == u"apply_failure" || record.kind == u"classification_failure")
        return L10n::tr(
            QStringLiteral("What was learnt about moved photos could not be saved, so none was moved."),
            "Relink sheet: why relinking is paused, after a reconcile failed");
    if (record.kind == u"explicit_inactive_relink_failure")
        return L10n::tr(
            QStringLiteral("The last relink of a missing photo could not be completed; nothing changed."),
            "Relink sheet: why relinking is paused, after a manual relink failed");
    if (record.kind == u"precommit_veto") {
        // A veto for another reason matches neither comparison and falls through to the last
        // return, so it does not hide an older row that did open the breaker.
        const auto veto = wholeFolderRelinkVetoFromRaw(payload.value(QStringLiteral("reason")).toString());
        if (veto == WholeFolderRelinkVeto::destinationCollision)
            return L10n::tr(QStringLiteral("Photos would have moved onto files already at the new place."),
                            "Relink sheet: why relinking is paused, when moved photos met existing files");
        if (veto == WholeFolderRelinkVeto::sourceAvailabilityChanged)
            return L10n::tr(
                QStringLiteral("The photos' old folder came back while they were being relinked."),
                "Relink sheet: why relinking is paused, when the old folder came back");
    }
    // Tells reason() to try the row before this one. Kinds not named above end here too.
    return std::nullopt;
}

} // namespace

// Expects the journal oldest first, since the walk starts at its end. With the rows conflict,
// circuit_breaker_reset, apply_failure and a veto for some other reason, the veto gives nothing,
// apply_failure gives the text, and the conflict is not looked at. Without the apply_failure row
// the walk would stop at the reset and the general sentence would be used.
QString reason(const QList<IdentityRelinkJournalRecord>& journal)
{
    std::optional<QString> what;
    for (auto row = journal.crbegin(); row != journal.crend() && !what; ++row) {
        // Tested before the row is put into words: whatever lies before a reset belongs to a pause
        // the user has already cleared.
        if (row->kind == u"circuit_breaker_reset")
            break;
        what = happened(*row);
    }
    const QString advice = L10n::tr(
        QStringLiteral(
            "Your decisions are kept. Check the files, then choose \u201cReset identity checks\u201d."),
        "Relink sheet: what to do while relinking is paused");
    // The advice is added after value_or has chosen, so it follows the general sentence as well as
    // a specific one.
    return what.value_or(L10n::tr(QStringLiteral("An identity check failed."),
                                  "Relink sheet: why relinking is paused, when the journal does not say")) +
           u' ' + advice;
}

} // namespace tarvo::IdentityChecksPause
