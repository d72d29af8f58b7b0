// What the texture inspector shows, without a window: the mip levels a texture's data holds and
// their pixels, channel views, and the texts of the preview (facts, pixel, rows without a picture).
#include "commands/previewtexts.h"
#include "container/bundlefile.h"
#include "content/ddstexture.h"
#include "content/model.h"
#include "content/texturelevels.h"
#include "fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <random>

using namespace vrz;
using namespace fixtures;

// Test columns carry their values through Qt's meta-type system, which the channel column of
// channelViews_data() relies on. The macro has to stand at global scope, outside the namespaces,
// with the enum's full name.
Q_DECLARE_METATYPE(vrz::PixelChannel)

namespace {

// The header's mip count and the body are given separately, so a test can declare more levels than
// its data holds. load() runs outside the assertion because Q_ASSERT compiles to nothing in
// release builds, which would leave the texture unloaded.
CDDSTexture textureOf(quint32 format, quint16 w, quint16 h, const QByteArray &body, quint8 mips)
{
    CDDSTexture t;
    const bool loaded = t.load(toVector(textureHeader(format, w, h, mips)), toVector(body));
    Q_ASSERT(loaded);
    Q_UNUSED(loaded);
    return t;
}

// Bytes of one level, counted from the file layout: blocks of 4 x 4 or 32-bit pixels.
qint64 levelBytes(quint32 format, int w, int h)
{
    if (format == kARGB)
        return qint64(w) * h * 4;
    // A partly covered block takes a whole block's space, so both sides round up: 12 x 6 in DXT1
    // is 3 x 2 blocks, 48 bytes, and a 1 x 1 level still takes 8.
    return qint64((w + 3) / 4) * ((h + 3) / 4) * (format == kDXT5 ? 16 : 8);
}

QByteArray randomBytes(qint64 n, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(int(n), '\0');
    for (char &c : b)
        c = char(rng());
    return b;
}

QByteArray pixelBytes(const PreviewPixels &p)
{
    // Rows are copied one by one without the padding bytesPerLine may include, so pictures with
    // different strides still compare equal when their pixels do.
    QByteArray b;
    for (int y = 0; y < p.height; ++y)
        b.append(reinterpret_cast<const char *>(p.bytes.data()) + qsizetype(y) * p.bytesPerLine,
                 qsizetype(p.width) * (p.format == PreviewFormat::RGB888 ? 3 : 4));
    return b;
}

} // namespace

class TestTextureLevels : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a _data slot first, then runs the slot of the same name once for each row
    // added there. texts() and rowTexts() have no rows and run once.
    void levels_data();
    void levels();
    void levelPixels_data();
    void levelPixels();
    void channelViews_data();
    void channelViews();
    void texts();
    void rowTexts();
};

void TestTextureLevels::levels_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("mips");
    QTest::addColumn<qint64>("missingBytes"); // cut from the end of a full chain
    QTest::addColumn<QString>("sizes");
    QTest::addColumn<QString>("facts");
    QTest::newRow("DXT5 256 x 128, 9 levels")
        << kDXT5 << 256 << 128 << 9 << qint64(0) << "256x128 128x64 64x32 32x16 16x8 8x4 4x2 2x1 1x1"
        << "256 x 128, DXT5, 9 mip levels";
    QTest::newRow("more levels declared than reach 1 x 1")
        << kDXT1 << 8 << 8 << 20 << qint64(0) << "8x8 4x4 2x2 1x1" << "8 x 8, DXT1, 4 mip levels";
    QTest::newRow("a mip count of 0 is the top level") << kDXT1 << 8 << 8 << 0 << qint64(0) << "8x8"
                                                      << "8 x 8, DXT1, 1 mip level";
    QTest::newRow("32-bit, non-square") << kARGB << 4 << 2 << 3 << qint64(0) << "4x2 2x1 1x1"
                                        << "4 x 2, 32-bit, 3 mip levels";
    // Below the top level's 256 bytes the full chain has 64 + 16 + 16 + 16 = 112. Cutting 95
    // leaves 17: too few for 8 x 8 but enough for 4 x 4, so the list has to end at the first level
    // that does not fit.
    QTest::newRow("data for the top level only")
        << kDXT5 << 16 << 16 << 5 << qint64(16 * 6 - 1) << "16x16" << "16 x 16, DXT5, 5 mip levels (data for 1)";
    QTest::newRow("the last level one byte short") << kARGB << 2 << 2 << 2 << qint64(1) << "2x2"
                                                  << "2 x 2, 32-bit, 2 mip levels (data for 1)";
    // The whole chain is present, 32 + 8 + 8 + 8 bytes counted as DXT1, so it is the format and
    // not a lack of data that ends the list after level 0.
    QTest::newRow("unknown format: only its top level has a known layout")
        << fourCC('D', 'X', 'T', '3') << 8 << 8 << 4 << qint64(0) << "8x8"
        << "8 x 8, unknown format, shown as DXT1 blocks, 4 mip levels (data for 1)";
}

