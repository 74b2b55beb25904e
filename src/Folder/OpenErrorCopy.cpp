/*
 * Builds the messages shown when opening a folder fails or is incomplete, and the short ones for a
 * refused decision. Most functions hand `L10n::trf` an English format, its arguments in
 * placeholder order and a note on where the text is used. They keep no state, so the caller
 * chooses the message that fits the situation.
 */
#include "Folder/OpenErrorCopy.h"

#include "Localization/L10n.h"

namespace tarvo::OpenErrorCopy {

QString unreadableFolder(const QString& name)
{
    return L10n::trf(
        QStringLiteral("Couldn\u2019t read \u201C%@\u201D. Is the folder available and readable?"), {name},
        "Open folder unreadable error");
}

QString movedPhotos(std::int64_t count)
{
    // Exactly 1 takes the singular, which spells the number out and so needs no count argument; 0
    // takes the plural.
    if (count == 1)
        return L10n::trf(
            QStringLiteral("%@ found one moved photo. Review the relink offer before applying it."),
            {L10n::appName()}, "Moved photo relink error singular");
    return L10n::trf(
        QStringLiteral("%@ found %lld moved photos. Review the relink offer before applying it."),
        {L10n::appName(), count}, "Moved photo relink error plural");
}

QString folderChangedDuringVerification()
{
    // The wording says a retry is under way, so it suits only a state in which the caller does
    // retry.
    return L10n::trf(
        QStringLiteral("The folder changed while %@ was verifying file identity. Retrying safely\u2026"),
        {L10n::appName()}, "Transient identity verification error");
}

QString identityConflict(const QString& name)
{
    // Both placeholders are %@, so swapped arguments would still format but put the folder where
    // the application belongs.
    return L10n::trf(
        QStringLiteral("%@ detected conflicting file identity in \u201C%@\u201D. Your saved ratings are "
                       "safe but may be hidden; automatic relinking is paused. Reopen the folder "
                       "after resolving duplicate, replaced, or moved files."),
        {L10n::appName(), name}, "Identity conflict error");
}

QString savedRatingsUnavailable(const QString& name)
{
    // Here the folder comes first and the application second, the reverse of `identityConflict`.
    return L10n::trf(
        QStringLiteral("Couldn\u2019t load your saved ratings for \u201C%@\u201D \u2014 they\u2019re safe "
                       "in %@'s library, just hidden. Free up disk space (or check the volume), then "
                       "reopen the folder."),
        {name, L10n::appName()}, "Saved ratings unavailable error");
}

QString filesLeftOut(std::int64_t count, const QString& name)
{
    // The count comes before the name, unlike in `movedPhotos`, where the number is the second
    // argument.
    return L10n::trf(QStringLiteral("%lld files in \u201C%@\u201D were left out: their names are not valid "
                                    "UTF-8 text, so they cannot be opened. Rename them to show them."),
                     {count, name}, "Folder notice for files whose names cannot be opened");
}

QString folderNotAnswering(const QString& name)
{
    return L10n::trf(
        QStringLiteral("\u201C%@\u201D isn\u2019t answering \u2014 its drive or network share may be "
                       "busy or disconnected. Try again in a moment."),
        {name}, "Open screen recent folder not answering");
}

QString decisionsWaitForRelinkOffer()
{
    // The sentence has no placeholders, so it is only looked up with `tr` and not formatted.
    return L10n::tr(QStringLiteral("Not saved \u2014 review the moved photos first."),
                    "Decision refused while a relink offer waits");
}

QString decisionsWaitForVerification()
{
    return L10n::trf(QStringLiteral("Not saved \u2014 %@ is verifying file identity."), {L10n::appName()},
                     "Decision refused during an identity retry");
}

QString decisionsPausedByIdentityConflict(const QString& name)
{
    // The short form of `identityConflict`; it leaves out how to resolve the conflict.
    return L10n::trf(QStringLiteral("Not saved \u2014 conflicting file identity in \u201C%@\u201D."), {name},
                     "Decision refused after an identity conflict");
}

QString decisionsPausedWithoutSavedRatings(const QString& name)
{
    // The short form of `savedRatingsUnavailable`.
    return L10n::trf(
        QStringLiteral("Not saved \u2014 the saved ratings for \u201C%@\u201D couldn\u2019t be loaded."),
        {name}, "Decision refused without saved ratings");
}

} // namespace tarvo::OpenErrorCopy
