#pragma once
// What the updater's last check did, as views show it.

#include <QMetaType>
#include <QString>

namespace quaro {

struct QuaroUpdateCheckState {
    enum class Kind {
        idle,            // no check has run since the updater was created
        checking,        // a check was asked for and no result has come back yet
        upToDate,        // the feed holds no newer update
        updateAvailable, // a valid newer update was found
        failed,          // the check stopped for another reason; `message` says why
    };
    Kind kind = Kind::idle;
    QString message; // only for failed

    static QuaroUpdateCheckState idle() { return {}; }
    static QuaroUpdateCheckState checking() { return {Kind::checking, {}}; }
    static QuaroUpdateCheckState upToDate() { return {Kind::upToDate, {}}; }
    static QuaroUpdateCheckState updateAvailable() { return {Kind::updateAvailable, {}}; }
    static QuaroUpdateCheckState failed(QString message) { return {Kind::failed, std::move(message)}; }

    bool operator==(const QuaroUpdateCheckState&) const = default;
};

} // namespace quaro

Q_DECLARE_METATYPE(quaro::QuaroUpdateCheckState)
