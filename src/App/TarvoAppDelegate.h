#pragma once
// Receives the folders (and files) the user opens with the application from outside: the
// command line, the desktop's open event, a second launch's hand-off. They can arrive before the
// application object has wired its state, so they wait in a queue until a handler is bound; from
// then on every request goes straight to the handler. What is opened is the handler's business.

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

namespace tarvo {

class TarvoAppDelegate final : public QObject {
    Q_OBJECT

public:
    using OpenDocuments = std::function<void(const QList<QUrl>&)>;

    explicit TarvoAppDelegate(QObject* parent = nullptr);

    // GUI thread. With a handler bound: calls it with the list unchanged (an empty list too).
    // Otherwise appends the list to the queue, in order.
    void application(const QList<QUrl>& urls);

    // Stores the handler (releasing an earlier one), then hands it the whole queue in one call,
    // in arrival order, when the queue is not empty.
    void bindOpenDocuments(OpenDocuments handler);

    // Direct access; assigning does not replay the queue.
    const OpenDocuments& openDocuments() const { return openDocuments_; }
    void setOpenDocuments(OpenDocuments handler) { openDocuments_ = std::move(handler); }
    const QList<QUrl>& pendingURLs() const { return pendingURLs_; }

    // The desktop's open requests reach the application object as file-open events.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OpenDocuments openDocuments_;
    QList<QUrl> pendingURLs_;
};

} // namespace tarvo
