// Writing over bundles when runs race and files change hands: a second run on a bundle that
// another run is saving, another bundle put at the name (or the file written over) while a run
// works on it, Ctrl+C at each step up to the moment the new bundle takes its name, and an existing
// BUNDLE.orig. Each case asserts that no edit is lost, nothing half done stays, and the user is
// told what happened. Every step is driven by the run itself (the progress line of each rebuild
// step, the line it prints when it waits), never by timing.
#include "commands.h"
#include "container/bundlefile.h"
#include "container/bundlelock.h"
#include "fixtures.h"
#include "limitedchild.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using namespace vrz;
using namespace fixtures;

namespace {

// Two 8 x 8 32-bit textures whose pixels tell the versions apart.
QByteArray bundleOf(char version)
{
    return buildBundle({textureResource(kARGB, 8, 8, QByteArray(4, char(version))),
                        textureResource(kARGB, 8, 8, QByteArray(4, char(version + 1)))});
}

bool writePicture(const QString &path)
{
    // With an alpha channel, as the textures have: no word about transparency lost.
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(qRgb(200, 30, 90));
    return picture.save(path);
}

QByteArray storedBody(const QString &bundle, int index)
{
    BundleFile b;
    StoredPart part;
    ByteVector bytes;
    if (!b.open(bundle) || !b.storedPart(index, ResourcePart::Body, &part) || !b.readStored(part.offset, part.size, bytes))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

int runCliWith(const QStringList &args, const CliOptions &options, QString *err)
{
    QString o;
    QString e;
    QTextStream out(&o);
    QTextStream errors(&e);
    const int status = runCli(args, out, errors, options);
    errors.flush();
    *err = e.trimmed();
    return status;
}

} // namespace

class TestSaveFaults : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    int m_Case = 0;

    // A folder of its own holding b.bndl (version 1) and p.png.
    QString caseFolder()
    {
        const QString folder = m_Dir.filePath(QStringLiteral("case%1").arg(++m_Case));
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/b.bndl"), bundleOf(1));
        writePicture(folder + QStringLiteral("/p.png"));
        return folder;
    }

private slots:
    void secondRunWaitsForTheFirst();
    void bundleReplacedWhileOpen_data();
    void bundleReplacedWhileOpen();
    void interruptedUpToTheRename_data();
    void interruptedUpToTheRename();
    void existingOriginalIsSaid();
    void lockFileInTheWay_data();
    void lockFileInTheWay();
};

// A run that finds the bundle held waits, says so, and then works on what the first run left, so
// both edits are in the result.
void TestSaveFaults::secondRunWaitsForTheFirst()
{
    const QString folder = caseFolder();
    const QString bundle = folder + QStringLiteral("/b.bndl");
    BundleLock first;
    QString error;
    QVERIFY2(first.lock(bundle, BundleLock::Mode::Exclusive, {}, &error), qPrintable(error));

    QProcess second;
    second.setReadChannel(QProcess::StandardError);
    second.start(QStringLiteral(VRZBUNDLE_PATH),
                 {QStringLiteral("replace"), QStringLiteral("--in-place"), bundle, "1=" + folder + "/p.png"});
    QVERIFY(second.waitForStarted());
    QByteArray said;
    const QByteArray waiting = "vrzbundle: waiting: another run is working on b.bndl\n";
    while (!said.contains(waiting) && second.state() == QProcess::Running) {
        second.waitForReadyRead(30000);
        said += second.readAllStandardError();
    }
    QVERIFY2(said.contains(waiting), said.constData());

    // The first run's result takes the name, as a save puts it there, and the lock goes.
    QVERIFY(writeFile(folder + QStringLiteral("/new"), bundleOf(5)));
    QVERIFY(::rename(QFile::encodeName(folder + "/new").constData(), QFile::encodeName(bundle).constData()) == 0);
    first.release();
    QVERIFY(second.waitForFinished(60000));
    said += second.readAllStandardError();
    QVERIFY2(second.exitCode() == 0, said.constData());

    QCOMPARE(storedBody(bundle, 0), storedBody(folder + "/b.bndl.orig", 0));
    QCOMPARE(readAll(bundle + ".orig"), bundleOf(5));
    QVERIFY(storedBody(bundle, 1) != storedBody(bundle + ".orig", 1));
    QCOMPARE(entriesOf(folder), QStringList({"b.bndl", "b.bndl.orig", "p.png"}));
}

