// The resource list pane: the filter, many rows selected and the commands on them, the keyboard,
// what the window says about where the user is, and what it remembers between runs.
#include "commands.h"
#include "container/bundlefile.h"
#include "edit/pendingchanges.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "list/resourcelist.h"
#include "list/resourcelistmodel.h"
#include "list/resourcelistview.h"
#include "list/widestrow.h"
#include "mainwindow.h"
#include "windowlist.h"
#include "windowsettings.h"

#include <QAction>
#include <QComboBox>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QDir>
#include <QtTest>

using namespace vrz;
using namespace fixtures;

namespace {

using Indices = std::vector<int>;

// Twelve resources of every kind; 0, 4 and 9 are textures that preview, 6 is a texture whose body
// does not unpack.
std::vector<Resource> mixedResources()
{
    // Red is 8x8 and blue 4x4, so the size of a shown picture tells which of the two is previewed.
    const Resource red = textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0x001F, 0x1B1B1B1B));
    const Resource blue = textureResource(kDXT1, 4, 4, dxt1Block(0x001F, 0xF800, 0x00000000));
    // One triangle, enough for a model that can be written as OBJ.
    ModelMeshIn mesh;
    mesh.vertices = {{0, 0, 0}, {32767, 0, 0}, {0, 32767, 0}};
    mesh.strip = {0, 1, 2};
    const Resource model = modelResource({mesh});
    Resource material;
    material.type = 2;
    // 300 bytes and no body: the list shows 300 / 1024 = 0.292969 KB, a text the filter test
    // searches for.
    material.header = QByteArray(300, 'm');
    material.hasBody = false;
    Resource unknown = material;
    // A type the list has no name for; its 1500 bytes keep its size text apart from the
    // material's.
    unknown.type = 9;
    unknown.header = QByteArray(1500, 'u');
    Resource broken = red;
    // Starts like a zlib stream and goes on with text that is none. The header is still red's, so
    // the list counts it as a texture. The space after \x9c is needed: a "b" right behind it would
    // be read as another hex digit.
    broken.storedBody = QByteArray("\x78\x9c broken");
    // The tests count on these positions: textures 0, 4, 6, 9; models 1, 5, 8; materials 2, 7, 11;
    // unknown 3, 10.
    return {red, model, material, unknown, blue, model, broken, material, model, red, unknown, material};
}

// Sorted by name, so two folders compare equal whatever order the file system lists them in.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// Each entry is name=hash of the content, so a mismatch names the file without printing binary
// data. The hashes are compared only within this process.
QStringList texts(const QStringList &names, const QString &dir)
{
    QStringList out;
    for (const QString &name : names)
        out << name + QLatin1Char('=') + QString::number(qHash(readAll(QDir(dir).filePath(name))));
    return out;
}

// Runs the command line in this process. What it prints goes into strings that are dropped;
// callers look at the exit code, 0 for success.
int runVrzbundle(const QStringList &args)
{
    QString out, err;
    QTextStream o(&out), e(&err);
    return runCli(args, o, e);
}

// Gives null when no action has that name; callers use the result directly, so the names must
// match the window's.
QAction *action(QWidget &w, const char *name)
{
    return w.findChild<QAction *>(QLatin1String(name));
}

} // namespace

class TestResourceList : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    // Written once in initTestCase() and not changed by the tests; the one that needs bundles to
    // delete works on copies.
    QString m_Bundle;

    // The window keeps using the prompts it is given, so callers declare them before the window,
    // which makes them outlive it.
    std::unique_ptr<MainWindow> openWindow(FakePrompts &prompts)
    {
        auto w = std::make_unique<MainWindow>(&prompts);
        w->openBundlePath(m_Bundle);
        return w;
    }
    // The type is set before the text, so for a moment the new type works together with the old
    // text. A test that follows a selection through a change of filter has to allow for that step.
    static void setFilter(MainWindow &w, const QString &text, int type)
    {
        w.findChild<QComboBox *>(QStringLiteral("filterType"))->setCurrentIndex(type);
        w.findChild<QLineEdit *>(QStringLiteral("filterEdit"))->setText(text);
    }
    // The resource index behind each visible row, top to bottom. Row and index agree only while
    // nothing is filtered out.
    static Indices shownIndices(MainWindow &w)
    {
        Indices shown;
        for (int row = 0; row < windowlist::rowCount(w); ++row)
            shown.push_back(windowlist::resourceIndex(w, row));
        return shown;
    }
    static QString status(MainWindow &w) { return w.findChild<QLabel *>(QStringLiteral("lblListStatus"))->text(); }

