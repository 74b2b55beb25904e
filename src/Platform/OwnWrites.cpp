/*
 * Keeps a mutex-guarded map from path to a count of open scopes and a steady-clock deadline.
 * Writers push the deadline on with note or hold the count up with a Scope, and isOwn answers true
 * while either still applies. Both writers spell their keys through canonicalKey; isOwn looks its
 * argument up as given.
 */
#include "Platform/OwnWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tarvo {

OwnWrites& OwnWrites::shared()
{
    static OwnWrites registry;
    return registry;
}

std::string OwnWrites::canonicalKey(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo info(absolute);
    const QByteArray folder = QFile::encodeName(info.path());
    const QByteArray name = QFile::encodeName(info.fileName());
    // The file itself may not exist yet, and a link in its own name must stay a link: only the
    // folder is resolved.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(folder.constData(), nullptr), &std::free);
    // With /a/link pointing to /b, "/a/link/x.jpg" becomes "/b/x.jpg". A folder that cannot be
    // resolved keeps its cleaned absolute spelling.
    std::string key = resolved ? std::string(resolved.get()) : folder.toStdString();
    if (name.isEmpty())
        return key;
    if (key.empty() || key.back() != '/')
        key += '/';
    key.append(name.constData(), static_cast<std::size_t>(name.size()));
    return key;
}

void OwnWrites::note(const QString& path)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    purgeLocked(now);
    Entry& entry = entries_[canonicalKey(path)];
    // The time was read before waiting for the lock, so max stops a late caller from shortening a
    // newer deadline.
    entry.until = std::max(entry.until, now + window_);
}

bool OwnWrites::isOwn(std::string_view canonicalPath, Clock::time_point now) const
{
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(std::string(canonicalPath));
    return found != entries_.end() && (found->second.writing > 0 || now < found->second.until);
}

void OwnWrites::purgeLocked(Clock::time_point now)
{
    // Kept small: most entries expire within seconds of being noted.
    if (entries_.size() < 256)
        return;
    // Entries with open scopes must stay: the Scope destructor decrements this same count, and a
    // recreated entry would fall to -1.
    std::erase_if(entries_,
                  [now](const auto& item) { return item.second.writing == 0 && item.second.until <= now; });
}

OwnWrites::Scope::Scope(const QString& path, OwnWrites& registry)
    : registry_(registry), key_(canonicalKey(path))
{
    std::lock_guard lock(registry_.mutex_);
    registry_.purgeLocked(Clock::now());
    ++registry_.entries_[key_].writing;
}

OwnWrites::Scope::~Scope()
{
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(registry_.mutex_);
    Entry& entry = registry_.entries_[key_];
    --entry.writing;
    entry.until = std::max(entry.until, now + registry_.window_);
}

} // namespace tarvo
