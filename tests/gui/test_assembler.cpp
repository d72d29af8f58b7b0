// The assembler dialog through scripted prompts: the two lists, the questions and boxes it shows,
// and Assemble writing the new bundle; the main window's command that runs it.
#include "commands/rebuild.h"
#include "container/bundlefile.h"
#include "dlgbundleassembler.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "mainwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cstring>

using namespace vrz;
using namespace fixtures;

namespace {

// Runs the real assembler dialog with FakePrompts in the user's place. A test queues the answers
// that the file choosers and question boxes will give, clicks a button by its object name, then
// compares the recorded boxes, progress lines and list rows with the exact text expected. An
// answer must be queued before the click that asks for it, and recorded messages pile up until a
// test clears them. The assembling tests write small bundles and replacement files to a temporary
// directory and look at the files found there afterwards. The last test starts the dialog from the
// main window's command instead.
QByteArray rawTexture(quint32 version = 1, int bodySize = 16)
{
    QByteArray b = QByteArrayLiteral("VRZO") + QByteArray(4, '\0') + textureHeader(kDXT1, 4, 4, 1)
        + QByteArray(bodySize, char(0x42));
    // Overwrites the four zero bytes after the \"VRZO\" mark, so a test can make a file that
    // differs from a good one in its version alone.
    std::memcpy(b.data() + 4, &version, 4);
    return b;
}

QStringList rowTexts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// The texts of the checked rows in list order, so one comparison shows both which rows are checked
// and that no other is.
QStringList checkedRows(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->checkState() == Qt::Checked)
            texts << list->item(row)->text();
    }
    return texts;
}

// The dialog with its widgets at hand, driven the way the user drives it.
struct Assembler
{
    // Declared before dlg, which takes its address: members are built in this order and destroyed
    // in reverse, so the prompts outlive the dialog.
    FakePrompts prompts;
    DlgBundleAssembler dlg{&prompts};
    // Looked up by object name once dlg is built. The dialog owns both lists; a renamed widget
    // would leave a null pointer here.
    QListWidget *bundles = dlg.findChild<QListWidget *>(QStringLiteral("lstBundles"));
    QListWidget *files = dlg.findChild<QListWidget *>(QStringLiteral("lstFilesToReplace"));

    // QAbstractButton covers the push buttons and the tool buttons alike, so one helper serves
    // both.
    void click(const char *name) { dlg.findChild<QAbstractButton *>(QLatin1String(name))->click(); }
    void addBundle(const QString &path)
    {
        // The answer is queued first because the click opens the chooser and takes it at once.
        prompts.openFileAnswers << path;
        click("btnAddBundlesDir");
    }
    // One call is one choice of several files, which matters where the dialog shows one box per
    // choice.
    void addFiles(const QStringList &paths)
    {
        prompts.openFilesAnswers << paths;
        click("btnAddFilesDir");
    }
    // Setting the state through the item makes the list report the change as a user's click would,
    // so the dialog's own rule on checks runs too.
    static void check(QListWidget *list, int row, bool on = true)
    {
        list->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
};

} // namespace

// Qt Test runs the slots in the order declared, and runs a slot whose name ends in _data first to
// fill the table for the test it is named after. Each test builds its own dialog, so no list or
// message carries over.
class TestAssembler : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void addBundles();
    void oneBundleChecked();
    void addReplacementFiles();
    void clearLists_data();
    void clearLists();
    void assembleNeedsChecks_data();
    void assembleNeedsChecks();
    void assemble();
    void assembleOutcomes_data();
    void assembleOutcomes();
    void assembleFailure();
    void mainWindowRunsDialog();
};

