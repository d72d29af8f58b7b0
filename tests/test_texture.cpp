// Textures: the texture header and the DDS header made from it, loading a texture resource, the
// DDS file, the block decoder against its arithmetic, the preview pixels and the DDS -> raw converter.
#include "container/bundlefile.h"
#include "container/replacementfile.h"
#include "content/ddsconvert.h"
#include "content/ddsformat.h"
#include "content/ddstexture.h"
#include "content/dxt.h"
#include "content/pixelbuffer.h"
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <random>

using namespace vrz;
using namespace fixtures;

// QFETCH and addColumn pass values through QVariant, so the two enums that matchesReference uses
// as columns must be registered as metatypes. The macro has to stand at global scope and come
// before their first use in a column.
Q_DECLARE_METATYPE(DxtRoute)
Q_DECLARE_METATYPE(DxtDecode)

namespace {

// Builds a texture through the ordinary load path, from a fixture header and the given body. The
// body length is not checked against the size here, so shortDataIsNotDecoded can use it to make
// textures with too few pixel bytes.
CDDSTexture textureOf(quint32 format, quint16 w, quint16 h, const QByteArray &body, quint8 mips = 1)
{
    CDDSTexture t;
    // The load runs outside the assertion because Q_ASSERT expands to nothing in a release build.
    // Inside it, the texture would stay empty there.
    const bool loaded = t.load(toVector(textureHeader(format, w, h, mips)), toVector(body));
    Q_ASSERT(loaded);
    Q_UNUSED(loaded);
    return t;
}

// The decoder written out pixel by pixel from the formulas, the yardstick for the fast one. The
// hardware's way widens end points by repeating their top bits and gives every format an alpha byte,
// 0 for index 3 of a three-colour block.
void referenceDecode(quint8 *dst, const quint8 *src, int width, int height, quint32 fourCC,
                     DxtDecode decode = DxtDecode::Preview)
{
    const bool dxt5 = fourCC == kDXT5;
    const bool hardware = decode == DxtDecode::Hardware;
    // DXT1 in preview form has no alpha byte. An unknown format gets four bytes per pixel, but in
    // preview form the fourth is not written, which the tests check through the fill value of the
    // destination.
    const int bpp = fourCC == kDXT1 && !hardware ? 3 : 4;
    // Whatever is not DXT5 is read as 8-byte DXT1 blocks, so format 0 goes the same way.
    const int blockBytes = dxt5 ? 16 : 8;
    // Rounded up, since a partly used block is still stored whole: a width of 9 takes 3 blocks per
    // row.
    const int blocksWide = (width + 3) / 4;
    for (int by = 0; 4 * by < height; ++by) {
        for (int bx = 0; 4 * bx < width; ++bx) {
            const quint8 *block = src + (by * blocksWide + bx) * blockBytes;
            // A DXT5 block is 8 bytes of alpha followed by a colour block laid out like DXT1.
            const quint8 *colour = dxt5 ? block + 8 : block;
            const int c0 = colour[0] | colour[1] << 8;
            const int c1 = colour[2] | colour[3] << 8;
            int p[4][3];
            // The preview shifts only, so a full 31 becomes 248; the hardware form adds the top
            // bits below and gets 248 | 7 = 255. Likewise for green, 63 becomes 252 or 252 | 3 =
            // 255.
            const auto five = [hardware](int v) { return hardware ? (v << 3) | (v >> 2) : v << 3; };
            const auto six = [hardware](int v) { return hardware ? (v << 2) | (v >> 4) : v << 2; };
            const int e[2][3] = {{five(c0 >> 11), six((c0 >> 5) & 0x3F), five(c0 & 0x1F)},
                                 {five(c1 >> 11), six((c1 >> 5) & 0x3F), five(c1 & 0x1F)}};
            for (int ch = 0; ch < 3; ++ch) {
                p[0][ch] = e[0][ch];
                p[1][ch] = e[1][ch];
                // The order of the two stored 16-bit end points picks the mode of a DXT1 block,
                // with equal values falling into the three-colour branch. DXT5 does not look at
                // the order.
                if (dxt5 || c0 > c1) {
                    // Adding 1 before the division rounds a third to the nearest integer: end
                    // points 248 and 0 give 497 / 3 = 165 and 249 / 3 = 83.
                    p[2][ch] = (2 * e[0][ch] + e[1][ch] + 1) / 3;
                    p[3][ch] = (e[0][ch] + 2 * e[1][ch] + 1) / 3;
                } else {
                    // The midpoint rounds halves up, so 3 and 4 give 8 / 2 = 4. Index 3 is black
                    // in this mode.
                    p[2][ch] = (e[0][ch] + e[1][ch] + 1) / 2;
                    p[3][ch] = 0;
                }
            }
            // The sixteen 3-bit alpha indices form one little-endian 48-bit number in bytes 2 to
            // 7. For the other formats the value is gathered but not used, and the reads stay
            // within the 8-byte block.
            quint64 alphaBits = 0;
            for (int k = 0; k < 6; ++k)
                alphaBits |= quint64(block[2 + k]) << (8 * k);
            const int a0 = block[0], a1 = block[1];
            for (int r = 0; r < 4; ++r) {
                for (int j = 0; j < 4; ++j) {
                    const int x = 4 * bx + j, y = 4 * by + r;
                    // Blocks on the right and bottom edges reach past the picture. Their surplus
                    // pixels are dropped, as writing them would land in the next row or behind the
                    // buffer.
                    if (x >= width || y >= height)
                        continue;
                    quint8 *px = dst + (y * width + x) * bpp;
                    // Each row of a block has one index byte, with the leftmost pixel in the two
                    // lowest bits.
                    const int ci = (colour[4 + r] >> (2 * j)) & 3;
                    for (int ch = 0; ch < 3; ++ch)
                        px[ch] = quint8(p[ci][ch]);
                    if (!dxt5) {
                        // The three-colour test is repeated here on the stored values c0 and c1,
                        // not on the widened channels, because the mode is decided by the packed
                        // numbers.
                        if (hardware)
                            px[3] = ci == 3 && c0 <= c1 ? 0 : 255;
                        continue;
                    }
                    // Pixel 4 * r + j owns three bits; the last pixel, 15, starts at bit 45 and
                    // ends at bit 47.
                    const int c = int((alphaBits >> (3 * (4 * r + j))) & 7);
                    // Alpha division truncates, unlike the colour rounding above. With a0 = 200
                    // and a1 = 100, index 2 gives (6 * 200 + 100) / 7 = 185. If a0 is not above
                    // a1, indices 2 to 5 step in fifths, and 6 and 7 are fixed at 0 and 255: end
                    // points 0 and 255 give 255 / 5 = 51 at index 2.
                    int a;
                    if (c == 0)
                        a = a0;
                    else if (c == 1)
                        a = a1;
                    else if (a0 > a1)
                        a = ((8 - c) * a0 + (c - 1) * a1) / 7;
                    else if (c < 6)
                        a = ((6 - c) * a0 + (c - 1) * a1) / 5;
                    else
                        a = c == 6 ? 0 : 255;
                    px[3] = quint8(a);
                }
            }
        }
    }
}

// A destination with guard bytes on both sides, to see any write outside the picture.
struct GuardedBuffer
{
    static constexpr int kGuard = 64;
    // Guards and picture start with the same fill, so picture() also reveals the bytes a decoder
    // left alone. Both initializers read the parameter named size, not the member, so the
    // declaration order of the members does not matter.
    explicit GuardedBuffer(size_t size, char fill = char(0xCD))
        : bytes(int(size) + 2 * kGuard, fill)
        , size(size)
    {
    }
    // Points past the front guard, which is what a decoder must get as its destination. The
    // pointer is valid as long as the buffer lives and bytes is not resized.
    quint8 *data() { return reinterpret_cast<quint8 *>(bytes.data()) + kGuard; }
    QByteArray picture() const { return bytes.mid(kGuard, int(size)); }
    // The fill passed here must be the one given to the constructor, otherwise intact guards are
    // reported as damaged.
    bool guardsIntact(char fill = char(0xCD)) const
    {
        // One index checks both guards, the front one from its start and the back one from the end
        // of the array inwards.
        for (int i = 0; i < kGuard; ++i) {
            if (bytes[i] != fill || bytes[bytes.size() - 1 - i] != fill)
                return false;
        }
        return true;
    }
    QByteArray bytes;
    size_t size;
};

// The C++ standard fixes the output sequence of mt19937 for a seed, so a failing case comes back
// with the same bytes on the next run.
QByteArray randomBytes(int n, quint32 seed)
{
    std::mt19937 rng(seed);
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(rng() & 0xFF);
    return b;
}

// Both programs are needed by the tests that use them, and those tests skip themselves when one is
// absent.
bool haveImageMagick()
{
    return QFile::exists(QStringLiteral("/usr/bin/identify")) && QFile::exists(QStringLiteral("/usr/bin/convert"));
}
// Returns the standard output on success, otherwise a text starting with "failed", followed by
// what the program wrote to its error channel. Callers recognise an error by that prefix, so it
// must not change on its own.
QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // With -1 the wait has no time limit. It returns false if the program could not be started, so
    // that case joins crashes and nonzero exit codes.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray("failed: ") + p.readAllStandardError();
    return p.readAllStandardOutput();
}

} // namespace

