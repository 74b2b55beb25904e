// The culling and viewer preferences of the settings sheet: blur sensitivity with the count of
// soft photos, focus-peaking sensitivity, keepers only and the loupe's default overlays. Each
// control writes through the central state's setter on every change (every step of a drag
// included) and follows the setting when it changes elsewhere.

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "Views/SettingsView.h"
#include "Views/SettingsViewStyle.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <mutex>
#include <tuple>

namespace tarvo {

using namespace SettingsViewStyle;

namespace {

// The fixed width and right alignment keep the slider beside it from changing length as the number
// goes from one digit to three. The text stays empty until refreshPreferences fills it.
QLabel* readout(int width, QWidget* parent)
{
    QLabel* label =
        SettingsViewStyle::label(QString(), SettingsViewStyle::font(12, QFont::Normal, true), 0.7, parent);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A slider of the scrolling sheet: the wheel scrolls the sheet, so a settings change never comes
// from scrolling past a slider; dragging, clicks and the arrow keys move it. Its readout is what the
// user reads beside it, and what assistive technologies read as its value: a position is worth
// `shownPerStep` of the readout's unit.
class SheetSlider final : public QSlider {
public:
    SheetSlider(double shownPerStep, QWidget* parent)
        : QSlider(Qt::Horizontal, parent), shownPerStep(shownPerStep)
    {
    }
    const double shownPerStep;
    // Null until slider() assigns it, which is why the accessible element tests it before reading.
    // The label is a sibling of the slider, owned by the common parent.
    QLabel* readout = nullptr;

protected:
    // An ignored event is passed on to the parent widget, and so reaches the scroll area around
    // the sheet.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

// Presents a SheetSlider to assistive technologies in the unit of its readout instead of in raw
// positions. The getters multiply by shownPerStep and the setter divides by it, so both directions
// have to use the same factor.
class SheetSliderElement final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SheetSliderElement(SheetSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    // The result is a void pointer, so the cast to the value interface must happen here: with two
    // base classes its address can differ from that of the object. Requests for other interfaces
    // go to the base class.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    // The value is read from the label itself, so the spoken text matches the one on screen,
    // percent sign included. Names, descriptions and a slider without a readout are left to the
    // base class.
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value && slider()->readout)
            return slider()->readout->text();
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return shown(slider()->value()); }
    void setCurrentValue(const QVariant& value) override
    {
        // Turns the readout's unit back into a position. With a thousand steps over 100 %, a step
        // is worth 0.1, so 37 becomes position 370; rounding keeps a quotient such as 369.9999
        // from falling to 369. QSlider clamps the result to its range, and its valueChanged then
        // writes the setting as a drag would.
        slider()->setValue(int(std::lround(value.toDouble() / slider()->shownPerStep)));
    }
    QVariant maximumValue() const override { return shown(slider()->maximum()); }
    QVariant minimumValue() const override { return shown(slider()->minimum()); }
    QVariant minimumStepSize() const override { return shown(slider()->singleStep()); }

private:
    // The static cast holds because the constructor accepts nothing but a SheetSlider.
    SheetSlider* slider() const { return static_cast<SheetSlider*>(widget()); }
    double shown(int position) const { return position * slider()->shownPerStep; }
};

// Qt asks factories by meta-object class name. SheetSlider has no Q_OBJECT, so it goes by the name
// "QSlider", and the dynamic_cast tells it from ordinary sliders. Returning nullptr lets Qt carry
// on with its other factories, so those sliders keep their standard element.
QAccessibleInterface* sliderFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QSlider"))
        return nullptr;
    auto* slider = dynamic_cast<SheetSlider*>(object);
    return slider ? new SheetSliderElement(slider) : nullptr;
}

// The slider, its readout beside it.
std::pair<QSlider*, QLabel*> slider(int maximum, double shownPerStep, int readoutWidth, QWidget* parent)
{
    static std::once_flag accessibility;
    // Factories are registered for the whole process, so this happens once, with the first slider
    // made, and before that slider exists to be asked for its element.
    std::call_once(accessibility, [] { QAccessible::installFactory(&sliderFactory); });
    auto* control = new SheetSlider(shownPerStep, parent);
    control->setRange(0, maximum);
    control->setSingleStep(1);
    // Reached with Tab; a click does not take the keyboard, so "," still closes the sheet after one.
    control->setFocusPolicy(Qt::TabFocus);
    // Gives the slider its label for the accessible text; the same pointer is returned to the
    // caller, which updates it in refreshPreferences.
    control->readout = readout(readoutWidth, parent);
    return {control, control->readout};
}

// The layout has no parent yet; the caller hands it over with addLayout(), which takes ownership.
// Zero margins let its contents line up with the other rows of the section.
QHBoxLayout* row(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// Builds the controls without their values. The slider and both texts are filled by
// refreshPreferences, first called at the end of overlaysSection.
QWidget* SettingsView::blurSection()
{
    auto [box, layout] =
        section("blurSection", 8, L10n::tr(QStringLiteral("Blur sensitivity"), "Settings section"),
                QStringLiteral("drop"));
    layout->addWidget(
        description(L10n::tr(QStringLiteral("Frames with a focus score below this threshold count as soft."),
                             "Settings blur"),
                    box));

    QHBoxLayout* control = row(12);
    // One position is one point of the threshold, from 0 to 100, so the slider sets whole numbers.
    // The readout needs room for three digits.
    std::tie(m_blurSlider, m_blurReadout) = slider(100, 1, 30, box);
    m_blurSlider->setPageStep(10);
    m_blurSlider->setAccessibleName(L10n::tr(QStringLiteral("Blur sensitivity"), "Settings section"));
    control->addWidget(m_blurSlider, 1);
    control->addWidget(m_blurReadout);
    layout->addLayout(control);

    QHBoxLayout* soft = row(6);
    soft->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), StandardColor::orange(0.8), 10, box));
    m_softCount = description(QString(), box);
    m_softCount->setObjectName(QStringLiteral("softCount"));
    soft->addWidget(m_softCount, 1);
    layout->addLayout(soft);

    // A drag writes the threshold, the state's change signal then calls refreshPreferences, and
    // that moves the slider with its signals blocked, so the round trip ends there.
    connect(m_blurSlider, &QSlider::valueChanged, this,
            [this](int value) { m_appState.setBlurThreshold(value); });
    connect(&m_appState, &AppState::blurThresholdChanged, this, &SettingsView::refreshPreferences);
    // New or changed assets alter the count but none of the preferences, so the count alone is
    // refreshed.
    connect(&m_appState, &AppState::assetsChanged, this, &SettingsView::refreshSoftCount);
    return box;
}

