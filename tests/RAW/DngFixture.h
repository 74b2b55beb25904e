#pragma once
// Writes small DNG-style files for tests and benchmarks: a TIFF whose IFD0 holds a JPEG preview
// (with make, model, orientation and an EXIF IFD) and whose SubIFD holds a 16-bit Bayer mosaic.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <utility>

namespace tarvo::test {

struct DngSpec {
    QSize rawSize{6000, 24}; // the mosaic: the file's image 0
    QImage preview;          // encoded as baseline JPEG into IFD0; none when null
    int jpegQuality = 90;
    int orientation = 1;
    QString make = QStringLiteral("Tarvo");
    QString model = QStringLiteral("Fixture One");
    std::optional<int> iso;
    std::optional<std::pair<quint32, quint32>> exposureTime; // rational seconds
    std::optional<std::pair<quint32, quint32>> fNumber;
    std::optional<std::pair<quint32, quint32>> focalLength;
    QString dateTimeOriginal; // "yyyy:MM:dd HH:mm:ss", none when empty
    QString subsecTimeOriginal;
    QString offsetTimeOriginal;
    QString lensModel;
};

QByteArray makeDng(const DngSpec& spec);

// Baseline JPEG through TurboJPEG (4:2:0).
QByteArray encodeJpeg(const QImage& image, int quality);

// An image with detail at every scale (rings, stripes and a little noise), so that JPEG sizes
// and decode costs resemble a photograph's rather than a flat colour's.
QImage texturedImage(QSize size, quint32 seed = 1);

} // namespace tarvo::test
