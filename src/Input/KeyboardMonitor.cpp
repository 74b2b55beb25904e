#include "Input/KeyboardMonitor.h"

#include "State/AppState.h"
#include "State/CompareZoomState.h"
#include "State/ExportController.h"
#include "State/LoupeCommand.h"
#include "State/LoupeZoomState.h"
#include "State/RelinkMissingController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <array>

namespace tarvo {

namespace {

using Kind = KeyStroke::Key::Kind;
using Edit = CullingEditService::Edit;

// What the keys act on: compare while one is shown, else the state's view.
enum class Mode { grid, loupe, compare };

struct Context {
    AppState& state;
    std::optional<QString> target; // the active pane's photo during compare, else the cursor photo
    Mode mode;
    bool shift;
};

bool anySheetButSettingsOpen()
{
    return ShortcutHelpController::shared().isOpen() || ExportController::shared().isOpen() ||
           RelinkMissingController::shared().isOpen();
}

bool edit(Context& c, const Edit& edit)
{
    return c.state.culling().performInputCullingEdit(edit, c.target);
}

ComparePane activePane(const AppState& state)
{
    return state.compare() && state.compare()->active == CompareState::Pane::right ? ComparePane::right
                                                                                   : ComparePane::left;
}

void post(LoupeCommand::Kind kind)
{
    LoupeCommand::of(kind).post();
}

// Leaves compare first when one is shown.
void showView(Context& c, ViewMode view)
{
    if (c.mode == Mode::compare)
        c.state.compareController().exitCompare();
    c.state.setView(view);
}

// One row of the glyph table: the characters it answers (alternatives) and what it does; false
// lets the key go on.
struct GlyphRow {
    QStringView glyphs;
    bool (*run)(Context&);
};

constexpr double zoomOutFactor = 2.0 / 3.0;

// Tested in this order.
const std::array glyphRows{
    GlyphRow{u"p", [](Context& c) { return edit(c, Edit::forPick(Pick::pick)); }},
    GlyphRow{u"x", [](Context& c) { return edit(c, Edit::forPick(Pick::reject)); }},
    GlyphRow{u"u", [](Context& c) { return edit(c, Edit::forPick(Pick::none)); }},
    GlyphRow{u"c",
             [](Context& c) {
                 switch (c.mode) {
                 case Mode::compare:
                     c.state.compareController().exitCompare();
                     break;
                 case Mode::loupe:
                     c.state.compareController().enterCompareFromLoupe();
                     break;
                 case Mode::grid:
                     c.state.compareController().enterCompare();
                     break;
                 }
                 return true;
             }},
    GlyphRow{u"e",
             [](Context& c) {
                 if (!c.state.photoActionTargetID(c.target))
                     return false;
                 showView(c, ViewMode::loupe);
                 return true;
             }},
    GlyphRow{u"g",
             [](Context& c) {
                 showView(c, ViewMode::grid);
                 return true;
             }},
    GlyphRow{u"z ",
             [](Context& c) {
                 if (c.mode == Mode::compare)
                     CompareZoomState::shared().toggleActualSizeActive(activePane(c.state));
                 else if (c.mode == Mode::loupe)
                     post(LoupeCommand::Kind::toggleZoom);
                 return c.mode != Mode::grid;
             }},
    GlyphRow{u"+=",
             [](Context& c) {
                 if (c.mode == Mode::compare)
                     CompareZoomState::shared().magnifyActive(CompareZoomState::magnifyStep,
                                                              activePane(c.state));
                 else if (c.mode == Mode::loupe)
                     LoupeCommand::magnify(1.5).post();
                 return c.mode != Mode::grid;
             }},
    GlyphRow{u"-_",
             [](Context& c) {
                 if (c.mode == Mode::compare)
                     CompareZoomState::shared().magnifyActive(zoomOutFactor, activePane(c.state));
                 else if (c.mode == Mode::loupe)
                     LoupeCommand::magnify(zoomOutFactor).post();
                 return c.mode != Mode::grid;
             }},
    GlyphRow{u"s",
             [](Context& c) {
                 if (c.mode != Mode::compare)
                     return false;
                 CompareZoomState::shared().toggleSync(activePane(c.state));
                 return true;
             }},
    GlyphRow{u"o",
             [](Context& c) {
                 if (c.mode == Mode::grid)
                     return false;
                 post(LoupeCommand::Kind::toggleFocusPeaking);
                 return true;
             }},
    GlyphRow{u"h",
             [](Context& c) {
                 if (c.mode == Mode::grid)
                     return false;
                 post(c.shift ? LoupeCommand::Kind::toggleClipping : LoupeCommand::Kind::toggleHistogram);
                 return true;
             }},
    // The next four are swallowed without effect during compare.
    GlyphRow{u"i",
             [](Context& c) {
                 if (c.mode != Mode::compare)
                     c.state.toggleInfo();
                 return true;
             }},
    GlyphRow{u"a",
             [](Context& c) {
                 if (c.mode != Mode::compare)
                     c.state.toggleAutoAdvance();
                 return true;
             }},
    GlyphRow{u"]",
             [](Context& c) {
                 if (c.mode != Mode::compare)
                     c.state.jumpToScene(1);
                 return true;
             }},
    GlyphRow{u"[",
             [](Context& c) {
                 if (c.mode != Mode::compare)
                     c.state.jumpToScene(-1);
                 return true;
             }},
    GlyphRow{u",",
             [](Context&) {
                 SettingsController::shared().toggle();
                 return true;
             }},
};

// During compare every named key is taken.
void compareKey(AppState& state, Kind kind)
{
    switch (kind) {
    case Kind::escape:
        state.compareController().exitCompare();
        break;
    case Kind::tab:
        state.compareController().toggleComparePane();
        break;
    case Kind::left:
    case Kind::up:
        state.compareController().stepCompareActive(-1);
        break;
    case Kind::right:
    case Kind::down:
        state.compareController().stepCompareActive(1);
        break;
    default: // Return, Home, End: nothing
        break;
    }
}

bool namedKey(Context& c, Kind kind)
{
    AppState& state = c.state;
    const bool grid = c.mode == Mode::grid;
    const int row = std::max(state.gridColumnCount(), 1);
    switch (kind) {
    case Kind::escape:
        if (state.isSearchPresented())
            state.setIsSearchPresented(false);
        else if (!grid && LoupeZoomState::shared().isZoomed())
            post(LoupeCommand::Kind::resetFit);
        else if (!grid)
            state.setView(ViewMode::grid);
        else if (state.selectedIDs().size() >= 2)
            state.navigation().clearMultiSelection();
        return true;
    case Kind::ret:
        if (!state.photoActionTargetID(c.target))
            return false;
        if (grid)
            state.setView(ViewMode::loupe);
        return true;
    case Kind::tab:
        state.navigation().advanceToUndecided(!c.shift);
        return true;
    case Kind::home:
        state.navigation().selectFirstShown();
        return true;
    case Kind::end:
        state.navigation().selectLastShown();
        return true;
    case Kind::left:
    case Kind::right: {
        const int delta = kind == Kind::left ? -1 : 1;
        if (c.shift && grid)
            state.navigation().extendSelection(delta);
        else
            state.navigation().move(delta);
        return true;
    }
    case Kind::up:
    case Kind::down: {
        const int direction = kind == Kind::up ? -1 : 1;
        if (!grid)
            state.navigation().move(direction);
        else if (c.shift)
            state.navigation().extendSelection(direction * row);
        else
            state.navigation().move(direction * row);
        return true;
    }
    default:
        return false;
    }
}

// A menu, a combo box's list or a date picker's calendar is open: the keys are its own.
bool popupIsOpen()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWindow* window) {
        return window->isVisible() && window->type() == Qt::Popup;
    });
}