private slots:
    void initTestCase();
    void cleanup();
    void filter_data();
    void filter();
    void selectionAndPreviewSurviveFiltering();
    void manySelectedLikeTheCommandLine_data();
    void manySelectedLikeTheCommandLine();
    void manySelectedProgressAndNothingToWrite();
    void contextMenu();
    void commandsNeedABundleAndASelection();
    void shortcuts();
    void whereYouAre();
    void dropABundle();
    void remembered();
    void widestRowAndMarks();
};

void TestResourceList::initTestCase()
{
    m_Bundle = m_Dir.filePath(QStringLiteral("mixed.bndl"));
    QVERIFY(writeFile(m_Bundle, buildBundle(mixedResources())));
}

void TestResourceList::cleanup()
{
    // Takes back the settings file that remembered() sets. It is done here and not at the end of
    // that test, since a failing check leaves the test early.
    WindowSettings::useNone();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestResourceList::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type"); // the choice box's row: all, textures, models, materials, unknown
    QTest::addColumn<Indices>("shown");
    const Indices all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    QTest::newRow("nothing typed, every type") << "" << 0 << all;
    // Resource 6 counts as a texture although its body does not unpack: the type decides, not the
    // content.
    QTest::newRow("textures") << "" << 1 << Indices{0, 4, 6, 9};
    QTest::newRow("models") << "" << 2 << Indices{1, 5, 8};
    QTest::newRow("materials") << "" << 3 << Indices{2, 7, 11};
    QTest::newRow("unknown types") << "" << 4 << Indices{3, 10};
    QTest::newRow("a type's name, any case") << "TEXTURE" << 0 << Indices{0, 4, 6, 9};
    // Matches file_0010 and file_0011, but not file_0001, where "file_00" is followed by 0.
    QTest::newRow("a name's digits") << "file_001" << 0 << Indices{10, 11};
    QTest::newRow("digits and a type") << "file_001" << 3 << Indices{11};
    // The shown size of a 300 byte material, typed in lower case where the list writes KB.
    QTest::newRow("a size") << "[0.292969 kb]" << 0 << Indices{2, 7, 11};
    // The opening bracket ties the letter to the start of the type's name: (model) and (material)
    // match, a texture does not.
    QTest::newRow("the text's brackets") << "(m" << 0 << Indices{1, 2, 5, 7, 8, 11};
    // Twelve resources are numbered 0 to 11, so this name is one past the last.
    QTest::newRow("no row") << "file_0012" << 0 << Indices{};
    QTest::newRow("text and type that exclude each other") << "model" << 1 << Indices{};
}

void TestResourceList::filter()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    QFETCH(Indices, shown);
    FakePrompts prompts;
    auto w = openWindow(prompts);
    // Taken before the filter is set, while row i is still resource i, so it can be indexed by
    // resource below.
    const QStringList unfiltered = windowlist::rowTexts(*w);
    setFilter(*w, text, type);
    QCOMPARE(shownIndices(*w), shown);
    // The rows keep their own texts.
    QStringList expected;
    for (const int i : shown)
        expected << unfiltered[i];
    QCOMPARE(windowlist::rowTexts(*w), expected);
    QCOMPARE(status(*w), QStringLiteral("%1 of 12 rows shown, 0 selected").arg(shown.size()));
    // An empty list says why.
    QCOMPARE(qobject_cast<ResourceListView *>(windowlist::view(*w))->emptyText(),
             shown.empty() ? QStringLiteral("No row matches the filter.") : QString());

    // The filter stays for the next bundle.
    w->openBundlePath(m_Bundle);
    // The window was given the bundle again without touching the filter fields.
    QCOMPARE(shownIndices(*w), shown);

    // Typed key by key, the same rows.
    if (!text.isEmpty()) {
        // Back to the full list first, so that the rows found below come from the typing and not
        // from the filter set before.
        setFilter(*w, QString(), 0);
        QCOMPARE(windowlist::rowCount(*w), 12);
        w->findChild<QComboBox *>(QStringLiteral("filterType"))->setCurrentIndex(type);
        // One key event for each character: the list is filtered on every partial text on the way
        // to the whole one.
        QTest::keyClicks(w->findChild<QLineEdit *>(QStringLiteral("filterEdit")), text);
        QCOMPARE(shownIndices(*w), shown);
    }
}

