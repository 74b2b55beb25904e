/*
 * Works out the state folder's location and answers questions about paths by comparing text and,
 * where links or folder contents matter, by asking CacheFileSystem. The text comparisons expect
 * paths already put through standardized or resolvingSymlinks, since they do no cleaning
 * themselves.
 */
#include "Store/CacheStatePaths.h"

#include "Store/CacheFileSystem.h"

#include <QDir>
#include <QStandardPaths>

namespace tarvo::CacheStatePaths {

QString stateFolder()
{
    return standardized(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/Tarvo"));
}

QString stateDerivativesRoot()
{
    return stateFolder() + QStringLiteral("/derivatives");
}

QString standardized(const QString& path)
{
    // An empty path stays empty; otherwise it would turn into the current folder.
    if (path.isEmpty())
        return path;
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
    return QDir::cleanPath(absolute);
}

QString resolvingSymlinks(const QString& path)
{
    // Cleaning comes first, so ".." is removed by text alone, before any link is followed.
    const QString clean = standardized(path);
    QString ancestor = clean;
    // Climbs one component at a time until something exists; reaching "/" ends the loop in every
    // case.
    while (!CacheFileSystem::exists(ancestor)) {
        if (ancestor == u"/")
            return clean;
        const qsizetype slash = ancestor.lastIndexOf(u'/');
        ancestor = slash <= 0 ? QStringLiteral("/") : ancestor.left(slash);
    }
    const std::optional<QString> resolved = CacheFileSystem::realPath(ancestor);
    if (!resolved)
        return clean;
    // If only /a/link exists in /a/link/x/y and it resolves to /data, the rest is /x/y and the
    // result /data/x/y. For "/" nothing is cut, which keeps the rest's leading slash.
    const QString rest = clean.mid(ancestor == u"/" ? 0 : ancestor.size());
    return standardized(*resolved + rest);
}

bool isAtOrBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    if (folder == u"/")
        return path.startsWith(u'/');
    // The separator check keeps /a/bc from counting as below /a/b.
    return path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == u'/';
}

bool isUpperCaseUuid(QStringView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The four hyphens of the 8-4-4-4-12 form fall at these indexes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

std::vector<QString> reservedFolders(const QString& folder, QStringView prefix)
{
    std::vector<QString> found;
    const auto children = CacheFileSystem::listChildren(folder, false);
    if (!children)
        return found;
    // An empty base for "/" gives /name instead of //name.
    const QString base = folder == u"/" ? QString() : folder;
    for (const CacheFileSystem::Child& child : *children) {
        if (child.type == CacheFileSystem::EntryType::directory && child.name.startsWith(prefix) &&
            isUpperCaseUuid(QStringView(child.name).mid(prefix.size())))
            found.push_back(base + u'/' + child.name);
    }
    return found;
}

} // namespace tarvo::CacheStatePaths
