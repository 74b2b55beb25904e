#include "QuaroUpdate/QuaroUpdateEngine.h"

#include "QuaroUpdate/QuaroUpdateDialogs.h"
#include "QuaroUpdate/QuaroUpdateL10n.h"
#include "QuaroUpdate/UpdateCheckFailure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quaro {

using L10nKey = QuaroUpdateL10n::Key;

namespace {

constexpr qint64 maximumFeedBytes = 4 * 1024 * 1024;
constexpr qint64 feedReadAhead = 64 * 1024;
constexpr qint64 maximumArchiveBytes = qint64(4) * 1024 * 1024 * 1024;
constexpr std::chrono::hours automaticCheckInterval{24};
const char* const insecureRedirectProperty = "quaroInsecureRedirect";
const char* const tooLargeProperty = "quaroTooLarge";

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The cause of a failed unpacking as tar and gzip tell it: their first line that is neither a
// note on what they did anyway (leading "/" and "../" taken off member names) nor the closing
// summary that only says an error came before.
QString tarFailure(const QString& errors)
{
    static const QStringList notes{
        QStringLiteral("Removing leading"),
        QStringLiteral("Exiting with failure status due to previous errors"),
        QStringLiteral("Error is not recoverable: exiting now"),
        QStringLiteral("Child returned status"),
    };
    static const QRegularExpression tarPrefix(QStringLiteral("^(?:\\S*/)?tar: "));
    for (const QString& raw : errors.split(u'\n')) {
        const QString line = raw.trimmed();
        // Named as the program was started, perhaps by its full path.
        const QRegularExpressionMatch prefix = tarPrefix.match(line);
        const QString message = prefix.hasMatch() ? line.mid(prefix.capturedLength()) : line;
        if (message.isEmpty() ||
            std::ranges::any_of(notes, [&](const QString& note) { return message.startsWith(note); }))
            continue;
        return prefix.hasMatch() ? QStringLiteral("tar: ") + message : line;
    }
    return {};
}

bool verifySignature(const uchar* data, qint64 size, const QByteArray& signature, const QByteArray& publicKey)
{
    static const bool ready = sodium_init() >= 0;
    if (!ready || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()), data,
                                       static_cast<unsigned long long>(size),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

} // namespace

// The archive on its way in: a private temporary file beside the installation it will replace,
// so that putting it (or the folder unpacked from it) in place is one rename on the same file
// system.
struct QuaroUpdateEngine::Download {
    UpdateInstallation installation;
    QByteArray temporaryPath;
    QString stagingFolder; // a folder installation's new contents, before the swap
    int fd = -1;
    qint64 received = 0;

    ~Download()
    {
        if (fd >= 0)
            ::close(fd);
        if (!temporaryPath.isEmpty())
            ::unlink(temporaryPath.constData());
        if (!stagingFolder.isEmpty())
            QDir(stagingFolder).removeRecursively();
    }

    // The folder the temporary files go in: the one that holds the installation.
    QString folder() const { return QFileInfo(installation.path).absolutePath(); }
    QString siblingPattern(const char* role) const
    {
        return folder() + QStringLiteral("/.") + QFileInfo(installation.path).fileName() + u'.' +
               QLatin1String(role) + QStringLiteral("-XXXXXX");
    }

