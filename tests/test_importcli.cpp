// vrzbundle import and replace, run in-process on the demo bundle: one table of command lines with
// the lines each must print, the files it must write (and no others) and its exit status; then the
// whole cycle a modder goes through.
#include "clilines.h"
#include "commands.h"
#include "container/bundlefile.h"
#include "container/replacementfile.h"
#include "content/ddstexture.h"
#include "content/model.h"
#include "content/gametexture.h"
#include "demobundle.h"
#include "fixtures.h"
#include "pictures/picturefile.h"
#include "pictures/texturepng.h"
#include "testpictures.h"

#include <QDirIterator>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <tuple>

using namespace vrz;
using namespace fixtures;

// Runs vrzbundle's commands by calling runCli with argument lists and checks the text, exit status
// and files that result. initTestCase fills one folder of inputs, and most tests work on their own
// copy of it, made by copyInputs, so what one test writes does not reach the next. The table test
// compares printed lines, added file names and sizes; the later tests open the written bundles and
// compare pixels, stored bytes or mesh positions. Small builders at the top make pictures, TGA and
// PNG files and awkward models whose exact bytes the tests control. The slots that end in _data
// supply the rows for the slot of the same name.
Q_DECLARE_METATYPE(fixtures::Resource)

namespace {

// A QImage built over outside memory only refers to it. The copy gives the result its own pixels,
// so it stays valid after the vector, often a temporary in the call, is gone. The vector must hold
// at least width * height * 4 bytes.
QImage image(int width, int height, const std::vector<quint8> &rgba)
{
    return QImage(rgba.data(), width, height, width * 4, QImage::Format_RGBA8888).copy();
}

// An uncompressed 32-bit TGA with its first row at the top, as paint programs save one; Qt reads
// TGA but does not write it.
QByteArray tga(const QImage &picture)
{
    // ARGB32 keeps a pixel as one 32-bit number, which on a little-endian machine lies in memory
    // as blue, green, red, alpha: the order TGA wants, so rows can be copied without swapping.
    const QImage p = picture.convertToFormat(QImage::Format_ARGB32);
    // The zeros left in the header mean no identification text, no colour map and an origin of 0,
    // 0.
    QByteArray file(18, '\0');
    file[2] = 2;
    // Sizes are 16-bit with the low byte first: a width of 300 is 0x012C and goes in as 0x2C,
    // 0x01.
    file[12] = char(p.width() & 0xFF);
    file[13] = char(p.width() >> 8);
    file[14] = char(p.height() & 0xFF);
    file[15] = char(p.height() >> 8);
    file[16] = 32;
    // Bit 5 (0x20) puts the first row at the top, which is why the loop below can write rows in
    // rising order; the low four bits say that 8 bits of each pixel are alpha.
    file[17] = 0x28;
    for (int y = 0; y < p.height(); ++y)
        file += QByteArray(reinterpret_cast<const char *>(p.constScanLine(y)), p.width() * 4); // B, G, R, A
    // The version 2 footer, which paint programs write and Qt's reader insists on.
    return file + QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
}

// The whole size of a replacement file for a square texture: what comes before the pixels plus the
// pixel data of mips levels. The table's path=size entries are built from it, so a file with a
// level too few or too many fails on its length.
qint64 replacementSize(quint32 format, quint16 size, quint8 mips)
{
    return kRawTextureHeaderEnd + qint64(texturePixelDataSize(format, size, size, mips));
}

// A copy of every input in a folder of its own.
QString copyInputs(const QString &inputs, const QString &work)
{
    // The paths are relative to inputs, so subfolders are rebuilt under work before each copy.
    // QFile::copy does not overwrite, so a folder name used twice would keep the files of the
    // first use; callers therefore each pass a name of their own.
    for (const QString &input : filesUnder(inputs)) {
        QDir().mkpath(QFileInfo(work + QLatin1Char('/') + input).absolutePath());
        QFile::copy(inputs + QLatin1Char('/') + input, work + QLatin1Char('/') + input);
    }
    return work;
}

// Calls the command line's entry point directly and returns its exit status. Either text pointer
// may be null. The caller's strings are assigned, not appended to, so one string can serve several
// runs and holds just the last one's text.
int run(const QStringList &args, QString *outText = nullptr, QString *errText = nullptr)
{
    QString o, e;
    QTextStream out(&o), err(&e);
    const int status = runCli(args, out, err);
    out.flush();
    err.flush();
    if (outText)
        *outText = o;
    if (errText)
        *errText = e;
    return status;
}

// Compares the part as it lies in the file, without inflating it, so the same content compressed
// differently counts as different. Offsets may differ, since other parts can have changed size. A
// part that cannot be found or read also gives false, so a negated call does not by itself prove
// that the bytes differ.
bool sameStoredPart(const BundleFile &a, const BundleFile &b, int index, ResourcePart part)
{
    StoredPart pa, pb;
    ByteVector x, y;
    return a.storedPart(index, part, &pa) && b.storedPart(index, part, &pb) && pa.size == pb.size
           && a.readStored(pa.offset, pa.size, x) && b.readStored(pb.offset, pb.size, y) && x == y;
}

// A picture's pixels as bytes red, green, blue, alpha.
std::vector<quint8> rgbaOf(const QImage &picture)
{
    // Rows are taken one by one at width * 4 bytes, so any padding a picture has at the end of a
    // row stays out and two pictures can be compared as plain vectors.
    const QImage p = picture.convertToFormat(QImage::Format_RGBA8888);
    std::vector<quint8> out;
    for (int y = 0; y < p.height(); ++y)
        out.insert(out.end(), p.constScanLine(y), p.constScanLine(y) + p.width() * 4);
    return out;
}

// PSNR of the colour of two same-sized pictures, over the pixels that are not transparent in a; 99
// dB when nothing differs.
double colourPsnr(const std::vector<quint8> &a, const std::vector<quint8> &b)
{
    // n counts colour channels, not pixels. If each channel differs by 1, sum equals n and the
    // result is 20 * log10(255), about 48.1 dB. A limit of 60 dB on an opaque 64 x 64 picture has
    // 12288 channels, so the squared differences may add up to about 799.
    double sum = 0;
    qint64 n = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        if (a[i + 3] == 0)
            continue;
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
            ++n;
        }
    }
    // The test for zero also covers a picture that is transparent throughout, where n is 0 and the
    // logarithm would have nothing to work on.
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// A square in the plane z = 0 that reaches from at to at + 4000 on both axes, with normals along
// +z. The far corner must fit 16 signed bits, so at may be 28767 at most.
ModelMeshIn quad(qint16 at, int stride = 48)
{
    ModelMeshIn mesh;
    mesh.stride = stride;
    const qint16 a = at, b = qint16(at + 4000);
    // Each row is position, normal, then u and v as the bits of half-precision floats: 0x3C00 is
    // 1.0 and 0x3400 is 0.25.
    mesh.vertices = {{a, a, 0, 0, 0, 1, 0x0000, 0x3C00},
                     {b, a, 0, 0, 0, 1, 0x3C00, 0x3C00},
                     {a, b, 0, 0, 0, 1, 0x0000, 0x3400},
                     {b, b, 0, 0, 0, 1, 0x3C00, 0x3400}};
    // Read as a strip, the four indices give two triangles, 0 1 2 and 1 2 3.
    mesh.strip = {0, 1, 2, 3};
    return mesh;
}

