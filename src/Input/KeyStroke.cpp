#include "Input/KeyStroke.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

namespace tarvo {

namespace {

using Kind = KeyStroke::Key::Kind;

struct Position {
    std::uint32_t code;
    Kind kind;
    int digit;
};

// X keycodes (evdev + 8) of the keys matched by position.
constexpr std::array xkbPositions{
    Position{19, Kind::digit, 0},  Position{90, Kind::digit, 0}, Position{10, Kind::digit, 1},
    Position{87, Kind::digit, 1},  Position{11, Kind::digit, 2}, Position{88, Kind::digit, 2},
    Position{12, Kind::digit, 3},  Position{89, Kind::digit, 3}, Position{13, Kind::digit, 4},
    Position{83, Kind::digit, 4},  Position{14, Kind::digit, 5}, Position{84, Kind::digit, 5},
    Position{15, Kind::digit, 6},  Position{85, Kind::digit, 6}, Position{16, Kind::digit, 7},
    Position{79, Kind::digit, 7},  Position{17, Kind::digit, 8}, Position{80, Kind::digit, 8},
    Position{18, Kind::digit, 9},  Position{81, Kind::digit, 9}, Position{36, Kind::ret, 0},
    Position{104, Kind::ret, 0},   Position{23, Kind::tab, 0},   Position{9, Kind::escape, 0},
    Position{110, Kind::home, 0},  Position{115, Kind::end, 0},  Position{113, Kind::left, 0},
    Position{114, Kind::right, 0}, Position{116, Kind::down, 0}, Position{111, Kind::up, 0},
};

// macOS virtual key codes of the same keys.
constexpr std::array macPositions{
    Position{29, Kind::digit, 0},  Position{82, Kind::digit, 0}, Position{18, Kind::digit, 1},
    Position{83, Kind::digit, 1},  Position{19, Kind::digit, 2}, Position{84, Kind::digit, 2},
    Position{20, Kind::digit, 3},  Position{85, Kind::digit, 3}, Position{21, Kind::digit, 4},
    Position{86, Kind::digit, 4},  Position{23, Kind::digit, 5}, Position{87, Kind::digit, 5},
    Position{22, Kind::digit, 6},  Position{88, Kind::digit, 6}, Position{26, Kind::digit, 7},
    Position{89, Kind::digit, 7},  Position{28, Kind::digit, 8}, Position{91, Kind::digit, 8},
    Position{25, Kind::digit, 9},  Position{92, Kind::digit, 9}, Position{36, Kind::ret, 0},
    Position{76, Kind::ret, 0},    Position{48, Kind::tab, 0},   Position{53, Kind::escape, 0},
    Position{115, Kind::home, 0},  Position{119, Kind::end, 0},  Position{123, Kind::left, 0},
    Position{124, Kind::right, 0}, Position{125, Kind::down, 0}, Position{126, Kind::up, 0},
};

// The keypad's digit keys: with Num Lock off (X11, Wayland) they type Home, End and the arrows,
// which is what they then are.
constexpr std::array xkbKeypadDigits{90u, 87u, 88u, 89u, 83u, 84u, 85u, 79u, 80u, 81u};

bool isXkbKeypadDigit(std::uint32_t code)
{
    return std::find(xkbKeypadDigits.begin(), xkbKeypadDigits.end(), code) != xkbKeypadDigits.end();
}

// The positional key of a toolkit key, for presses without a native code; Shift-Tab arrives as
// Backtab.
std::optional<KeyStroke::Key> positionOfQtKey(int qtKey)
{
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return KeyStroke::Key::digitKey(qtKey - Qt::Key_0);
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KeyStroke::Key::named(Kind::ret);
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return KeyStroke::Key::named(Kind::tab);
    case Qt::Key_Escape:
        return KeyStroke::Key::named(Kind::escape);
    case Qt::Key_Home:
        return KeyStroke::Key::named(Kind::home);
    case Qt::Key_End:
        return KeyStroke::Key::named(Kind::end);
    case Qt::Key_Left:
        return KeyStroke::Key::named(Kind::left);
    case Qt::Key_Right:
        return KeyStroke::Key::named(Kind::right);
    case Qt::Key_Up:
        return KeyStroke::Key::named(Kind::up);
    case Qt::Key_Down:
        return KeyStroke::Key::named(Kind::down);
    default:
        return std::nullopt;
    }
}

bool hasControlCharacter(const QString& text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// The character the key itself types, from the toolkit's key code: what a Ctrl or Meta press
// types once the control layer is set aside (Ctrl-F has the text U+0006, its key is "F").
QString textOfQtKey(int qtKey)
{
    if (qtKey < 0x20 || qtKey >= 0x01000000) // special keys are numbered above Unicode
        return {};
    const char32_t code = char32_t(qtKey);
    return QString::fromUcs4(&code, 1);
}

// The character a key types on a US keyboard, by X keycode: the letter keys and the punctuation
// keys that carry bindings.
constexpr std::array<std::pair<std::uint32_t, char>, 29> xkbLatinKeys{{
    {24, 'q'}, {25, 'w'}, {26, 'e'}, {27, 'r'}, {28, 't'}, {29, 'y'}, {30, 'u'}, {31, 'i'},
    {32, 'o'}, {33, 'p'}, {34, '['}, {35, ']'}, {38, 'a'}, {39, 's'}, {40, 'd'}, {41, 'f'},
    {42, 'g'}, {43, 'h'}, {44, 'j'}, {45, 'k'}, {46, 'l'}, {52, 'z'}, {53, 'x'}, {54, 'c'},
    {55, 'v'}, {56, 'b'}, {57, 'n'}, {58, 'm'}, {59, ','},
}};

// A layout without Latin letters (Cyrillic, Greek...) would leave every letter binding out of
// reach: a letter of another script counts as the Latin character of the same key. Latin layouts
// type Latin letters and are never touched.
std::optional<QString> latinFallback(const QString& text, const KeyStroke::Input& input)
{
    if (input.numbering != KeyStroke::KeyNumbering::xkb || text.size() != 1)
        return std::nullopt;
    const QChar typed = text.front();
    if (!typed.isLetter() || typed.script() == QChar::Script_Latin)
        return std::nullopt;
    for (const auto& [code, latin] : xkbLatinKeys)
        if (code == input.nativeCode)
            return QString(QChar::fromLatin1(latin));
    return std::nullopt;
}

// Step 2: the typed text, lower-cased.
QString typedText(const KeyStroke::Input& input, KeyStroke::Modifiers modifiers)
{
    using M = KeyStroke::Modifier;
    QString text = input.text;
    if (modifiers.testAnyFlags(M::command | M::control)) {
        // The toolkit applies the control layer; the key code still says which key it is.
        const QString fromKey = textOfQtKey(input.qtKey);
        if (!fromKey.isEmpty() || hasControlCharacter(text))
            text = fromKey;
    } else if (modifiers.testFlag(M::option) && (text.isEmpty() || hasControlCharacter(text))) {
        text = textOfQtKey(input.qtKey);
    }
    if (hasControlCharacter(text))
        text.clear(); // Escape's, Return's and Backspace's own characters bind nothing
    if (std::optional<QString> latin = latinFallback(text, input))
        return *latin;
    return text.toLower();
}

int graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// An optional sign and at least one ASCII digit, within the signed 64-bit range.
bool readsAsInteger(const QString& text)
{
    qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (text.size() <= start)
        return false;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    bool ok = false;
    (void)text.toLongLong(&ok);
    return ok;
}

// On X11 and Wayland the named keys are what the keymap says they are: Return, Tab, Escape, Home,
// End and the arrows type the same symbol on every layout, and the symbol still holds where the
// keycodes do not follow the evdev numbering (an older X server, some remote desktops) or where
// the user moved a key (Caps Lock as Escape). Only the digits need the key's place.
std::optional<KeyStroke::Key> xkbPosition(const KeyStroke::Input& input)
{
    const bool typesDigit = input.qtKey >= Qt::Key_0 && input.qtKey <= Qt::Key_9;
    if (!typesDigit)
        if (std::optional<KeyStroke::Key> named = positionOfQtKey(input.qtKey))
            return named; // also a keypad digit key with Num Lock off: Home, End or an arrow
    if (isXkbKeypadDigit(input.nativeCode) && !typesDigit)
        return std::nullopt; // the keypad's 5 with Num Lock off
    std::optional<KeyStroke::Key> coded = KeyStroke::position(input.nativeCode, KeyStroke::KeyNumbering::xkb);
    if (coded && coded->kind != Kind::digit)
        return std::nullopt; // a key moved away from Return, an arrow...: what it types now
    return coded;
}

// The X modifier Mod5, which the keyboard layouts give to AltGr (ISO_Level3_Shift).
constexpr quint32 xkbLevelThreeMask = 0x80;

} // namespace

KeyStroke::Modifiers KeyStroke::modifiersOf(Qt::KeyboardModifiers modifiers, bool levelThree)
{
    Modifiers result;
    if (modifiers.testFlag(Qt::ShiftModifier))
        result |= Modifier::shift;
    // Qt names the Command key Control on macOS and the Ctrl key Control elsewhere: either way it
    // is the key the desktop's menu shortcuts use.
    if (modifiers.testFlag(Qt::ControlModifier))
        result |= Modifier::command;
    if (modifiers.testFlag(Qt::MetaModifier))
        result |= Modifier::control;
    // AltGr types a key's third character, as Option does on a Mac keyboard.
    if (modifiers.testFlag(Qt::AltModifier) || levelThree)
        result |= Modifier::option;
    return result;
}

KeyStroke::KeyNumbering KeyStroke::platformNumbering()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == u"xcb" || platform.startsWith(u"wayland"))
        return KeyNumbering::xkb;
    if (platform == u"cocoa")
        return KeyNumbering::mac;
    return KeyNumbering::none;
}