// Qt Test calls the private slots in the order of declaration, and a slot ending in _data supplies
// the rows for the test of the same name. The tests share one temporary folder, m_Dir, which is
// removed together with the object, so names of files written there must not clash between tests.
// Every path goes through path(), which does not create folders.
class TestTexture : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    QString path(const QString &name) const { return m_Dir.filePath(name); }

private slots:
    void ddsHeaderFromTextureHeader_data();
    void ddsHeaderFromTextureHeader();
    void formatTableRoundTrip();
    void loadFromBundle();
    void saveDDS();
    void exportReadByImageMagick_data();
    void exportReadByImageMagick();

    void colourPalette_data();
    void colourPalette();
    void alphaPalette_data();
    void alphaPalette();
    void edgeBlocks_data();
    void edgeBlocks();
    void matchesReference_data();
    void matchesReference();
    void everyEndpointPair();
    void uncompressedCopiesTopLevelOnly();
    void shortDataIsNotDecoded_data();
    void shortDataIsNotDecoded();
    void previewPixels_data();
    void previewPixels();

    void convert_data();
    void convert();
    void outputName_data();
    void outputName();
    void convertNamingOnDisk();
    void convertFailureKeepsExistingOutput();
    void convertImageMagickDxt5();
};

// The three pf columns are the pixel format fields expected in the DDS header: flag 4 announces a
// FourCC, 0x41 joins the RGB flag 0x40 and the alpha flag 1. The bpp column is the decoded size of
// a pixel, hence 3 for DXT1.
void TestTexture::ddsHeaderFromTextureHeader_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("mips");
    QTest::addColumn<quint32>("pfFlags");
    QTest::addColumn<quint32>("pfFourCC");
    QTest::addColumn<quint32>("bitCount");
    QTest::addColumn<int>("bpp");
    QTest::newRow("DXT5") << kDXT5 << 256 << 128 << 9 << 4u << kDXT5 << 0u << 4;
    QTest::newRow("DXT1") << kDXT1 << 64 << 32 << 7 << 4u << kDXT1 << 0u << 3;
    QTest::newRow("A8R8G8B8") << kARGB << 16 << 16 << 1 << 0x41u << 0u << 32u << 4;
    // A format outside the table still loads, with an empty pixel format and four bytes per
    // decoded pixel.
    QTest::newRow("DXT3 is not a texture format") << fourCC('D', 'X', 'T', '3') << 8 << 8 << 1 << 0u << 0u << 0u << 4;
    // The largest values that the 16-bit sizes and the 8-bit mip count can hold, to show that none
    // is cut or sign-extended on the way into the 32-bit DDS fields.
    QTest::newRow("format 0, widest sizes") << 0u << 65535 << 65535 << 255 << 0u << 0u << 0u << 4;
}

void TestTexture::ddsHeaderFromTextureHeader()
{
    QFETCH(quint32, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, mips);
    QFETCH(quint32, pfFlags);
    QFETCH(quint32, pfFourCC);
    QFETCH(quint32, bitCount);
    QFETCH(int, bpp);
    QByteArray header = textureHeader(format, quint16(width), quint16(height), quint8(mips));
    header.append(8, char(0x77)); // a longer header part: only its first 32 bytes count
    CDDSTexture t;
    // Three bytes are far too few for these pictures, yet load succeeds: it does not compare the
    // body with the size. That check happens on decoding, as shortDataIsNotDecoded shows.
    QVERIFY(t.load(toVector(header), ByteVector{1, 2, 3}));
    // Every other word zero: the fixture's header is the published layout with the same fields.
    const QByteArray expected = ddsHeader(quint32(width), quint32(height), quint32(mips), pfFlags, pfFourCC, bitCount);
    // The fixture includes the four magic bytes of a DDS file, which are not part of the DDSHeader
    // struct, so they are cut off before comparing.
    QCOMPARE(toBytes(reinterpret_cast<const quint8 *>(&t.ddsHeader), sizeof(DDSHeader)), expected.mid(4));
    // The sum of the DDS flags for caps (1), height (2), width (4), pixel format (0x1000) and mip
    // count (0x20000). It is the same for each row, even where the pixel format is empty.
    QCOMPARE(t.ddsHeader.dwFlags, 0x21007u);
    QCOMPARE(t.width(), width);
    QCOMPARE(t.height(), height);
    QCOMPARE(t.bytesPerPixel(), bpp);
    QCOMPARE(t.pixelData, (ByteVector{1, 2, 3}));

    // One byte less than the 32 needed is refused, and the header of the fresh object stays zero.
    CDDSTexture shortHeader;
    QVERIFY(!shortHeader.load(toVector(header.left(31)), ByteVector{1}));
    QCOMPARE(shortHeader.ddsHeader.dwSize, 0u);
}