// Models that OBJ and glTF readers dislike, as games ship them.
std::vector<std::pair<const char *, Resource>> readerHostileModels()
{
    // Mesh 6 sits between filled ones, so a reader or writer that drops it shifts the numbers of
    // meshes 7 to 9, and the comparison with the model goes wrong.
    std::vector<ModelMeshIn> tenWithAnEmpty;
    for (int m = 0; m < 10; ++m)
        tenWithAnEmpty.push_back(m == 6 ? ModelMeshIn() : quad(qint16(m * 100)));
    tenWithAnEmpty[6].strip = {0, 1, 2}; // a triangle of vertices the mesh lacks: none in the files
    // Holds one bad value of each kind: a normal of length zero, a NaN and an infinity in normals,
    // a NaN and an infinity in texture coordinates, and indices past the end. The files cannot
    // carry these as they are, yet the round trip must still give the stored model back.
    ModelMeshIn repaired = quad(-3000);
    repaired.vertices[0].nx = repaired.vertices[0].ny = repaired.vertices[0].nz = 0;
    repaired.vertices[1].nx = std::numeric_limits<float>::quiet_NaN();
    repaired.vertices[2].nz = std::numeric_limits<float>::infinity();
    repaired.vertices[2].u = 0x7E00; // NaN
    repaired.vertices[3].v = 0xFC00; // -infinity
    repaired.strip = {0, 1, 2, 3, 9, 1}; // the last two triangles name a vertex the mesh lacks
    // 100 bytes over 4 vertices is 25 bytes each, which does not match the stride of 48 the mesh
    // names.
    ModelMeshIn noLayout = quad(500);
    noLayout.vertexDataSize = 100; // four records of no known size
    ModelMeshIn points = quad(1200, 60);
    points.strip.clear();
    // The model of points must stay last, with its points mesh first: hostileModelsRoundTrip_data
    // takes it through back(), and hostileModelsRoundTrip empties mesh 0.
    return {{"a mesh with no vertices and no triangles", modelResource(tenWithAnEmpty)},
            {"no mesh", modelResource({})},
            {"values the export repairs", modelResource({repaired, quad(2000)})},
            {"vertex data of no known layout", modelResource({quad(0), noLayout})},
            {"a mesh of points only", modelResource({points, quad(-200)})}};
}

// A PNG made by hand, so that each row's filter is the one chosen (a writer picks its own):
// filters[y % size] for row y, the stream cut over dataChunks IDAT chunks, extra chunks after IHDR.
quint32 pngCrc(const QByteArray &bytes)
{
    // The CRC-32 of PNG and zlib, one bit at a time with the polynomial in reflected form. In the
    // inner loop 0 - (c & 1) is either 0 or all ones, so the polynomial is applied just when the
    // bit shifted out was 1.
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A chunk is length, type, data, CRC. The length counts the data alone while the CRC covers type
// and data, so body joins those two. type must have four characters; empty data gives a valid
// chunk of 12 bytes, as IEND needs.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray body = QByteArray(type, 4) + data;
    QByteArray out;
    // PNG numbers have the high byte first: 13 goes out as 0, 0, 0, 13.
    const auto be = [&out](quint32 v) {
        for (int k = 3; k >= 0; --k)
            out += char(quint8(v >> (8 * k)));
    };
    be(quint32(data.size()));
    out += body;
    be(pngCrc(body));
    return out;
}

// Picks whichever of left, above and above-left is nearest to a + b - c, with ties going to left,
// then above. The three distances are written with that sum already cancelled. For a = 10, b = 20,
// c = 12 they are 8, 2 and 6, so the result is 20.
int pngPaeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Makes an 8-bit PNG, RGB for a bpp of 3 and RGBA for 4. filters must not be empty and dataChunks
// must be at least 1. A filter number outside 1 to 4 is written to the row as given but predicts
// 0, so passing 5 yields a file that is sound apart from its filter type.
QByteArray handMadePng(int width, int height, int bpp, const QList<int> &filters, int dataChunks,
                       const QByteArray &extra = QByteArray())
{
    QByteArray pixels(width * height * bpp, Qt::Uninitialized);
    // A fixed seed and unsigned wrap-around give the same pixels on each run. The shift by 28
    // keeps the top four bits, so the noise is 0 to 15 on top of the ramps.
    quint32 seed = 12345;
    for (int i = 0; i < pixels.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Smooth ramps with noise, so that every predictor of the Paeth filter gets chosen somewhere.
        pixels[i] = char(quint8((i / bpp) % width * 3 + (i / (width * bpp)) * 5 + (seed >> 28) + (i % bpp) * 60));
    }
    const int rowBytes = width * bpp;
    QByteArray filtered;
    for (int y = 0; y < height; ++y) {
        const int f = filters[y % filters.size()];
        filtered += char(f);
        for (int i = 0; i < rowBytes; ++i) {
            // The neighbours come from the plain pixels, not from the filtered bytes, because a
            // PNG reader predicts from what it has already restored. a is the same channel one
            // pixel to the left, b the byte above, c the one above and to the left; outside the
            // picture they count as 0.
            const int x = quint8(pixels[y * rowBytes + i]);
            const int a = i >= bpp ? quint8(pixels[y * rowBytes + i - bpp]) : 0;
            const int b = y > 0 ? quint8(pixels[(y - 1) * rowBytes + i]) : 0;
            const int c = y > 0 && i >= bpp ? quint8(pixels[(y - 1) * rowBytes + i - bpp]) : 0;
            const int predicted = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? pngPaeth(a, b, c) : 0;
            // The difference is kept modulo 256: a byte of 5 predicted as 10 is stored as 251, and
            // the reader's 251 + 10 wraps back to 5.
            filtered += char(quint8(x - predicted));
        }
    }
    // qCompress puts four bytes of uncompressed length before the zlib stream; with them left in,
    // the PNG's data would not start with a zlib header.
    const QByteArray stream = qCompress(filtered).mid(4); // a zlib stream after Qt's length word
    QByteArray header;
    for (const quint32 v : {quint32(width), quint32(height)})
        for (int k = 3; k >= 0; --k)
            header += char(quint8(v >> (8 * k)));
    // Bit depth 8, then colour type 6 for RGBA or 2 for RGB, then zeros for the standard
    // compression and filter methods and no interlacing.
    header += QByteArray("\x08", 1) + char(bpp == 4 ? 6 : 2) + QByteArray(3, '\0');
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + extra;
    // Rounded up, so that there are at most dataChunks pieces: 100 bytes in 3 chunks are cut as
    // 34, 34 and 32. The cuts ignore row limits, so a reader has to carry its inflate state from
    // one IDAT to the next.
    const int step = (int(stream.size()) + dataChunks - 1) / dataChunks;
    for (int at = 0; at < stream.size(); at += step)
        png += pngChunk("IDAT", stream.mid(at, step));
    return png + pngChunk("IEND", QByteArray());
}

} // namespace

// Qt Test runs initTestCase first and then the other slots in the order declared. The tests share
// only m_Dir and the inputs in it; they must copy before they change anything there.
class TestImportCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void ddsTakenUnchanged();
    void manyAtOnceAsEachAlone();
    void wholeCycle();
    void inPlaceTwice();
    void pngPixels_data();
    void pngPixels();
    void pngReadAsTheLibraryReads_data();
    void pngReadAsTheLibraryReads();
    void stableRoundTrips_data();
    void stableRoundTrips();
    void models();
    void hostileModelsRoundTrip_data();
    void hostileModelsRoundTrip();

private:
    // The folder and what is in it are deleted when the test object is destroyed.
    QTemporaryDir m_Dir;
    // Set and filled by initTestCase, afterwards only a source for copyInputs. Each row of the
    // table starts from these files, so a test that wrote here would change the rows after it.
    QString m_Inputs;
};

// A failed check here keeps the tests from running, so they need not ask whether their input files
// exist.
void TestImportCli::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    m_Inputs = m_Dir.filePath(QStringLiteral("inputs"));
    QVERIFY(QDir().mkpath(m_Inputs));
    const auto path = [this](const char *name) { return m_Inputs + QLatin1Char('/') + QLatin1String(name); };
    QVERIFY(writeFile(path("demo.bndl"), demo::bundle()));
    QVERIFY(writeFile(path("notabundle.bndl"), QByteArray("short")));
    QVERIFY(writeFile(path("notes.png"), QByteArray("not a picture")));
    // The sizes matter: 128 x 128 fits texture 0, 64 x 64 fits textures 1 and 2, and the 100 x 80
    // of wide.png fits none, which the rows about refusing and scaling depend on.
    QVERIFY(image(128, 128, testpictures::photo(128, 128)).save(path("photo128.png")));
    const QImage alpha64 = image(64, 64, testpictures::softAndHardAlpha(64, 64));
    QVERIFY(alpha64.save(path("alpha64.png")));
    QVERIFY(writeFile(path("alpha64.tga"), tga(alpha64)));
    const QImage photo64 = image(64, 64, testpictures::photo(64, 64));
    // Saved without an alpha channel, as the JPEG must be in any case. The rows that expect the
    // warning about lost transparency need pictures like this.
    QVERIFY(photo64.convertToFormat(QImage::Format_RGB888).save(path("photo64.jpg")));
    QVERIFY(photo64.save(path("photo64.bmp")));
    QVERIFY(image(100, 80, testpictures::edgesAndText(100, 80)).save(path("wide.png")));
    // Texture 1 as extract writes it, and a DDS of another size than any texture.
    BundleFile bundle;
    QVERIFY(bundle.open(path("demo.bndl")));
    const std::unique_ptr<CDDSTexture> texture(loadTexture(bundle, demo::Checker));
    QVERIFY(texture && texture->saveDDS(path("checker.dds")));
    // A 32 x 32 DXT1 level is 8 x 8 blocks, hence the block repeated 64 times; both its end points
    // are 0x07E0, pure green.
    QVERIFY(writeFile(path("small.dds"),
                      ddsHeader(32, 32, 1, 0x4, kDXT1, 0) + dxt1Block(0x07E0, 0x07E0, 0).repeated(64)));
}

