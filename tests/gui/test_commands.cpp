// The resource commands of the main window: RAW dumps, extraction, the information dialog and the
// context menu, through scripted prompts.
#include "container/bundlefile.h"
#include "content/gltfexport.h"
#include "content/model.h"
#include "dlgfileinfo.h"
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "gltfcheck.h"
#include "mainwindow.h"
#include "prompts.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace vrz;
using namespace fixtures;

namespace {

// Resources: 0 texture, 1 model, 2 material (no body), 3 model whose body fails to unpack, 4 texture
// whose body fails to unpack.
std::vector<Resource> fixtureResources()
{
    // An 8 x 8 DXT1 image is 2 x 2 blocks of 8 bytes, which gives the 32 body bytes named by the
    // unpack error of resource 4 and shown by the information dialog.
    Resource texture = textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0x001F, 0x1B1B1B1B));
    ModelMeshIn mesh;
    // One strip of three indices over three vertices is a single triangle. The information dialog
    // test counts on this: "1 mesh, 3 vertices, 1 triangle".
    mesh.vertices = {{0, 0, 0}, {32767, 0, 0}, {0, 32767, 0}};
    mesh.strip = {0, 1, 2};
    Resource model = modelResource({mesh});
    Resource material;
    material.type = 2;
    // The 300 bytes are the whole content of this resource. They come back as "0 MB 0 KB 300 B" in
    // the information dialog and as the complete RAW dump, which has no body part to follow.
    material.header = QByteArray(300, 'm');
    material.hasBody = false;
    Resource broken = model;
    // A zlib header, then a space that opens a stored block whose length fields do not match;
    // hence "invalid stored block lengths (after 0 of ...)" in the expected messages. The space
    // also ends the \x9c escape, which would otherwise take the b of "broken" as one more hex
    // digit. The rest is a copy of the good model, so the declared size, 192 bytes, is still the
    // model's.
    broken.storedBody = QByteArray("\x78\x9c broken");
    Resource brokenTexture = texture;
    brokenTexture.storedBody = QByteArray("\x78\x9c broken");
    return {texture, model, material, broken, brokenTexture};
}

QStringList filesIn(const QString &dir)
{
    // Sorted by name, so results can be compared with a literal list. Subfolders are left out, and
    // a folder that does not exist gives an empty list.
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

// One fixture bundle is built for the whole run and reopened in new windows. A typical test queues
// its answers in FakePrompts, runs a command through trigger(), then compares the dialogs asked
// for, the messages shown and the files found in a temporary folder of its own. An answer has to
// be queued before the command that asks for it, since the command runs to its end inside
// trigger().
class TestCommands : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    QString m_Bundle;
    // Kept after the bundle is built, as the unpacked contents that written files are compared
    // with. The index here is also the list row and the number in the proposed names:
    // m_Resources[2] is row 2 and file_0002.
    std::vector<Resource> m_Resources;

    // A window with the fixture bundle open and row `row` selected (-1: none).
    std::unique_ptr<MainWindow> openWindow(FakePrompts &prompts, int row)
    {
        // The answer must be waiting before action_Open is triggered below. The returned window
        // keeps working with prompts, so the caller's prompts must outlive it; the tests declare
        // prompts first for that reason.
        prompts.openFileAnswers << m_Bundle;
        auto w = std::make_unique<MainWindow>(&prompts);
        w->findChild<QAction *>("action_Open")->trigger();
        if (row >= 0)
            windowlist::selectRow(*w, row);
        // Forgets the dialog that opened the bundle, so a test's list of dialogs starts with its
        // own command. Messages are not cleared here: a test that reuses prompts after earlier
        // messages clears those itself.
        prompts.dialogs.clear();
        return w;
    }
    // A disabled action does nothing when triggered: the slot itself is run then, as a context
    // menu entry would, to show what it does without a selection or a bundle.
    void trigger(MainWindow &w, const char *action)
    {
        QAction *a = w.findChild<QAction *>(QLatin1String(action));
        // The slot is found by name: "actionExtract_all" becomes "on_actionExtract_all_triggered".
        // A renamed action therefore needs its slot renamed with it, or the disabled case runs
        // nothing.
        if (a->isEnabled())
            a->trigger();
        else
            QMetaObject::invokeMethod(&w, QByteArray("on_" + QByteArray(action) + "_triggered").constData());
    }

private slots:
    void initTestCase();
    void cleanup();
    void rawSelected_data();
    void rawSelected();
    void rawAll_data();
    void rawAll();
    void rawShortParts();
    void extractSelected_data();
    void extractSelected();
    void modelFormatChosen_data();
    void modelFormatChosen();
    void extractAll();
    void manySelected_data();
    void manySelected();
    void batchDoneBox();
    void progressAndCancel_data();
    void progressAndCancel();
    void allCommandsWithoutBundle();
    void fileInformation();
    void contextMenu_data();
    void contextMenu();
};

void TestCommands::initTestCase()
{
    // QtTest calls this once before the tests. The bundle lies in the member folder m_Dir and not
    // in a local one, so it stays on disk for all of them.
    m_Resources = fixtureResources();
    m_Bundle = m_Dir.filePath(QStringLiteral("fixture.bndl"));
    QVERIFY(writeFile(m_Bundle, buildBundle(m_Resources)));
}

