// Opening what arrives from outside the window only when it is a shoot folder, and waiting for
// the scan an open started (the assistant's open tool reports only after it).

#include "Folder/ShootFolder.h"
#include "State/AppState.h"

#include <QPromise>
#include <QUrl>

namespace tarvo {

// Opens the item only when the shoot-folder rule takes it, in its resolved form; false (and no
// change) otherwise.
bool AppState::openShootFolder(const QUrl& url)
{
    const std::optional<QString> folder = ShootFolder::resolved(url);
    if (!folder)
        return false;
    open(*folder);
    return true;
}

// Finishes at the first moment no scan is running: at once when none is; cancelled when the
// state goes away first.
QFuture<void> AppState::waitForScan()
{
    if (!isScanning_)
        return QtFuture::makeReadyFuture();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &AppState::isScanningChanged, this, [this, promise, connection] {
        if (isScanning_)
            return;
        disconnect(*connection);
        promise->finish();
    });
    return future;
}

} // namespace tarvo
