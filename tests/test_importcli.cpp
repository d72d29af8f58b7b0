// vrzbundle import and replace, run in-process on the demo bundle: one table of command lines with
// the lines each must print, the files it must write (and no others) and its exit status; then the
// whole cycle a modder goes through.
#include "clilines.h"
#include "commands.h"
#include "container/bundlefile.h"
#include "container/replacementfile.h"
#include "content/ddstexture.h"
#include "content/gametexture.h"
#include "demobundle.h"
#include "fixtures.h"
#include "testpictures.h"

#include <QDirIterator>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cstring>
#include <memory>
#include <tuple>

using namespace vrz;
using namespace fixtures;

namespace {

QImage image(int width, int height, const std::vector<quint8> &rgba)
{
    return QImage(rgba.data(), width, height, width * 4, QImage::Format_RGBA8888).copy();
}

// An uncompressed 32-bit TGA with its first row at the top, as paint programs save one; Qt reads
// TGA but does not write it.
QByteArray tga(const QImage &picture)
{
    const QImage p = picture.convertToFormat(QImage::Format_ARGB32);
    QByteArray file(18, '\0');
    file[2] = 2;
    file[12] = char(p.width() & 0xFF);
    file[13] = char(p.width() >> 8);
    file[14] = char(p.height() & 0xFF);
    file[15] = char(p.height() >> 8);
    file[16] = 32;
    file[17] = 0x28;
    for (int y = 0; y < p.height(); ++y)
        file += QByteArray(reinterpret_cast<const char *>(p.constScanLine(y)), p.width() * 4); // B, G, R, A
    // The version 2 footer, which paint programs write and Qt's reader insists on.
    return file + QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
}

qint64 replacementSize(quint32 format, quint16 size, quint8 mips)
{
    return kRawTextureHeaderEnd + qint64(texturePixelDataSize(format, size, size, mips));
}

// A copy of every input in a folder of its own.
QString copyInputs(const QString &inputs, const QString &work)
{
    for (const QString &input : filesUnder(inputs)) {
        QDir().mkpath(QFileInfo(work + QLatin1Char('/') + input).absolutePath());
        QFile::copy(inputs + QLatin1Char('/') + input, work + QLatin1Char('/') + input);
    }
    return work;
}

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

bool sameStoredPart(const BundleFile &a, const BundleFile &b, int index, ResourcePart part)
{
    StoredPart pa, pb;
    ByteVector x, y;
    return a.storedPart(index, part, &pa) && b.storedPart(index, part, &pb) && pa.size == pb.size
           && a.readStored(pa.offset, pa.size, x) && b.readStored(pb.offset, pb.size, y) && x == y;
}

} // namespace

class TestImportCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void ddsTakenUnchanged();
    void wholeCycle();
    void inPlaceTwice();

private:
    QTemporaryDir m_Dir;
    QString m_Inputs;
};

