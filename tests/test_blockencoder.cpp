// The import's block encoder against the system's libsquish: the build compiles libsquish's own
// sources with SSE2 (tools/libsquish), which must give the system library's blocks on every test
// picture, the few that differ by rounding no worse for it.
#include "content/dxt.h"
#include "content/textureimport.h"
#include "fixtures.h"
#include "testpictures.h"

#include <QtTest>

#include <squish.h> // the system's, in its own namespace

#include <cmath>
#include <cstring>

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
    void sameAsSystemLibrary_data();
    void sameAsSystemLibrary();
};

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
        encodeTextureLevels(format, {&source}, ours.data(), {});
        squish::CompressImage(source.rgba.data(), source.width, source.height, system.data(), flags);

        const int blockBytes = dxtBlockBytes(format);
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
