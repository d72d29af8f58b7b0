// The export loop's batches: a file that fails in the middle of a batch, a run killed before its batch
// was made durable, and the same output whatever the number of workers.
#include "commands.h"
#include "commands/batchexport.h"
#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/durablebatch.h"
#include "clilines.h"
#include "fixtures.h"
#include "limitedchild.h"
#include "pictures/texturepng.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

using namespace fixtures;
using namespace vrz;

namespace {

// count resources of every kind the loops meet: textures, models, a material, an unknown type, and
// every seventh one broken (a body that does not inflate), so failures are spread through the list.
std::vector<Resource> mixed(int count)
{
    std::vector<Resource> resources;
    for (int i = 0; i < count; ++i) {
        Resource r;
        switch (i % 4) {
        case 0:
            r = textureResource(kARGB, 16, 8, QByteArray(4, '\0'));
            r.body = noise(16 * 8 * 4, quint32(i));
            break;
        case 1: {
            ModelMeshIn mesh;
            mesh.vertices.resize(3 + size_t(i));
            for (size_t v = 0; v < mesh.vertices.size(); ++v) {
                mesh.vertices[v].x = qint16(v * 101 + size_t(i));
                mesh.strip.push_back(quint16(v));
            }
            r = modelResource({mesh});
            break;
        }
        case 2:
            r.type = 2;
            r.header = noise(100 + i, quint32(i));
            r.hasBody = false;
            break;
        default:
            r.type = 9;
            r.header = noise(50, quint32(i));
            r.body = noise(200 + i, quint32(i) + 1000);
        }
        if (i % 7 == 6 && r.hasBody)
            r.storedBody = QByteArray("not a zlib stream");
        resources.push_back(r);
    }
    return resources;
}

int temporariesIn(const QString &dir)
{
    int n = 0;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        n += AtomicFile::isTemporaryName(name) ? 1 : 0;
    return n;
}

// The loops as the window and vrzbundle call them.
using Loop = std::function<ExportSummary(const BundleFile &, const QString &, const std::vector<int> &,
                                         const ExportItemDone &, const ExportOptions &)>;
Loop rawLoop()
{
    return [](const BundleFile &b, const QString &dir, const std::vector<int> &indices, const ExportItemDone &done,
              const ExportOptions &options) { return exportRawResources(b, dir, indices, done, {}, options); };
}
Loop extractLoop()
{
    return [](const BundleFile &b, const QString &dir, const std::vector<int> &indices, const ExportItemDone &done,
              const ExportOptions &options) { return exportResources(b, dir, indices, done, {}, options); };
}

struct Run
{
    ExportSummary summary;
    QStringList lines; // one per resource: its file, or its failure
};

Run runLoop(const Loop &loop, const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
            int workers)
{
    Run run;
    ExportOptions options;
    options.workers = workers;
    run.summary = loop(bundle, dir, indices,
                       [&run](const ExportItem &item) {
                           run.lines << QStringLiteral("%1 %2 %3")
                                            .arg(item.index)
                                            .arg(QDir(item.path).dirName(), item.ok ? QStringLiteral("ok") : item.error);
                       },
                       options);
    return run;
}

int runCliIn(const QStringList &args, QString *out, QString *err)
{
    QTextStream outStream(out);
    QTextStream errStream(err);
    const int status = runCli(args, outStream, errStream);
    outStream.flush();
    errStream.flush();
    return status;
}

} // namespace

class TestBatchWrite : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    QString m_Bundle;

private slots:
    void initTestCase();
    void middleFileFails_data();
    void middleFileFails();
    void killedBeforeTheBatchIsDurable();
    void everyWriterHandsItsFilesToTheBatch_data();
    void everyWriterHandsItsFilesToTheBatch();
    void sameOutputWhateverTheWorkers_data();
    void sameOutputWhateverTheWorkers();
    void askedAsEachResourceIsDone_data();
    void askedAsEachResourceIsDone();
};

void TestBatchWrite::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    m_Bundle = m_Dir.filePath(QStringLiteral("mixed.bndl"));
    QVERIFY(writeFile(m_Bundle, buildBundle(mixed(60))));
}

