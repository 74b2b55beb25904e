/*
 * Gives a path one comparable form, with symbolic links resolved as far as the path exists.
 * canonicalPath() makes the path absolute and clean, then tries realPath() on the whole and on
 * ever shorter leading parts.
 */
#include "Platform/CanonicalPath.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>
#include <optional>

namespace tarvo {

namespace {

std::optional<QString> realPath(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // Given a null buffer, realpath allocates the result with malloc, so free has to release it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded.constData(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return QFile::decodeName(resolved.get());
}

} // namespace

QString canonicalPath(const QString& path)
{
    const QString standardised =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    if (auto resolved = realPath(standardised))
        return *resolved;
    // Resolve the part that exists, keep the rest as written.
    QString head = standardised;
    QString tail;
    while (!head.isEmpty() && head != QLatin1String("/")) {
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        // For "/a/b/c" where only "/a" exists, tail grows from "/c" to "/b/c" while head shrinks
        // to "/a".
        tail = head.mid(slash) + tail;
        head = slash <= 0 ? QStringLiteral("/") : head.left(slash);
        if (auto resolved = realPath(head))
            return QDir::cleanPath(*resolved + tail);
    }
    return standardised;
}

} // namespace tarvo
