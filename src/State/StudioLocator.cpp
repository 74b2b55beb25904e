/*
 * Finds the studio application by asking for its desktop entry first and then testing the
 * candidate paths. The search takes both lookups as functions, and veskURL passes in those of
 * StudioApplication.
 */
#include "State/StudioLocator.h"

#include "State/StudioApplication.h"

namespace tarvo::StudioLocator {

std::optional<QString> veskURL()
{
    return resolveVeskURL(StudioApplication::desktopEntryLookup, StudioApplication::candidatePaths(),
                          StudioApplication::pathExists);
}

bool veskAvailable()
{
    return veskURL().has_value();
}

std::optional<QString> resolveVeskURL(const std::function<std::optional<QString>()>& bundleLookup,
                                      const QStringList& candidatePaths,
                                      const std::function<bool(const QString&)>& pathExists)
{
    if (std::optional<QString> found = bundleLookup())
        return found;
    // List order is priority: if the second and third paths exist, the second is returned.
    for (const QString& path : candidatePaths)
        if (pathExists(path))
            return path;
    return std::nullopt;
}

QString veskProductURL()
{
    return QStringLiteral("https://quaro.app/photo");
}

} // namespace tarvo::StudioLocator