void TestImportCli::commands_data()
{
    QTest::addColumn<QStringList>("args"); // {w}: the row's work folder, holding copies of the inputs
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<QStringList>("files"); // every file the row adds to {w}: path, or path=size in bytes
    // Leaving out files means that the command must add nothing to the work folder, so a row for a
    // refused command checks this without saying so.
    const auto row = [](const char *name, const QStringList &args, int status, const QStringList &out,
                        const QStringList &err, const QStringList &files = {}) {
        QTest::newRow(name) << args << status << out << err << files;
    };
    const QString dxt1 = "out/file_0000.vrz=" + QString::number(replacementSize(kDXT1, 128, 8));
    const QString dxt5 = "out/file_0001.vrz=" + QString::number(replacementSize(kDXT5, 64, 7));
    const QString argb = "out/file_0002.vrz=" + QString::number(replacementSize(kARGB, 64, 7));
    const QString tryHelp = "Try 'vrzbundle --help'.";
    // This text names the default output. A row that writes elsewhere, such as the refused
    // --in-place one, has to spell out its own path.
    const QString nothing = "vrzbundle: nothing written: {w}/demo.bndl.temp is made with every picture or not at all";

    // Each format: a picture of the texture's size, one of another size, and that one scaled.
    row("import, every format", {"import", "{w}/demo.bndl", "{w}/out", "2={w}/alpha64.png", "0={w}/photo128.png",
                                 "0001={w}/alpha64.png"},
        0,
        {"{w}/out/file_0000.vrz: DXT1 128 x 128, 8 levels, encoded from {w}/photo128.png",
         "{w}/out/file_0001.vrz: DXT5 64 x 64, 7 levels, encoded from {w}/alpha64.png",
         "{w}/out/file_0002.vrz: 32-bit 64 x 64, 7 levels, encoded from {w}/alpha64.png"},
        {}, {dxt1, dxt5, argb});
    // Resource index, format as printed, and side length. The loop turns each entry into two rows,
    // one refused and one scaled.
    const std::initializer_list<std::tuple<int, const char *, int>> textures = {
        {0, "DXT1", 128}, {1, "DXT5", 64}, {2, "32-bit", 64}};
    for (const auto &[index, format, size] : textures) {
        const QString name = QString::number(index);
        const QString target = QStringLiteral("%1 x %1").arg(size);
        row(qPrintable(QStringLiteral("import, %1, other size refused").arg(QLatin1String(format))),
            {"import", "{w}/demo.bndl", "{w}/out", name + "={w}/wide.png"}, 1, {},
            {"file_000" + name + ": {w}/wide.png: the picture is 100 x 80, the texture " + target
             + "; --resize scales it"});
        // The three-argument arg fills %1 to %3 in one step, and the second call fills %4. The
        // level counts go down to 1 x 1: 128 halves seven times, giving 8 levels, and 64 gives 7.
        row(qPrintable(QStringLiteral("import, %1, other size scaled").arg(QLatin1String(format))),
            {"import", "--resize", "{w}/demo.bndl", "{w}/out", name + "={w}/wide.png"}, 0,
            {QStringLiteral("{w}/out/file_000%1.vrz: %2 %3, %4 levels, scaled from 100 x 80 and encoded from "
                            "{w}/wide.png")
                 .arg(name, QLatin1String(format), target)
                 .arg(index == 0 ? 8 : 7)},
            {}, {index == 0 ? dxt1 : index == 1 ? dxt5 : argb});
    }
    // The option stands after the pairs here and must still be taken. The pairs are given as 1, 2,
    // 0 while the lines come out by rising index. Only texture 0 is scaled, since the other two
    // pictures already fit.
    row("import, JPEG, BMP and TGA",
        {"import", "{w}/demo.bndl", "{w}/out", "1={w}/photo64.jpg", "2={w}/photo64.bmp", "0={w}/alpha64.tga",
         "--resize"},
        0,
        {"{w}/out/file_0000.vrz: DXT1 128 x 128, 8 levels, scaled from 64 x 64 and encoded from {w}/alpha64.tga",
         "{w}/out/file_0001.vrz: DXT5 64 x 64, 7 levels, encoded from {w}/photo64.jpg",
         "{w}/out/file_0002.vrz: 32-bit 64 x 64, 7 levels, encoded from {w}/photo64.bmp"},
        {"file_0001: warning: photo64.jpg has no alpha channel, so the DXT5 texture, which has transparent pixels, "
         "becomes opaque everywhere; save the picture as PNG with its transparency to keep them",
         "file_0002: warning: photo64.bmp has no alpha channel, so the 32-bit texture, which has transparent "
         "pixels, becomes opaque everywhere; save the picture as PNG with its transparency to keep them"},
        {dxt1, dxt5, argb});
    // checker.dds was saved from texture 1 itself, so format, size and levels agree and nothing is
    // encoded.
    row("import, a DDS that matches", {"import", "{w}/demo.bndl", "{w}/out", "1={w}/checker.dds"}, 0,
        {"{w}/out/file_0001.vrz: DXT5 64 x 64, 7 levels, pixel data taken unchanged from {w}/checker.dds"}, {},
        {dxt5});
    row("import, a DDS of another format and size", {"import", "--resize", "{w}/demo.bndl", "{w}/out",
                                                      "2={w}/small.dds"},
        0, {"{w}/out/file_0002.vrz: 32-bit 64 x 64, 7 levels, scaled from 32 x 32 and encoded from {w}/small.dds"},
        {}, {argb});
    row("import, a DDS of another size, not scaled", {"import", "{w}/demo.bndl", "{w}/out", "2={w}/small.dds"}, 1,
        {}, {"file_0002: {w}/small.dds: the picture is 32 x 32, the texture 64 x 64; --resize scales it"});

    // Failures of single items: the others are still written.
    row("import, an index given twice",
        {"import", "{w}/demo.bndl", "{w}/out", "2={w}/alpha64.png", "0002={w}/photo64.bmp"}, 2, {},
        {"vrzbundle: file_0002 is given two pictures: {w}/alpha64.png and {w}/photo64.bmp", tryHelp});
    // Status 1 means that some items failed while others were written. The errors come in order of
    // index, not as given. Item 4 names a folder as its picture, yet the message is about the
    // material: the kind of resource is judged before the file is looked at.
    row("import, failed items", {"import", "{w}/demo.bndl", "{w}/out", "3={w}/alpha64.png", "9={w}/alpha64.png",
                                 "0={w}/missing.png", "1={w}/notes.png", "2={w}/alpha64.png", "4={w}/"},
        1, {"{w}/out/file_0002.vrz: 32-bit 64 x 64, 7 levels, encoded from {w}/alpha64.png"},
        {"file_0000: {w}/missing.png: no such file",
         "file_0001: cannot read {w}/notes.png as a picture (*); pictures are read from PNG, JPEG, BMP, TGA and DDS "
         "files",
         "file_0003: it is a model: import writes texture files only, nothing for models; replace takes a .glb, .gltf or .obj file for a model",
         "file_0004: a material, not a texture",
         "file_0009: no such resource: the bundle has 6"},
        {argb});
    row("import, a folder as the picture", {"import", "{w}/demo.bndl", "{w}/out", "0={w}/"}, 1, {},
        {"file_0000: {w}/ is not a file"});

    // Usage errors and bundles that cannot be opened: status 2 and nothing written.
    row("import, a pair without its equals sign", {"import", "{w}/demo.bndl", "{w}/out", "0:{w}/alpha64.png"}, 2, {},
        {"vrzbundle: '0:{w}/alpha64.png' is not INDEX=IMAGE", tryHelp});
    // An index with stray characters is a usage error for the whole command, unlike the
    // well-formed but absent index 9 above, which fails alone.
    row("import, not an index", {"import", "{w}/demo.bndl", "{w}/out", "x1={w}/alpha64.png"}, 2, {},
        {"vrzbundle: 'x1' is not a resource index", tryHelp});
    row("import, no picture", {"import", "{w}/demo.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: usage: vrzbundle import [--resize] BUNDLE OUTDIR INDEX=IMAGE...", tryHelp});
    row("import, an unknown option", {"import", "--fast", "{w}/demo.bndl", "{w}/out", "0={w}/photo128.png"}, 2, {},
        {"vrzbundle: '--fast' is not an option of import", tryHelp});
    row("import, an unreadable bundle", {"import", "{w}/notabundle.bndl", "{w}/out", "0={w}/photo128.png"}, 2, {},
        {"vrzbundle: cannot open bundle {w}/notabundle.bndl: the file has 5 bytes, fewer than the 48 of a bundle header"});

    // replace: all or nothing.
    row("replace", {"replace", "{w}/demo.bndl", "0={w}/photo128.png", "2={w}/alpha64.png"}, 0, {"{w}/demo.bndl.temp"},
        {}, {"demo.bndl.temp"});
    row("replace --resize", {"replace", "--resize", "{w}/demo.bndl", "1={w}/wide.png"}, 0, {"{w}/demo.bndl.temp"}, {},
        {"demo.bndl.temp"});
    // The picture for 0 would fit, but with 1 refused no bundle is written. The status is 2, where
    // import would give 1 for a failed item.
    row("replace, one picture refused", {"replace", "{w}/demo.bndl", "0={w}/photo128.png", "1={w}/wide.png"}, 2, {},
        {"file_0001: {w}/wide.png: the picture is 100 x 80, the texture 64 x 64; --resize scales it", nothing});
    // Both refusals are reported in one run, by rising index, so a user can put them right
    // together.
    row("replace, refusals found before any work",
        {"replace", "{w}/demo.bndl", "0={w}/photo128.png", "3={w}/alpha64.png", "2={w}/missing.png"}, 2, {},
        {"file_0002: {w}/missing.png: no such file", "file_0003: it is a model: it takes a .glb, .gltf or .obj file, not {w}/alpha64.png", nothing});
    row("replace, an unreadable picture", {"replace", "{w}/demo.bndl", "1={w}/notes.png"}, 2, {},
        {"file_0001: cannot read {w}/notes.png as a picture (*); pictures are read from PNG, JPEG, BMP, TGA and DDS "
         "files",
         nothing});
    row("replace, an unreadable bundle", {"replace", "{w}/notabundle.bndl", "0={w}/photo128.png"}, 2, {},
        {"vrzbundle: cannot open bundle {w}/notabundle.bndl: the file has 5 bytes, fewer than the 48 of a bundle header"});
    row("replace --output", {"replace", "--output", "{w}/mod.bndl", "{w}/demo.bndl", "0={w}/photo128.png"}, 0,
        {"{w}/mod.bndl"}, {}, {"mod.bndl"});
    // The printed path is the bundle's own, and the one new file is the copy of the original. A
    // leftover .temp would show up as an extra file and fail the row.
    row("replace --in-place", {"replace", "--in-place", "{w}/demo.bndl", "0={w}/photo128.png"}, 0, {"{w}/demo.bndl"},
        {}, {"demo.bndl.orig"});
    // Naming the source as the output must act like --in-place, with the original kept, and not as
    // a plain write to another path.
    row("replace --output naming the bundle", {"replace", "-o", "{w}/demo.bndl", "{w}/demo.bndl", "0={w}/photo128.png"},
        0, {"{w}/demo.bndl"}, {}, {"demo.bndl.orig"});
    // No file is listed, so the refusal has to come before the .orig copy is made, or the copy has
    // to be removed again.
    row("replace --in-place, one picture refused",
        {"replace", "--in-place", "{w}/demo.bndl", "1={w}/wide.png"}, 2, {},
        {"file_0001: {w}/wide.png: the picture is 100 x 80, the texture 64 x 64; --resize scales it",
         "vrzbundle: nothing written: {w}/demo.bndl is made with every picture or not at all"});
    row("replace --output and --in-place",
        {"replace", "--in-place", "--output", "{w}/mod.bndl", "{w}/demo.bndl", "0={w}/photo128.png"}, 2, {},
        {"vrzbundle: --output and --in-place exclude each other", tryHelp});
    row("replace, no picture", {"replace", "{w}/demo.bndl"}, 2, {},
        {"vrzbundle: usage: vrzbundle replace [--resize] [--output PATH | --in-place] BUNDLE INDEX=IMAGE...", tryHelp});
}