// Every format of the one table comes back as itself through the DDS header the export writes and
// the reading every DDS reader shares; a code outside the table is none of them.
void TestTexture::formatTableRoundTrip()
{
    for (const TextureFormat &format : kTextureFormats) {
        CDDSTexture texture;
        QVERIFY(texture.load(toVector(textureHeader(format.code, 6, 5, 1)), {}));
        // Pointers are compared, so the lookup has to return the entry of kTextureFormats itself
        // and not an equal copy. The same holds for storedFormat below.
        QCOMPARE(texture.textureFormat(), &format);
        const DDSDescription dds = describeDDSHeader(texture.ddsHeader);
        QCOMPARE(dds.storedFormat(), &format);
        QCOMPARE(dds.width, 6u);
        QCOMPARE(dds.height, 5u);
        // A size of 6x5 is no multiple of 4 and covers 2x2 blocks, so the result is 32 bytes for
        // 8-byte blocks and 64 for 16-byte ones. A blockBytes of zero marks the uncompressed case,
        // 6 * 5 * 4 = 120 bytes.
        QCOMPARE(textureLevelBytes(format.code, 6, 5), quint64(format.blockBytes ? 2 * 2 * format.blockBytes : 6 * 5 * 4));
    }
    CDDSTexture other;
    QVERIFY(other.load(toVector(textureHeader(fourCC('D', 'X', 'T', '3'), 4, 4, 1)), {}));
    QCOMPARE(other.textureFormat(), nullptr);
    QCOMPARE(describeDDSHeader(other.ddsHeader).pixels, DDSDescription::Other);
}

// Puts one good texture and four unusable resources into a single bundle, so the index passed to
// loadTexture decides which case is tried.
void TestTexture::loadFromBundle()
{
    Resource dxt5 = textureResource(kDXT5, 8, 4, dxt5Block(1, 2, 3, 4, 5, 6), 2);
    Resource model = modelResource({});
    Resource shortHeader = dxt5;
    shortHeader.header = dxt5.header.left(31);
    Resource noBody = dxt5;
    noBody.hasBody = false;
    Resource brokenBody = dxt5;
    // The stored bytes are replaced directly, so the failure shows up when the body is unpacked
    // and not when the bundle is opened.
    brokenBody.storedBody = QByteArray("not a zlib stream");
    QVERIFY(writeFile(path(QStringLiteral("load.bndl")), buildBundle({dxt5, model, shortHeader, noBody, brokenBody})));
    BundleFile bundle;
    QVERIFY(bundle.open(path(QStringLiteral("load.bndl"))));

    // The caller owns the texture that loadTexture returns, hence the smart pointer.
    std::unique_ptr<CDDSTexture> t(loadTexture(bundle, 0));
    QVERIFY(t);
    QCOMPARE(t->width(), 8);
    QCOMPARE(t->height(), 4);
    QCOMPARE(t->ddsHeader.dwMipMapCount, 2u);
    QCOMPARE(t->fourCC(), kDXT5);
    QCOMPARE(toBytes(t->pixelData.data(), t->pixelData.size()), dxt5.body);
    // In order: a resource that is no texture, a header of 31 bytes, a missing body, a body that
    // cannot be unpacked, an index past the end and a negative one. All must give null. Wrapping
    // the result also frees a texture that should not have come back.
    for (int index : {1, 2, 3, 4, 5, -1})
        QVERIFY2(!std::unique_ptr<CDDSTexture>(loadTexture(bundle, index)), qPrintable(QString::number(index)));
}

void TestTexture::saveDDS()
{
    // Three full levels of 4x4, 2x2 and 1x1 at four bytes per pixel: 64 + 16 + 4 = 84 bytes, which
    // makes a file of 128 + 84 = 212 bytes.
    const QByteArray body = randomBytes(4 * 4 * 4 + 2 * 2 * 4 + 4, 7);
    const CDDSTexture t = textureOf(kARGB, 4, 4, body, 3);
    const QString p = path(QStringLiteral("file_0007.dds"));
    QVERIFY(t.saveDDS(p));
    const QByteArray file = readAll(p);
    QCOMPARE(file.size(), 128 + body.size());
    QCOMPARE(file.left(4), QByteArray("DDS "));
    // The size field of the header counts 124 bytes, the 128 of the file header less the 4 magic
    // bytes.
    QCOMPARE(get32(file, 4), 124u);
    QCOMPARE(file.mid(4, 124), toBytes(reinterpret_cast<const quint8 *>(&t.ddsHeader), 124));
    QCOMPARE(file.mid(128), body);

    // Saving into a folder that does not exist must fail and must not create the folder.
    QVERIFY(!t.saveDDS(path(QStringLiteral("missing/dir.dds"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("missing"))));
}

// Each unit decodes to red. 0xF800 has the five red bits set and index 0 picks it, while A8R8G8B8
// is stored as blue, green, red, alpha, so its third byte is the red one.
void TestTexture::exportReadByImageMagick_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("alpha");
    QTest::newRow("DXT1") << kDXT1 << dxt1Block(0xF800, 0xF800, 0) << 255;
    QTest::newRow("DXT5") << kDXT5 << dxt5Block(128, 128, 0, 0xF800, 0xF800, 0) << 128;
    QTest::newRow("A8R8G8B8") << kARGB << bytes({0, 0, 255, 200}) << 200;
}

