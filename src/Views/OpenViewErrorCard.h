#pragma once
// The open screen's error card: the text of the failed or refused open in full, and, when the
// error names an item, Retry (where a retry can help) and Reveal in Finder.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace tarvo {

class OpenErrorRecoveryView final : public QWidget {
    Q_OBJECT
public:
    OpenErrorRecoveryView(QString message, std::optional<QString> url, bool offersRetry,
                          std::function<void(const QString&)> retry, QWidget* parent = nullptr);

    QString message() const;
    // Absent when not offered.
    QAbstractButton* retryButton() const { return m_retry; }
    QAbstractButton* revealButton() const { return m_reveal; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message;
    QAbstractButton* m_retry = nullptr;
    QAbstractButton* m_reveal = nullptr;
};

} // namespace tarvo