void TestImportCli::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    m_Inputs = m_Dir.filePath(QStringLiteral("inputs"));
    QVERIFY(QDir().mkpath(m_Inputs));
    const auto path = [this](const char *name) { return m_Inputs + QLatin1Char('/') + QLatin1String(name); };
    QVERIFY(writeFile(path("demo.bndl"), demo::bundle()));
    QVERIFY(writeFile(path("notabundle.bndl"), QByteArray("short")));
    QVERIFY(writeFile(path("notes.png"), QByteArray("not a picture")));
    QVERIFY(image(128, 128, testpictures::photo(128, 128)).save(path("photo128.png")));
    const QImage alpha64 = image(64, 64, testpictures::softAndHardAlpha(64, 64));
    QVERIFY(alpha64.save(path("alpha64.png")));
    QVERIFY(writeFile(path("alpha64.tga"), tga(alpha64)));
    const QImage photo64 = image(64, 64, testpictures::photo(64, 64));
    QVERIFY(photo64.convertToFormat(QImage::Format_RGB888).save(path("photo64.jpg")));
    QVERIFY(photo64.save(path("photo64.bmp")));
    QVERIFY(image(100, 80, testpictures::edgesAndText(100, 80)).save(path("wide.png")));
    // Texture 1 as extract writes it, and a DDS of another size than any texture.
    BundleFile bundle;
    QVERIFY(bundle.open(path("demo.bndl")));
    const std::unique_ptr<CDDSTexture> texture(loadTexture(bundle, demo::Checker));
    QVERIFY(texture && texture->saveDDS(path("checker.dds")));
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
    const auto row = [](const char *name, const QStringList &args, int status, const QStringList &out,
                        const QStringList &err, const QStringList &files = {}) {
        QTest::newRow(name) << args << status << out << err << files;
    };
    const QString dxt1 = "out/file_0000.vrz=" + QString::number(replacementSize(kDXT1, 128, 8));
    const QString dxt5 = "out/file_0001.vrz=" + QString::number(replacementSize(kDXT5, 64, 7));
    const QString argb = "out/file_0002.vrz=" + QString::number(replacementSize(kARGB, 64, 7));
    const QString tryHelp = "Try 'vrzbundle --help'.";
    const QString nothing = "vrzbundle: nothing written: {w}/demo.bndl.temp is made with every picture or not at all";

    // Each format: a picture of the texture's size, one of another size, and that one scaled.
    row("import, every format", {"import", "{w}/demo.bndl", "{w}/out", "2={w}/alpha64.png", "0={w}/photo128.png",
                                 "0001={w}/alpha64.png"},
        0,
        {"{w}/out/file_0000.vrz: DXT1 128 x 128, 8 levels, encoded from {w}/photo128.png",
         "{w}/out/file_0001.vrz: DXT5 64 x 64, 7 levels, encoded from {w}/alpha64.png",
         "{w}/out/file_0002.vrz: 32-bit 64 x 64, 7 levels, encoded from {w}/alpha64.png"},
        {}, {dxt1, dxt5, argb});
    const std::initializer_list<std::tuple<int, const char *, int>> textures = {
        {0, "DXT1", 128}, {1, "DXT5", 64}, {2, "32-bit", 64}};
    for (const auto &[index, format, size] : textures) {
        const QString name = QString::number(index);
        const QString target = QStringLiteral("%1 x %1").arg(size);
        row(qPrintable(QStringLiteral("import, %1, other size refused").arg(QLatin1String(format))),
            {"import", "{w}/demo.bndl", "{w}/out", name + "={w}/wide.png"}, 1, {},
            {"file_000" + name + ": {w}/wide.png: the picture is 100 x 80, the texture " + target
             + "; --resize scales it"});
        row(qPrintable(QStringLiteral("import, %1, other size scaled").arg(QLatin1String(format))),
            {"import", "--resize", "{w}/demo.bndl", "{w}/out", name + "={w}/wide.png"}, 0,
            {QStringLiteral("{w}/out/file_000%1.vrz: %2 %3, %4 levels, scaled from 100 x 80 and encoded from "
                            "{w}/wide.png")
                 .arg(name, QLatin1String(format), target)
                 .arg(index == 0 ? 8 : 7)},
            {}, {index == 0 ? dxt1 : index == 1 ? dxt5 : argb});
    }
    row("import, JPEG, BMP and TGA",
        {"import", "{w}/demo.bndl", "{w}/out", "1={w}/photo64.jpg", "2={w}/photo64.bmp", "0={w}/alpha64.tga",
         "--resize"},
        0,
        {"{w}/out/file_0000.vrz: DXT1 128 x 128, 8 levels, scaled from 64 x 64 and encoded from {w}/alpha64.tga",
         "{w}/out/file_0001.vrz: DXT5 64 x 64, 7 levels, encoded from {w}/photo64.jpg",
         "{w}/out/file_0002.vrz: 32-bit 64 x 64, 7 levels, encoded from {w}/photo64.bmp"},
        {}, {dxt1, dxt5, argb});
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
    row("import, failed items", {"import", "{w}/demo.bndl", "{w}/out", "3={w}/alpha64.png", "9={w}/alpha64.png",
                                 "0={w}/missing.png", "1={w}/notes.png", "2={w}/alpha64.png", "4={w}/"},
        1, {"{w}/out/file_0002.vrz: 32-bit 64 x 64, 7 levels, encoded from {w}/alpha64.png"},
        {"file_0000: {w}/missing.png: no such file",
         "file_0001: cannot read {w}/notes.png as a picture (*); pictures are read from PNG, JPEG, BMP, TGA and DDS "
         "files",
         "file_0003: a model, not a texture", "file_0004: a material, not a texture",
         "file_0009: no such resource: the bundle has 6"},
        {argb});
    row("import, a folder as the picture", {"import", "{w}/demo.bndl", "{w}/out", "0={w}/"}, 1, {},
        {"file_0000: {w}/ is not a file"});

    // Usage errors and bundles that cannot be opened: status 2 and nothing written.
    row("import, a pair without its equals sign", {"import", "{w}/demo.bndl", "{w}/out", "0:{w}/alpha64.png"}, 2, {},
        {"vrzbundle: '0:{w}/alpha64.png' is not INDEX=IMAGE", tryHelp});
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
    row("replace, one picture refused", {"replace", "{w}/demo.bndl", "0={w}/photo128.png", "1={w}/wide.png"}, 2, {},
        {"file_0001: {w}/wide.png: the picture is 100 x 80, the texture 64 x 64; --resize scales it", nothing});
    row("replace, refusals found before any work",
        {"replace", "{w}/demo.bndl", "0={w}/photo128.png", "3={w}/alpha64.png", "2={w}/missing.png"}, 2, {},
        {"file_0002: {w}/missing.png: no such file", "file_0003: a model, not a texture", nothing});
    row("replace, an unreadable picture", {"replace", "{w}/demo.bndl", "1={w}/notes.png"}, 2, {},
        {"file_0001: cannot read {w}/notes.png as a picture (*); pictures are read from PNG, JPEG, BMP, TGA and DDS "
         "files",
         nothing});
    row("replace, an unreadable bundle", {"replace", "{w}/notabundle.bndl", "0={w}/photo128.png"}, 2, {},
        {"vrzbundle: cannot open bundle {w}/notabundle.bndl: the file has 5 bytes, fewer than the 48 of a bundle header"});
    row("replace --output", {"replace", "--output", "{w}/mod.bndl", "{w}/demo.bndl", "0={w}/photo128.png"}, 0,
        {"{w}/mod.bndl"}, {}, {"mod.bndl"});
    row("replace --in-place", {"replace", "--in-place", "{w}/demo.bndl", "0={w}/photo128.png"}, 0, {"{w}/demo.bndl"},
        {}, {"demo.bndl.orig"});
    row("replace --output naming the bundle", {"replace", "-o", "{w}/demo.bndl", "{w}/demo.bndl", "0={w}/photo128.png"},
        0, {"{w}/demo.bndl"}, {}, {"demo.bndl.orig"});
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