void TestCommands::cleanup()
{
    // Checked after each data row too. The windows held by unique_ptr or on the stack have been
    // destroyed when the test function returned, so what remains would be a leaked dialog, menu or
    // window.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestCommands::rawSelected_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("answer"); // file name relative to a fresh folder; "" cancels
    // A recorded dialog is one string with its parts joined by "|": for a save dialog the kind,
    // the caption, the proposed name and the filter. An empty list means that the command asked
    // nothing.
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("files");
    // The dialog proposes the resource's file name.
    const QString ask = QStringLiteral("save|Where to save RAW file?|file_%1.vrz|VRZ RAW Files (*.vrz)");
    // The warning replaces the dialog: without a selection no file name may be asked for. In the
    // cancelled row it is the other way round, one dialog and no message.
    QTest::newRow("no selection") << -1 << "" << QStringList() << QStringList{"warning|Warning|No files selected"}
                                  << QStringList();
    QTest::newRow("cancelled") << 0 << "" << QStringList{ask.arg("0000")} << QStringList() << QStringList();
    QTest::newRow("texture saved, the extension added") << 0 << "tex" << QStringList{ask.arg("0000")}
                                                        << QStringList{"information|Success|File saved"}
                                                        << QStringList{"tex.vrz"};
    QTest::newRow("a name with an extension used exactly") << 0 << "tex.bin" << QStringList{ask.arg("0000")}
                                                           << QStringList{"information|Success|File saved"}
                                                           << QStringList{"tex.bin"};
    QTest::newRow("material without body") << 2 << "mat.vrz" << QStringList{ask.arg("0002")}
                                           << QStringList{"information|Success|File saved"}
                                           << QStringList{"mat.vrz"};
    // The box's first line is the command's own; the reason follows on the next.
    QTest::newRow("part fails to unpack")
        << 3 << "broken.vrz" << QStringList{ask.arg("0003")}
        << QStringList{"critical|Error|Could not save file!\nbody part does not inflate: invalid stored block lengths "
                       "(after 0 of 192 bytes)"}
        << QStringList();
    // {out} stands for the temporary folder, whose path is not known while the table is built.
    // rawSelected() puts the real path in before comparing.
    QTest::newRow("target cannot be written")
        << 0 << "missing/dir/x.vrz" << QStringList{ask.arg("0000")}
        << QStringList{"critical|Error|Could not save file!\ncould not write {out}/missing/dir/x.vrz: No such file or "
                       "directory"}
        << QStringList();
}

void TestCommands::rawSelected()
{
    QFETCH(int, row);
    QFETCH(QString, answer);
    QFETCH(QStringList, dialogs);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, files);
    QTemporaryDir out;
    FakePrompts prompts;
    auto w = openWindow(prompts, row);
    // A null string is the cancelled dialog. It is passed apart because filePath() of an empty
    // name would give the path of the folder, which is an answer and not a cancel.
    prompts.saveFileAnswers << (answer.isEmpty() ? QString() : out.filePath(answer));
    trigger(*w, "actionRAW_data_extract_selected");
    QCOMPARE(prompts.dialogs, dialogs);
    messages.replaceInStrings(QStringLiteral("{out}"), out.path());
    QCOMPARE(prompts.messages, messages);
    // Also checks the failing rows: the list is empty there, so a part that does not unpack must
    // not leave a half-written file behind.
    QCOMPARE(filesIn(out.path()), files);
    // A RAW dump is the unpacked header with the unpacked body straight after it, with nothing
    // between. For the material, which has no body, the header is the whole file.
    if (row == 0 && !files.isEmpty())
        QCOMPARE(readAll(out.filePath(files.first())), m_Resources[0].header + m_Resources[0].body);
    if (row == 2 && !files.isEmpty())
        QCOMPARE(readAll(out.filePath(files.first())), m_Resources[2].header);
}

void TestCommands::rawAll_data()
{
    QTest::addColumn<QString>("suffix");
    // The three rows give the chosen folder with different endings. The first two must lead to the
    // same files inside the folder, with a separator added just where it is missing.
    QTest::newRow("no trailing separator") << "";
    QTest::newRow("trailing slash") << "/";
    QTest::newRow("trailing backslash") << "\\";
}