void TestTextureLevels::levels()
{
    QFETCH(quint32, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, mips);
    QFETCH(qint64, missingBytes);
    QFETCH(QString, sizes);
    QFETCH(QString, facts);
    qint64 total = 0;
    // Adds up a full chain: sides halve rounding down but not below 1, and the sum ends at 1 x 1
    // whatever count is declared. A count of 0 still gets one level. For 32-bit 4 x 2 this gives
    // 32 + 8 + 4 = 44 bytes.
    for (int l = 0, w = width, h = height; l < qMax(1, mips); ++l, w = qMax(1, w / 2), h = qMax(1, h / 2)) {
        total += levelBytes(format == kARGB || format == kDXT5 ? format : kDXT1, w, h);
        if (w == 1 && h == 1)
            break;
    }
    const CDDSTexture t = textureOf(format, quint16(width), quint16(height), randomBytes(total - missingBytes, 1),
                                    quint8(mips));
    QStringList got;
    quint64 offset = 0;
    for (const TextureLevel &l : textureLevels(t)) {
        got << QStringLiteral("%1x%2").arg(l.width).arg(l.height);
        QCOMPARE(l.offset, offset); // levels follow each other with no gap
        offset += l.size;
    }
    QCOMPARE(got.join(QLatin1Char(' ')), sizes);
    QCOMPARE(textureFactsText(t), facts);
}

void TestTextureLevels::levelPixels_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("DXT1 12 x 6") << kDXT1 << 12 << 6;
    QTest::newRow("DXT5 32 x 8") << kDXT5 << 32 << 8;
    QTest::newRow("32-bit 5 x 3") << kARGB << 5 << 3;
}