void TestTexture::exportReadByImageMagick()
{
    if (!haveImageMagick())
        QSKIP("ImageMagick is not installed at /usr/bin");
    QFETCH(quint32, format);
    QFETCH(QByteArray, unit);
    QFETCH(int, alpha);
    const Resource r = textureResource(format, 16, 8, unit, 3);
    CDDSTexture t;
    QVERIFY(t.load(toVector(r.header), toVector(r.body)));
    const QString p = path(QStringLiteral("im_%1.dds").arg(QLatin1String(QTest::currentDataTag())));
    QVERIFY(t.saveDDS(p));
    // identify can print a line for each image it finds in the file, so the output is split and
    // the first line, the top level, is compared. The doubled backslash leaves the newline escape
    // for ImageMagick to expand.
    QCOMPARE(run(QStringLiteral("/usr/bin/identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h\\n"), p})
                 .split('\n')
                 .first(),
             QByteArray("DDS 16 8"));
    // Its decoding of the first pixel: red, with the stored alpha.
    const QByteArray rgba = run(QStringLiteral("/usr/bin/convert"),
                                {p + QStringLiteral("[0]"), QStringLiteral("-depth"), QStringLiteral("8"),
                                 QStringLiteral("rgba:-")});
    QCOMPARE(rgba.size(), 16 * 8 * 4);
    // Red may be 248 or 255 depending on how a reader widens five bits, so both are accepted.
    QVERIFY2(quint8(rgba[0]) >= 248 && rgba[1] == 0 && rgba[2] == 0, rgba.left(4).toHex().constData());
    QCOMPARE(int(quint8(rgba[3])), alpha);
}

// The palette column holds the red, green and blue bytes for indices 0 to 3 in turn.
void TestTexture::colourPalette_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("c0");
    QTest::addColumn<int>("c1");
    QTest::addColumn<QByteArray>("palette");
    // 0xF800 is above 0x001F, so this is the four-colour mode: index 2 is two thirds red, (2 * 248
    // + 1) / 3 = 165, with (248 + 1) / 3 = 83 of blue.
    QTest::newRow("DXT1 four colours") << kDXT1 << 0xF800 << 0x001F
                                       << bytes({248, 0, 0, 0, 0, 248, 165, 0, 83, 83, 0, 165});
    // The same end points swapped switch the block to three colours: index 2 is (0 + 248 + 1) / 2
    // = 124 in red and blue, index 3 is black.
    QTest::newRow("DXT1 three colours, black") << kDXT1 << 0x001F << 0xF800
                                               << bytes({0, 0, 248, 248, 0, 0, 124, 0, 124, 0, 0, 0});
    // Equal end points must not count as four colours, otherwise index 3 would come out green
    // instead of black.
    QTest::newRow("DXT1 equal endpoints: three colours") << kDXT1 << 0x07E0 << 0x07E0
                                                         << bytes({0, 252, 0, 0, 252, 0, 0, 252, 0, 0, 0, 0});
    // The end points of the three-colour row above, now in DXT5, where their order must have no
    // effect.
    QTest::newRow("DXT5 always four colours") << kDXT5 << 0x001F << 0xF800
                                              << bytes({0, 0, 248, 248, 0, 0, 83, 0, 165, 165, 0, 83});
    QTest::newRow("shift-only expansion") << kDXT1 << 0xFFFF << 0x0000
                                          << bytes({248, 252, 248, 0, 0, 0, 165, 168, 165, 83, 84, 83});
    QTest::newRow("unknown format as DXT1") << 0u << 0x001F << 0xF800
                                            << bytes({0, 0, 248, 248, 0, 0, 124, 0, 124, 0, 0, 0});
}

void TestTexture::colourPalette()
{
    QFETCH(quint32, format);
    QFETCH(int, c0);
    QFETCH(int, c1);
    QFETCH(QByteArray, palette);
    // Rows of indices 0 1 2 3, 3 2 1 0, all 1, all 2: row r comes from byte 4 + r, column j from bits 2j.
    const quint32 indices = 0xE4u | 0x1Bu << 8 | 0x55u << 16 | 0xAAu << 24;
    const int order[16] = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 1, 1, 2, 2, 2, 2};
    const QByteArray colour = dxt1Block(quint16(c0), quint16(c1), indices);
    // The alpha half of the DXT5 block is filled with zeros just to put the colour half at offset
    // 8; this test looks at the three colour bytes alone.
    const QByteArray block = format == kDXT5 ? QByteArray(8, '\0') + colour : colour;
    const int bpp = format == kDXT1 ? 3 : 4;
    // Filled with a value that no palette above contains, so an unwritten colour byte fails the
    // comparison.
    QByteArray out(16 * bpp, char(0x5A));
    decodeDXT(reinterpret_cast<quint8 *>(out.data()), reinterpret_cast<const quint8 *>(block.constData()), 4, 4,
              format);
    for (int k = 0; k < 16; ++k)
        QCOMPARE(out.mid(k * bpp, 3), palette.mid(order[k] * 3, 3));
    if (format == 0) {
        for (int k = 0; k < 16; ++k)
            QCOMPARE(out[k * 4 + 3], char(0x5A)); // the fourth byte is left as it was
    }
}

// The alphas column lists the expected value for indices 0 to 7. With 255 and 0, index 2 is 6 *
// 255 / 7 = 218 and index 7 is 255 / 7 = 36, both rounded down.
void TestTexture::alphaPalette_data()
{
    QTest::addColumn<int>("a0");
    QTest::addColumn<int>("a1");
    QTest::addColumn<QByteArray>("alphas");
    QTest::newRow("eight values") << 255 << 0 << bytes({255, 0, 218, 182, 145, 109, 72, 36});
    QTest::newRow("six values") << 0 << 255 << bytes({0, 255, 51, 102, 153, 204, 0, 255});
    QTest::newRow("eight values, rounding") << 200 << 100 << bytes({200, 100, 185, 171, 157, 142, 128, 114});
    // Equal end points take the six-value branch, which shows at indices 6 and 7: they are 0 and
    // 255 and not 90.
    QTest::newRow("equal: six values") << 90 << 90 << bytes({90, 90, 90, 90, 90, 90, 0, 255});
}

void TestTexture::alphaPalette()
{
    QFETCH(int, a0);
    QFETCH(int, a1);
    QFETCH(QByteArray, alphas);
    // Pixels 0..7 take indices 0..7, pixels 8..15 take 7..0: three bits each, row-major, 48 bits.
    quint64 field = 0;
    for (int k = 0; k < 16; ++k)
        field |= quint64(k < 8 ? k : 15 - k) << (3 * k);
    const QByteArray block = dxt5Block(quint8(a0), quint8(a1), field, 0, 0, 0);
    QByteArray out(64, '\0');
    decodeDXT(reinterpret_cast<quint8 *>(out.data()), reinterpret_cast<const quint8 *>(block.constData()), 4, 4,
              kDXT5);
    // Reads the expected index back with the same rule that filled the field. Running up and then
    // down puts each index at two different bit positions.
    for (int k = 0; k < 16; ++k)
        QCOMPARE(int(quint8(out[k * 4 + 3])), int(quint8(alphas[k < 8 ? k : 15 - k])));
}

