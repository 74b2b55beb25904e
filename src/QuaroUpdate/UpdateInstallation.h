#pragma once
// Where the running program is installed, and whether the user may replace it: only a copy the
// user owns is replaced by an update, either the AppImage file of theirs it runs from or an install
// folder of theirs inside their home folder; a copy installed for the whole system is left to the system's
// software manager.

#include <QString>

namespace quaro {

struct UpdateInstallation {
    enum class Kind {
        appImage, // `path` is the user's AppImage file, replaced whole
        folder,   // `path` is the user's install folder (with the program in its "bin"), replaced whole
        system,   // `path` is the program; it is not ours to replace
    };
    Kind kind = Kind::system;
    QString path;

    bool replaceable() const { return kind != Kind::system; }
    // The kind of archive that replaces it; empty for a system installation.
    QString archiveKind() const;

    // With $APPIMAGE set, the AppImage this program runs from when it qualifies and a system
    // installation otherwise; else the folder the running program's "bin" folder lies in when that
    // qualifies, else the running program as a system installation.
    static UpdateInstallation detect();
    // The AppImage at `path` only when the program runs from it: `appDir`, the AppImage runtime's
    // mount, holds `executable`, the running program, and `path` is a regular file (not a link) the
    // user owns, in a folder the user owns and may write. AppImage runtimes export $APPIMAGE and
    // $APPDIR to every program they start, so the variables alone may name another program's image.
    static UpdateInstallation forAppImage(const QString& path, const QString& appDir,
                                          const QString& executable);
    // A real folder (not a link) the user owns inside the home folder, whose parent the user owns
    // and may write.
    static UpdateInstallation forFolder(const QString& path);

    bool operator==(const UpdateInstallation&) const = default;
};

} // namespace quaro
