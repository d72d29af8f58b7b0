// The texture import in the core: pictures and DDS files made into replacement files, checked by
// decoding what was made with the program's own decoder.
#include "container/replacementfile.h"
#include "content/dxt.h"
#include "content/gametexture.h"
#include "content/textureimport.h"
#include "fixtures.h"
#include "testpictures.h"

#include <QtTest>

#include <squish.h>

#include <cmath>
#include <cstring>

using namespace vrz;
using namespace fixtures;

// Each test builds a 32-byte texture header and a source, either RGBA pixels or the bytes of a
// DDS, passes them to the converter and examines what comes back. Results are judged as raw bytes
// (header copied, sizes right, data equal), as pixels once level() has found and decoded a mip, or
// as the exact error text of a refusal. The data functions put the expected result in the row
// beside its input, and the metatype declarations let rows carry pictures and headers. No state
// passes from one test to another, so they can run alone or in any order.
Q_DECLARE_METATYPE(RgbaPicture)
Q_DECLARE_METATYPE(TextureHeader)

namespace {

// A texture header whose uninterpreted words hold values the converter never writes, so that a
// header rebuilt rather than copied shows.
TextureHeader header(quint32 format, quint16 width, quint16 height, quint8 mipCount)
{
    // The bytes overwritten below are 0 to 7, 20, 24 and 28. They must stay clear of the format,
    // sides and mip count, which the tests rely on after the change.
    QByteArray bytes = textureHeader(format, width, height, mipCount);
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(0xA0 + i);
    bytes[20] = '\x5A';
    bytes[24] = '\x07';
    bytes[28] = '\x3C';
    TextureHeader h;
    std::memcpy(&h, bytes.constData(), sizeof(h));
    return h;
}

// The buffer is taken over by a move, and its length is not checked: it must hold width * height *
// 4 bytes in the order red, green, blue, alpha.
RgbaPicture picture(int width, int height, std::vector<quint8> rgba)
{
    RgbaPicture p;
    p.width = width;
    p.height = height;
    p.rgba = std::move(rgba);
    return p;
}

// The callback receives the column, the row and a pointer to that pixel's four bytes, which it
// fills in place.
RgbaPicture filled(int width, int height, const std::function<void(int, int, quint8 *)> &pixel)
{
    RgbaPicture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixel(x, y, p.at(x, y));
    return p;
}

// A refusal is printed as a warning and gives an empty array, because the converter leaves its
// output alone when it fails. Tests that expect a refusal call the converter directly to get the
// reason.
QByteArray make(const TextureHeader &target, const RgbaPicture &p, TextureImportOptions options = {})
{
    QByteArray file;
    QString error;
    if (!makeReplacementFromPicture(target, p, options, file, nullptr, &error))
        qWarning("%s", qPrintable(error));
    return file;
}

// Level `level` of a replacement file, decoded.
RgbaPicture level(const QByteArray &file, int level)
{
    // The header stored in the file decides format and sides, so decoding depends on what was
    // written and not on what the test asked for. The file must be complete and hold the level
    // asked for.
    TextureHeader h;
    std::memcpy(&h, file.constData() + kRawTexturePrefixSize, sizeof(h));
    const auto *data = reinterpret_cast<const quint8 *>(file.constData()) + kRawTextureHeaderEnd;
    quint64 offset = 0;
    int w = h.width, hh = h.height;
    for (int i = 0; i < level; ++i) {
        // Levels lie one after another without an index, so the start is the sum of the sizes
        // before it. For a 16 x 8 DXT5 texture level 0 takes 128 bytes and level 1 takes 32, so
        // level 2 starts at 160. Sides are halved rounding down and stop at 1, as in a 16 x 8
        // chain that ends 2 x 1, 1 x 1.
        offset += texturePixelDataSize(h.format, quint16(w), quint16(hh), 1);
        w = std::max(w / 2, 1);
        hh = std::max(hh / 2, 1);
    }
    RgbaPicture out;
    // The decoder is given the bytes left from this level to the end of the file, not just this
    // level's own size.
    if (!decodeTextureLevel(h.format, data + offset, quint64(file.size() - kRawTextureHeaderEnd) - offset, w, hh,
                            out))
        qWarning("level %d does not decode", level);
    return out;
}

// Peak signal to noise ratio over the channels [first, last] of the pixels that count; 99 dB when
// nothing differs.
double psnr(const RgbaPicture &a, const RgbaPicture &b, int first, int last,
            const std::function<bool(const quint8 *)> &counts = {})
{
    double sum = 0;
    qint64 n = 0;
    // Both pictures must have the same size, since one index walks both buffers four bytes at a
    // time.
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        // The filter looks at the second picture, so callers pass the source there: which pixels
        // count must not depend on how the encoder turned out.
        if (counts && !counts(&b.rgba[i]))
            continue;
        for (int c = first; c <= last; ++c) {
            const double d = double(a.rgba[i + size_t(c)]) - double(b.rgba[i + size_t(c)]);
            sum += d * d;
            ++n;
        }
    }
    // The mean squared error is sum / n. A difference of 1 in every value gives 10 * log10(65025),
    // about 48.1 dB. Testing the sum first avoids a division by zero and also covers a filter that
    // lets no pixel through.
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Blocks decoded the preview's way (end points widened by shifting), for the record beside the
// figures as the game shows them.
RgbaPicture previewDecoded(const QByteArray &blocks, int width, int height, quint32 format)
{
    RgbaPicture out(width, height);
    // The preview decoder writes pixels of a size that depends on the format, so its output goes
    // to a buffer of its own and is then spread into four-byte pixels. Where there is no fourth
    // byte, alpha becomes 255.
    const int bpp = dxtBytesPerPixel(format);
    std::vector<quint8> pixels(size_t(width) * size_t(height) * size_t(bpp));
    decodeDXT(pixels.data(), reinterpret_cast<const quint8 *>(blocks.constData()), width, height, format);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        std::memcpy(&out.rgba[4 * i], &pixels[size_t(bpp) * i], 3);
        out.rgba[4 * i + 3] = bpp == 4 ? pixels[4 * i + 3] : 255;
    }
    return out;
}