void TestTexture::edgeBlocks_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // The byte count in the names is the decoded size: 2 * 2 * 3 = 12 here, and 6 * 6 * 4 = 144 in
    // the next row.
    QTest::newRow("2x2 DXT1: one block, 12 bytes") << kDXT1 << 2 << 2;
    QTest::newRow("6x6 DXT5: four blocks, 144 bytes") << kDXT5 << 6 << 6;
    QTest::newRow("6x6 DXT1") << kDXT1 << 6 << 6;
    QTest::newRow("9x5 DXT5") << kDXT5 << 9 << 5;
    QTest::newRow("1x7 unknown format") << 0u << 1 << 7;
}

void TestTexture::edgeBlocks()
{
    QFETCH(quint32, format);
    QFETCH(int, width);
    QFETCH(int, height);
    // One solid colour per block, so every pixel shows which block wrote it.
    const int blocksWide = (width + 3) / 4, blocksHigh = (height + 3) / 4;
    // The largest picture, 9x5, has 3 * 2 = 6 blocks, so six colours are enough to keep the blocks
    // of each picture apart. A larger row would repeat them.
    const quint16 colours[] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81F};
    QByteArray src;
    for (int b = 0; b < blocksWide * blocksHigh; ++b) {
        const quint16 c = colours[b % 6];
        // Equal end points with all indices zero make the block solid. The alpha 10 * b identifies
        // the block as well and would need a smaller factor beyond 25 blocks.
        src += format == kDXT5 ? dxt5Block(quint8(10 * b), quint8(10 * b), 0, c, c, 0) : dxt1Block(c, c, 0);
    }
    // Compares the library's size calculation with blocks actually laid down, so the decoder below
    // is sure to have the amount of input it expects.
    QCOMPARE(quint64(src.size()), dxtDataSize(format, quint64(width), quint64(height)));
    const int bpp = dxtBytesPerPixel(format);
    GuardedBuffer out(size_t(width * height * bpp));
    decodeDXT(out.data(), reinterpret_cast<const quint8 *>(src.constData()), width, height, format);
    QVERIFY(out.guardsIntact());
    const QByteArray picture = out.picture();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The block that must have supplied the pixel: in the 9x5 picture, pixel (8, 4)
            // belongs to block 1 * 3 + 2 = 5.
            const int b = (y / 4) * blocksWide + x / 4;
            const quint16 c = colours[b % 6];
            const QByteArray px = picture.mid((y * width + x) * bpp, bpp);
            QCOMPARE(px.left(3), bytes({(c >> 11) << 3, ((c >> 5) & 0x3F) << 2, (c & 0x1F) << 3}));
            if (format == kDXT5)
                QCOMPARE(int(quint8(px[3])), 10 * b);
            else if (bpp == 4)
                QCOMPARE(px[3], char(0xCD));
        }
    }
}

// Crosses two decode forms, two routes, three formats and six sizes into 72 rows. The sizes cover
// a single pixel, whole blocks and ragged edges: 257x34 needs 65x9 blocks, the last column one
// pixel wide and the last row two pixels high.
void TestTexture::matchesReference_data()
{
    QTest::addColumn<DxtDecode>("decode");
    QTest::addColumn<DxtRoute>("route");
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    for (DxtDecode decode : {DxtDecode::Preview, DxtDecode::Hardware}) {
        const char *decodeName = decode == DxtDecode::Preview ? "preview" : "hardware";
        for (DxtRoute route : {DxtRoute::Portable, DxtRoute::Ssse3}) {
            const char *routeName = route == DxtRoute::Portable ? "portable" : "SSSE3";
            for (quint32 format : {kDXT1, kDXT5, 0u}) {
                const char *name = format == kDXT1 ? "DXT1" : format == kDXT5 ? "DXT5" : "unknown";
                for (const QSize s :
                     {QSize(1, 1), QSize(3, 5), QSize(4, 4), QSize(13, 7), QSize(64, 64), QSize(257, 34)})
                    QTest::addRow("%s %s %s %dx%d", decodeName, routeName, name, s.width(), s.height())
                        << decode << route << format << s.width() << s.height();
            }
        }
    }
}

void TestTexture::matchesReference()
{
    QFETCH(DxtDecode, decode);
    QFETCH(DxtRoute, route);
    QFETCH(quint32, format);
    QFETCH(int, width);
    QFETCH(int, height);
    // The availability check has to come before the decoder is asked for a particular route.
    // Skipping here drops this one row, not the rows of the other route.
    if (!dxtRouteAvailable(route))
        QSKIP("this processor lacks the instructions of that route");
    // Random blocks hit both colour modes and both alpha modes many times over.
    const QByteArray src = randomBytes(int(dxtDataSize(format, quint64(width), quint64(height))),
                                       quint32(width * 1000 + height) ^ format);
    // The cast comes first so that the whole product is computed in size_t. The pixel size depends
    // on the decode form: DXT1 takes 3 bytes for the preview and 4 in the hardware form.
    const size_t size = size_t(width) * height * dxtBytesPerPixel(format, decode);
    // Both buffers start with the same fill. Bytes that both decoders leave alone therefore match,
    // while a fast route that wrote an unknown format's fourth byte would generally differ.
    GuardedBuffer fast(size), reference(size);
    decodeDXT(fast.data(), reinterpret_cast<const quint8 *>(src.constData()), width, height, format, decode, route);
    referenceDecode(reference.data(), reinterpret_cast<const quint8 *>(src.constData()), width, height, format,
                    decode);
    QVERIFY(fast.guardsIntact());
    QCOMPARE(fast.picture(), reference.picture());
}