void TestCommands::rawAll()
{
    QFETCH(QString, suffix);
    QTemporaryDir out;
    FakePrompts prompts;
    auto w = openWindow(prompts, -1);
    // A backslash ends a name on Windows; here it stays part of the file names, which still shows
    // that nothing was added after it.
    const QString answer = out.path() + suffix;
    prompts.directoryAnswers << answer;
    // An older file under one of the target names. It must be replaced without a question: the
    // dialogs list below holds the folder dialog alone, and the content is compared with the real
    // resource afterwards.
    QVERIFY(writeFile(out.filePath(QStringLiteral("file_0001.vrz")), "old"));
    trigger(*w, "actionRAW_data_extract_all");
    QCOMPARE(prompts.dialogs, QStringList{"directory|Where to save RAW files?||dirsOnly"});
    QCOMPARE(prompts.messages,
             QStringList{"warning|Error|Some files could not be saved\n"
                         "file_0003: body part does not inflate: invalid stored block lengths (after 0 of 192 bytes)\n"
                         "file_0004: body part does not inflate: invalid stored block lengths (after 0 of 32 bytes)"});
    const QString prefix = suffix == QLatin1String("\\") ? QFileInfo(out.path()).fileName() + suffix : QString();
    QStringList expected = {"file_0000.vrz", "file_0001.vrz", "file_0002.vrz"};
    if (!prefix.isEmpty()) {
        // Written beside the folder, under names that start with the backslash-ended folder name.
        for (QString &e : expected)
            e.prepend(prefix);
        QDir parent = QFileInfo(out.path()).dir();
        for (const QString &e : expected)
            QVERIFY2(parent.exists(e), qPrintable(e));
        // These files lie outside the temporary folder, so its automatic removal does not reach
        // them and they are deleted by hand.
        for (const QString &e : expected)
            parent.remove(e);
        return;
    }
    // Resources 3 and 4 failed and left no file, and their failure did not keep the three good
    // ones from being written.
    QCOMPARE(filesIn(out.path()), expected);
    QCOMPARE(readAll(out.filePath(QStringLiteral("file_0001.vrz"))), m_Resources[1].header + m_Resources[1].body);
    QCOMPARE(readAll(out.filePath(QStringLiteral("file_0002.vrz"))), m_Resources[2].header);

    // Every resource good: the information box.
    QTemporaryDir out2;
    const QString good = out2.filePath(QStringLiteral("good.bndl"));
    // The names follow the position in the bundle that is open: the material was file_0002 in the
    // fixture and is file_0001 in this bundle of two.
    QVERIFY(writeFile(good, buildBundle({m_Resources[0], m_Resources[2]})));
    prompts.openFileAnswers << good;
    // A second bundle is opened in the same window, so the dump that follows must work on the new
    // list. The messages of the first dump are cleared before it, or the comparison would see both
    // boxes.
    trigger(*w, "action_Open");
    prompts.directoryAnswers << out2.path();
    prompts.messages.clear();
    trigger(*w, "actionRAW_data_extract_all");
    QCOMPARE(prompts.messages, QStringList{"information|Success|Files saved"});
    // good.bndl is listed because the bundle was put into the folder that also receives the dump.
    QCOMPARE(filesIn(out2.path()), QStringList({"file_0000.vrz", "file_0001.vrz", "good.bndl"}));
}

// A part that inflates short is dumped padded with zeros, and both RAW commands say so in their message.
void TestCommands::rawShortParts()
{
    QTemporaryDir out;
    Resource material;
    material.type = 2;
    material.header = QByteArray(32, 'm');
    material.body = QByteArray(40, 'b');
    // The body holds 40 bytes but declares 56, so 16 are missing. The dump is expected to be 32
    // header bytes, 40 body bytes and 16 zeros, which keeps the declared length.
    material.bodySizeWord = 56;
    const QString bundle = out.filePath(QStringLiteral("short.bndl"));
    QVERIFY(writeFile(bundle, buildBundle({m_Resources[0], material})));
    FakePrompts prompts;
    prompts.openFileAnswers << bundle;
    MainWindow w(&prompts);
    w.findChild<QAction *>("action_Open")->trigger();
    windowlist::selectRow(w, 1);
    prompts.saveFileAnswers << out.filePath(QStringLiteral("one.vrz"));
    trigger(w, "actionRAW_data_extract_selected");
    const QString said = QStringLiteral("body part inflates to 40 bytes, 56 declared: the rest written as zeros");
    // A short part is a remark and not a failure, so the box stays "information|Success". The
    // single command gives the remark alone, while the batch further down puts "file_0001:
    // warning: " before it to say which resource is meant.
    QCOMPARE(prompts.messages, QStringList{"information|Success|File saved\n" + said});
    QCOMPARE(readAll(out.filePath(QStringLiteral("one.vrz"))), material.header + material.body + QByteArray(16, '\0'));
    prompts.messages.clear();
    QVERIFY(QDir().mkpath(out.filePath(QStringLiteral("all"))));
    prompts.directoryAnswers << out.filePath(QStringLiteral("all"));
    trigger(w, "actionRAW_data_extract_all");
    QCOMPARE(prompts.messages, QStringList{"information|Success|Files saved\nfile_0001: warning: " + said});
    // Both commands must give the same bytes for the same resource. The single file was already
    // compared in full, so comparing the two files is enough here.
    QCOMPARE(readAll(out.filePath(QStringLiteral("all/file_0001.vrz"))), readAll(out.filePath(QStringLiteral("one.vrz"))));
}