void TestAssembler::form()
{
    Assembler a;
    QCOMPARE(a.dlg.windowTitle(), QStringLiteral("VRZ:KR Bundle Assembler"));
    // Fixed at the form's size or, where the font needs it, more (test_textfit).
    QCOMPARE(a.dlg.minimumSize(), a.dlg.maximumSize());
    // Lower bounds only, since a larger font may make the fixed size grow.
    QVERIFY(a.dlg.width() >= 711 && a.dlg.height() >= 547);
    QCOMPARE(a.dlg.sizePolicy(), QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    QCOMPARE(a.dlg.windowModality(), Qt::WindowModal);
    QVERIFY(a.dlg.findChild<QCheckBox *>(QStringLiteral("chbCreateBackup"))->isChecked());
    QCOMPARE(a.dlg.findChild<QToolButton *>(QStringLiteral("btnAddBundlesDir"))->toolTip(),
             QStringLiteral("Choose bundle to assemble..."));
    // Both lists start at the same height. The left one ends at 4 + 256 = 260, so an x of at least
    // 278 leaves a gap between them.
    QCOMPARE(a.bundles->geometry().topLeft(), QPoint(4, a.files->y()));
    QCOMPARE(a.bundles->size(), QSize(256, 461));
    QCOMPARE(a.files->size(), QSize(256, 461));
    QVERIFY(a.files->x() >= 278);
    // The strip is reached as the parent of the Assemble button, so moving that button to another
    // container breaks the checks below.
    const QWidget *strip = a.dlg.findChild<QPushButton *>(QStringLiteral("btnAssemble"))->parentWidget();
    // The white strip along the whole bottom, below the lists.
    QCOMPARE(strip->x(), 0);
    QCOMPARE(strip->size(), QSize(a.dlg.width(), 61));
    QVERIFY(strip->y() > a.bundles->geometry().bottom());

    // Refresh does nothing; Cancel ends the dialog.
    a.dlg.open();
    a.click("btnRefresh");
    QVERIFY(a.dlg.isVisible());
    a.click("btnCancel");
    QVERIFY(!a.dlg.isVisible());
    QCOMPARE(a.dlg.result(), int(QDialog::Rejected));
    // Neither button may ask or report anything.
    QVERIFY(a.prompts.messages.isEmpty());
}

void TestAssembler::addBundles()
{
    Assembler a;
    // These paths need not exist: a bundle is listed by its path alone and is read only when
    // assembling.
    a.addBundle(QStringLiteral("/game/cars.bndl"));
    a.addBundle(QString());                            // cancelled
    a.addBundle(QStringLiteral("ab"));                 // two characters count as cancelled
    a.addBundle(QStringLiteral("/mods/cars.bndl"));    // same name, other folder
    a.addBundle(QStringLiteral("/game/tracks.bundle"));
    // Five choices leave two rows: two count as cancelled and one repeats a name. Only the repeat
    // brings up a box.
    QCOMPARE(rowTexts(a.bundles), (QStringList{QStringLiteral("cars.bndl"), QStringLiteral("tracks.bundle")}));
    QCOMPARE(a.prompts.messages, QStringList{QStringLiteral("warning|Warning|This bundle is already in the list!")});
    QCOMPARE(a.prompts.dialogs.first(),
             QStringLiteral("open|Choose bundle file||VRZ:KR bundle (*.bndl *.bundle *.bin)"));
    const QListWidgetItem *row = a.bundles->item(0);
    // Compared as a whole, so an added flag such as editable or draggable fails too.
    QCOMPARE(row->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(row->checkState(), Qt::Unchecked);
}

void TestAssembler::oneBundleChecked()
{
    Assembler a;
    for (const char *name : {"/a/one.bin", "/a/two.bin", "/a/three.bin"})
        a.addBundle(QLatin1String(name));
    Assembler::check(a.bundles, 0);
    QCOMPARE(checkedRows(a.bundles), QStringList{QStringLiteral("one.bin")});
    // Checking row 2 must clear row 0, as one bundle at most may be checked.
    Assembler::check(a.bundles, 2);
    QCOMPARE(checkedRows(a.bundles), QStringList{QStringLiteral("three.bin")});
    // Unchecking the checked row leaves none checked; the dialog does not pick another.
    Assembler::check(a.bundles, 2, false);
    QVERIFY(checkedRows(a.bundles).isEmpty());
}

// Files that are not raw texture files, and names already listed, are skipped without a word;
// the first path of a name stays the one used.
void TestAssembler::addReplacementFiles()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("a"));
    QDir(dir.path()).mkdir(QStringLiteral("b"));
    const QString first = dir.filePath(QStringLiteral("a/file_0001.vrz"));
    const QString sameName = dir.filePath(QStringLiteral("b/file_0001.vrz"));
    const QString second = dir.filePath(QStringLiteral("a/file_0002.vrz"));
    const QString version2 = dir.filePath(QStringLiteral("a/file_0003.vrz"));
    const QString tooShort = dir.filePath(QStringLiteral("a/file_0004.vrz"));
    const QString rawDump = dir.filePath(QStringLiteral("a/file_0005.vrz"));
    QVERIFY(writeFile(first, rawTexture()));
    QVERIFY(writeFile(sameName, rawTexture()));
    QVERIFY(writeFile(second, rawTexture()));
    QVERIFY(writeFile(version2, rawTexture(2)));
    // Five bytes, the mark and one more, so the file ends inside the version field. The message
    // below quotes this size.
    QVERIFY(writeFile(tooShort, QByteArrayLiteral("VRZO\x01")));
    // A texture header with no \"VRZO\" in front, as a raw dump has.
    QVERIFY(writeFile(rawDump, textureHeader(kDXT1, 4, 4, 1)));

    Assembler a;
    // The good files stand first and last with five rejected ones between them, which shows that a
    // rejected file does not stop the rest. The second choice holds nothing but a repeat and still
    // gets its own box.
    a.addFiles({first, version2, tooShort, rawDump, sameName, dir.filePath(QStringLiteral("missing.vrz")), second});
    a.addFiles({first});
    QCOMPARE(rowTexts(a.files), (QStringList{QStringLiteral("file_0001.vrz"), QStringLiteral("file_0002.vrz")}));
    // One box per choice, naming every file left out and why.
    const QString listed = QStringLiteral(": a file of that name is already in the list, from ") + first;
    // Within a box the files keep the order in which they were chosen.
    QCOMPARE(a.prompts.messages,
             (QStringList{QStringLiteral("warning|Warning|These files were not added:\n"
                                         "file_0003.vrz: a converted texture of version 2; only version 1 can be "
                                         "assembled\n"
                                         "file_0004.vrz: too short for a converted texture (5 bytes)\n"
                                         "file_0005.vrz: not a converted texture: it does not begin with \"VRZO\" (a "
                                         "RAW dump cannot replace a resource; convert the DDS texture to .vrz first)\n"
                                         "file_0001.vrz")
                              + listed + QStringLiteral("\nmissing.vrz: No such file or directory"),
                          QStringLiteral("warning|Warning|These files were not added:\nfile_0001.vrz") + listed}));
    a.prompts.messages.clear();
    a.addFiles({}); // cancelled
    QVERIFY(a.prompts.messages.isEmpty());
    QCOMPARE(a.prompts.dialogs.first(), QStringLiteral("openMany|Choose file for replace||VRZ:KR files (*.vrz)"));

    // A box taller than the screen would hide its buttons: twelve files are named, then a count.
    for (const int count : {12, 14}) {
        // Twelve files give a heading and 12 lines, 13 in all. Fourteen give the same 13 lines and
        // a last one that counts the other 2.
        QStringList gone;
        for (int i = 0; i < count; ++i)
            gone << dir.filePath(QStringLiteral("gone_%1.vrz").arg(i));
        a.prompts.messages.clear();
        a.addFiles(gone);
        QCOMPARE(a.prompts.messages.size(), 1);
        const QStringList lines = a.prompts.messages[0].split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 1 + 12 + (count > 12 ? 1 : 0));
        QCOMPARE(lines[12], QStringLiteral("gone_11.vrz: No such file or directory"));
        if (count > 12)
            QCOMPARE(lines.last(), QStringLiteral("and 2 more"));
    }

    // The rebuild packs the first file of that name, beside it. (The bundle has two resources, so
    // file_0002.vrz, listed but not checked, would match nothing.)
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    QVERIFY(writeFile(bundlePath, buildBundle({textureResource(kDXT1, 4, 4, dxt1Block(1, 2, 3)),
                                               textureResource(kDXT1, 4, 4, dxt1Block(4, 5, 6))})));
    a.addBundle(bundlePath);
    Assembler::check(a.bundles, 0);
    Assembler::check(a.files, 0);
    a.click("btnAssemble");
    // The packed header is written beside the replacement file, so the folder it appears in tells
    // which of the two paths was used.
    QVERIFY(QFile::exists(replacementHeaderSideFile(first)));
    QVERIFY(!QFile::exists(replacementHeaderSideFile(sameName)));
}