void TestSaveFaults::bundleReplacedWhileOpen_data()
{
    QTest::addColumn<QStringList>("args");  // {d}: the folder
    QTest::addColumn<QString>("output");    // what the run would have written
    QTest::addColumn<bool>("writtenOver");  // the file itself written over instead of another put at its name
    QTest::addColumn<QString>("step");      // when it happens: the progress line of the step
    const QStringList inPlace{"replace", "--in-place", "{d}/b.bndl", "0={d}/p.png"};
    QTest::newRow("in place, renamed over while checked")
        << inPlace << "b.bndl.orig" << false << "replace: checking file_0000 (1 of 2)";
    QTest::newRow("in place, renamed over while packed")
        << inPlace << "b.bndl.orig" << false << "replace: packing file_0000 (1 of 2)";
    QTest::newRow("in place, renamed over at the last step")
        << inPlace << "b.bndl.orig" << false << "replace: putting b.bndl in place";
    QTest::newRow("in place, written over")
        << inPlace << "b.bndl.orig" << true << "replace: writing the body part of file_0001 (2 of 2)";
    QTest::newRow("--output, renamed over")
        << QStringList{"replace", "--output", "{d}/o.bndl", "{d}/b.bndl", "0={d}/p.png"} << "o.bndl" << false
        << "replace: writing the header part of file_0000 (1 of 2)";
    QTest::newRow("BUNDLE.temp, renamed over")
        << QStringList{"replace", "{d}/b.bndl", "0={d}/p.png"} << "b.bndl.temp" << false
        << "replace: checking file_0001 (2 of 2)";
}

// Another program puts another bundle at the name, or writes over the file, while replace works on
// it: nothing is written, the other file keeps its bytes, and the run says why.
void TestSaveFaults::bundleReplacedWhileOpen()
{
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    QFETCH(bool, writtenOver);
    QFETCH(QString, step);
    const QString folder = caseFolder();
    const QString bundle = folder + QStringLiteral("/b.bndl");
    const QByteArray other = bundleOf(7) + (writtenOver ? QByteArray(16, '\0') : QByteArray());
    QVERIFY(writeFile(folder + QStringLiteral("/other.bndl"), other));
    args.replaceInStrings(QStringLiteral("{d}"), folder);
    CliOptions options;
    bool swapped = false;
    options.onProgress = [&](const QString &text) {
        if (text != step || swapped)
            return;
        swapped = true;
        if (writtenOver) {
            QFile f(bundle);
            if (f.open(QIODevice::WriteOnly))
                f.write(other);
            QFile::remove(folder + QStringLiteral("/other.bndl"));
        } else {
            ::rename(QFile::encodeName(folder + "/other.bndl").constData(), QFile::encodeName(bundle).constData());
        }
    };
    QString err;
    const int status = runCliWith(args, options, &err);
    QVERIFY(swapped);
    QCOMPARE(status, int(CliUsageError));
    QVERIFY2(err.contains(QStringLiteral("b.bndl was replaced or changed by another program while it was open (%1): "
                                         "nothing was written")
                              .arg(writtenOver ? QStringLiteral("it was changed: %1 bytes now, %2 when opened")
                                                     .arg(other.size())
                                                     .arg(bundleOf(1).size())
                                               : QStringLiteral("another file is in its place"))),
             qPrintable(err));
    QCOMPARE(readAll(bundle), other);
    QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + output));
    QCOMPARE(entriesOf(folder), QStringList({"b.bndl", "p.png"}));
}