void TestTexture::everyEndpointPair()
{
    // Every pair of alpha endpoints with all eight indices, and every pair of values of each colour
    // channel with all four indices: the divisions must be exact for each of them.
    quint64 allIndices = 0;
    // Sixteen pixels take the eight indices twice, three bits each.
    for (int k = 0; k < 16; ++k)
        allIndices |= quint64(k % 8) << (3 * k);
    QByteArray src;
    src.reserve(256 * 256 * 16);
    for (int a0 = 0; a0 < 256; ++a0) {
        for (int a1 = 0; a1 < 256; ++a1) {
            // Green takes every pair of its 64 values, red and blue every pair of their 32.
            const int i = a0 % 64, j = a1 % 64;
            const quint16 c0 = quint16((i % 32) << 11 | i << 5 | (31 - i % 32));
            const quint16 c1 = quint16((j % 32) << 11 | j << 5 | (31 - j % 32));
            // The product is 0x1BE41BE4, index rows of 0 1 2 3 and 3 2 1 0 in alternation, so each
            // colour index occurs in each column pair of rows.
            src += dxt5Block(quint8(a0), quint8(a1), allIndices, c0, c1, 0x1BE4u * 0x10001u);
        }
    }
    for (DxtDecode decode : {DxtDecode::Preview, DxtDecode::Hardware}) {
        for (quint32 format : {kDXT5, kDXT1}) {
            // As DXT1 the same bytes are two colour blocks each: both orders of the endpoints, both modes.
            const int w = 4 * 256, h = format == kDXT5 ? 4 * 256 : 8 * 256;
            // The slow reference is made once for each format and decode form and then serves both
            // routes.
            QByteArray reference(w * h * dxtBytesPerPixel(format, decode), '\0');
            referenceDecode(reinterpret_cast<quint8 *>(reference.data()),
                            reinterpret_cast<const quint8 *>(src.constData()), w, h, format, decode);
            for (DxtRoute route : {DxtRoute::Portable, DxtRoute::Ssse3}) {
                // Continues instead of skipping, since QSKIP would end the test and leave the
                // remaining formats unchecked.
                if (!dxtRouteAvailable(route))
                    continue;
                QByteArray fast(reference.size(), '\0');
                decodeDXT(reinterpret_cast<quint8 *>(fast.data()), reinterpret_cast<const quint8 *>(src.constData()),
                          w, h, format, decode, route);
                QVERIFY2(fast == reference, qPrintable(QStringLiteral("%1, %2").arg(
                                                decode == DxtDecode::Preview ? "preview" : "hardware",
                                                route == DxtRoute::Portable ? "portable" : "SSSE3")));
            }
        }
    }
}

// The body holds levels of 4x2, 2x1 and 1x1, 32 + 8 + 4 = 44 bytes. The destination has room for
// the first 32, so copying the whole body would run into the guard.
void TestTexture::uncompressedCopiesTopLevelOnly()
{
    const QByteArray body = randomBytes(4 * 2 * 4 + 2 * 1 * 4 + 4, 3);
    const CDDSTexture t = textureOf(kARGB, 4, 2, body, 3);
    QCOMPARE(t.decodedSize(), quint64(32));
    GuardedBuffer out(32);
    QCOMPARE(t.decode(out.data()), 32);
    QVERIFY(out.guardsIntact());
    QCOMPARE(out.picture(), body.left(32));
}

// The sizes come from whole blocks: 8x4 DXT1 needs 2 * 8 = 16 bytes, 5x5 DXT5 needs 4 * 16 = 64
// and 3x3 A8R8G8B8 needs 36. Each of these rows offers one byte less.
void TestTexture::shortDataIsNotDecoded_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("dataSize");
    QTest::newRow("DXT1 one byte short") << kDXT1 << 8 << 4 << 15;
    QTest::newRow("DXT5 one byte short") << kDXT5 << 5 << 5 << 63;
    QTest::newRow("A8R8G8B8 one byte short") << kARGB << 3 << 3 << 35;
    // This needs 16384 * 16384 * 16 = 2^32 bytes, which wraps to 0 in 32 bits. Sizes have to be
    // calculated in 64 bits, or 64 bytes would look sufficient.
    QTest::newRow("65535x65535 DXT5, tiny data") << kDXT5 << 65535 << 65535 << 64;
    QTest::newRow("65535x65535 A8R8G8B8, tiny data") << kARGB << 65535 << 65535 << 64;
    // Here there is data enough, but no pixels; an empty picture counts as not decodable too.
    QTest::newRow("zero width") << kDXT1 << 0 << 4 << 64;
}

void TestTexture::shortDataIsNotDecoded()
{
    QFETCH(quint32, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, dataSize);
    const CDDSTexture t = textureOf(format, quint16(width), quint16(height), QByteArray(dataSize, '\1'));
    // Deliberately small: a refused decode must return 0 before it writes anything, so neither the
    // 16 bytes nor the guards may change.
    GuardedBuffer out(16);
    QCOMPARE(t.decode(out.data()), 0);
    QCOMPARE(out.picture(), QByteArray(16, char(0xCD)));
    QVERIFY(out.guardsIntact());
    PreviewPixels pixels;
    // Starts with an old buffer in place, to prove that a failure empties it and does not leave
    // stale pixels behind.
    pixels.bytes = PixelBuffer(8);
    QVERIFY(!makePreviewPixels(t, pixels));
    QVERIFY(pixels.bytes.empty());
    QCOMPARE(pixels.width, 0);
}

void TestTexture::previewPixels_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<bool>("rgb888");
    QTest::addColumn<QByteArray>("firstPixel");
    // Rows are packed without padding: 6 pixels of 3 bytes make 18, not a multiple of 4. Code that
    // shows the picture must therefore use bytesPerLine.
    QTest::newRow("DXT1 6 wide: rows of 18 bytes")
        << kDXT1 << 6 << dxt1Block(0xF800, 0xF800, 0) << true << bytes({248, 0, 0});
    // The preview puts blue first, whereas decodeDXT writes red first, so red and blue change
    // places on the way. This is the byte order of a 32-bit ARGB value on a little-endian machine.
    QTest::newRow("DXT5: blue, green, red, alpha")
        << kDXT5 << 6 << dxt5Block(77, 77, 0, 0xF800, 0xF800, 0) << false << bytes({0, 0, 248, 77});
    QTest::newRow("A8R8G8B8 as stored") << kARGB << 3 << bytes({0, 0, 255, 255}) << false << bytes({0, 0, 255, 255});
    // The decoder does not write the fourth byte here, so making the preview pixels has to set it
    // to 255.
    QTest::newRow("unknown format: opaque")
        << 0u << 5 << dxt1Block(0xF800, 0xF800, 0) << false << bytes({0, 0, 248, 255});
}

