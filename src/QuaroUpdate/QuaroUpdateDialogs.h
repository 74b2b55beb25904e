#pragma once
// The standard dialogs of an update session: the progress of a check the user asked for, the offer
// of a newer release, the download's progress, and the messages that end a session the user is
// waiting for. Each dialog is a
// window of its own that does not block the application while it is open.

#include "QuaroUpdate/QuaroUpdateEngine.h"

#include <QPointer>

class QMessageBox;
class QProgressDialog;

namespace quaro {

class QuaroStandardUserDriver final : public QuaroUpdateUserDriver {
public:
    ~QuaroStandardUserDriver() override;

    void showCheckingStarted(std::function<void()> cancel) override;
    void showUpdateFound(const QuaroUpdateOffer& offer, std::function<void(Choice)> reply) override;
    void showDownloadStarted(std::function<void()> cancel) override;
    void showDownloadProgress(qint64 received, qint64 total) override;
    void showInstalled(const AppcastItem& item) override;
    void showUpToDate(const QString& currentVersion) override;
    void showError(const QString& message) override;
    void showCheckFailed(const QString& reason) override;
    void dismiss() override;

    // Why the offered release cannot be installed here and where to get it; empty when it can.
    static QString notInstallableText(const QuaroUpdateOffer& offer);

private:
    QMessageBox* message(const QString& headline, const QString& text);
    void showProgress(const QString& text, const QString& name, std::function<void()> cancel);

    QPointer<QMessageBox> m_offer;
    QPointer<QProgressDialog> m_progress;
};

} // namespace quaro
