#pragma once
// The prominent action of a screen: dark label on an accent capsule with a soft accent shadow.
// It adds no padding of its own; pad the label with setContentsMargins. An icon, when set, is drawn
// before the title, as a symbol-then-title label.

#include <QPushButton>

namespace tarvo {

class PrimaryButton final : public QPushButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarvo
