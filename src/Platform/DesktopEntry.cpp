/*
 * Reads a desktop entry and turns its Exec line into a program and arguments. parse() collects the
 * keys of the one relevant group into m_values, with string escapes already resolved; value()
 * picks among the localised variants, and flag() and execArguments() build on it. Exec text
 * therefore passes two layers in a fixed order: unescapeValue() first, then the quoting rules of
 * splitExec().
 */
#include "Platform/DesktopEntry.h"

#include <QFile>
#include <QLocale>

namespace tarvo {

namespace {

// The value escapes every string key may use: \s \n \t \r and \\.
QString unescapeValue(QStringView raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (raw[i] != u'\\' || i + 1 == raw.size()) {
            out.append(raw[i]);
            continue;
        }
        switch (raw[++i].unicode()) {
        case u's':
            out.append(u' ');
            break;
        case u'n':
            out.append(u'\n');
            break;
        case u't':
            out.append(u'\t');
            break;
        case u'r':
            out.append(u'\r');
            break;
        case u'\\':
            out.append(u'\\');
            break;
        default: // not an escape of the format: kept as written, for the Exec quoting rules
            out.append(u'\\');
            out.append(raw[i]);
        }
    }
    return out;
}

// A field code stands for something the desktop would fill in (files, URLs, the icon ...); the
// program here is started without any of them.
bool isFieldCode(QChar c)
{
    return QStringView(u"fFuUdDnNickvm").contains(c);
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

std::optional<DesktopEntry> DesktopEntry::parse(QByteArrayView text)
{
    DesktopEntry entry;
    bool found = false;
    bool inGroup = false;
    for (const QByteArray& rawLine : text.toByteArray().split('\n')) {
        // Trimming also removes the carriage return left by files with CRLF line ends.
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Any other group header switches collecting off. If the wanted group appears twice,
            // its parts are merged, with the first copy of a key still winning.
            inGroup = line == u"[Desktop Entry]";
            found = found || inGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Position 0 would mean an empty key and -1 a line without "="; both are skipped.
        if (!inGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first occurrence of a key counts; later copies are ignored.
        if (!entry.m_values.contains(key))
            entry.m_values.insert(key, unescapeValue(QStringView(line).mid(equals + 1).trimmed()));
    }
    if (!found)
        return std::nullopt;
    return entry;
}

std::optional<QString> DesktopEntry::value(const QString& key) const
{
    const QString name = QLocale().name(); // "de_AT"
    // Candidates run from specific to general: for "de_AT", "Name[de_AT]", "Name[de]", "Name". A
    // locale name without an underscore, such as "C", skips the middle one.
    QStringList keys{key + u'[' + name + u']'};
    if (const qsizetype underscore = name.indexOf(u'_'); underscore > 0)
        keys << key + u'[' + name.left(underscore) + u']';
    keys << key;
    for (const QString& candidate : keys)
        if (const auto found = m_values.constFind(candidate); found != m_values.cend())
            return *found;
    return std::nullopt;
}

bool DesktopEntry::flag(const QString& key) const
{
    // An absent optional never equals a string, so a missing key reads as false.
    return value(key) == QStringLiteral("true");
}

std::optional<QStringList> DesktopEntry::execArguments() const
{
    const std::optional<QString> exec = value(QStringLiteral("Exec"));
    if (!exec)
        return std::nullopt;
    return splitExec(*exec);
}

std::optional<QStringList> DesktopEntry::splitExec(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false; // something was read for `current`, even an empty quoted string
    // Stays true while the argument has contributed no text and no quotes. In `app %f ""` the "%f"
    // is dropped, while the quoted empty string is kept as an argument.
    bool onlyFieldCodes = true;
    bool quoted = false;
    const auto finish = [&] {
        // An argument that was nothing but field codes goes with them.
        if (inArgument && !(onlyFieldCodes && current.isEmpty()))
            arguments << current;
        current.clear();
        inArgument = false;
        onlyFieldCodes = true;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') {
                // Closing a quote does not end the argument; only a blank outside quotes does, so
                // `a"b c"d` gives the single argument `ab cd`.
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1])) {
                // Inside quotes a backslash escapes only these four characters. A literal one
                // takes four in the file: unescapeValue() leaves two, and this step leaves one.
                current.append(exec[++i]);
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            finish();
            continue;
        }
        inArgument = true;
        if (c == u'"') {
            quoted = true;
            onlyFieldCodes = false;
        } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
            current.append(u'%');
            onlyFieldCodes = false;
            ++i;
        } else if (c == u'%' && i + 1 < exec.size() && isFieldCode(exec[i + 1])) {
            // Skips the code's letter and adds nothing. Text around it survives, so `--file=%f`
            // becomes `--file=`.
            ++i;
        } else {
            current.append(c);
            onlyFieldCodes = false;
        }
    }
    // A quote left open makes the whole line invalid, rather than yielding a guessed last
    // argument.
    if (quoted)
        return std::nullopt;
    // The last argument has no blank after it, so it has to be closed here.
    finish();
    // Without a program name there is nothing to start: this covers a line of field codes alone
    // and one beginning with `""`.
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return std::nullopt;
    return arguments;
}

} // namespace tarvo
