/*
 * Works along two independent paths. volumeRoot cuts a volume's root out of a path by matching
 * strings alone, without touching the disk; mountedVolumeRoots reads the kernel's mount table and
 * hands its text to parseMountInfo, which reduces the parsed rows to a set of mount points.
 * Nothing is kept between calls, so the mounted set is as fresh as the call that asked for it.
 */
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
    // For "/media/me/CARD/a.jpg" the scan starts at 7, finds the slash at 9, goes on from 10 and
    // stops at the slash at 14, so the root is the first 14 characters, "/media/me/CARD".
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
    // Bytes are collected first and read as UTF-8 only at the end, since one character may be
    // spread over several escapes. The output is not scanned again: "\134040" becomes the plain
    // text "\040", not a blank.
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

QList<MountInfoRow> parseMountInfoRows(const QByteArray& text)
{
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    QList<MountInfoRow> rows;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Also drops the empty piece that split leaves after the last newline.
        if (fields.size() < 5 || fields[4].isEmpty())
            continue;
        MountInfoRow row;
        bool idOk = false, parentOk = false;
        row.mountID = fields[0].toInt(&idOk);
        row.parentID = fields[1].toInt(&parentOk);
        const QList<QByteArray> device = fields[2].split(':');
        bool majorOk = false, minorOk = false;
        if (device.size() == 2) {
            row.major = device[0].toUInt(&majorOk);
            row.minor = device[1].toUInt(&minorOk);
        }
        row.root = decodeOctalEscapes(fields[3]);
        row.mountPoint = decodeOctalEscapes(fields[4]);
        // A mount point alone still counts (older callers only want those); the rest is filled when
        // the row has its full shape.
        if (idOk && parentOk && majorOk && minorOk) {
            if (fields.size() > 5)
                row.mountOptions = QString::fromUtf8(fields[5]).split(u',');
            // The number of optional fields varies, so the "-" is searched for, from index 6 on.
            // In "36 35 98:0 / /mnt/a rw shared:1 - ext4 /dev/sda1 rw" it stands at 7, which puts
            // the type at 8 and the source at 9.
            const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
            if (separator >= 0 && separator + 2 < fields.size()) {
                row.fsType = decodeOctalEscapes(fields[separator + 1]);
                row.source = decodeOctalEscapes(fields[separator + 2]);
                if (separator + 3 < fields.size())
                    row.superOptions = QString::fromUtf8(fields[separator + 3]).split(u',');
            }
        }
        rows.append(std::move(row));
    }
    return rows;
}

QSet<QString> parseMountInfo(const QByteArray& text)
{
    // Mounts stacked on one mount point collapse into one entry.
    QSet<QString> roots;
    for (const MountInfoRow& row : parseMountInfoRows(text))
        roots.insert(row.mountPoint);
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