QByteArray ddsFile(quint32 width, quint32 height, quint32 mips, quint32 pfFlags, quint32 fourCC, quint32 bits,
                   const QByteArray &data)
{
    return ddsHeader(width, height, mips, pfFlags, fourCC, bits) + data;
}

// As 73 is odd, any 256 consecutive bytes are all different (11, 84, 157, 230, 47 and so on), so a
// copy that is shifted or has parts swapped does not compare equal.
QByteArray pattern(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 73 + 11) & 0xFF);
    return b;
}

} // namespace

// QtTest runs each private slot as a test, and takes the rows for a test from the slot of the same
// name ending in _data. A new data function must keep that naming or its rows are not used.
class TestTextureImport : public QObject
{
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void otherSize_data();
    void otherSize();
    void mipFiltering();
    void dxt1Alpha_data();
    void dxt1Alpha();
    void threadsGiveTheSameBytes();
    void quality_data();
    void quality();
    void dds_data();
    void dds();
    void refusedTargets_data();
    void refusedTargets();
};

void TestTextureImport::layout_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("mips");
    QTest::addColumn<int>("levels"); // the levels the file holds
    for (const quint32 format : {kDXT1, kDXT5, kARGB}) {
        const QByteArray name = format == kARGB ? "32-bit" : format == kDXT1 ? "DXT1" : "DXT5";
        // From 64 x 32 the longer side goes 64, 32, 16, 8, 4, 2, 1, which makes seven levels; the
        // shorter one stays at 1 once it gets there.
        QTest::newRow(name + ", full chain") << format << 64 << 32 << 7 << 7;
        // A side of 16 can be halved only down to 1, which is five levels, so the claim of 12 is
        // cut to 5 while the header still has to carry the 12.
        QTest::newRow(name + ", more mips claimed than sizes") << format << 16 << 16 << 12 << 5;
        // The levels are 22 x 10, 11 x 5 and 5 x 2. Block formats round each side up to whole
        // blocks, so DXT5 needs 18, 6 and 2 blocks of 16 bytes, 416 bytes in all.
        QTest::newRow(name + ", sides not a multiple of 4") << format << 22 << 10 << 3 << 3;
        // A count of zero still means one level, the picture itself.
        QTest::newRow(name + ", no mip count") << format << 8 << 8 << 0 << 1;
    }
}

