/*
 * Decides from a name alone whether a file is a supported photo and whether a folder is one to
 * skip, ignoring ASCII case. Two constant tables are the source of the ordered lists, and the sets
 * are built from those lists. Name lookups scan the tables directly and turn the resulting index
 * into an entry of the combined list, so both must keep the same order: raw first, then the rest.
 */
#include "Scan/ScannerSupportedFormats.h"

#include <array>
#include <string_view>

namespace tarvo::Scanner {

namespace {

constexpr std::array<std::string_view, 22> rawTable{
    ".arw", ".cr3", ".cr2", ".nef", ".raf", ".dng", ".orf", ".rw2", ".pef", ".srw", ".nrw",
    ".crw", ".sr2", ".srf", ".gpr", ".3fr", ".fff", ".iiq", ".rwl", ".erf", ".mrw", ".mos"};
constexpr std::array<std::string_view, 7> nonRawTable{".jpg", ".jpeg", ".heic", ".heif",
                                                      ".tif", ".tiff", ".png"};

template <size_t N> QStringList toList(const std::array<std::string_view, N>& table)
{
    QStringList list;
    for (std::string_view e : table)
        list.append(QString::fromLatin1(e.data(), static_cast<qsizetype>(e.size())));
    return list;
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Index into supportedExtensionsOrdered(), or -1. Every entry is ASCII, so a name whose extension
// holds anything else cannot match, whatever its case mapping.
template <class Char> int matchIndex(const Char* name, qsizetype size)
{
    // Searches backwards, so only the last full stop counts; meeting a slash first means the final
    // path component has no extension.
    qsizetype dot = size - 1;
    while (dot >= 0 && name[dot] != Char('.') && name[dot] != Char('/'))
        --dot;
    if (dot < 0 || name[dot] != Char('.'))
        return -1;
    const qsizetype length = size - dot; // including the full stop
    // The longest table entries, such as ".jpeg", have five characters, which is also the size of
    // the buffer below. A longer entry needs both numbers raised, or it would never match.
    if (length < 2 || length > 5)
        return -1;
    char buffer[5];
    for (qsizetype i = 0; i < length; ++i) {
        const auto c = name[dot + i];
        // Where char is signed, a byte above 0x7F is negative and converts to a huge unsigned
        // value, so this one test rejects non-ASCII bytes and UTF-16 units alike.
        if (static_cast<unsigned>(c) >= 0x80)
            return -1;
        buffer[i] = lowerAscii(static_cast<char>(c));
    }
    const std::string_view ext(buffer, static_cast<size_t>(length));
    for (size_t i = 0; i < rawTable.size(); ++i)
        if (rawTable[i] == ext)
            return static_cast<int>(i);
    for (size_t i = 0; i < nonRawTable.size(); ++i)
        if (nonRawTable[i] == ext)
            return static_cast<int>(rawTable.size() + i);
    return -1;
}

template <class Char> bool skipDirMatch(const Char* name, qsizetype size)
{
    // Both words have seven letters, so the loop below needs no bounds check; a word of another
    // length would need this test changed too.
    if (size != 7)
        return false;
    for (std::string_view word : {std::string_view("selects"), std::string_view("rejects")}) {
        bool same = true;
        for (qsizetype i = 0; i < 7 && same; ++i) {
            const auto c = name[i];
            same = static_cast<unsigned>(c) < 0x80 &&
                   lowerAscii(static_cast<char>(c)) == word[static_cast<size_t>(i)];
        }
        if (same)
            return true;
    }
    return false;
}

} // namespace

const QStringList& rawExtensionsOrdered()
{
    static const QStringList list = toList(rawTable);
    return list;
}

const QStringList& nonRawExtensionsOrdered()
{
    static const QStringList list = toList(nonRawTable);
    return list;
}

const QStringList& supportedExtensionsOrdered()
{
    static const QStringList list = rawExtensionsOrdered() + nonRawExtensionsOrdered();
    return list;
}

const QSet<QString>& rawExtensions()
{
    // Both calls return a reference to the same static list, so the two iterators belong to one
    // container.
    static const QSet<QString> set(rawExtensionsOrdered().begin(), rawExtensionsOrdered().end());
    return set;
}

const QSet<QString>& nonRawExtensions()
{
    static const QSet<QString> set(nonRawExtensionsOrdered().begin(), nonRawExtensionsOrdered().end());
    return set;
}

const QSet<QString>& supportedExtensions()
{
    static const QSet<QString> set(supportedExtensionsOrdered().begin(), supportedExtensionsOrdered().end());
    return set;
}

const QSet<QString>& skipDirs()
{
    // Must hold the same words as skipDirMatch, which does not consult this set.
    static const QSet<QString> set{QStringLiteral("selects"), QStringLiteral("rejects")};
    return set;
}

QString supportedExtension(QStringView fileName)
{
    const int i = matchIndex(fileName.utf16(), fileName.size());
    // The result is the table's lower-case spelling with its full stop, not the name's own; an
    // empty string means unsupported.
    return i < 0 ? QString() : supportedExtensionsOrdered().at(i);
}

QString supportedExtension(QByteArrayView fileName)
{
    const int i = matchIndex(fileName.data(), fileName.size());
    return i < 0 ? QString() : supportedExtensionsOrdered().at(i);
}

bool isSkipDir(QStringView folderName)
{
    return skipDirMatch(folderName.utf16(), folderName.size());
}
bool isSkipDir(QByteArrayView folderName)
{
    return skipDirMatch(folderName.data(), folderName.size());
}

} // namespace tarvo::Scanner
