/*
 * Brings open requests from direct calls and file-open events together in application(), which
 * queues them until bindOpenDocuments() supplies a handler and replays the queue.
 */
#include "App/TarvoAppDelegate.h"

#include <QFileOpenEvent>

namespace tarvo {

TarvoAppDelegate::TarvoAppDelegate(QObject* parent) : QObject(parent) {}

void TarvoAppDelegate::application(const QList<QUrl>& urls)
{
    if (openDocuments_) {
        openDocuments_(urls);
        return;
    }
    pendingURLs_.append(urls);
}

void TarvoAppDelegate::bindOpenDocuments(OpenDocuments handler)
{
    openDocuments_ = std::move(handler);
    if (pendingURLs_.isEmpty() || !openDocuments_)
        return;
    // Emptied before the call, so a handler that binds another one cannot have the same items
    // replayed.
    const QList<QUrl> queued = std::exchange(pendingURLs_, {});
    openDocuments_(queued);
}

bool TarvoAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        application({static_cast<QFileOpenEvent*>(event)->url()});
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarvo
