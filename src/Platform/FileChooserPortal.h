#pragma once
// The desktop's file chooser through the XDG FileChooser portal over D-Bus
// ("org.freedesktop.portal.FileChooser" OpenFile, answered by the "Response" signal of the
// request object it names). The dialog runs in the portal's process, so a drive that stopped
// answering can hold up that dialog's listing but never this application's window. Every call is
// asynchronous; one request per object. Without a portal that can choose what is asked for (no
// session bus, no portal, a portal too old to choose folders), the answer is `unavailable` and
// the caller shows a dialog of its own.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarvo {

class FileChooserPortal final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString title;
        QString acceptLabel;
        bool directory = true; // folders only; else one existing file
        // The window the dialog belongs to, as the portal names it ("x11:" and the window id in
        // hexadecimal); empty when it cannot be named.
        QString parentWindow;
        std::optional<QString> startFolder;
    };
    enum class Outcome { chosen, cancelled, unavailable };

    explicit FileChooserPortal(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject* parent = nullptr);
    // A dialog still open when the object goes is closed.
    ~FileChooserPortal() override;

    // Asks once; `finished` follows, from the event loop, exactly once.
    void open(const Request& request);

    // The FileChooser version that first chooses folders.
    static constexpr uint firstVersionWithFolders = 3;

Q_SIGNALS:
    // `path` is the chosen item's local path when `outcome` is chosen.
    void finished(tarvo::FileChooserPortal::Outcome outcome, const QString& path);

private Q_SLOTS:
    // QtDBus delivers signals only to slots named by signature.
    void response(uint code, const QVariantMap& results);

private:
    void askForVersion();
    void openFile();
    void listenOn(const QString& requestPath);
    void finish(Outcome outcome, const QString& path = {});

    QDBusConnection m_bus;
    Request m_request;
    QString m_requestPath; // the request object whose Response is awaited
    bool m_finished = false;
};

} // namespace tarvo