// Runs one row in a folder named after it. The order is fixed: copy the inputs, list them, run,
// then compare; files count as added only against the list taken before the run.
void TestImportCli::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QStringList, files);

    // A slash in a row's name would turn into a folder level, so it is replaced. Row names must
    // also differ from each other, since they decide the folder.
    const QString work = copyInputs(m_Inputs, m_Dir.filePath(QString::fromLatin1(QTest::currentDataTag())
                                                                  .replace(QLatin1Char('/'), QLatin1Char('_'))));
    const QStringList before = filesUnder(work);
    // Applied to the arguments and to the expected lines alike, so the rows can be written without
    // knowing where the temporary folder is.
    const auto expand = [&work](QStringList list) {
        for (QString &s : list)
            s.replace(QStringLiteral("{w}"), work);
        return list;
    };
    QString outText, errText;
    const int result = run(expand(args), &outText, &errText);
    compareLines(lines(outText), expand(out), "stdout");
    compareLines(lines(errText), expand(err), "stderr");
    QCOMPARE(result, status);

    QCOMPARE(filesAdded(work, before), fileNames(files));
    for (const QString &f : files) {
        // Entries without an equals sign are checked by name alone. For the others the part before
        // it is the path under work and the part after it the size in bytes.
        if (f.contains('='))
            QCOMPARE(QFileInfo(work + '/' + f.section('=', 0, 0)).size(), f.section('=', 1).toLongLong());
    }
    // Nothing is left of the work folder beside the bundle.
    QCOMPARE(QDir(work).entryList({QStringLiteral("*.replace-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

// The round trip without a picture: a texture extracted as DDS goes back in byte for byte.
void TestImportCli::ddsTakenUnchanged()
{
    const QString work = copyInputs(m_Inputs, m_Dir.filePath(QStringLiteral("dds-round-trip")));
    QCOMPARE(run({"import", work + "/demo.bndl", work + "/out", "1=" + work + "/checker.dds"}), int(CliOk));
    const QByteArray file = readAll(work + "/out/file_0001.vrz");
    // The expected bytes come from the resources the demo bundle is built from, not from a second
    // run of the tool, so an error made in both directions would still show.
    const Resource original = demo::resources()[demo::Checker];
    // The texture's 32-byte header follows a prefix in the replacement file, and the pixel data
    // starts at kRawTextureHeaderEnd; both must match the resource.
    QCOMPARE(file.mid(kRawTexturePrefixSize, 32), original.header.left(32));
    QCOMPARE(file.mid(kRawTextureHeaderEnd), original.body);
}

// Pictures given together are made ahead, one per thread: the same files as each made alone.
void TestImportCli::manyAtOnceAsEachAlone()
{
    const QString work = copyInputs(m_Inputs, m_Dir.filePath(QStringLiteral("many-at-once")));
    // The position in this list must equal the item's index, because the loop builds the file name
    // from i: i = 2 reads file_0002.vrz.
    const QStringList items = {"0=" + work + "/photo128.png", "1=" + work + "/alpha64.png",
                               "2=" + work + "/alpha64.tga"};
    // One folder for the joint run and one for each single run, so no result can be mistaken for
    // an earlier one. A difference would mean that pictures made at the same time affect each
    // other.
    QCOMPARE(run(QStringList{"import", work + "/demo.bndl", work + "/together"} + items), int(CliOk));
    for (int i = 0; i < items.size(); ++i) {
        const QString alone = work + "/alone" + QString::number(i);
        QCOMPARE(run({"import", work + "/demo.bndl", alone, items[i]}), int(CliOk));
        const QString name = QStringLiteral("/file_%1.vrz").arg(i, 4, 10, QLatin1Char('0'));
        QCOMPARE(readAll(work + "/together" + name), readAll(alone + name));
    }
}

// As a modder does it: the picture out, a red square painted on it, the picture back in.
void TestImportCli::wholeCycle()
{
    const QString work = copyInputs(m_Inputs, m_Dir.filePath(QStringLiteral("whole-cycle")));
    const QString bundlePath = work + "/demo.bndl";
    QCOMPARE(run({"png", bundlePath, work + "/pictures", "0"}), int(CliOk));
    const QImage before(work + "/pictures/file_0000.png");
    QCOMPARE(before.size(), QSize(128, 128));
    QImage edited = before.convertToFormat(QImage::Format_ARGB32);
    // The square lies on the 4 x 4 block grid: 40, 24 and 32 all divide by 4. No block of the top
    // level therefore holds both red and old pixels, and the two can be held to separate limits.
    const QRect square(40, 24, 32, 32);
    {
        // The painter must be finished before the picture is saved; the inner block ends it.
        QPainter painter(&edited);
        painter.fillRect(square, Qt::red);
    }
    QVERIFY(edited.save(work + "/edited.png"));

    QString out;
    QCOMPARE(run({"replace", bundlePath, "0=" + work + "/edited.png"}, &out), int(CliOk));
    QCOMPARE(out, bundlePath + ".temp\n");

    BundleFile source, rebuilt;
    QVERIFY(source.open(bundlePath));
    QVERIFY(rebuilt.open(bundlePath + ".temp"));
    const std::unique_ptr<CDDSTexture> texture(loadTexture(rebuilt, demo::Sunset));
    PreviewPixels pixels;
    QVERIFY(texture && makeExportPixels(*texture, pixels));
    QCOMPARE(pixels.format, PreviewFormat::RGB888);
    const QImage after(pixels.bytes.data(), pixels.width, pixels.height, pixels.bytesPerLine, QImage::Format_RGB888);
    // The bound used below is 3 per channel on average: 128 * 128 - 32 * 32 is 15360 pixels, times
    // 3 channels, times 3 gives 138240.
    qint64 difference = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const QRgb now = after.pixel(x, y);
            if (square.contains(x, y)) {
                // Pure red fits 5-6-5 exactly, so the limits leave just a little room for the
                // encoder. A swap of red and blue would fail at once.
                QVERIFY2(qRed(now) >= 240 && qGreen(now) <= 8 && qBlue(now) <= 8,
                         qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(now, 8, 16)));
                continue;
            }
            const QRgb was = before.pixel(x, y);
            difference += qAbs(qRed(now) - qRed(was)) + qAbs(qGreen(now) - qGreen(was)) + qAbs(qBlue(now) - qBlue(was));
        }
    }
    // Outside the square the picture is the old one, encoded once more.
    QVERIFY2(difference < 3 * (128 * 128 - 32 * 32) * 3, qPrintable(QString::number(difference)));
    // The top level alone would pass the pixel checks; the size shows that all 8 levels were
    // written.
    QCOMPARE(texture->pixelData.size(), size_t(texturePixelDataSize(kDXT1, 128, 128, 8)));

    // Everything else is as it was, and the texture's header byte for byte.
    ByteVector header;
    QVERIFY(rebuilt.inflatePart(demo::Sunset, ResourcePart::Header, header));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(header.data()), int(header.size())),
             demo::resources()[demo::Sunset].header.left(32));
    QCOMPARE(rebuilt.resourceCount(), source.resourceCount());
    // Starts at 1 because resource 0 is the texture that was replaced. Comparing stored bytes
    // shows that the others were carried over and not compressed anew.
    for (int i = 1; i < source.resourceCount(); ++i) {
        QVERIFY(sameStoredPart(source, rebuilt, i, ResourcePart::Header));
        QVERIFY(sameStoredPart(source, rebuilt, i, ResourcePart::Body));
    }

    // replace is import followed by assemble, byte for byte.
    const QString other = copyInputs(m_Inputs, m_Dir.filePath(QStringLiteral("whole-cycle-by-hand")));
    // edited.png was made in the first folder and is not among the inputs, so it has to be brought
    // over separately.
    QVERIFY(QFile::copy(work + "/edited.png", other + "/edited.png"));
    QCOMPARE(run({"import", other + "/demo.bndl", other + "/out", "0=" + other + "/edited.png"}), int(CliOk));
    QCOMPARE(run({"assemble", other + "/demo.bndl", other + "/out/file_0000.vrz"}), int(CliOk));
    QCOMPARE(readAll(other + "/demo.bndl.temp"), readAll(bundlePath + ".temp"));
}