// Widgets that take keys of their own when focused. Named by class so that the keyboard need not
// depend on the widget library.
bool isControl(const QObject* object)
{
    static constexpr std::array names{"QAbstractButton",   "QAbstractSlider", "QAbstractSpinBox", "QComboBox",
                                      "QAbstractItemView", "QTabBar",         "QLineEdit"};
    return std::any_of(names.begin(), names.end(),
                       [object](const char* name) { return object->inherits(name); });
}

} // namespace

const QList<KeyboardMonitor::CommandIntercept>& KeyboardMonitor::commandIntercepts()
{
    static const QList<CommandIntercept> intercepts{
        {QStringLiteral("f"), true,
         [](AppState& state) {
             if (!state.folder() || SettingsController::shared().isOpen() || anySheetButSettingsOpen())
                 return false;
             state.setIsSearchPresented(true);
             return true;
         }},
        {QStringLiteral("a"), false,
         [](AppState& state) {
             if (state.view() != ViewMode::grid || state.compare())
                 return false;
             state.navigation().selectAllShown();
             return true;
         }},
    };
    return intercepts;
}

QStringList KeyboardMonitor::glyphBindings()
{
    QStringList glyphs;
    for (const GlyphRow& row : glyphRows)
        for (QChar glyph : row.glyphs)
            glyphs << QString(glyph);
    return glyphs;
}

