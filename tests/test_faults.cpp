// Faults as modders meet them: a disk that fills up or a file-size limit in the middle of a write, a
// bundle cut short by another program while it is open, a FIFO or a folder where a file should be,
// a link at an output name that leads to a file the command reads, results sent to a full device, and DDS headers
// that a texture cannot hold. Every case asserts what the user is told, that an existing output
// keeps its bytes, that no temporary file is left behind and that the source bundle is untouched.
#include "commands.h"
#include "commands/batchexport.h"
#include "commands/bundlecheck.h"
#include "commands/rebuild.h"
#include "commands/resourceexport.h"
#include "commands/resourcetexts.h"
#include "container/bundlefile.h"
#include "container/durablebatch.h"
#include "container/rawdump.h"
#include "container/replacementfile.h"
#include "content/ddsconvert.h"
#include "content/ddstexture.h"
#include "content/model.h"
#include "content/textureimport.h"
#include "fixtures.h"
#include "limitedchild.h"

#include <QBuffer>
#include <QImage>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/inotify.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vrz;
using namespace fixtures;

namespace {

// A 128 x 64 32-bit texture of noise (32 KiB of pixels, which PNG cannot shrink), a model whose OBJ
// text is over 16 KiB, and a material: outputs large enough that the writer's last buffered chunk
// and earlier ones both meet the limits below.
std::vector<Resource> bigResources()
{
    Resource texture = textureResource(kARGB, 128, 64, QByteArray(4, '\x7f'));
    texture.body = noise(128 * 64 * 4, 1);
    ModelMeshIn mesh;
    mesh.vertices.resize(400);
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        mesh.vertices[i].x = qint16(i * 37);
        mesh.vertices[i].y = qint16(i * 91);
        mesh.vertices[i].z = qint16(-qint16(i));
        mesh.strip.push_back(quint16(i));
    }
    Resource model = modelResource({mesh});
    Resource material;
    material.type = 2;
    material.header = noise(200, 2);
    material.hasBody = false;
    return {texture, model, material};
}

QByteArray bigDds()
{
    return ddsHeader(128, 64, 1, 0x41, 0, 32) + noise(128 * 64 * 4, 3);
}

QByteArray replacementFile()
{
    return QByteArrayLiteral("VRZO") + bytes({1, 0, 0, 0}) + textureHeader(kARGB, 128, 64, 1) + noise(128 * 64 * 4, 4);
}

// A 128 x 64 picture of noise, the size of the demo texture, in the given format.
QByteArray pictureFile(const char *format)
{
    QImage image(128, 64, QImage::Format_RGB888);
    const QByteArray pixels = noise(128 * 64 * 3, 5);
    for (int y = 0; y < 64; ++y)
        std::memcpy(image.scanLine(y), pixels.constData() + y * 128 * 3, 128 * 3);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QStringList filesIn(const QString &dir)
{
    QStringList names;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(dir).relativeFilePath(it.next());
    names.sort();
    return names;
}

int runCliIn(const QStringList &args, QString *err = nullptr, QString *out = nullptr)
{
    QString o;
    QString e;
    QTextStream outStream(&o);
    QTextStream errStream(&e);
    const int status = runCli(args, outStream, errStream);
    outStream.flush();
    errStream.flush();
    if (err)
        *err = e.trimmed();
    if (out)
        *out = o.trimmed();
    return status;
}

// The export loop's batch writer, over the first resource.
template <typename Loop>
bool batchWrites(const QString &dir, Loop loop, QString *error)
{
    BundleFile b;
    if (!b.open(dir + QStringLiteral("/b.bndl"), error))
        return false;
    ExportOptions options;
    options.workers = 2;
    const ExportSummary summary = loop(
        b, dir + QStringLiteral("/batch"), {0},
        [error](const ExportItem &item) {
            if (!item.ok)
                *error = item.error;
        },
        {}, options);
    return summary.written == 1;
}

// Each writer, given the folder holding the inputs, writes one output there (the last named in
// outputs is the one whose size sets the limits).
struct Writer
{
    QString name;
    QStringList outputs; // relative to the folder
    std::function<bool(const QString &dir, QString *error)> write;
};

std::vector<Writer> writers()
{
    const auto exporter = [](const QString &dir, const std::function<bool(ResourceExporter &, QString *)> &f,
                             QString *error) {
        BundleFile b;
        if (!b.open(dir + QStringLiteral("/b.bndl"), error))
            return false;
        ResourceExporter e(b);
        return f(e, error);
    };
    return {
        {QStringLiteral("DDS export"), {QStringLiteral("out.dds")},
         [exporter](const QString &dir, QString *error) {
             return exporter(
                 dir, [&](ResourceExporter &e, QString *err) { return e.exportTexture(0, dir + "/out.dds", err); },
                 error);
         }},
        {QStringLiteral("OBJ export"), {QStringLiteral("out.obj")},
         [exporter](const QString &dir, QString *error) {
             return exporter(
                 dir, [&](ResourceExporter &e, QString *err) { return e.exportModel(1, dir + "/out.obj", err); },
                 error);
         }},
        {QStringLiteral("RAW dump"), {QStringLiteral("out.vrz")},
         [exporter](const QString &dir, QString *error) {
             return exporter(
                 dir, [&](ResourceExporter &e, QString *err) { return e.saveRaw(0, dir + "/out.vrz", err); }, error);
         }},
        {QStringLiteral("DDS in a batch"), {QStringLiteral("batch/file_0000.dds")},
         [](const QString &dir, QString *error) { return batchWrites(dir, exportResources, error); }},
        {QStringLiteral("RAW dump in a batch"), {QStringLiteral("batch/file_0000.vrz")},
         [](const QString &dir, QString *error) { return batchWrites(dir, exportRawResources, error); }},
        {QStringLiteral("PNG picture"), {QStringLiteral("png/file_0000.png")},
         [](const QString &dir, QString *error) {
             return runCliIn({"png", dir + "/b.bndl", dir + "/png", "0"}, error) == CliOk;
         }},
        {QStringLiteral("DDS to raw texture"), {QStringLiteral("in.vrz")},
         [](const QString &dir, QString *error) { return convertDDSToRaw(dir + "/in.dds", error); }},
        {QStringLiteral("rebuild with its side files"),
         {QStringLiteral("file_0000.vrzc_hdr"), QStringLiteral("file_0000.vrzc_body"), QStringLiteral("b.bndl.temp")},
         [](const QString &dir, QString *error) {
             return rebuildBundle(dir + "/b.bndl", {QStringLiteral("file_0000.vrz")},
                                  {{QStringLiteral("file_0000.vrz"), dir + "/file_0000.vrz"}}, error);
         }},
    };
}

QByteArray demoBundle()
{
    return buildBundle(bigResources());
}

// Textures whose entries declare the largest parts an entry can (2^24 - 1 bytes each) while their
// streams hold a 32-byte header and one DXT1 block: a bundle of a few kilobytes that claims gigabytes.
std::vector<Resource> overDeclared(int count)
{
    std::vector<Resource> resources;
    for (int i = 0; i < count; ++i) {
        Resource r = textureResource(kDXT1, 4, 4, dxt1Block(quint16(0xF800 + i), 0x001F, 0));
        r.headerSizeWord = kSizeWordMask;
        r.bodySizeWord = kSizeWordMask;
        resources.push_back(r);
    }
    return resources;
}

// A file of size bytes that starts with head and holds nothing else: sparse, so it costs no disk.
bool writeSparse(const QString &path, const QByteArray &head, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(head) == head.size() && f.resize(size);
}

void putInputs(const QString &dir)
{
    QDir().mkpath(dir + QStringLiteral("/png"));
    QDir().mkpath(dir + QStringLiteral("/batch"));
    writeFile(dir + QStringLiteral("/b.bndl"), demoBundle());
    writeFile(dir + QStringLiteral("/in.dds"), bigDds());
    writeFile(dir + QStringLiteral("/file_0000.vrz"), replacementFile());
    writeFile(dir + QStringLiteral("/p.png"), pictureFile("PNG"));
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    QString path(const QString &name) const { return m_Dir.filePath(name); }

private slots:
    void initTestCase();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void fullDisk();
    void bundleCutWhileOpen_data();
    void bundleCutWhileOpen();
    void notRegularFiles_data();
    void notRegularFiles();
    void linkToAnInput_data();
    void linkToAnInput();
    void resultsToFullDevice();
    void ddsHeadersATextureCannotHold_data();
    void ddsHeadersATextureCannotHold();
    void oneResourceOfAHugeTable();
    void exitStatusesAsDocumented();
    void wholeTablesStream_data();
    void wholeTablesStream();
    void memoryByWhatTheFileHolds();
    void noThreadNoMemory();
    void ddsPictureReadByItsHeader_data();
    void ddsPictureReadByItsHeader();
    void importStopsOnInterrupt();
    void cutPictures_data();
    void cutPictures();
    void pictureOpenedOnce();
    void demoMakerArguments_data();
    void demoMakerArguments();
    void closedStandardDescriptors_data();
    void closedStandardDescriptors();
    void namesThatAreNotUtf8_data();
    void namesThatAreNotUtf8();
    void unreadableEntriesAndParts();
    void leftoversOfKilledRuns_data();
    void leftoversOfKilledRuns();
    void killedRuns_data();
    void killedRuns();
    void namesNearTheLimit_data();
    void namesNearTheLimit();
    void rebuiltBundleByTheWritersRules_data();
    void rebuiltBundleByTheWritersRules();
};

void TestFaults::initTestCase()
{
    QVERIFY(m_Dir.isValid());
}

void TestFaults::fileSizeLimit_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<QString>("limit"); // in bytes, or relative to the output's own size S
    const std::vector<Writer> all = writers();
    for (int w = 0; w < int(all.size()); ++w) {
        for (const char *limit : {"0", "4096", "16000", "S-1", "S", "S+1"})
            QTest::addRow("%s, limit %s", qPrintable(all[size_t(w)].name), limit) << w << QString::fromLatin1(limit);
    }
}

