/*
 * Draws repeatable test images with QPainter. photoScene takes its random numbers from one seeded
 * generator, so adding, removing or moving a draw changes what is painted after it. The shift uses
 * no random number and only moves the painter, which keeps a shifted scene otherwise the same. The
 * gradient and the blurred copy involve no randomness.
 */
#include "SyntheticScene.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

namespace tarvo::test {

namespace {

QColor randomColour(QRandomGenerator& rng)
{
    return QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256));
}

} // namespace

Scene photoScene(int width, int height, unsigned seed, QPointF shift)
{
    QRandomGenerator rng(seed);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(shift);
    // The painted area reaches a tenth beyond the image on each side, -160 to 1760 for a width of
    // 1600, so a small shift uncovers no unpainted pixels at the edge.
    const QRectF canvas(-width * 0.1, -height * 0.1, width * 1.2, height * 1.2);

    // Sky over ground, meeting at a random horizon.
    const double horizon = height * (0.3 + 0.4 * rng.generateDouble());
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, randomColour(rng));
    sky.setColorAt(1, randomColour(rng));
    p.fillRect(QRectF(canvas.left(), canvas.top(), canvas.width(), horizon - canvas.top()), sky);
    QLinearGradient ground(0, horizon, 0, height);
    ground.setColorAt(0, randomColour(rng));
    ground.setColorAt(1, randomColour(rng));
    p.fillRect(QRectF(canvas.left(), horizon, canvas.width(), canvas.bottom() - horizon), ground);

    // Large shapes: buildings, hills, clouds.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(randomColour(rng));
        const QRectF r(
            width * rng.generateDouble() - width * 0.2, height * rng.generateDouble() - height * 0.2,
            width * (0.1 + 0.35 * rng.generateDouble()), height * (0.1 + 0.35 * rng.generateDouble()));
        if (rng.bounded(2))
            p.drawEllipse(r);
        else
            p.drawRect(r);
    }

    // The subject: a finely textured patch of high-contrast strokes.
    const int sw = int(width * (0.2 + 0.15 * rng.generateDouble()));
    const int sh = int(height * (0.25 + 0.15 * rng.generateDouble()));
    // The corner ranges only over the room left by the subject's own size, which keeps the
    // unshifted subject wholly inside the image.
    const QRect subject(int((width - sw) * rng.generateDouble()), int((height - sh) * rng.generateDouble()),
                        sw, sh);
    p.setBrush(randomColour(rng));
    p.drawRect(subject);
    // One stroke per 150 pixels of area, 800 for a 400 x 300 subject, each either dark (20 to 59)
    // or light (200 to 254).
    for (int i = 0; i < sw * sh / 150; ++i) {
        const int level = rng.bounded(2) ? 20 + rng.bounded(40) : 200 + rng.bounded(55);
        p.setPen(QPen(QColor(level, level, level), 1.0 + rng.bounded(3)));
        const QPointF a(subject.left() + sw * rng.generateDouble(),
                        subject.top() + sh * rng.generateDouble());
        p.drawLine(a, a + QPointF(rng.bounded(17) - 8, rng.bounded(17) - 8));
    }
    p.end();
    // The rectangle follows the shift, rounded to whole pixels, and is not clipped to the image.
    return {image, subject.translated(shift.toPoint())};
}

QImage gradient(int width, int height, QPointF from, QPointF to, QColor a, QColor b)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(from, to);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    return image;
}

QImage defocused(const QImage& image)
{
    // A 1600 x 1067 image goes down to 100 x 67 and back, which averages away detail finer than
    // about 16 pixels.
    return image.scaled(image.size() / 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace tarvo::test