    static void syncFolder(const QString& path)
    {
        const QByteArray folder = QFile::encodeName(path);
        if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

    // Makes the downloaded file durable; an AppImage keeps the old one's permissions.
    std::optional<QString> settle()
    {
        struct stat current {};
        const QByteArray targetPath = QFile::encodeName(installation.path);
        const mode_t mode = ::lstat(targetPath.constData(), &current) == 0 ? (current.st_mode & 07777) : 0755;
        if (installation.kind == UpdateInstallation::Kind::appImage &&
            ::fchmod(fd, mode | S_IRUSR | S_IXUSR) != 0)
            return systemError(errno);
        if (::fsync(fd) != 0)
            return systemError(errno);
        ::close(fd);
        fd = -1;
        return std::nullopt;
    }

    // Puts the verified AppImage in place of the old one.
    std::optional<QString> replaceFile()
    {
        if (::rename(temporaryPath.constData(), QFile::encodeName(installation.path).constData()) != 0)
            return systemError(errno);
        temporaryPath.clear();
        syncFolder(folder());
        return std::nullopt;
    }

    // Why the unpacked folder would leave no program to start, if it would: its "bin" must be a
    // real folder inside it and the program there a regular file its owner may run, neither a link
    // that could lead out of the folder.
    std::optional<QString> missingProgram() const
    {
        const QString relative = QStringLiteral("bin/") + installation.program;
        struct stat info {};
        const QByteArray bin = QFile::encodeName(stagingFolder + QStringLiteral("/bin"));
        if (::lstat(bin.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return QStringLiteral("the archive holds no program folder");
        const QByteArray program = QFile::encodeName(stagingFolder + u'/' + relative);
        if (installation.program.isEmpty() || ::lstat(program.constData(), &info) != 0)
            return QStringLiteral("the archive holds no program %1").arg(relative);
        if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
            return QStringLiteral("the archive's %1 is not a program file").arg(relative);
        return std::nullopt;
    }

    // Exchanges the unpacked folder with the installed one in one step, then removes the old one.
    // The new folder takes the old one's permissions: its staging folder was made private.
    std::optional<QString> swapFolder()
    {
        if (std::optional<QString> missing = missingProgram())
            return missing;
        const QByteArray staged = QFile::encodeName(stagingFolder);
        const QByteArray installed = QFile::encodeName(installation.path);
        struct stat current {};
        if (::lstat(installed.constData(), &current) != 0)
            return systemError(errno);
        const int stagedFD = ::open(staged.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (stagedFD < 0)
            return systemError(errno);
        const int changed = ::fchmod(stagedFD, current.st_mode & 07777);
        const int error = errno;
        ::close(stagedFD);
        if (changed != 0)
            return systemError(error);
        if (::renameat2(AT_FDCWD, staged.constData(), AT_FDCWD, installed.constData(), RENAME_EXCHANGE) != 0)
            return systemError(errno);
        syncFolder(folder());
        QDir(stagingFolder).removeRecursively(); // the old installation, now under the staging name
        stagingFolder.clear();
        return std::nullopt;
    }
};

QuaroUpdateOffer::Obstacle QuaroUpdateOffer::obstacleFor(const AppcastItem& item,
                                                         const UpdateInstallation& installation)
{
    if (!installation.replaceable())
        return Obstacle::notReplaceable;
    const QString kind = installation.archiveKind();
    if (item.archive(kind))
        return Obstacle::none;
    for (const RefusedArchive& refused : item.refusedArchives)
        if (refused.installation == kind)
            return refused.fault == RefusedArchive::Fault::noSignature ? Obstacle::unsignedArchive
                                                                       : Obstacle::invalidArchive;
    return Obstacle::noArchive;
}

QByteArray QuaroUpdateEngineConfiguration::builtInPublicKey()
{
    return QByteArray::fromBase64(QByteArrayLiteral(QUARO_UPDATE_PUBLIC_KEY));
}

QuaroUpdateEngine::QuaroUpdateEngine(QuaroUpdateEngineDelegate* delegate,
                                     QuaroUpdateEngineConfiguration configuration, QObject* parent)
    : QObject(parent), m_delegate(delegate), m_configuration(std::move(configuration)),
      m_driver(m_configuration.userDriver), m_network(new QNetworkAccessManager(this))
{
    if (!m_driver)
        m_driver = std::make_shared<QuaroStandardUserDriver>();
    m_automaticChecks.setInterval(automaticCheckInterval);
    connect(&m_automaticChecks, &QTimer::timeout, this, &QuaroUpdateEngine::checkForUpdatesInBackground);
}

QuaroUpdateEngine::~QuaroUpdateEngine()
{
    // No answer of the user and no result of a request still under way may reach the delegate now.
    ++m_session;
    m_configuration.userDriver.reset();
    m_driver.reset();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_unpack) {
        m_unpack->disconnect(this);
        m_unpack->kill();
        m_unpack->waitForFinished(2000);
    }
}

void QuaroUpdateEngine::start()
{
    if (m_started)
        return;
    m_started = true;
    Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
}

void QuaroUpdateEngine::setAutomaticallyChecksForUpdates(bool on)
{
    if (on)
        m_automaticChecks.start();
    else
        m_automaticChecks.stop();
}

void QuaroUpdateEngine::checkForUpdates()
{
    beginSession(true);
}

void QuaroUpdateEngine::checkForUpdatesInBackground()
{
    beginSession(false);
}

QString QuaroUpdateEngine::currentVersion() const
{
    return m_configuration.currentVersion.isEmpty() ? QCoreApplication::applicationVersion()
                                                    : m_configuration.currentVersion;
}

void QuaroUpdateEngine::setSessionInProgress(bool on)
{
    const bool could = canCheckForUpdates();
    m_sessionInProgress = on;
    if (could != canCheckForUpdates())
        Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
}

void QuaroUpdateEngine::beginSession(bool userInitiated)
{
    if (!canCheckForUpdates())
        return;
    ++m_session;
    m_userInitiated = userInitiated;
    setSessionInProgress(true);
    // The user sees at once that the check runs, and may stop it; a background check stays silent,
    // bounded by the request's transfer timeout.
    if (userInitiated)
        m_driver->showCheckingStarted(canceller());

    const std::optional<QString> feed = m_delegate->feedURLString();
    if (!feed || feed->isEmpty())
        return abort(noFeedError, QuaroUpdateL10n::tr(L10nKey::errorNoFeed));
    const QUrl url(*feed, QUrl::StrictMode);
    QNetworkReply* reply = get(url);
    if (!reply)
        return abort(insecureFeedError,
                     QuaroUpdateL10n::trf(L10nKey::errorInsecureFeed, {url.toDisplayString()}));
    // A feed larger than the cap is refused as soon as its size is announced or its bytes pass the
    // cap, so a huge or endless answer is never held whole, let alone parsed.
    const auto refuseIfTooLarge = [reply](qint64 size) {
        if (size <= maximumFeedBytes || reply->property(tooLargeProperty).isValid())
            return;
        reply->setProperty(tooLargeProperty, true);
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseIfTooLarge] {
        if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader); length.isValid())
            refuseIfTooLarge(length.toLongLong());
    });
    // Taken in as it comes, with the network reading only a little ahead, so what arrives while
    // the cap is being passed stays small too.
    reply->setReadBufferSize(feedReadAhead);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, refuseIfTooLarge] {
        if (reply != m_reply || reply->property(tooLargeProperty).isValid())
            return;
        m_feed += reply->readAll();
        refuseIfTooLarge(m_feed.size());
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { feedArrived(reply); });
}