void TestCommands::extractSelected_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("files");
    const QString askTexture = QStringLiteral("save|Where to save VRZ:KR texture?|file_%1.dds|DDS Images (*.dds)");
    const QString askModel = QStringLiteral("save|Where to save VRZ:KR model?|file_%1.obj|OBJ Model (*.obj);;glTF Binary (*.glb)");
    const QStringList saved{"information|Success|File saved"};
    // The answer "x" is queued but must stay unused: the warning comes before any dialog, and no
    // file x may appear. The material row further down works the same way, but there the command
    // also stays silent.
    QTest::newRow("no selection") << -1 << "x" << QStringList() << QStringList{"warning|Warning|No files selected"}
                                  << QStringList();
    QTest::newRow("texture cancelled") << 0 << "" << QStringList{askTexture.arg("0000")} << QStringList()
                                       << QStringList();
    QTest::newRow("texture saved, the extension added") << 0 << "t" << QStringList{askTexture.arg("0000")} << saved
                                                        << QStringList{"t.dds"};
    QTest::newRow("model saved") << 1 << "m.obj" << QStringList{askModel.arg("0001")} << saved
                                 << QStringList{"m.obj"};
    // No filter answer is scripted in this table, so a model name without an extension falls back
    // to .obj. The cases where the dialog reports a filter are in modelFormatChosen().
    QTest::newRow("model saved, the extension added") << 1 << "m" << QStringList{askModel.arg("0001")} << saved
                                                      << QStringList{"m.obj"};
    // The extension picks the format whatever its case, and the name is kept as typed: the file is
    // m.GLB and not m.glb.
    QTest::newRow("model saved as glb") << 1 << "m.GLB" << QStringList{askModel.arg("0001")} << saved
                                        << QStringList{"m.GLB"};
    QTest::newRow("material: nothing asked or shown") << 2 << "x" << QStringList() << QStringList() << QStringList();
    const QString unpack = QStringLiteral("body part does not inflate: invalid stored block lengths (after 0 of %1 bytes)");
    QTest::newRow("model fails to unpack")
        << 3 << "b.obj" << QStringList{askModel.arg("0003")}
        << QStringList{"critical|Error|Could not save model!\n" + unpack.arg(192)} << QStringList();
    QTest::newRow("texture fails to unpack")
        << 4 << "b.dds" << QStringList{askTexture.arg("0004")}
        << QStringList{"critical|Error|Could not save texture!\n" + unpack.arg(32)} << QStringList();
    QTest::newRow("model target cannot be written")
        << 1 << "no/dir/m.obj" << QStringList{askModel.arg("0001")}
        << QStringList{"critical|Error|Could not save model!\ncould not write {out}/no/dir/m.obj: No such file or "
                       "directory"}
        << QStringList();
    QTest::newRow("texture target cannot be written")
        << 0 << "no/dir/t.dds" << QStringList{askTexture.arg("0000")}
        << QStringList{"critical|Error|Could not save texture!\ncould not write {out}/no/dir/t.dds: No such file or "
                       "directory"}
        << QStringList();
}

void TestCommands::extractSelected()
{
    QFETCH(int, row);
    QFETCH(QString, answer);
    QFETCH(QStringList, dialogs);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, files);
    QTemporaryDir out;
    FakePrompts prompts;
    auto w = openWindow(prompts, row);
    prompts.saveFileAnswers << (answer.isEmpty() ? QString() : out.filePath(answer));
    trigger(*w, "actionExtract_selected");
    QCOMPARE(prompts.dialogs, dialogs);
    messages.replaceInStrings(QStringLiteral("{out}"), out.path());
    QCOMPARE(prompts.messages, messages);
    QCOMPARE(filesIn(out.path()), files);
    // The rows that expect no file end here. What remains is row 0, the texture, or row 1, the
    // good model, so the branch below needs no third case.
    if (files.isEmpty())
        return;
    // The bundle is read a second time without the window, so that the expected model comes from a
    // separate load and not from anything the window holds.
    BundleFile b;
    QVERIFY(b.open(m_Bundle));
    const QByteArray written = readAll(out.filePath(files.first()));
    if (row == 0) {
        // A DDS file starts with 128 bytes, the 4 of "DDS " and a header of 124. The pixel blocks
        // behind them must be the resource's body unchanged, so for this texture the file is 128 +
        // 32 = 160 bytes.
        QCOMPARE(written.size(), 128 + m_Resources[0].body.size());
        QVERIFY(written.startsWith("DDS "));
        QCOMPARE(written.mid(128), m_Resources[0].body);
    } else {
        std::unique_ptr<CVRZModel> model(loadModel(b, row));
        QVERIFY(model);
        // The test for ".GLB" is case-sensitive and matches the one spelling used in the table. A
        // new row with another spelling needs this condition changed as well, or its file is
        // compared with the OBJ text.
        QCOMPARE(written, answer.endsWith(".GLB") ? glbBytes(*model) : model->objText());
        if (answer.endsWith(".GLB"))
            requireValidGltf({out.filePath(files.first())});
    }
}

void TestCommands::modelFormatChosen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter"); // the one the dialog reports as chosen
    QTest::addColumn<bool>("glb");
    QTest::addColumn<QString>("written");
    const QString obj = QStringLiteral("OBJ Model (*.obj)");
    const QString glb = QStringLiteral("glTF Binary (*.glb)");
    QTest::newRow("no extension, OBJ chosen") << "m" << obj << false << "m.obj";
    // An empty filter means that none is queued, as if the dialog had not reported its choice. OBJ
    // is then the expected format.
    QTest::newRow("no extension, nothing reported") << "m" << QString() << false << "m.obj";
    QTest::newRow("no extension, glb chosen") << "m" << glb << true << "m.glb";
    // A typed extension wins over the filter, in this row and in the next: m.glb under the OBJ
    // filter is written as glTF, and m.obj under the glTF filter as OBJ.
    QTest::newRow(".glb typed under the OBJ filter") << "m.glb" << obj << true << "m.glb";
    QTest::newRow(".obj typed under the glb filter") << "m.obj" << glb << false << "m.obj";
}

void TestCommands::modelFormatChosen()
{
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(bool, glb);
    QFETCH(QString, written);
    QTemporaryDir out;
    FakePrompts prompts;
    auto w = openWindow(prompts, 1);
    prompts.saveFileAnswers << out.filePath(name);
    if (!filter.isEmpty())
        prompts.saveFilterAnswers << filter;
    trigger(*w, "actionExtract_selected");
    QCOMPARE(prompts.messages, QStringList{"information|Success|File saved"});
    // In the format the name's extension or else the chosen filter names; a name without an
    // extension takes the filter's.
    QCOMPARE(filesIn(out.path()), QStringList{written});
    // Binary glTF begins with the four letters "glTF". Looking at the content catches a file that
    // has the right name but was written in the other format.
    QCOMPARE(readAll(out.filePath(written)).startsWith("glTF"), glb);
}

