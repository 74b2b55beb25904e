/*
 * Hands a list of files to another program by placing a JSON request in a folder it reads. A
 * desktop entry's value selects the protocol: legacy replaces one fixed file, while inboxV2 gives
 * each request its own file in an inbox folder beside it. Writing builds the bytes, walks and
 * prepares the folders, fills a temporary file, checks it and renames it into place, so a reader
 * does not see a half-written request under the final name. Publishing adds a notification once an
 * inbox request is in place.
 */
#include "Store/StudioLink.h"

#include "Platform/DesktopEntry.h"
#include "Platform/JsonWriter.h"
#include "Platform/UniqueFd.h"
#include "Store/StudioHandoffFolders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvo::StudioLink {

namespace {

using StudioHandoffFolders::ioError;

// The reference date of the studio's clock: 2001-01-01 00:00:00 UTC in Unix time.
constexpr double referenceDateUnixSeconds = 978'307'200.0;

// Both the request's JSON and its file names use this form, so the two can be matched as plain
// text.
QString identifierText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The whole text is one optional sign and decimal digits, within 64 bits.
std::optional<std::int64_t> wholeInteger(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    qsizetype start = 0;
    if (!bytes.isEmpty() && (bytes[0] == '+' || bytes[0] == '-'))
        start = 1;
    // Rejects an empty text and a lone sign, which also makes the read of bytes[0] below valid.
    // The size comparison catches text whose conversion to Latin-1 changed its length.
    if (bytes.size() == start || text.size() != bytes.size())
        return std::nullopt;
    for (qsizetype i = start; i < bytes.size(); ++i)
        if (bytes[i] < '0' || bytes[i] > '9')
            return std::nullopt;
    // from_chars takes a minus sign but no plus.
    const char* first = bytes.constData() + (bytes[0] == '+' ? 1 : 0);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, bytes.constData() + bytes.size(), value);
    // A number beyond 64 bits, such as "9223372036854775808", is reported as an error here and
    // gives no value.
    if (error != std::errc() || end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

std::expected<QByteArray, JsonWriter::Error> requestBytes(const QStringList& files,
                                                          const std::optional<QString>& select,
                                                          const QUuid& requestID, std::uint64_t sequence)
{
    JsonArray paths;
    paths.reserve(std::size_t(files.size()));
    for (const QString& file : files)
        paths.emplace_back(file);
    // Counts seconds from the 2001 reference date, fraction included: Unix time 978307260 is
    // written as 60.
    const double createdAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        referenceDateUnixSeconds;
    JsonObject request{
        {QStringLiteral("files"), std::move(paths)},
        {QStringLiteral("requestID"), identifierText(requestID)},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("sequence"), sequence},
    };
    // No photo to select: the member is left out, never written as null.
    if (select)
        request.emplace_back(QStringLiteral("select"), *select);
    return JsonWriter::write(request);
}

// The temporary name is removed on every way out once it may exist; after the rename it names
// nothing and the unlink fails harmlessly.
class TemporaryName final {
public:
    // The directory descriptor is borrowed, not owned, and must stay open until this object is
    // destroyed. Copying is disabled because a second destructor would unlink the name while the
    // first still needs it.
    TemporaryName(int dirFD, QByteArray name) : m_dirFD(dirFD), m_name(std::move(name)) {}
    ~TemporaryName() { ::unlinkat(m_dirFD, m_name.constData(), 0); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const QByteArray& name() const { return m_name; }

private:
    int m_dirFD;
    QByteArray m_name;
};

// What was written is a regular file, 0600, still named by the temporary name in a folder its
// path still names.
bool verifyWritten(int fileFD, int dirFD, const QByteArray& temporary, const QString& dirPath)
{
    // Comparing the open file with what the name shows now proves that the rename will move the
    // file just written, not another put in its place. The folder is compared the same way, so the
    // reported destination matches where the file lands.
    struct stat file {};
    struct stat named {};
    struct stat dir {};
    struct stat dirNamed {};
    return ::fstat(fileFD, &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & 0777) == 0600 &&
           ::fstatat(dirFD, temporary.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == file.st_dev && named.st_ino == file.st_ino &&
           ::fstat(dirFD, &dir) == 0 && ::lstat(QFile::encodeName(dirPath).constData(), &dirNamed) == 0 &&
           S_ISDIR(dirNamed.st_mode) && dir.st_dev == dirNamed.st_dev && dir.st_ino == dirNamed.st_ino;
}

} // namespace

StudioHandoffProtocol handoffProtocolForApplicationAt(const QString& applicationPath)
{
    // A program found without a desktop entry declares nothing.
    if (!applicationPath.endsWith(QStringLiteral(".desktop")))
        return StudioHandoffProtocol::legacy;
    const std::optional<DesktopEntry> entry = DesktopEntry::read(applicationPath);
    if (!entry)
        return StudioHandoffProtocol::legacy;
    const std::optional<QString> value = entry->value(QString::fromLatin1(capabilityKey));
    return handoffProtocolForBundleValue(value ? std::optional<QVariant>(*value) : std::nullopt);
}

// Only a whole part above 1 selects inboxV2; a missing value or another type falls back to legacy.
// The number 2.7 truncates to 2 and qualifies, 1.9 truncates to 1 and does not. Text must be a
// plain integer, so "2" qualifies but "2.0" does not.
StudioHandoffProtocol handoffProtocolForBundleValue(const std::optional<QVariant>& value)
{
    if (!value)
        return StudioHandoffProtocol::legacy;
    bool above1 = false;
    switch (value->typeId()) {
    case QMetaType::Bool: // 0 or 1
        break;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        above1 = value->toLongLong() > 1;
        break;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Unsigned values are read as unsigned, since the largest 64-bit one would turn into -1
        // through toLongLong and count as legacy.
        above1 = value->toULongLong() > 1;
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        above1 = std::trunc(value->toDouble()) > 1; // false for NaN
        break;
    case QMetaType::QString:
        if (const std::optional<std::int64_t> integer = wholeInteger(value->toString()))
            above1 = *integer > 1;
        break;
    default:
        break;
    }
    return above1 ? StudioHandoffProtocol::inboxV2 : StudioHandoffProtocol::legacy;
}

QString handoffURL()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The temporary folder is resolved first because the later walk refuses symbolic links, and
    // outside the home it checks each folder from "/" down.
    if (root.isEmpty() || !QDir::isAbsolutePath(root))
        root = canonicalExistingDirectory(QDir::tempPath());
    return QDir::cleanPath(root) + QStringLiteral("/Vesk/handoff.json");
}

QString inboxURL(const QString& handoffURL)
{
    // Swaps the last component: "/data/Vesk/handoff.json" gives "/data/Vesk/handoff-inbox".
    return QDir::cleanPath(handoffURL).section(u'/', 0, -2) + QStringLiteral("/handoff-inbox");
}

// Returns the path unchanged when realpath fails, so a result does not prove that the folder
// exists. realpath allocates the buffer with malloc, hence the release through free.
QString canonicalExistingDirectory(const QString& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(QFile::encodeName(path).constData(), nullptr), &std::free);
    return resolved ? QFile::decodeName(resolved.get()) : path;
}

