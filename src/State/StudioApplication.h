#pragma once
// The sibling studio application as the desktop knows it: found as the desktop entry
// "com.quaro.photo.desktop" in the XDG data folders, else as the program ~/.local/bin/quaro-photo;
// started from its entry's Exec line without a shell, or activated over the session bus when the
// entry says it is D-Bus activatable (so a running copy comes forward and no second one starts);
// and woken by a signal on the session bus when a request waits in its inbox.

#include "Store/StudioLink.h"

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
using Launcher = std::function<void(const QString& appURL, StudioHandoffProtocol protocol, LaunchDone done)>;
// Starts the studio found at `appURL`, which reads its hand-offs by `protocol`: a desktop entry by
// D-Bus activation when it allows it (falling back to its Exec line only when the bus started
// nothing for the name) or by its Exec line, a program directly. Done within about half a second
// when an activated studio is slow to answer or never takes its name; it is started once either
// way. A studio started from its command line is given ten seconds to take its hand-off and set
// itself up, and is not started again while the process started then runs in that time. A launch
// for the same `appURL` in that time reports the studio started at once when it reads an inbox,
// where it finds the newer request. A legacy studio learns of a request only when it is started,
// so such a launch waits until the studio has settled (or ended) and then starts it again, which a
// single-instance studio forwards to the copy that runs; a launch whose request an earlier start
// read already (the hand-off file unchanged since) reports the studio started at once.
void launch(const QString& appURL, StudioHandoffProtocol protocol, LaunchDone done);
// The same over the given bus connection.
void launchOn(const QString& appURL, StudioHandoffProtocol protocol, LaunchDone done,
              const QDBusConnection& bus);

// The studio's program and arguments for `appURL`: the Exec line of a desktop entry, field codes
// dropped, or the program itself; nothing for an entry without a usable Exec line.
std::optional<QStringList> commandLine(const QString& appURL);

// Sends the inbox wake signal ("/com/quaro/photo", "com.quaro.photo.Handoff", "InboxChanged")
// on the session bus; nothing without one. Never fails.
void postInboxWake();
void postInboxWakeOn(const QDBusConnection& bus);

} // namespace tarvo::StudioApplication