std::function<void()> QuaroUpdateEngine::canceller()
{
    // Only the session it was handed out for; a later one is not the user's to stop this way.
    return [self = QPointer<QuaroUpdateEngine>(this), session = m_session] {
        if (self && self->m_session == session)
            self->abort(cancelledError, QuaroUpdateL10n::tr(L10nKey::errorCancelled));
    };
}

void QuaroUpdateEngine::endSession()
{
    ++m_session;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    if (m_unpack) {
        m_unpack->disconnect(this);
        m_unpack->kill();
        m_unpack->waitForFinished(2000); // before its folder is removed
        m_unpack->deleteLater();
    }
    m_download.reset();
    m_feed.clear();
    // A connection still waiting on a server that never answered is closed too.
    m_network->clearConnectionCache();
    m_driver->dismiss();
    setSessionInProgress(false);
}

void QuaroUpdateEngine::abort(int code, const QString& message)
{
    // A check nobody asked for fails quietly; once the user took part, they hear of it: of a check
    // that failed as such, and of an installation that did not succeed.
    if (m_userInitiated && code != cancelledError) {
        if (m_download)
            m_driver->showError(message);
        else
            m_driver->showCheckFailed(message);
    }
    m_delegate->didAbortWithError({errorDomain, code, message});
    endSession();
}

QNetworkReply* QuaroUpdateEngine::get(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
        return nullptr;
    QNetworkRequest request(url);
    request.setSslConfiguration(m_configuration.ssl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("QuaroUpdate/%1").arg(QCoreApplication::applicationVersion()));
    request.setTransferTimeout(60'000);
    QNetworkReply* reply = m_network->get(request);
    // A redirect is followed only to another HTTPS address; anything else ends the request before
    // a byte goes out.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (target.scheme() == u"https" && !target.host().isEmpty()) {
            Q_EMIT reply->redirectAllowed();
        } else {
            reply->setProperty(insecureRedirectProperty, target);
            reply->abort();
        }
    });
    m_reply = reply;
    return reply;
}

