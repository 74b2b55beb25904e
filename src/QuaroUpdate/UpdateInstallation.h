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
        folder,   // `path` is the user's install folder (with `program` in its "bin"), replaced whole
        system,   // `path` is the program; it is not ours to replace
    };
    Kind kind = Kind::system;
    QString path;
    // A folder installation's program: its file name in "bin", which a new folder must hold too.
    QString program;

    bool replaceable() const { return kind != Kind::system; }
    // The kind of archive that replaces it; empty for a system installation.
    QString archiveKind() const;

    // With $APPIMAGE set, the AppImage this program runs from when it qualifies and a system
    // installation otherwise; else the folder the running program's "bin" folder lies in when that
    // qualifies, else the running program as a system installation.
    static UpdateInstallation detect();
    // The AppImage at `path` only when the program runs from it: `appDir` is a mount point that
    // holds `executable`, the running program, and the image at `path` is what is mounted there,
    // either as the mount's source in this process's mount table or, for a FUSE mount, by the
    // runtime that serves it running from that very file (a process whose program is that file
    // holds the FUSE device open for the connection of the mount at `appDir`; a runtime that only
    // runs, serving another mount, is not it); and `path` is a regular file (not a link) the user
    // owns, in a folder the user owns and may write. AppImage runtimes export $APPIMAGE and $APPDIR
    // to every program they start, and anyone may set them, so the variables alone prove nothing.
    static UpdateInstallation forAppImage(const QString& path, const QString& appDir,
                                          const QString& executable);
    // A real folder (not a link) the user owns inside the home folder, whose parent the user owns
    // and may write, with `program` (the running program's file name unless given) in its "bin".
    static UpdateInstallation forFolder(const QString& path, const QString& program = {});

    bool operator==(const UpdateInstallation&) const = default;
};

} // namespace quaro
