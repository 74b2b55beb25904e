/*
 * Checks the 64-bit difference hash and the distance between two hashes, first on small inputs
 * with known answers, then together on drawn scenes. The scene test holds distances to one limit
 * from both sides, so a change to either function can break it.
 */
#include "Analysis/Phash.h"
#include "SyntheticScene.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Phash, DifferenceHashOfSimpleImages)
{
    QImage flat(640, 480, QImage::Format_RGB32);
    flat.fill(QColor(70, 140, 210));
    // A bit is set where a pixel is brighter than its right neighbour, so equal neighbours give 0
    // and steady darkening to the right gives all ones.
    EXPECT_EQ(Phash::dhash(flat), QStringLiteral("0000000000000000"));

    const QImage darkening = test::gradient(640, 480, {0, 0}, {640, 0}, Qt::white, Qt::black);
    EXPECT_EQ(Phash::dhash(darkening), QStringLiteral("ffffffffffffffff"));

    // Bits run row by row from the top, the first one most significant. A 9 x 8 image is hashed
    // pixel for pixel.
    struct Dot {
        int x, y;
        const char* hash;
    };
    // Counted from the top, the bit index is 8 * y + x: the dot at (3, 1) sets bit 11, which is 1
    // << 52, hence 0010000000000000. The pair to its left goes from dark to bright and stays 0.
    for (const Dot d :
         {Dot{0, 0, "8000000000000000"}, Dot{7, 7, "0000000000000001"}, Dot{3, 1, "0010000000000000"}}) {
        QImage dot(9, 8, QImage::Format_RGB32);
        dot.fill(Qt::black);
        dot.setPixel(d.x, d.y, qRgb(255, 255, 255));
        EXPECT_EQ(Phash::dhash(dot), QString::fromLatin1(d.hash));
    }

    EXPECT_FALSE(Phash::dhash(QImage()));
    EXPECT_FALSE(Phash::dhash(QStringLiteral("/nonexistent/preview.jpg")));
}

TEST(Phash, Hamming)
{
    struct Case {
        const char* a;
        const char* b;
        int distance;
    };
    // Missing digits count as zero, so 00 and 0000ff differ by the eight bits of ff. Input that
    // cannot be compared gives 64, even against itself: two empty strings, abc with its odd number
    // of digits, or a character that is not hexadecimal.
    for (const Case c :
         {Case{"0000000000000000", "ffffffffffffffff", 64}, Case{"0123456789abcdef", "0123456789ABCDEF", 0},
          Case{"0000000000000001", "0000000000000003", 1}, Case{"", "", 64}, Case{"ff", "", 8},
          Case{"", "ff", 8}, Case{"abc", "abc", 64}, Case{"00", "0000ff", 8}, Case{"0f", "ff", 4},
          Case{"zz", "zz", 64}, Case{"000000000000000g", "0000000000000000", 64}}) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(Phash::hamming(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.distance);
    }
}

// The camera moved by a few pixels between two frames of one scene: within the burst distance
// (12 bits). Frames of unrelated scenes are not.
TEST(Phash, NearFramesAreWithinBurstDistance)
{
    constexpr int burstDistance = 12;
    const QPointF shifts[] = {{4, 3}, {-5, 2}, {0, -6}};
    std::vector<QString> hashes;
    for (unsigned seed = 10; seed < 16; ++seed) {
        const auto base = Phash::dhash(test::photoScene(1600, 1067, seed).image);
        ASSERT_TRUE(base);
        for (const QPointF shift : shifts) {
            const auto moved = Phash::dhash(test::photoScene(1600, 1067, seed, shift).image);
            ASSERT_TRUE(moved);
            EXPECT_LE(Phash::hamming(*base, *moved), burstDistance) << "seed " << seed;
        }
        hashes.push_back(*base);
    }
    // Six seeds give 15 pairs, and each must lie above the limit.
    for (std::size_t i = 0; i < hashes.size(); ++i)
        for (std::size_t j = i + 1; j < hashes.size(); ++j)
            EXPECT_GT(Phash::hamming(hashes[i], hashes[j]), burstDistance) << i << " vs " << j;
}

} // namespace
} // namespace tarvo