std::optional<KeyStroke::Key> KeyStroke::position(std::uint32_t code, KeyNumbering numbering)
{
    auto find = [code](const auto& table) -> std::optional<Key> {
        for (const Position& entry : table)
            if (entry.code == code)
                return entry.kind == Kind::digit ? Key::digitKey(entry.digit) : Key::named(entry.kind);
        return std::nullopt;
    };
    switch (numbering) {
    case KeyNumbering::xkb:
        return find(xkbPositions);
    case KeyNumbering::mac:
        return find(macPositions);
    case KeyNumbering::none:
        break;
    }
    return std::nullopt;
}

KeyStroke::KeyStroke(const QKeyEvent& event)
{
    Input input{event.key(), event.text(), event.modifiers(), 0, KeyNumbering::none, false};
    switch (platformNumbering()) {
    case KeyNumbering::xkb:
        input.nativeCode = event.nativeScanCode();
        input.levelThree = (event.nativeModifiers() & xkbLevelThreeMask) != 0;
        break;
    case KeyNumbering::mac:
        input.nativeCode = event.nativeVirtualKey();
        break;
    case KeyNumbering::none:
        break;
    }
    // A synthetic press carries no code; the toolkit's key stands in for the position.
    if (input.nativeCode != 0 || platformNumbering() == KeyNumbering::mac)
        input.numbering = platformNumbering();
    *this = from(input);
}

