/*
 * Writes numbered DNG-style files whose previews aim at a byte budget. A few textured images are
 * made once and one JPEG quality is searched over them. The files then take the textures in turn
 * at that quality, so the repeated trial encoding is not done per file.
 */
#include "DngShoot.h"

#include "DngFixture.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace tarvo::test {
namespace {

constexpr int startQuality = 92;
constexpr int lowestQuality = 30;
constexpr int qualityStep = 4;
// Two bytes a pixel; must match the rawSize set in writeDngShoot.
constexpr std::int64_t mosaicBytes = 6000 * 24 * 2;

// The highest quality at which every texture's preview fits the budget.
int fittingQuality(const std::vector<QImage>& textures, std::int64_t budget)
{
    // The quality only goes down and carries over to the next texture, so the one hardest to
    // compress decides for all.
    int quality = startQuality;
    for (const QImage& texture : textures)
        while (quality > lowestQuality && encodeJpeg(texture, quality).size() > budget)
            quality -= qualityStep;
    return quality;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

std::int64_t dngShootFileBytes(const DngShootSpec& spec)
{
    return spec.previewBytes + mosaicBytes;
}

std::expected<QStringList, QString> writeDngShoot(const QString& folder, const DngShootSpec& spec)
{
    std::vector<QImage> textures;
    // At least one texture, since the index below is taken modulo their number.
    for (int t = 0; t < std::max(spec.textures, 1); ++t)
        textures.push_back(texturedImage(spec.size, static_cast<quint32>(11 + t)));
    const int quality = fittingQuality(textures, spec.previewBytes);

    QStringList paths;
    for (int i = 0; i < spec.count; ++i) {
        DngSpec dng;
        dng.rawSize = {6000, 24};
        dng.preview = textures[static_cast<std::size_t>(i) % textures.size()];
        dng.jpegQuality = quality;
        dng.iso = 200;
        // One second per file: i = 3725 gives 11:02:05.
        dng.dateTimeOriginal =
            QStringLiteral("2024:05:17 %1:%2:%3")
                .arg(twoDigits(10 + i / 3600 % 10), twoDigits(i / 60 % 60), twoDigits(i % 60));
        const QString path = folder + QStringLiteral("/DSC_%1.dng").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(path);
        const QByteArray bytes = makeDng(dng);
        // A short write fails too; files already written stay in the folder.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return std::unexpected(path + QStringLiteral(": ") + file.errorString());
        paths << path;
    }
    return paths;
}

} // namespace tarvo::test