void TestFaults::fileSizeLimit()
{
    QFETCH(int, writer);
    QFETCH(QString, limit);
    const Writer w = writers()[size_t(writer)];

    // The output as it is written without a limit sets S and is what a successful run must give.
    const QString free = path(QStringLiteral("free-%1").arg(writer));
    if (!QFileInfo::exists(free)) {
        putInputs(free);
        QString error;
        QVERIFY2(w.write(free, &error), qPrintable(error));
    }
    const QByteArray expected = readAll(free + QLatin1Char('/') + w.outputs.last());
    QVERIFY(expected.size() > 16384);
    const qint64 size = expected.size();
    const qint64 bytes = limit == QLatin1String("S-1") ? size - 1
                         : limit == QLatin1String("S") ? size
                         : limit == QLatin1String("S+1") ? size + 1
                                                         : limit.toLongLong();

    QTemporaryDir dir(path(QStringLiteral("limitXXXXXX")));
    putInputs(dir.path());
    const QByteArray bundleBefore = readAll(dir.filePath(QStringLiteral("b.bndl")));
    for (const QString &o : w.outputs)
        QVERIFY(writeFile(dir.filePath(o), "old " + o.toUtf8()));
    const QStringList before = filesIn(dir.path());

    const ChildResult r = runLimited(bytes, [&](QString *error) { return w.write(dir.path(), error); });
    QVERIFY(r.exited);
    QCOMPARE(filesIn(dir.path()), before); // no temporary file left, nothing else made
    QCOMPARE(readAll(dir.filePath(QStringLiteral("b.bndl"))), bundleBefore);
    if (bytes >= size) {
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(readAll(dir.filePath(w.outputs.last())), expected);
        return;
    }
    QVERIFY2(!r.ok, "a write cut short was reported as success");
    QVERIFY2(r.error.contains(QLatin1String("File too large")), qPrintable(r.error));
    // The output that failed keeps its old bytes; so do those after it.
    bool failedYet = false;
    for (const QString &o : w.outputs) {
        const QByteArray now = readAll(dir.filePath(o));
        if (now == "old " + o.toUtf8()) {
            failedYet = true;
            continue;
        }
        QVERIFY2(!failedYet, qPrintable(o + QStringLiteral(" was written after an earlier output failed")));
        QCOMPARE(now, readAll(free + QLatin1Char('/') + o));
    }
    QVERIFY(failedYet);
    // A side file is named as the one that failed.
    if (w.outputs.size() > 1 && readAll(dir.filePath(w.outputs.first())) == "old " + w.outputs.first().toUtf8())
        QVERIFY2(r.error.contains(w.outputs.first()), qPrintable(r.error));
}

// A real full disk: a small tmpfs, where one can be mounted (root in a namespace that allows it).
void TestFaults::fullDisk()
{
    const QString mountPoint = path(QStringLiteral("tmpfs"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("no tmpfs can be mounted here");
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
    putInputs(mountPoint);
    for (const Writer &w : writers()) {
        for (const QString &o : w.outputs)
            QVERIFY(writeFile(mountPoint + QLatin1Char('/') + o, "old"));
    }
    const QByteArray bundleBefore = readAll(mountPoint + QStringLiteral("/b.bndl"));
    // Fill the disk to a few KiB of room, so each output runs out part of the way through.
    const qint64 left = 12 * 1024;
    QFile filler(mountPoint + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray chunk(4096, 'f');
    while (QStorageInfo(mountPoint).bytesAvailable() > left && filler.write(chunk) == chunk.size() && filler.flush()) {
    }
    filler.close();
    const QStringList before = filesIn(mountPoint);
    for (const Writer &w : writers()) {
        QString error;
        QVERIFY2(!w.write(mountPoint, &error), qPrintable(w.name));
        QVERIFY2(error.contains(QLatin1String("No space left on device")), qPrintable(w.name + ": " + error));
        QCOMPARE(filesIn(mountPoint), before);
        // Only the rebuild's small header side file may fit before the disk runs out.
        QCOMPARE(readAll(mountPoint + QLatin1Char('/') + w.outputs.last()), QByteArray("old"));
    }
    QCOMPARE(readAll(mountPoint + QStringLiteral("/b.bndl")), bundleBefore);
}

void TestFaults::bundleCutWhileOpen_data()
{
    QTest::addColumn<qint64>("cutTo");
    QTest::newRow("to half") << qint64(-2);
    QTest::newRow("to nothing") << qint64(0);
    QTest::newRow("to its header") << qint64(48);
}

// Another program cuts the bundle while it is open: every reader fails with the reason, none crashes.
void TestFaults::bundleCutWhileOpen()
{
    QFETCH(qint64, cutTo);
    QTemporaryDir dir(path(QStringLiteral("cutXXXXXX")));
    putInputs(dir.path());
    const QString bundlePath = dir.filePath(QStringLiteral("b.bndl"));
    BundleFile b;
    QVERIFY(b.open(bundlePath));
    const qint64 size = QFileInfo(bundlePath).size();
    QVERIFY(QFile::resize(bundlePath, cutTo < 0 ? size / 2 : cutTo));
    const QString changed = QStringLiteral("the bundle file changed on disk: it now has %1 bytes")
                                .arg(cutTo < 0 ? size / 2 : cutTo);

    QString error;
    ByteVector out;
    // The texture's body lies in the second half of the file; the model's parts and the first
    // header may or may not, so only the texture body is asserted for every cut.
    QVERIFY(!b.inflatePart(0, ResourcePart::Body, out, &error));
    QVERIFY2(error.startsWith(changed), qPrintable(error));
    error.clear();
    QVERIFY(!saveRawResource(b, 0, dir.filePath(QStringLiteral("raw.vrz")), &error));
    QVERIFY2(error.startsWith(changed), qPrintable(error));
    error.clear();
    QVERIFY(!std::unique_ptr<CDDSTexture>(loadTexture(b, 0, &error)));
    QVERIFY2(error.startsWith(changed), qPrintable(error));
    QVERIFY(!resourceCrcs(b, b.resource(0)).bodyValid);
    const std::vector<ResourceProblem> problems = checkResource(b, 0);
    QVERIFY(!problems.empty());
    QVERIFY(problems.front().unreadable);
    ResourceExporter exporter(b);
    for (int i = 0; i < b.resourceCount(); ++i) {
        exporter.exportTexture(i, dir.filePath(QStringLiteral("t.dds")));
        exporter.exportModel(i, dir.filePath(QStringLiteral("m.obj")));
        describeResource(b, b.resource(i));
    }
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("raw.vrz"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("t.dds"))));
}

void TestFaults::notRegularFiles_data()
{
    QTest::addColumn<QString>("kind"); // fifo, folder, device
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo" << "not a regular file (a FIFO)";
    QTest::newRow("folder") << "folder" << "it is a folder";
    QTest::newRow("device") << "device" << "not a regular file (a device)";
}

// Every input is refused for what it is, without blocking on it.
void TestFaults::notRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir(path(QStringLiteral("kindsXXXXXX")));
    putInputs(dir.path());
    const auto make = [&](const QString &name) {
        const QString p = dir.filePath(name);
        if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(p).constData(), 0600) == 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(p));
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), p));
    };
    make(QStringLiteral("x.bndl"));
    make(QStringLiteral("x.dds"));
    make(QStringLiteral("file_0001.vrz"));

    QString error;
    BundleFile b;
    QVERIFY(!b.open(dir.filePath(QStringLiteral("x.bndl")), &error));
    QCOMPARE(error, reason);
    QVERIFY(!isReplacementFile(dir.filePath(QStringLiteral("file_0001.vrz")), &error));
    QCOMPARE(error, reason);
    QVERIFY(!convertDDSToRaw(dir.filePath(QStringLiteral("x.dds")), &error));
    QCOMPARE(error, reason);
    QVERIFY(!rebuildBundle(dir.filePath(QStringLiteral("b.bndl")), {QStringLiteral("file_0001.vrz")},
                           {{QStringLiteral("file_0001.vrz"), dir.filePath(QStringLiteral("file_0001.vrz"))}}, &error));
    QVERIFY2(error.endsWith(reason), qPrintable(error));

    const QString bundle = dir.filePath(QStringLiteral("x.bndl"));
    QCOMPARE(runCliIn({"list", bundle}, &error), int(CliUsageError));
    QCOMPARE(error, QStringLiteral("vrzbundle: cannot open bundle %1: %2").arg(bundle, reason));
    QCOMPARE(runCliIn({"extract", bundle, dir.filePath(QStringLiteral("out"))}, &error), int(CliUsageError));
    const QString replacement = dir.filePath(QStringLiteral("file_0001.vrz"));
    QCOMPARE(runCliIn({"assemble", dir.filePath(QStringLiteral("b.bndl")), replacement}, &error), int(CliUsageError));
    QVERIFY2(error.startsWith(QStringLiteral("vrzbundle: %1: %2").arg(replacement, reason)), qPrintable(error));
    const QString dds = dir.filePath(QStringLiteral("x.dds"));
    QCOMPARE(runCliIn({"dds2vrz", dds}, &error), int(CliItemFailed));
    QCOMPARE(error, QStringLiteral("%1: not converted: %2").arg(dds, reason));
}

