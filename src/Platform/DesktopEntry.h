#pragma once
// A freedesktop desktop entry, read as far as finding and starting an application needs: the keys
// of its "[Desktop Entry]" group with their string escapes resolved, and its Exec line split into a
// program and its arguments the way the desktop does it, without a shell.

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

class DesktopEntry final {
public:
    // Nothing when the file cannot be read or has no "[Desktop Entry]" group.
    static std::optional<DesktopEntry> read(const QString& path);
    static std::optional<DesktopEntry> parse(QByteArrayView text);

    // The key's value, the one localised for the user's language first ("Key[de_AT]", then
    // "Key[de]"); nothing when the group lacks the key.
    std::optional<QString> value(const QString& key) const;
    // True only for the value "true".
    bool flag(const QString& key) const;
    // The Exec line as a program and its arguments, field codes ("%f", "%U" ...) dropped and "%%"
    // read as "%"; nothing when the line is missing, empty or badly quoted.
    std::optional<QStringList> execArguments() const;

    static std::optional<QStringList> splitExec(const QString& exec);

private:
    QHash<QString, QString> m_values;
};

} // namespace tarvo