// Each level decodes the bytes at its own offset, as a texture of that size on its own would; level
// 0 is the preview's own decode, byte for byte.
void TestTextureLevels::levelPixels()
{
    QFETCH(quint32, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QByteArray body;
    QList<QByteArray> levelData;
    QList<QSize> levelSizes;
    for (int w = width, h = height;; w = qMax(1, w / 2), h = qMax(1, h / 2)) {
        // Each level has its own seed, 7 for level 0, 8 for level 1 and so on, so pixels decoded
        // from another level's offset would not match.
        levelData << randomBytes(levelBytes(format, w, h), unsigned(levelData.size() + 7));
        levelSizes << QSize(w, h);
        body += levelData.last();
        if (w == 1 && h == 1)
            break;
    }
    const CDDSTexture t = textureOf(format, quint16(width), quint16(height), body, quint8(levelData.size()));

    PreviewPixels preview, level;
    QVERIFY(makePreviewPixels(t, preview));
    QVERIFY(makeLevelPixels(t, 0, level));
    QCOMPARE(pixelBytes(level), pixelBytes(preview));
    for (int l = 1; l < levelData.size(); ++l) {
        const QSize s = levelSizes[l];
        const CDDSTexture alone = textureOf(format, quint16(s.width()), quint16(s.height()), levelData[l], 1);
        PreviewPixels expected;
        QVERIFY(makePreviewPixels(alone, expected));
        QVERIFY(makeLevelPixels(t, l, level));
        QCOMPARE(QSize(level.width, level.height), s);
        QCOMPARE(level.format, expected.format);
        QCOMPARE(pixelBytes(level), pixelBytes(expected));
    }
    QString error;
    // Levels count from 0, so the chain's length is the first index without data. level still
    // holds the last picture decoded above; the width check shows that a failed call empties it.
    QVERIFY(!makeLevelPixels(t, int(levelData.size()), level, &error));
    QCOMPARE(error, QStringLiteral("texture pixel data does not hold mip level %1").arg(levelData.size()));
    QCOMPARE(level.width, 0);
}

void TestTextureLevels::channelViews_data()
{
    QTest::addColumn<PixelChannel>("channel");
    QTest::addColumn<bool>("alpha");
    // Expected words read 0xAARRGGBB. With alpha on, colours are multiplied by it: at alpha 128,
    // 200 becomes 100 (0x64), 100 becomes 50 (0x32) and 50 becomes 25 (0x19), while alpha 0 clears
    // the whole word. With alpha off, the stored colours show in full, even those of the invisible
    // pixel.
    QTest::addColumn<QList<quint32>>("argb");  // of the two 32-bit pixels
    QTest::addColumn<QList<quint32>>("rgb888"); // of the one 24-bit pixel
    // The pixels: (200, 100, 50) at alpha 128, (10, 20, 30) at alpha 0; 24-bit (1, 2, 3).
    QTest::newRow("colours, alpha") << PixelChannel::RGB << true << QList<quint32>{0x80643219u, 0x00000000u}
                                    << QList<quint32>{0xFF010203u};
    QTest::newRow("colours, no alpha") << PixelChannel::RGB << false << QList<quint32>{0xFFC86432u, 0xFF0A141Eu}
                                       << QList<quint32>{0xFF010203u};
    QTest::newRow("red, alpha") << PixelChannel::Red << true << QList<quint32>{0x80646464u, 0x00000000u}
                                << QList<quint32>{0xFF010101u};
    QTest::newRow("red") << PixelChannel::Red << false << QList<quint32>{0xFFC8C8C8u, 0xFF0A0A0Au}
                         << QList<quint32>{0xFF010101u};
    QTest::newRow("green") << PixelChannel::Green << false << QList<quint32>{0xFF646464u, 0xFF141414u}
                           << QList<quint32>{0xFF020202u};
    QTest::newRow("blue, alpha") << PixelChannel::Blue << true << QList<quint32>{0x80191919u, 0x00000000u}
                                 << QList<quint32>{0xFF030303u};
    // Alpha itself is drawn as grey, so 128 becomes 0x80 in all three colours and 0 becomes black.
    // The 24-bit pixel has no alpha and counts as 255, hence white.
    QTest::newRow("alpha is opaque grey either way") << PixelChannel::Alpha << true
                                                     << QList<quint32>{0xFF808080u, 0xFF000000u}
                                                     << QList<quint32>{0xFFFFFFFFu};
}

void TestTextureLevels::channelViews()
{
    QFETCH(PixelChannel, channel);
    QFETCH(bool, alpha);
    QFETCH(QList<quint32>, argb);
    QFETCH(QList<quint32>, rgb888);

    // Takes the view as 32-bit words in the machine's byte order, with no padding between rows.
    // memcpy avoids reading a byte buffer through a quint32 pointer.
    const auto words = [](const ChannelPixels &v) {
        QList<quint32> w;
        for (int i = 0; i < v.width * v.height; ++i) {
            quint32 x;
            std::memcpy(&x, v.bytes.data() + 4 * i, 4);
            w << x;
        }
        return w;
    };
    // Stored blue, green, red, alpha: the 32-bit texture's own order.
    PreviewPixels pixels;
    QVERIFY(makePreviewPixels(textureOf(kARGB, 2, 1, bytes({50, 100, 200, 128, 30, 20, 10, 0}), 1), pixels));
    ChannelPixels view;
    QVERIFY(makeChannelView(pixels, channel, alpha, view));
    QCOMPARE(words(view), argb);
    // The flag describes the view, not its source: it is set when alpha is left out or drawn as
    // grey, although the texture has transparent pixels.
    QCOMPARE(view.opaque, !alpha || channel == PixelChannel::Alpha);

    // This picture is filled in by hand, red byte first. view is reused, so the call has to
    // replace the earlier two-pixel result with a single pixel.
    PreviewPixels rgb;
    rgb.bytes = PixelBuffer(3);
    std::memcpy(rgb.bytes.data(), "\x01\x02\x03", 3);
    rgb.width = rgb.height = 1;
    rgb.bytesPerLine = 3;
    rgb.format = PreviewFormat::RGB888;
    QVERIFY(makeChannelView(rgb, channel, alpha, view));
    QCOMPARE(words(view), rgb888);
    QVERIFY(view.opaque);
}

void TestTextureLevels::texts()
{
    PixelRgba p;
    p.r = 255;
    p.g = 0;
    p.b = 7;
    p.a = 128;
    QCOMPARE(pixelFactsText(12, 40, p), QStringLiteral("x 12, y 40: RGBA 255 0 7 128"));
    // A 24-bit picture's pixels are opaque.
    PreviewPixels rgb;
    // The format stays at the default of PreviewPixels, and the expected 4, 5, 6 hold only while
    // that default means three bytes a pixel.
    rgb.bytes = PixelBuffer(6);
    std::memcpy(rgb.bytes.data(), "\x01\x02\x03\x04\x05\x06", 6);
    rgb.width = 2;
    rgb.height = 1;
    rgb.bytesPerLine = 6;
    const PixelRgba second = pixelAt(rgb, 1, 0);
    QCOMPARE(QList<int>({second.r, second.g, second.b, second.a}), QList<int>({4, 5, 6, 255}));
    QCOMPARE(textureFactsText(textureOf(kDXT5, 2048, 2048, randomBytes(levelBytes(kDXT5, 2048, 2048), 2), 1)),
             QStringLiteral("2048 x 2048, DXT5, 1 mip level"));
}

void TestTextureLevels::rowTexts()
{
    ResourceInfo material{};
    material.type = 2;
    material.headerSize = 300;
    QCOMPARE(noPreviewText(material), QStringLiteral("No preview for a material resource\n300 bytes"));
    ResourceInfo unknown{};
    unknown.type = 9;
    unknown.headerSize = 1000;
    // Header and body are counted together: 1000 + 3096 = 4096 bytes, shown as 4 KB with the exact
    // number behind it.
    unknown.bodySize = 3096;
    QCOMPARE(noPreviewText(unknown), QStringLiteral("No preview for a resource of unknown type 9\n4 KB (4096 bytes)"));

    // A strip of n indices gives n - 2 triangles here, so the two meshes have 2 + 1 triangles and
    // 4 + 3 vertices. Building and loading a resource makes the text count what the loader
    // decoded.
    ModelMeshIn quad;
    quad.vertices.resize(4);
    quad.strip = {0, 1, 2, 3};
    ModelMeshIn one;
    one.vertices.resize(3);
    one.strip = {0, 1, 2};
    const Resource r = modelResource({quad, one});
    CVRZModel model;
    QVERIFY(model.load(toVector(r.header), toVector(r.body)));
    QCOMPARE(modelFactsText(model), QStringLiteral("Model: 2 meshes, 7 vertices, 3 triangles"));
    // The loaded model is trimmed in memory to bring each count down to 1, which checks the
    // singular words.
    model.meshes.resize(1);
    model.meshes[0].vertices.resize(1);
    model.meshes[0].triangles.resize(1);
    QCOMPARE(modelFactsText(model), QStringLiteral("Model: 1 mesh, 1 vertex, 1 triangle"));
}

// This main sets up a QCoreApplication only, so the test runs without a display and the code it
// calls must not need a GUI application.
QTEST_GUILESS_MAIN(TestTextureLevels)
#include "test_texturelevels.moc"
