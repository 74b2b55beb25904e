#pragma once
// The identity steps of a folder's scan merge in modes shadow and auto: the volume of the folder
// observed before the scan, the evidence of every scanned file captured in one batch, in mode auto
// a second look at the folder when the catalogue says one look is not enough, and the reconcile.
// A file whose capture fails joins the scan's failed examinations instead of failing the folder.

#include "Identity/IdentityLocatorProvider.h"
#include "Scan/ScanMergeService.h"

namespace tarvo {

class IdentityScanMergeSteps final : public IdentityScanMerge {
public:
    // `evidence` is how captures and volume observations read the system (tests give a mount
    // layer of their own); `rescan` takes the second look (the folder scanner when empty).
    explicit IdentityScanMergeSteps(IdentityLocatorProvider::Options evidence = {},
                                    ScanMergeService::ScanFunction rescan = {});

    std::expected<std::unique_ptr<IdentityScanObservation>, ScanMergeError>
    observe(Database& database, const QString& folder) override;

private:
    IdentityLocatorProvider::Options evidence_;
    ScanMergeService::ScanFunction rescan_;
};

} // namespace tarvo