void TestCommands::extractAll()
{
    // The folder is given without and with its trailing slash, and both must lead to the same
    // files. Each pass has its own folder, prompts and window, so the second starts with nothing
    // left from the first.
    for (const QString &suffix : {QString(), QStringLiteral("/")}) {
        QTemporaryDir out;
        FakePrompts prompts;
        auto w = openWindow(prompts, -1);
        prompts.directoryAnswers << out.path() + suffix;
        // An old file in the way of the texture. The comparison of its content after the command
        // shows that it was replaced, and the list of dialogs shows that nothing was asked about
        // it.
        QVERIFY(writeFile(out.filePath(QStringLiteral("file_0000.dds")), "old"));
        trigger(*w, "actionExtract_all");
        QCOMPARE(prompts.dialogs, QStringList{"directory|Where to save VRZ:KR textures?||dirsOnly"});
        // Materials are skipped, the broken model and texture fail, everything else is written.
        QCOMPARE(prompts.messages,
                 QStringList{"warning|Error|Some files could not be saved\n"
                             "file_0003: body part does not inflate: invalid stored block lengths (after 0 of 192 "
                             "bytes)\n"
                             "file_0004: body part does not inflate: invalid stored block lengths (after 0 of 32 "
                             "bytes)"});
        // The numbers are those of the resources and are not closed up: with the material skipped
        // and two failures there is no file_0002, file_0003 or file_0004.
        QCOMPARE(filesIn(out.path()), QStringList({"file_0000.dds", "file_0001.obj"}));
        QCOMPARE(readAll(out.filePath(QStringLiteral("file_0000.dds"))).mid(128), m_Resources[0].body);
    }

    // Only materials: nothing to write, and that is a success.
    QTemporaryDir out;
    const QString materials = out.filePath(QStringLiteral("materials.bndl"));
    // Built by hand and opened in a window of its own, because openWindow() opens the shared
    // fixture bundle, which has textures and models in it.
    QVERIFY(writeFile(materials, buildBundle({m_Resources[2], m_Resources[2]})));
    FakePrompts prompts;
    prompts.openFileAnswers << materials;
    MainWindow w(&prompts);
    trigger(w, "action_Open");
    prompts.directoryAnswers << out.path();
    trigger(w, "actionExtract_all");
    QCOMPARE(prompts.messages, QStringList{"information|Success|Files saved"});
    QCOMPARE(filesIn(out.path()), QStringList{"materials.bndl"});
}

// The many-selected extract: the folder dialog names what goes into it; models go in the format
// of the menu, as --models, however the single-model dialog was last answered.
void TestCommands::manySelected_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("glb");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("files");
    // Row 2, the material, is selected along with the texture to show that it counts for nothing:
    // the caption speaks of textures alone, no file is written for it and the box is still a
    // success. The models row does the same.
    QTest::newRow("textures") << QList<int>{0, 2} << false << "Where to save VRZ:KR textures?"
                              << QStringList{"file_0000.dds"};
    QTest::newRow("models, OBJ") << QList<int>{1, 2} << false << "Where to save VRZ:KR models?"
                                 << QStringList{"file_0001.obj"};
    QTest::newRow("both, glb") << QList<int>{0, 1} << true << "Where to save VRZ:KR textures and models?"
                               << QStringList{"file_0000.dds", "file_0001.glb"};
}

void TestCommands::manySelected()
{
    QFETCH(QList<int>, rows);
    QFETCH(bool, glb);
    QFETCH(QString, caption);
    QFETCH(QStringList, files);
    QTemporaryDir out;
    FakePrompts prompts;
    auto w = openWindow(prompts, -1);
    // The format is set through the menu before the command runs, since no dialog of this command
    // asks for it: the one dialog expected is the folder dialog. The OBJ entry is triggered as
    // well, so the row does not lean on the format set at start.
    w->findChild<QAction *>(glb ? "actionModels_glb" : "actionModels_obj")->trigger();
    windowlist::selectRows(*w, rows);
    prompts.directoryAnswers << out.path();
    trigger(*w, "actionExtract_selected");
    QCOMPARE(prompts.dialogs, QStringList{"directory|" + caption + "||dirsOnly"});
    QCOMPARE(prompts.messages, QStringList{"information|Success|Files saved"});
    QCOMPARE(filesIn(out.path()), files);
    if (glb)
        QVERIFY(readAll(out.filePath(QStringLiteral("file_0001.glb"))).startsWith("glTF"));
}

