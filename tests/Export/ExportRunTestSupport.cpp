/*
 * Builds inputs for export tests: asset records held in memory, photo files with repeatable
 * contents and a sidecar as text, plus two readers that turn a file or a folder into a value that
 * is easy to compare. Records and files are made separately, so a test that needs the asset on
 * disk has to call writePhoto with the same path.
 */
#include "ExportRunTestSupport.h"

#include "support/Photos.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarvo::test {

Asset photo(const QString& path, std::int64_t rating, Pick pick, std::optional<LabelColor> label)
{
    // The id and extension come from the path text alone: "/a/DSC_1.NEF" gives "id:/a/DSC_1.NEF"
    // and ".nef". Two records for one path therefore share an id, and size and time stay 0
    // whatever the file holds.
    Asset asset = photoAt(path, {.id = QStringLiteral("id:") + path,
                                 .ext = u'.' + QFileInfo(path).suffix().toLower(),
                                 .size = 0,
                                 .mtimeMs = 0,
                                 .status = AssetStatus::ready});
    asset.rating = rating;
    asset.pick = pick;
    asset.label = label;
    return asset;
}

bool writePhoto(const QString& path, qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Distinct seeds start from distinct states, because multiplying by an odd number modulo 2^32
    // never maps two seeds to one value.
    quint32 x = 2463534242u + static_cast<quint32>(seed) * 7919u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return writeFile(path, bytes);
}

QByteArray sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    // The digest of an empty file is still 64 hex digits, so an empty result means the file could
    // not be opened.
    return hash.result().toHex();
}

QStringList folderNames(const QString& path)
{
    QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QByteArray foreignSidecar(int rating)
{
    return QByteArrayLiteral("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                             " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                             "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                             "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
                             "   xmp:Rating=\"") +
           QByteArray::number(rating) +
           QByteArrayLiteral("\" crs:Exposure2012=\"+0.35\"/>\n"
                             " </rdf:RDF>\n"
                             "</x:xmpmeta>\n"
                             "<?xpacket end=\"w\"?>");
}

} // namespace tarvo::test