QWidget* SettingsView::peakingSection()
{
    auto [box, layout] = section("peakingSection", 8,
                                 L10n::tr(QStringLiteral("Focus-peaking sensitivity"), "Settings section"),
                                 QStringLiteral("circle.dashed"));
    layout->addWidget(description(
        L10n::tr(QStringLiteral("How aggressively the loupe highlights in-focus edges."), "Settings peaking"),
        box));

    QHBoxLayout* control = row(12);
    // Continuous in effect: a thousand positions over 0 … 1.
    std::tie(m_peakingSlider, m_peakingReadout) = slider(peakingSteps, 100.0 / peakingSteps, 42, box); // %
    // A tenth of the range for a page step, the same share as the 10 of 100 on the blur slider.
    m_peakingSlider->setPageStep(peakingSteps / 10);
    m_peakingSlider->setAccessibleName(
        L10n::tr(QStringLiteral("Focus-peaking sensitivity"), "Settings section"));
    control->addWidget(m_peakingSlider, 1);
    control->addWidget(m_peakingReadout);
    layout->addLayout(control);

    // Maps a position to the stored fraction, for example 370 of 1000 to 0.37. The cast to double
    // makes this a floating-point division; an integer one would give 0 for all positions below
    // the top.
    connect(m_peakingSlider, &QSlider::valueChanged, this,
            [this](int value) { m_appState.setPeakingSensitivity(double(value) / peakingSteps); });
    connect(&m_appState, &AppState::peakingSensitivityChanged, this, &SettingsView::refreshPreferences);
    return box;
}