// The end of a batch as the real prompts show it: the words as always, the count and folder
// below, and Open folder only where there is something to see.
void TestCommands::batchDoneBox()
{
    // Filled by makeBatchDoneBox() with the button that opens the folder, or with null when there
    // is no such button. The button belongs to the box, so the pointer is good just as long as
    // that box lives.
    QAbstractButton *open = nullptr;
    auto box = makeBatchDoneBox(QMessageBox::Information, nullptr, QStringLiteral("Success"),
                                QStringLiteral("Files saved"), QStringLiteral("1,000 files saved in /out"),
                                QStringLiteral("/out"), &open);
    QCOMPARE(box->windowTitle(), QStringLiteral("Success"));
    QCOMPARE(box->text(), QStringLiteral("Files saved"));
    QCOMPARE(box->informativeText(), QStringLiteral("1,000 files saved in /out"));
    QVERIFY(open);
    // Alt+F is part of what is checked, so a changed button text must keep its & before the F.
    QCOMPARE(QKeySequence::mnemonic(open->text()), QKeySequence(Qt::ALT | Qt::Key_F));
    QCOMPARE(box->buttons().size(), 2);
    // OK is the default button, so pressing Enter closes the box and does not open the folder.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
    // An empty folder path means that there is nothing to show, so OK is the one button. The
    // variable still holds the button of the first box, so finding it null shows that the function
    // resets it. Assigning the new box also destroys the first one, and its button with it.
    box = makeBatchDoneBox(QMessageBox::Information, nullptr, QStringLiteral("Cancelled"),
                           QStringLiteral("Cancelled after saving 0 of 5 files."),
                           QStringLiteral("0 of 5 files saved in /out"), QString(), &open);
    QVERIFY(!open);
    QCOMPARE(box->buttons().size(), 1);
}

// Both all-resources commands report each file as they come to it, and Cancel stops them before
// the next one, keeping what was written and saying how far they got.
void TestCommands::progressAndCancel_data()
{
    QTest::addColumn<QString>("action");
    // The position, counted from 0, of the item at which Cancel is pressed; -1 lets the batch run
    // to its end.
    QTest::addColumn<int>("cancelAt");
    // An item is its position, a "|" and the text shown. Position and resource number can differ:
    // when extracting, the material is no item, so file_0003 is "2|Saving file_0003.obj (3 of 4)".
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("failures"); // lines after the message, one per failed resource
    QTest::addColumn<QString>("count"); // below the box's words
    const QString raw = QStringLiteral("actionRAW_data_extract_all");
    const QStringList rawItems = {"0|Saving file_0000.vrz (1 of 5)", "1|Saving file_0001.vrz (2 of 5)",
                                  "2|Saving file_0002.vrz (3 of 5)", "3|Saving file_0003.vrz (4 of 5)",
                                  "4|Saving file_0004.vrz (5 of 5)"};
    const QStringList rawFiles = {"file_0000.vrz", "file_0001.vrz", "file_0002.vrz"};
    QTest::newRow("RAW, not cancelled") << raw << -1 << rawItems << rawFiles
                                        << "warning|Error|Some files could not be saved" << 2 << "3 of 5";
    // The item at which Cancel comes is still reported but not written. So one item is expected
    // here with no file, and the row cancelled at the third has three items and two files.
    QTest::newRow("RAW, cancelled at the first") << raw << 0 << rawItems.mid(0, 1) << QStringList()
                                                 << "information|Cancelled|Cancelled after saving 0 of 5 files." << 0
                                                 << "0 of 5";
    QTest::newRow("RAW, cancelled at the third") << raw << 2 << rawItems.mid(0, 3) << rawFiles.mid(0, 2)
                                                 << "information|Cancelled|Cancelled after saving 2 of 5 files." << 0
                                                 << "2 of 5";
    // Items 0 to 2 are saved, item 3 fails, and Cancel comes at item 4. That gives 3 saved of 5
    // and one failure line instead of two, since resource 4 is not tried. The failure also turns
    // the box from information into a warning.
    QTest::newRow("RAW, cancelled after a failure")
        << raw << 4 << rawItems << rawFiles
        << "warning|Cancelled|Cancelled after saving 3 of 5 files.\nSome files could not be saved" << 1 << "3 of 5";
    // Textures and models only: the material is no item.
    QTest::newRow("extract, cancelled at the third")
        << QStringLiteral("actionExtract_all") << 2
        << QStringList{"0|Saving file_0000.dds (1 of 4)", "1|Saving file_0001.obj (2 of 4)",
                       "2|Saving file_0003.obj (3 of 4)"}
        << QStringList{"file_0000.dds", "file_0001.obj"}
        << "information|Cancelled|Cancelled after saving 2 of 4 files." << 0 << "2 of 4";
}

void TestCommands::progressAndCancel()
{
    QFETCH(QString, action);
    QFETCH(int, cancelAt);
    QFETCH(QStringList, items);
    QFETCH(QStringList, files);
    QFETCH(QString, message);
    QFETCH(int, failures);
    QFETCH(QString, count);
    QTemporaryDir out;
    FakePrompts prompts;
    auto w = openWindow(prompts, -1);
    prompts.directoryAnswers << out.path();
    prompts.cancelAtItem = cancelAt;
    trigger(*w, action.toLatin1().constData());
    const bool raw = action.contains(QLatin1String("RAW"));
    // The total is known before the first item. It is 5 for RAW, where all resources count, and 4
    // for extraction: two textures and two models, the broken ones included.
    QCOMPARE(prompts.progressRuns, QStringList{raw ? QStringLiteral("progress|Saving RAW files|5")
                                                   : QStringLiteral("progress|Saving textures and models|4")});
    QCOMPARE(prompts.progressItems, items);
    QCOMPARE(filesIn(out.path()), files);
    // Then each failed resource with its reason.
    QCOMPARE(prompts.messages.size(), 1);
    QVERIFY2(prompts.messages.first().startsWith(message), qPrintable(prompts.messages.first()));
    // One line per failed resource. The line break is part of the pattern, so a name standing
    // inside a line is not counted.
    QCOMPARE(prompts.messages.first().count(QLatin1String("\nfile_")), failures);
    // How far it got and where, with the way to the folder once anything is in it.
    const QString folder = QDir::toNativeSeparators(out.path());
    // The last part is the path behind the button that opens the folder. It stays empty when the
    // count starts with 0, as in "0 of 5". The text shows the folder with native separators, while
    // the path keeps the form in which it was answered.
    QCOMPARE(prompts.batchSummaries,
             QStringList{QStringLiteral("%1 files saved in %2|%3")
                             .arg(count, folder, count.startsWith(QLatin1Char('0')) ? QString() : out.path())});
}