void TestResourceList::selectionAndPreviewSurviveFiltering()
{
    FakePrompts prompts;
    auto w = openWindow(prompts);
    auto *view = w->findChild<QGraphicsView *>(QStringLiteral("graphicsView"));
    // The preview follows the first selected row, here resource 4.
    windowlist::selectRows(*w, {4, 9});
    QCOMPARE(w->selectedResourceIndices(), Indices({4, 9}));
    // Kept to compare addresses: the same scene pointer later means the picture was not built
    // again.
    const QGraphicsScene *picture = view->scene();
    QVERIFY(picture);

    // Both rows still shown: the same selection, the same picture, not made again.
    setFilter(*w, QStringLiteral("texture"), 0);
    QCOMPARE(w->selectedResourceIndices(), Indices({4, 9}));
    QCOMPARE(view->scene(), picture);
    QCOMPARE(status(*w), QStringLiteral("4 of 12 rows shown, 2 selected"));
    // Rows 4 and 9 pass both the step with the old text and the final filter, so they are never
    // hidden and the scene must survive.
    setFilter(*w, QString(), 1);
    QCOMPARE(view->scene(), picture);

    // A hidden row is no longer selected: commands act only on rows the user sees. The first
    // selected row is now 9, and the preview shows it.
    setFilter(*w, QStringLiteral("file_0009"), 0);
    QCOMPARE(w->selectedResourceIndices(), Indices{9});
    QCOMPARE(w->selectedResourceIndex(), 9);
    QVERIFY(view->scene());
    // 8x8 is red at index 9; the blue texture at 4 would give 4x4.
    QCOMPARE(view->scene()->itemsBoundingRect().size(), QSizeF(8, 8));
    setFilter(*w, QString(), 0);
    // Showing all rows again does not select 4 again: once hidden, a row has left the selection
    // for good.
    QCOMPARE(w->selectedResourceIndices(), Indices{9});
    QCOMPARE(windowlist::rowCount(*w), 12);

    // Hiding every selected row clears the preview.
    setFilter(*w, QStringLiteral("model"), 0);
    // Resource 9 is a texture, so the text "model" hides the last selected row.
    QVERIFY(w->selectedResourceIndices().empty());
    QVERIFY(!view->scene());
}

// The window's selection commands write the files vrzbundle writes for the same resources.
void TestResourceList::manySelectedLikeTheCommandLine_data()
{
    // Each row pairs a window action on selected rows with the vrzbundle command and indices that
    // should write the same files.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("indices"); // what vrzbundle is given
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("files");
    // The folder dialog names what goes into it.
    const QString extractDir = QStringLiteral("directory|Where to save VRZ:KR textures and models?||dirsOnly");
    // The rows are given out of order and with material 2 and unknown 3 among them; the files
    // expected are in index order without those two.
    QTest::newRow("extract, materials and unknowns skipped")
        << "actionExtract_selected" << QList<int>{9, 0, 1, 2, 3, 5} << "extract" << QStringList{"0", "1", "5", "9"}
        << extractDir << QStringList{"file_0000.dds", "file_0001.obj", "file_0005.obj", "file_0009.dds"};
    QTest::newRow("RAW of every kind")
        << "actionRAW_data_extract_selected" << QList<int>{11, 2, 3, 4} << "raw" << QStringList{"2", "3", "4", "11"}
        << "directory|Where to save RAW files?||dirsOnly"
        << QStringList{"file_0002.vrz", "file_0003.vrz", "file_0004.vrz", "file_0011.vrz"};
    // Model 1 is selected as well and left out, which leaves three pictures and so a folder
    // dialog.
    QTest::newRow("PNG of the textures among them")
        << "actionSave_as_PNG" << QList<int>{0, 1, 4, 9} << "png" << QStringList{"0", "4", "9"}
        << "directory|Where to save PNG pictures?||dirsOnly"
        << QStringList{"file_0000.png", "file_0004.png", "file_0009.png"};
    // Only one of the two selected resources is a texture, so the window asks for one file and
    // suggests its name instead of asking for a folder.
    QTest::newRow("PNG of one texture")
        << "actionSave_as_PNG" << QList<int>{1, 4} << "png" << QStringList{"4"}
        << "save|Save as PNG|file_0004.png|PNG Images (*.png)" << QStringList{"file_0004.png"};
}