// Each clear asks first, clears only on Yes, and never touches the other list.
void TestAssembler::clearLists_data()
{
    QTest::addColumn<bool>("bundleList");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("cleared");
    // The columns are the list to clear, the answer given, and whether the list must end up empty.
    // A closed box gives NoButton and has to count as No.
    QTest::newRow("bundles, Yes") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("bundles, No") << true << int(QMessageBox::No) << false;
    QTest::newRow("bundles, box closed") << true << int(QMessageBox::NoButton) << false;
    QTest::newRow("files, Yes") << false << int(QMessageBox::Yes) << true;
    QTest::newRow("files, No") << false << int(QMessageBox::No) << false;
}

void TestAssembler::clearLists()
{
    QFETCH(bool, bundleList);
    QFETCH(int, answer);
    QFETCH(bool, cleared);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file_0000.vrz"));
    QVERIFY(writeFile(file, rawTexture()));

    Assembler a;
    a.addBundle(QStringLiteral("/game/cars.bndl"));
    a.addFiles({file});
    Assembler::check(a.bundles, 0);
    Assembler::check(a.files, 0);
    // The table carries the answer as an int, turned back into a button here.
    a.prompts.messageAnswers << QMessageBox::StandardButton(answer);
    // btnBundlesClear_2 belongs to the files list, whatever its name suggests.
    a.click(bundleList ? "btnBundlesClear" : "btnBundlesClear_2");

    QCOMPARE(a.prompts.messages,
             QStringList{bundleList ? QStringLiteral("question|Question|Do you really want to clear bundles list?")
                                    : QStringLiteral("question|Question|Do you really want to clear files list?")});
    QListWidget *target = bundleList ? a.bundles : a.files;
    QListWidget *other = bundleList ? a.files : a.bundles;
    QCOMPARE(target->count(), cleared ? 0 : 1);
    QCOMPARE(other->count(), 1);
    // The other list keeps its check marks as well as its rows.
    QCOMPARE(other->item(0)->checkState(), Qt::Checked);

    // Once cleared, the same entry can be listed again.
    if (cleared) {
        if (bundleList)
            a.addBundle(QStringLiteral("/game/cars.bndl"));
        else
            a.addFiles({file});
        QCOMPARE(target->count(), 1);
        // Still only the question from before: no box says that the entry is already listed, so
        // clearing also forgets the names that the repeat check uses.
        QCOMPARE(a.prompts.messages.size(), 1);
    }
}

