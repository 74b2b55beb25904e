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

// Whether performing `edit` would act: a photo to act on, or the reason decisions are paused to
// tell.
bool mayEdit(const Context& c)
{
    return c.state.culling().takesInputCullingEdit(c.target);
}

void edit(Context& c, const Edit& edit)
{
    c.state.culling().performInputCullingEdit(edit, c.target);
}

bool always(const Context&)
{
    return true;
}

bool outsideTheGrid(const Context& c)
{
    return c.mode != Mode::grid;
}

bool comparing(const Context& c)
{
    return c.mode == Mode::compare;
}

bool hasPhotoToOpen(const Context& c)
{
    return c.state.photoActionTargetID(c.target).has_value();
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

// One row of the glyph table: the characters it answers (alternatives), whether it takes the key
// (else the key goes on) and what it then does.
struct GlyphRow {
    QStringView glyphs;
    bool (*takes)(const Context&);
    void (*run)(Context&);
};

constexpr double zoomOutFactor = 2.0 / 3.0;

// Tested in this order.
const std::array glyphRows{
    GlyphRow{u"p", mayEdit, [](Context& c) { edit(c, Edit::forPick(Pick::pick)); }},
    GlyphRow{u"x", mayEdit, [](Context& c) { edit(c, Edit::forPick(Pick::reject)); }},
    GlyphRow{u"u", mayEdit, [](Context& c) { edit(c, Edit::forPick(Pick::none)); }},
    GlyphRow{u"c", always,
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
             }},
    GlyphRow{u"e", hasPhotoToOpen, [](Context& c) { showView(c, ViewMode::loupe); }},
    GlyphRow{u"g", always, [](Context& c) { showView(c, ViewMode::grid); }},
    GlyphRow{u"z ", outsideTheGrid,
             [](Context& c) {
                 if (c.mode == Mode::compare)
                     CompareZoomState::shared().toggleActualSizeActive(activePane(c.state));
                 else
                     post(LoupeCommand::Kind::toggleZoom);
             }},
    GlyphRow{u"+=", outsideTheGrid,
             [](Context& c) {
                 if (c.mode == Mode::compare)
                     CompareZoomState::shared().magnifyActive(CompareZoomState::magnifyStep,
                                                              activePane(c.state));
                 else
                     LoupeCommand::magnify(1.5).post();
             }},
    GlyphRow{u"-_", outsideTheGrid,
             [](Context& c) {
                 if (c.mode == Mode::compare)
                     CompareZoomState::shared().magnifyActive(zoomOutFactor, activePane(c.state));
                 else
                     LoupeCommand::magnify(zoomOutFactor).post();
             }},
    GlyphRow{u"s", comparing, [](Context& c) { CompareZoomState::shared().toggleSync(activePane(c.state)); }},
    GlyphRow{u"o", outsideTheGrid, [](Context&) { post(LoupeCommand::Kind::toggleFocusPeaking); }},
    GlyphRow{u"h", outsideTheGrid,
             [](Context& c) {
                 post(c.shift ? LoupeCommand::Kind::toggleClipping : LoupeCommand::Kind::toggleHistogram);
             }},
    // The next four are swallowed without effect during compare.
    GlyphRow{u"i", always,
             [](Context& c) {
                 if (c.mode != Mode::compare)
                     c.state.toggleInfo();
             }},
    GlyphRow{u"a", always,
             [](Context& c) {
                 if (c.mode != Mode::compare)
                     c.state.toggleAutoAdvance();
             }},
    GlyphRow{u"]", always,
             [](Context& c) {
                 if (c.mode != Mode::compare)
                     c.state.jumpToScene(1);
             }},
    GlyphRow{u"[", always,
             [](Context& c) {
                 if (c.mode != Mode::compare)
                     c.state.jumpToScene(-1);
             }},
    GlyphRow{u",", always, [](Context&) { SettingsController::shared().toggle(); }},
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

bool takesNamedKey(const Context& c, Kind kind)
{
    switch (kind) {
    case Kind::escape:
    case Kind::tab:
    case Kind::home:
    case Kind::end:
    case Kind::left:
    case Kind::right:
    case Kind::up:
    case Kind::down:
        return true;
    case Kind::ret:
        return hasPhotoToOpen(c);
    default:
        return false;
    }
}

void namedKey(Context& c, Kind kind)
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
        break;
    case Kind::ret:
        if (grid)
            state.setView(ViewMode::loupe);
        break;
    case Kind::tab:
        state.navigation().advanceToUndecided(!c.shift);
        break;
    case Kind::home:
        state.navigation().selectFirstShown();
        break;
    case Kind::end:
        state.navigation().selectLastShown();
        break;
    case Kind::left:
    case Kind::right: {
        const int delta = kind == Kind::left ? -1 : 1;
        if (c.shift && grid)
            state.navigation().extendSelection(delta);
        else
            state.navigation().move(delta);
        break;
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
        break;
    }
    default:
        break;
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
             return state.folder() && !SettingsController::shared().isOpen() && !anySheetButSettingsOpen();
         },
         [](AppState& state) { state.setIsSearchPresented(true); }},
        {QStringLiteral("a"), false,
         [](AppState& state) { return state.view() == ViewMode::grid && !state.compare(); },
         [](AppState& state) { state.navigation().selectAllShown(); }},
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

