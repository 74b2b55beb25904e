/*
 * Captures each scanned photo afresh and sorts the results: successes become locator entries and
 * stay in the snapshot, failures leave it and are listed as failed examinations.
 */
#include "Identity/IdentityScanEvidence.h"

#include <cerrno>

namespace tarvo::IdentityScanEvidence {

Captured capture(const Scanner::Snapshot& snapshot, IdentityLocatorProvider& provider, double observedAt)
{
    QStringList paths;
    paths.reserve(snapshot.assets.size());
    for (const Asset& asset : snapshot.assets)
        paths.append(asset.url);

    Captured out;
    // Copying the whole snapshot keeps its completeness flag and earlier failures; only the photos
    // are rebuilt.
    out.snapshot = snapshot;
    out.snapshot.assets.clear();
    const auto outcomes = provider.captureEach(paths);
    for (qsizetype i = 0; i < snapshot.assets.size(); ++i) {
        const Asset& scanned = snapshot.assets[i];
        if (!outcomes[i]) {
            const IdentityCaptureFailure& failure = outcomes[i].error();
            out.failures.append(failure);
            // A file that changed under the capture has no errno of its own: it is busy.
            out.snapshot.statFailures.append(
                {scanned.url, Scanner::StatError{failure.errnum != 0 ? failure.errnum : EAGAIN}});
            continue;
        }
        const IdentityLocatorCapture& capture = *outcomes[i];
        Asset asset = scanned;
        // The entry and the snapshot must carry the same size and time, because index drops a
        // file's evidence when they differ.
        asset.size = capture.size;
        asset.mtimeMs = capture.mtimeMs;
        out.entries.insert(
            asset.url,
            IdentityScanEntry{asset, IdentityLocatorRecord::shadowRecords(asset.id, capture, observedAt),
                              capture.dev});
        out.snapshot.assets.append(std::move(asset));
    }
    return out;
}

} // namespace tarvo::IdentityScanEvidence
