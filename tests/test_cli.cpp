// vrzbundle, run in-process over fixture bundles: one table of command lines, each with the lines it
// must print, the files it must write (and no others) and its exit status.
#include "commands.h"
#include "container/bundlefile.h"
#include "demobundle.h"
#include "clilines.h"
#include "fixtures.h"
#include "gltfcheck.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <zlib.h>

#include <cstring>

using namespace fixtures;

namespace {

// Lower-case hexadecimal without leading zeros, as the plain text of info prints it; no bytes at
// all give "0". The JSON output pads to eight digits instead.
QString crcText(const QByteArray &bytes)
{
    return QString::number(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())), 16);
}

// Four blocks of 8 bytes, so a body of 32 bytes. Each row of a block has the index byte 0x1B, read
// from the low bits as 3, 2, 1, 0: pixel 3,0 is pure red, and pixel 0,0 is one third red and two
// thirds blue, 5500aa.
Resource smallTexture()
{
    return textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0x001F, 0x1B1B1B1B));
}

// One triangle on three vertices, two of them at 32767, the largest signed 16-bit value, on the x
// and y axes.
Resource smallModel()
{
    ModelMeshIn mesh;
    mesh.vertices.resize(3);
    mesh.vertices[1].x = 32767;
    mesh.vertices[2].y = 32767;
    mesh.strip = {0, 1, 2};
    return modelResource({mesh});
}

// Without a body the expected size is the header alone: 300 / 1024 prints as 0.292969 KB.
Resource smallMaterial()
{
    Resource r;
    r.type = 2;
    r.header = QByteArray(300, 'm');
    r.hasBody = false;
    return r;
}

// A type code the tool has no name for. The two parts add up to 1536 bytes, exactly 1.5 KB.
Resource smallUnknown()
{
    Resource r;
    r.type = 9;
    r.header = QByteArray(1000, 'u');
    r.body = QByteArray(536, 'b');
    return r;
}

// A texture, a model, a material and an unknown resource: the row texts of the window's own tests.
std::vector<Resource> small()
{
    // The order fixes the indices used throughout the table: 0 texture, 1 model, 2 material, 3
    // unknown.
    return {smallTexture(), smallModel(), smallMaterial(), smallUnknown()};
}

// small() with one resource changed.
std::vector<Resource> damaged(int index, const std::function<void(Resource &)> &damage)
{
    // Each call starts from fresh resources, so one fixture's damage cannot reach another. The
    // index is not checked and must be 0 to 3.
    std::vector<Resource> resources = small();
    damage(resources[size_t(index)]);
    return resources;
}

QByteArray garbage()
{
    // The first two bytes, "th", are 0x7468 = 29800, which is not a multiple of 31 as a zlib
    // header must be, so inflating fails with "incorrect header check" before any output.
    return QByteArray("this is not a zlib stream at all");
}

// A replacement file: "VRZO", version 1, a texture header and its pixels.
QByteArray replacementFile()
{
    const Resource t = smallTexture();
    // The length must be given: without it the array would end at the first zero byte of the
    // version. With 32 bytes each of header and pixels the file has 72 bytes, the size expected of
    // tex.vrz.
    QByteArray file("VRZO\x01\x00\x00\x00", 8);
    return file + t.header + t.body;
}

// Three textures whose first pixel is known exactly: DXT1 red, DXT5 blue at alpha 218, and a 32-bit
// pixel stored as the bytes B, G, R, A = 10 20 30 80.
std::vector<Resource> pictures()
{
    // Sixteen 3-bit indices, all 2. With end values 255 and 0 that index means (6 * 255 + 0) / 7,
    // which gives 218 or 0xda, the alpha expected of file_0001.png.
    quint64 alphaTwos = 0;
    for (int k = 0; k < 16; ++k)
        alphaTwos |= quint64(2) << (3 * k);
    // The DXT5 colour indices are all 0 and so pick the first colour, blue. The bytes of the
    // 32-bit pixel come out of the PNG as red 30, green 20, blue 10, alpha 80.
    return {textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0x001F, 0x1B1B1B1B)),
            textureResource(kDXT5, 4, 4, dxt5Block(255, 0, alphaTwos, 0x001F, 0xF800, 0)),
            textureResource(kARGB, 2, 2, QByteArray("\x10\x20\x30\x80", 4))};
}

// A DXT1 DDS file of 8 x 8 pixels, one level.
QByteArray ddsFile()
{
    // A DDS file starts with 128 bytes of magic and header; the four 8-byte blocks bring it to
    // 160, the size that short.dds is said to need.
    return ddsHeader(8, 8, 1, 0x4, kDXT1, 0) + QByteArray(32, '\x55');
}

// A resource without a body counts as its header only, whatever the body field holds.
QString sizeText(const Resource &r)
{
    return QString::number(r.header.size() + (r.hasBody ? r.body.size() : 0));
}

} // namespace

// The fixtures are written once and then only read: commands() copies them for each row, json()
// reads them in place, and the mod test copies the bundles it changes into a folder of its own.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void json();
    void modListAfterAnUpdateLeftAModOut();

private:
    // The folder and everything the rows wrote in it are deleted with the test object.
    QTemporaryDir m_Dir;
    QString m_Inputs; // every fixture file; each row works on its own copy
};

