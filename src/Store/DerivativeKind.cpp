/*
 * Gives each derivative kind its fixed file name and names the kinds to invalidate together.
 */
#include "Store/DerivativeKind.h"

namespace tarvo {

QString filename(DerivativeKind kind)
{
    switch (kind) {
    case DerivativeKind::thumb256:
        return QStringLiteral("thumb.jpg");
    case DerivativeKind::grid512:
        return QStringLiteral("grid.jpg");
    case DerivativeKind::preview1600:
        return QStringLiteral("preview.jpg");
    }
    // Reached only with a value outside the enumeration; the name is then null.
    return {};
}

DerivativeKindSet replacementInvalidationKinds()
{
    return DerivativeKindSet(allDerivativeKinds.begin(), allDerivativeKinds.end());
}

} // namespace tarvo