QWidget* SettingsView::keepersSection()
{
    auto [box, layout] = section("keepersSection", 8);
    // The section's title is the switch's label.
    m_keepersToggle = new SettingsToggle(L10n::tr(QStringLiteral("Keepers only"), "Settings section"),
                                         QStringLiteral("star.circle"), 13, QFont::DemiBold, 0.9, box);
    layout->addWidget(m_keepersToggle);
    layout->addWidget(description(
        L10n::tr(QStringLiteral("After the active filter, show only each burst group's suggested keeper."),
                 "Settings keepers"),
        box));
    connect(m_keepersToggle, &SettingsToggle::toggled, this,
            [this](bool on) { m_appState.setKeepersOnly(on); });
    connect(&m_appState, &AppState::keepersOnlyChanged, this, &SettingsView::refreshPreferences);
    return box;
}

// Builds the two overlay switches and then loads the values of all the preference controls, those
// of the blur, peaking and keepers sections included.
QWidget* SettingsView::overlaysSection()
{
    auto [box, layout] =
        section("overlaysSection", 10, L10n::tr(QStringLiteral("Default loupe overlays"), "Settings section"),
                QStringLiteral("rectangle.on.rectangle"));
    layout->addWidget(
        description(L10n::tr(QStringLiteral("Which overlays are on when you first open a photo in the "
                                            "loupe."),
                             "Settings overlays"),
                    box));
    m_peakingToggle = new SettingsToggle(L10n::tr(QStringLiteral("Focus peaking"), "Settings overlay toggle"),
                                         QStringLiteral("circle.dashed"), 13, QFont::Normal, 1, box);
    m_histogramToggle = new SettingsToggle(L10n::tr(QStringLiteral("Histogram"), "Settings overlay toggle"),
                                           QStringLiteral("waveform.path.ecg"), 13, QFont::Normal, 1, box);
    layout->addWidget(m_peakingToggle);
    layout->addWidget(m_histogramToggle);
    connect(m_peakingToggle, &SettingsToggle::toggled, this,
            [this](bool on) { m_appState.setPeakingDefaultOn(on); });
    connect(m_histogramToggle, &SettingsToggle::toggled, this,
            [this](bool on) { m_appState.setHistogramDefaultOn(on); });
    connect(&m_appState, &AppState::peakingDefaultOnChanged, this, &SettingsView::refreshPreferences);
    connect(&m_appState, &AppState::histogramDefaultOnChanged, this, &SettingsView::refreshPreferences);
    // The refresh dereferences both sliders, their readouts, the soft count and the three switches
    // without checking them, so the other three sections have to be built before this one.
    refreshPreferences();
    return box;
}

void SettingsView::refreshPreferences()
{
    // The controls show the settings as they are; moving them here writes nothing back.
    const double threshold = m_appState.blurThreshold();
    {
        // Without the blocker a stored fraction would be lost: 42.6 puts the handle at 43, and
        // valueChanged would write 43 back as the new threshold.
        const QSignalBlocker blocker(m_blurSlider);
        m_blurSlider->setValue(int(std::lround(threshold)));
    }
    m_blurReadout->setText(QString::asprintf("%.0f", threshold));
    const double sensitivity = m_appState.peakingSensitivity();
    {
        const QSignalBlocker blocker(m_peakingSlider);
        m_peakingSlider->setValue(int(std::lround(sensitivity * peakingSteps)));
    }
    // Shows whole percents while the slider moves in finer steps, so neighbouring positions can
    // share a readout: 0.371 and 0.372 both show 37%.
    m_peakingReadout->setText(QString::asprintf("%.0f%%", sensitivity * 100));
    for (auto [toggle, on] : {std::pair{m_keepersToggle, m_appState.keepersOnly()},
                              std::pair{m_peakingToggle, m_appState.peakingDefaultOn()},
                              std::pair{m_histogramToggle, m_appState.histogramDefaultOn()}}) {
        // The blocker lives for one turn of the loop, so each switch is silenced only while its
        // own state is set, and toggled does not reach the setters.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
        toggle->update();
    }
    refreshSoftCount();
}

// Counts against the threshold held by the state, not the slider's rounded position. With 12 soft
// photos among 340 it reads "12 of 340 photos currently soft"; the second number covers all
// assets, whatever filter is active.
void SettingsView::refreshSoftCount()
{
    const QList<Asset>& assets = m_appState.assets();
    m_softCount->setText(L10n::trf(QStringLiteral("%lld of %lld photos currently soft"),
                                   {softCount(assets, m_appState.blurThreshold()), assets.size()},
                                   "Settings blur"));
}

} // namespace tarvo
