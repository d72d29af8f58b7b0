// The window's commands when the files misbehave: a bundle cut short by another program while the
// window holds it, a FIFO picked in a file dialog, an output name that is the open bundle, a
// bundle that lists more rows than the list can hold, and a Save while another run saves the
// bundle or after another program replaced it. Each tells the user why, nothing crashes, and no
// pending change is lost.
#include "container/bundlefile.h"
#include "container/bundlelock.h"
#include "edit/bundleeditor.h"
#include "edit/pendingchanges.h"
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "limitedchild.h"
#include "mainwindow.h"

#include <QAction>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

#include <sys/stat.h>

using namespace fixtures;
using namespace vrz;

// Triggers the window's own actions on files that change or misbehave underneath it. Answers to
// the dialogs are queued in FakePrompts before an action runs, and the messages shown are
// collected there as kind, title and text joined by bars. makeBundle writes a bundle with a
// texture in row 0 and a model in row 1; editedWindow opens one and leaves a single pending change
// on the texture. The tests then compare messages, bytes on disk and the count of pending changes,
// and those that end with a change pending clear it before the window goes.
class TestWindowFaults : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;

    // The directory lasts for the whole class, so each caller passes a name of its own; a repeated
    // name would overwrite the earlier bundle.
    QString makeBundle(const QString &name)
    {
        const QString path = m_Dir.filePath(name);
        ModelMeshIn mesh;
        mesh.vertices.resize(3);
        mesh.strip = {0, 1, 2};
        writeFile(path, buildBundle({textureResource(kARGB, 64, 64, QByteArray(4, '\x40')), modelResource({mesh})}));
        return path;
    }
    static void trigger(MainWindow &w, const char *action) { w.findChild<QAction *>(QLatin1String(action))->trigger(); }
    // The bundle open in a window with texture 0 replaced by a picture, pending.
    std::unique_ptr<MainWindow> editedWindow(FakePrompts &prompts, const QString &bundle)
    {
        const QString picture = m_Dir.filePath(QStringLiteral("red.png"));
        // With an alpha channel, as the texture has: no word about transparency lost.
        QImage red(64, 64, QImage::Format_ARGB32);
        // qRgb() sets alpha to 255, so the picture is opaque although its format carries alpha.
        red.fill(qRgb(220, 0, 0));
        red.save(picture);
        auto w = std::make_unique<MainWindow>(&prompts);
        w->openBundlePath(bundle);
        windowlist::selectRow(*w, 0);
        // The action asks for its file while trigger() runs, so both the selected row and the
        // answer must be in place before it.
        prompts.openFileAnswers << picture;
        trigger(*w, "actionReplace_with_picture");
        return w;
    }

private slots:
    // Runs after each test and each data row, so a window or dialog left behind is blamed on the
    // test that left it.
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }
    void bundleCutWhileOpen();
    void fifoPicked();
    void savingOntoTheOpenBundle();
    void tooManyRowsRefused();
    void saveWhileAnotherRunSaves();
    void bundleReplacedBeforeSave_data();
    void bundleReplacedBeforeSave();
    void modelFileThatCannotBeRead_data();
    void modelFileThatCannotBeRead();
};

