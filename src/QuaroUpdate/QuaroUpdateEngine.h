#pragma once
// The update engine: reads the appcast feed over HTTPS, picks the newest release of the accepted
// channels, offers it to the user and, when the user agrees, downloads the archive over HTTPS,
// verifies its ed25519 signature against the key built into the application and only then puts
// it in place of the user's own installation. Every address it contacts, first or redirected to,
// must be HTTPS; nothing is ever sent in the clear and no TLS error is ignored.

#include "QuaroUpdate/AppcastFeed.h"
#include "QuaroUpdate/QuaroUpdateError.h"
#include "QuaroUpdate/UpdateInstallation.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QProcess;

namespace quaro {

// What the engine asks of, and tells, the one who configured it. Called on the GUI thread.
class QuaroUpdateEngineDelegate {
public:
    virtual ~QuaroUpdateEngineDelegate() = default;
    virtual std::optional<QString> feedURLString() = 0;
    virtual QSet<QString> allowedChannels() = 0;
    virtual void didFindValidUpdate(const AppcastItem& item) = 0;
    virtual void didNotFindUpdate(const QuaroUpdateError& error) = 0;
    virtual void didAbortWithError(const QuaroUpdateError& error) = 0;
};

// A release the engine offers the user.
struct QuaroUpdateOffer {
    // Why the release cannot be installed here; the user is told so, and where to get it.
    enum class Obstacle {
        none,
        notReplaceable,  // the installation is not the user's to replace
        unsignedArchive, // the release's archive for this installation has no signature
        invalidArchive,  // the release's archive for this installation has no usable address
        noArchive,       // the release has no archive for this kind of installation
    };

    AppcastItem item;
    QString currentVersion;
    UpdateInstallation installation;
    Obstacle obstacle = Obstacle::noArchive;

    bool installable() const { return obstacle == Obstacle::none; }
    static Obstacle obstacleFor(const AppcastItem& item, const UpdateInstallation& installation);
};

// What the user sees of a session: the offer, the download, the results. The engine calls it on
// the GUI thread; replies may come at any later time, or never.
class QuaroUpdateUserDriver {
public:
    enum class Choice { install, later };
    virtual ~QuaroUpdateUserDriver() = default;
    // A check the user asked for has begun; `cancel` ends it.
    virtual void showCheckingStarted(std::function<void()> cancel) = 0;
    virtual void showUpdateFound(const QuaroUpdateOffer& offer, std::function<void(Choice)> reply) = 0;
    virtual void showDownloadStarted(std::function<void()> cancel) = 0;
    virtual void showDownloadProgress(qint64 received, qint64 total) = 0;
    virtual void showInstalled(const AppcastItem& item) = 0;
    virtual void showUpToDate(const QString& currentVersion) = 0;
    // An installation that failed.
    virtual void showError(const QString& message) = 0;
    // A check that could not find out whether there is a newer version, and why.
    virtual void showCheckFailed(const QString& reason) { showError(reason); }
    virtual void dismiss() = 0; // the session ended: close what is still shown
};

struct QuaroUpdateEngineConfiguration {
    // Trust comes from the system's store unless a caller hands another (tests add their CA).
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The 32-byte ed25519 public key archives must be signed with; the application's own by default.
    QByteArray publicKey = builtInPublicKey();
    // Nothing: the standard dialogs.
    std::shared_ptr<QuaroUpdateUserDriver> userDriver;
    // Nothing: found out when an offer is made.
    std::optional<UpdateInstallation> installation;
    // Empty: the application's version.
    QString currentVersion;

    static QByteArray builtInPublicKey();
};

class QuaroUpdateEngine final : public QObject {
    Q_OBJECT
public:
    static inline const QString errorDomain = QStringLiteral("QuaroUpdateErrorDomain");
    enum ErrorCode {
        noUpdateError = 1001, // the feed holds no newer release
        noFeedError = 2001,
        insecureFeedError,
        insecureRedirectError,
        networkError,
        feedError,
        archiveSizeError,
        signatureError,
        installError,
        cancelledError,
        feedSizeError,
    };

    QuaroUpdateEngine(QuaroUpdateEngineDelegate* delegate, QuaroUpdateEngineConfiguration configuration,
                      QObject* parent = nullptr);
    ~QuaroUpdateEngine() override;

    // From here on checks may be asked for.
    void start();

    bool canCheckForUpdates() const { return m_started && !m_sessionInProgress; }
    bool sessionInProgress() const { return m_sessionInProgress; }
    bool automaticallyChecksForUpdates() const { return m_automaticChecks.isActive(); }
    void setAutomaticallyChecksForUpdates(bool on);
    // The engine never sends a profile of the system; the flag is kept so that it can be asked.
    void setSendsSystemProfile(bool on) { m_sendsSystemProfile = on; }
    bool sendsSystemProfile() const { return m_sendsSystemProfile; }

    // A check the user asked for: every result is shown. Ignored while a session runs.
    void checkForUpdates();
    // A check nobody is waiting for: only an offer is shown.
    void checkForUpdatesInBackground();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void beginSession(bool userInitiated);
    void endSession();
    std::function<void()> canceller();
    void abort(int code, const QString& message);
    QNetworkReply* get(const QUrl& url);
    void feedArrived(QNetworkReply* reply);
    void offer(const AppcastItem& item, const UpdateInstallation& installation);
    void download(const AppcastItem& item, const AppcastArchive& archive);
    void archiveArrived(QNetworkReply* reply, const AppcastItem& item, const AppcastArchive& archive);
    void unpack(const AppcastItem& item);
    void finishInstall(const AppcastItem& item, const std::optional<QString>& failure);
    std::optional<QString> networkFailure(QNetworkReply* reply);
    void setSessionInProgress(bool on);
    QString currentVersion() const;

    QuaroUpdateEngineDelegate* m_delegate;
    QuaroUpdateEngineConfiguration m_configuration;
    std::shared_ptr<QuaroUpdateUserDriver> m_driver;
    QNetworkAccessManager* m_network;
    QTimer m_automaticChecks;
    bool m_started = false;
    bool m_sessionInProgress = false;
    bool m_userInitiated = false;
    bool m_sendsSystemProfile = false;
    quint64 m_session = 0; // a reply or a user's answer of an ended session changes nothing
    QPointer<QNetworkReply> m_reply;
    QByteArray m_feed; // the feed's bytes so far
    QPointer<QProcess> m_unpack;
    struct Download;
    std::unique_ptr<Download> m_download;
};

} // namespace quaro