void TestFaults::linkToAnInput_data()
{
    QTest::addColumn<QStringList>("args"); // {d}: the folder
    QTest::addColumn<QString>("link");     // the output name that leads to an input
    QTest::addColumn<QString>("to");       // the input it leads to
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("raw dump")
        << QStringList{"raw", "{d}/b.bndl", "{d}/out"} << "out/file_0000.vrz" << "b.bndl" << int(CliItemFailed)
        << "file_0000: could not write {d}/out/file_0000.vrz: it is the bundle being read";
    QTest::newRow("DDS export")
        << QStringList{"extract", "{d}/b.bndl", "{d}/out", "0"} << "out/file_0000.dds" << "b.bndl" << int(CliItemFailed)
        << "file_0000: could not write {d}/out/file_0000.dds: it is the bundle being read";
    QTest::newRow("rebuilt bundle")
        << QStringList{"assemble", "{d}/b.bndl", "{d}/file_0000.vrz"} << "b.bndl.temp" << "b.bndl" << int(CliItemFailed)
        << "{d}/b.bndl: not assembled: could not write {d}/b.bndl.temp: it is the bundle being read";
    QTest::newRow("converter over its DDS")
        << QStringList{"dds2vrz", "{d}/in.dds"} << "in.vrz" << "in.dds" << int(CliItemFailed)
        << "{d}/in.dds: not converted: could not write {d}/in.vrz: it is an input of this command";
    QTest::newRow("rebuilt bundle over a replacement")
        << QStringList{"assemble", "{d}/b.bndl", "{d}/file_0000.vrz"} << "b.bndl.temp" << "file_0000.vrz"
        << int(CliItemFailed)
        << "{d}/b.bndl: not assembled: could not write {d}/b.bndl.temp: it is an input of this command";
    QTest::newRow("side file over its replacement")
        << QStringList{"assemble", "{d}/b.bndl", "{d}/file_0000.vrz"} << "file_0000.vrzc_body" << "file_0000.vrz"
        << int(CliItemFailed)
        << "{d}/b.bndl: not assembled: Cannot write file_0000.vrzc_body: could not write {d}/file_0000.vrzc_body: "
           "it is an input of this command";
    QTest::newRow("import over its picture")
        << QStringList{"import", "{d}/b.bndl", "{d}/out", "0={d}/p.png"} << "out/file_0000.vrz" << "p.png"
        << int(CliItemFailed) << "file_0000: could not write {d}/out/file_0000.vrz: it is an input of this command";
    QTest::newRow("replace over its picture")
        << QStringList{"replace", "{d}/b.bndl", "0={d}/p.png"} << "b.bndl.temp" << "p.png" << int(CliUsageError)
        << "{d}/b.bndl: could not write {d}/b.bndl.temp: it is an input of this command";
    QTest::newRow("replace over the bundle")
        << QStringList{"replace", "{d}/b.bndl", "0={d}/p.png"} << "b.bndl.temp" << "b.bndl" << int(CliUsageError)
        << "{d}/b.bndl: could not write {d}/b.bndl.temp: it is the bundle being read";
    QTest::newRow("side file over the other side file")
        << QStringList{"assemble", "{d}/b.bndl", "{d}/file_0000.vrz"} << "file_0000.vrzc_body" << "file_0000.vrzc_hdr"
        << int(CliItemFailed)
        << "{d}/b.bndl: not assembled: Cannot write file_0000.vrzc_body: could not write {d}/file_0000.vrzc_body: "
           "it is an input of this command";
}

// A link at an output name never lets a write replace a file the command reads.
void TestFaults::linkToAnInput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, link);
    QFETCH(QString, to);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir dir(path(QStringLiteral("linkXXXXXX")));
    putInputs(dir.path());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    const QString bundlePath = dir.filePath(QStringLiteral("b.bndl"));
    const QByteArray bundleBefore = readAll(bundlePath);
    QVERIFY(QFile::link(dir.filePath(to), dir.filePath(link)));
    const QByteArray before = readAll(dir.filePath(to));
    args.replaceInStrings(QStringLiteral("{d}"), dir.path());
    QString err;
    QCOMPARE(runCliIn(args, &err), status);
    QVERIFY2(err.split(QLatin1Char('\n')).contains(QString(message).replace(QStringLiteral("{d}"), dir.path())),
             qPrintable(err));
    QCOMPARE(readAll(bundlePath), bundleBefore);
    // A side file the command wrote itself is the only input that may have changed.
    if (!to.endsWith(QLatin1String("c_hdr")))
        QCOMPARE(readAll(dir.filePath(to)), before);
    QVERIFY(QFileInfo(dir.filePath(link)).isSymLink());
}

// Results that cannot be delivered are a failure, with the reason.
void TestFaults::resultsToFullDevice()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    const QString bundle = path(QStringLiteral("full.bndl"));
    QVERIFY(writeFile(bundle, demoBundle()));
    // diff's statuses 0 and 1 are its answer, so lost results are trouble there.
    for (const auto &[args, status] :
         {std::pair{QStringList{"list", bundle}, CliItemFailed}, std::pair{QStringList{"info", bundle, "0"}, CliItemFailed},
          std::pair{QStringList{"verify", bundle}, CliItemFailed}, std::pair{QStringList{"list", "--json", bundle}, CliItemFailed},
          std::pair{QStringList{"diff", bundle, bundle}, CliUsageError}}) {
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(VRZBUNDLE_PATH), args);
        QVERIFY(p.waitForFinished(-1));
        QCOMPARE(p.exitCode(), int(status));
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()).trimmed(),
                 QStringLiteral("vrzbundle: write error: No space left on device"));
    }
}