// Qt Test calls this once before the other slots. Each damaged bundle is small() with one resource
// altered, so its other resources can show that a command carries on past the bad one.
void TestCli::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    m_Inputs = m_Dir.filePath(QStringLiteral("inputs"));
    QVERIFY(QDir().mkpath(m_Inputs + QStringLiteral("/sub")));
    // A failed check in here returns from the lambda only; the test is marked as failed, but the
    // remaining files are still written.
    const auto put = [this](const QString &name, const QByteArray &bytes) {
        QVERIFY(writeFile(m_Inputs + QLatin1Char('/') + name, bytes));
    };
    put(QStringLiteral("small.bndl"), buildBundle(small()));
    put(QStringLiteral("demo.bndl"), demo::bundle());
    // Five bytes, fewer than the 48 of a bundle header, so opening it fails before any resource is
    // looked at.
    put(QStringLiteral("notabundle.bndl"), QByteArray("short"));
    // Only the stored bytes are replaced. The declared size is still that of the real body, which
    // is the number the messages give after "0 of".
    put(QStringLiteral("broken.bndl"),
        buildBundle(damaged(1, [](Resource &r) { r.storedBody = garbage(); })));
    // An offset of 1 MiB lies past the end of this bundle of a few KB.
    put(QStringLiteral("outside.bndl"),
        buildBundle(damaged(1, [](Resource &r) { r.bodyPartOffset = 0x100000; })));
    // A zlib stream ends with a 4-byte checksum, so cutting 12 bytes also takes compressed data.
    // The stream starts well and then runs out, which must be reported differently from one that
    // is corrupt.
    put(QStringLiteral("truncated.bndl"), buildBundle(damaged(1, [](Resource &r) {
            const QByteArray packed = pack(r.body);
            r.storedBody = packed.left(packed.size() - 12);
        })));
    // Declares 536 + 64 = 600 bytes for a stream that yields 536.
    put(QStringLiteral("shorter.bndl"),
        buildBundle(damaged(3, [](Resource &r) { r.bodySizeWord = quint32(r.body.size() + 64); })));
    // Declares 536 - 36 = 500 bytes for the same stream, so here it yields more than was promised.
    put(QStringLiteral("longer.bndl"),
        buildBundle(damaged(3, [](Resource &r) { r.bodySizeWord = quint32(r.body.size() - 36); })));
    // Both parts inflate without trouble; only the offset at byte 32 of the header is wrong, so
    // the fault shows up when the model is parsed and not when it is read.
    put(QStringLiteral("badmodel.bndl"), buildBundle(damaged(1, [](Resource &r) {
            const quint32 farAway = 0xFFF0; // the first mesh descriptor, far past the header part
            std::memcpy(r.header.data() + 32, &farAway, 4);
        })));
    // The header now claims 16 x 16, which is 16 blocks or 128 bytes, while the body keeps its 32.
    put(QStringLiteral("badtexture.bndl"),
        buildBundle(damaged(0, [](Resource &r) { r.header = textureHeader(kDXT1, 16, 16, 1); })));
    ModelMeshIn odd;
    // Three records of 33 bytes fill 99 bytes and three of 34 fill 102, so 100 matches no whole
    // stride.
    odd.vertices.resize(3);
    odd.strip = {0, 1, 2};
    odd.vertexDataSize = 100; // no stride makes 3 records fill 100 bytes
    put(QStringLiteral("oddmodel.bndl"), buildBundle(damaged(1, [&odd](Resource &r) { r = modelResource({odd}); })));
    put(QStringLiteral("pictures.bndl"), buildBundle(pictures()));
    // The strip stands for triangles 0-1-2 and 1-2-3. The first is good, so an export can drop the
    // second and still write a model.
    put(QStringLiteral("repair.bndl"), buildBundle(damaged(1, [](Resource &r) {
            ModelMeshIn mesh;
            mesh.vertices.resize(3);
            mesh.vertices[1].x = 32767;
            mesh.vertices[2].y = 32767;
            mesh.strip = {0, 1, 2, 3}; // the second triangle names vertex 3 of three
            r = modelResource({mesh});
        })));
    put(QStringLiteral("tex.dds"), ddsFile());
    // Long enough for the whole header but 20 bytes short of the pixel data.
    put(QStringLiteral("short.dds"), ddsFile().left(140));
    put(QStringLiteral("notes.txt"), QByteArray("not a picture"));
    put(QStringLiteral("file_0000.vrz"), replacementFile());
    // The same file name in another folder, for the row that gives two replacements for one
    // resource.
    put(QStringLiteral("sub/file_0000.vrz"), replacementFile());
    put(QStringLiteral("file_0042.vrz"), replacementFile());
    // The game folder and its patched version come from the demo data. Both pairs must have the
    // same type for the braced list to compile.
    for (const auto &[side, files] : {std::pair{"game/", demo::gameFiles()}, std::pair{"patched/", demo::patchedFiles()}}) {
        for (const auto &[name, bytes] : files) {
            // Names may contain a folder, such as ui/ui.bndl, so each parent is created before the
            // file is written.
            QVERIFY(QDir().mkpath(QFileInfo(m_Inputs + '/' + side + name).absolutePath()));
            put(QString::fromLatin1(side) + name, bytes);
        }
    }
}

