#pragma once
// The small monochrome symbols the views draw ("star.fill", "folder.badge.plus" ...), named as the
// design names them. A symbol comes from the desktop's icon theme when the theme has a matching
// symbolic icon, otherwise from the SVG bundled with the program (resources/icons/<name>.svg), and
// is always tinted to the colour asked for. GUI thread only.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

namespace tarvo {

// The freedesktop icon name standing for the symbol, when there is one.
std::optional<QString> symbolThemeName(const QString& name);
// ":/symbols/<name>.svg".
QString symbolResourcePath(const QString& name);
// True when the theme or the bundle can draw the symbol.
bool hasSymbol(const QString& name);

// A square pixmap `size` points wide for the given device pixel ratio, the symbol filled with
// `color`; a transparent pixmap for an unknown name.
QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
// The same as an icon (normal and disabled modes drawn alike; the widget dims a disabled one).
QIcon symbolIcon(const QString& name, const QColor& color, int size);

// One symbol drawn in its colour whether or not the widget is enabled: a disabled row shows its
// symbol as designed instead of greyed out.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(const QString& name = {}, const QColor& color = Qt::white, int size = 16,
                        QWidget* parent = nullptr);
    void setSymbol(const QString& name, const QColor& color);
    const QString& symbolName() const { return m_name; }
    const QColor& symbolColor() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QColor m_color;
    int m_size;
};

} // namespace tarvo