void TestFaults::ddsHeadersATextureCannotHold_data()
{
    QTest::addColumn<QByteArray>("dds");
    QTest::addColumn<QString>("reason");
    const auto dxt1 = [](quint32 w, quint32 h, quint32 mips) { return ddsHeader(w, h, mips, 0x4, kDXT1, 0); };
    QTest::newRow("65537 x 1") << dxt1(65537, 1, 1) + QByteArray(1 << 16, '\0')
                               << "it is 65537 x 1 pixels; a texture is 1 to 65535 pixels wide and high";
    QTest::newRow("65536 x 65536") << dxt1(65536, 65536, 1)
                                   << "it is 65536 x 65536 pixels; a texture is 1 to 65535 pixels wide and high";
    QTest::newRow("0 x 4") << dxt1(0, 4, 1) << "it is 0 x 4 pixels; a texture is 1 to 65535 pixels wide and high";
    QTest::newRow("256 mip levels") << dxt1(4, 4, 256) + QByteArray(64, '\0')
                                    << "it has 256 mip levels; a texture holds at most 255";
    QTest::newRow("body over 2^24 - 1 bytes")
        << ddsHeader(2048, 2048, 1, 0x41, 0, 32)
        << "its pixel data of 16777216 bytes is more than the 16777215 bytes a bundle entry can hold";
}

// Refused before anything is written, with the reason; an existing output keeps its bytes.
void TestFaults::ddsHeadersATextureCannotHold()
{
    QFETCH(QByteArray, dds);
    QFETCH(QString, reason);
    const QString in = path(QStringLiteral("odd.dds"));
    const QString out = path(QStringLiteral("odd.vrz"));
    QVERIFY(writeFile(in, dds));
    QVERIFY(writeFile(out, "old"));
    QString error;
    QVERIFY(!convertDDSToRaw(in, &error));
    QCOMPARE(error, reason);
    QCOMPARE(readAll(out), QByteArray("old"));
}

// A command on one resource reads one entry, whatever the table declares: a sparse file of
// 4 GiB - 1 bytes declares 53,687,090 entries, which read whole would take gigabytes.
void TestFaults::oneResourceOfAHugeTable()
{
    const QString huge = path(QStringLiteral("huge.bndl"));
    {
        QFile f(huge);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray header(48, '\0');
        const quint32 count = (0xFFFFFFFFu - 48) / 80;
        std::memcpy(header.data() + 16, &count, 4);
        QCOMPARE(f.write(header), qint64(48));
        QVERIFY(f.resize(qint64(0xFFFFFFFFu)));
    }
    // In a child, so that its peak memory is its own.
    const ChildResult r = runLimited(qint64(1) << 40, [&](QString *error) {
        QString out;
        const int status = runCliIn({"info", huge, "53687089"}, error, &out);
        QFile statusFile(QStringLiteral("/proc/self/status"));
        qint64 peakKb = -1;
        if (statusFile.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : statusFile.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    peakKb = line.mid(6).trimmed().split(' ').first().toLongLong();
            }
        }
        *error = QStringLiteral("%1 kB %2").arg(peakKb).arg(out.section(QLatin1Char('\n'), 0, 0));
        return status == CliOk && peakKb >= 0 && peakKb < 512 * 1024;
    });
    QVERIFY(r.exited);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY2(r.error.endsWith(QLatin1String("File type: unknown (0)")), qPrintable(r.error));
    QFile::remove(huge);
}

// Nothing written and exit status 2 for an output folder that cannot be made and a replacement
// whose body no bundle entry can hold, as the help text says.
void TestFaults::exitStatusesAsDocumented()
{
    QTemporaryDir dir(path(QStringLiteral("exitXXXXXX")));
    putInputs(dir.path());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("afile")), "x"));
    QString err;
    QCOMPARE(runCliIn({"raw", dir.filePath(QStringLiteral("b.bndl")), dir.filePath(QStringLiteral("afile/out"))}, &err),
             int(CliUsageError));
    QCOMPARE(err, QStringLiteral("vrzbundle: cannot create directory %1: Not a directory")
                      .arg(dir.filePath(QStringLiteral("afile/out"))));

    const QString big = dir.filePath(QStringLiteral("file_0002.vrz"));
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArrayLiteral("VRZO") + bytes({1, 0, 0, 0}) + textureHeader(kARGB, 4, 4, 1));
        QVERIFY(f.resize(40 + 0x1000000));
    }
    const QStringList before = filesIn(dir.path());
    QCOMPARE(runCliIn({"assemble", dir.filePath(QStringLiteral("b.bndl")), big}, &err), int(CliUsageError));
    QVERIFY2(err.contains(QLatin1String("more than the 16777215 bytes a bundle entry can hold")), qPrintable(err));
    QCOMPARE(filesIn(dir.path()), before);
}

void TestFaults::wholeTablesStream_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::newRow("list") << QStringList{"list"} << int(CliOk);
    QTest::newRow("list --tsv") << QStringList{"list", "--tsv"} << int(CliOk);
    // Every entry of nothing is a part declared empty, one problem each.
    QTest::newRow("verify") << QStringList{"verify"} << int(CliItemFailed);
}

// The commands that walk every entry keep none: 2,000,000 entries (a sparse 160 MB table, which read
// whole is 216 MB of records) stay under 200 MB, as would any count.
void TestFaults::wholeTablesStream()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    const QString table = path(QStringLiteral("table.bndl"));
    if (!QFileInfo::exists(table)) {
        QByteArray header(48, '\0');
#ifdef __SANITIZE_ADDRESS__
        const quint32 count = 200000; // the sanitizers check the walk; the memory bound needs millions
#else
        const quint32 count = 2000000;
#endif
        std::memcpy(header.data() + 16, &count, 4);
        QVERIFY(writeSparse(table, header, 48 + qint64(count) * 80));
    }
    const ProgramRun run = runProgram(QStringLiteral(VRZBUNDLE_PATH), args << table);
    QCOMPARE(run.signal, 0);
    QCOMPARE(run.status, status);
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory in quarantine (256 MB), so its peak says nothing here.
    QVERIFY2(run.maxResidentKb < 200 * 1024, qPrintable(QStringLiteral("%1 kB").arg(run.maxResidentKb)));
#endif
}

