#pragma once
// The sibling studio application as the desktop knows it: found as the desktop entry
// "com.quaro.photo.desktop" in the XDG data folders, else as the program ~/.local/bin/quaro-photo;
// started from its entry's Exec line without a shell, or activated over the session bus when the
// entry says it is D-Bus activatable (so a running copy comes forward and no second one starts);
// and woken by a signal on the session bus when a request waits in its inbox.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDBusConnection;

namespace tarvo::StudioApplication {

inline constexpr char identifier[] = "com.quaro.photo";

// The studio's desktop entry in $XDG_DATA_HOME/applications, then in those of $XDG_DATA_DIRS;
// an entry marked Hidden is a removed one. Looked for afresh at every call.
std::optional<QString> desktopEntryLookup();
// The places tried when no desktop entry is found: ~/.local/bin/quaro-photo.
QStringList candidatePaths();
bool pathExists(const QString& path);

// Called once on the GUI thread, on a later turn of the event loop, with whether the studio was
// started or activated.
using LaunchDone = std::function<void(bool launched)>;
using Launcher = std::function<void(const QString& appURL, LaunchDone done)>;
// Starts the studio found at `appURL`: a desktop entry by D-Bus activation when it allows it
// (falling back to its Exec line only when the bus started nothing for the name) or by its Exec
// line, a program directly. Done within about half a second when an activated studio is slow to
// answer or never takes its name; it is started once either way. A studio started from its
// command line is given ten seconds to take its hand-off and set itself up: while the process
// started then runs, a launch for the same `appURL` in that time reports the studio started without
// starting a second copy, and the studio finds the newer request in its inbox.
void launch(const QString& appURL, LaunchDone done);
// The same over the given bus connection.
void launchOn(const QString& appURL, LaunchDone done, const QDBusConnection& bus);

// The studio's program and arguments for `appURL`: the Exec line of a desktop entry, field codes
// dropped, or the program itself; nothing for an entry without a usable Exec line.
std::optional<QStringList> commandLine(const QString& appURL);

// Sends the inbox wake signal ("/com/quaro/photo", "com.quaro.photo.Handoff", "InboxChanged")
// on the session bus; nothing without one. Never fails.
void postInboxWake();
void postInboxWakeOn(const QDBusConnection& bus);

} // namespace tarvo::StudioApplication
