/*
 * Each count is a separate pass over the list with one XmpExport predicate; the results can
 * overlap, so their sum is no photo total, and an empty list gives 0.
 */
#include "State/ExportCounts.h"

#include "Export/XmpExport.h"

#include <algorithm>

namespace tarvo::ExportCounts {
namespace {

template <class Predicate> int countAssets(const QList<Asset>& assets, Predicate predicate)
{
    return static_cast<int>(std::count_if(assets.begin(), assets.end(), predicate));
}

} // namespace

int ratedOrLabeledCount(const QList<Asset>& assets)
{
    return countAssets(assets, XmpExport::writesSidecar);
}

int selectsCount(const QList<Asset>& assets)
{
    return countAssets(assets, XmpExport::isSelect);
}

int rejectsCount(const QList<Asset>& assets)
{
    return countAssets(assets, XmpExport::isReject);
}

} // namespace tarvo::ExportCounts
