#pragma once
// The vocabulary of zoom, pan and overlay commands, carried from the keyboard to whoever shows the
// photo on the notification "TarvoLoupeCommand" (user-info key "command").

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarvo {

struct LoupeCommand {
    enum class Kind {
        magnify,            // multiply the magnification by `multiplier`, centre kept
        pan,                // move the visible area by dx × its width and dy × its height
        toggleZoom,         // at fit: actual size, otherwise back to fit
        actualSize,         // magnification 1.0
        resetFit,           // the fit magnification
        toggleFocusPeaking, // overlay switches
        toggleHistogram,
        toggleClipping,
    };

    Kind kind = Kind::resetFit;
    double multiplier = 1; // magnify only
    double dx = 0;         // pan only
    double dy = 0;         // pan only

    static LoupeCommand magnify(double multiplier) { return {Kind::magnify, multiplier, 0, 0}; }
    static LoupeCommand pan(double dx, double dy) { return {Kind::pan, 1, dx, dy}; }
    static LoupeCommand of(Kind kind) { return {kind, 1, 0, 0}; }

    // Same case and, for magnify and pan, the same payload.
    bool operator==(const LoupeCommand& other) const;

    static const QString& notificationName();
    static const QString& userInfoKey(); // "command"

    // Posts the command; every observer runs before this returns. A command posted while nobody
    // listens is lost.
    void post() const;

    // The command carried by a notification, or nothing when the entry is missing or of another type.
    static std::optional<LoupeCommand> from(const QVariantMap& userInfo);
};

} // namespace tarvo

Q_DECLARE_METATYPE(tarvo::LoupeCommand)