void TestWindowFaults::bundleCutWhileOpen()
{
    const QString bundle = makeBundle(QStringLiteral("cut.bndl"));
    // Taken before the cut, because the expected message quotes the size the file had when opened.
    const qint64 size = QFileInfo(bundle).size();
    FakePrompts prompts;
    prompts.openFileAnswers << bundle;
    MainWindow w(&prompts);
    trigger(w, "action_Open");
    QVERIFY(QFile::resize(bundle, 0));
    const QString changed = QStringLiteral("the bundle file changed on disk: it now has 0 bytes, %1 when it was opened")
                                .arg(size);

    windowlist::selectRow(w, 0); // the preview: nothing to show, nothing to say
    QVERIFY(!w.findChild<QGraphicsView *>()->scene());
    prompts.onDialog = [](QDialog *) { return 0; };
    trigger(w, "actionShow_file_information");
    QCOMPARE(prompts.dialogRuns, 1);

    const QString out = m_Dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // Answers are used in the order of the triggers below: the two single extractions take a file
    // name each, the two extractions of everything a directory each.
    prompts.saveFileAnswers << out + QStringLiteral("/t.dds") << out + QStringLiteral("/t.vrz");
    prompts.directoryAnswers << out << out;
    trigger(w, "actionExtract_selected");
    trigger(w, "actionRAW_data_extract_selected");
    trigger(w, "actionExtract_all");
    trigger(w, "actionRAW_data_extract_all");
    // The whole list is compared, so the preview and the information dialog must have added no
    // message. Extracting everything goes on after the first failure: both resources are named in
    // one warning.
    QCOMPARE(prompts.messages,
             QStringList({"critical|Error|Could not save texture!\n" + changed,
                          "critical|Error|Could not save file!\n" + changed,
                          "warning|Error|Some files could not be saved\nfile_0000: " + changed + "\nfile_0001: " + changed,
                          "warning|Error|Some files could not be saved\nfile_0000: " + changed + "\nfile_0001: " + changed}));
    // Hidden files are listed too, so a half-written file under a dotted name would also fail
    // this.
    QVERIFY(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void TestWindowFaults::fifoPicked()
{
    const QString fifo = m_Dir.filePath(QStringLiteral("pipe.dds"));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a
    // window that opened it without looking at its type first would hang the test.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    FakePrompts prompts;
    prompts.openFileAnswers << fifo << fifo;
    MainWindow w(&prompts);
    // A disabled QAction ignores trigger(), so the tools are switched on before the conversion is
    // asked for.
    w.setToolsEnabled(true);
    trigger(w, "action_Open");
    trigger(w, "actionDDS_VRZ");
    QCOMPARE(prompts.messages,
             QStringList({"warning|Error|Could not open bundle file " + fifo + "\nnot a regular file (a FIFO)",
                          QStringLiteral("critical|Error|Texture not converted\nnot a regular file (a FIFO)")}));
}

void TestWindowFaults::savingOntoTheOpenBundle()
{
    const QString bundle = makeBundle(QStringLiteral("self.bndl"));
    const QByteArray before = readAll(bundle);
    const QString link = m_Dir.filePath(QStringLiteral("link.dds"));
    // The link has another name but leads to the same file, so comparing the two paths as text
    // would not catch the second extraction.
    QVERIFY(QFile::link(bundle, link));
    FakePrompts prompts;
    prompts.openFileAnswers << bundle;
    prompts.saveFileAnswers << bundle << link;
    MainWindow w(&prompts);
    trigger(w, "action_Open");
    windowlist::selectRow(w, 0);
    trigger(w, "actionExtract_selected");
    trigger(w, "actionExtract_selected");
    QCOMPARE(prompts.messages,
             QStringList({"critical|Error|Could not save texture!\ncould not write " + bundle
                              + ": it is the bundle being read",
                          "critical|Error|Could not save texture!\ncould not write " + link
                              + ": it is the bundle being read"}));
    // An error message alone would not show that the file was left whole; it could have been
    // emptied before the refusal.
    QCOMPARE(readAll(bundle), before);
}

// A sparse file whose table lists one row more than the window takes.
void TestWindowFaults::tooManyRowsRefused()
{
    const QString bundle = m_Dir.filePath(QStringLiteral("many.bndl"));
    const quint32 count = MainWindow::kMaxListedResources + 1;
    {
        QFile f(bundle);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray header(48, '\0');
        // The count goes in at offset 16 in the machine's own byte order; the rest of the 48 bytes
        // stays zero.
        std::memcpy(header.data() + 16, &count, 4);
        f.write(header);
        // Growing the file writes no rows, so it takes little disk space where sparse files are
        // supported. Ten rows would make 48 + 10 * 80 = 848 bytes. The cast keeps the product from
        // wrapping at 32 bits for large counts.
        QVERIFY(f.resize(48 + qint64(count) * 80));
    }
    FakePrompts prompts;
    prompts.openFileAnswers << bundle;
    MainWindow w(&prompts);
    trigger(w, "action_Open");
    QCOMPARE(prompts.messages,
             QStringList{QStringLiteral("warning|Error|Could not open bundle file %1\nit lists %2 resources, more than "
                                        "the %3 this program can show at once")
                             .arg(bundle)
                             .arg(count)
                             .arg(MainWindow::kMaxListedResources)});
    QCOMPARE(windowlist::rowCount(w), 0);
    QFile::remove(bundle);
}

// The window cannot wait for another run: it says so, writes nothing and keeps the change.
void TestWindowFaults::saveWhileAnotherRunSaves()
{
    const QString bundle = makeBundle(QStringLiteral("busy.bndl"));
    const QByteArray before = readAll(bundle);
    FakePrompts prompts;
    auto w = editedWindow(prompts, bundle);
    // Proves that the edit was taken; without it the later counts would say nothing about a change
    // being kept.
    QCOMPARE(w->editor()->changes()->count(), 1);
    // A second lock object in this same process plays the other run. It is held exclusively until
    // release(), so the first Save must fail and the second can succeed.
    BundleLock other;
    QVERIFY(other.lock(bundle, BundleLock::Mode::Exclusive, {}));
    trigger(*w, "actionSave");
    QCOMPARE(prompts.messages,
             QStringList({"critical|Error|Could not save " + bundle
                          + "\nanother run is working on busy.bndl\nNothing was written; the changes are still "
                            "pending. Save again once it is done."}));
    QCOMPARE(readAll(bundle), before);
    QCOMPARE(w->editor()->changes()->count(), 1);
    other.release();
    prompts.messageAnswers << QMessageBox::Ok;
    trigger(*w, "actionSave");
    QCOMPARE(w->editor()->changes()->count(), 0);
    QVERIFY(readAll(bundle) != before);
    // The successful Save leaves the earlier bytes beside the bundle under the added suffix.
    QCOMPARE(readAll(bundle + ".orig"), before);
}

void TestWindowFaults::bundleReplacedBeforeSave_data()
{
    QTest::addColumn<bool>("saveAs"); // the answer to the offer
    QTest::newRow("saved as another file") << true;
    QTest::newRow("not saved") << false;
}

// Another program put another bundle at the open one's name: Save writes nothing over it, says
// why, and offers Save as, which writes what is open here with its change.
void TestWindowFaults::bundleReplacedBeforeSave()
{
    QFETCH(bool, saveAs);
    // Each row has its own bundle name, so files left by one row cannot affect the checks of the
    // other.
    const QString bundle = makeBundle(saveAs ? QStringLiteral("swapped-as.bndl") : QStringLiteral("swapped.bndl"));
    const QByteArray opened = readAll(bundle);
    FakePrompts prompts;
    auto w = editedWindow(prompts, bundle);
    // One small texture instead of two resources, so the count of resources tells later which
    // bundle a copy was made from.
    const QByteArray other = buildBundle({textureResource(kARGB, 4, 4, QByteArray(4, '\x11'))});
    const QString otherPath = m_Dir.filePath(QStringLiteral("other.bndl"));
    QVERIFY(writeFile(otherPath, other));
    // The system call is used because QFile::rename() refuses to replace an existing file.
    // Afterwards the path leads to the other bundle, and the opened one has no name left.
    QVERIFY(::rename(QFile::encodeName(otherPath).constData(), QFile::encodeName(bundle).constData()) == 0);
    const QString copy = m_Dir.filePath(QStringLiteral("copy.bndl"));
    prompts.messageAnswers << (saveAs ? QMessageBox::Yes : QMessageBox::No);
    // Queued in both rows: after No the answer must stay unused, which the check that the copy
    // does not exist confirms.
    prompts.saveFileAnswers << copy;
    trigger(*w, "actionSave");
    const QString name = QFileInfo(bundle).fileName();
    // value(0) yields an empty string when there was no message, so the comparison fails instead
    // of reading past the end. Later messages are not compared.
    QCOMPARE(prompts.messages.value(0),
             "question|Question|Could not save " + bundle + "\n" + name
                 + " was replaced or changed by another program while it was open (another file is in its place): "
                   "nothing was written\nSave the "
                   "bundle as it is open here, with the changes, as another file?");
    QCOMPARE(readAll(bundle), other);
    QVERIFY(!QFileInfo::exists(bundle + ".orig"));
    QCOMPARE(QFileInfo::exists(copy), saveAs);
    QCOMPARE(w->editor()->changes()->count(), saveAs ? 0 : 1);
    if (saveAs) {
        BundleFile source, saved;
        // The opened bundle is no longer at its path, so its saved bytes go into a new file that
        // can be opened for comparison.
        QVERIFY(writeFile(m_Dir.filePath(QStringLiteral("opened.bndl")), opened));
        QVERIFY(source.open(m_Dir.filePath(QStringLiteral("opened.bndl"))));
        QVERIFY(saved.open(copy));
        QCOMPARE(saved.resourceCount(), 2);
        StoredPart a, b;
        // Resource 1 is the model, which was not edited: its stored body must keep its size in the
        // copy.
        QVERIFY(source.storedPart(1, ResourcePart::Body, &a) && saved.storedPart(1, ResourcePart::Body, &b));
        QCOMPARE(a.size, b.size);
        // The picture is 64 x 64 like the texture it replaces, so the edited body must be as long
        // as the original.
        QVERIFY(saved.resource(0).bodySize == source.resource(0).bodySize);
        QCOMPARE(w->openBundle()->path(), copy);
        // The next row expects no file at this path, so a copy left here would make it fail.
        QFile::remove(copy);
    } else {
        w->editor()->changes()->clear();
    }
}

void TestWindowFaults::modelFileThatCannotBeRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<qint64>("headroom"); // of the address space; -1: none
    QTest::addColumn<QString>("reason");
    // The document is otherwise well formed, with balanced brackets and a version, so that the
    // depth is what gets it refused.
    QTest::newRow("100,000 nested arrays")
        << "nested.gltf" << QByteArray("{\"asset\":{\"version\":\"2.0\",\"extras\":" + QByteArray(100000, '[')
                                       + QByteArray(100000, ']') + "}}")
        << qint64(-1) << "its JSON nests more than 128 levels deep";
    // Three million triangles: a model may hold them, but not in 64 MiB.
    QByteArray fan = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
    // Each corner names vertex 1 again. A face of n corners makes n - 2 triangles, here 2,999,998,
    // while the text is only about 6 MB: the file itself fits in the limit, the model made from it
    // does not.
    for (int i = 0; i < 3000000; ++i)
        fan += " 1";
    // The casts to qint64 match the column's type, which Qt Test requires exactly; a plain int
    // would stop the test.
    QTest::newRow("out of memory") << "fan.obj" << fan + '\n' << (qint64(64) << 20) << "out of memory";
}

// A model file that cannot be read, for what it holds or for the memory it needs, fails that one
// edit with the reason; the window and the pending picture edit stay.
void TestWindowFaults::modelFileThatCannotBeRead()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(qint64, headroom);
    QFETCH(QString, reason);
    // Only the row with a memory limit is skipped; the nested one has -1 and runs in every build.
    if (headroom > 0 && !addressSpaceLimitsHold())
        QSKIP("address-space limits are not applied in this build");
    const QString bundle = makeBundle(QStringLiteral("model-") + name + QStringLiteral(".bndl"));
    const QString file = m_Dir.filePath(name);
    QVERIFY(writeFile(file, contents));
    FakePrompts prompts;
    auto w = editedWindow(prompts, bundle);
    QCOMPARE(w->editor()->changes()->count(), 1);
    ChildLimits limits;
    limits.addressSpaceHeadroom = headroom;
    // The window is built before the limit applies. The commands run in the child on its own copy
    // of the window, so the pending changes have to be checked inside the lambda; the result and
    // the error text are what come back.
    const ChildResult r = runLimited(limits, [&](QString *error) {
        windowlist::selectRow(*w, 1);
        prompts.openFileAnswers << file;
        trigger(*w, "actionReplace_with_model_file");
        *error = prompts.messages.join(QLatin1Char('\n'));
        // A count of 1 alone could mean that the model edit had taken the picture's place, so row
        // 0 is checked as well.
        return w->editor()->changes()->count() == 1 && w->editor()->changes()->isChanged(0);
    });
    // Checked first, so that a crash is reported as one and not as a wrong message.
    QVERIFY2(r.exited, "the window ended");
    QVERIFY2(r.ok, qPrintable(r.error));
    // Only the beginning is compared, which leaves room for further detail after the reason.
    QVERIFY2(r.error.startsWith("critical|Error|Could not replace file_0001 with the model file\n" + file + ": " + reason),
             qPrintable(r.error));
    // The window on this side still holds the picture edit, whatever happened in the child.
    w->editor()->changes()->clear();
}

QTEST_MAIN(TestWindowFaults)
#include "test_windowfaults.moc"