// What a bundle declares costs only what it holds: png --jobs 256 on 300 textures that each declare
// 2 x (2^24 - 1) bytes stays under 1 GiB, raw pads without holding or writing the zeros, and a part that claims more
// stored bytes than any part can need is refused before they are read.
void TestFaults::memoryByWhatTheFileHolds()
{
    QTemporaryDir dir(path(QStringLiteral("declaredXXXXXX")));
    const QString bundle = dir.filePath(QStringLiteral("b.bndl"));
    QVERIFY(writeFile(bundle, buildBundle(overDeclared(300))));
    QVERIFY(QFileInfo(bundle).size() < 200 * 1024);
    // The address space is limited too, so that a run that would take gigabytes fails rather than
    // taking them from the machine.
    const ProgramRun png = runProgram(QStringLiteral(VRZBUNDLE_PATH),
                                      {"png", "--jobs", "256", bundle, dir.filePath(QStringLiteral("png"))},
                                      qint64(6) << 30);
    QCOMPARE(png.signal, 0);
    QVERIFY2(png.status == CliOk, qPrintable(png.errorOutput));
    QVERIFY2(png.maxResidentKb < 1024 * 1024, qPrintable(QStringLiteral("%1 kB").arg(png.maxResidentKb)));
    QCOMPARE(filesIn(dir.filePath(QStringLiteral("png"))).size(), 300);

    // raw pads each part to its declared 16 MiB, with a warning, and holds none of the zeros: four
    // workers that held them would need 128 MiB, and the files get holes, not written zeros.
    QVERIFY(writeFile(bundle, buildBundle(overDeclared(20))));
    const ProgramRun raw =
        runProgram(QStringLiteral(VRZBUNDLE_PATH), {"raw", "--jobs", "4", bundle, dir.filePath(QStringLiteral("raw"))});
    QCOMPARE(raw.signal, 0);
    QVERIFY2(raw.status == CliOk, qPrintable(raw.errorOutput));
#ifndef __SANITIZE_ADDRESS__
    QVERIFY2(raw.maxResidentKb < 96 * 1024, qPrintable(QStringLiteral("%1 kB").arg(raw.maxResidentKb)));
#endif
    const QStringList lines = raw.errorOutput.trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 20);
    QCOMPARE(lines.first(), QStringLiteral("file_0000: warning: header part inflates to 32 bytes, 16777215 declared: "
                                           "the rest written as zeros; body part inflates to 8 bytes, 16777215 "
                                           "declared: the rest written as zeros"));
    const QStringList dumps = filesIn(dir.filePath(QStringLiteral("raw")));
    QCOMPARE(dumps.size(), 20);
    const QString first = dir.filePath(QStringLiteral("raw/file_0000.vrz"));
    QCOMPARE(QFileInfo(first).size(), 2 * qint64(kSizeWordMask));
    QFile dump(first);
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QCOMPARE(dump.read(32), textureHeader(kDXT1, 4, 4, 1));
    QVERIFY(dump.seek(kSizeWordMask));
    QCOMPARE(dump.read(8), dxt1Block(0xF800, 0x001F, 0));
    qint64 blocks = 0;
    for (const QString &name : dumps) {
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(dir.filePath(QStringLiteral("raw/") + name)).constData(), &st) == 0);
        blocks += st.st_blocks;
    }
    QVERIFY2(blocks * 512 < 20 * 1024 * 1024, qPrintable(QStringLiteral("%1 blocks").arg(blocks)));

    // A body that claims 1.5 GiB of a sparse file's stored bytes.
    QByteArray bytes = buildBundle(overDeclared(1));
    const quint32 claimed = 0x60000000;
    std::memcpy(bytes.data() + sizeof(BundleHeader) + offsetof(BundleEntry, bodyPackedSize), &claimed, 4);
    QVERIFY(writeSparse(bundle, bytes, qint64(bytes.size()) + claimed));
    BundleFile b;
    QVERIFY(b.open(bundle));
    ByteVector out;
    QString error;
    QVERIFY(!b.inflatePart(0, ResourcePart::Body, out, &error));
    QCOMPARE(error, QStringLiteral("body part claims 1610612736 stored bytes, more than the 16782346 that any part of "
                                   "at most 16777215 unpacked bytes needs"));
    QVERIFY(unreadableReason(checkResource(b, 0)).startsWith(QLatin1String("body part claims 1610612736")));
}

// Threads the system will not give and memory it will not give end one item each, never the program:
// under a small address space, extract --jobs 256 works on the threads it gets, and a resource whose
// parts do not fit is one failure, "out of memory", among resources that are written or checked.
void TestFaults::noThreadNoMemory()
{
    if (!addressSpaceLimitsHold())
        QSKIP("address-space limits do not hold in a sanitizer build");
    QTemporaryDir dir(path(QStringLiteral("nothreadXXXXXX")));
    const QString many = dir.filePath(QStringLiteral("many.bndl"));
    std::vector<Resource> textures;
    for (int i = 0; i < 300; ++i)
        textures.push_back(textureResource(kDXT1, 4, 4, dxt1Block(quint16(i), 0, 0)));
    QVERIFY(writeFile(many, buildBundle(textures)));
    ChildLimits limits;
    limits.addressSpaceHeadroom = qint64(192) << 20; // room for a few dozen thread stacks of 8 MiB
    const ChildResult extract = runLimited(limits, [&](QString *error) {
        return runCliIn({"extract", "--jobs", "256", many, dir.filePath(QStringLiteral("dds"))}, error) == CliOk;
    });
    QVERIFY2(extract.exited, "extract ended on a thread it could not have");
    QVERIFY2(extract.ok, qPrintable(extract.error));
    QCOMPARE(filesIn(dir.filePath(QStringLiteral("dds"))).size(), 300);

    // The texture import takes its threads from the same pool: 256 asked for under the same limits
    // give the bytes of one, in the mip filter's 256 bands and the encoder's chunks alike.
    RgbaPicture tall(64, 16384);
    for (size_t i = 0; i < tall.rgba.size(); ++i)
        tall.rgba[i] = quint8(i * 7 / 5);
    TextureHeader target;
    const QByteArray headerBytes = textureHeader(kDXT5, 64, 16384, 15);
    std::memcpy(&target, headerBytes.constData(), sizeof(target));
    const auto replacement = [&](int threads, QByteArray &file, QString *error) {
        TextureImportOptions options;
        options.threads = threads;
        return makeReplacementFromPicture(target, tall, options, file, nullptr, error);
    };
    QByteArray alone;
    QString error;
    QVERIFY2(replacement(1, alone, &error), qPrintable(error));
    const ChildResult import = runLimited(limits, [&](QString *error) {
        QByteArray file;
        if (!replacement(256, file, error))
            return false;
        if (file != alone)
            *error = QStringLiteral("other bytes than on one thread");
        return file == alone;
    });
    QVERIFY2(import.exited, "the import ended on a thread it could not have");
    QVERIFY2(import.ok, qPrintable(import.error));

    // A model whose parts really unpack to 2^24 - 1 bytes each, between two small textures, checked by
    // a fresh process whose address space is what checking the textures alone needs plus 8 MiB.
    const QString small = dir.filePath(QStringLiteral("small.bndl"));
    QVERIFY(writeFile(small, buildBundle({textures[0], textures[1]})));
    qint64 limit = qint64(32) << 20;
    while (limit < (qint64(1) << 30) && runProgram(QStringLiteral(VRZBUNDLE_PATH), {"verify", small}, limit).status != 0)
        limit += qint64(8) << 20;
    const QString big = dir.filePath(QStringLiteral("big.bndl"));
    Resource model;
    model.type = ResourceModel;
    model.header = QByteArray(int(kSizeWordMask), '\0');
    model.body = model.header;
    QVERIFY(writeFile(big, buildBundle({textures[0], model, textures[1]})));
    const QString report = dir.filePath(QStringLiteral("verify.txt"));
    const ProgramRun verify =
        runProgram(QStringLiteral(VRZBUNDLE_PATH), {"verify", big}, limit + (qint64(8) << 20), report);
    QCOMPARE(verify.signal, 0);
    QCOMPARE(verify.status, int(CliItemFailed));
    QCOMPARE(verify.errorOutput, QString());
    QCOMPARE(readAll(report), QByteArray("file_0001: out of memory\n3 resources checked, 1 problem\n"));
}

void TestFaults::ddsPictureReadByItsHeader_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("line"); // on stdout for a success, stderr for a failure
    const QByteArray top = QByteArray(256 * 256 / 2, '\x11');
    QTest::newRow("40 GiB, the texture's own levels first")
        << ddsHeader(256, 256, 1, 0x4, kDXT1, 0) + top << (qint64(40) << 30)
        << "{d}/out/file_0000.vrz: DXT1 256 x 256, 1 level, pixel data taken unchanged from {d}/big.dds";
    QTest::newRow("3 GiB of 32-bit pixels")
        << ddsHeader(28000, 28000, 1, 0x41, 0, 32) << qint64(128) + qint64(28000) * 28000 * 4
        << "file_0000: {d}/big.dds: the DDS picture is 28000 x 28000, more pixels than this program reads";
}

// A DDS picture is read by its header: the levels the import needs, once the file is known to hold
// every level the header names; a file of gigabytes is never read whole.
void TestFaults::ddsPictureReadByItsHeader()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, size);
    QFETCH(QString, line);
    QTemporaryDir dir(path(QStringLiteral("bigddsXXXXXX")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("b.bndl")),
                      buildBundle({textureResource(kDXT1, 256, 256, dxt1Block(0xF800, 0, 0))})));
    QVERIFY(writeSparse(dir.filePath(QStringLiteral("big.dds")), head, size));
    ChildLimits limits;
    limits.addressSpaceHeadroom = qint64(512) << 20;
    const ChildResult r = runLimited(limits, [&](QString *error) {
        QString out;
        runCliIn({"import", "--resize", dir.filePath(QStringLiteral("b.bndl")), dir.filePath(QStringLiteral("out")),
                  "0=" + dir.filePath(QStringLiteral("big.dds"))},
                 error, &out);
        *error = out + *error;
        return true;
    });
    QVERIFY2(r.exited, "the import ended on memory it could not have");
    QCOMPARE(r.error, line.replace(QStringLiteral("{d}"), dir.path()));
}