std::optional<QString> QuaroUpdateEngine::networkFailure(QNetworkReply* reply)
{
    if (const QVariant target = reply->property(insecureRedirectProperty); target.isValid())
        return QuaroUpdateL10n::trf(L10nKey::errorInsecureRedirect, {target.toUrl().toDisplayString()});
    if (reply->error() != QNetworkReply::NoError)
        return QuaroUpdateL10n::trf(L10nKey::errorNetwork, {reply->errorString()});
    if (const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); status != 200)
        return QuaroUpdateL10n::trf(L10nKey::errorNetwork, {QStringLiteral("HTTP %1").arg(status)});
    return std::nullopt;
}

void QuaroUpdateEngine::feedArrived(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    // What still waits is taken only while it fits under the cap; anything left over means the feed
    // is too large, and it is not parsed.
    if (!reply->property(tooLargeProperty).isValid() &&
        reply->bytesAvailable() <= maximumFeedBytes - m_feed.size())
        m_feed += reply->readAll();
    const QByteArray feed = std::exchange(m_feed, {});
    if (reply->property(tooLargeProperty).isValid() || reply->bytesAvailable() > 0)
        return abort(feedSizeError, QuaroUpdateL10n::trf(L10nKey::errorFeedTooLarge,
                                                         {QLocale().formattedDataSize(maximumFeedBytes, 0)}));
    if (std::optional<QString> failure = networkFailure(reply)) {
        if (reply->property(insecureRedirectProperty).isValid())
            return abort(insecureRedirectError, *failure);
        // The feed could not be had: why, in the user's words.
        return abort(networkError,
                     UpdateCheckFailure::reason(
                         reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                         UpdateCheckFailure::hasNetworkConnection()));
    }
    const auto items = AppcastFeed::parse(feed);
    if (!items)
        return abort(feedError, QuaroUpdateL10n::tr(L10nKey::checkFailedUnreadable));
    const UpdateInstallation installation =
        m_configuration.installation.value_or(UpdateInstallation::detect());
    const std::optional<AppcastItem> best = AppcastFeed::bestItem(
        *items, m_delegate->allowedChannels(), currentVersion(), installation.archiveKind());
    if (!best) {
        const QuaroUpdateError none{errorDomain, noUpdateError,
                                    QuaroUpdateL10n::trf(L10nKey::upToDateMessage, {currentVersion()})};
        if (m_userInitiated)
            m_driver->showUpToDate(currentVersion());
        m_delegate->didNotFindUpdate(none);
        m_delegate->didAbortWithError(none);
        return endSession();
    }
    m_delegate->didFindValidUpdate(*best);
    offer(*best, installation);
}

void QuaroUpdateEngine::offer(const AppcastItem& item, const UpdateInstallation& installation)
{
    const std::optional<AppcastArchive> archive = item.archive(installation.archiveKind());
    const QuaroUpdateOffer offer{item, currentVersion(), installation,
                                 QuaroUpdateOffer::obstacleFor(item, installation)};
    const bool installable = offer.installable();
    const quint64 session = m_session;
    m_driver->showUpdateFound(offer, [self = QPointer<QuaroUpdateEngine>(this), session, item, archive,
                                      installation, installable](QuaroUpdateUserDriver::Choice choice) {
        if (!self || self->m_session != session)
            return;
        if (choice != QuaroUpdateUserDriver::Choice::install || !installable)
            return self->endSession();
        self->m_userInitiated = true; // from here on the user waits for the outcome
        self->m_download = std::make_unique<Download>();
        self->m_download->installation = installation;
        self->download(item, *archive);
    });
}

void QuaroUpdateEngine::download(const AppcastItem& item, const AppcastArchive& archive)
{
    Download& file = *m_download;
    QByteArray pattern = QFile::encodeName(file.siblingPattern("update"));
    file.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (file.fd < 0)
        return abort(installError, QuaroUpdateL10n::trf(L10nKey::errorInstall, {systemError(errno)}));
    file.temporaryPath = pattern;

    QNetworkReply* reply = get(archive.url);
    if (!reply)
        return abort(insecureFeedError,
                     QuaroUpdateL10n::trf(L10nKey::errorInsecureFeed, {archive.url.toDisplayString()}));
    m_driver->showDownloadStarted(canceller());
    const qint64 limit = archive.length > 0 ? archive.length : maximumArchiveBytes;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, limit] {
        Download& file = *m_download;
        const QByteArray chunk = reply->readAll();
        file.received += chunk.size();
        if (file.received > limit) {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
            return;
        }
        for (qsizetype written = 0; written < chunk.size();) {
            const ssize_t n = ::write(file.fd, chunk.constData() + written, size_t(chunk.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reply->setProperty("quaroWriteError", systemError(errno));
                reply->abort();
                return;
            }
            written += n;
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { m_driver->showDownloadProgress(received, total); });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, item, archive] { archiveArrived(reply, item, archive); });
}

