/*
 * Turns a message value into the translated sentence the user reads. The alternative held by the
 * variant selects an overload, which passes its English template, the values for the placeholders
 * and a short context string to the localizer. No state is kept between calls.
 */
#include "Export/ExportCopy.h"

#include "Localization/L10n.h"

namespace tarvo::ExportCopy {

namespace {

// Each alternative of Message needs an overload here, or the std::visit in text() does not
// compile. The values are listed in the order their placeholders stand in the template, so
// rewording a sentence may mean reordering its list.
struct Texts {
    QString operator()(const PreexistingSidecar& m) const
    {
        return L10n::trf(
            QStringLiteral("%@ already had a ratings file; added your rating/label to it without "
                           "touching anything else already in there."),
            {m.sidecarName}, "XMP merge warning");
    }
    QString operator()(const ExternallyEditedSidecar& m) const
    {
        return L10n::trf(
            QStringLiteral("%@'s ratings file was edited outside %@ (e.g. in Lightroom) since your last "
                           "export; added your rating/label without touching those changes."),
            {m.sidecarName, L10n::appName()}, "XMP merge warning");
    }
    QString operator()(const BucketCollision& m) const
    {
        // Each bucket has a full sentence of its own, so each is a separate translation key and a
        // change to one must be repeated in the other. The default, isReject false, gives the
        // Selects wording.
        if (m.isReject)
            return L10n::trf(
                QStringLiteral("%@: another rejected frame has the same name — only one can land in the "
                               "flat Rejects bucket, so neither was copied (a keeper would be silently "
                               "dropped). Separate the cards into subfolders, or rename, then "
                               "re-export."),
                {m.filename}, "Reject bucket collision error");
        return L10n::trf(
            QStringLiteral("%@: another selected frame has the same name — only one can land in the "
                           "flat Selects bucket, so neither was copied (a keeper would be silently "
                           "dropped). Separate the cards into subfolders, or rename, then re-export."),
            {m.filename}, "Select bucket collision error");
    }
    QString operator()(const SidecarCollision& m) const
    {
        // performExport makes one of these for each photo of a colliding group, so two clashing
        // photos give two sentences, each naming its own photo.
        return L10n::trf(
            QStringLiteral("%@: would share its ratings file (%@) with another photo of the same name — "
                           "skipped, so neither photo's rating ends up in the wrong file. Rename or "
                           "separate these files, then export again."),
            {m.filename, m.sidecarName}, "Colliding XMP sidecar error");
    }
    QString operator()(const BucketFailure& m) const
    {
        // The error text is inserted as it comes; only the frame around it is a translation key
        // here.
        return L10n::trf(QStringLiteral("%@ → bucket: %@"), {m.filename, m.errorText}, "Bucket copy error");
    }
    QString operator()(const ProvenanceFailure& m) const
    {
        // Comes from saveProvenance, after the sidecar phases, so it warns about later removals
        // and does not say that the export itself failed.
        return L10n::trf(
            QStringLiteral("%@ couldn't save a record of what it just wrote (%@) — if you remove a "
                           "rating or label later, that removal may not carry over to the ratings "
                           "files on your next export."),
            {L10n::appName(), m.errorText}, "Export provenance warning");
    }
    QString operator()(const UntrustedOwnership& m) const
    {
        // Covers a clear held back for want of proof of ownership; the next overload covers one
        // held back because of an outside edit.
        return L10n::trf(
            QStringLiteral("%@ was not cleared because %@ could not prove that its saved ownership "
                           "record belongs to this photo."),
            {m.sidecarName, L10n::appName()}, "Untrusted XMP provenance warning");
    }
    QString operator()(const ExternalEditPreventedClear& m) const
    {
        // The sentence names the application three times, after the sidecar's name, so four values
        // fill its four placeholders.
        const QString app = L10n::appName();
        return L10n::trf(
            QStringLiteral("%@ was edited outside %@ since %@ last wrote it; the rating/label/flag you "
                           "removed in %@ was NOT cleared there (those other changes were kept). Try "
                           "clearing it again after reviewing that file if you still want it gone."),
            {m.sidecarName, app, app, app}, "External edit prevented XMP clear warning");
    }
};

} // namespace

QString text(const Message& message)
{
    return std::visit(Texts{}, message);
}

} // namespace tarvo::ExportCopy