// A legal size can mean minutes of work: the import shows each level as it goes and Ctrl+C stops it,
// removing what it had begun to write, with a reason and a status of its own.
void TestFaults::importStopsOnInterrupt()
{
    QTemporaryDir dir(path(QStringLiteral("interruptXXXXXX")));
    Resource texture = textureResource(kDXT1, 4, 4, dxt1Block(0xF800, 0, 0));
    texture.header = textureHeader(kDXT1, 8192, 4092, 1);
    const QString bundle = dir.filePath(QStringLiteral("b.bndl"));
    QVERIFY(writeFile(bundle, buildBundle({texture})));
    QVERIFY(QFileInfo(bundle).size() < 1024);
    // Noise, so that every block is a real fit: minutes of work if Ctrl+C were not heeded.
    QImage picture(64, 64, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            picture.setPixel(x, y, 0xFF000000u | (seed >> 8));
        }
    }
    QVERIFY(picture.save(dir.filePath(QStringLiteral("p.png"))));
    const QString out = dir.filePath(QStringLiteral("out"));
    const ChildResult r = runLimited(-1, [&](QString *error) {
        QString o;
        QString e;
        QTextStream outStream(&o);
        QTextStream errStream(&e);
        CliOptions options;
        options.showProgress = true;
        options.progressDelayMs = 0;
        // Ctrl+C as the first level is being encoded, however fast the machine encodes it.
        options.onProgress = [](const QString &text) {
            if (text.contains(QLatin1String("encoding level 1 of")))
                ::raise(SIGINT);
        };
        const int status = runCli({"import", "--resize", bundle, out, "0=" + dir.filePath(QStringLiteral("p.png"))},
                                  outStream, errStream, options);
        errStream.flush();
        *error = e;
        return status == CliInterrupted;
    });
    QVERIFY2(r.exited, "Ctrl+C ended the import without cleaning up");
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY2(r.error.contains(QLatin1String("import: file_0000 (1 of 1): ")),
             qPrintable(r.error));
    QVERIFY2(r.error.trimmed().endsWith(
                 QLatin1String("vrzbundle: interrupted: the files not listed above were not written")),
             qPrintable(r.error));
    QCOMPARE(filesIn(out), QStringList());
}

void TestFaults::cutPictures_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("percent"); // of the file that is kept
    QTest::addColumn<QString>("reason");
    QTest::newRow("BMP cut to half") << QByteArray("BMP") << 50 << "its BMP header says its pixels end at byte";
    QTest::newRow("JPEG cut to 60 %") << QByteArray("JPEG") << 60
                                      << "it did not decode to its end: Corrupt JPEG data: premature end of data segment";
    QTest::newRow("PNG cut to 60 %") << QByteArray("PNG") << 60 << "the PNG data stops before its IEND chunk";
}

// A picture the decoder could not read to its end is refused, in words that say why.
void TestFaults::cutPictures()
{
    QFETCH(QByteArray, format);
    QFETCH(int, percent);
    QFETCH(QString, reason);
    QTemporaryDir dir(path(QStringLiteral("cutpicXXXXXX")));
    putInputs(dir.path());
    const QByteArray whole = pictureFile(format.constData());
    const QString picture = dir.filePath(QStringLiteral("cut.") + QString::fromLatin1(format.toLower()));
    QVERIFY(writeFile(picture, whole.left(whole.size() * percent / 100)));
    QString err;
    QCOMPARE(runCliIn({"import", dir.filePath(QStringLiteral("b.bndl")), dir.filePath(QStringLiteral("out")),
                       QStringLiteral("0=") + picture},
                      &err),
             int(CliItemFailed));
    QVERIFY2(err.startsWith(QStringLiteral("file_0000: cannot read %1 as a picture (").arg(picture)), qPrintable(err));
    QVERIFY2(err.contains(reason), qPrintable(err));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/file_0000.vrz"))));
}

// The picture is opened once, so nothing put at its name after that open (a FIFO, another file) can
// make import wait or read something else. Every open of a name in the folder is counted as it
// happens, so the check needs no clock.
void TestFaults::pictureOpenedOnce()
{
    QTemporaryDir dir(path(QStringLiteral("openXXXXXX")));
    putInputs(dir.path());
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_OPEN) >= 0);
    QString err;
    QCOMPARE(runCliIn({"import", dir.filePath(QStringLiteral("b.bndl")), dir.filePath(QStringLiteral("out")),
                       "0=" + dir.filePath(QStringLiteral("p.png"))},
                      &err),
             int(CliOk));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("out/file_0000.vrz"))));
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof(events))) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            opens += event->len && qstrcmp(event->name, "p.png") == 0 ? 1 : 0;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    QCOMPARE(opens, 1);
}

void TestFaults::demoMakerArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output"); // how stdout and stderr begin, one after the other; "": silent
    QTest::addColumn<QStringList>("made");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "usage: vrzmakedemo OUTPUT" << QStringList();
    QTest::newRow("-h after the name") << QStringList{"d.bndl", "-h"} << 0 << "usage: vrzmakedemo OUTPUT"
                                       << QStringList();
    QTest::newRow("an unknown option") << QStringList{"--bundle", "d.bndl"} << 2
                                       << "vrzmakedemo: unknown option '--bundle'" << QStringList();
    QTest::newRow("no name") << QStringList() << 2 << "usage: vrzmakedemo OUTPUT" << QStringList();
    QTest::newRow("a name") << QStringList{"d.bndl"} << 0 << "" << QStringList{"d.bndl"};
    QTest::newRow("a name like an option, after --") << QStringList{"--", "--help"} << 0 << ""
                                                     << QStringList{"--help"};
}

// The demo maker takes options for what they are, never for the name of the bundle to write.
void TestFaults::demoMakerArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QStringList, made);
    QTemporaryDir dir(path(QStringLiteral("demoXXXXXX")));
    QProcess run;
    run.setWorkingDirectory(dir.path());
    run.start(QStringLiteral(MAKEDEMO_PATH), args);
    QVERIFY(run.waitForFinished(-1));
    QCOMPARE(run.exitCode(), status);
    const QString said = QString::fromLocal8Bit(run.readAllStandardOutput() + run.readAllStandardError());
    QVERIFY2(output.isEmpty() ? said.isEmpty() : said.startsWith(output), qPrintable(said));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), made);
    for (const QString &name : made) {
        BundleFile demo;
        QVERIFY(demo.open(dir.filePath(name)));
    }
}

void TestFaults::closedStandardDescriptors_data()
{
    QTest::addColumn<QString>("script"); // $V vrzbundle, $W the window, $D the folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderr");
    QTest::newRow("dds2vrz, stdout closed")
        << R"("$V" dds2vrz "$D/in.dds" >&-)" << 1 << "vrzbundle: write error: Bad file descriptor";
    QTest::newRow("version, stdout closed") << R"("$V" --version >&-)" << 1
                                            << "vrzbundle: write error: Bad file descriptor";
    QTest::newRow("the window's version, stdout closed")
        << R"("$W" --version >&-)" << 1 << "VRZBundleExplorer: write error: Bad file descriptor";
    QTest::newRow("extract on two threads, stdout and stderr closed")
        << R"("$V" extract --jobs 2 "$D/b.bndl" "$D/out" 0 1 2 7 >&- 2>&-)" << 1 << "";
    QTest::newRow("verify, every standard descriptor closed")
        << R"("$V" verify "$D/b.bndl" <&- >&- 2>&-)" << 1 << "";
}

// A closed stdout or stderr is never taken by a file the program opens, and results that could not
// be printed are a write error.
void TestFaults::closedStandardDescriptors()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(QString, stderr);
    QTemporaryDir dir(path(QStringLiteral("stdXXXXXX")));
    putInputs(dir.path());
    QString err;
    QCOMPARE(runCliIn({"extract", dir.filePath(QStringLiteral("b.bndl")), dir.filePath(QStringLiteral("ref")), "0",
                       "1"},
                      &err),
             int(CliOk));
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("V"), QStringLiteral(VRZBUNDLE_PATH));
    env.insert(QStringLiteral("W"), QStringLiteral(WINDOW_PATH));
    env.insert(QStringLiteral("D"), dir.path());
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    QVERIFY(run.waitForFinished(-1));
    QCOMPARE(run.exitCode(), status);
    QCOMPARE(QString::fromLocal8Bit(run.readAllStandardError()).trimmed(), stderr);
    // No message went into an output file.
    for (const QString &name : filesIn(dir.filePath(QStringLiteral("out"))))
        QCOMPARE(readAll(dir.filePath(QStringLiteral("out/") + name)), readAll(dir.filePath(QStringLiteral("ref/") + name)));
}