QStringList KeyboardMonitor::boundTokens()
{
    QStringList tokens = glyphBindings();
    for (const CommandIntercept& intercept : commandIntercepts())
        tokens << intercept.catalogToken();
    return tokens;
}

std::optional<CullingEditService::Edit> KeyboardMonitor::cullingEdit(int digit, bool shift)
{
    if (digit >= 1 && digit <= 5)
        return Edit::forRating(digit);
    if (digit == 0)
        return shift ? Edit::clearAll() : Edit::forRating(0);
    static constexpr std::array labels{LabelColor::red, LabelColor::yellow, LabelColor::green,
                                       LabelColor::blue};
    if (digit >= 6 && digit <= 9)
        return Edit::forLabel(labels[std::size_t(digit - 6)]);
    return std::nullopt;
}

KeyboardMonitor::KeyboardMonitor(AppState& appState, QObject* parent)
    : QObject(parent), m_appState(&appState), m_focusProbe(&KeyboardMonitor::focusedControlKeepsKeys)
{
}

KeyboardMonitor::~KeyboardMonitor()
{
    if (m_installed)
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeEventFilter(this);
}

void KeyboardMonitor::install()
{
    if (m_installed)
        return;
    m_installed = true;
    ++m_installCount;
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

void KeyboardMonitor::setFocusProbe(FocusProbe probe)
{
    m_focusProbe = probe ? std::move(probe) : FocusProbe(&KeyboardMonitor::focusedControlKeepsKeys);
}

bool KeyboardMonitor::focusedControlKeepsKeys()
{
    QObject* focus = QGuiApplication::focusObject();
    if (!focus || !focus->isWidgetType())
        return false; // no focus, or the window itself
    if (focus->inherits("QTextEdit") || focus->inherits("QPlainTextEdit"))
        return !focus->property("readOnly").toBool();
    if (focus->inherits("QLineEdit"))
        return true;
    // A control that only Tab can focus got its focus from the window's focus chain (when the
    // window opened, or when the focused widget went away), never from the user: Tab is itself a
    // culling key while a folder is open.
    auto chosenByUser = [](const QObject* widget) {
        return (widget->property("focusPolicy").toInt() & Qt::ClickFocus) != 0;
    };
    for (const QObject* widget = focus; widget && widget->isWidgetType(); widget = widget->parent())
        if (isControl(widget) && widget->property("enabled").toBool() && chosenByUser(widget))
            return true;
    return false;
}

bool KeyboardMonitor::runCommandIntercept(const KeyStroke& stroke, bool claimingWhileTyping)
{
    if (stroke.key.kind != Kind::glyph ||
        stroke.modifiers != KeyStroke::Modifiers(KeyStroke::Modifier::command))
        return false;
    const QList<CommandIntercept>& intercepts = commandIntercepts();
    const auto intercept =
        std::find_if(intercepts.cbegin(), intercepts.cend(), [&](const CommandIntercept& i) {
            return i.glyph == stroke.key.glyph && i.claimsWhileTyping == claimingWhileTyping;
        });
    if (intercept == intercepts.cend() || !m_appState)
        return false;
    return intercept->run(*m_appState);
}

bool KeyboardMonitor::respond(const KeyStroke& stroke)
{
    using M = KeyStroke::Modifier;
    if (runCommandIntercept(stroke, true))
        return true;
    if (m_focusProbe())
        return false; // typing into a text field, or keys for a focused control
    AppState* state = m_appState.data();
    if (!state || !state->folder())
        return false;
    if (SettingsController::shared().isOpen()) {
        // The only key taken while the settings are shown closes them, whatever the modifiers.
        if (stroke.key == KeyStroke::Key::glyphKey(QStringLiteral(","))) {
            SettingsController::shared().toggle();
            return true;
        }
        return false;
    }
    if (anySheetButSettingsOpen())
        return false;
    if (runCommandIntercept(stroke, false))
        return true;
    if (stroke.modifiers.testAnyFlags(M::command | M::control))
        return false; // the menus' key equivalents
    if (state->isSearchPresented()) {
        // The search field is on screen but the keyboard did not reach it (the window got the
        // focus back without giving it on): what is typed is meant for the field and must never
        // become a decision or a move. Escape still closes the panel.
        if (stroke.key.kind != Kind::escape)
            return false;
        state->setIsSearchPresented(false);
        return true;
    }

    if (state->relinkController().isRelinkOfferActionable()) {
        if (stroke.key.kind == Kind::ret) {
            state->relinkController().confirmRelinkOffer();
            return true;
        }
        if (stroke.key.kind == Kind::escape) {
            state->relinkController().dismissRelinkOffer();
            return true;
        }
    }

    const bool comparing = state->compare().has_value();
    Context context{*state, std::nullopt,
                    comparing                          ? Mode::compare
                    : state->view() == ViewMode::loupe ? Mode::loupe
                                                       : Mode::grid,
                    stroke.shift()};
    if (comparing) {
        context.target = state->compareController().compareTarvoKeyTargetID();
    } else if (const std::optional<Asset> selected = state->selected()) {
        context.target = selected->id;
    }
    if (comparing && stroke.key.isNamed()) {
        compareKey(*state, stroke.key.kind);
        return true;
    }

    // A keyboard move makes the grid follow the cursor again, handled or not.
    state->navigation().noteSelectionOrigin(SelectionOrigin::keyboard);

    switch (stroke.key.kind) {
    case Kind::digit:
        if (const std::optional<Edit> digitEdit = cullingEdit(stroke.key.digit, stroke.shift()))
            return edit(context, *digitEdit);
        return false;
    case Kind::glyph:
        if (stroke.key.glyph.size() != 1)
            return false; // every bound glyph is one UTF-16 unit
        for (const GlyphRow& row : glyphRows)
            if (row.glyphs.contains(stroke.key.glyph.front()))
                return row.run(context);
        return false;
    case Kind::unbound:
        return false;
    default:
        return namedKey(context, stroke.key.kind);
    }
}

bool KeyboardMonitor::handle(const QKeyEvent& event)
{
    if (KeyPressLedger::isModifierKey(event.key()) || popupIsOpen())
        return false;
    return respond(KeyStroke(event));
}

bool KeyboardMonitor::eventFilter(QObject* watched, QEvent* event)
{
    return m_presses.filter(watched, event);
}

} // namespace tarvo