// The file is what assemble reads: the header as it was, then every level's data at its size.
void TestTextureImport::layout()
{
    QFETCH(quint32, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, mips);
    QFETCH(int, levels);
    const TextureHeader target = header(format, quint16(width), quint16(height), quint8(mips));
    QCOMPARE(textureLevelCount(target), levels);
    const QByteArray file = make(target, picture(width, height, testpictures::photo(width, height)));
    // The length is given because the text contains zero bytes, at which a plain string literal
    // would end.
    QCOMPARE(file.left(8), QByteArray("VRZO\x01\x00\x00\x00", 8));
    QCOMPARE(file.mid(8, 32), QByteArray(reinterpret_cast<const char *>(&target), 32));
    quint64 expected = 0;
    // The expected size is added up level by level with a mip count of 1, independently of the
    // count in the header, which may be zero or too large.
    for (int i = 0, w = width, h = height; i < levels; ++i, w = std::max(w / 2, 1), h = std::max(h / 2, 1))
        expected += texturePixelDataSize(format, quint16(w), quint16(h), 1);
    QCOMPARE(quint64(file.size()), quint64(kRawTextureHeaderEnd) + expected);
    // Reaching the last level also shows that the offsets add up. For 22 x 10 with three levels
    // its width is 22 >> 2, which is 5.
    QCOMPARE(level(file, levels - 1).width, std::max(width >> (levels - 1), 1));
}

void TestTextureImport::otherSize_data()
{
    QTest::addColumn<bool>("resize");
    QTest::addColumn<QString>("error");
    QTest::newRow("refused") << false << "the picture is 48 x 20, the texture 32 x 32";
    QTest::newRow("--resize") << true << "";
}

void TestTextureImport::otherSize()
{
    QFETCH(bool, resize);
    QFETCH(QString, error);
    // Left half red, right half blue: scaled, the halves stay where they were.
    const RgbaPicture p = filled(48, 20, [](int x, int, quint8 *px) {
        const quint8 c[4] = {quint8(x < 24 ? 255 : 0), 0, quint8(x < 24 ? 0 : 255), 255};
        std::memcpy(px, c, 4);
    });
    TextureImportOptions options;
    options.resize = resize;
    QByteArray file;
    TextureImportReport report;
    QString reason;
    // Called directly and not through make(), since the row without resizing needs both the reason
    // and the report.
    const bool made = makeReplacementFromPicture(header(kARGB, 32, 32, 6), p, options, file, &report, &reason);
    QCOMPARE(made, error.isEmpty());
    QCOMPARE(reason, error);
    // The report is filled in on a refusal too: it tells that the size was the obstacle and gives
    // the picture's own width, from which a caller can offer to scale.
    QCOMPARE(report.otherSize, !resize);
    QCOMPARE(report.pictureWidth, 48);
    if (!made)
        return;
    const RgbaPicture top = level(file, 0);
    // The colour edge at column 24 of 48 falls at column 16 of 32. Columns 2 and 29 are far enough
    // from it for the scaling filter to leave them pure, and a mirrored picture or swapped red and
    // blue would fail here.
    QCOMPARE(top.at(2, 16)[0], quint8(255));
    QCOMPARE(top.at(29, 16)[2], quint8(255));
}