// The bundle check comes first; nothing is written without both checks.
void TestAssembler::assembleNeedsChecks_data()
{
    QTest::addColumn<bool>("bundleChecked");
    QTest::addColumn<bool>("fileChecked");
    QTest::addColumn<QString>("message");
    const QString noBundle = QStringLiteral("critical|Error!|You must have checked bundle in the list");
    const QString noFiles = QStringLiteral("critical|Error!|You must have checked files in the list");
    QTest::newRow("nothing checked") << false << false << noBundle;
    // With both checks missing or only the bundle's, the message names the bundle; the files are
    // mentioned only once a bundle is checked.
    QTest::newRow("only a file checked") << false << true << noBundle;
    QTest::newRow("only the bundle checked") << true << false << noFiles;
}

void TestAssembler::assembleNeedsChecks()
{
    QFETCH(bool, bundleChecked);
    QFETCH(bool, fileChecked);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    const QString file = dir.filePath(QStringLiteral("file_0000.vrz"));
    QVERIFY(writeFile(bundlePath, buildBundle({textureResource(kDXT1, 4, 4, dxt1Block(1, 2, 3))})));
    QVERIFY(writeFile(file, rawTexture()));

    Assembler a;
    a.addBundle(bundlePath);
    a.addFiles({file});
    Assembler::check(a.bundles, 0, bundleChecked);
    Assembler::check(a.files, 0, fileChecked);
    a.click("btnAssemble");
    // Exactly one box: the first missing check ends the attempt.
    QCOMPARE(a.prompts.messages, QStringList{message});
    QVERIFY(!QFile::exists(rebuiltBundlePath(bundlePath)));
}