void QuaroUpdateEngine::archiveArrived(QNetworkReply* reply, const AppcastItem& item,
                                       const AppcastArchive& archive)
{
    reply->deleteLater();
    if (reply != m_reply || !m_download)
        return;
    if (const QVariant error = reply->property("quaroWriteError"); error.isValid())
        return abort(installError, QuaroUpdateL10n::trf(L10nKey::errorInstall, {error.toString()}));
    if (reply->property(tooLargeProperty).isValid())
        return abort(archiveSizeError, QuaroUpdateL10n::tr(L10nKey::errorArchiveSize));
    if (std::optional<QString> failure = networkFailure(reply))
        return abort(reply->property(insecureRedirectProperty).isValid() ? insecureRedirectError
                                                                         : networkError,
                     *failure);
    Download& file = *m_download;
    if ((archive.length > 0 && file.received != archive.length) || file.received == 0)
        return abort(archiveSizeError, QuaroUpdateL10n::tr(L10nKey::errorArchiveSize));

    // The whole archive is checked as it lies on disk, before anything is unpacked or replaced.
    void* mapped = ::mmap(nullptr, size_t(file.received), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapped == MAP_FAILED)
        return abort(installError, QuaroUpdateL10n::trf(L10nKey::errorInstall, {systemError(errno)}));
    const bool genuine = verifySignature(static_cast<const uchar*>(mapped), file.received, archive.signature,
                                         m_configuration.publicKey);
    ::munmap(mapped, size_t(file.received));
    if (!genuine)
        return abort(signatureError, QuaroUpdateL10n::tr(L10nKey::errorSignature));
    if (std::optional<QString> failure = file.settle())
        return finishInstall(item, failure);
    if (file.installation.kind == UpdateInstallation::Kind::folder)
        return unpack(item);
    finishInstall(item, file.replaceFile());
}

void QuaroUpdateEngine::unpack(const AppcastItem& item)
{
    Download& file = *m_download;
    QByteArray staging = QFile::encodeName(file.siblingPattern("staging"));
    if (!::mkdtemp(staging.data()))
        return finishInstall(item, systemError(errno));
    file.stagingFolder = QFile::decodeName(staging);

    // The system's tar, given its arguments one by one: it leaves out absolute and "../" member
    // names, so nothing lands outside the staging folder.
    auto* tar = new QProcess(this);
    m_unpack = tar;
    tar->setProgram(QStringLiteral("tar"));
    tar->setArguments({QStringLiteral("-x"), QStringLiteral("-z"), QStringLiteral("--no-same-owner"),
                       QStringLiteral("-f"), QFile::decodeName(file.temporaryPath), QStringLiteral("-C"),
                       file.stagingFolder});
    tar->setStandardInputFile(QProcess::nullDevice());
    // Its messages in the one language tarFailure reads.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.remove(QStringLiteral("LANGUAGE"));
    tar->setProcessEnvironment(environment);
    connect(tar, &QProcess::errorOccurred, this, [this, tar, item](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && tar == m_unpack) {
            tar->deleteLater();
            finishInstall(item, tar->errorString());
        }
    });
    connect(tar, &QProcess::finished, this, [this, tar, item](int status, QProcess::ExitStatus exit) {
        tar->deleteLater();
        if (tar != m_unpack || !m_download)
            return;
        if (exit != QProcess::NormalExit || status != 0) {
            const QString cause = tarFailure(QString::fromLocal8Bit(tar->readAllStandardError()));
            return finishInstall(
                item, cause.isEmpty() ? QStringLiteral("tar ended with status %1").arg(status) : cause);
        }
        finishInstall(item, m_download->swapFolder());
    });
    tar->start();
}

void QuaroUpdateEngine::finishInstall(const AppcastItem& item, const std::optional<QString>& failure)
{
    if (failure)
        return abort(installError, QuaroUpdateL10n::trf(L10nKey::errorInstall, {*failure}));
    m_driver->showInstalled(item);
    endSession();
}

} // namespace quaro
