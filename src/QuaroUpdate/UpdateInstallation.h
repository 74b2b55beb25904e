#pragma once
// Where the running program is installed, and whether the user may replace it: only a copy the
// user owns (an AppImage file of theirs in a folder of theirs) is replaced by an update; a copy
// installed for the whole system is left to the system's software manager.

#include <QString>

namespace quaro {

struct UpdateInstallation {
    enum class Kind {
        appImage, // `path` is the user's AppImage file, replaced whole
        system,   // `path` is the program; it is not ours to replace
    };
    Kind kind = Kind::system;
    QString path;

    bool replaceable() const { return kind == Kind::appImage; }

    // From $APPIMAGE when it names a regular file (not a link) that the user owns, in a folder the
    // user owns and may write; otherwise the running program, as a system installation.
    static UpdateInstallation detect();
    // The same rule for one candidate file.
    static UpdateInstallation forAppImage(const QString& path);

    bool operator==(const UpdateInstallation&) const = default;
};

} // namespace quaro