// Mips are filtered in linear light and weigh colour by alpha.
void TestTextureImport::mipFiltering()
{
    // A one-pixel black and white checker: linear light averages to half the light, sRGB 187 or 188.
    // An average of the stored numbers would give 128.
    const RgbaPicture checker = filled(64, 64, [](int x, int y, quint8 *px) {
        const quint8 v = (x + y) % 2 ? 255 : 0;
        const quint8 c[4] = {v, v, v, 255};
        std::memcpy(px, c, 4);
    });
    // Half of full light is 0.5 in linear terms, which sRGB stores as about 0.735 * 255 = 187.5,
    // hence the two accepted values. The uncompressed format keeps block encoding errors out of
    // the comparison.
    const RgbaPicture grey = level(make(header(kARGB, 64, 64, 2), checker), 1);
    QCOMPARE(grey.width, 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const quint8 *px = grey.at(x, y);
            // The clamped edges pair pixels less evenly; a corner comes out darkest.
            const bool inside = x > 1 && x < 30 && y > 1 && y < 30;
            QVERIFY2(inside ? (px[0] == 187 || px[0] == 188) : (px[0] >= 178 && px[0] <= 196),
                     qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(px[0])));
            QCOMPARE(px[3], quint8(255));
        }
    }

    // Opaque red beside transparent green: no green in any visible pixel of any level.
    const RgbaPicture edge = filled(64, 64, [](int x, int, quint8 *px) {
        const quint8 red[4] = {255, 0, 0, 255}, clear[4] = {0, 255, 0, 0};
        // The edge is at an odd column so that columns 34 and 35, one red and one clear, meet in
        // the very first halving. An edge at an even column could pass between pairs and leave
        // that level without a mix.
        std::memcpy(px, x < 35 ? red : clear, 4);
    });
    const QByteArray file = make(header(kARGB, 64, 64, 7), edge);
    // Level 0 is left out because it is not filtered. The last one, level 6, is a single pixel
    // drawn from the whole picture.
    for (int i = 1; i < 7; ++i) {
        const RgbaPicture l = level(file, i);
        for (size_t p = 0; p < l.rgba.size(); p += 4) {
            // Colour is checked only where some alpha is left. Where red and clear meet, the
            // result must be full red with reduced alpha; an average that ignored alpha would
            // bring in green.
            if (l.rgba[p + 3] > 0)
                QVERIFY2(l.rgba[p] == 255 && l.rgba[p + 1] == 0, qPrintable(QStringLiteral("level %1").arg(i)));
        }
    }
}

void TestTextureImport::dxt1Alpha_data()
{
    QTest::addColumn<RgbaPicture>("source");
    QTest::newRow("opaque photo") << picture(96, 64, testpictures::photo(96, 64));
    QTest::newRow("opaque, alpha 128 to 254") << filled(64, 64, [](int x, int y, quint8 *px) {
        // Alpha runs from 128 to 254, so no pixel is fully opaque, yet each is on the opaque side
        // of the limit. Red and green rise to 252 to give the blocks varied colours.
        const quint8 c[4] = {quint8(x * 4), quint8(y * 4), 0, quint8(128 + (x + y) % 127)};
        std::memcpy(px, c, 4);
    });
    QTest::newRow("soft and one-bit alpha") << picture(128, 96, testpictures::softAndHardAlpha(128, 96));
}