void TestBatchWrite::middleFileFails_data()
{
    QTest::addColumn<bool>("sizeLimit"); // else a folder stands where the middle file goes
    QTest::addColumn<int>("workers");
    for (const int workers : {1, 3}) {
        QTest::addRow("folder in the way, %d workers", workers) << false << workers;
        QTest::addRow("file-size limit, %d workers", workers) << true << workers;
    }
}

// Three textures written as one batch, the middle one's file failing: the others are written, the
// failed one keeps its old bytes, its line says why, and no temporary file is left.
void TestBatchWrite::middleFileFails()
{
    QFETCH(bool, sizeLimit);
    QFETCH(int, workers);
    // The middle texture is big, the others small, so a file-size limit between them stops only it.
    std::vector<Resource> resources(3, textureResource(kARGB, 8, 8, QByteArray(4, '\x11')));
    resources[1] = textureResource(kARGB, 128, 128, QByteArray(4, '\0'));
    resources[1].body = noise(128 * 128 * 4, 7);
    QTemporaryDir dir(m_Dir.filePath(QStringLiteral("middleXXXXXX")));
    const QString bundlePath = dir.filePath(QStringLiteral("b.bndl"));
    QVERIFY(writeFile(bundlePath, buildBundle(resources)));
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString expected = dir.filePath(QStringLiteral("expected"));
    BundleFile bundle;
    QVERIFY(bundle.open(bundlePath));
    QVERIFY(QDir().mkpath(expected));
    QCOMPARE(runLoop(extractLoop(), bundle, expected, {0, 1, 2}, 1).summary.failed, 0);

    QVERIFY(QDir().mkpath(out));
    for (const char *name : {"file_0000.dds", "file_0001.dds", "file_0002.dds"})
        QVERIFY(writeFile(out + QLatin1Char('/') + QLatin1String(name), QByteArray("old")));
    QString reason = QStringLiteral("File too large");
    if (!sizeLimit) {
        QVERIFY(QFile::remove(out + QStringLiteral("/file_0001.dds")));
        QVERIFY(QDir().mkpath(out + QStringLiteral("/file_0001.dds")));
        reason = QStringLiteral("a folder of that name is in the way");
    }

    const ChildResult child = runLimited(sizeLimit ? 64 * 1024 : -1, [&](QString *text) {
        const Run run = runLoop(extractLoop(), bundle, out, {0, 1, 2}, workers);
        *text = run.lines.join(QLatin1Char('\n'));
        return run.summary.written == 2 && run.summary.failed == 1;
    });
    QVERIFY(child.exited);
    QVERIFY2(child.ok, qPrintable(child.error));
    const QStringList lines = child.error.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("0 file_0000.dds ok"));
    QVERIFY2(lines[1].startsWith(QLatin1String("1 file_0001.dds could not write ")) && lines[1].endsWith(reason),
             qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("2 file_0002.dds ok"));

    QCOMPARE(readAll(out + QStringLiteral("/file_0000.dds")), readAll(expected + QStringLiteral("/file_0000.dds")));
    QCOMPARE(readAll(out + QStringLiteral("/file_0002.dds")), readAll(expected + QStringLiteral("/file_0002.dds")));
    if (sizeLimit)
        QCOMPARE(readAll(out + QStringLiteral("/file_0001.dds")), QByteArray("old"));
    else
        QVERIFY(QFileInfo(out + QStringLiteral("/file_0001.dds")).isDir());
    QCOMPARE(temporariesIn(out), 0);
}

