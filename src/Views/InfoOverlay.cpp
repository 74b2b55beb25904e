/*
 * Shows a photo's filename and its metadata as rows of label and value. rows turns an asset into
 * text and leaves out what the asset lacks; setAsset writes that list into pairs of labels in a
 * grid. The pairs are reused from photo to photo: more are added when a photo needs them, and
 * surplus ones are hidden, not deleted. shownRows reads the text back from those same labels.
 */
#include "Views/InfoOverlay.h"

#include "Analysis/SharpnessPresentation.h"
#include "Localization/L10n.h"
#include "Views/ChromeEnvironment.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

namespace tarvo {

namespace {
QFont monospaced(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Plain text keeps a filename or lens name that contains markup from being rendered as rich text.
// The label has no parent until it is added to a layout.
QLabel* plainLabel(const QFont& font)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}
} // namespace

InfoOverlay::InfoOverlay(QWidget* parent) : ChromeSurface(ChromeSurfaceShape::roundedRect, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMaximumWidth(maximumWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    column->setSizeConstraint(QLayout::SetFixedSize);
    m_filename = plainLabel(monospaced(13, QFont::DemiBold));
    m_filename->setContentsMargins(0, 0, 0, 2);
    column->addWidget(m_filename);
    m_rows = new QGridLayout;
    m_rows->setHorizontalSpacing(8);
    m_rows->setVerticalSpacing(4);
    m_rows->setColumnMinimumWidth(0, labelWidth);
    column->addLayout(m_rows);
    ChromeStyle::tint(this);
}

QString InfoOverlay::formattedCaptureTime(double secondsSince1970)
{
    // Rounded to whole milliseconds, so 1.5 seconds becomes 1500. The result is expressed in the
    // computer's local time zone.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(secondsSince1970 * 1000)));
    return QLocale().toString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QList<std::pair<QString, QString>> InfoOverlay::rows(const Asset& asset)
{
    const char* exif = "Loupe EXIF label";
    using Line = std::pair<QString, QString>;
    QList<Line> lines;
    QStringList camera;
    // Whichever of the two is missing or empty is skipped, so the join leaves no stray space.
    for (const std::optional<QString>& part : {asset.make, asset.model})
        if (part && !part->isEmpty())
            camera << *part;
    if (!camera.isEmpty())
        lines.append(Line{L10n::tr(QStringLiteral("Camera"), exif), camera.join(u' ')});
    if (asset.lens && !asset.lens->isEmpty())
        lines.append(Line{L10n::tr(QStringLiteral("Lens"), exif), *asset.lens});
    // Numbers are tested for presence alone, so a stored 0 is still shown; text fields must also
    // be non-empty.
    if (asset.iso)
        lines.append(Line{QStringLiteral("ISO"), QString::number(*asset.iso)});
    if (asset.fNumber)
        lines.append(
            Line{L10n::tr(QStringLiteral("Aperture"), exif), QString::asprintf("f/%.1f", *asset.fNumber)});
    if (asset.exposureTime && !asset.exposureTime->isEmpty())
        lines.append(Line{L10n::tr(QStringLiteral("Shutter"), exif), *asset.exposureTime});
    if (asset.focalLength && !asset.focalLength->isEmpty())
        lines.append(Line{L10n::tr(QStringLiteral("Focal"), exif), *asset.focalLength});
    if (const auto sharpness = SharpnessPresentation::make(asset.regionScore, asset.focusScore))
        lines.append(Line{L10n::tr(QStringLiteral("Sharpness"), "Loupe metadata label"),
                          L10n::trf(QStringLiteral("%lld · limited confidence"), {sharpness->score},
                                    "Loupe heuristic sharpness value and confidence")});
    // Needs both sides: a photo with only one known gets no size row.
    if (asset.pixelWidth && asset.pixelHeight)
        lines.append(Line{L10n::tr(QStringLiteral("Size"), exif), QString::number(*asset.pixelWidth) +
                                                                      QStringLiteral(" \u00d7 ") +
                                                                      QString::number(*asset.pixelHeight)});
    if (asset.captureTime)
        lines.append(
            Line{L10n::tr(QStringLiteral("Captured"), exif), formattedCaptureTime(*asset.captureTime)});
    return lines;
}

void InfoOverlay::setAsset(const Asset& asset)
{
    // The filename test lets the first call through even when the asset equals the default
    // m_asset, since nothing has been written to the labels yet.
    if (asset == m_asset && !m_filename->text().isEmpty())
        return;
    m_asset = asset;
    m_filename->setText(asset.filename);
    const QList<std::pair<QString, QString>> lines = rows(asset);
    const QFont caption = monospaced(11, QFont::Normal);
    // A pair's index in m_rowLabels is also its grid row. Going from 5 lines to 8 creates rows 5,
    // 6 and 7; going back to 5 hides them below.
    while (m_rowLabels.size() < lines.size()) {
        const int row = int(m_rowLabels.size());
        QLabel* label = plainLabel(caption);
        QLabel* value = plainLabel(caption);
        // What is left of the card's maximum width after the two side margins of 12, the label
        // column and the gap of 8.
        value->setMaximumWidth(maximumWidth - 24 - labelWidth - 8);
        ChromeStyle::foreground(label, ChromeTone::supportingText);
        m_rows->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
        m_rows->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignTop);
        m_rowLabels.append(std::pair(label, value));
    }
    for (int i = 0; i < m_rowLabels.size(); ++i) {
        const bool shown = i < lines.size();
        m_rowLabels[i].first->setVisible(shown);
        m_rowLabels[i].second->setVisible(shown);
        if (shown) {
            m_rowLabels[i].first->setText(lines[i].first);
            m_rowLabels[i].second->setText(lines[i].second);
        }
    }
    // Fits the card to the new rows at once.
    adjustSize();
}

QList<std::pair<QString, QString>> InfoOverlay::shownRows() const
{
    QList<std::pair<QString, QString>> shown;
    for (const auto& [label, value] : m_rowLabels)
        if (!label->isHidden())
            shown.append(std::pair(label->text(), value->text()));
    return shown;
}

} // namespace tarvo