void TestImportCli::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QStringList, files);

    const QString work = copyInputs(m_Inputs, m_Dir.filePath(QString::fromLatin1(QTest::currentDataTag())
                                                                  .replace(QLatin1Char('/'), QLatin1Char('_'))));
    const QStringList before = filesUnder(work);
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
    const Resource original = demo::resources()[demo::Checker];
    QCOMPARE(file.mid(kRawTexturePrefixSize, 32), original.header.left(32));
    QCOMPARE(file.mid(kRawTextureHeaderEnd), original.body);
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
    const QRect square(40, 24, 32, 32);
    {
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
    QVERIFY(texture && makePreviewPixels(*texture, pixels));
    const QImage after(pixels.bytes.data(), pixels.width, pixels.height, pixels.bytesPerLine, QImage::Format_RGB888);
    qint64 difference = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const QRgb now = after.pixel(x, y);
            if (square.contains(x, y)) {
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
    QCOMPARE(texture->pixelData.size(), size_t(texturePixelDataSize(kDXT1, 128, 128, 8)));

    // Everything else is as it was, and the texture's header byte for byte.
    ByteVector header;
    QVERIFY(rebuilt.inflatePart(demo::Sunset, ResourcePart::Header, header));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(header.data()), int(header.size())),
             demo::resources()[demo::Sunset].header.left(32));
    QCOMPARE(rebuilt.resourceCount(), source.resourceCount());
    for (int i = 1; i < source.resourceCount(); ++i) {
        QVERIFY(sameStoredPart(source, rebuilt, i, ResourcePart::Header));
        QVERIFY(sameStoredPart(source, rebuilt, i, ResourcePart::Body));
    }

    // replace is import followed by assemble, byte for byte.
    const QString other = copyInputs(m_Inputs, m_Dir.filePath(QStringLiteral("whole-cycle-by-hand")));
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
    QVERIFY(QFile::setPermissions(bundlePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QByteArray original = readAll(bundlePath);

    QCOMPARE(run({"replace", "--in-place", link, "0=" + work + "/photo128.png"}), int(CliOk));
    const QByteArray first = readAll(bundlePath);
    QVERIFY(first != original);
    QCOMPARE(run({"replace", "--output", link, link, "1=" + work + "/alpha64.png"}), int(CliOk));
    const QByteArray second = readAll(bundlePath);
    QVERIFY(second != first);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(bundlePath + ".orig"), original);
    QVERIFY(!QFileInfo::exists(link + ".orig"));
    QCOMPARE(QFile::permissions(bundlePath) & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // The second run started from the first: both textures are new, and the result checks out.
    BundleFile firstBundle, secondBundle;
    QVERIFY(writeFile(work + "/first.bndl", first));
    QVERIFY(firstBundle.open(work + "/first.bndl"));
    QVERIFY(secondBundle.open(bundlePath));
    QVERIFY(sameStoredPart(firstBundle, secondBundle, 0, ResourcePart::Body));
    QVERIFY(!sameStoredPart(firstBundle, secondBundle, 1, ResourcePart::Body));
    QString out;
    QCOMPARE(run({"verify", bundlePath}, &out), int(CliOk));
    QCOMPARE(QDir(work).entryList({QStringLiteral(".*vrzreplace*"), QStringLiteral("*.replace-*")},
                                  QDir::AllEntries | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(TestImportCli)
#include "test_importcli.moc"