void TestResourceList::manySelectedLikeTheCommandLine()
{
    // This variable hides the helper function of the same name, which is why the call below is
    // written ::action.
    QFETCH(QString, action);
    QFETCH(QList<int>, rows);
    QFETCH(QString, command);
    QFETCH(QStringList, indices);
    QFETCH(QString, dialog);
    QFETCH(QStringList, files);
    // Two separate folders, one for each way of writing, so neither can cover up a file the other
    // failed to write.
    QTemporaryDir window, cli;
    FakePrompts prompts;
    auto w = openWindow(prompts);
    windowlist::selectRows(*w, rows);
    // A save dialog's answer names no extension: the filter's is added.
    if (dialog.startsWith(QLatin1String("save")))
        prompts.saveFileAnswers << window.filePath(QStringLiteral("file_0004"));
    else
        prompts.directoryAnswers << window.path();
    ::action(*w, action.toLatin1().constData())->trigger();
    QCOMPARE(prompts.dialogs, QStringList{dialog});
    QCOMPARE(prompts.messages.size(), 1);
    // "File saved" after a save dialog, "Files saved" after a folder dialog.
    QCOMPARE(prompts.messages.first(), QStringLiteral("information|Success|File%1 saved").arg(
                                           dialog.startsWith(QLatin1String("save")) ? QString() : QStringLiteral("s")));
    // Beside the box's words: how many files went where, with the way there.
    if (!dialog.startsWith(QLatin1String("save")))
        QCOMPARE(prompts.batchSummaries, QStringList{QStringLiteral("%1 files saved in %2|%3")
                                                         .arg(files.size())
                                                         .arg(QDir::toNativeSeparators(window.path()), window.path())});

    // The command line writes into its own folder, given the resources by index where the window
    // had a selection.
    QCOMPARE(runVrzbundle(QStringList{command, m_Bundle, cli.path()} + indices), 0);
    // Names are compared before contents, so a missing or extra file shows up as a readable list.
    QCOMPARE(filesIn(window.path()), files);
    QCOMPARE(filesIn(cli.path()), files);
    QCOMPARE(texts(files, window.path()), texts(files, cli.path()));
    if (!dialog.startsWith(QLatin1String("save"))) {
        // Reported in index order, as written.
        QStringList order;
        // An item reads "0|Saving file_0000.dds (1 of 3)"; split at spaces, field 1 is the file
        // name.
        for (const QString &item : prompts.progressItems)
            order << item.section(QLatin1Char(' '), 1, 1);
        QCOMPARE(order, files);
    }
}

void TestResourceList::manySelectedProgressAndNothingToWrite()
{
    FakePrompts prompts;
    auto w = openWindow(prompts);
    // Only materials and an unknown: nothing the command writes, and no folder is asked for.
    windowlist::selectRows(*w, {2, 3, 7});
    // The two commands differ here: PNG is disabled without a texture in the selection, while
    // Extract stays enabled and answers with a warning.
    QVERIFY(!action(*w, "actionSave_as_PNG")->isEnabled());
    action(*w, "actionExtract_selected")->trigger();
    QVERIFY(prompts.dialogs.isEmpty());
    QCOMPARE(prompts.messages, QStringList{"warning|Warning|None of the selected resources is a texture or a model"});

    // A failure among many: the others written, the failure named, Cancel as for "Extract all...".
    QTemporaryDir out;
    prompts.messages.clear();
    // Resource 6 is the texture that does not unpack, placed between two good ones to show that
    // the run goes on after it.
    windowlist::selectRows(*w, {0, 6, 9});
    // The second answer is for the extraction after the folder has been emptied.
    prompts.directoryAnswers << out.path() << out.path();
    action(*w, "actionSave_as_PNG")->trigger();
    // The total counts the resources tried, the failing one included.
    QCOMPARE(prompts.progressRuns, QStringList{"progress|Saving PNG pictures|3"});
    QCOMPARE(filesIn(out.path()), QStringList({"file_0000.png", "file_0009.png"}));
    QCOMPARE(prompts.messages.size(), 1);
    // Only the start is compared: the reason after the file name is left open.
    QVERIFY2(prompts.messages.first().startsWith(QLatin1String("warning|Error|Some files could not be saved\nfile_0006: ")),
             qPrintable(prompts.messages.first()));

    prompts.messages.clear();
    prompts.progressItems.clear();
    // Items count from 0, so this cancels at the second one: file_0006.dds is announced and not
    // written, and the message reports 1 of 3.
    prompts.cancelAtItem = 1;
    // The folder is removed and made again, so the PNG files of the first run are not listed with
    // the result of the second.
    QVERIFY(QDir(out.path()).removeRecursively() && QDir().mkpath(out.path()));
    action(*w, "actionExtract_selected")->trigger();
    QCOMPARE(prompts.progressItems, QStringList({"0|Saving file_0000.dds (1 of 3)", "1|Saving file_0006.dds (2 of 3)"}));
    QCOMPARE(filesIn(out.path()), QStringList{"file_0000.dds"});
    QCOMPARE(prompts.messages, QStringList{"information|Cancelled|Cancelled after saving 1 of 3 files."});
}

