#pragma once
// The sidecar engine's error. Every case names the sidecar; its text is produced when asked for,
// in the current language, not when the error is raised.

#include <QString>
#include <QStringList>

namespace tarvo {

struct XmpExportError {
    enum class Kind {
        unreadableSidecar,      // the existing sidecar cannot be read or parsed
        serializationFailed,    // the tree could not be changed or written out as asked
        lossyRoundTrip,         // the new content would lose what the old content had
        concurrentModification, // the sidecar kept changing under the write
        redefinedPrefix,        // the sidecar binds a standard prefix to another namespace
        nameTooLong,            // the sidecar's name is longer than its folder allows
    };

    Kind kind = Kind::unreadableSidecar;
    QString path;
    QStringList dropped; // lossyRoundTrip only: the lost property tokens, ascending
    QString prefix;      // redefinedPrefix only

    static XmpExportError unreadableSidecar(const QString& path)
    {
        return {Kind::unreadableSidecar, path, {}, {}};
    }
    static XmpExportError serializationFailed(const QString& path)
    {
        return {Kind::serializationFailed, path, {}, {}};
    }
    static XmpExportError lossyRoundTrip(const QString& path, QStringList dropped)
    {
        return {Kind::lossyRoundTrip, path, std::move(dropped), {}};
    }
    static XmpExportError concurrentModification(const QString& path)
    {
        return {Kind::concurrentModification, path, {}, {}};
    }
    static XmpExportError redefinedPrefix(const QString& path, QString prefix)
    {
        return {Kind::redefinedPrefix, path, {}, std::move(prefix)};
    }
    static XmpExportError nameTooLong(const QString& path) { return {Kind::nameTooLong, path, {}, {}}; }

    QString description() const;
    QString what() const { return description(); }

    bool operator==(const XmpExportError&) const = default;
};

} // namespace tarvo
