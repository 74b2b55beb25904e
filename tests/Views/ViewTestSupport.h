#pragma once
// Helpers for the offscreen view tests: a flat "photo" behind the chrome, and grabs that can be
// kept for a look (set TARVO_GRAB_DIR to a folder).

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace tarvo::test {

class Backdrop final : public QWidget {
public:
    explicit Backdrop(QColor color, QSize size = {320, 120}) : m_color(color) { resize(size); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

inline QImage grabWidget(QWidget& widget, const QString& name)
{
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (const QString dir = qEnvironmentVariable("TARVO_GRAB_DIR"); !dir.isEmpty())
        image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    return image;
}

} // namespace tarvo::test
