#pragma once
// The state folder: the one private folder that holds everything the application keeps about its
// user (catalogue, derivative cache, export error log, local MCP endpoint, the instance socket),
// and the names of every path in it. Start-up resolves it once and hands the paths out.

#include <QString>

#include <expected>

namespace tarvo {

class TarvoStatePaths final {
public:
    struct Error {
        enum class Kind {
            applicationSupportUnavailable, // no user data folder can be named
            createFailed,                  // the folder (or a parent) could not be made
            inspectFailed,                 // the folder's type could not be read
            invalidFileName,               // a file, or a symbolic link, where the folder should be
            foreignOwner,                  // the folder belongs to another user
        };
        Kind kind = Kind::applicationSupportUnavailable;
        QString detail;
        QString what() const;
        bool operator==(const Error&) const = default;
    };

    // The root is stored standardised (absolute, "." and ".." removed, no trailing slash).
    explicit TarvoStatePaths(const QString& root);

    const QString& root() const { return root_; }
    QString databaseURL() const;
    QString derivativesURL() const;
    QString exportLogURL() const;
    QString mcpApplicationSupportDirectory() const { return root_; }
    // The socket through which a second launch hands its folders to the running instance.
    QString instanceSocketURL() const;

    // "Tarvo" in the user's data folder ($XDG_DATA_HOME, default ~/.local/share); nothing is
    // created on disk.
    static std::expected<TarvoStatePaths, Error> production();
    // A new name in the temporary folder on every call: "Tarvo-", the process id, "-" and an
    // upper-case UUID. Nothing is created on disk.
    static TarvoStatePaths unconfiguredFallback();

    // Creates the root (and missing parents) asking for 0700, then verifies that it is a real
    // directory of this user, not a symbolic link. An existing folder keeps its permissions.
    std::expected<void, Error> prepare() const;
    std::expected<TarvoStatePaths, Error> prepared() const;

    // Creates the fallback root itself: one mkdir, 0700, that fails when the name exists, so a
    // folder someone else placed in the shared temporary folder is never adopted.
    std::expected<void, Error> createFallbackRoot() const;

    bool operator==(const TarvoStatePaths&) const = default;

private:
    QString root_;
};

} // namespace tarvo