// A run killed part of the way through its batch: nothing it wrote has reached a final name, each
// old file keeps its bytes, and the next run into the folder removes the temporary files it left.
void TestBatchWrite::killedBeforeTheBatchIsDurable()
{
    BundleFile bundle;
    QVERIFY(bundle.open(m_Bundle));
    const QString out = m_Dir.filePath(QStringLiteral("killed"));
    QVERIFY(QDir().mkpath(out));
    const std::vector<int> all = allResourceIndices(bundle);
    for (const int index : all)
        QVERIFY(writeFile(out + QLatin1Char('/') + resourceFileName(index, QStringLiteral(".vrz")), "old"));
    const QStringList before = filesUnder(out);

    // The writer kills its own process when it reaches resource 40, with 2 workers busy.
    class KillingWriter : public RawWriter
    {
    public:
        using RawWriter::RawWriter;
        bool write(int index, const QString &path, DeferredCommits *deferred, QString *error) override
        {
            if (index == 40)
                ::raise(SIGKILL);
            return RawWriter::write(index, path, deferred, error);
        }
    };
    const pid_t pid = ::fork();
    if (pid == 0) {
        ExportOptions options;
        options.workers = 2;
        exportItems(bundle, out, all, [&bundle] { return std::make_unique<KillingWriter>(bundle); }, {}, {}, options);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    QVERIFY2(temporariesIn(out) > 0, "the child was killed before it wrote anything");
    for (const QString &name : before)
        QCOMPARE(readAll(out + QLatin1Char('/') + name), QByteArray("old"));

    const Run run = runLoop(rawLoop(), bundle, out, all, 2);
    QCOMPARE(run.summary.written + run.summary.failed, int(all.size()));
    QCOMPARE(temporariesIn(out), 0);
    QCOMPARE(filesUnder(out), before);
    QVERIFY(readAll(out + QStringLiteral("/file_0000.vrz")) != QByteArray("old"));
}

void TestBatchWrite::everyWriterHandsItsFilesToTheBatch_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<int>("index"); // of the fixture bundle: 0 a texture, 1 a model, 2 a material
    QTest::addColumn<QStringList>("files");
    QTest::newRow("texture as DDS") << "dds" << 0 << QStringList{"file_0000.dds"};
    QTest::newRow("model as OBJ") << "dds" << 1 << QStringList{"file_0001.obj"};
    QTest::newRow("model as glb") << "glb" << 1 << QStringList{"file_0001.glb"};
    QTest::newRow("model as OBJ with its texture")
        << "textured" << 1 << QStringList{"file_0001.mtl", "file_0001.obj", "file_0001.png"};
    QTest::newRow("RAW dump") << "raw" << 2 << QStringList{"file_0002.vrz"};
    QTest::newRow("texture as PNG") << "png" << 0 << QStringList{"file_0000.png"};
}

// Every file a writer of the export loop writes waits in the commits it is handed, under no final
// name, until the loop's batch commits them.
void TestBatchWrite::everyWriterHandsItsFilesToTheBatch()
{
    QFETCH(QString, writer);
    QFETCH(int, index);
    QFETCH(QStringList, files);
    BundleFile bundle;
    QVERIFY(bundle.open(m_Bundle));
    ModelExportOptions models;
    models.format = writer == QLatin1String("glb") ? ModelFormat::Glb : ModelFormat::Obj;
    if (writer == QLatin1String("textured")) {
        models.textures[1] = 0;
        models.makePictures = [&bundle] { return std::make_unique<TexturePngPictures>(bundle); };
    }
    std::unique_ptr<ItemWriter> w;
    if (writer == QLatin1String("raw"))
        w = std::make_unique<RawWriter>(bundle);
    else if (writer == QLatin1String("png"))
        w = std::make_unique<PictureWriter>(bundle);
    else
        w = std::make_unique<TextureModelWriter>(bundle, models);
    QTemporaryDir dir(m_Dir.filePath(QStringLiteral("deferXXXXXX")));
    QString why;
    const QString path = dir.filePath(resourceFileName(index, w->extension(bundle.resource(index).type, &why)));
    DeferredCommits deferred;
    QString error;
    QVERIFY2(w->write(index, path, &deferred, &error), qPrintable(error));
    for (const QString &file : files)
        QVERIFY2(!QFile::exists(dir.filePath(file)), qPrintable(file));
    QCOMPARE(temporariesIn(dir.path()), int(files.size()));
    DurableBatch batch;
    for (PendingFile &file : deferred.take())
        batch.add(std::move(file));
    for (const QString &result : batch.commit())
        QCOMPARE(result, QString());
    QCOMPARE(filesUnder(dir.path()), files);
}