// Writing over the bundle twice, through a link: the link stays, the file it leads to takes the new
// bundle with its permissions, and BUNDLE.orig beside that file keeps the first original only.
void TestImportCli::inPlaceTwice()
{
    const QString work = copyInputs(m_Inputs, m_Dir.filePath(QStringLiteral("in-place-twice")));
    const QString bundlePath = work + "/demo.bndl";
    const QString link = work + "/link.bndl";
    QVERIFY(QFile::link(bundlePath, link));
    // Permissions that differ from a usual default, so a bundle written as a fresh file without
    // taking them over would be noticed.
    QVERIFY(QFile::setPermissions(bundlePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QByteArray original = readAll(bundlePath);

    QCOMPARE(run({"replace", "--in-place", link, "0=" + work + "/photo128.png"}), int(CliOk));
    const QByteArray first = readAll(bundlePath);
    QVERIFY(first != original);
    // Here the link is both source and output, so this run has to be recognised as writing in
    // place although neither path is the real file's.
    QCOMPARE(run({"replace", "--output", link, link, "1=" + work + "/alpha64.png"}), int(CliOk));
    const QByteArray second = readAll(bundlePath);
    QVERIFY(second != first);

    QVERIFY(QFileInfo(link).isSymLink());
    // After two runs the backup must still be the bundle from before the first. A second backup
    // would have replaced it with the contents of first.
    QCOMPARE(readAll(bundlePath + ".orig"), original);
    QVERIFY(!QFileInfo::exists(link + ".orig"));
    // The mask keeps the owner, group and other bits and drops Qt's separate set for the current
    // user, which depends on who runs the test.
    QCOMPARE(QFile::permissions(bundlePath) & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // The second run started from the first: both textures are new, and the result checks out.
    BundleFile firstBundle, secondBundle;
    // bundlePath already holds the second result, so the first one is written to a file of its own
    // to be opened beside it.
    QVERIFY(writeFile(work + "/first.bndl", first));
    QVERIFY(firstBundle.open(work + "/first.bndl"));
    QVERIFY(secondBundle.open(bundlePath));
    QVERIFY(sameStoredPart(firstBundle, secondBundle, 0, ResourcePart::Body));
    QVERIFY(!sameStoredPart(firstBundle, secondBundle, 1, ResourcePart::Body));
    QString out;
    QCOMPARE(run({"verify", bundlePath}, &out), int(CliOk));
    // Hidden entries are included because one pattern starts with a dot and such names would
    // otherwise not be listed.
    QCOMPARE(QDir(work).entryList({QStringLiteral(".*vrzreplace*"), QStringLiteral("*.replace-*")},
                                  QDir::AllEntries | QDir::Hidden),
             QStringList());
}

// A 4 x 4 texture of one block, whose rows each show the palette's four entries left to right: its
// PNG gives the colours as graphics hardware decodes them, while the window's preview keeps its own
// arithmetic.
void TestImportCli::pngPixels_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("pngHasAlpha");
    QTest::addColumn<QList<QRgb>>("png");    // the four entries as the PNG has them
    QTest::addColumn<QList<QRgb>>("preview"); // the same as the preview shows them
    // Each byte is one row, two bits for each texel from the low end: 0xE4 is 11 10 01 00 in
    // binary, so the texels read 0, 1, 2, 3.
    const quint32 rows = 0xE4E4E4E4u; // indices 0 1 2 3 in every row
    // White's 5-bit 31 becomes 255 in the PNG, and the entries between are two thirds and one
    // third, 170 and 85. The preview only shifts the bits up, 31 * 8 = 248 and 63 * 4 = 252, and
    // mixes from those.
    QTest::newRow("DXT1 white and black") << kDXT1 << dxt1Block(0xFFFF, 0x0000, rows) << false
        << QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(170, 170, 170), qRgb(85, 85, 85)}
        << QList<QRgb>{qRgb(248, 252, 248), qRgb(0, 0, 0), qRgb(165, 168, 165), qRgb(83, 84, 83)};
    QTest::newRow("DXT1 red and green") << kDXT1 << dxt1Block(0xF800, 0x07E0, rows) << false
        << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(170, 85, 0), qRgb(85, 170, 0)}
        << QList<QRgb>{qRgb(248, 0, 0), qRgb(0, 252, 0), qRgb(165, 84, 0), qRgb(83, 168, 0)};
    // The first end point is the smaller number, which selects DXT1's three-colour mode: entry 2
    // is the midpoint, 127.5 rounded to 128, and entry 3 is transparent. The preview shows entry 3
    // as opaque black.
    QTest::newRow("DXT1 three colours, index 3 transparent") << kDXT1 << dxt1Block(0x07E0, 0xF800, rows) << true
        << QList<QRgb>{qRgb(0, 255, 0), qRgb(255, 0, 0), qRgb(128, 128, 0), qRgba(0, 0, 0, 0)}
        << QList<QRgb>{qRgb(0, 252, 0), qRgb(248, 0, 0), qRgb(124, 126, 0), qRgb(0, 0, 0)};
    // Equal end points also select the three-colour mode, since four colours need the first to be
    // greater. A test for less-than alone would lose the transparency here.
    QTest::newRow("DXT1 both end points 0") << kDXT1 << dxt1Block(0x0000, 0x0000, rows) << true
        << QList<QRgb>{qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 0, 0), qRgba(0, 0, 0, 0)}
        << QList<QRgb>{qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 0, 0)};
    // DXT5's colours always take four entries; its alpha is the alpha block's.
    QTest::newRow("DXT5 green and red") << kDXT5 << dxt5Block(200, 200, 0, 0x07E0, 0xF800, rows) << true
        << QList<QRgb>{qRgba(0, 255, 0, 200), qRgba(255, 0, 0, 200), qRgba(85, 170, 0, 200), qRgba(170, 85, 0, 200)}
        << QList<QRgb>{qRgba(0, 252, 0, 200), qRgba(248, 0, 0, 200), qRgba(83, 168, 0, 200), qRgba(165, 84, 0, 200)};
    QTest::newRow("DXT5 white and black") << kDXT5 << dxt5Block(255, 255, 0, 0xFFFF, 0x0000, rows) << true
        << QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(170, 170, 170), qRgb(85, 85, 85)}
        << QList<QRgb>{qRgb(248, 252, 248), qRgb(0, 0, 0), qRgb(165, 168, 165), qRgb(83, 84, 83)};
    // Stored pixels are blue, green, red, alpha, and go out as they are.
    QTest::newRow("32-bit") << kARGB << QByteArray("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0\xD0\xE0\xF0\xFF", 16)
        << true << QList<QRgb>{qRgba(0x30, 0x20, 0x10, 0x40), qRgba(0x70, 0x60, 0x50, 0x80),
                               qRgba(0xB0, 0xA0, 0x90, 0xC0), qRgba(0xF0, 0xE0, 0xD0, 0xFF)}
        << QList<QRgb>{qRgba(0x30, 0x20, 0x10, 0x40), qRgba(0x70, 0x60, 0x50, 0x80),
                       qRgba(0xB0, 0xA0, 0x90, 0xC0), qRgba(0xF0, 0xE0, 0xD0, 0xFF)};
}

