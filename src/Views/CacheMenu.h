#pragma once
// The "Cache" menu: removing orphaned derivatives and clearing the whole derivative cache, each a
// short dialogue of modal alerts around the central state's cache operations. Nothing is
// remembered between dialogues.

#include <QFuture>
#include <QString>

#include <cstdint>
#include <memory>

class QMenu;
class QMessageBox;
class QWidget;

namespace tarvo {

class AppState;

// How the dialogues speak to the user: modal alerts in the application, a recording stand-in in
// tests.
class CacheAlerts {
public:
    virtual ~CacheAlerts() = default;
    // Returns when the user closed the alert.
    virtual void info(const QString& title, const QString& message) = 0;
    // True exactly when the user chose the confirm button.
    virtual bool confirm(const QString& title, const QString& message, const QString& confirmTitle) = 0;
};

// Window-modal message boxes over `parent`.
class ModalCacheAlerts final : public CacheAlerts {
public:
    explicit ModalCacheAlerts(QWidget* parent = nullptr) : parent_(parent) {}
    void info(const QString& title, const QString& message) override;
    bool confirm(const QString& title, const QString& message, const QString& confirmTitle) override;

private:
    QWidget* parent_;
};

// The alerts as shown: information style with "OK"; warning style with the confirm button first
// and "Cancel" second.
std::unique_ptr<QMessageBox> makeCacheInfoAlert(const QString& title, const QString& message,
                                                QWidget* parent);
std::unique_ptr<QMessageBox> makeCacheConfirmAlert(const QString& title, const QString& message,
                                                   const QString& confirmTitle, QWidget* parent);

// A byte count in decimal units for the current locale: "1.5 MB".
QString formattedCacheBytes(std::int64_t bytes);

// The menu titled "Cache" with its two commands; each command starts its dialogue and returns.
QMenu* cacheMenu(AppState& appState, QWidget* parent, std::shared_ptr<CacheAlerts> alerts = nullptr);

// The dialogues themselves; the future finishes when the dialogue has ended.
QFuture<void> runOrphanDialogue(AppState& appState, std::shared_ptr<CacheAlerts> alerts);
QFuture<void> runClearDialogue(AppState& appState, std::shared_ptr<CacheAlerts> alerts);

} // namespace tarvo