KeyboardMonitor::Work KeyboardMonitor::commandIntercept(const KeyStroke& stroke, bool claimingWhileTyping)
{
    if (stroke.key.kind != Kind::glyph ||
        stroke.modifiers != KeyStroke::Modifiers(KeyStroke::Modifier::command))
        return {};
    const QList<CommandIntercept>& intercepts = commandIntercepts();
    const auto intercept =
        std::find_if(intercepts.cbegin(), intercepts.cend(), [&](const CommandIntercept& i) {
            return i.glyph == stroke.key.glyph && i.claimsWhileTyping == claimingWhileTyping;
        });
    AppState* state = m_appState.data();
    if (intercept == intercepts.cend() || !state || !intercept->takes(*state))
        return {};
    return [state, run = intercept->run] { run(*state); };
}

KeyboardMonitor::Resolution KeyboardMonitor::resolve(const KeyStroke& stroke)
{
    using M = KeyStroke::Modifier;
    if (Work intercept = commandIntercept(stroke, true))
        return {std::move(intercept)};
    if (m_focusProbe())
        return {}; // typing into a text field, or keys for a focused control
    AppState* state = m_appState.data();
    if (!state || !state->folder())
        return {};
    if (SettingsController::shared().isOpen()) {
        // The only key taken while the settings are shown closes them, whatever the modifiers.
        if (stroke.key == KeyStroke::Key::glyphKey(QStringLiteral(",")))
            return {[] { SettingsController::shared().toggle(); }};
        return {};
    }
    if (anySheetButSettingsOpen())
        return {};
    if (Work intercept = commandIntercept(stroke, false))
        return {std::move(intercept)};
    if (stroke.modifiers.testAnyFlags(M::command | M::control))
        return {}; // the menus' key equivalents
    if (state->isSearchPresented()) {
        // The search field is on screen but the keyboard did not reach it (the window got the
        // focus back without giving it on): what is typed is meant for the field and must never
        // become a decision or a move. Escape still closes the panel.
        if (stroke.key.kind != Kind::escape)
            return {};
        return {[state] { state->setIsSearchPresented(false); }};
    }

    if (state->relinkController().isRelinkOfferActionable()) {
        if (stroke.key.kind == Kind::ret)
            return {[state] { state->relinkController().confirmRelinkOffer(); }};
        if (stroke.key.kind == Kind::escape)
            return {[state] { state->relinkController().dismissRelinkOffer(); }};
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
    if (comparing && stroke.key.isNamed())
        return {[state, kind = stroke.key.kind] { compareKey(*state, kind); }};

    // From here on the stroke is a keyboard move or a decision, handled or not.
    switch (stroke.key.kind) {
    case Kind::digit:
        if (const std::optional<Edit> digitEdit = cullingEdit(stroke.key.digit, stroke.shift());
            digitEdit && mayEdit(context))
            return {[context, change = *digitEdit]() mutable { edit(context, change); }, true};
        return {{}, true};
    case Kind::glyph:
        if (stroke.key.glyph.size() != 1)
            return {{}, true}; // every bound glyph is one UTF-16 unit
        for (const GlyphRow& row : glyphRows)
            if (row.glyphs.contains(stroke.key.glyph.front())) {
                if (!row.takes(context))
                    return {{}, true};
                return {[context, run = row.run]() mutable { run(context); }, true};
            }
        return {{}, true};
    case Kind::unbound:
        return {{}, true};
    default:
        if (!takesNamedKey(context, stroke.key.kind))
            return {{}, true};
        return {[context, kind = stroke.key.kind]() mutable { namedKey(context, kind); }, true};
    }
}

bool KeyboardMonitor::respond(const KeyStroke& stroke)
{
    const Resolution resolution = resolve(stroke);
    // A keyboard move makes the grid follow the cursor again, handled or not.
    if (resolution.keyboardMove && m_appState)
        m_appState->navigation().noteSelectionOrigin(SelectionOrigin::keyboard);
    if (!resolution.work)
        return false;
    resolution.work();
    return true;
}

// Modifier presses and keys meant for an open popup never reach the bindings.
bool KeyboardMonitor::bindingsHear(const QKeyEvent& event)
{
    return !KeyPressLedger::isModifierKey(event.key()) && !popupIsOpen();
}

bool KeyboardMonitor::handle(const QKeyEvent& event)
{
    return bindingsHear(event) && respond(KeyStroke(event));
}

bool KeyboardMonitor::wouldHandle(const QKeyEvent& event)
{
    return bindingsHear(event) && bool(resolve(KeyStroke(event)).work);
}

bool KeyboardMonitor::eventFilter(QObject* watched, QEvent* event)
{
    return m_presses.filter(watched, event);
}

} // namespace tarvo