void TestImportCli::pngPixels()
{
    QFETCH(quint32, format);
    QFETCH(QByteArray, block);
    QFETCH(bool, pngHasAlpha);
    QFETCH(QList<QRgb>, png);
    QFETCH(QList<QRgb>, preview);
    // The rows share this path, each writing its own bundle over the last one's.
    const QString path = m_Dir.filePath(QStringLiteral("one-block.bndl"));
    QVERIFY(writeFile(path, buildBundle({textureResource(format, 4, 4, block, 1)})));
    BundleFile bundle;
    QVERIFY(bundle.open(path));

    QByteArray bytes;
    QVERIFY(texturePngBytes(bundle, 0, bytes));
    const QImage picture = QImage::fromData(bytes, "PNG");
    QCOMPARE(picture.size(), QSize(4, 4));
    QCOMPARE(picture.hasAlphaChannel(), pngHasAlpha);

    const std::unique_ptr<CDDSTexture> texture(loadTexture(bundle, 0));
    PreviewPixels pixels;
    QVERIFY(texture && makePreviewPixels(*texture, pixels));
    // The image only refers to pixels.bytes, so pixels has to outlive it.
    const QImage shown(pixels.bytes.data(), pixels.width, pixels.height, pixels.bytesPerLine,
                       pixels.format == PreviewFormat::RGB888 ? QImage::Format_RGB888 : QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Pixel n of the 32-bit texture shows entry n mod 4. With rows of four this is the
            // column again: at x = 1, y = 2, n is 9 and the entry 1.
            const int entry = format == kARGB ? (4 * y + x) % 4 : x;
            // Compared as hexadecimal text, so that a failure prints the colour's channels in
            // readable form.
            QCOMPARE(QString::number(picture.pixel(x, y), 16), QString::number(png[entry], 16));
            QCOMPARE(QString::number(shown.pixel(x, y), 16), QString::number(preview[entry], 16));
        }
    }
}

// Every filter, both pixel sizes, one or several IDAT chunks, and the files the one-pass reader
// leaves to the library reader: the same pixels and alpha flag as Qt's own decode, and a damaged
// file still refused.
void TestImportCli::pngReadAsTheLibraryReads_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<bool>("readable");
    const QList<int> every{0, 1, 2, 3, 4};
    for (const int bpp : {3, 4}) {
        const QString kind = bpp == 4 ? QStringLiteral("RGBA") : QStringLiteral("RGB");
        for (const int f : every)
            QTest::addRow("%s, filter %d", qPrintable(kind), f) << handMadePng(7, 5, bpp, {f}, 1) << true;
        // 17 rows take the five filters in turn more than three times, so each filter also meets
        // rows restored by another one.
        QTest::addRow("%s, every filter in turn, 3 IDAT chunks", qPrintable(kind))
            << handMadePng(33, 17, bpp, every, 3) << true;
        QTest::addRow("%s, a text chunk", qPrintable(kind))
            << handMadePng(9, 4, bpp, every, 1, pngChunk("tEXt", QByteArray("Comment\0hand made", 17))) << true;
    }
    // With no neighbour on any side, the predictors are 0 and the bytes are stored as they are;
    // reading before the start of a row would show here.
    QTest::newRow("one pixel") << handMadePng(1, 1, 3, {4}, 1) << true;
    // The chunks a paint program adds, well formed and not: the malformed ones are left to the
    // library reader, which takes the pixels all the same.
    const QByteArray phys = pngChunk("pHYs", QByteArray("\0\0\x0e\xc4\0\0\x0e\xc4\x01", 9));
    // For an 8-bit RGB or RGBA picture bKGD holds three 16-bit values, here 255, 128 and 0, whose
    // high bytes must be 0.
    const QByteArray bkgd = pngChunk("bKGD", QByteArray("\0\xff\0\x80\0\0", 6));
    // The seconds are 0x3C, 60, the highest value the format allows, so a check that stops at 59
    // would wrongly call this chunk malformed.
    const QByteArray time = pngChunk("tIME", QByteArray("\x07\xe6\x0c\x1f\x17\x3b\x3c", 7));
    QTest::newRow("resolution, background, time") << handMadePng(6, 6, 4, every, 2, phys + bkgd + time) << true;
    // pHYs must have 9 bytes: two 32-bit densities and a unit.
    QTest::newRow("resolution of 8 bytes")
        << handMadePng(6, 6, 3, every, 1, pngChunk("pHYs", QByteArray(8, '\x01'))) << true;
    QTest::newRow("two resolutions") << handMadePng(6, 6, 3, every, 1, phys + phys) << true;
    // The first value is 0x0100, 256, more than an 8-bit sample can hold.
    QTest::newRow("background of 16-bit values")
        << handMadePng(6, 6, 3, every, 1, pngChunk("bKGD", QByteArray("\x01\0\0\0\0\0", 6))) << true;
    QTest::newRow("month 13") << handMadePng(6, 6, 3, every, 1,
                                             pngChunk("tIME", QByteArray("\x07\xe6\x0d\x01\0\0\0", 7)))
                              << true;
    // The unfilter refuses a filter type past 4; the library reader then gives its reason.
    QByteArray badFilter = handMadePng(4, 2, 3, {5}, 1);
    QTest::newRow("filter type 5") << badFilter << false;
    // indexOf finds the first IDAT's type; 8 bytes on is the fifth byte of its data. One flipped
    // bit there leaves the stored CRC wrong while the lengths stay right.
    QByteArray badCrc = handMadePng(8, 8, 4, every, 2);
    badCrc[badCrc.indexOf("IDAT") + 8] = char(badCrc[badCrc.indexOf("IDAT") + 8] ^ 1);
    QTest::newRow("IDAT CRC wrong") << badCrc << false;
    QByteArray trailing = handMadePng(8, 8, 3, every, 1) + QByteArray("junk");
    QTest::newRow("bytes after IEND") << trailing << true;
}