// DXT1 keeps one bit of alpha: transparent below 128, so an opaque picture stays opaque in every level.
void TestTextureImport::dxt1Alpha()
{
    QFETCH(RgbaPicture, source);
    // 20 is more than any of these pictures can be halved, so the file gets the full chain down to
    // 1 x 1.
    const TextureHeader target = header(kDXT1, quint16(source.width), quint16(source.height), 20);
    const QByteArray file = make(target, source);
    const RgbaPicture top = level(file, 0);
    int transparent = 0;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const bool expected = source.at(x, y)[3] < 128;
            transparent += expected;
            // Transparency must match pixel by pixel, because a block in three-colour mode can
            // mark single pixels as clear.
            QVERIFY2((top.at(x, y)[3] == 0) == expected, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        }
    }
    // With clear pixels in the source, a smaller level may rightly be clear in places, depending
    // on the averaged alpha, so the check below holds only for opaque sources.
    if (transparent > 0)
        return;
    for (int i = 1; i < textureLevelCount(target); ++i) {
        const RgbaPicture l = level(file, i);
        for (size_t p = 3; p < l.rgba.size(); p += 4)
            QCOMPARE(l.rgba[p], quint8(255));
    }
}

void TestTextureImport::threadsGiveTheSameBytes()
{
    // Sides that leave partial blocks at both edges, and enough rows for every thread, in the encoder
    // and in several bands of the mip filter.
    const RgbaPicture p = picture(70, 300, testpictures::softAndHardAlpha(70, 300));
    // Only the block formats are tried, so both the filter and the block encoder take part in the
    // comparison.
    for (const quint32 format : {kDXT1, kDXT5}) {
        TextureImportOptions one;
        one.threads = 1;
        TextureImportOptions three;
        three.threads = 3;
        // Nine levels is the full chain for a side of 300: 300, 150, 75, 37, 18, 9, 4, 2, 1. The
        // small levels have fewer rows of blocks than there are threads.
        const TextureHeader target = header(format, 70, 300, 9);
        QCOMPARE(make(target, p, three), make(target, p, one));
    }
}

void TestTextureImport::quality_data()
{
    QTest::addColumn<RgbaPicture>("source");
    // A bound of 0 is met by any picture, since the mean squared error cannot exceed 255 * 255.
    // The 60 dB asked of the last row allows a mean squared error of about 0.065.
    QTest::addColumn<double>("minAlphaDb"); // DXT5's alpha; 0: no bound
    const int size = 256;
    QTest::newRow("photo") << picture(size, size, testpictures::photo(size, size)) << 0.0;
    QTest::newRow("edges and text") << picture(size, size, testpictures::edgesAndText(size, size)) << 0.0;
    QTest::newRow("soft and one-bit alpha") << picture(size, size, testpictures::softAndHardAlpha(size, size))
                                            << 60.0;
}

