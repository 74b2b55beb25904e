// Key presses reduced to strokes: positional digits and named keys on the X11 and macOS key
// numberings and, without a native code, from the toolkit's key; typed characters for
// everything else.

#include "Input/KeyStroke.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using Key = KeyStroke::Key;
using Kind = KeyStroke::Key::Kind;
using M = KeyStroke::Modifier;
using N = KeyStroke::KeyNumbering;

struct Case {
    const char* name;
    KeyStroke::Input input;
    KeyStroke expected;
};

// levelThree marks a press made with AltGr held. It is separate from mods: the German AltGr-8 row
// passes no modifier at all and still expects option.
KeyStroke::Input xkb(std::uint32_t code, int qtKey, const QString& text, Qt::KeyboardModifiers mods = {},
                     bool levelThree = false)
{
    return {qtKey, text, mods, code, N::xkb, levelThree};
}
KeyStroke::Input mac(std::uint32_t code, int qtKey, const QString& text, Qt::KeyboardModifiers mods = {})
{
    return {qtKey, text, mods, code, N::mac, false};
}
// Code 0 with no numbering leaves only the toolkit's key, the text and the modifiers to go by.
KeyStroke::Input synthetic(int qtKey, const QString& text, Qt::KeyboardModifiers mods = {})
{
    return {qtKey, text, mods, 0, N::none, false};
}
KeyStroke stroke(Key key, KeyStroke::Modifiers mods = {})
{
    return {std::move(key), mods};
}
KeyStroke glyph(const char* text, KeyStroke::Modifiers mods = {})
{
    return {Key::glyphKey(QString::fromUtf8(text)), mods};
}

// Position decides digits: X11 codes 10 to 19 are the number row from 1 to 0, so code 10 typing
// '&' is still 1. With Shift, a press stays a digit only if its text reads as a number; otherwise
// the typed character counts, as with '!'. The 0 key is the exception and remains 0 even when it
// types ')'.
TEST(KeyStroke, ReducesPressesToKeysAndModifiers)
{
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    // The toolkit's modifiers are renamed: Ctrl becomes command, Meta control, and Alt or AltGr
    // option, while the keypad flag is dropped. A letter from a non-Latin layout falls back to the
    // US character of its position, so code 33 typing 'з' gives p, but the Latin ü on code 34
    // stays ü. Letters are lowered, so Caps Lock leaves no trace. Text that is empty or longer
    // than one character ends up unbound unless the key is a digit or a named one.
    const QList<Case> cases{
        {"US Shift-0 types ')' and is still the 0 key", xkb(19, Qt::Key_ParenRight, ")", shift),
         stroke(Key::digitKey(0), M::shift)},
        {"US Shift-1 types '!'", xkb(10, Qt::Key_Exclam, "!", shift), glyph("!", M::shift)},
        {"French 1 key without Shift types '&'", xkb(10, Qt::Key_Ampersand, "&"), stroke(Key::digitKey(1))},
        {"French Shift-1 types '1'", xkb(10, Qt::Key_1, "1", shift), stroke(Key::digitKey(1), M::shift)},
        {"keypad 5 equals the number row's", xkb(84, Qt::Key_5, "5", keypad), stroke(Key::digitKey(5))},
        {"keypad Shift-5 still typing 5", xkb(84, Qt::Key_5, "5", keypad | shift),
         stroke(Key::digitKey(5), M::shift)},
        {"keypad 1 with Num Lock off is End", xkb(87, Qt::Key_End, "", keypad),
         stroke(Key::named(Kind::end))},
        {"keypad 5 with Num Lock off types nothing", xkb(84, Qt::Key_Clear, "", keypad),
         stroke(Key::named(Kind::unbound))},
        {"Return", xkb(36, Qt::Key_Return, "\r"), stroke(Key::named(Kind::ret))},
        {"Down where the keycodes are not evdev's (104 is evdev's keypad Enter)", xkb(104, Qt::Key_Down, ""),
         stroke(Key::named(Kind::down))},
        {"Caps Lock remapped to Escape", xkb(66, Qt::Key_Escape, "\x1b"), stroke(Key::named(Kind::escape))},
        {"keypad Enter gives return", xkb(104, Qt::Key_Enter, "\r", keypad), stroke(Key::named(Kind::ret))},
        {"Shift-Tab", xkb(23, Qt::Key_Backtab, "", shift), stroke(Key::named(Kind::tab), M::shift)},
        {"Ctrl-Return is not looked up by position", xkb(36, Qt::Key_Return, "\r", Qt::ControlModifier),
         stroke(Key::named(Kind::unbound), M::command)},
        {"Shift-P", xkb(33, Qt::Key_P, "P", shift), glyph("p", M::shift)},
        {"Caps Lock P is plain p", xkb(33, Qt::Key_P, "P"), glyph("p")},
        {"AZERTY a", xkb(24, Qt::Key_A, "a"), glyph("a")},
        {"Ctrl-F carries a control character", xkb(41, Qt::Key_F, "\x06", Qt::ControlModifier),
         glyph("f", M::command)},
        {"Ctrl-comma", xkb(59, Qt::Key_Comma, ",", Qt::ControlModifier), glyph(",", M::command)},
        {"Meta-A is Control", xkb(38, Qt::Key_A, "a", Qt::MetaModifier), glyph("a", M::control)},
        {"Alt-P", xkb(33, Qt::Key_P, "p", Qt::AltModifier), glyph("p", M::option)},
        {"German AltGr-8 types '[' and is no digit", xkb(17, Qt::Key_BracketLeft, "[", {}, true),
         glyph("[", M::option)},
        {"Russian P key", xkb(33, 0x0417, "з"), glyph("p")},
        {"Russian Shift-P key", xkb(33, 0x0417, "З", shift), glyph("p", M::shift)},
        {"Greek C key", xkb(54, 0x03a8, "ψ"), glyph("c")},
        {"Russian [ key", xkb(34, 0x0425, "х"), glyph("[")},
        {"German ü on the [ key stays ü", xkb(34, Qt::Key_Udiaeresis, "ü"), glyph("ü")},
        {"a key typing two characters", xkb(30, Qt::Key_U, "ab"), stroke(Key::named(Kind::unbound))},
        {"a dead key", xkb(21, Qt::Key_Dead_Acute, ""), stroke(Key::named(Kind::unbound))},
        {"an unknown code types its character", xkb(200, Qt::Key_Space, " "), glyph(" ")},
        {"macOS Shift-0", mac(29, Qt::Key_ParenRight, ")", shift), stroke(Key::digitKey(0), M::shift)},
        {"macOS Shift-1", mac(18, Qt::Key_Exclam, "!", shift), glyph("!", M::shift)},
        {"macOS keypad Enter", mac(76, Qt::Key_Enter, "\x03", keypad), stroke(Key::named(Kind::ret))},
        {"synthetic Shift-0", synthetic(Qt::Key_0, "0", shift), stroke(Key::digitKey(0), M::shift)},
        {"synthetic Shift-1 typing '!'", synthetic(Qt::Key_1, "!", shift), glyph("!", M::shift)},
        {"synthetic keypad 7", synthetic(Qt::Key_7, "7", keypad), stroke(Key::digitKey(7))},
        {"synthetic keypad Enter", synthetic(Qt::Key_Enter, "\r", keypad), stroke(Key::named(Kind::ret))},
        {"synthetic Backtab", synthetic(Qt::Key_Backtab, "", shift), stroke(Key::named(Kind::tab), M::shift)},
        {"synthetic Escape", synthetic(Qt::Key_Escape, "\x1b"), stroke(Key::named(Kind::escape))},
        {"synthetic F1", synthetic(Qt::Key_F1, ""), stroke(Key::named(Kind::unbound))},
    };
    // A failing row does not stop the later ones, and its message shows both strokes in words.
    for (const Case& c : cases) {
        const KeyStroke actual = KeyStroke::from(c.input);
        EXPECT_EQ(actual, c.expected) << c.name << ": " << actual.description().toStdString()
                                      << " instead of " << c.expected.description().toStdString();
    }
}

