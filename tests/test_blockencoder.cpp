// The import's block encoder: its colour fit block by block on blocks whose best encoding is known,
// and whole pictures against libsquish's cluster fit; and the cluster fit it falls back on, which the
// build compiles from libsquish's own sources with SSE2 (tools/libsquish) and which must give the
// system library's blocks on every test picture, the few that differ by rounding no worse for it.
#include "content/dxt.h"
#include "content/dxtfit.h"
#include "content/textureimport.h"
#include "fixtures.h"
#include "testpictures.h"

#include <QtTest>

#include <squish.h> // the system's, in its own namespace

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace vrz;

Q_DECLARE_METATYPE(RgbaPicture)

namespace {

RgbaPicture pictureOf(int size, std::vector<quint8> rgba)
{
    RgbaPicture p;
    p.width = size;
    p.height = size;
    p.rgba = std::move(rgba);
    return p;
}

// PSNR of the colour of the blocks as the game shows them against the picture, over the pixels
// that count: for DXT1 the opaque ones, since DXT1 keeps no colour where it is transparent.
double colourPsnr(quint32 format, const std::vector<quint8> &blocks, const RgbaPicture &source)
{
    RgbaPicture decoded;
    if (!decodeTextureLevel(format, blocks.data(), blocks.size(), source.width, source.height, decoded))
        return -1;
    double sum = 0;
    qint64 n = 0;
    for (size_t i = 0; i < source.rgba.size(); i += 4) {
        if (format == fixtures::kDXT1 && source.rgba[i + 3] < 128)
            continue;
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(decoded.rgba[i + c]) - double(source.rgba[i + c]);
            sum += d * d;
            ++n;
        }
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

} // namespace

class TestBlockEncoder : public QObject
{
    Q_OBJECT
private slots:
    void blocks_data();
    void blocks();
    void singleColours();
    void picturesAgainstClusterFit_data();
    void picturesAgainstClusterFit();
    void sameAsSystemLibrary_data();
    void sameAsSystemLibrary();
};

namespace {

struct Block
{
    quint8 rgba[64];
};

Block blockOf(const std::function<void(int, quint8 *)> &pixel)
{
    Block b{};
    for (int i = 0; i < 16; ++i) {
        pixel(i, b.rgba + 4 * i);
        b.rgba[4 * i + 3] = b.rgba[4 * i + 3] ? b.rgba[4 * i + 3] : 255;
    }
    return b;
}

// A 5:6:5 word widened as hardware widens it.
void widened(quint16 c, quint8 *px)
{
    const int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    px[0] = quint8((r << 3) | (r >> 2));
    px[1] = quint8((g << 2) | (g >> 4));
    px[2] = quint8((b << 3) | (b >> 2));
}

constexpr uint kClusterFit = 0xFFFFFFFFu;

} // namespace

Q_DECLARE_METATYPE(Block)

void TestBlockEncoder::blocks_data()
{
    QTest::addColumn<Block>("block");
    QTest::addColumn<uint>("mask");
    // Summed squared error of the existing pixels, in both formats; kClusterFit: no more than the
    // cluster fit's on the same block.
    QTest::addColumn<uint>("maxError");

    // Colours the stored words hold exactly, and mixes of them the palette holds exactly, cost nothing.
    QTest::newRow("two stored colours") << blockOf([](int i, quint8 *px) { widened(i % 3 ? 0xF81F : 0x07E0, px); })
                                        << 0xFFFFu << 0u;
    QTest::newRow("the four palette colours") << blockOf([](int i, quint8 *px) {
        quint8 a[4], b[4];
        widened(0x8410, a);
        widened(0x2104, b);
        const int k = i % 4;
        for (int c = 0; c < 3; ++c)
            px[c] = quint8(k == 0 ? a[c] : k == 1 ? b[c] : k == 2 ? (2 * a[c] + b[c] + 1) / 3 : (a[c] + 2 * b[c] + 1) / 3);
    }) << 0xFFFFu << 0u;
    // One colour between the stored ones: the nearest mix per channel, at most 1 off in each.
    QTest::newRow("one colour no word holds") << blockOf([](int, quint8 *px) {
        px[0] = 3, px[1] = 130, px[2] = 77;
    }) << 0xFFFFu << 16u * 3u;
    // An edge block: the pixels outside the picture (garbage here) do not count.
    QTest::newRow("edge block of one colour") << blockOf([](int i, quint8 *px) {
        const bool inside = i % 4 < 2 && i < 8;
        px[0] = inside ? 200 : quint8(i * 37), px[1] = inside ? 10 : 0, px[2] = inside ? 90 : 255;
    }) << 0x0033u << 4u * 3u;
    // Sixteen colours on a line, and two clusters off it: no worse than the exhaustive fit.
    QTest::newRow("ramp") << blockOf([](int i, quint8 *px) {
        px[0] = quint8(40 + 9 * i), px[1] = quint8(200 - 7 * i), px[2] = quint8(90 + i);
    }) << 0xFFFFu << kClusterFit;
    QTest::newRow("two clusters") << blockOf([](int i, quint8 *px) {
        px[0] = quint8(i < 8 ? 250 - i : 20 + i), px[1] = quint8(i < 8 ? 30 : 180 + 2 * i), px[2] = quint8(60 + 3 * (i % 5));
    }) << 0xFFFFu << kClusterFit;
}

// The colour fit on blocks whose best encoding is known, in both formats, checked by decoding the
// blocks as hardware does.
void TestBlockEncoder::blocks()
{
    QFETCH(Block, block);
    QFETCH(uint, mask);
    QFETCH(uint, maxError);
    quint8 dxt1[8], dxt5[16];
    encodeDXT1Block(block.rgba, mask, dxt1);
    encodeDXT5Block(block.rgba, mask, dxt5);
    const quint32 error1 = colourBlockError(block.rgba, mask, dxt1, false);
    const quint32 error5 = colourBlockError(block.rgba, mask, dxt5 + 8, true);
    quint32 max1 = maxError, max5 = maxError;
    if (maxError == kClusterFit) {
        quint8 cluster1[8], cluster5[16];
        clusterFitBlock(block.rgba, mask, false, cluster1);
        clusterFitBlock(block.rgba, mask, true, cluster5);
        max1 = colourBlockError(block.rgba, mask, cluster1, false);
        max5 = colourBlockError(block.rgba, mask, cluster5 + 8, true);
    }
    QVERIFY2(error1 <= max1, qPrintable(QStringLiteral("DXT1 error %1, at most %2").arg(error1).arg(max1)));
    QVERIFY2(error5 <= max5, qPrintable(QStringLiteral("DXT5 error %1, at most %2").arg(error5).arg(max5)));
    // An opaque DXT1 block never uses the transparent entry of the three-colour mode.
    RgbaPicture decoded;
    QVERIFY(decodeTextureLevel(fixtures::kDXT1, dxt1, 8, 4, 4, decoded));
    for (int i = 0; i < 16; ++i)
        QCOMPARE(decoded.rgba[size_t(4 * i + 3)], quint8(255));
    // The alpha block of an opaque block is exact.
    QVERIFY(decodeTextureLevel(fixtures::kDXT5, dxt5, 16, 4, 4, decoded));
    for (int i = 0; i < 16; ++i)
        if ((mask >> i) & 1)
            QCOMPARE(decoded.rgba[size_t(4 * i + 3)], quint8(255));
}

// Every grey of one colour: as near as any pair of stored words can mix it (checked against all
// pairs), and DXT1 keeps a transparent pixel transparent beside it.
void TestBlockEncoder::singleColours()
{
    const auto widen5 = [](int v) { return (v << 3) | (v >> 2); };
    const auto widen6 = [](int v) { return (v << 2) | (v >> 4); };
    for (int v = 0; v < 256; ++v) {
        int best5 = 255, best6 = 255;
        for (int a = 0; a < 64; ++a)
            for (int b = 0; b < 64; ++b) {
                if (a < 32 && b < 32) {
                    best5 = std::min({best5, std::abs(widen5(a) - v), std::abs((2 * widen5(a) + widen5(b) + 1) / 3 - v)});
                }
                best6 = std::min({best6, std::abs(widen6(a) - v), std::abs((2 * widen6(a) + widen6(b) + 1) / 3 - v)});
            }
        const Block block = blockOf([v](int, quint8 *px) { px[0] = px[1] = px[2] = quint8(v); });
        for (const bool dxt5 : {false, true}) {
            quint8 out[16];
            if (dxt5)
                encodeDXT5Block(block.rgba, 0xFFFF, out);
            else
                encodeDXT1Block(block.rgba, 0xFFFF, out);
            const quint32 error = colourBlockError(block.rgba, 0xFFFF, dxt5 ? out + 8 : out, dxt5);
            const quint32 least = quint32(16 * (2 * best5 * best5 + best6 * best6));
            QVERIFY2(error == least, qPrintable(QStringLiteral("grey %1: %2, at best %3").arg(v).arg(error).arg(least)));
        }
    }
    Block half = blockOf([](int, quint8 *px) { px[0] = 10, px[1] = 200, px[2] = 30; });
    half.rgba[4 * 5 + 3] = 0;
    quint8 out[8];
    encodeDXT1Block(half.rgba, 0xFFFF, out);
    RgbaPicture decoded;
    QVERIFY(decodeTextureLevel(fixtures::kDXT1, out, 8, 4, 4, decoded));
    for (int i = 0; i < 16; ++i)
        QCOMPARE(decoded.rgba[size_t(4 * i + 3)], quint8(i == 5 ? 0 : 255));
}

void TestBlockEncoder::picturesAgainstClusterFit_data()
{
    QTest::addColumn<RgbaPicture>("source");
    QTest::addColumn<double>("margin"); // dB below the cluster fit that DXT1 and DXT5 may be
    const int size = 256;
    QTest::newRow("photo") << pictureOf(size, testpictures::photo(size, size)) << 0.05;
    QTest::newRow("edges and text") << pictureOf(size, testpictures::edgesAndText(size, size)) << 0.0;
    // Pure ramps: the cluster fit's rounding meets them best; ours nudges only blocks of higher error.
    QTest::newRow("soft and one-bit alpha") << pictureOf(size, testpictures::softAndHardAlpha(size, size)) << 0.5;
}

// The import's blocks against libsquish's cluster fit on the same picture, by the colours graphics
// hardware shows. The figures are printed for the record.
void TestBlockEncoder::picturesAgainstClusterFit()
{
    QFETCH(RgbaPicture, source);
    QFETCH(double, margin);
    for (const quint32 format : {fixtures::kDXT1, fixtures::kDXT5}) {
        const int flags = (format == fixtures::kDXT1 ? squish::kDxt1 : squish::kDxt5) | squish::kColourClusterFit;
        const size_t bytes = size_t(dxtDataSize(format, quint64(source.width), quint64(source.height)));
        std::vector<quint8> ours(bytes), cluster(bytes);
        encodeTextureLevels(format, {&source}, ours.data(), {});
        squish::CompressImage(source.rgba.data(), source.width, source.height, cluster.data(), flags);
        const double oursDb = colourPsnr(format, ours, source);
        const double clusterDb = colourPsnr(format, cluster, source);
        qInfo("%s %s: %.3f dB, the cluster fit %.3f dB", QTest::currentDataTag(),
              format == fixtures::kDXT1 ? "DXT1" : "DXT5", oursDb, clusterDb);
        QVERIFY(oursDb >= clusterDb - margin);
    }
}

void TestBlockEncoder::sameAsSystemLibrary_data()
{
    QTest::addColumn<RgbaPicture>("source");
    const int size = 256;
    QTest::newRow("photo") << pictureOf(size, testpictures::photo(size, size));
    QTest::newRow("edges and text") << pictureOf(size, testpictures::edgesAndText(size, size));
    QTest::newRow("soft and one-bit alpha") << pictureOf(size, testpictures::softAndHardAlpha(size, size));
}

void TestBlockEncoder::sameAsSystemLibrary()
{
#ifndef VRZ_SQUISH_SIMD_BUILT
    QSKIP("this build encodes with the system's libsquish itself");
#endif
    QFETCH(RgbaPicture, source);
    for (const quint32 format : {fixtures::kDXT1, fixtures::kDXT5}) {
        const int flags = (format == fixtures::kDXT1 ? squish::kDxt1 : squish::kDxt5) | squish::kColourClusterFit;
        const size_t bytes = size_t(dxtDataSize(format, quint64(source.width), quint64(source.height)));
        std::vector<quint8> ours(bytes), system(bytes);
        const int blockBytes = dxtBlockBytes(format);
        for (int y = 0; y < source.height; y += 4) {
            for (int x = 0; x < source.width; x += 4) {
                quint8 block[64];
                for (int row = 0; row < 4; ++row)
                    std::memcpy(block + 16 * row, source.at(x, y + row), 16);
                clusterFitBlock(block, 0xFFFF, format == fixtures::kDXT5,
                                &ours[size_t(((y / 4) * (source.width / 4) + x / 4) * blockBytes)]);
            }
        }
        squish::CompressImage(source.rgba.data(), source.width, source.height, system.data(), flags);

        const int blocks = int(bytes) / blockBytes;
        int different = 0;
        for (int b = 0; b < blocks; ++b)
            different += std::memcmp(&ours[size_t(b * blockBytes)], &system[size_t(b * blockBytes)], size_t(blockBytes)) != 0;
        const double oursDb = colourPsnr(format, ours, source);
        const double systemDb = colourPsnr(format, system, source);
        qInfo("%s %s: %d of %d blocks differ; %.4f dB against the system library's %.4f dB", QTest::currentDataTag(),
              format == fixtures::kDXT1 ? "DXT1" : "DXT5", different, blocks, oursDb, systemDb);
        // SSE2 rounds the fit's sums in another order: a rare block comes out another way (2 of the
        // 4,096 of the hard-edged picture), as good as the other.
        QVERIFY(different * 1000 <= blocks);
        QVERIFY(std::abs(oursDb - systemDb) <= 0.001); // the same figure to three decimals
        if (format == fixtures::kDXT5) {
            // Alpha is fitted without SIMD: exactly the same.
            for (int b = 0; b < blocks; ++b)
                QCOMPARE(std::memcmp(&ours[size_t(b * 16)], &system[size_t(b * 16)], 8), 0);
        }
    }
}

QTEST_GUILESS_MAIN(TestBlockEncoder)
#include "test_blockencoder.moc"