// Level 0, made from the picture itself, is as good as libsquish's cluster fit on it within half a
// decibel (the encoder's own figures against it are test_blockencoder's): nothing on the way (channel
// order, edge blocks, weighting) costs quality. The figures are printed for the record.
void TestTextureImport::quality()
{
    QFETCH(RgbaPicture, source);
    QFETCH(double, minAlphaDb);
    const std::function<bool(const quint8 *)> opaque = [](const quint8 *px) { return px[3] >= 128; };
    // Left empty on purpose: psnr() takes an empty function to mean that every pixel counts.
    const std::function<bool(const quint8 *)> every;
    QString figures = QString::fromLatin1(QTest::currentDataTag()) + QLatin1Char(':');
    for (const quint32 format : {kDXT1, kDXT5}) {
        const int flags = (format == kDXT1 ? squish::kDxt1 : squish::kDxt5) | squish::kColourClusterFit;
        const QByteArray file =
            make(header(format, quint16(source.width), quint16(source.height), 1), source);
        // The library writes into memory the caller provides, so the array must have its full size
        // before the call.
        QByteArray direct(squish::GetStorageRequirements(source.width, source.height, flags), '\0');
        squish::CompressImage(source.rgba.data(), source.width, source.height, direct.data(), flags);

        const RgbaPicture decoded = level(file, 0);
        RgbaPicture fromDirect;
        // Both results go through the same decoder, so a difference in the figures comes from the
        // encoding and not from the way end points are widened.
        QVERIFY(decodeTextureLevel(format, reinterpret_cast<const quint8 *>(direct.constData()),
                                   quint64(direct.size()), source.width, source.height, fromDirect));
        // DXT1 has no colour where it is transparent: its colour counts where the picture is opaque.
        const double rgb = psnr(decoded, source, 0, 2, format == kDXT1 ? opaque : every);
        const double rgbDirect = psnr(fromDirect, source, 0, 2, format == kDXT1 ? opaque : every);
        // Half a decibel less means about 12 percent more squared error, as 10 to the power 0.05
        // is 1.12.
        QVERIFY2(rgb >= rgbDirect - 0.5, qPrintable(QStringLiteral("%1 dB against %2 dB").arg(rgb).arg(rgbDirect)));
        // This decodes the library's blocks, not the converter's, and its figure is only printed;
        // no check depends on it.
        const RgbaPicture preview = previewDecoded(direct, source.width, source.height, format);
        figures += QStringLiteral(" | %1 RGB %2 dB (squish direct %3 dB, preview's decode %4 dB)")
                       .arg(format == kDXT1 ? QStringLiteral("DXT1") : QStringLiteral("DXT5"))
                       .arg(rgb, 0, 'f', 2)
                       .arg(rgbDirect, 0, 'f', 2)
                       .arg(psnr(preview, source, 0, 2, format == kDXT1 ? opaque : every), 0, 'f', 2);
        if (format == kDXT5) {
            const double alpha = psnr(decoded, source, 3, 3);
            figures += QStringLiteral(", alpha %1 dB").arg(alpha, 0, 'f', 2);
            QVERIFY2(alpha >= minAlphaDb, qPrintable(figures));
        } else {
            int wrong = 0;
            // Counts mismatches in both directions: pixels that became clear though their alpha is
            // 128 or more, and pixels that stayed visible below it.
            for (size_t i = 3; i < source.rgba.size(); i += 4)
                wrong += (decoded.rgba[i] == 0) != (source.rgba[i] < 128);
            figures += QStringLiteral(", %1 pixels of wrong transparency").arg(wrong);
            QCOMPARE(wrong, 0);
        }
    }
    qInfo("%s", qPrintable(figures));
}