void TestCli::commands_data()
{
    QTest::addColumn<QStringList>("args");  // {w}: the row's work folder, holding copies of the inputs
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("out");   // a * stands for any text; a last line of only * for any lines
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<QStringList>("files"); // every file the row adds to {w}: path, or path=size in bytes
    // Leaving out the last argument means that the row must add no file at all, which is how the
    // usage errors prove that nothing was written.
    const auto row = [](const char *name, const QStringList &args, int status, const QStringList &out,
                        const QStringList &err, const QStringList &files = {}) {
        QTest::newRow(name) << args << status << out << err << files;
    };
    const auto num = [](qint64 n) { return QString::number(n); };

    const std::vector<Resource> s = small();
    // Packed sizes and checksums are computed from the fixtures rather than typed in, because the
    // length of a compressed stream can differ between zlib builds.
    const QByteArray texHeader = pack(s[0].header), texBody = pack(s[0].body), matHeader = pack(s[2].header);
    // Six significant digits, the same form as the 0.292969 KB of the material.
    const QString modelKb = QString::number((s[1].header.size() + s[1].body.size()) / 1024.0, 'g', 6);
    const QString tryHelp = "Try 'vrzbundle --help'.";

    // The window's row texts and the numbers behind them.
    row("list", {"list", "{w}/small.bndl"}, 0,
        {"file_0000 (texture) [0.0625 KB]", "file_0001 (model) [" + modelKb + " KB]",
         "file_0002 (material) [0.292969 KB]", "file_0003 (unknown) [1.5 KB]"},
        {});
    // The offset of the first header part is pinned to 368; the body offsets are left open, as are
    // the columns that a * covers.
    row("list --tsv", {"list", "--tsv", "{w}/small.bndl"}, 0,
        {"index\ttype\ttypeName\theaderSize\tbodySize\theaderPackedSize\tbodyPackedSize\theaderOffset\tbodyOffset",
         "0\t1\ttexture\t32\t32\t" + num(texHeader.size()) + "\t" + num(texBody.size()) + "\t368\t*",
         "1\t5\tmodel*", "2\t2\tmaterial\t300\t0\t" + num(matHeader.size()) + "\t0\t*", "3\t9\tunknown\t1000\t536*"},
        {});
    // The plain text of info gives type 2 as "unknown (2)", while list and the JSON output say
    // material. With no body, the CRC of the full file equals that of the header part.
    row("info, no body", {"info", "{w}/small.bndl", "2"}, 0,
        {"File type: unknown (2)", "File header packed size: 0 MB 0 KB " + num(matHeader.size()) + " B",
         "File header unpacked size: 0 MB 0 KB 300 B", "File data packed size: 0 MB 0 KB 0 B",
         "File data unpacked size: 0 MB 0 KB 0 B", "File header CRC32: " + crcText(matHeader), "File data CRC32: 0",
         "Full file CRC32: " + crcText(matHeader)},
        {});
    // An index may have leading zeros, as in the file names. The checksums run over the packed
    // bytes, and the full one over the packed header followed by the packed body.
    row("info, texture", {"info", "{w}/small.bndl", "0000"}, 0,
        {"File type: texture (1)", "File header packed size: *", "File header unpacked size: 0 MB 0 KB 32 B",
         "File data packed size: *", "File data unpacked size: 0 MB 0 KB 32 B",
         "File header CRC32: " + crcText(texHeader), "File data CRC32: " + crcText(texBody),
         "Full file CRC32: " + crcText(texHeader + texBody)},
        {});
    // The command line is well formed and only the resource is missing, so the status is 1, not
    // the 2 of a usage error, and no hint about --help follows.
    row("info, no such index", {"info", "{w}/small.bndl", "9"}, 1, {},
        {"file_0009: no such resource: the bundle has 4"});

    // RAW dumps: every type, written whole or not at all.
    row("raw, all", {"raw", "{w}/small.bndl", "{w}/out"}, 0, {"4 files written to {w}/out"}, {},
        {"out/file_0000.vrz=64", "out/file_0001.vrz=" + sizeText(s[1]), "out/file_0002.vrz=300",
         "out/file_0003.vrz=1536"});
    // 3 and 0003 are the same index, so two files are written, not three. Both missing folder
    // levels are created, and the message repeats the folder as typed, with its slash.
    row("raw, indices in any order, each once, into a new nested folder",
        {"raw", "{w}/small.bndl", "{w}/new/out/", "3", "1", "0003"}, 0, {"2 files written to {w}/new/out/"}, {},
        {"new/out/file_0001.vrz=" + sizeText(s[1]), "new/out/file_0003.vrz=1536"});
    row("raw --type material", {"raw", "--type", "material", "{w}/small.bndl", "{w}/out"}, 0,
        {"1 file written to {w}/out"}, {}, {"out/file_0002.vrz=300"});
    // Options may stand between the arguments, and a value may be joined with an equals sign.
    row("raw --type=unknown", {"raw", "{w}/small.bndl", "--type=unknown", "{w}/out"}, 0, {"1 file written to {w}/out"},
        {}, {"out/file_0003.vrz=1536"});
    // One unreadable resource costs only its own file, and no partial file is left for it; the
    // other three are written and the status is 1.
    row("raw, a failed item among good ones", {"raw", "{w}/broken.bndl", "{w}/out"}, 1,
        {"3 files written to {w}/out"},
        {"file_0001: body part does not inflate: incorrect header check (after 0 of " + num(s[1].body.size())
         + " bytes)"},
        {"out/file_0000.vrz=64", "out/file_0002.vrz=300", "out/file_0003.vrz=1536"});
    // The missing index is reported, yet the good one in the same list is still written.
    row("raw, an index past the end", {"raw", "{w}/small.bndl", "{w}/out", "2", "7"}, 1, {"1 file written to {w}/out"},
        {"file_0007: no such resource: the bundle has 4"}, {"out/file_0002.vrz=300"});

    // Textures as DDS, models as OBJ; other types are skipped unless asked for by index.
    row("extract, all", {"extract", "{w}/small.bndl", "{w}/out"}, 0, {"2 files written to {w}/out"}, {},
        {"out/file_0000.dds=160", "out/file_0001.obj"});
    // Asking for a material by index is an error, whereas a run without indices passes over it in
    // silence. Resource 0 is written all the same.
    row("extract, a material asked for by index", {"extract", "{w}/small.bndl", "{w}/out", "2", "0"}, 1,
        {"1 file written to {w}/out"}, {"file_0002: a material, not a texture or a model"}, {"out/file_0000.dds=160"});
    row("extract --type model", {"extract", "--type", "model", "{w}/small.bndl", "{w}/out"}, 0,
        {"1 file written to {w}/out"}, {}, {"out/file_0001.obj"});
    // The model's parts can be read but not understood, so no OBJ appears for it, while the
    // texture is still extracted.
    row("extract, a model that does not parse among good ones", {"extract", "{w}/badmodel.bndl", "{w}/out"}, 1,
        {"1 file written to {w}/out"},
        {"file_0001: model does not parse: its header part describes meshes that its parts do not hold"},
        {"out/file_0000.dds=160"});
    // A type that could never give a file is refused before the work starts, with status 2,
    // instead of ending in "0 files written".
    row("extract --type material", {"extract", "--type", "material", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: extract writes textures and models only: --type material has nothing to write", tryHelp});
    row("extract --models glb", {"extract", "--models", "glb", "{w}/small.bndl", "{w}/out"}, 0,
        {"2 files written to {w}/out"}, {}, {"out/file_0000.dds=160", "out/file_0001.glb"});
    row("extract --models obj, the default", {"extract", "--models=obj", "{w}/small.bndl", "{w}/out", "1"}, 0,
        {"1 file written to {w}/out"}, {}, {"out/file_0001.obj"});
    // The GLB needs no companion files. The DDS is here because without an index list the texture
    // is extracted as well.
    row("extract, a glb with a texture", {"extract", "--models=glb", "--with-texture", "1=0", "{w}/small.bndl", "{w}/out"},
        0, {"2 files written to {w}/out"}, {}, {"out/file_0000.dds=160", "out/file_0001.glb"});
    // An OBJ cannot hold a picture, so the texture goes into a PNG beside it with an MTL file.
    // Texture 0 is not in the index list and gives no DDS of its own.
    row("extract, an OBJ with a texture", {"extract", "--with-texture=0001=0", "{w}/small.bndl", "{w}/out", "1"}, 0,
        {"1 file written to {w}/out"}, {},
        {"out/file_0001.obj", "out/file_0001.mtl", "out/file_0001.png=png 8x8 rgb 3,0:ff0000ff"});
    // A repair is a warning, not a failure: the file is written and the status stays 0, but stderr
    // says what was dropped. Both formats must give the same words.
    for (const char *format : {"obj", "glb"}) {
        // The composed row names are held in statics, one slot for each format, so the text
        // outlives the loop body that hands out its pointer.
        static QByteArray names[2];
        QByteArray &name = names[format[0] == 'g'];
        name = QByteArray("extract --models ") + format + ", a model repaired for export";
        row(name.constData(), {"extract", "--models", format, "{w}/repair.bndl", "{w}/out", "1"}, 0,
            {"1 file written to {w}/out"},
            {"file_0001: warning: changed for export: dropped 1 triangle that names a vertex the mesh does not have"},
            {QStringLiteral("out/file_0001.") + format});
    }
    row("--models of another kind", {"extract", "--models", "fbx", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: --models takes glb, obj or obj-objects, not 'fbx'", tryHelp});
    // The option exists, but only for extract; it is refused here rather than ignored.
    row("--models of another command", {"raw", "--models", "glb", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: '--models' is not an option of raw", tryHelp});
    row("--with-texture without a texture", {"extract", "--with-texture", "1", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: --with-texture takes MODEL=TEXTURE, two resource indices, not '1'", tryHelp});
    // 1 and 0001 name the same model, so the indices are compared as numbers and not as text.
    row("--with-texture twice for a model",
        {"extract", "--with-texture", "1=0", "--with-texture", "0001=0", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: --with-texture gives model file_0001 a texture twice", tryHelp});
    // This row and the next three need the bundle's contents to find the mistake, yet they still
    // count as usage errors: status 2 and no file written.
    row("--with-texture, a texture as the model", {"extract", "--with-texture", "0=0", "{w}/small.bndl", "{w}/out"}, 2,
        {}, {"vrzbundle: --with-texture 0=0: file_0000 is a texture, not a model", tryHelp});
    row("--with-texture, a material as the texture", {"extract", "--with-texture", "1=2", "{w}/small.bndl", "{w}/out"},
        2, {}, {"vrzbundle: --with-texture 1=2: file_0002 is a material, not a texture", tryHelp});
    row("--with-texture, no such texture", {"extract", "--with-texture", "1=9", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: --with-texture 1=9: file_0009: no such resource: the bundle has 4", tryHelp});
    // The pair itself is valid, but the index list picks only resource 0, so the texture would
    // have no model to go to.
    row("--with-texture, a model not extracted", {"extract", "--with-texture", "1=0", "{w}/small.bndl", "{w}/out", "0"},
        2, {}, {"vrzbundle: --with-texture 1=0: file_0001 is not among the resources extracted", tryHelp});

    // Pictures as the game shows them, in their true colours.
    row("png, all", {"png", "{w}/pictures.bndl", "{w}/out"}, 0, {"3 files written to {w}/out"}, {},
        {"out/file_0000.png=png 8x8 rgb 3,0:ff0000ff", "out/file_0001.png=png 4x4 rgba 0,0:0000ffda",
         "out/file_0002.png=png 2x2 rgba 1,1:30201080"});
    // Like extract, png reports a resource of the wrong type when it is asked for by index. Pixel
    // 0,0 has colour index 3: red 255 / 3 = 55 and blue 2 * 255 / 3 = aa in hexadecimal.
    row("png, a model asked for by index", {"png", "{w}/small.bndl", "{w}/out", "0", "1"}, 1,
        {"1 file written to {w}/out"}, {"file_0001: a model, not a texture"},
        {"out/file_0000.png=png 8x8 rgb 0,0:5500aaff"});
    // Three of the demo's six resources are textures. The last word tells whether the PNG has an
    // alpha channel.
    row("png, the demo's textures", {"png", "--type", "texture", "{w}/demo.bndl", "{w}/out"}, 0,
        {"3 files written to {w}/out"}, {},
        {"out/file_0000.png=png 128x128 rgb", "out/file_0001.png=png 64x64 rgba", "out/file_0002.png=png 64x64 rgba"});
    row("png --type model", {"png", "--type", "model", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: png writes textures only: --type model has nothing to write", tryHelp});

    // DDS files into raw texture files beside them.
    row("dds2vrz", {"dds2vrz", "{w}/tex.dds"}, 0, {"{w}/tex.vrz"}, {}, {"tex.vrz=72"});
    // The files are taken in the order given and each failure is reported by itself, so the good
    // file between two bad ones is converted. The status is 1 because something failed.
    row("dds2vrz, failures among good ones", {"dds2vrz", "{w}/notes.txt", "{w}/tex.dds", "{w}/short.dds"}, 1,
        {"{w}/tex.vrz"},
        {"{w}/notes.txt: the name does not end in .dds",
         "{w}/short.dds: not converted: the file has 140 bytes, but its header and pixel data need 160"},
        {"tex.vrz=72"});

    // A rebuild beside the bundle, replacement files matched by name as the assembler dialog does.
    row("assemble", {"assemble", "{w}/small.bndl", "{w}/file_0000.vrz"}, 0, {"{w}/small.bndl.temp"}, {},
        {"small.bndl.temp", "file_0000.vrzc_hdr", "file_0000.vrzc_body"});
    // A replacement that fits no resource is only a warning: the bundle is rebuilt with status 0,
    // and no .vrzc files appear because nothing was replaced.
    row("assemble, a name that matches no resource", {"assemble", "{w}/small.bndl", "{w}/file_0042.vrz"}, 0,
        {"{w}/small.bndl.temp"}, {"warning: file_0042.vrz matches no resource of {w}/small.bndl, which has 4"},
        {"small.bndl.temp"});
    // The first replacement file is good, but the second is rejected, and nothing is written: the
    // arguments are checked as a whole before the rebuild starts.
    row("assemble, not a replacement file", {"assemble", "{w}/small.bndl", "{w}/file_0000.vrz", "{w}/tex.dds"}, 2, {},
        {"vrzbundle: {w}/tex.dds is not a replacement file (a raw texture file: \"VRZO\", version 1, as dds2vrz "
         "writes it)",
         tryHelp});
    row("assemble, a missing file", {"assemble", "{w}/small.bndl", "{w}/file_0000.vrz", "{w}/file_0001.vrz"}, 2, {},
        {"vrzbundle: {w}/file_0001.vrz: no such file", tryHelp});
    // Replacements are matched by file name without the folder, so these two would both claim
    // resource 0.
    row("assemble, a repeated name", {"assemble", "{w}/small.bndl", "{w}/file_0000.vrz", "{w}/sub/file_0000.vrz"}, 2,
        {},
        {"vrzbundle: {w}/sub/file_0000.vrz repeats the replacement name file_0000.vrz of {w}/file_0000.vrz",
         tryHelp});
    // The status is 2 as for usage errors, but the --help hint is missing because the command line
    // itself was right.
    row("assemble, an unreadable bundle", {"assemble", "{w}/notabundle.bndl", "{w}/file_0000.vrz"}, 2, {},
        {"vrzbundle: cannot open bundle {w}/notabundle.bndl: the file has 5 bytes, fewer than the 48 of a bundle "
         "header"});

    // The check: one line per problem, then the count.
    row("verify, clean", {"verify", "{w}/small.bndl"}, 0, {"4 resources checked, no problems"}, {});
    row("verify, the demo bundle", {"verify", "{w}/demo.bndl"}, 0, {"6 resources checked, no problems"}, {});
    // Problems go to stdout, since they are the result of this command, and stderr stays empty.
    // Sizes that depend on compression are left open with a *.
    row("verify, a part past the end", {"verify", "{w}/outside.bndl"}, 1,
        {"file_0001: body part lies outside the file: * bytes at offset *, the file has *",
         "4 resources checked, 1 problem"},
        {});
    row("verify, a truncated stream", {"verify", "{w}/truncated.bndl"}, 1,
        {"file_0001: body part is cut short: its * stored bytes end the stream after * of " + num(s[1].body.size())
             + " bytes",
         "4 resources checked, 1 problem"},
        {});
    // The words after "header check" are open here; the raw row above pins them for the same
    // bundle.
    row("verify, a corrupt stream", {"verify", "{w}/broken.bndl"}, 1,
        {"file_0001: body part does not inflate: incorrect header check*", "4 resources checked, 1 problem"}, {});
    // The stream itself is sound. Only the comparison of its real length with the declared one
    // finds the problem, in this row and the next.
    row("verify, a stream shorter than declared", {"verify", "{w}/shorter.bndl"}, 1,
        {"file_0003: body part inflates to 536 bytes, 600 declared", "4 resources checked, 1 problem"}, {});
    row("verify, a stream longer than declared", {"verify", "{w}/longer.bndl"}, 1,
        {"file_0003: body part inflates to 536 bytes, 500 declared", "4 resources checked, 1 problem"}, {});
    row("verify, a texture too short for its picture", {"verify", "{w}/badtexture.bndl"}, 1,
        {"file_0000: texture pixel data is 32 bytes, its 16 x 16 top level needs 128", "4 resources checked, 1 problem"},
        {});
    row("verify, a model that does not parse", {"verify", "{w}/badmodel.bndl"}, 1,
        {"file_0001: model does not parse: its header part describes meshes that its parts do not hold",
         "4 resources checked, 1 problem"},
        {});
    // Unlike a model that does not parse, this one can still be exported, and the message says
    // what becomes of its vertices.
    row("verify, a mesh of no known layout", {"verify", "{w}/oddmodel.bndl"}, 1,
        {"file_0001: model mesh 0: no known vertex layout fits its vertex data, so its 3 vertices are exported as "
         "zeros",
         "4 resources checked, 1 problem"},
        {});

    // Output for scripts: one JSON document, "format" 1.
    row("list --json", {"list", "--json", "{w}/small.bndl"}, 0,
        {"{\"format\": 1, \"bundle\": \"{w}/small.bndl\", \"resourceCount\": 4, \"resources\": [",
         "  {\"index\": 0, \"name\": \"file_0000\", \"type\": \"texture\", \"typeCode\": 1, \"headerSize\": 32, "
         "\"bodySize\": 32, \"headerPackedSize\": " + num(texHeader.size()) + ", \"bodyPackedSize\": "
             + num(texBody.size()) + ", \"headerOffset\": 368, \"bodyOffset\": *},",
         "  {\"index\": 1, \"name\": \"file_0001\", \"type\": \"model\", \"typeCode\": 5, *},",
         "  {\"index\": 2, *\"bodySize\": 0, *},", "  {\"index\": 3, \"name\": \"file_0003\", \"type\": \"unknown\", \"typeCode\": 9, *}", "]}"},
        {});
    row("list --json, no resources", {"list", "--json", "{w}/game/old_intro.bndl"}, 0,
        {"{\"format\": 1, \"bundle\": \"{w}/game/old_intro.bndl\", \"resourceCount\": 2, \"resources\": [", "*"}, {});
    // Unlike the plain text, the JSON names type 2 material and pads the checksum of the absent
    // body to eight zeros.
    row("info --json", {"info", "--json", "{w}/small.bndl", "2"}, 0,
        {"{\"format\": 1, \"bundle\": \"{w}/small.bndl\", \"index\": 2, \"name\": \"file_0002\", \"type\": \"material\", "
         "\"typeCode\": 2, \"headerSize\": 300, \"bodySize\": 0, \"headerPackedSize\": "
             + num(matHeader.size()) + ", \"bodyPackedSize\": 0, \"headerOffset\": *, \"bodyOffset\": *, "
             "\"headerCrc32\": \"*\", \"bodyCrc32\": \"00000000\", \"fullCrc32\": \"*\", \"problem\": null}"},
        {});
    // A checksum that could not be computed is null and not a zero, because zero is what a
    // resource without a body gives. The reason is in the document and also on stderr, so stdout
    // remains valid JSON.
    row("info --json, a part outside the file", {"info", "--json", "{w}/outside.bndl", "1"}, 1,
        {"{*\"bodyCrc32\": null, \"fullCrc32\": null, \"problem\": \"body part lies outside the file: *\"}"},
        {"file_0001: no CRC: body part lies outside the file: *"});
    // The counts follow the list of problems, so the summary stands at the end of the document.
    row("verify --json", {"verify", "--json", "{w}/broken.bndl"}, 1,
        {"{\"format\": 1, \"bundle\": \"{w}/broken.bndl\", \"problems\": [",
         "  {\"index\": 1, \"name\": \"file_0001\", \"problem\": \"body part does not inflate: incorrect header "
         "check*\", \"unreadable\": true}",
         "], \"checked\": 4, \"problemCount\": 1}"},
        {});
    // With no problems the array is still opened and closed, so a reader finds the same keys as
    // before.
    row("verify --json, clean", {"verify", "--json", "{w}/small.bndl"}, 0,
        {"{\"format\": 1, \"bundle\": \"{w}/small.bndl\", \"problems\": [", "], \"checked\": 4, \"problemCount\": 0}"},
        {});
    row("--json and --tsv", {"list", "--json", "--tsv", "{w}/small.bndl"}, 2, {},
        {"vrzbundle: --json and --tsv exclude each other", tryHelp});

    // What a patch changed: by content, whatever the index or the compression.
    row("diff, two bundles", {"diff", "{w}/game/world.bndl", "{w}/patched/world.bndl"}, 1,
        {"changed  file_0000 (texture): pixels only", "added    file_0002 (texture)",
         "moved    file_0002 -> file_0003 (texture)", "removed  file_0004 (material)",
         "changed  file_0003 -> file_0004 (model): meshes 2 -> 3, vertices 28 -> 52, triangles 14 -> 26",
         "1 added, 2 changed, 1 removed, 1 moved, 2 same"},
        {});
    // The status tells whether there is a difference: 0 when everything is the same, 1 otherwise,
    // and 2 when the comparison could not be made.
    row("diff, packed afresh is the same", {"diff", "{w}/game/characters.bndl", "{w}/patched/characters.bndl"}, 0,
        {"0 added, 0 changed, 0 removed, 0 moved, 4 same"}, {});
    row("diff, a bundle with itself", {"diff", "{w}/demo.bndl", "{w}/demo.bndl"}, 0,
        {"0 added, 0 changed, 0 removed, 0 moved, 6 same"}, {});
    // The last line adds up the bundles, counting the resources of added and removed ones too:
    // added 2 in dlc + 1 in world, changed 2 in ui + 2 in world, removed 2 in old_intro + 1 in
    // world, same 4 in characters + 2 in ui + 2 in world.
    row("diff, the game and its patch", {"diff", "{w}/game", "{w}/patched"}, 1,
        {"added    dlc.bndl (2 resources)", "removed  old_intro.bndl (2 resources)",
         "ui/ui.bndl: changed  file_0001 (texture): size 64 x 64 -> 128 x 128, format DXT1 -> DXT5, mip levels 7 -> 8",
         "ui/ui.bndl: changed  file_0003 (material, damaged in new): new: body part does not inflate: incorrect header "
         "check (after 0 of 96 bytes)",
         "world.bndl: changed  file_0000 (texture): pixels only", "world.bndl: added    file_0002 (texture)",
         "world.bndl: moved    file_0002 -> file_0003 (texture)", "world.bndl: removed  file_0004 (material)",
         "world.bndl: changed  file_0003 -> file_0004 (model): meshes 2 -> 3, vertices 28 -> 52, triangles 14 -> 26",
         "bundles: 1 added, 2 changed, 1 removed, 1 same", "3 added, 4 changed, 3 removed, 1 moved, 8 same"},
        {});
    // Unlike the text form, the JSON lists unchanged resources too. A full mip chain from 64 down
    // to 1 has 7 levels and one from 128 has 8, so the larger size brings the extra level.
    row("diff --json, two bundles", {"diff", "--json", "{w}/game/ui/ui.bndl", "{w}/patched/ui/ui.bndl"}, 1,
        {"{\"format\": 1, \"old\": \"{w}/game/ui/ui.bndl\", \"new\": \"{w}/patched/ui/ui.bndl\", \"resources\": [",
         "  {\"status\": \"same\", \"old\": 0, \"new\": 0, \"type\": \"material\", \"typeCode\": 2, \"damaged\": false},",
         "  {\"status\": \"changed\", \"old\": 1, \"new\": 1, \"type\": \"texture\", \"typeCode\": 1, \"damaged\": false, "
         "\"change\": \"size 64 x 64 -> 128 x 128, format DXT1 -> DXT5, mip levels 7 -> 8\", \"changed\": [\"size\", "
         "\"format\", \"mip levels\"], \"oldTexture\": {\"width\": 64, \"height\": 64, \"format\": \"DXT1\", "
         "\"mipLevels\": 7}, \"newTexture\": {\"width\": 128, \"height\": 128, \"format\": \"DXT5\", \"mipLevels\": 8}},",
         "  {\"status\": \"same\", \"old\": 2, \"new\": 2, \"type\": \"unknown\", \"typeCode\": 9, \"damaged\": false},",
         "  {\"status\": \"changed\", \"old\": 3, \"new\": 3, \"type\": \"material\", \"typeCode\": 2, \"damaged\": true, "
         "\"damage\": \"new: body part does not inflate: *\", \"change\": \"damaged\", \"changed\": [\"damaged\"]}",
         "], \"summary\": {\"added\": 0, \"changed\": 2, \"removed\": 0, \"moved\": 0, \"same\": 2}}"},
        {});
    row("diff, not a bundle", {"diff", "{w}/notabundle.bndl", "{w}/small.bndl"}, 2, {},
        {"vrzbundle: cannot open bundle {w}/notabundle.bndl: the file has 5 bytes, fewer than the 48 of a bundle "
         "header"});
    // Both paths exist and can be read; it is the mixture that is refused, so this is a usage
    // error with the --help hint.
    row("diff, a bundle and a folder", {"diff", "{w}/small.bndl", "{w}/game"}, 2, {},
        {"vrzbundle: diff compares two bundles or two folders, not a bundle and a folder", tryHelp});
    // The work folder holds every fixture, among them the file of five bytes, which ends the run
    // with status 2. What was printed before that is left open by the lone *.
    row("diff, a folder holding a file that is no bundle", {"diff", "{w}/game", "{w}"}, 2, {"*"},
        {"vrzbundle: cannot compare notabundle.bndl: {w}/notabundle.bndl: the file has 5 bytes, fewer than the 48 "
         "of a bundle header"});

    // Usage errors and bundles that cannot be opened: status 2 and nothing written.
    row("no command", {}, 2, {}, {"vrzbundle: no command given", tryHelp});
    row("unknown command", {"unpack", "{w}/small.bndl"}, 2, {}, {"vrzbundle: unknown command 'unpack'", tryHelp});
    row("missing argument", {"info", "{w}/small.bndl"}, 2, {},
        {"vrzbundle: usage: vrzbundle info [--json] BUNDLE INDEX", tryHelp});
    row("an option of another command", {"raw", "--tsv", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: '--tsv' is not an option of raw", tryHelp});
    // An argument that starts with a dash is read as an option, so a negative number never gets as
    // far as the index check.
    row("a negative index", {"raw", "{w}/small.bndl", "{w}/out", "1", "-2"}, 2, {},
        {"vrzbundle: '-2' is not an option of raw", tryHelp});
    // The good index before it does not help: the list is checked as a whole, and nothing is
    // written for 1.
    row("not a number", {"raw", "{w}/small.bndl", "{w}/out", "1", "x7"}, 2, {},
        {"vrzbundle: 'x7' is not a resource index", tryHelp});
    row("--type and INDEX", {"raw", "--type", "model", "{w}/small.bndl", "{w}/out", "1"}, 2, {},
        {"vrzbundle: give either --type or a list of INDEX, not both", tryHelp});
    row("unknown type", {"raw", "--type", "sound", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: unknown type 'sound': use texture, model, material or unknown", tryHelp});
    // The option is the last argument, so there is nothing left to take as its value.
    row("--type without its value", {"raw", "{w}/small.bndl", "{w}/out", "--type"}, 2, {},
        {"vrzbundle: --type needs a value: texture, model, material or unknown", tryHelp});
    // Zero lies just below the allowed range of 1 to 256 and is refused, not taken as a request
    // for a default.
    row("no threads", {"raw", "--jobs=0", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: --jobs takes a number of threads from 1 to 256, not '0'", tryHelp});
    row("threads that are not a number", {"extract", "-j", "two", "{w}/small.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: --jobs takes a number of threads from 1 to 256, not 'two'", tryHelp});
    row("--jobs without its value", {"png", "{w}/small.bndl", "{w}/out", "--jobs"}, 2, {},
        {"vrzbundle: --jobs needs a number of threads", tryHelp});
    row("--jobs of a command without workers", {"verify", "--jobs", "2", "{w}/small.bndl"}, 2, {},
        {"vrzbundle: '--jobs' is not an option of verify", tryHelp});
    row("an unreadable bundle", {"list", "{w}/notabundle.bndl"}, 2, {},
        {"vrzbundle: cannot open bundle {w}/notabundle.bndl: the file has 5 bytes, fewer than the 48 of a bundle "
         "header"});
    // The error text is the system's own, and no output file may be left behind for a bundle that
    // was not found.
    row("a missing bundle writes nothing", {"raw", "{w}/missing.bndl", "{w}/out"}, 2, {},
        {"vrzbundle: cannot open bundle {w}/missing.bndl: No such file or directory"});
    // Help wins over the missing bundle and folder, goes to stdout and ends with status 0.
    row("--help", {"raw", "--help"}, 0, {"Usage: vrzbundle COMMAND [OPTION...] ARGUMENT...", "*"}, {});
    // VRZ_VERSION is joined to the literal before it by the compiler, so it must be defined as a
    // string literal.
    row("--version", {"--version"}, 0, {"vrzbundle " VRZ_VERSION, "block encoder: *libsquish*"}, {});
}

void TestCli::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QStringList, files);

    // A fresh copy of every input per row, so a row's writes are its own and visible.
    const QString work = m_Dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace('/', '_'));
    // QFile::copy does not overwrite, so two rows whose names become equal once slashes are
    // replaced would share a folder and fail here.
    for (const QString &input : filesUnder(m_Inputs)) {
        QVERIFY(QDir().mkpath(QFileInfo(work + QLatin1Char('/') + input).absolutePath()));
        QVERIFY(QFile::copy(m_Inputs + QLatin1Char('/') + input, work + QLatin1Char('/') + input));
    }
    // Taken after the copies and before the run, so the difference later is exactly what the
    // command added.
    const QStringList before = filesUnder(work);
    // Works on its own copy of the list. The expected output needs this as much as the arguments
    // do, since messages repeat paths as they were given.
    const auto expand = [&work](QStringList list) {
        for (QString &s : list)
            s.replace(QStringLiteral("{w}"), work);
        return list;
    };

    QString outText, errText;
    QTextStream outStream(&outText), errStream(&errText);
    // The command runs inside the test process and writes to these two strings, so no program has
    // to be started or found.
    const int result = runCli(expand(args), outStream, errStream);
    outStream.flush();
    errStream.flush();

    compareLines(lines(outText), expand(out), "stdout");
    compareLines(lines(errText), expand(err), "stderr");
    QCOMPARE(result, status);

    // Compares the complete set of new files, so an unexpected file fails the row just as a
    // missing one does.
    QCOMPARE(filesAdded(work, before), fileNames(files));
    QStringList glbs;
    for (const QString &f : fileNames(files)) {
        if (f.endsWith(".glb"))
            glbs << work + '/' + f;
    }
    // Every GLB a row writes is checked for validity, although the table gives only its name.
    if (!glbs.isEmpty())
        requireValidGltf(glbs);
    for (const QString &f : files) {
        if (!f.contains('='))
            continue;
        // The part before the first equals sign is the path and the rest is what is expected of
        // the file: a size in bytes, or a description that begins with "png ".
        const QString path = work + '/' + f.section('=', 0, 0);
        const QString expect = f.section('=', 1);
        if (!expect.startsWith("png ")) {
            QCOMPARE(QFileInfo(path).size(), expect.toLongLong());
            continue;
        }
        // png WxH rgb|rgba [x,y:rrggbbaa]
        const QStringList words = expect.split(' ');
        // A PNG that cannot be loaded gives an empty image of 0 x 0, which fails the size
        // comparison below before a pixel is read.
        const QImage image(path, "PNG");
        QCOMPARE(QStringLiteral("%1x%2").arg(image.width()).arg(image.height()), words[1]);
        // Works both ways: an opaque texture must not gain an alpha channel, and a transparent one
        // must not lose it.
        QCOMPARE(image.hasAlphaChannel(), words[2] == "rgba");
        // The pixel is optional. In "png 8x8 rgb 3,0:ff0000ff" it is the fourth word, with the
        // position before the colon and the colour after it.
        if (words.size() > 3) {
            const QStringList at = words[3].section(':', 0, 0).split(',');
            const QRgb pixel = image.pixel(at[0].toInt(), at[1].toInt());
            // Each channel is padded to two digits; without that a zero would shrink to one
            // character and ff0000ff could not match.
            QCOMPARE(QStringLiteral("%1%2%3%4")
                         .arg(qRed(pixel), 2, 16, QChar('0'))
                         .arg(qGreen(pixel), 2, 16, QChar('0'))
                         .arg(qBlue(pixel), 2, 16, QChar('0'))
                         .arg(qAlpha(pixel), 2, 16, QChar('0')),
                     words[3].section(':', 1));
        }
    }
}

// What scripts rely on: every document parses, carries "format" 1, and a diff names every index
// of each side exactly once.
void TestCli::json()
{
    // Runs one command and returns its document. Only stdout is parsed, so a message that strayed
    // into it would break the JSON and be noticed.
    const auto run = [](const QStringList &args, int *status) {
        QString outText, errText;
        QTextStream outStream(&outText), errStream(&errText);
        *status = runCli(args, outStream, errStream);
        outStream.flush();
        QJsonParseError parsed;
        const QJsonDocument doc = QJsonDocument::fromJson(outText.toUtf8(), &parsed);
        // The check sits in a lambda without a result because QVERIFY2 returns without a value,
        // which the outer lambda cannot do. After a parse error the object is empty, so the checks
        // on its keys fail too.
        [&] { QVERIFY2(parsed.error == QJsonParseError::NoError, qPrintable(outText)); }();
        return doc.object();
    };
    const QString game = m_Inputs + QStringLiteral("/game"), patched = m_Inputs + QStringLiteral("/patched");
    int status = -1;
    // The patched ui.bndl holds a damaged resource, so the verify document is parsed with a
    // problem in it. The status of these three runs is not compared.
    for (const QStringList &args : {QStringList{"list", "--json", game + "/world.bndl"},
                                    QStringList{"info", "--json", game + "/world.bndl", "3"},
                                    QStringList{"verify", "--json", patched + "/ui/ui.bndl"}}) {
        const QJsonObject o = run(args, &status);
        QCOMPARE(o.value("format").toInt(), 1);
    }
    const QJsonObject diff = run({"diff", "--json", game, patched}, &status);
    QCOMPARE(status, 1);
    QCOMPARE(diff.value("format").toInt(), 1);
    QCOMPARE(diff.value("old").toString(), game);
    const QJsonArray bundles = diff.value("bundles").toArray();
    // The union of both sides: characters.bndl, dlc.bndl, old_intro.bndl, ui/ui.bndl and
    // world.bndl.
    QCOMPARE(bundles.size(), 5);
    for (const QJsonValue &b : bundles) {
        const QString path = b["path"].toString();
        // A bundle that one side does not have fails to open and counts as 0, so dlc.bndl has no
        // old indices to account for and old_intro.bndl no new ones.
        const auto countOf = [&](const QString &root) {
            vrz::BundleFile bundle;
            return bundle.open(root + '/' + path) ? bundle.resourceCount() : 0;
        };
        std::vector<int> oldSeen(size_t(countOf(game))), newSeen(size_t(countOf(patched)));
        for (const QJsonValue &r : b["resources"].toArray()) {
            QVERIFY(QStringList({"same", "moved", "changed", "removed", "added"}).contains(r["status"].toString()));
            // A null index means that the resource is missing on that side. The at() calls throw
            // on an index outside the bundle instead of writing past the counters.
            if (!r["old"].isNull())
                ++oldSeen.at(size_t(r["old"].toInt()));
            if (!r["new"].isNull())
                ++newSeen.at(size_t(r["new"].toInt()));
            QVERIFY(r["type"].isString());
        }
        // The expected vector has the length of the counted one, so a side without resources
        // compares two empty vectors and passes.
        QCOMPARE(oldSeen, std::vector<int>(oldSeen.size(), 1));
        QCOMPARE(newSeen, std::vector<int>(newSeen.size(), 1));
    }
    QCOMPARE(bundles[0]["path"].toString(), QStringLiteral("characters.bndl"));
    QCOMPARE(bundles[0]["status"].toString(), QStringLiteral("same"));
    QCOMPARE(diff["summary"]["moved"].toInt(), 1);
}

// A game update re-made the only resource a mod changed: reapplied with --partial beside a mod that
// still fits, it stays installed with nothing applied, and its line says so without naming a bundle
// it no longer changes.
void TestCli::modListAfterAnUpdateLeftAModOut()
{
    // The output is handed back only when asked for; most calls here need just the status.
    const auto run = [](const QStringList &args, QString *out = nullptr) {
        QString outText, errText;
        QTextStream outStream(&outText), errStream(&errText);
        const int status = runCli(args, outStream, errStream);
        outStream.flush();
        if (out)
            *out = outText;
        return status;
    };
    const QString work = m_Dir.filePath(QStringLiteral("modlist"));
    const QString game = work + QStringLiteral("/game");
    QVERIFY(QDir().mkpath(game));
    // A private copy, because the mods and the patch below rewrite this file while the inputs must
    // stay as they are.
    QVERIFY(QFile::copy(m_Inputs + QStringLiteral("/game/world.bndl"), game + QStringLiteral("/world.bndl")));
    // Red changes texture 0, which the patch re-makes; Blue texture 1, which the patch keeps.
    const auto makeMod = [&](const QString &name, int index, int size, QRgb colour) {
        // Makes a one-colour picture, builds a mod from it and applies it at once. Each mod is
        // created from the game as it stands, so Blue is made from a bundle that Red has already
        // changed.
        QImage picture(size, size, QImage::Format_RGB32);
        picture.fill(colour);
        const QString file = work + QLatin1Char('/') + name + QStringLiteral(".png");
        QVERIFY(picture.save(file, "PNG"));
        const QString mod = work + QLatin1Char('/') + name + QStringLiteral(".vrzmod");
        QCOMPARE(run({"mod", "create", "--name", name, mod, game + "/world.bndl", QString::number(index) + "=" + file}),
                 0);
        QCOMPARE(run({"mod", "apply", mod, game}), 0);
    };
    // The order matters: the mods are listed in the order applied, Red as 1 and Blue as 2.
    makeMod(QStringLiteral("Red"), 0, 128, qRgb(200, 20, 20));
    makeMod(QStringLiteral("Blue"), 1, 64, qRgb(20, 20, 200));
    // The patch writes its own world.bndl, whose texture 0 it re-made.
    QVERIFY(QFile::remove(game + QStringLiteral("/world.bndl")));
    // The old file had to be removed first because QFile::copy does not replace one. Both mods'
    // changes are gone from the bundle now, while the game folder still has them on record.
    QVERIFY(QFile::copy(m_Inputs + QStringLiteral("/patched/world.bndl"), game + QStringLiteral("/world.bndl")));
    // Blue goes back in and Red is left out, so the command does its work and still returns 1.
    QCOMPARE(run({"mod", "reapply", "--partial", game}), 1);
    QString listed;
    QCOMPARE(run({"mod", "list", game}, &listed), 0);
    // Red stays on the list with nothing applied and no bundle named, while Blue names the one it
    // changes.
    compareLines(lines(listed), {"1. Red 1: 0 changes (1 left out)", "2. Blue 1: 1 change in world.bndl"}, "stdout");
}

// No window system is needed, since QImage reads and writes PNG files with a core application
// alone.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