void TestSaveFaults::interruptedUpToTheRename_data()
{
    QTest::addColumn<QString>("step"); // the progress line of the step Ctrl+C comes at
    QTest::newRow("packing") << "replace: packing file_0000 (1 of 2)";
    QTest::newRow("writing header parts") << "replace: writing the header part of file_0001 (2 of 2)";
    QTest::newRow("writing body parts") << "replace: writing the body part of file_0000 (1 of 2)";
    QTest::newRow("checking") << "replace: checking file_0001 (2 of 2)";
    QTest::newRow("just before the rename") << "replace: putting b.bndl in place";
}

// Ctrl+C during the rebuild and check of --in-place, up to the last step before the rename: exit
// 130, the bundle byte for byte, no .orig, nothing hidden left.
void TestSaveFaults::interruptedUpToTheRename()
{
    QFETCH(QString, step);
    const QString folder = caseFolder();
    const QString bundle = folder + QStringLiteral("/b.bndl");
    const ChildResult r = runLimited(-1, [&](QString *error) {
        CliOptions options;
        options.onProgress = [&](const QString &text) {
            if (text == step)
                ::kill(::getpid(), SIGINT);
        };
        const int status =
            runCliWith({"replace", "--in-place", bundle, "0=" + folder + "/p.png"}, options, error);
        return status == CliInterrupted;
    });
    QVERIFY2(r.exited, "Ctrl+C ended the run without cleaning up");
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY2(r.error.endsWith(QLatin1String("vrzbundle: interrupted: nothing written")), qPrintable(r.error));
    QCOMPARE(readAll(bundle), bundleOf(1));
    QCOMPARE(entriesOf(folder), QStringList({"b.bndl", "p.png"}));
}

// An existing BUNDLE.orig is never replaced, so this run keeps no copy of the bundle: it says so.
void TestSaveFaults::existingOriginalIsSaid()
{
    const QString folder = caseFolder();
    const QString bundle = folder + QStringLiteral("/b.bndl");
    QVERIFY(writeFile(bundle + ".orig", "an earlier original"));
    QString err;
    QCOMPARE(runCliWith({"replace", "--in-place", bundle, "0=" + folder + "/p.png"}, {}, &err), int(CliOk));
    QCOMPARE(err, QStringLiteral("vrzbundle: b.bndl.orig exists already and is left as it was: no copy of b.bndl as "
                                 "it was before this run is kept"));
    QCOMPARE(readAll(bundle + ".orig"), QByteArray("an earlier original"));
    QVERIFY(readAll(bundle) != bundleOf(1));
}

void TestSaveFaults::lockFileInTheWay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a link") << "link" << "cannot lock b.bndl: a link is in the way of its lock file {d}/.b.bndl.vrzlock";
    QTest::newRow("a FIFO") << "fifo" << "cannot lock b.bndl: {d}/.b.bndl.vrzlock is not a regular file";
}

// Whatever stands at the lock's name is neither followed nor waited on.
void TestSaveFaults::lockFileInTheWay()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString folder = caseFolder();
    const QByteArray lock = QFile::encodeName(folder + QStringLiteral("/.b.bndl.vrzlock"));
    if (kind == QLatin1String("link"))
        QVERIFY(::symlink("elsewhere", lock.constData()) == 0);
    else
        QVERIFY(::mkfifo(lock.constData(), 0600) == 0);
    QString err;
    QCOMPARE(runCliWith({"replace", "--in-place", folder + "/b.bndl", "0=" + folder + "/p.png"}, {}, &err),
             int(CliUsageError));
    QCOMPARE(err, QStringLiteral("vrzbundle: nothing written: ") + QString(reason).replace(QStringLiteral("{d}"), folder));
    QCOMPARE(readAll(folder + QStringLiteral("/b.bndl")), bundleOf(1));
}

QTEST_GUILESS_MAIN(TestSaveFaults)
#include "test_savefaults.moc"