void TestTextureImport::dds_data()
{
    QTest::addColumn<TextureHeader>("target");
    QTest::addColumn<QByteArray>("dds");
    QTest::addColumn<QString>("outcome"); // "as is", "re-encoded" or the error
    // Re-encoded: the first decoded pixel, red, green, blue, alpha, each within 8 (a 5- or 6-bit
    // colour end point decodes a little off the byte it was made from).
    QTest::addColumn<QByteArray>("topLeft");

    // The five levels take 128, 32, 16, 16 and 16 bytes, 208 together. The levels smaller than a
    // block still cost a whole one.
    const QByteArray dxt5Chain = pattern(int(texturePixelDataSize(kDXT5, 16, 8, 5)));
    // The eight extra bytes at the end must neither prevent the copy nor get into the file.
    QTest::newRow("DXT5 of the texture's size and levels: as is")
        << header(kDXT5, 16, 8, 5) << ddsFile(16, 8, 5, 0x4, kDXT5, 0, dxt5Chain + "trailing") << "as is" << QByteArray();
    // The texture claims nine levels, but 16 x 8 has only five, so what counts is the number of
    // levels stored, not the two claims being equal.
    QTest::newRow("more mip levels claimed, the same levels stored: as is")
        << header(kDXT5, 16, 8, 9) << ddsFile(16, 8, 5, 0x4, kDXT5, 0, dxt5Chain) << "as is" << QByteArray();
    const QByteArray argbChain = pattern(int(texturePixelDataSize(kARGB, 4, 4, 3)));
    QTest::newRow("32-bit ARGB: as is") << header(kARGB, 4, 4, 3) << ddsFile(4, 4, 3, 0x41, 0, 32, argbChain) << "as is"
                                        << QByteArray();
    // Eight blocks cover 16 x 8. Both end points are 0xF800, pure red in 5:6:5, and alpha is 255,
    // so the first pixel is known although the missing levels force a new encoding.
    QTest::newRow("DXT5 with fewer levels: re-encoded")
        << header(kDXT5, 16, 8, 5) << ddsFile(16, 8, 1, 0x4, kDXT5, 0, dxt5Block(255, 255, 0, 0xF800, 0xF800, 0).repeated(8))
        << "re-encoded" << bytes({255, 0, 0, 255});
    // A DXT1 block in three-colour mode whose pixels are all index 3: transparent.
    QTest::newRow("DXT1 with transparency into DXT5: re-encoded, alpha kept")
        << header(kDXT5, 4, 4, 1) << ddsFile(4, 4, 1, 0x4, kDXT1, 0, dxt1Block(0x0000, 0xFFFF, 0xFFFFFFFF))
        << "re-encoded" << bytes({0, 0, 0, 0});
    // The bytes of a pixel are stored blue, green, red, unused, so 10 20 30 00 has to come out as
    // red 0x30, green 0x20, blue 0x10. The zero in the last byte would make it clear if it were
    // read as alpha.
    QByteArray xrgb = ddsHeader(2, 2, 1, 0x40, 0, 32);
    std::memset(xrgb.data() + 104, 0, 4); // X8R8G8B8: no alpha mask, so the fourth byte means nothing
    QTest::newRow("32-bit XRGB into 32-bit: re-encoded opaque")
        << header(kARGB, 2, 2, 1) << xrgb + QByteArray("\x10\x20\x30\x00", 4).repeated(4) << "re-encoded"
        << bytes({0x30, 0x20, 0x10, 255});
    // The masks for red, green and blue take the twelve bytes from offset 92. The pixel bytes E0
    // 07 form the little-endian word 0x07E0, which is the green mask itself and so full green.
    QByteArray rgb565 = ddsHeader(4, 4, 1, 0x40, 0, 16);
    const quint32 masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(rgb565.data() + 92, masks, sizeof(masks));
    QTest::newRow("16-bit 5:6:5 into DXT1: re-encoded")
        << header(kDXT1, 4, 4, 1) << rgb565 + QByteArray("\xE0\x07", 2).repeated(16) << "re-encoded"
        << bytes({0, 255, 0, 255});

    QTest::newRow("other size, not scaled") << header(kDXT5, 32, 32, 1) << ddsFile(16, 8, 5, 0x4, kDXT5, 0, dxt5Chain)
                                            << "the picture is 16 x 8, the texture 32 x 32" << QByteArray();
    // 100 of the 208 bytes are there, so the message has to name the 108 that are missing.
    QTest::newRow("short of its pixel data")
        << header(kDXT5, 16, 8, 5) << ddsFile(16, 8, 5, 0x4, kDXT5, 0, dxt5Chain.left(100))
        << QString("the DDS file ends %1 bytes short of its pixel data").arg(dxt5Chain.size() - 100) << QByteArray();
    // Its top level is whole, but a damaged file is not made into a texture.
    QTest::newRow("short of a level it names, re-encoding")
        << header(kDXT5, 16, 8, 5) << ddsFile(16, 8, 2, 0x4, kDXT5, 0, dxt5Chain.left(140))
        << "the DDS file ends 20 bytes short of its pixel data" << QByteArray();
    QTest::newRow("DX10 header") << header(kDXT5, 16, 8, 5)
                                 << ddsFile(16, 8, 1, 0x4, fourCC('D', 'X', '1', '0'), 0, dxt5Chain)
                                 << "a DDS in format 'DX10', which this program does not decode: save it as DXT1, "
                                    "DXT5 or uncompressed RGB(A)"
                                 << QByteArray();
    QTest::newRow("not a DDS") << header(kDXT5, 16, 8, 5) << QByteArray("DDS not really") << "not a DDS file"
                               << QByteArray();
    QTest::newRow("no pixels") << header(kDXT5, 16, 8, 5) << ddsFile(0, 8, 1, 0x4, kDXT5, 0, dxt5Chain)
                               << "the DDS is 0 x 8: it has no pixels" << QByteArray();
}