void TestTexture::previewPixels()
{
    QFETCH(quint32, format);
    QFETCH(int, width);
    QFETCH(QByteArray, unit);
    QFETCH(bool, rgb888);
    QFETCH(QByteArray, firstPixel);
    // The fixture supplies the body for both levels from one repeated unit; the preview must use
    // just the first.
    const Resource r = textureResource(format, quint16(width), 4, unit, 2);
    const CDDSTexture t = textureOf(format, quint16(width), 4, r.body, 2);
    PreviewPixels pixels;
    QVERIFY(makePreviewPixels(t, pixels));
    const int bpp = rgb888 ? 3 : 4;
    QCOMPARE(pixels.format, rgb888 ? PreviewFormat::RGB888 : PreviewFormat::ARGB32);
    QCOMPARE(pixels.width, width);
    QCOMPARE(pixels.height, 4);
    QCOMPARE(pixels.bytesPerLine, width * bpp);
    QCOMPARE(pixels.bytes.size(), size_t(width * 4 * bpp));
    // Checks all pixels and not the first alone, as the widths of 5 and 6 end inside a block and
    // the conversion must reach those columns too.
    for (int k = 0; k < width * 4; ++k)
        QCOMPARE(toBytes(pixels.bytes.data() + k * bpp, size_t(bpp)), firstPixel);
}

void TestTexture::convert_data()
{
    QTest::addColumn<QByteArray>("header"); // the 128-byte DDS file header
    QTest::addColumn<int>("available");    // pixel bytes that follow it
    QTest::addColumn<bool>("converts");
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("mipCount");
    QTest::addColumn<int>("dataSize");
    const quint32 dxt3 = fourCC('D', 'X', 'T', '3');
    // The levels add up to 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8 = 43704 bytes; the
    // last three are each one whole block, though 2x2 and 1x1 fill only part of it.
    QTest::newRow("256x256 DXT1, 9 levels") << ddsHeader(256, 256, 9, 4, kDXT1, 0) << 43704 << true << kDXT1 << 9 << 43704;
    // The three levels after 1x1 add no bytes, yet the count of 12 is carried into the output
    // header unchanged.
    QTest::newRow("256x256 DXT1, 12 levels: none after 1x1")
        << ddsHeader(256, 256, 12, 4, kDXT1, 0) << 43704 << true << kDXT1 << 12 << 43704;
    QTest::newRow("mip count 0: the top level") << ddsHeader(256, 256, 0, 4, kDXT1, 0) << 43704 << true << kDXT1 << 1
                                                << 32768;
    // All bits set is -1 when read as a signed number. It is treated like 0, so one level of four
    // 16-byte blocks is taken.
    QTest::newRow("negative mip count: the top level")
        << ddsHeader(8, 8, 0xFFFFFFFFu, 4, kDXT5, 0) << 64 << true << kDXT5 << 1 << 64;
    QTest::newRow("4x4 32-bit RGB, 3 levels") << ddsHeader(4, 4, 3, 0x40, 0, 32) << 84 << true << kARGB << 3 << 84;
    QTest::newRow("32-bit, alpha flag alone") << ddsHeader(2, 2, 1, 0x1, 0, 32) << 16 << true << kARGB << 1 << 16;
    QTest::newRow("1x1 DXT5: one block") << ddsHeader(1, 1, 1, 4, kDXT5, 0) << 16 << true << kDXT5 << 1 << 16;
    // The levels are 8x2, 4x1, 2x1 and 1x1, with 16 + 8 + 8 + 8 = 40 bytes. A height halved down
    // to 0 would lose the blocks of the later levels.
    QTest::newRow("8x2 DXT1: a side stays 1") << ddsHeader(8, 2, 4, 4, kDXT1, 0) << 40 << true << kDXT1 << 4 << 40;
    QTest::newRow("FourCC flag wins over RGB") << ddsHeader(4, 4, 1, 0x45, kDXT1, 32) << 8 << true << kDXT1 << 1 << 8;
    QTest::newRow("trailing bytes are left out") << ddsHeader(4, 4, 1, 4, kDXT1, 0) << 100 << true << kDXT1 << 1 << 8;
    // In the refused rows the last three columns are placeholders, as convert() returns before it
    // uses them.
    QTest::newRow("DXT3 refused") << ddsHeader(4, 4, 1, 4, dxt3, 0) << 16 << false << 0u << 0 << 0;
    QTest::newRow("24-bit RGB refused") << ddsHeader(4, 4, 1, 0x40, 0, 24) << 48 << false << 0u << 0 << 0;
    QTest::newRow("luminance refused") << ddsHeader(4, 4, 1, 0x20000, 0, 8) << 64 << false << 0u << 0 << 0;
    QTest::newRow("one byte short refused") << ddsHeader(256, 256, 9, 4, kDXT1, 0) << 43703 << false << 0u << 0 << 0;
    QTest::newRow("header cut short refused") << ddsHeader(4, 4, 1, 4, kDXT1, 0).left(127) << 0 << false << 0u << 0
                                              << 0;
    // The header asks for about 17 GB, so the size must be compared with the bytes at hand in
    // 64-bit arithmetic.
    QTest::newRow("65535x65535 32-bit header, little data refused")
        << ddsHeader(65535, 65535, 1, 0x41, 0, 32) << 1000 << false << 0u << 0 << 0;
}

void TestTexture::convert()
{
    QFETCH(QByteArray, header);
    QFETCH(int, available);
    QFETCH(bool, converts);
    QFETCH(quint32, format);
    QFETCH(int, mipCount);
    QFETCH(int, dataSize);
    const QByteArray data = randomBytes(available, quint32(available));
    const QString in = path(QStringLiteral("convert.dds"));
    const QString out = path(QStringLiteral("convert.vrz"));
    // All rows share these two names. Without the removal, the output of an earlier row could pass
    // for a result of this one.
    QFile::remove(out);
    QVERIFY(writeFile(in, header + data));
    QCOMPARE(convertDDSToRaw(in), converts);
    QCOMPARE(readAll(in), header + data);
    if (!converts) {
        QVERIFY(!QFile::exists(out));
        return;
    }
    const QByteArray raw = readAll(out);
    // The output is an 8-byte prefix, a 32-byte texture header and then the levels, which explains
    // the offsets 8 and 40 below.
    QCOMPARE(raw.size(), 40 + dataSize);
    // The length is given because the prefix contains zero bytes, at which a plain C string would
    // end.
    QCOMPARE(raw.left(8), QByteArray("VRZO\1\0\0\0", 8));
    // A DDS file stores the height at offset 12 and the width at 16, the reverse of the order
    // textureHeader takes them in.
    QCOMPARE(raw.mid(8, 32), textureHeader(format, quint16(get32(header, 16)), quint16(get32(header, 12)),
                                           quint8(mipCount)));
    QCOMPARE(raw.mid(40), data.left(dataSize));
    QVERIFY(isReplacementFile(out));
}