TEST(KeyStroke, ShiftWithADigitCountsOnlyWhenTheTextReadsAsAnInteger)
{
    struct Text {
        const char* text;
        bool digit;
    };
    // Signs are accepted, so "+1" counts, and so does "12", although a key normally types one
    // character. A lone sign, empty text, a trailing letter and a twenty-digit number, too large
    // for an integer, do not count.
    for (const Text& t :
         {Text{"1", true}, Text{"+1", true}, Text{"-1", true}, Text{"12", true}, Text{"+", false},
          Text{"", false}, Text{"1a", false}, Text{"99999999999999999999", false}}) {
        // Code 10 is the 1 key throughout and only the text changes, so "12" and "-1" both yield
        // digit 1.
        const KeyStroke s = KeyStroke::from(xkb(10, Qt::Key_1, QString::fromUtf8(t.text), Qt::ShiftModifier));
        EXPECT_EQ(s.key.kind == Kind::digit, t.digit) << t.text;
        if (t.digit) {
            EXPECT_EQ(s.key.digit, 1) << "the position's digit, not the value read";
        }
    }
}

TEST(KeyStroke, KeepsOnlyTheChordAndComparesByKeyAndModifiers)
{
    // Bits 17 to 20, and no others, form the chord.
    EXPECT_EQ(KeyStroke::chord().toInt(), 0x1E0000);
    // Keypad and group-switch are outside the chord and must vanish, or a p typed with either
    // would not equal a plain p.
    const KeyStroke s =
        KeyStroke::from(synthetic(Qt::Key_P, "p", Qt::KeypadModifier | Qt::GroupSwitchModifier));
    EXPECT_EQ(s.modifiers, KeyStroke::Modifiers());
    EXPECT_FALSE(s.shift());
    // Each difference counts alone: the same character with other modifiers, or the same kind with
    // another digit.
    EXPECT_NE(glyph("p"), glyph("p", M::shift));
    EXPECT_NE(stroke(Key::digitKey(1)), stroke(Key::digitKey(2)));
    EXPECT_EQ(stroke(Key::named(Kind::tab)), stroke(Key::named(Kind::tab)));
    // The capital É is lowered without Shift being recorded, so case folding must cover letters
    // beyond ASCII.
    EXPECT_EQ(glyph("é"), KeyStroke::from(synthetic(Qt::Key_Eacute, "É")));
}

TEST(KeyStroke, FromAToolkitEventWithoutANativeCode)
{
    // The offscreen platform's presses carry no code: the toolkit's key stands in.
    const QKeyEvent shiftZero(QEvent::KeyPress, Qt::Key_0, Qt::ShiftModifier, QStringLiteral("0"));
    // Building from an event must agree with a synthetic press: with no native code, the 0 comes
    // from Qt::Key_0.
    EXPECT_EQ(KeyStroke(shiftZero), stroke(Key::digitKey(0), M::shift));
    // The keypad flag must neither change what an arrow key means nor show up among the modifiers.
    // The event carries no text, so the key alone identifies it.
    const QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::KeypadModifier);
    EXPECT_EQ(KeyStroke(down), stroke(Key::named(Kind::down)));
}

} // namespace
} // namespace tarvo