void TestFaults::namesThatAreNotUtf8_data()
{
    // $X is the byte 0xFF, which no UTF-8 text holds; $V vrzbundle, $D the folder. Each script must
    // succeed and make the file named last, and nothing of the name Qt would make of it (U+FFFD).
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("made");
    QTest::newRow("extract into a new folder, named in its own bytes")
        << R"(said=$("$V" extract "$D/b.bndl" "$D/dir$X" 0) && test "$said" = "1 file written to $D/dir$X")"
        << "dir$X/file_0000.dds";
    QTest::newRow("dds2vrz") << R"(cp "$D/in.dds" "$D/in$X.dds" && "$V" dds2vrz "$D/in$X.dds")" << "in$X.vrz";
    QTest::newRow("import of a picture into a new folder")
        << R"(cp "$D/p.png" "$D/p$X.png" && "$V" import "$D/b.bndl" "$D/imp$X" "0=$D/p$X.png")"
        << "imp$X/file_0000.vrz";
    QTest::newRow("replace in a bundle") << R"(cp "$D/b.bndl" "$D/b$X.bndl" && "$V" replace "$D/b$X.bndl" "0=$D/p.png")"
                                         << "b$X.bndl.temp";
    QTest::newRow("assemble with a replacement")
        << R"(mkdir "$D/r$X" && cp "$D/file_0000.vrz" "$D/r$X/" && "$V" assemble "$D/b.bndl" "$D/r$X/file_0000.vrz")"
        << "r$X/file_0000.vrzc_body";
}

void TestFaults::namesThatAreNotUtf8()
{
    QFETCH(QString, script);
    QFETCH(QString, made);
    QTemporaryDir dir(path(QStringLiteral("bytesXXXXXX")));
    putInputs(dir.path());
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("V"), QStringLiteral(VRZBUNDLE_PATH));
    env.insert(QStringLiteral("D"), dir.path());
    run.setProcessEnvironment(env);
    // Qt cannot name what the script made, so the script removes it again.
    const QString check = QStringLiteral(R"(X=$(printf '\377'); Q=$(printf '\357\277\275'); %1 && test -f "$D/%2" && )"
                                         R"(! ls "$D" | grep -q "$Q"; ok=$?; rm -rf "$D"/*"$X"*; exit $ok)")
                              .arg(script, made);
    run.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), check});
    QVERIFY(run.waitForFinished(-1));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
}

// An entry or a part that cannot be read is a failure with its reason in every command.
void TestFaults::unreadableEntriesAndParts()
{
    QTemporaryDir dir(path(QStringLiteral("entryXXXXXX")));
    putInputs(dir.path());
    const QString bundlePath = dir.filePath(QStringLiteral("b.bndl"));
    const QString cutPath = dir.filePath(QStringLiteral("cut.bndl"));
    const QByteArray bundle = readAll(bundlePath);
    QVERIFY(writeFile(cutPath, bundle.left(bundle.size() / 2)));

    // Cut while open on one entry at a time, as info and the one-index exports read it.
    BundleFile b;
    BundleFile::OpenOptions options;
    options.table = BundleFile::EntryTable::OnDemand;
    QVERIFY(b.open(bundlePath, options));
    QVERIFY(QFile::resize(bundlePath, 48));
    const QString problem = b.entryProblem(0);
    QVERIFY2(problem.startsWith(QLatin1String("its entry cannot be read: the bundle file changed on disk: it now has 48 "
                                              "bytes")),
             qPrintable(problem));
    QString error;
    ByteVector out;
    QVERIFY(!b.inflatePart(0, ResourcePart::Header, out, &error));
    QCOMPARE(error, problem);
    QCOMPARE(checkResource(b, 0).front().text, problem);
    ExportOptions one;
    one.workers = 1;
    QStringList failures;
    exportResources(b, dir.filePath(QStringLiteral("out")), {0},
                    [&](const ExportItem &item) { failures << item.error; }, {}, one);
    QCOMPARE(failures, QStringList{problem});

    // A part the file does not hold: info says why its CRC is missing, and fails.
    QCOMPARE(runCliIn({"info", cutPath, "0"}, &error), int(CliItemFailed));
    QVERIFY2(error.startsWith(QLatin1String("file_0000: no CRC: body part lies outside the file")), qPrintable(error));
}

void TestFaults::leftoversOfKilledRuns_data()
{
    QTest::addColumn<QStringList>("args");  // {d}: the folder
    QTest::addColumn<QString>("leftover");  // what a killed run left; a folder ends in '/'
    QTest::addColumn<QString>("folder");    // where the runs write
    QTest::addColumn<bool>("otherRunLive"); // another run holds the folder meanwhile
    for (const bool live : {false, true}) {
        const char *suffix = live ? ", another run live" : "";
        QTest::addRow("replace's work folder%s", suffix)
            << QStringList{"replace", "{d}/b.bndl", "0={d}/p.png"} << ".b.bndl.vrzreplace-AbC123/" << "" << live;
        QTest::addRow("replace's work folder of a long name%s", suffix)
            << QStringList{"replace", "{d}/b.bndl", "0={d}/p.png"} << ".vrzreplace-AbC123/" << "" << live;
        QTest::addRow("assemble's temporary%s", suffix)
            << QStringList{"assemble", "{d}/b.bndl", "{d}/file_0000.vrz"} << ".b.bndl.temp.vrzpart-AbC123" << ""
            << live;
        QTest::addRow("assemble's side-file temporary%s", suffix)
            << QStringList{"assemble", "{d}/b.bndl", "{d}/file_0000.vrz"} << ".file_0000.vrzc_body.vrzpart-AbC123"
            << "" << live;
        QTest::addRow("extract's temporary%s", suffix)
            << QStringList{"extract", "{d}/b.bndl", "{d}/out", "0"} << "out/.file_0000.dds.vrzpart-AbC123" << "out"
            << live;
    }
    // A save's work folder beside its output goes under the output's own lock, whatever else
    // writes into that folder meanwhile.
    QTest::newRow("replace --output's work folder")
        << QStringList{"replace", "--output", "{d}/out/o.bndl", "{d}/b.bndl", "0={d}/p.png"}
        << "out/.o.bndl.vrzreplace-AbC123/" << "out" << false;
    QTest::newRow("replace's work folder beside BUNDLE.temp")
        << QStringList{"replace", "{d}/b.bndl", "0={d}/p.png"} << ".b.bndl.temp.vrzreplace-AbC123/" << "" << false;
}

// What a killed run left goes with the next run of the command, unless another run is still
// writing there: then the files stay (they may be that run's), and the command still does its work.
void TestFaults::leftoversOfKilledRuns()
{
    QFETCH(QStringList, args);
    QFETCH(QString, leftover);
    QFETCH(QString, folder);
    QFETCH(bool, otherRunLive);
    QTemporaryDir dir(path(QStringLiteral("leftXXXXXX")));
    putInputs(dir.path());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    const QString left = dir.filePath(leftover);
    if (leftover.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(left));
        QVERIFY(writeFile(left + QStringLiteral("file_0000.vrz"), replacementFile()));
    } else {
        QVERIFY(writeFile(left, "half a file"));
    }
    std::unique_ptr<FolderClaim> other;
    if (otherRunLive)
        other = std::make_unique<FolderClaim>(dir.filePath(folder), [] {});
    args.replaceInStrings(QStringLiteral("{d}"), dir.path());
    QString err;
    QCOMPARE(runCliIn(args, &err), int(CliOk));
    QCOMPARE(QFileInfo::exists(left), otherRunLive);
    other.reset();
    QCOMPARE(runCliIn(args, &err), int(CliOk));
    QVERIFY(!QFileInfo::exists(left));
    // Nothing hidden of the program's own stays after a run that finished.
    for (const QString &name : filesIn(dir.path()))
        QVERIFY2(!name.contains(QLatin1String(".vrz")) || !QFileInfo(name).fileName().startsWith(QLatin1Char('.')),
                 qPrintable(name));
}