// An empty out column means that no output name exists. The suffix is matched without regard to
// case, and the result always ends in lower case .vrz.
void TestTexture::outputName_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("upper case suffix") << QStringLiteral("C:/tex/Car.DDS") << QStringLiteral("C:/tex/Car.vrz");
    QTest::newRow("only the last suffix") << QStringLiteral("C:/a.dds/b.dds") << QStringLiteral("C:/a.dds/b.vrz");
    QTest::newRow("double suffix") << QStringLiteral("/t/x.dds.Dds") << QStringLiteral("/t/x.dds.vrz");
    QTest::newRow("exported name") << QStringLiteral("file_0007.dds") << QStringLiteral("file_0007.vrz");
    QTest::newRow("no suffix") << QStringLiteral("/t/texture") << QString();
    QTest::newRow("suffix inside the name") << QStringLiteral("/t/x.dds.bak") << QString();
    // The text ends in a slash, so .dds belongs to the folder and there is no file name to change.
    QTest::newRow("a folder named .dds") << QStringLiteral("/t/x.dds/") << QString();
}

void TestTexture::outputName()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(rawTextureNameFor(in), out);
}

void TestTexture::convertNamingOnDisk()
{
    // The smallest complete input: one 4x4 DXT1 level, a single block of 8 bytes.
    const QByteArray dds = ddsHeader(4, 4, 1, 4, kDXT1, 0) + QByteArray(8, '\7');
    QVERIFY(QDir(m_Dir.path()).mkpath(QStringLiteral("a.dds")));
    QVERIFY(writeFile(path(QStringLiteral("a.dds/b.dds")), dds));
    QVERIFY(convertDDSToRaw(path(QStringLiteral("a.dds/b.dds"))));
    QVERIFY(QFile::exists(path(QStringLiteral("a.dds/b.vrz"))));
    // This file would appear if the first .dds in the path were replaced instead of the last.
    QVERIFY(!QFile::exists(path(QStringLiteral("a.vrz"))));

    // Without the suffix the output would be the input itself.
    QVERIFY(writeFile(path(QStringLiteral("texture")), dds));
    QVERIFY(!convertDDSToRaw(path(QStringLiteral("texture"))));
    QCOMPARE(readAll(path(QStringLiteral("texture"))), dds);
    // A missing input must fail without leaving an empty output behind.
    QVERIFY(!convertDDSToRaw(path(QStringLiteral("missing.dds"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("missing.vrz"))));
}

void TestTexture::convertFailureKeepsExistingOutput()
{
    const QString in = path(QStringLiteral("keep.dds"));
    const QString out = path(QStringLiteral("keep.vrz"));
    QVERIFY(writeFile(out, "old contents"));
    // One input is refused for its format, the other for having 7 of the 8 bytes its block needs.
    // In both cases the output written beforehand has to survive.
    for (const QByteArray &bad : {ddsHeader(4, 4, 1, 4, fourCC('D', 'X', 'T', '3'), 0) + QByteArray(16, '\0'),
                                  ddsHeader(4, 4, 1, 4, kDXT1, 0) + QByteArray(7, '\0')}) {
        QVERIFY(writeFile(in, bad));
        QVERIFY(!convertDDSToRaw(in));
        QCOMPARE(readAll(out), QByteArray("old contents"));
    }
    // An output that cannot be replaced: a folder stands in the way.
    QFile::remove(out);
    QVERIFY(QDir(m_Dir.path()).mkdir(QStringLiteral("keep.vrz")));
    // This input is valid, so the conversion gets as far as writing and the folder is the thing
    // that stops it.
    QVERIFY(writeFile(in, ddsHeader(4, 4, 1, 4, kDXT1, 0) + QByteArray(8, '\0')));
    QVERIFY(!convertDDSToRaw(in));
    QVERIFY(QFileInfo(out).isDir());
}

void TestTexture::convertImageMagickDxt5()
{
    if (!haveImageMagick())
        QSKIP("ImageMagick is not installed at /usr/bin");
    // Four 4x4 quadrants of colours that 5:6:5 holds exactly, each with its own alpha.
    const int w = 8, h = 8;
    // The quadrants coincide with the 4x4 blocks of the picture, so each block holds a single
    // colour and alpha and compression adds next to no error of its own.
    const int quadrant[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 64}, {255, 255, 255, 200}};
    QByteArray rgba;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int *q = quadrant[(y / 4) * 2 + x / 4];
            rgba += bytes({q[0], q[1], q[2], q[3]});
        }
    }
    QVERIFY(writeFile(path(QStringLiteral("im.rgba")), rgba));
    const QString png = path(QStringLiteral("im.png"));
    const QString dds = path(QStringLiteral("im.dds"));
    // Raw pixels carry no description of themselves, so size and depth have to be passed before
    // the input name.
    QVERIFY(!run(QStringLiteral("/usr/bin/convert"), {QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("-depth"),
                                                      QStringLiteral("8"), QStringLiteral("rgba:") + path(QStringLiteral("im.rgba")), png})
                 .startsWith("failed"));
    QVERIFY(!run(QStringLiteral("/usr/bin/convert"), {png, QStringLiteral("-define"),
                                                      QStringLiteral("dds:compression=dxt5"), dds})
                 .startsWith("failed"));
    const QByteArray ddsFile = readAll(dds);
    // Offset 84 is where a DDS file keeps its FourCC. Checking it first makes sure that
    // ImageMagick really chose DXT5 before the converter is judged.
    QCOMPARE(get32(ddsFile, 84), kDXT5);

    QVERIFY(convertDDSToRaw(dds));
    const QByteArray raw = readAll(path(QStringLiteral("im.vrz")));
    QVERIFY(raw.size() > 40);
    // The levels it wrote are the levels we counted, byte for byte.
    QCOMPARE(raw.mid(40), ddsFile.mid(128));

    CDDSTexture t;
    // Reads the converted file back by its two parts, the texture header at 8 and the levels at
    // 40, and so runs converter output through the same loader as a bundle's texture.
    QVERIFY(t.load(toVector(raw.mid(8, 32)), toVector(raw.mid(40))));
    QCOMPARE(t.width(), w);
    QCOMPARE(t.height(), h);
    QByteArray decoded(w * h * 4, '\0');
    QCOMPARE(t.decode(reinterpret_cast<quint8 *>(decoded.data())), w * h * 4);
    for (int k = 0; k < w * h * 4; ++k) {
        const int tolerance = k % 4 == 3 ? 2 : 8; // 5:6:5 widened by shifting drops up to 7
        QVERIFY2(qAbs(int(quint8(decoded[k])) - int(quint8(rgba[k]))) <= tolerance,
                 qPrintable(QStringLiteral("byte %1: %2 vs %3").arg(k).arg(quint8(decoded[k])).arg(quint8(rgba[k]))));
    }
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc file
// included after it is needed because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestTexture)
#include "test_texture.moc"