void TestBatchWrite::sameOutputWhateverTheWorkers_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command : {"extract", "raw", "png"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

// vrzbundle with 1, 2 and 5 workers over resources of every kind, some broken: the same files with
// the same bytes, the same lines in the same order, the same exit status.
void TestBatchWrite::sameOutputWhateverTheWorkers()
{
    QFETCH(QString, command);
    QString firstOut;
    QString firstErr;
    int firstStatus = -1;
    QString firstDir;
    for (const int jobs : {1, 2, 5}) {
        const QString dir = m_Dir.filePath(QStringLiteral("%1-%2").arg(command).arg(jobs));
        QString out;
        QString err;
        const int status = runCliIn({command, QStringLiteral("--jobs"), QString::number(jobs), m_Bundle, dir}, &out,
                                    &err);
        QCOMPARE(status, int(CliItemFailed));
        out.replace(dir, QStringLiteral("DIR"));
        err.replace(dir, QStringLiteral("DIR"));
        QVERIFY2(err.contains(QLatin1String("file_0020: ")), qPrintable(err)); // a broken texture
        if (jobs == 1) {
            firstOut = out;
            firstErr = err;
            firstStatus = status;
            firstDir = dir;
            continue;
        }
        QCOMPARE(status, firstStatus);
        QCOMPARE(out, firstOut);
        QCOMPARE(err, firstErr);
        const QStringList files = filesUnder(dir);
        QCOMPARE(files, filesUnder(firstDir));
        for (const QString &name : files)
            QVERIFY2(readAll(dir + QLatin1Char('/') + name) == readAll(firstDir + QLatin1Char('/') + name),
                     qPrintable(name));
    }
}

void TestBatchWrite::askedAsEachResourceIsDone_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("cancelAt"); // -1: never
    for (const int workers : {1, 4}) {
        QTest::addRow("%d workers, to the end", workers) << workers << -1;
        QTest::addRow("%d workers, cancelled at the sixth", workers) << workers << 5;
    }
}

// The window's progress and Cancel hang on the loop's question. The workers are handed the whole
// list at once when it is short, so asked only while handing out, a batch of a few hundred
// pictures was silent from its first moment to its end: no progress, and Cancel never seen. Each
// question comes once the resources before it are written; a cancelled run keeps their files and
// nothing of what the workers had begun beyond.
void TestBatchWrite::askedAsEachResourceIsDone()
{
    QFETCH(int, workers);
    QFETCH(int, cancelAt);
    BundleFile bundle;
    QVERIFY(bundle.open(m_Bundle));
    std::vector<int> sound; // the broken ones fail before their writer is called
    for (int i = 0; i < bundle.resourceCount(); ++i) {
        if (i % 7 != 6)
            sound.push_back(i);
    }
    class CountingWriter : public RawWriter
    {
    public:
        CountingWriter(const BundleFile &bundle, std::atomic<int> &written)
            : RawWriter(bundle)
            , m_Written(written)
        {
        }
        bool write(int index, const QString &path, DeferredCommits *deferred, QString *error) override
        {
            const bool ok = RawWriter::write(index, path, deferred, error);
            ++m_Written;
            return ok;
        }

    private:
        std::atomic<int> &m_Written;
    };
    std::atomic<int> written{0};
    QList<int> asked;
    QList<int> early; // questions asked before the resources ahead of them were written
    const ExportProceed proceed = [&](int handled, int index) {
        asked << index;
        if (written.load() < handled)
            early << handled;
        return handled != cancelAt;
    };
    QTemporaryDir out(m_Dir.filePath(QStringLiteral("askedXXXXXX")));
    ExportOptions options;
    options.workers = workers;
    const ExportSummary summary =
        exportItems(bundle, out.path(), sound, [&] { return std::make_unique<CountingWriter>(bundle, written); }, {},
                    proceed, options);
    QCOMPARE(early, QList<int>());
    const int kept = cancelAt < 0 ? int(sound.size()) : cancelAt;
    QCOMPARE(asked.size(), cancelAt < 0 ? int(sound.size()) : cancelAt + 1);
    for (int k = 0; k < asked.size(); ++k)
        QCOMPARE(asked[k], sound[size_t(k)]);
    QCOMPARE(summary.cancelled, cancelAt >= 0);
    QCOMPARE(summary.written, kept);
    QStringList expected;
    for (int k = 0; k < kept; ++k)
        expected << resourceFileName(sound[size_t(k)], QStringLiteral(".vrz"));
    QCOMPARE(filesUnder(out.path()), expected);
    QCOMPARE(temporariesIn(out.path()), 0);
}

QTEST_GUILESS_MAIN(TestBatchWrite)
#include "test_batchwrite.moc"