QString requestFileName(std::uint64_t sequence, const QUuid& requestID)
{
    // Twenty digits hold the largest 64-bit sequence, so sorting the names as text also sorts them
    // by number. Sequence 7 becomes "00000000000000000007".
    return QStringLiteral("request-%1-%2.json")
        .arg(sequence, 20, 10, QChar(u'0'))
        .arg(identifierText(requestID));
}

QString temporaryFileName(const QUuid& requestID)
{
    return QStringLiteral(".handoff.") + identifierText(requestID) + QStringLiteral(".tmp");
}

// The request is encoded before any folder is touched, so bad text leaves the disk unchanged. A
// later failure removes the temporary file but keeps folders already made.
StudioHandoffResult<StudioHandoffReceipt>
writeHandoff(const QStringList& files, const std::optional<QString>& select, std::uint64_t sequence,
             StudioHandoffProtocol protocol, const QString& at, const StudioHandoffFileOperations& operations)
{
    const QUuid requestID = QUuid::createUuid();
    const std::expected<QByteArray, JsonWriter::Error> bytes =
        requestBytes(files, select, requestID, sequence);
    if (!bytes)
        return std::unexpected(StudioHandoffError{EILSEQ}); // a path that is no valid text; nothing touched
    const QString handoff = QDir::cleanPath(at);
    if (!QDir::isAbsolutePath(handoff))
        return std::unexpected(StudioHandoffError{EINVAL});

    // From the home (or "/") down to the data folder, then the studio folder and the inbox.
    StudioHandoffFolders::Walk walk = StudioHandoffFolders::walkTo(handoff.section(u'/', 0, -3));
    // A path such as "/Vesk/handoff.json" has no data folder above the studio folder and is
    // refused.
    if (walk.names.isEmpty())
        return std::unexpected(StudioHandoffError{EINVAL});
    // For "/home/ann/.local/share/Vesk/handoff.json" with home "/home/ann" the names are ".local"
    // and "share", so this is 2. "Vesk" at index 2 and the inbox at index 3 then count as the
    // studio's own.
    const qsizetype dataFolders = walk.names.size();
    walk.names << handoff.section(u'/', -2, -2);
    if (protocol == StudioHandoffProtocol::inboxV2)
        walk.names << inboxURL(handoff).section(u'/', -1);
    // Each folder is opened relative to the last descriptor in this list, and the final one serves
    // all file steps. Keeping them here holds them open until the function returns.
    std::vector<UniqueFd> folders;
    StudioHandoffResult<UniqueFd> opened = StudioHandoffFolders::openVerifiedDirectory(walk.anchor);
    if (!opened)
        return std::unexpected(opened.error());
    folders.push_back(std::move(*opened));
    for (qsizetype i = 0; i < walk.names.size(); ++i) {
        // The data folder and those above it keep their modes; the studio's own are owner-only.
        const bool enforceOwnerOnly = i >= dataFolders;
        StudioHandoffResult<UniqueFd> folder = StudioHandoffFolders::prepareDirectory(
            walk.pathOf(i + 1), folders.back().get(), enforceOwnerOnly, operations);
        if (!folder)
            return std::unexpected(folder.error());
        folders.push_back(std::move(*folder));
    }

    const int dirFD = folders.back().get();
    const QString dirPath = walk.pathOf(walk.names.size());
    const QString finalName = protocol == StudioHandoffProtocol::inboxV2
                                  ? requestFileName(sequence, requestID)
                                  : handoff.section(u'/', -1);
    // The destination keeps the caller's spelling of the path, while dirPath has the home
    // resolved; verification needs the latter.
    const QString destination =
        protocol == StudioHandoffProtocol::inboxV2 ? inboxURL(handoff) + u'/' + finalName : handoff;

    // Declared after the folders, so it is destroyed first and its unlink still has an open
    // directory. It must also exist before the write, which can fail after creating the file.
    const TemporaryName temporary(dirFD, QFile::encodeName(temporaryFileName(requestID)));
    StudioHandoffResult<int> created = operations.writeTemporary(*bytes, dirFD, temporary.name());
    if (!created)
        return std::unexpected(created.error());
    // Takes over the raw descriptor at once, so every early return below closes it.
    UniqueFd file(*created);
    // The umask may have narrowed the mode at creation, and verifyWritten accepts exactly 0600.
    if (auto done = operations.setPermissions(file.get(), 0600); !done)
        return std::unexpected(done.error());
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    if (auto done = operations.synchronizeFile(file.get()); !done)
        return std::unexpected(done.error());
    if (!verifyWritten(file.get(), dirFD, temporary.name(), dirPath))
        return std::unexpected(ioError());
    if (auto done = operations.rename(dirFD, temporary.name(), QFile::encodeName(finalName)); !done)
        return std::unexpected(done.error());
    // The complete file is in place under its final name and the studio will find it: a failed
    // flush of its folder now does not undo the hand-off.
    (void)operations.synchronizeDirectory(dirFD);
    return StudioHandoffReceipt{requestID, destination};
}

StudioHandoffResult<StudioHandoffReceipt>
publishHandoff(const QStringList& files, const std::optional<QString>& select, std::uint64_t sequence,
               StudioHandoffProtocol protocol, const QString& at,
               const StudioHandoffFileOperations& operations, const std::function<void()>& notifyInbox)
{
    StudioHandoffResult<StudioHandoffReceipt> receipt =
        writeHandoff(files, select, sequence, protocol, at, operations);
    // An empty callback is allowed. Legacy requests and failed writes send no notification, so a
    // listener is not woken before its file is in place.
    if (receipt && protocol == StudioHandoffProtocol::inboxV2 && notifyInbox)
        notifyInbox();
    return receipt;
}

} // namespace tarvo::StudioLink