// Decodes the same bytes twice, once through readPictureFile and once through QImage, and compares
// alpha flag and pixels. For a file that must be refused, only our own result and its message are
// checked.
void TestImportCli::pngReadAsTheLibraryReads()
{
    QFETCH(QByteArray, png);
    QFETCH(bool, readable);
    const QString path = m_Dir.filePath(QStringLiteral("hand-made.png"));
    QVERIFY(writeFile(path, png));
    QByteArray dds;
    RgbaPicture picture;
    QString error;
    const bool read = readPictureFile(path, dds, picture, &error);
    QImage reference;
    const bool libraryRead = reference.loadFromData(png, "PNG");
    QCOMPARE(read, readable);
    if (!readable) {
        // A refusal has to come with its message; false with an empty error would leave the user
        // without a reason.
        QVERIFY2(error.contains(QStringLiteral("cannot read")), qPrintable(error));
        return;
    }
    QVERIFY(libraryRead);
    QCOMPARE(picture.fileHasAlpha, reference.hasAlphaChannel());
    QCOMPARE(rgbaOf(reference), picture.rgba);
}

// png, then replace with the unchanged PNG, again and again, as a modder who saves without editing
// does: the colours stay (the third export at least 60 dB PSNR against the first) and no texel turns
// transparent or opaque.
void TestImportCli::stableRoundTrips_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<QByteArray>("picture"); // 64 x 64 pixels red, green, blue, alpha
    const int size = 64;
    const auto bytesOf = [](const std::vector<quint8> &v) {
        return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
    };
    // The photo's colours with the other picture's alpha cut at 128, so a texel is either 0 or
    // 255. This gives a cut-out with hard borders through smooth colour.
    std::vector<quint8> oneBit = testpictures::photo(size, size);
    const std::vector<quint8> soft = testpictures::softAndHardAlpha(size, size);
    for (size_t i = 3; i < oneBit.size(); i += 4)
        oneBit[i] = soft[i] >= 128 ? 255 : 0;
    for (const quint32 format : {kDXT1, kDXT5}) {
        const char *name = format == kDXT1 ? "DXT1" : "DXT5";
        QTest::addRow("%s smooth", name) << format << bytesOf(testpictures::photo(size, size));
        QTest::addRow("%s hard edges", name) << format << bytesOf(testpictures::edgesAndText(size, size));
        QTest::addRow("%s one-bit alpha", name) << format << bytesOf(oneBit);
        QTest::addRow("%s soft alpha", name) << format << bytesOf(soft);
    }
}

