#pragma once
// One key press reduced to what the key bindings match: the key and the modifiers that matter.
//
// Digits, Return, Tab, Escape, Home, End and the arrows are recognised by where they sit on the
// keyboard, so the rating keys work on layouts whose number row types other characters without
// Shift (French); every other key is the lower-cased character it types, so letter bindings
// follow the layout (an AZERTY "a" is "a"); on a layout without Latin letters (Cyrillic, Greek),
// a letter key counts as the Latin character it types on a US keyboard. On X11 and Wayland only the digits
// are taken from the key's place: the named keys are the symbols the keymap gives them, the same on every
// layout. With Command, Control or Option held, positions are not consulted: such strokes are the character
// the key types.
//
// The modifiers are named as the bindings name them: Command is the Ctrl key, Option the Alt key
// and Control the Meta (Super) key on Linux; AltGr, which types a key's third character as Option
// does on a Mac keyboard, counts as Option too. Caps Lock, the keypad flag and every other flag
// are never kept.

#include <QFlags>
#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace tarvo {

class KeyStroke {
public:
    enum class Modifier : std::uint32_t {
        shift = 0x20000,
        control = 0x40000,
        option = 0x80000,
        command = 0x100000,
    };
    Q_DECLARE_FLAGS(Modifiers, Modifier)
    // Every modifier a stroke keeps (0x1E0000).
    static constexpr std::uint32_t chordMask = 0x1E0000;

    struct Key {
        enum class Kind { digit, glyph, escape, ret, tab, home, end, left, right, up, down, unbound };
        Kind kind = Kind::unbound;
        int digit = 0; // digit only: 0 to 9
        QString glyph; // glyph only: one lower-cased character (a grapheme cluster)

        static Key digitKey(int value) { return {Kind::digit, value, {}}; }
        static Key glyphKey(const QString& text) { return {Kind::glyph, 0, text}; }
        static Key named(Kind kind) { return {kind, 0, {}}; }
        // Anything but a digit, a glyph and unbound.
        bool isNamed() const { return kind != Kind::digit && kind != Kind::glyph && kind != Kind::unbound; }
        bool operator==(const Key& other) const
        {
            return kind == other.kind && (kind != Kind::digit || digit == other.digit) &&
                   (kind != Kind::glyph || glyph == other.glyph);
        }
    };

    // Which numbering the key event's native codes follow.
    enum class KeyNumbering {
        none, // no usable native code (synthetic events, the offscreen platform): the toolkit's key
        xkb,  // X11 and Wayland keycodes (evdev + 8), the event's native scan code
        mac,  // macOS virtual key codes, the event's native virtual key
    };

    // What a key press carries, as the toolkit reports it.
    struct Input {
        int qtKey = 0; // Qt::Key
        QString text;  // the typed text, modifiers applied as the toolkit applies them
        Qt::KeyboardModifiers qtModifiers;
        std::uint32_t nativeCode = 0; // in `numbering`
        KeyNumbering numbering = KeyNumbering::none;
        bool levelThree = false; // AltGr held (X11, Wayland): counts as Option
    };

    Key key;
    Modifiers modifiers;

    KeyStroke() = default;
    KeyStroke(Key key, Modifiers modifiers) : key(std::move(key)), modifiers(modifiers & chord()) {}
    // From a key press of the application's windows. Never fails.
    explicit KeyStroke(const QKeyEvent& event);
    static KeyStroke from(const Input& input);

    static Modifiers chord() { return Modifiers::fromInt(chordMask); }
    static Modifiers modifiersOf(Qt::KeyboardModifiers modifiers, bool levelThree = false);
    // The numbering of this process's platform when a code is present.
    static KeyNumbering platformNumbering();
    // The positional key of a native code, or none.
    static std::optional<Key> position(std::uint32_t code, KeyNumbering numbering);

    bool shift() const { return modifiers.testFlag(Modifier::shift); }
    bool has(Modifier modifier) const { return modifiers.testFlag(modifier); }
    // "cmd+shift+z", "p", "digit 3", "escape": for messages and tests.
    QString description() const;

    bool operator==(const KeyStroke& other) const { return key == other.key && modifiers == other.modifiers; }
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KeyStroke::Modifiers)

} // namespace tarvo