void TestAssembler::assemble()
{
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    const QString file = dir.filePath(QStringLiteral("file_0001.vrz"));
    const QString unchecked = dir.filePath(QStringLiteral("file_0000.vrz"));
    QVERIFY(writeFile(bundlePath, buildBundle({textureResource(kDXT1, 4, 4, dxt1Block(1, 2, 3)),
                                               textureResource(kDXT1, 8, 8, dxt1Block(4, 5, 6))})));
    // The body sizes 40 and 24 mark the files. Neither equals a size in the bundle, where the
    // bodies are one block of 8 bytes and four of them, 32, so the sizes in the output tell which
    // file was packed.
    QVERIFY(writeFile(file, rawTexture(1, 40)));
    QVERIFY(writeFile(unchecked, rawTexture(1, 24)));

    Assembler a;
    // Fills row 0 and stays unchecked, so the test fails if the first row is used instead of the
    // checked one.
    a.addBundle(dir.filePath(QStringLiteral("other.bin")));
    a.addBundle(bundlePath);
    // The unchecked file is named for resource 0, so it would replace that resource if check marks
    // were ignored.
    a.addFiles({unchecked, file});
    Assembler::check(a.bundles, 1);
    Assembler::check(a.files, 1);
    a.click("btnAssemble");

    const QString output = rebuiltBundlePath(bundlePath);
    QCOMPARE(a.prompts.messages, QStringList{QStringLiteral("information|Success|Bundle assembled\n") + output});
    // Three passes over the two resources.
    QCOMPARE(a.prompts.progressRuns, QStringList{QStringLiteral("progress|Assembling cars.bndl|6")});
    // The number before the bar runs on through all three passes, 0 to 5, while the count in the
    // text starts again with each.
    QCOMPARE(a.prompts.progressItems,
             QStringList({"0|Packing replacements: file_0000 (1 of 2)", "1|Packing replacements: file_0001 (2 of 2)",
                          "2|Copying header parts: file_0000 (1 of 2)", "3|Copying header parts: file_0001 (2 of 2)",
                          "4|Copying body parts: file_0000 (1 of 2)", "5|Copying body parts: file_0001 (2 of 2)"}));
    BundleFile rebuilt;
    QVERIFY(rebuilt.open(output));
    // Resource 0 keeps its own 8 bytes and resource 1 has the 40 of the checked file.
    QCOMPARE(rebuilt.resource(0).bodySize, 8u);
    QCOMPARE(rebuilt.resource(1).bodySize, 40u);
    QVERIFY(!QFile::exists(replacementHeaderSideFile(unchecked)));
    // The dialog stays as it was.
    QCOMPARE(checkedRows(a.bundles), QStringList{QStringLiteral("cars.bndl")});
    QCOMPARE(checkedRows(a.files), QStringList{QStringLiteral("file_0001.vrz")});
    QCOMPARE(a.files->count(), 2);
}

// Cancelled, it writes no bundle; with checked files that stand for no resource of the bundle it
// still builds the copy and names those files.
void TestAssembler::assembleOutcomes_data()
{
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<QString>("message"); // %1: the new bundle's path
    QTest::addColumn<bool>("written");
    const QString unused = QStringLiteral("warning|Warning|Bundle assembled\n%1\n\nThese checked files match no "
                                          "resource of cars.bndl, which has 2 resources, and were not used:\n");
    // cancelAt is the progress item at which the user cancels, and -1 means not at all. Item 3 is
    // the second resource in the second pass, when replacements are already packed.
    QTest::newRow("cancelled copying header parts")
        << QStringList{"file_0001.vrz"} << 3
        << "information|Cancelled|Assembling cancelled: no new bundle was written." << false;
    QTest::newRow("cancelled before the first resource")
        << QStringList{"file_0001.vrz"} << 0
        << "information|Cancelled|Assembling cancelled: no new bundle was written." << false;
    // Resources 0 and 1 exist, so file_0002 is past the end. file_1 lacks the four-digit number
    // and matches nothing either, although it has a 1 in it.
    QTest::newRow("no checked file matches")
        << QStringList{"file_0002.vrz", "file_1.vrz"} << -1
        << unused + "file_0002.vrz\nfile_1.vrz\n\nThe new bundle is a copy of the source." << true;
    // One file is used, so the message names the other but does not call the new bundle a copy.
    QTest::newRow("one of two matches") << QStringList{"file_0001.vrz", "file_0002.vrz"} << -1
                                        << unused + "file_0002.vrz" << true;
}