KeyStroke KeyStroke::from(const Input& input)
{
    const Modifiers modifiers = modifiersOf(input.qtModifiers, input.levelThree);
    const QString text = typedText(input, modifiers);
    auto glyphOrUnbound = [&] {
        return KeyStroke(graphemeCount(text) == 1 ? Key::glyphKey(text) : Key::named(Kind::unbound),
                         modifiers);
    };

    if (modifiers.testAnyFlags(Modifier::command | Modifier::control | Modifier::option))
        return glyphOrUnbound();

    std::optional<Key> positional;
    if (input.numbering == KeyNumbering::none) {
        positional = positionOfQtKey(input.qtKey);
    } else if (input.numbering == KeyNumbering::xkb) {
        positional = xkbPosition(input);
    } else {
        positional = position(input.nativeCode, input.numbering);
    }
    if (!positional)
        return glyphOrUnbound();
    if (positional->kind != Kind::digit)
        return KeyStroke(*positional, modifiers);
    // Shift-0 stays the 0 key on every layout; Shift with 1 to 9 counts only where it still types
    // a number (French), not where it types punctuation (US "!").
    if (positional->digit == 0 || !modifiers.testFlag(Modifier::shift) || readsAsInteger(text))
        return KeyStroke(*positional, modifiers);
    return glyphOrUnbound();
}

QString KeyStroke::description() const
{
    QStringList parts;
    if (has(Modifier::command))
        parts << QStringLiteral("cmd");
    if (has(Modifier::control))
        parts << QStringLiteral("ctrl");
    if (has(Modifier::option))
        parts << QStringLiteral("opt");
    if (has(Modifier::shift))
        parts << QStringLiteral("shift");
    static constexpr std::array names{"digit", "glyph", "escape", "return", "tab",  "home",
                                      "end",   "left",  "right",  "up",     "down", "unbound"};
    if (key.kind == Kind::digit)
        parts << QStringLiteral("digit %1").arg(key.digit);
    else if (key.kind == Kind::glyph)
        parts << QStringLiteral("\"%1\"").arg(key.glyph);
    else
        parts << QString::fromLatin1(names[std::size_t(key.kind)]);
    return parts.join(u'+');
}

} // namespace tarvo
