/*
 * Shows the desktop's own file or folder dialog through the XDG portal and reports one outcome.
 * open() leads to askForVersion(), which leads to openFile() if the portal is able enough; the
 * user's choice then arrives separately, as a Response signal on a request object that listenOn()
 * subscribes to. Every ending goes through finish(), where m_finished lets only the first outcome
 * count. Failures before a dialog appears are reported as unavailable, so the caller can tell them
 * from a cancelled dialog.
 */
#include "Platform/FileChooserPortal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QUrl>
#include <QUuid>

namespace tarvo {

namespace {

Q_LOGGING_CATEGORY(lcFileChooserPortal, "tarvo.platform.filechooserportal")

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString fileChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The version question and the request itself are answered at once by a portal that runs; one
// that is only being started may take a moment. Waiting longer would keep the user from any
// dialog at all.
constexpr int callTimeoutMs = 5000;

// The Response codes: 0 chosen, 1 cancelled by the user, 2 ended some other way.
constexpr uint responseChosen = 0;

} // namespace

FileChooserPortal::FileChooserPortal(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
}

FileChooserPortal::~FileChooserPortal()
{
    // There is nothing to close once an outcome is settled or when no request was ever made.
    if (m_finished || m_requestPath.isEmpty())
        return;
    m_bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                     SLOT(response(uint, QVariantMap)));
    // Nobody waits for the dialog any more: the portal closes it. No answer is awaited.
    m_bus.send(QDBusMessage::createMethodCall(portalService, m_requestPath, requestInterface,
                                              QStringLiteral("Close")));
}

void FileChooserPortal::open(const Request& request)
{
    // Kept as a member because the later steps run from asynchronous replies, after the caller's
    // argument may be gone.
    m_request = request;
    if (!m_bus.isConnected()) {
        // The signal is still delivered from the event loop, so the caller sees it after open()
        // has returned, as on the other paths.
        finish(Outcome::unavailable);
        return;
    }
    askForVersion();
}

void FileChooserPortal::askForVersion()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Reading this property also shows whether a portal with a file chooser is there at all: an
    // error reply means there is none to use.
    call << fileChooserInterface << QStringLiteral("version");
    // As a child of this object the watcher dies with it, so a late reply cannot reach a destroyed
    // chooser.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qCDebug(lcFileChooserPortal).noquote() << "no file-chooser portal:" << reply.errorMessage();
            return finish(Outcome::unavailable);
        }
        // The property arrives inside a D-Bus variant. Anything that is not a number converts to
        // 0, which rules out choosing folders.
        const uint version = qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toUInt();
        // Only folder requests depend on the version; a request for a file goes ahead with any.
        if (m_request.directory && version < firstVersionWithFolders) {
            qCDebug(lcFileChooserPortal)
                << "the file-chooser portal cannot choose folders; version" << version;
            return finish(Outcome::unavailable);
        }
        openFile();
    });
}

void FileChooserPortal::openFile()
{
    // The request object's path is known before the call, so its answer cannot come before we
    // listen: the portal names it after our connection and the token we give.
    const QString token = QStringLiteral("tarvo_") + QUuid::createUuid().toString(QUuid::Id128);
    QString sender = m_bus.baseService();
    // The portal's naming rule drops the leading colon and turns dots into underscores: connection
    // ":1.42" becomes "1_42", giving a path that ends in "/request/1_42/" and the token.
    sender.remove(0, sender.startsWith(u':') ? 1 : 0).replace(u'.', u'_');
    listenOn(portalPath + QStringLiteral("/request/") + sender + u'/' + token);

    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("multiple"), false}};
    if (!m_request.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), m_request.acceptLabel);
    if (m_request.directory)
        options.insert(QStringLiteral("directory"), true);
    // The portal expects the folder as a byte array with a closing null byte, not as a string, so
    // the terminator is added explicitly.
    if (m_request.startFolder)
        options.insert(QStringLiteral("current_folder"), QByteArray(m_request.startFolder->toUtf8() + '\0'));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, fileChooserInterface,
                                                       QStringLiteral("OpenFile"));
    call << m_request.parentWindow << m_request.title << options;
    // This reply only confirms that the request exists. The timeout therefore limits the
    // confirmation, not the time the user may spend in the dialog.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (reply.isError()) {
            qCDebug(lcFileChooserPortal).noquote()
                << "the file-chooser portal refused:" << reply.error().message();
            // Covers a timeout too. If the Response signal has already settled the outcome,
            // finish() ignores this one.
            return finish(Outcome::unavailable);
        }
        // A portal that predates the token names the request itself.
        if (const QString handle = reply.value().path(); !m_finished && handle != m_requestPath)
            listenOn(handle);
    });
}

void FileChooserPortal::listenOn(const QString& requestPath)
{
    // Only one request path is followed at a time, so moving to the portal's own handle first
    // drops the subscription to the predicted path.
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                         SLOT(response(uint, QVariantMap)));
    // Stored even if connecting fails, since the destructor needs the path to close the dialog.
    m_requestPath = requestPath;
    if (!m_bus.connect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                       SLOT(response(uint, QVariantMap))))
        qCWarning(lcFileChooserPortal) << "the file-chooser portal's answer cannot be heard";
}

void FileChooserPortal::response(uint code, const QVariantMap& results)
{
    if (m_finished)
        return;
    // Codes 1 and 2 both count as cancelled; neither carries a choice.
    if (code != responseChosen)
        return finish(Outcome::cancelled);
    const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
    // One entry is enough, because the request was made with "multiple" set to false.
    const QUrl chosen = uris.isEmpty() ? QUrl() : QUrl(uris.first());
    // A location without a local path, such as an "sftp:" URL, cannot be returned as a file path
    // and is treated as no choice.
    if (!chosen.isLocalFile() || chosen.toLocalFile().isEmpty())
        return finish(Outcome::cancelled);
    finish(Outcome::chosen, chosen.toLocalFile());
}

void FileChooserPortal::finish(Outcome outcome, const QString& path)
{
    if (m_finished)
        return;
    // Set before the signal is queued, so an answer or error arriving in between cannot report a
    // second outcome.
    m_finished = true;
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                         SLOT(response(uint, QVariantMap)));
    // Queued so that a receiver never runs inside open() or a D-Bus callback. With this object as
    // context, the call is discarded if the object is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, outcome, path] { Q_EMIT finished(outcome, path); }, Qt::QueuedConnection);
}

} // namespace tarvo