void TestAssembler::assembleOutcomes()
{
    QFETCH(QStringList, checked);
    QFETCH(int, cancelAt);
    QFETCH(QString, message);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    const QByteArray source = buildBundle({textureResource(kDXT1, 4, 4, dxt1Block(1, 2, 3)),
                                           textureResource(kDXT1, 8, 8, dxt1Block(4, 5, 6))});
    QVERIFY(writeFile(bundlePath, source));
    Assembler a;
    a.addBundle(bundlePath);
    Assembler::check(a.bundles, 0);
    for (const QString &name : checked) {
        QVERIFY(writeFile(dir.filePath(name), rawTexture(1, 40)));
        a.addFiles({dir.filePath(name)});
        // Each file is added by a choice of its own, so the new row is the last one.
        Assembler::check(a.files, a.files->count() - 1);
    }
    a.prompts.cancelAtItem = cancelAt;
    a.click("btnAssemble");

    const QString output = rebuiltBundlePath(bundlePath);
    // The cancelled messages hold no %1, and arg() then returns them unchanged.
    QCOMPARE(a.prompts.messages, QStringList{message.arg(output)});
    QCOMPARE(QFile::exists(output), written);
    // The item at which the run is cancelled is still recorded: cancelling at 3 leaves items 0 to
    // 3, four in all.
    if (cancelAt >= 0)
        QCOMPARE(a.prompts.progressItems.size(), cancelAt + 1);
    // With nothing replaced the output must equal the source byte for byte.
    if (message.contains(QLatin1String("copy of the source")))
        QCOMPARE(readAll(output), source);
}

void TestAssembler::assembleFailure()
{
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("broken.bndl"));
    const QString file = dir.filePath(QStringLiteral("file_0000.vrz"));
    // The file exists but its content is no bundle, so assembling fails on what it reads and not
    // on a missing path.
    QVERIFY(writeFile(bundlePath, QByteArrayLiteral("not a bundle")));
    QVERIFY(writeFile(file, rawTexture()));

    Assembler a;
    a.addBundle(bundlePath);
    a.addFiles({file});
    Assembler::check(a.bundles, 0);
    Assembler::check(a.files, 0);
    a.click("btnAssemble");
    QCOMPARE(a.prompts.messages.size(), 1);
    const QString prefix = QStringLiteral("critical|Error!|Bundle not assembled\n");
    QVERIFY2(a.prompts.messages.first().startsWith(prefix), qPrintable(a.prompts.messages.first()));
    // A reason must follow the heading, but its wording is left open.
    QVERIFY(a.prompts.messages.first().size() > prefix.size());
    QVERIFY(!QFile::exists(rebuiltBundlePath(bundlePath)));
}

void TestAssembler::mainWindowRunsDialog()
{
    FakePrompts prompts;
    MainWindow window(&prompts);
    window.setToolsEnabled(true); // as started with --tools
    const DlgBundleAssembler *seen = nullptr;
    QWidget *parent = nullptr;
    // Called in place of running the dialog, and the value returned is its result, so the test
    // does not wait for a user.
    prompts.onDialog = [&](QDialog *dialog) {
        seen = qobject_cast<DlgBundleAssembler *>(dialog);
        // Read while the dialog is known to exist. After the command returns, seen is compared
        // with null but not followed, as the dialog may be gone by then.
        parent = dialog->parentWidget();
        return int(QDialog::Rejected);
    };
    QAction *action = window.findChild<QAction *>(QStringLiteral("actionBundle_assembler"));
    QVERIFY(action);
    action->trigger();
    QCOMPARE(prompts.dialogRuns, 1);
    // Null if the command ran a dialog of another class, because qobject_cast then fails.
    QVERIFY(seen);
    QCOMPARE(parent, &window);
    QVERIFY(prompts.messages.isEmpty());
}

// Supplies main() with an application object, which widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAssembler)
#include "test_assembler.moc"