void TestResourceList::contextMenu()
{
    FakePrompts prompts;
    auto w = openWindow(prompts);
    QStringList entries;
    // Records the entries of the menu about to be run, with "-" for a separator, and returns null,
    // which stands for a menu closed without a choice.
    prompts.onMenu = [&entries](QMenu *menu) -> QAction * {
        entries.clear();
        for (QAction *a : menu->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return nullptr;
    };
    QListView *list = windowlist::view(*w);
    // The window is never shown here, so the list gets its size by hand: tall enough to leave
    // empty ground under the twelfth row.
    list->resize(300, 600);
    windowlist::selectRows(*w, {1, 4, 5});
    // Below the last row: no row's menu.
    const QRect last = windowlist::rowRect(*w, 11);
    // The signal is emitted directly with a position in the list, as a right click there would do;
    // no menu may be run for it.
    emit list->customContextMenuRequested(QPoint(last.center().x(), last.bottom() + 20));
    QCOMPARE(prompts.menuRuns, 0);
    emit list->customContextMenuRequested(windowlist::rowRect(*w, 4).center());
    QCOMPARE(prompts.menuRuns, 1);
    // Row 4 belongs to the selection, so the menu speaks of all 3 selected resources. PNG is
    // offered since 4 is a texture, though 1 and 5 are models.
    QCOMPARE(entries,
             QStringList({"Extract 3 selected resources ...", "-", "Show file information...", "-", "Save as &PNG..."}));
}

void TestResourceList::commandsNeedABundleAndASelection()
{
    const QStringList always = {"action_Open", "actionE_xit", "actionAbout"};
    const QStringList bundle = {"actionClose_file", "actionExtract_all", "actionRAW_data_extract_all", "actionFilter"};
    const QStringList selection = {"actionExtract_selected", "actionRAW_data_extract_selected",
                                   "actionShow_file_information"};
    // Keeps the name of an enabled action and puts "off" in the place of a disabled one, so a
    // failed comparison shows which action was in the wrong state.
    const auto enabled = [](MainWindow &w, const QStringList &names) {
        QStringList on;
        for (const QString &n : names)
            on << (action(w, n.toLatin1().constData())->isEnabled() ? n : QStringLiteral("off"));
        return on;
    };
    // One "off" for each of the three selection commands.
    const QStringList off(3, QStringLiteral("off"));
    FakePrompts prompts;
    MainWindow w(&prompts);
    QCOMPARE(enabled(w, always), always);
    QCOMPARE(enabled(w, bundle), QStringList(4, QStringLiteral("off")));
    QCOMPARE(enabled(w, selection), off);
    QVERIFY(!action(w, "actionSave_as_PNG")->isEnabled());
    QVERIFY(!w.findChild<QLineEdit *>(QStringLiteral("filterEdit"))->isEnabled());

    w.openBundlePath(m_Bundle);
    QCOMPARE(enabled(w, bundle), bundle);
    QCOMPARE(enabled(w, selection), off);
    windowlist::selectRow(w, 1);
    QCOMPARE(enabled(w, selection), selection);
    QVERIFY(!action(w, "actionSave_as_PNG")->isEnabled()); // a model
    windowlist::selectRows(w, {1, 4});
    // One texture in the selection is enough for the PNG command; the model beside it does not
    // disable it.
    QVERIFY(action(w, "actionSave_as_PNG")->isEnabled());

    // A bundle that does not open is no bundle to work on.
    const QString bad = m_Dir.filePath(QStringLiteral("bad.bndl"));
    // Ten zero bytes, which the window must fail to open as a bundle.
    QVERIFY(writeFile(bad, QByteArray(10, '\0')));
    w.openBundlePath(bad);
    // The bundle opened before is not kept after the failure: the commands go off as if none were
    // open.
    QCOMPARE(enabled(w, bundle), QStringList(4, QStringLiteral("off")));
    QCOMPARE(enabled(w, selection), off);
    // Opened again with a row selected, so that closing has both groups of commands to switch off.
    w.openBundlePath(m_Bundle);
    windowlist::selectRow(w, 0);
    action(w, "actionClose_file")->trigger();
    QCOMPARE(enabled(w, bundle), QStringList(4, QStringLiteral("off")));
    QCOMPARE(enabled(w, selection), off);
}

void TestResourceList::shortcuts()
{
    FakePrompts prompts;
    int infoRuns = 0;
    // Stands in for running a dialog: it counts the call and returns at once, where a real dialog
    // would wait for the user.
    prompts.onDialog = [&infoRuns](QDialog *) {
        ++infoRuns;
        return 0;
    };
    // On the heap and deleted on close, because the last shortcut closes the window and the test
    // checks that it is really destroyed.
    auto *w = new MainWindow(&prompts);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    // Shortcuts reach only an active window, so the keys have to wait for it.
    QVERIFY(QTest::qWaitForWindowActive(w));
    prompts.openFileAnswers << m_Bundle;
    QTest::keySequence(w, QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(windowlist::rowCount(*w), 12);

    QListView *list = windowlist::view(*w);
    list->setFocus();
    QTest::keySequence(list, QKeySequence::SelectAll);
    // The selection's size() is a size_t, and QCOMPARE wants both sides of the same type.
    QCOMPARE(w->selectedResourceIndices().size(), size_t(12));
    windowlist::selectRow(*w, 1);
    // Shift and Down twice extend the selection from row 1 over 2 to 3.
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(w->selectedResourceIndices(), Indices({1, 2, 3}));
    // Back to one model: Ctrl+E then asks for a single file and offers the model formats.
    windowlist::selectRow(*w, 1);

    // No answers are queued for these dialogs; the test checks only which dialog each key brings
    // up.
    const QList<std::pair<QString, QString>> keys = {
        {"Ctrl+E", "save|Where to save VRZ:KR model?|file_0001.obj|OBJ Model (*.obj);;glTF Binary (*.glb)"},
        {"Ctrl+Shift+E", "directory|Where to save VRZ:KR textures?||dirsOnly"},
    };
    for (const auto &[key, dialog] : keys) {
        // Emptied for each key, so the comparison sees only the dialog that this key opened.
        prompts.dialogs.clear();
        QTest::keySequence(w, QKeySequence(key));
        QCOMPARE(prompts.dialogs, QStringList{dialog});
    }
    QTest::keySequence(w, QKeySequence(QStringLiteral("Ctrl+I")));
    QCOMPARE(infoRuns, 1);
    QTest::keySequence(w, QKeySequence(QStringLiteral("Ctrl+F")));
    auto *field = w->findChild<QLineEdit *>(QStringLiteral("filterEdit"));
    QVERIFY(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("model"));
    // The models 1, 5 and 8.
    QCOMPARE(windowlist::rowCount(*w), 3);
    // Escape empties the field; Enter goes to the rows found, choosing the first.
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(windowlist::rowCount(*w), 12);
    QTest::keyClicks(field, QStringLiteral("material"));
    // Nothing may be selected before Enter, or the row chosen below could be left over from
    // earlier.
    windowlist::selectRows(*w, {});
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(list->hasFocus());
    // "material" leaves 2, 7 and 11 in the list; the first of them is chosen.
    QCOMPARE(w->selectedResourceIndices(), Indices{2});
    QTest::keySequence(w, QKeySequence(QStringLiteral("Ctrl+W")));
    QVERIFY(!w->openBundle());

    // Becomes null when the window is deleted, which the raw pointer could not tell.
    QPointer<MainWindow> alive(w);
    QTest::keySequence(w, QKeySequence(QStringLiteral("Ctrl+Q")));
    // The window goes at the next pass of the event loop: run that pass, not a clock.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive.isNull());
}

void TestResourceList::whereYouAre()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    auto *view = qobject_cast<ResourceListView *>(windowlist::view(w));
    QCOMPARE(w.windowTitle(), QStringLiteral("VRZ:KR Bundle Explorer"));
    // With no bundle open the empty list tells both ways to get one: the menu and dropping a file.
    QVERIFY(view->emptyText().contains(QLatin1String("Open...")));
    QVERIFY(view->emptyText().contains(QLatin1String("drop a bundle")));
    QCOMPARE(status(w), QString());

    w.openBundlePath(m_Bundle);
    // [*] is Qt's placeholder for the mark of unsaved changes; windowTitle() returns it as it was
    // set, while the title bar does not show it.
    QCOMPARE(w.windowTitle(), QStringLiteral("mixed.bndl[*] - VRZ:KR Bundle Explorer"));
    QVERIFY(view->emptyText().isEmpty());
    windowlist::selectRows(w, {0, 2, 4});
    QCOMPARE(status(w), QStringLiteral("12 of 12 rows shown, 3 selected"));

    const QString none = m_Dir.filePath(QStringLiteral("none.bndl"));
    // A valid bundle without resources is still an open bundle: it has a title and a count of 0 of
    // 0, where a closed window has an empty status.
    QVERIFY(writeFile(none, buildBundle({})));
    w.openBundlePath(none);
    QCOMPARE(w.windowTitle(), QStringLiteral("none.bndl[*] - VRZ:KR Bundle Explorer"));
    QCOMPARE(view->emptyText(), QStringLiteral("This bundle holds no resources."));
    QCOMPARE(status(w), QStringLiteral("0 of 0 rows shown, 0 selected"));

    action(w, "actionClose_file")->trigger();
    QCOMPARE(w.windowTitle(), QStringLiteral("VRZ:KR Bundle Explorer"));
    QCOMPARE(status(w), QString());
}

void TestResourceList::dropABundle()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.acceptDrops());
    // Plays a drag in Qt's order: the enter event first, and the drop only if that was accepted.
    // Returns whether it was. The mime data is a local and may be, since sendEvent() has finished
    // with each event when it returns.
    const auto drop = [&w](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &dropped);
        return true;
    };
    // Three drops that must be refused: a picture, two bundles at once, and a bundle that is not a
    // local file.
    QVERIFY(!drop({QUrl::fromLocalFile(m_Dir.filePath(QStringLiteral("picture.png")))}));
    QVERIFY(!drop({QUrl::fromLocalFile(m_Bundle), QUrl::fromLocalFile(m_Bundle)}));
    QVERIFY(!drop({QUrl(QStringLiteral("https://example.org/a.bndl"))}));
    // Checked before the good drop, so a bundle opened by one of the refused ones cannot go
    // unseen.
    QVERIFY(!w.openBundle());
    QVERIFY(drop({QUrl::fromLocalFile(m_Bundle)}));
    QCOMPARE(windowlist::rowCount(w), 12);
    QVERIFY(prompts.messages.isEmpty());
}

