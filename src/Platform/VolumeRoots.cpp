#include "Platform/VolumeRoots.h"

#include <QFile>
#include <QList>

namespace tarvo::VolumeRoots {

namespace {

// Returns the length of the volume root of `path` below `prefix` when `path` lies there with
// `depth` further non-empty components ("/media/" then user then name needs depth 2).
qsizetype rootLength(const QString& path, QStringView prefix, int depth)
{
    if (!path.startsWith(prefix))
        return 0;
    qsizetype pos = prefix.size();
    for (int level = 0; level < depth; ++level) {
        const qsizetype slash = path.indexOf(u'/', pos);
        const qsizetype end = slash < 0 ? path.size() : slash;
        if (end == pos)
            return 0; // empty component: "/media//x" or "/mnt/"
        pos = end;
        if (level + 1 < depth) {
            if (slash < 0)
                return 0; // "/media/user" names no volume yet
            ++pos;
        }
    }
    return pos;
}

QString decodeOctalEscapes(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(static_cast<char>(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QString::fromUtf8(out);
}

} // namespace

QString volumeRoot(const QString& path)
{
    static constexpr struct {
        QStringView prefix;
        int depth;
    } locations[] = {{u"/run/media/", 2}, {u"/media/", 2}, {u"/mnt/", 1}};
    for (const auto& location : locations) {
        if (const qsizetype length = rootLength(path, location.prefix, location.depth); length > 0)
            return path.left(length);
    }
    return QStringLiteral("/");
}

QSet<QString> parseMountInfo(const QByteArray& text)
{
    // Each line: id parent major:minor root mount-point options ... - type source super-options
    QSet<QString> roots;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields[4].isEmpty())
            continue;
        roots.insert(decodeOctalEscapes(fields[4]));
    }
    return roots;
}

QSet<QString> mountedVolumeRoots()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseMountInfo(file.readAll());
}

} // namespace tarvo::VolumeRoots