void TestTextureImport::dds()
{
    QFETCH(TextureHeader, target);
    QFETCH(QByteArray, dds);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, topLeft);
    QByteArray file;
    TextureImportReport report;
    QString error;
    const bool made = makeReplacementFromDDS(target, dds, {}, file, &report, &error);
    // Any outcome other than the two fixed words is the exact error expected, so a new row for a
    // refusal needs no further column.
    if (outcome != QLatin1String("as is") && outcome != QLatin1String("re-encoded")) {
        QVERIFY(!made);
        QCOMPARE(error, outcome);
        return;
    }
    QVERIFY2(made, qPrintable(error));
    QCOMPARE(report.takenAsIs, outcome == QLatin1String("as is"));
    // The header comes from the texture and not from the DDS on both paths, even where the DDS
    // names another number of levels.
    QCOMPARE(file.mid(8, 32), QByteArray(reinterpret_cast<const char *>(&target), 32));
    const qsizetype dataSize = file.size() - kRawTextureHeaderEnd;
    // The clamped level count is used, since the header of one row claims nine levels where five
    // are stored.
    QCOMPARE(quint64(dataSize), texturePixelDataSize(target.format, target.width, target.height,
                                                     quint8(textureLevelCount(target))));
    if (report.takenAsIs) {
        // Pixel data starts at byte 128 of a DDS, after the magic word and the 124-byte header.
        // Cutting at dataSize leaves out anything that follows the last level.
        QCOMPARE(file.mid(kRawTextureHeaderEnd), dds.mid(128, dataSize));
        return;
    }
    const RgbaPicture top = level(file, 0);
    for (int c = 0; c < 4; ++c)
        QVERIFY2(std::abs(int(top.rgba[size_t(c)]) - int(quint8(topLeft[c]))) <= 8,
                 qPrintable(QStringLiteral("channel %1 is %2").arg(c).arg(top.rgba[size_t(c)])));
}

void TestTextureImport::refusedTargets_data()
{
    QTest::addColumn<TextureHeader>("target");
    QTest::addColumn<QString>("error");
    // The number in the message is the code's four characters read as a little-endian word,
    // 0x33545844.
    QTest::newRow("unknown format") << header(fourCC('D', 'X', 'T', '3'), 8, 8, 1)
                                    << "the texture's format (861165636) is not DXT1, DXT5 or 32-bit";
    QTest::newRow("no pixels") << header(kDXT1, 0, 8, 1) << "the texture is 0 x 8: it has no pixels to replace";
    // 2048 * 2048 * 4 is 16777216 bytes for the one level, which is already refused.
    QTest::newRow("more than a bundle holds")
        << header(kARGB, 2048, 2048, 1) << "the texture's 16777216 bytes of pixel data are more than a bundle can hold";
}

void TestTextureImport::refusedTargets()
{
    QFETCH(TextureHeader, target);
    QFETCH(QString, error);
    QByteArray file("untouched");
    QString reason;
    // The picture is 8 x 8 throughout, which does not fit the second and third target. Their
    // messages still speak of the texture, so the target has to be checked before the two sizes
    // are compared.
    QVERIFY(!makeReplacementFromPicture(target, picture(8, 8, testpictures::photo(8, 8)), {}, file, nullptr, &reason));
    QCOMPARE(reason, error);
    // The output starts with known contents to show that a refusal does not clear or partly write
    // it.
    QCOMPARE(file, QByteArray("untouched"));
}

// Supplies main() with a core application only, so the tests run without a display. The moc output
// is included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestTextureImport)
#include "test_textureimport.moc"