void TestResourceList::remembered()
{
    QTemporaryDir dir;
    // From here on the windows read and write this file, which lies in the test's own folder,
    // until cleanup() ends it.
    WindowSettings::useFile(dir.filePath(QStringLiteral("settings.ini")));
    QStringList bundles;
    // Two more than the ten the recent list holds, each in a folder of its own so that a start
    // folder tells which bundle it came from. Both %1 are replaced: 3 gives 3/b3.bndl.
    for (int i = 0; i < 12; ++i) {
        QVERIFY(QDir(dir.path()).mkpath(QString::number(i)));
        bundles << dir.filePath(QStringLiteral("%1/b%1.bndl").arg(i));
        QVERIFY(QFile::copy(m_Bundle, bundles.last()));
    }
    QList<int> splitterSizes;
    {
        // This window is destroyed at the end of the scope, before the second is made, so what the
        // second shows can only come from the settings.
        FakePrompts prompts;
        MainWindow w(&prompts);
        w.show();
        // Nothing remembered yet: the open dialog starts where Qt starts it, Open Recent is empty.
        QVERIFY(!w.findChild<QMenu *>(QStringLiteral("menuOpen_recent"))->isEnabled());
        for (const QString &b : bundles) {
            prompts.openFileAnswers << b;
            action(w, "action_Open")->trigger();
        }
        // The third field, the start folder, is empty in the first dialog.
        QCOMPARE(prompts.dialogs.first(), QStringLiteral("open|Select VRZ:KR bundle file||VRZ:KR bundle (*.bndl *.bundle *.bin)"));
        // The twelfth dialog opens before its bundle is chosen, so it starts in the folder of the
        // eleventh, number 10.
        QCOMPARE(prompts.dialogs.last().section(QLatin1Char('|'), 2, 2), dir.filePath(QStringLiteral("10")));
        // A folder for each kind of dialog.
        windowlist::selectRow(w, 0);
        // The save dialog is answered in folder 1 and the folder dialog with 2, while bundles were
        // last opened from 11: three places that must not be mixed up.
        prompts.saveFileAnswers << dir.filePath(QStringLiteral("1/t.dds"));
        action(w, "actionExtract_selected")->trigger();
        prompts.directoryAnswers << dir.filePath(QStringLiteral("2"));
        action(w, "actionExtract_all")->trigger();
        w.resize(1000, 700);
        w.findChild<QSplitter *>(QStringLiteral("splitter"))->setSizes({250, 750});
        // Read back after setting, since a splitter may adjust the sizes it is asked for.
        splitterSizes = w.findChild<QSplitter *>(QStringLiteral("splitter"))->sizes();
    }
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.show();
    QCOMPARE(w.size(), QSize(1000, 700));
    QCOMPARE(w.findChild<QSplitter *>(QStringLiteral("splitter"))->sizes(), splitterSizes);
    // Guards the comparison above: two splitters that ignored the request would agree as well.
    QVERIFY(splitterSizes.first() > 200);
    QMenu *recent = w.findChild<QMenu *>(QStringLiteral("menuOpen_recent"));
    QStringList entries;
    for (QAction *a : recent->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The last ten, the latest first.
    QStringList expected;
    // i = 0 gives b11 and i = 9 gives b2; b0 and b1 have dropped off the end. The tenth entry is
    // written 1&0, which makes 0 its key.
    for (int i = 0; i < 10; ++i)
        expected << (i < 9 ? QStringLiteral("&%1 ").arg(i + 1) : QStringLiteral("1&0 ")) + bundles[11 - i];
    QCOMPARE(entries, expected + QStringList({"-", "&Clear list"}));

    // An empty answer is a cancelled dialog. The dialog is recorded all the same, and its start
    // folder is what matters here.
    prompts.saveFileAnswers << QString();
    w.openBundlePath(bundles[0]);
    windowlist::selectRow(w, 0);
    action(w, "actionExtract_selected")->trigger();
    prompts.directoryAnswers << QString();
    action(w, "actionRAW_data_extract_all")->trigger();
    // The file dialog starts in folder 1 with the suggested name added. The RAW command starts in
    // folder 2, which was chosen for another command: the folder is remembered for the kind of
    // dialog.
    QCOMPARE(prompts.dialogs,
             QStringList({"save|Where to save VRZ:KR texture?|" + dir.filePath(QStringLiteral("1/file_0000.dds"))
                              + "|DDS Images (*.dds)",
                          "directory|Where to save RAW files?|" + dir.filePath(QStringLiteral("2")) + "|dirsOnly"}));

    // A recent bundle that is gone is dropped, with a word; one that is there opens.
    // Now bundle 0 leads, then 11, 10, ...
    QVERIFY(QFile::remove(bundles[11]));
    // Entry 0 is b0, opened just above, so entry 1 is b11, whose file was removed.
    recent->actions().at(1)->trigger();
    // The only message so far, so the two cancelled dialogs said nothing.
    QCOMPARE(prompts.messages, QStringList{"warning|Warning|The bundle " + bundles[11]
                                           + " is no longer there; it was taken off the recent list."});
    QVERIFY(!WindowSettings::recentBundles().contains(bundles[11]));
    QCOMPARE(recent->actions().first()->text(), QStringLiteral("&1 ") + bundles[0]);
    // With b11 gone, b10 moves up from third to second and gets a new number; the actions are
    // fetched again because the menu has changed.
    QCOMPARE(recent->actions().at(1)->text(), QStringLiteral("&2 ") + bundles[10]);
    recent->actions().at(1)->trigger();
    QCOMPARE(w.openBundle()->path(), bundles[10]);
    // Opening a bundle from the list moves it to the front.
    QCOMPARE(WindowSettings::recentBundles().first(), bundles[10]);
    w.findChild<QAction *>(QStringLiteral("actionClear_recent"))->trigger();
    QVERIFY(WindowSettings::recentBundles().isEmpty());
    QVERIFY(!recent->isEnabled());
}

// The list lays every row out at the size of one, which must hold the widest text; a row with a
// pending change is drawn bold, so then the bold text.
void TestResourceList::widestRowAndMarks()
{
    std::vector<Resource> rows;
    // Sizes picked for the length of their text rather than their value: 1 byte is 0.000976563 KB,
    // much longer than the 2 KB of 2048 bytes.
    for (const quint32 size : {2048u, 1536u, 1u, 300u, 1500u, 12u, 123456u, 0u}) {
        Resource r;
        r.type = rows.size() % 2 ? 5 : 2;
        // Four stored bytes are enough, because the size shown is taken from the size word set
        // below and not from the data.
        r.storedHeader = QByteArray(4, 'h');
        r.headerSizeWord = size;
        r.hasBody = false;
        rows.push_back(r);
    }
    const QString path = m_Dir.filePath(QStringLiteral("sizes.bndl"));
    QVERIFY(writeFile(path, buildBundle(rows)));
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.openBundlePath(path);
    ResourceListModel *model = w.resourceList()->model();
    QFont font = windowlist::view(w)->font();
    // Made with the list's own font, the same estimate that is handed to the model below.
    const TextWidthEstimate estimate(font);
    qreal widest = 0;
    QString widestText;
    for (const QString &t : windowlist::rowTexts(w)) {
        // Strictly greater, so the first of several equally wide texts is kept.
        if (estimate.width(t) > widest) {
            widest = estimate.width(t);
            widestText = t;
        }
    }
    // The model's answer must match the search through all the row texts above.
    QCOMPARE(model->widestRowText(estimate), widestText);
    QCOMPARE(widestText, QStringLiteral("file_0002 (material) [0.000976563 KB]"));

    QListView *list = windowlist::view(w);
    // The hint of row 0 speaks for the whole list, as the rows share one size.
    const int plain = list->sizeHintForIndex(list->model()->index(0, 0)).width();
    // A replaced resource is a pending change, which marks row 5.
    QVERIFY(w.document()->changes()->replace(5, QByteArray(4, 'h'), QByteArray(4, 'b'), QStringLiteral("mark")));
    QVERIFY(model->isMarked(5));
    QCOMPARE(list->model()->index(5, 0).data(Qt::FontRole).value<QFont>().bold(), true);
    QCOMPARE(list->model()->index(5, 0).data().toString(), windowlist::rowTexts(w)[5]);
    // Row 0 itself is unmarked and still grows: one bold row anywhere widens the shared size.
    QVERIFY(list->sizeHintForIndex(list->model()->index(0, 0)).width() > plain);
    w.document()->discardChanges();
    // Without pending changes the width goes back to that of the plain font, so the bold measure
    // must not stick.
    QCOMPARE(list->sizeHintForIndex(list->model()->index(0, 0)).width(), plain);
}

QTEST_MAIN(TestResourceList)
#include "test_resourcelist.moc"
