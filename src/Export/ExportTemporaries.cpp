/*
 * Makes up names for temporary files and clears away leftovers. A Temporary holds its name in a
 * process-wide set for as long as it lives, but neither creates nor deletes the file. removeStale
 * lists one folder, keeps the names isOwnName recognises, passes over those in the set and unlinks
 * the rest.
 */
#include "Export/ExportTemporaries.h"

#include "Platform/UniqueFd.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::ExportTemporaries {

namespace {

constexpr int randomLength = 13; // 64 random bits in base 36

// The names this process is writing right now. Names are random, so the name alone tells them
// apart in whatever folder they lie.
struct Held {
    std::mutex mutex;
    QSet<QString> names;
};

Held& held()
{
    static Held state;
    return state;
}

} // namespace

Temporary::Temporary(const QString& folder)
{
    // Padded because a small number has fewer digits: "zz" becomes "00000000000zz". isOwnName
    // expects exactly 13 here. Twelve digits would not do, as 36^12 is below 2^64.
    const QString random =
        QString::number(QRandomGenerator::global()->generate64(), 36).rightJustified(randomLength, u'0');
    name_ = QStringLiteral(".tarvo-") % random % QStringLiteral(".tmp");
    path_ = folder % u'/' % name_;
    std::lock_guard lock(held().mutex);
    held().names.insert(name_);
}

Temporary::~Temporary()
{
    std::lock_guard lock(held().mutex);
    held().names.remove(name_);
}

bool isOwnName(const QString& name)
{
    static const QRegularExpression own(QStringLiteral("^\\.tarvo-[0-9a-z]{13}\\.tmp$"));
    // This pattern and the next take 1 to 13 characters, so unpadded numbers match too. The dot
    // option lets a file name with a line break match.
    static const QRegularExpression earlierSidecar(QStringLiteral("^\\..+\\.xmp\\.tarvo-[0-9a-z]{1,13}$"),
                                                   QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression earlierCopy(QStringLiteral("^\\..+\\.partial-[0-9a-z]{1,13}$"),
                                                QRegularExpression::DotMatchesEverythingOption);
    return own.match(name).hasMatch() || earlierSidecar.match(name).hasMatch() ||
           earlierCopy.match(name).hasMatch();
}

int removeStale(const QString& folder)
{
    // Later calls go through this descriptor, so they stay in the folder that was listed even if
    // its path changes meanwhile.
    const UniqueFd directory(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        return 0;
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // original stays usable.
    DIR* listing = ::fdopendir(::dup(directory.get()));
    if (!listing)
        return 0;
    // Collected first and deleted afterwards, so the folder does not change under readdir by our
    // own doing.
    QStringList candidates;
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (isOwnName(name))
            candidates << name;
    }
    ::closedir(listing);

    int removed = 0;
    for (const QString& name : std::as_const(candidates)) {
        {
            std::lock_guard lock(held().mutex);
            if (held().names.contains(name))
                continue;
        }
        const QByteArray encoded = QFile::encodeName(name);
        struct stat status {};
        // Links are not followed, so a link or folder with a matching name is left alone.
        if (::fstatat(directory.get(), encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        if (::unlinkat(directory.get(), encoded.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace tarvo::ExportTemporaries