void TestFaults::killedRuns_data()
{
    QTest::addColumn<QStringList>("args"); // {d}: the folder
    QTest::addColumn<QString>("mark");     // how what the run leaves beside the bundle begins
    QTest::addColumn<QString>("output");   // the rebuilt bundle
    // The kill comes at the rebuilt bundle's last write rather than between the side files and it.
    QTest::addColumn<bool>("atItsLastWrite");
    QTest::newRow("replace") << QStringList{"replace", "{d}/b.bndl", "0={d}/p.png"} << ".b.bndl.vrzreplace-"
                             << "b.bndl.temp" << false;
    QTest::newRow("assemble") << QStringList{"assemble", "{d}/b.bndl", "{d}/file_0000.vrz"} << ".b.bndl.temp.vrzpart-"
                              << "b.bndl.temp" << false;
    QTest::newRow("replace --output")
        << QStringList{"replace", "--output", "{d}/o.bndl", "{d}/b.bndl", "0={d}/p.png"} << ".o.bndl.vrzreplace-"
        << "o.bndl" << true;
    QTest::newRow("replace into BUNDLE.temp") << QStringList{"replace", "{d}/b.bndl", "0={d}/p.png"}
                                              << ".b.bndl.temp.vrzreplace-" << "b.bndl.temp" << true;
}

// A run killed while it writes its hidden work beside the bundle: the next run removes it. The kill
// comes from a file-size limit between what the run writes before its rebuilt bundle and that
// bundle (SIGXFSZ ends a process by default), so it lands at the same write on any machine.
void TestFaults::killedRuns()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mark);
    QFETCH(QString, output);
    QFETCH(bool, atItsLastWrite);
    QTemporaryDir dir(path(QStringLiteral("killXXXXXX")));
    putInputs(dir.path());
    if (atItsLastWrite) {
        // 64 KiB of noise more in the bundle, so that the rebuilt bundle is larger than any file
        // the run writes before it (the replacement holds the texture unpacked).
        std::vector<Resource> resources = bigResources();
        Resource material;
        material.type = 2;
        material.header = noise(65536, 9);
        material.hasBody = false;
        resources.push_back(material);
        QVERIFY(writeFile(dir.filePath(QStringLiteral("b.bndl")), buildBundle(resources)));
    }
    args.replaceInStrings(QStringLiteral("{d}"), dir.path());
    const auto leftovers = [&] {
        return QDir(dir.path()).entryList({mark + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    // A whole run first, for the sizes: the side files it leaves must fit under the limit, the
    // rebuilt bundle not.
    QString err;
    QCOMPARE(runCliIn(args, &err), int(CliOk));
    const QString rebuilt = dir.filePath(output);
    const qint64 bundleSize = QFileInfo(rebuilt).size();
    qint64 before = 0;
    for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("*c_hdr"), QStringLiteral("*c_body")}))
        before = std::max(before, QFileInfo(dir.filePath(name)).size());
    QVERIFY2(before + 1 < bundleSize, qPrintable(QStringLiteral("%1, %2").arg(before).arg(bundleSize)));
    // The replacement's own files in replace's work folder are smaller than the bundle that holds it.
    QVERIFY(!atItsLastWrite || QFileInfo(dir.filePath(QStringLiteral("file_0000.vrz"))).size() < bundleSize - 1);
    QVERIFY(QFile::remove(rebuilt));
    QProcess run;
    const rlim_t limit = atItsLastWrite ? rlim_t(bundleSize - 1) : rlim_t(before + bundleSize) / 2;
    run.setChildProcessModifier([limit] {
        const struct rlimit size{limit, limit};
        const struct rlimit core{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::setrlimit(RLIMIT_CORE, &core);
        ::signal(SIGXFSZ, SIG_DFL);
    });
    run.start(QStringLiteral(VRZBUNDLE_PATH), args);
    QVERIFY(run.waitForFinished(-1));
    QCOMPARE(run.exitStatus(), QProcess::CrashExit);
    QVERIFY2(!leftovers().isEmpty(), "the killed run left no hidden work");
    QCOMPARE(runCliIn(args, &err), int(CliOk));
    QCOMPARE(leftovers(), QStringList());
}

void TestFaults::namesNearTheLimit_data()
{
    // {n}: a name that fills the 255 bytes a file name may have with what the command adds to it.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("made");
    const QString dds = QString(251, QLatin1Char('d'));
    const QString bundle = QString(245, QLatin1Char('b')) + QStringLiteral(".bndl");
    QTest::newRow("dds2vrz") << QStringList{"dds2vrz", "{d}/" + dds + ".dds"} << dds + ".vrz";
    QTest::newRow("assemble") << QStringList{"assemble", "{d}/" + bundle, "{d}/file_0000.vrz"} << bundle + ".temp";
    QTest::newRow("replace") << QStringList{"replace", "{d}/" + bundle, "0={d}/p.png"} << bundle + ".temp";
}

// The hidden temporary or work folder of a name near the limit falls back to a short name.
void TestFaults::namesNearTheLimit()
{
    QFETCH(QStringList, args);
    QFETCH(QString, made);
    QTemporaryDir dir(path(QStringLiteral("longXXXXXX")));
    putInputs(dir.path());
    QCOMPARE(QFile::encodeName(made).size(), 255);
    for (const QString &input : args.mid(1)) {
        const QString name = QFileInfo(input.section(QLatin1Char('='), -1)).fileName();
        if (name.size() > 200)
            QVERIFY(QFile::copy(dir.filePath(name.endsWith(QLatin1String(".dds")) ? QStringLiteral("in.dds")
                                                                                   : QStringLiteral("b.bndl")),
                                dir.filePath(name)));
    }
    args.replaceInStrings(QStringLiteral("{d}"), dir.path());
    QString err;
    QCOMPARE(runCliIn(args, &err), int(CliOk));
    QVERIFY(QFileInfo(dir.filePath(made)).isFile());
    for (const QString &name : QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
}

void TestFaults::rebuiltBundleByTheWritersRules_data()
{
    QTest::addColumn<QStringList>("args"); // {d}: the folder
    QTest::addColumn<QString>("kind");     // what stands at BUNDLE.temp: mode600, link, folder
    for (const char *kind : {"mode600", "link", "folder"}) {
        QTest::addRow("assemble, %s", kind) << QStringList{"assemble", "{d}/b.bndl", "{d}/file_0000.vrz"} << kind;
        QTest::addRow("replace, %s", kind) << QStringList{"replace", "{d}/b.bndl", "0={d}/p.png"} << kind;
    }
}

// assemble and replace put BUNDLE.temp in place by one rule, the writer's: an old file's mode is
// kept, a link is kept and the file it leads to replaced, a folder in the way is named as such.
void TestFaults::rebuiltBundleByTheWritersRules()
{
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    QTemporaryDir dir(path(QStringLiteral("rulesXXXXXX")));
    putInputs(dir.path());
    const QString temp = dir.filePath(QStringLiteral("b.bndl.temp"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.bndl"));
    if (kind == QLatin1String("mode600")) {
        QVERIFY(writeFile(temp, "old"));
        QVERIFY(::chmod(QFile::encodeName(temp).constData(), 0600) == 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(writeFile(elsewhere, "old"));
        QVERIFY(QFile::link(elsewhere, temp));
    } else {
        QVERIFY(QDir().mkpath(temp));
    }
    args.replaceInStrings(QStringLiteral("{d}"), dir.path());
    QString err;
    const int status = runCliIn(args, &err);
    if (kind == QLatin1String("folder")) {
        QVERIFY(status != CliOk);
        QVERIFY2(err.contains(QStringLiteral("could not write %1: a folder of that name is in the way").arg(temp)),
                 qPrintable(err));
        return;
    }
    QVERIFY2(status == CliOk, qPrintable(err));
    const QString result = kind == QLatin1String("link") ? elsewhere : temp;
    BundleFile rebuilt;
    QVERIFY(rebuilt.open(result));
    QCOMPARE(rebuilt.resourceCount(), 3);
    if (kind == QLatin1String("link"))
        QVERIFY(QFileInfo(temp).isSymLink());
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(result).constData(), &st) == 0);
    if (kind == QLatin1String("mode600"))
        QCOMPARE(int(st.st_mode & 0777), 0600);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "test_faults.moc"