void TestCommands::allCommandsWithoutBundle()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    for (const char *action : {"actionRAW_data_extract_all", "actionExtract_all"}) {
        // The same prompts serve both passes, so the warning of the first command is removed
        // before the second one is compared.
        prompts.messages.clear();
        trigger(w, action);
        QVERIFY(prompts.dialogs.isEmpty());
        QCOMPARE(prompts.messages, QStringList{"warning|Warning|No bundle is open"});
    }
    // A cancelled directory dialog is silent.
    auto opened = openWindow(prompts, -1);
    // No directory answer is queued, which acts as a cancelled dialog. openWindow() has emptied
    // the list of dialogs, so the single one counted below belongs to this command.
    prompts.messages.clear();
    trigger(*opened, "actionRAW_data_extract_all");
    QCOMPARE(prompts.dialogs.size(), 1);
    QVERIFY(prompts.messages.isEmpty());
}

void TestCommands::fileInformation()
{
    FakePrompts prompts;
    QStringList seen;
    QStringList facts; // below the rows: the resource's name and what it holds
    // Runs in place of the dialog's own event loop, while its labels are filled and it still
    // exists, so the texts are copied out here. The checks inside do not stop the test: a fault
    // adds an extra entry to facts or seen, which then breaks a comparison further down.
    prompts.onDialog = [&seen, &facts](QDialog *d) {
        auto *dlg = qobject_cast<DlgFileInfo *>(d);
        if (!dlg)
            return 0;
        const QLabel *below = dlg->findChild<QLabel *>(QStringLiteral("lblResourceFacts"));
        facts << (below ? below->text() : QString());
        // The added label must start below the group box that holds the rows, and its last line
        // must lie inside the dialog, which cannot be enlarged to reveal it.
        if (below && dlg->findChild<QGroupBox *>(QStringLiteral("groupBox"))->geometry().bottom() >= below->y())
            facts << QStringLiteral("overlaps the rows");
        if (below && below->geometry().bottom() >= dlg->height())
            facts << QStringLiteral("cut off");
        if (dlg->windowTitle() != QLatin1String("Dialog"))
            facts << dlg->windowTitle();
        QStringList texts;
        // This order gives the indexes used below: 0 type, 1 and 2 header packed and unpacked, 3
        // and 4 data packed and unpacked, 5 header CRC, 6 data CRC, 7 CRC of the whole file.
        for (const char *name : {"lblFileType", "lblFileHeaderPacked", "lblFileHeaderUnpacked", "lblFileDataPacked",
                                 "lblFileDataUnpacked", "lblFileHeaderCRC32", "lblFileDataCRC32", "lblFullFileCRC32"})
            texts << dlg->findChild<QLabel *>(QLatin1String(name))->text();
        seen << texts.join(QLatin1Char('|'));
        // It cannot be resized.
        if (dlg->minimumSize() != dlg->maximumSize())
            seen << QStringLiteral("resizable");
        return 0;
    };
    auto w = openWindow(prompts, -1);
    trigger(*w, "actionShow_file_information"); // no selection: nothing
    QCOMPARE(prompts.dialogRuns, 0);
    QVERIFY(prompts.messages.isEmpty());

    // Opened apart from the window to get the packed header size. That size depends on how well
    // the header was compressed, so it is looked up and not written as a number.
    BundleFile b;
    QVERIFY(b.open(m_Bundle));
    // The material comes first and the texture second, so seen[0] and seen[1] below stand in this
    // order and not in that of the rows.
    windowlist::selectRow(*w, 2);
    trigger(*w, "actionShow_file_information");
    windowlist::selectRow(*w, 0);
    trigger(*w, "actionShow_file_information");
    QCOMPARE(prompts.dialogRuns, 2);
    // An exact count, because a "resizable" entry would also be added to this list. The joined
    // facts on the next line catch the layout and title entries in the same way.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(facts.join(QLatin1Char('|')), QStringLiteral("Resource: file_0002|Resource: file_0000\nTexture: 8 x 8, DXT1, 1 mip level"));
    // A model's counts, and a model that does not read says why.
    windowlist::selectRow(*w, 1);
    trigger(*w, "actionShow_file_information");
    windowlist::selectRow(*w, 3);
    trigger(*w, "actionShow_file_information");
    QCOMPARE(facts.size(), 4);
    QCOMPARE(facts[2], QStringLiteral("Resource: file_0001\nModel: 1 mesh, 3 vertices, 1 triangle"));
    QVERIFY2(facts[3].startsWith(QStringLiteral("Resource: file_0003\nThe model cannot be read: ")), qPrintable(facts[3]));
    // Drops the entries of the two models. Just the material and the texture are compared field by
    // field.
    seen = seen.mid(0, 2);
    const QStringList material = seen[0].split(QLatin1Char('|'));
    QCOMPARE(material[0], QStringLiteral("unknown (2)"));
    QCOMPARE(material[2], QStringLiteral("0 MB 0 KB 300 B"));
    QCOMPARE(material[3], QStringLiteral("0 MB 0 KB 0 B"));
    QCOMPARE(material[6], QStringLiteral("0"));
    // The material has no body, so the CRC of the whole file is that of its header, and the data
    // CRC above is shown as 0. The texture has a body, so its two values must differ.
    QCOMPARE(material[7], material[5]);
    const QStringList texture = seen[1].split(QLatin1Char('|'));
    QCOMPARE(texture[0], QStringLiteral("texture (1)"));
    QCOMPARE(texture[1], QStringLiteral("0 MB 0 KB %1 B").arg(b.resource(0).headerPackedSize));
    QCOMPARE(texture[2], QStringLiteral("0 MB 0 KB 32 B"));
    QCOMPARE(texture[4], QStringLiteral("0 MB 0 KB 32 B")); // 8x8 DXT1: four blocks
    QVERIFY(texture[7] != texture[5]);
    QVERIFY(texture[5].contains(QRegularExpression(QStringLiteral("^[0-9a-f]+$"))));

    // The real dialog: its fixed geometry and its OK button closing it.
    DlgFileInfo real;
    QCOMPARE(real.minimumSize(), real.maximumSize());
    QCOMPARE(real.size(), real.minimumSize());
    QVERIFY(real.width() >= 685 && real.height() >= 259);
    QCOMPARE(real.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(real.findChild<QLabel *>("label_3")->text(), QStringLiteral("File header packed size:"));
    // Shown with show() and not exec(), which would wait for the user and keep the click below
    // from being sent.
    real.show();
    QTest::mouseClick(real.findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    QVERIFY(!real.isVisible());
}

void TestCommands::contextMenu_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("expectedEntries");
    // The entries are compared in order and with their & marks, and "-" stands for a separator.
    // The picture entries belong to the texture, the model file entry to the model, and the
    // material keeps just what the three have in common.
    QTest::newRow("texture") << 0
                             << QStringList{"Extract resource (texture) ...", "-", "Show file information...", "-",
                                            "Save as &PNG...", "Replace with pic&ture..."};
    QTest::newRow("model") << 1 << QStringList{"Extract resource (model) ...", "-", "Show file information...",
                                                "Replace with &model file..."};
    QTest::newRow("material") << 2 << QStringList{"Extract resource (material) ...", "-", "Show file information..."};
}

void TestCommands::contextMenu()
{
    QFETCH(int, row);
    QFETCH(QStringList, expectedEntries);
    FakePrompts prompts;
    auto w = openWindow(prompts, -1);
    QListView *list = windowlist::view(*w);
    // The signal is emitted directly, as the list does on a right click, so the test needs no real
    // mouse event. It runs before onMenu is set, and the count shows that no menu was opened.
    emit list->customContextMenuRequested(QPoint(5, 5)); // nothing selected: no menu
    QCOMPARE(prompts.menuRuns, 0);

    QStringList entries;
    // Plays the user: it notes the entries and returns the one to choose, and null would mean that
    // the menu was closed without a choice. The notes are taken here, while the menu is open.
    prompts.onMenu = [&entries](QMenu *menu) -> QAction * {
        for (QAction *a : menu->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        for (QAction *a : menu->actions()) {
            if (a->text() == QLatin1String("Show file information..."))
                return a;
        }
        return nullptr;
    };
    int infoRuns = 0;
    prompts.onDialog = [&infoRuns](QDialog *d) {
        // Another kind of dialog would leave the count at 0, so the comparison below shows that
        // the chosen entry opened the information dialog and did so once.
        infoRuns += qobject_cast<DlgFileInfo *>(d) ? 1 : 0;
        return 0;
    };
    // Rows 0 to 2 are selected in turn while the pointer is over row 3, a model. If the pointer
    // decided, the texture and the material would get the model's entries.
    windowlist::selectRow(*w, row);
    // The pointer stands over another row: the selection decides.
    emit list->customContextMenuRequested(windowlist::rowRect(*w, 3).center());
    QCOMPARE(prompts.menuRuns, 1);
    QCOMPARE(entries, expectedEntries);
    QCOMPARE(infoRuns, 1);

    // The first entry extracts the selected row: its dialog asks for that row's kind of file.
    prompts.onMenu = [](QMenu *menu) { return menu->actions().first(); };
    // The hook has just been replaced by one that picks the first entry. The list is emptied so
    // that it holds just what that entry asks for.
    prompts.dialogs.clear();
    emit list->customContextMenuRequested(windowlist::rowRect(*w, 3).center());
    // Indexed by the row number, so a new row in the table needs its entry here too. The last one
    // is empty: extracting a material asks for no file.
    const QStringList expected[] = {{"save|Where to save VRZ:KR texture?|file_0000.dds|DDS Images (*.dds)"},
                                    {"save|Where to save VRZ:KR model?|file_0001.obj|OBJ Model (*.obj);;glTF Binary (*.glb)"},
                                    {}};
    QCOMPARE(prompts.dialogs, expected[row]);
}

QTEST_MAIN(TestCommands)
#include "test_commands.moc"