void TestImportCli::stableRoundTrips()
{
    QFETCH(quint32, format);
    QFETCH(QByteArray, picture);
    const int size = 64;
    const QString work = m_Dir.filePath(QStringLiteral("round-trip-%1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(work));
    QString bundle = work + "/texture.bndl";
    // The texture's first pixels do not matter, since cycle 0 replaces them. Its format, size and
    // 7 levels do, because replace keeps those.
    QVERIFY(writeFile(bundle, buildBundle({textureResource(format, size, size, QByteArray(16, '\0'), 7)})));
    const QString source = work + "/source.png";
    QVERIFY(QImage(reinterpret_cast<const uchar *>(picture.constData()), size, size, size * 4,
                   QImage::Format_RGBA8888)
                .save(source));

    // The picture goes in, then each cycle exports the texture and puts that export back unchanged.
    QString png = source;
    std::vector<std::vector<quint8>> exports;
    // Cycle 0 puts the source picture in; cycles 1 to 3 each put back the export of the cycle
    // before. exports[k] is therefore the picture after k unchanged put-backs.
    for (int cycle = 0; cycle <= 3; ++cycle) {
        const QString next = work + QStringLiteral("/cycle%1.bndl").arg(cycle);
        QCOMPARE(run({"replace", bundle, "0=" + png}), int(CliOk));
        // The result moves to a name of its own, so the next replace starts from it and its .temp
        // does not meet an earlier one.
        QVERIFY(QFile::rename(bundle + ".temp", next));
        bundle = next;
        const QString out = work + QStringLiteral("/cycle%1").arg(cycle);
        QCOMPARE(run({"png", bundle, out, "0"}), int(CliOk));
        png = out + "/file_0000.png";
        const QImage exported(png);
        QCOMPARE(exported.size(), QSize(size, size));
        exports.push_back(rgbaOf(exported));
    }

    // The reference is the export after one put-back, not exports[0]. The step from exports[0] to
    // exports[1] is not measured here.
    const std::vector<quint8> &first = exports[1];
    const std::vector<quint8> &third = exports[3];
    const double colour = colourPsnr(first, third);
    int turned = 0;
    // Counts changes between alpha 0 and any other alpha, so a shift from 200 to 190 does not
    // count. A texel that differs in both later exports is counted twice, which does no harm as
    // the total must be 0.
    for (size_t i = 3; i < first.size(); i += 4) {
        for (size_t k = 2; k < exports.size(); ++k)
            turned += (exports[k][i] == 0) != (first[i] == 0);
    }
    qInfo("%s: third export against the first: colour %.2f dB, %d texels changed transparency",
          QTest::currentDataTag(), colour, turned);
    QVERIFY2(colour >= 60.0, qPrintable(QString::number(colour)));
    QCOMPARE(turned, 0);
    // A cut-out stays one: transparent where the picture was, so the PNG keeps its alpha.
    const std::vector<quint8> source8 = rgbaOf(QImage(source));
    int transparent = 0;
    for (size_t i = 3; i < source8.size(); i += 4)
        transparent += exports[0][i] == 0;
    // DXT1 has one bit of alpha, so soft alpha is cut at the middle: 127 must come out transparent
    // and 128 visible.
    if (format == kDXT1) {
        int wrong = 0;
        for (size_t i = 3; i < source8.size(); i += 4)
            wrong += (exports[0][i] == 0) != (source8[i] < 128);
        QCOMPARE(wrong, 0);
    }
    // png now names the last export. A DXT5 export has an alpha channel even when nothing is
    // transparent; a DXT1 export has one only if some texel is.
    QCOMPARE(QImage(png).hasAlphaChannel(), transparent > 0 || format == kDXT5);
}

// A model back from the files extract writes: unchanged, the same bundle; edited, the edit; a file
// that does not fit the model, nothing written.
void TestImportCli::models()
{
    const QString work = copyInputs(m_Inputs, m_Dir.filePath(QStringLiteral("models")));
    const QString bundle = work + QStringLiteral("/demo.bndl");
    const QString out = work + QStringLiteral("/out");
    const QString cube = QString::number(demo::Cube);
    // Two runs into the same folder leave the model as glb and as OBJ under the same base name,
    // and the loop below picks between them by suffix.
    QCOMPARE(run({QStringLiteral("extract"), QStringLiteral("--models"), QStringLiteral("glb"), bundle, out, cube}),
             int(CliOk));
    QCOMPARE(run({QStringLiteral("extract"), bundle, out, cube}), int(CliOk));
    const QString name = out + QLatin1Char('/') + resourceBaseName(demo::Cube);
    for (const char *suffix : {".glb", ".obj"}) {
        const QString rebuilt = work + QStringLiteral("/same") + QLatin1String(suffix) + QStringLiteral(".bndl");
        QString err;
        // Without an edit the whole bundle must come back equal, which fails if the model is
        // encoded afresh with other bytes or compressed differently.
        QCOMPARE(run({QStringLiteral("replace"), QStringLiteral("--output"), rebuilt, bundle,
                      cube + QLatin1Char('=') + name + QLatin1String(suffix)},
                     nullptr, &err),
                 int(CliOk));
        QVERIFY2(readAll(rebuilt) == readAll(bundle), suffix);
    }

    // Every position halved in the OBJ text: the model reads back halved, within one fixed-point step.
    QByteArray half;
    for (const QByteArray &line : readAll(name + QStringLiteral(".obj")).split('\n')) {
        // The space in the prefix keeps normals (vn) and texture coordinates (vt) out, so only
        // positions are halved.
        if (line.startsWith("v ")) {
            const QList<QByteArray> v = line.split(' ');
            half += "v " + QByteArray::number(v[1].toDouble() / 2) + ' ' + QByteArray::number(v[2].toDouble() / 2) + ' '
                    + QByteArray::number(v[3].toDouble() / 2) + '\n';
        } else {
            half += line + '\n';
        }
    }
    QVERIFY(writeFile(work + QStringLiteral("/half.obj"), half));
    const QString halved = work + QStringLiteral("/half.bndl");
    QCOMPARE(run({QStringLiteral("replace"), QStringLiteral("-o"), halved, bundle, cube + QStringLiteral("=") + work
                  + QStringLiteral("/half.obj")}),
             int(CliOk));
    QCOMPARE(run({QStringLiteral("verify"), halved}), int(CliOk));
    BundleFile before, after;
    QVERIFY(before.open(bundle) && after.open(halved));
    const std::unique_ptr<CVRZModel> a(loadModel(before, demo::Cube)), b(loadModel(after, demo::Cube));
    QVERIFY(a && b);
    // The loop below indexes both models by the same numbers, so the mesh counts have to agree
    // first.
    QCOMPARE(b->meshes.size(), a->meshes.size());
    // Positions are 16-bit fixed point over -8 to 8, so one step is 8 / 32767, about 0.00024.
    // Halving an odd number of steps has to round, which this much allows for.
    for (size_t m = 0; m < a->meshes.size(); ++m)
        for (size_t i = 0; i < a->meshes[m].vertices.size(); ++i)
            QVERIFY(std::fabs(b->meshes[m].vertices[i].position[0] - a->meshes[m].vertices[i].position[0] / 2)
                    <= 8.0 / 32767);
    for (int i = 0; i < before.resourceCount(); ++i)
        if (i != demo::Cube)
            QVERIFY(sameStoredPart(before, after, i, ResourcePart::Header));

    // Refused, each with its reason and nothing written.
    QVERIFY(writeFile(work + QStringLiteral("/one.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    // A 9 set before the first number of a position pushes it out of range: 0.5 turns into 90.5.
    QVERIFY(writeFile(work + QStringLiteral("/far.obj"), readAll(name + QStringLiteral(".obj")).replace("\nv ", "\nv 9")));
    // Each entry looks for one piece of the error text, so far.obj appears more than once: for its
    // own reason and for the closing line, whose wording depends on whether models alone or also
    // pictures were given.
    const struct
    {
        QString command, item, reason;
        int status;
    } refused[] = { // item: INDEX=FILE pairs, split at |
        {"replace", cube + "=" + work + "/one.obj", "the file holds 1 mesh, the model 2", CliUsageError},
        {"replace", cube + "=" + work + "/far.obj", "outside the game's range of -8 to 8", CliUsageError},
        {"replace", cube + "=" + work + "/far.obj", "refused.bndl is made with every model file or not at all",
         CliUsageError},
        {"replace", cube + "=" + work + "/far.obj|0=" + work + "/photo128.png",
         "refused.bndl is made with every picture and model file or not at all", CliUsageError},
        {"replace", cube + "=" + work + "/photo64.bmp", "it is a model: it takes a .glb, .gltf or .obj file",
         CliUsageError},
        {"replace", "0=" + name + ".glb", "it is a texture: it takes a picture or a DDS file", CliUsageError},
        {"import", cube + "=" + name + ".glb", "import writes texture files only, nothing for models", CliItemFailed},
    };
    for (const auto &r : refused) {
        QString err;
        const QString target = work + QStringLiteral("/refused.bndl");
        // import takes an output folder and one item, replace an output path and the item split at
        // the bar, so one table can serve both commands.
        const QStringList args = r.command == QLatin1String("import")
                                     ? QStringList{r.command, bundle, work + QStringLiteral("/imported"), r.item}
                                     : QStringList{r.command, QStringLiteral("-o"), target, bundle}
                                           + r.item.split(QLatin1Char('|'));
        QCOMPARE(run(args, nullptr, &err), r.status);
        QVERIFY2(err.contains(r.reason), qPrintable(err));
        // The entries share one target, so a file left by any of them would also fail those after
        // it.
        QVERIFY(!QFile::exists(target));
    }
}

void TestImportCli::hostileModelsRoundTrip_data()
{
    QTest::addColumn<Resource>("model");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("warning"); // "": none; otherwise the file's first mesh is emptied
    // Each model goes through three exports: OBJ, glb, and OBJ with object lines. The expected
    // warning is empty, so even the repaired values must come back without a word.
    for (const auto &[name, model] : readerHostileModels()) {
        QTest::addRow("%s, OBJ", name) << model << "obj" << "";
        QTest::addRow("%s, glb", name) << model << "glb" << "";
        QTest::addRow("%s, OBJ with object lines", name) << model << "obj-objects" << "";
    }
    // As a modelling program gives the points back: an empty mesh, which keeps the model's.
    QTest::newRow("a mesh of points only, emptied")
        << readerHostileModels().back().second << "obj"
        << "file_0001: warning: Object_0: the file's mesh is empty where the model's holds 4 vertices without "
           "triangles (modelling programs drop such meshes): the model's kept";
}

// Our own export, put back unchanged, gives the bundle back byte for byte, whatever the model holds
// that the files cannot: the file is compared with what the export wrote.
void TestImportCli::hostileModelsRoundTrip()
{
    QFETCH(Resource, model);
    QFETCH(QString, format);
    QFETCH(QString, warning);
    // A folder of its own for each row, since the file names are the same in all of them.
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("m.bndl"));
    // The texture takes index 0, so the model is 1, which the file name file_0001 and the pair 1=
    // below rely on.
    QVERIFY(writeFile(bundle, buildBundle({textureResource(kDXT1, 4, 4, dxt1Block(0xF800, 0, 0)), model})));
    QString err;
    QCOMPARE(run({"extract", "--models", format, bundle, dir.path(), "1"}, nullptr, &err), int(CliOk));
    // obj-objects is a choice of export, not a suffix; its file still ends in .obj.
    const QString file =
        dir.filePath(QStringLiteral("file_0001.") + (format == QLatin1String("glb") ? format : QStringLiteral("obj")));
    // Shows that the object lines are really in the file, as the round trip would also succeed
    // without them. The demand is dropped for a model whose header has 0 at byte 18.
    if (format == QLatin1String("obj-objects"))
        QVERIFY(readAll(file).contains(QByteArray("\no Object_0\ng Object_0\n")) || !model.header.at(18));
    if (!warning.isEmpty()) {
        BundleFile source;
        QVERIFY(source.open(bundle));
        const std::unique_ptr<CVRZModel> emptied(loadModel(source, 1));
        QVERIFY(emptied);
        // The emptied model is saved over the exported file, while the bundle keeps its four
        // points. The result must still equal the bundle, so an empty mesh may not delete the
        // stored one.
        emptied->meshes[0] = ModelMesh();
        QVERIFY(emptied->saveObj(file));
    }
    const QString rebuilt = dir.filePath(QStringLiteral("back.bndl"));
    QVERIFY2(run({"replace", "-o", rebuilt, bundle, "1=" + file}, nullptr, &err) == CliOk, qPrintable(err));
    // err was assigned anew by the replace run, so nothing from extract is left in it. An empty
    // warning here means that replace has to stay silent.
    QCOMPARE(err.trimmed(), warning);
    QVERIFY(readAll(rebuilt) == readAll(bundle));
}

// Starts the tests without a GUI application, so no display is needed; loading, saving and
// painting a QImage work without one.
QTEST_GUILESS_MAIN(TestImportCli)
#include "test_importcli.moc"
