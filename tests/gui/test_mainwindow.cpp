// The main window: its form, opening, listing, closing and the About box, driven through scripted
// prompts on the offscreen platform.
#include "container/bundlefile.h"
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "mainwindow.h"

#include <QAction>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

using namespace vrz;
using namespace fixtures;

namespace {

// The declared sizes are free of the four bytes stored in each part, so a test can put a large
// entry in the list without writing that much data. sized(1, 32, 2016), for example, declares 2048
// bytes and stores eight.
Resource sized(quint32 type, quint32 headerSize, quint32 bodySize)
{
    Resource r;
    r.type = type;
    // The list shows the sizes the entries declare; the parts themselves are never read for it.
    r.storedHeader = QByteArray(4, 'h');
    r.headerSizeWord = headerSize;
    r.storedBody = QByteArray(4, 'b');
    r.bodySizeWord = bodySize;
    // A body size of 0 stands for an entry without a body part, so sized(2, 300, 0) is an entry
    // with only a header.
    r.hasBody = bodySize != 0;
    return r;
}

// The test class has a slot of the same name, which hides this function inside its members. The
// tests therefore write ::rowTexts to reach it.
QStringList rowTexts(MainWindow &w)
{
    return windowlist::rowTexts(w);
}

// A submenu goes by the name of its QMenu, because the action that stands for it in the parent
// menu is made by Qt and need not have a name. Order is kept and separators become "-", so one
// comparison covers both content and grouping.
QStringList entries(const QList<QAction *> &actions)
{
    QStringList names;
    for (QAction *a : actions)
        names << (a->isSeparator() ? QStringLiteral("-") : a->menu() ? a->menu()->objectName() : a->objectName());
    return names;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    // Written once by initTestCase and opened by most tests here. A test that moves or removes the
    // file must put it back, since the tests after it open the same path.
    QString m_Mixed;

private slots:
    // Qt Test runs initTestCase once before the tests and cleanup after every test function, for a
    // table-driven one after each of its rows. A slot ending in _data fills the table of the slot
    // it is named after.
    void initTestCase();
    void cleanup();
    void form();
    void rowTexts_data();
    void rowTexts();
    void iconsByType();
    void wholeRowTexts();
    void openCancelReopenClose();
    void openFailureTellsTheUser_data();
    void openFailureTellsTheUser();
    void nextBundle();
    void selection();
    void aboutAndExit();
};

void TestMainWindow::initTestCase()
{
    // Five entries, each with its own type and total size: 300, 2048, 1536, 1500 and 0 bytes. The
    // expected strings in rowTexts_data depend on this order and these sizes.
    m_Mixed = m_Dir.filePath(QStringLiteral("mixed.bndl"));
    QVERIFY(writeFile(m_Mixed, buildBundle({sized(2, 300, 0), sized(1, 32, 2016), sized(5, 1000, 536),
                                            sized(9, 1500, 0), sized(0, 0, 0)})));
}

// topLevelWidgets also lists hidden widgets, so a window or dialog that outlives its test fails
// here even if it was never shown.
void TestMainWindow::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestMainWindow::form()
{
    // Declared before the window, here and in the tests below, so that it is destroyed after it:
    // the window is given only a pointer.
    FakePrompts prompts;
    MainWindow w(&prompts);
    QCOMPARE(w.windowTitle(), QStringLiteral("VRZ:KR Bundle Explorer"));
    QCOMPARE(w.size(), QSize(989, 693));
    QCOMPARE(w.minimumSize(), QSize(800, 600));
    QVERIFY(!w.windowIcon().isNull());

    // Whole lists are compared, so an entry that is added, lost or moved fails as well as one that
    // is renamed. A new command in the form needs its name added here.
    QCOMPARE(entries(w.menuBar()->actions()),
             QStringList({"menu_File", "menuEdit", "menuResource", "menuView", "menuMods", "menuTools", "menuHelp"}));
    // The editing commands join the menus after the entries that were there before them.
    QCOMPARE(entries(w.findChild<QMenu *>("menu_File")->actions()),
             QStringList({"action_Open", "menuOpen_recent", "actionClose_file", "actionSave", "actionSave_as",
                          "actionCompare_with", "actionClear_comparison", "-", "actionE_xit"}));
    QCOMPARE(entries(w.findChild<QMenu *>("menuEdit")->actions()), QStringList({"actionUndo", "actionRedo"}));
    QCOMPARE(entries(w.findChild<QMenu *>("menuResource")->actions()),
             QStringList({"actionExtract_selected", "actionExtract_all", "-", "actionRAW_data_extract_selected",
                          "actionRAW_data_extract_all", "-", "actionShow_file_information", "-",
                          "actionSave_as_PNG", "menuModel_format", "actionFilter", "-", "actionReplace_with_picture", "actionReplace_with_model_file",
                          "actionReplace_from_folder", "actionRevert", "actionRevert_all_changes"}));
    QCOMPARE(entries(w.findChild<QMenu *>("menuTools")->actions()),
             QStringList({"actionDDS_VRZ", "actionBundle_assembler"}));
    QCOMPARE(entries(w.findChild<QMenu *>("menuHelp")->actions()), QStringList({"actionAbout"}));
    // The menu bar draws the menu's action, not the menu itself, so both have to be disabled for
    // the title to be greyed out.
    QVERIFY(!w.findChild<QMenu *>("menuTools")->isEnabled());
    QVERIFY(!w.findChild<QMenu *>("menuTools")->menuAction()->isEnabled());
    QCOMPARE(entries(w.findChild<QToolBar *>("toolBar")->actions()),
             QStringList({"action_Open", "actionSave", "-", "actionExtract_selected", "actionExtract_all"}));
    // The disk is Save's; extracting does not look like saving.
    const QImage saveIcon = w.findChild<QAction *>("actionSave")->icon().pixmap(24).toImage();
    // A null image differs from every real one, so without this check a missing disk icon would
    // pass the comparison below.
    QVERIFY(!saveIcon.isNull());
    QVERIFY(saveIcon != w.findChild<QAction *>("actionExtract_selected")->icon().pixmap(24).toImage());

    // The texts as shown, each with its underlined letter (the one after "&"), and the shortcuts.
    struct ActionText
    {
        const char *name;
        const char *text;
        const char *shortcut;
    };
    const QList<ActionText> texts = {{"action_Open", "&Open...", "Ctrl+O"},
                                     {"actionClose_file", "&Close file", "Ctrl+W"},
                                     {"actionE_xit", "E&xit", "Ctrl+Q"},
                                     {"actionExtract_selected", "&Extract selected...", "Ctrl+E"},
                                     {"actionExtract_all", "Extract &all...", "Ctrl+Shift+E"},
                                     {"actionRAW_data_extract_selected", "&RAW data extract selected...", ""},
                                     {"actionRAW_data_extract_all", "RA&W data extract all...", ""},
                                     {"actionShow_file_information", "Show file &information...", "Ctrl+I"},
                                     {"actionAbout", "&About...", ""},
                                     {"actionDDS_VRZ", "&DDS -> VRZ", ""},
                                     {"actionBundle_assembler", "&Bundle assembler...", ""}};
    for (const ActionText &t : texts) {
        QAction *a = w.findChild<QAction *>(QLatin1String(t.name));
        // A missing action stops the test here and is named in the failure, before the pointer is
        // used.
        QVERIFY2(a, t.name);
        QCOMPARE(a->text(), QString::fromUtf8(t.text));
        QCOMPARE(a->shortcut(), QKeySequence(QString::fromUtf8(t.shortcut)));
        // Checked both ways: the two actions named here must have no icon, and the others in the
        // table must have one.
        const bool hasIcon =
            qstrcmp(t.name, "actionClose_file") != 0 && qstrcmp(t.name, "actionBundle_assembler") != 0;
        QCOMPARE(!a->icon().isNull(), hasIcon);
    }
    // Every menu has a letter of its own, and so has each entry within a menu.
    for (QMenu *menu : w.findChildren<QMenu *>()) {
        // findChildren goes through the whole tree, so submenus are checked by the same rule as
        // the menus of the bar. Menus without an object name are passed over.
        if (menu->objectName().isEmpty())
            continue;
        QVERIFY2(!QKeySequence::mnemonic(menu->title()).isEmpty(), qPrintable(menu->objectName()));
        // A fresh set for each menu: a letter may serve again in another menu, since only one
        // menu's letters are in play at a time.
        QSet<QKeySequence> letters;
        for (QAction *a : menu->actions()) {
            if (a->isSeparator() || (a->menu() ? a->menu()->title() : a->text()).isEmpty())
                continue;
            // mnemonic() turns the letter after "&" into an Alt combination: "E&xit" gives Alt+X,
            // and a text without "&" gives an empty sequence. "&Extract selected..." and "Extract
            // &all..." give Alt+E and Alt+A, so they do not clash.
            const QKeySequence letter = QKeySequence::mnemonic(a->menu() ? a->menu()->title() : a->text());
            QVERIFY2(!letter.isEmpty() && !letters.contains(letter), qPrintable(a->text()));
            letters.insert(letter);
        }
    }
    QCOMPARE(w.findChild<QMenu *>("menuResource")->title(), QStringLiteral("&Resource"));
    QCOMPARE(w.findChild<QMenu *>("menuTools")->title(), QStringLiteral("&Tools"));
    QCOMPARE(w.findChild<QMenu *>("menuHelp")->title(), QStringLiteral("&Help"));
    QCOMPARE(w.findChild<QAction *>("action_Open")->toolTip(), QStringLiteral("Open bundle"));

    QListView *list = windowlist::view(w);
    // wholeRowTexts narrows the list to exactly this width, so a change here has to be made there
    // too.
    QCOMPARE(list->minimumWidth(), 100);
    QCOMPARE(list->maximumWidth(), 350);
    QVERIFY(list->uniformItemSizes());
    QCOMPARE(list->contextMenuPolicy(), Qt::CustomContextMenu);
    auto *splitter = w.findChild<QSplitter *>("splitter");
    QCOMPARE(splitter->handleWidth(), 5);
    // Without opaque resizing the panes keep their sizes while the handle is dragged and are laid
    // out again once, when it is let go.
    QVERIFY(!splitter->opaqueResize());
}

void TestMainWindow::rowTexts_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    // The size is the header and body together, divided by 1024 and written with six significant
    // digits: 300 / 1024 = 0.29296875 becomes 0.292969.
    QTest::newRow("material, 300 bytes") << 0 << "file_0000 (material) [0.292969 KB]";
    QTest::newRow("texture, 2048 bytes") << 1 << "file_0001 (texture) [2 KB]";
    // 1000 + 536 = 1536 bytes, and 1536 / 1024 = 1.5: trailing zeros are not written.
    QTest::newRow("model, 1536 bytes") << 2 << "file_0002 (model) [1.5 KB]";
    QTest::newRow("unknown, 1500 bytes") << 3 << "file_0003 (unknown) [1.46484 KB]";
    // An entry that declares no bytes still has its row, so row numbers and resource indices stay
    // in step.
    QTest::newRow("nothing") << 4 << "file_0004 (unknown) [0 KB]";
}

void TestMainWindow::rowTexts()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    FakePrompts prompts;
    // Answers are given in the order they were queued, one for each open dialog, so they must be
    // in place before the action is triggered.
    prompts.openFileAnswers << m_Mixed;
    MainWindow w(&prompts);
    w.findChild<QAction *>("action_Open")->trigger();
    // A dialog is recorded as kind, title, starting folder and filter, joined by bars. No bundle
    // is open yet, so the folder is blank; nextBundle checks the case where it is not.
    QCOMPARE(prompts.dialogs, QStringList({"open|Select VRZ:KR bundle file||VRZ:KR bundle (*.bndl *.bundle *.bin)"}));
    const QStringList texts = ::rowTexts(w);
    QCOMPARE(texts.size(), 5);
    QCOMPARE(texts[row], text);
    QCOMPARE(windowlist::resourceIndex(w, row), row);
}

void TestMainWindow::iconsByType()
{
    // The padding stops at four digits and the size of the number decides the rest.
    std::vector<Resource> many(12346, sized(2, 16, 0));
    // With 12346 entries the last index is 12345, one digit more than the padding, while index 7
    // is padded to 0007. The other rows are of type 2, which has neither the texture's icon nor
    // the model's, so row 0 can stand for the third icon.
    many[7] = sized(1, 32, 2016);
    many[12345] = sized(5, 1000, 536);
    const QString path = m_Dir.filePath(QStringLiteral("many.bndl"));
    QVERIFY(writeFile(path, buildBundle(many)));
    FakePrompts prompts;
    prompts.openFileAnswers << path;
    MainWindow w(&prompts);
    w.findChild<QAction *>("action_Open")->trigger();
    const QAbstractItemModel *rows = windowlist::view(w)->model();
    QCOMPARE(rows->rowCount(), 12346);
    QCOMPARE(rows->index(7, 0).data().toString(), QStringLiteral("file_0007 (texture) [2 KB]"));
    QCOMPARE(rows->index(12345, 0).data().toString(), QStringLiteral("file_12345 (model) [1.5 KB]"));
    const auto icon = [rows](int row) { return rows->index(row, 0).data(Qt::DecorationRole).value<QIcon>(); };

    // QIcon has no comparison of its own, so the icons are drawn at 16 by 16 and compared pixel by
    // pixel.
    const auto image = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage picture = image(QIcon(QStringLiteral(":/resources/icons/Picture_16x16.png")));
    const QImage model = image(QIcon(QStringLiteral(":/resources/icons/Blue SRT-4.png")));
    const QImage other = image(QIcon(QStringLiteral(":/resources/icons/New_16x16.png")));
    // A wrong resource path gives a null image, and two null images are equal. The three pictures
    // must also differ from each other, or a row with the wrong icon could still match.
    QVERIFY(!picture.isNull() && !model.isNull() && !other.isNull());
    QVERIFY(picture != model && model != other && picture != other);
    QCOMPARE(image(icon(7)), picture);
    QCOMPARE(image(icon(12345)), model);
    QCOMPARE(image(icon(0)), other);
}

// The list lays out every row at one size, the one Qt takes from the last row. Here the first row
// is the longest and the last the shortest: each row must still get the room its whole text needs,
// and a narrow list must scroll far enough to show it.
void TestMainWindow::wholeRowTexts()
{
    FakePrompts prompts;
    prompts.openFileAnswers << m_Mixed;
    MainWindow w(&prompts);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.findChild<QAction *>("action_Open")->trigger();
    QListView *list = windowlist::view(w);
    // The two sizes add up to the window's starting width of 989. The check that follows makes
    // sure the splitter really gave the list 100, as the rest of the test needs a list narrower
    // than its rows.
    w.findChild<QSplitter *>("splitter")->setSizes({100, 889});
    QCOMPARE(list->width(), 100);

    // What each row needs, asked of a delegate that sizes every row by its own text.
    QAbstractItemDelegate *rowDelegate = list->itemDelegate();
    QStyledItemDelegate own;
    list->setItemDelegate(&own);
    QList<int> needs;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        needs << list->sizeHintForIndex(list->model()->index(row, 0)).width();
    list->setItemDelegate(rowDelegate);
    // If the last row were as wide as the first, a size taken from the last row would suit them
    // all and the test would prove nothing.
    QVERIFY2(needs.first() > needs.last(), "the fixture's first row is its longest");

    // Changing the delegate leaves the list with a layout still to do; this lets it happen before
    // the rows are measured.
    QApplication::processEvents();
    for (int row = 0; row < list->model()->rowCount(); ++row)
        QVERIFY2(windowlist::rowRect(w, row).width() >= needs[row], qPrintable(::rowTexts(w)[row]));
    // The scroll bar's maximum is the furthest offset of the left edge, so adding the viewport's
    // width gives the last pixel that can be seen. A row of 260 pixels in a viewport of 90 needs a
    // maximum of at least 170.
    const int reach = list->horizontalScrollBar()->maximum() + list->viewport()->width();
    QVERIFY(reach >= *std::max_element(needs.begin(), needs.end()));
    // The room must not be gained by turning uniform sizes off, which would have the list measure
    // every row of a large bundle.
    QVERIFY(list->uniformItemSizes());
}

void TestMainWindow::openCancelReopenClose()
{
    const QString one = m_Dir.filePath(QStringLiteral("one.bndl"));
    QVERIFY(writeFile(one, buildBundle({sized(1, 32, 32)})));
    FakePrompts prompts;
    // One answer for each of the four triggers below: the bundle of five, a cancel, a name too
    // short to count, and the bundle of one.
    prompts.openFileAnswers << m_Mixed << QString() << QStringLiteral("ab") << one;
    MainWindow w(&prompts);
    QAction *open = w.findChild<QAction *>("action_Open");

    open->trigger();
    QCOMPARE(::rowTexts(w).size(), 5);
    QVERIFY(w.openBundle());
    open->trigger(); // cancelled
    open->trigger(); // two characters count as cancelled too
    QCOMPARE(::rowTexts(w).size(), 5);
    // A cancel leaves the bundle open as well as its rows on show; a failed open does not, as
    // openFailureTellsTheUser checks.
    QCOMPARE(w.openBundle()->resourceCount(), 5);
    open->trigger();
    // The new rows replace the old ones rather than follow them. 32 + 32 = 64 bytes, and 64 / 1024
    // = 0.0625.
    QCOMPARE(::rowTexts(w), QStringList({"file_0000 (texture) [0.0625 KB]"}));
    QCOMPARE(prompts.messages, QStringList());
    // The first file was released when the second was opened.
    QVERIFY(QFile::copy(m_Mixed, m_Mixed + QStringLiteral(".copy")));
    // Windows refuses to remove a file that is still open, so there this shows that the handle is
    // gone. The copy is made first and renamed back, because later tests open m_Mixed.
    QVERIFY(QFile::remove(m_Mixed));
    QVERIFY(QFile::rename(m_Mixed + QStringLiteral(".copy"), m_Mixed));

    w.findChild<QAction *>("actionClose_file")->trigger();
    QVERIFY(::rowTexts(w).isEmpty());
    // Closing leaves no bundle at all, unlike a failed open, which leaves one with no resources.
    QVERIFY(!w.openBundle());
    QVERIFY(QFile::remove(one));
    w.findChild<QAction *>("actionClose_file")->trigger(); // nothing open: still fine
    QVERIFY(::rowTexts(w).isEmpty());
}

void TestMainWindow::openFailureTellsTheUser_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text"); // {p}: the path
    QTest::newRow("too short for a header")
        << "bad.bndl" << QByteArray(47, '\0')
        << "{p} is not a bundle file.\n\nTechnical reason: the file has 47 bytes, fewer than the 48 of a bundle header";
    // Exactly the length of a header, so this file passes the check that stops the 47 bytes above
    // and fails at its entry table instead.
    QByteArray pastEnd(48, '\0');
    pastEnd[16] = 3; // three entries, and no room for them
    QTest::newRow("entry table past the end")
        << "table.bndl" << pastEnd
        << "{p} is not a bundle file.\n\nTechnical reason: its entry table of 3 entries ends at byte 288, past the end "
           "of the file (48 bytes)";
    QTest::newRow("empty") << "empty.bndl" << QByteArray()
                           << "{p} is not a bundle file.\n\nTechnical reason: the file is empty";
    // A file that cannot be read is not called a file of the wrong kind.
    QTest::newRow("no such file") << "missing.bndl" << QByteArray("-")
                                  << "Could not open bundle file {p}\n";
}

void TestMainWindow::openFailureTellsTheUser()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString bad = m_Dir.filePath(name);
    // A lone "-" in the table means that no file is written, so that opening it fails as missing.
    // An empty array is different: it writes an empty file.
    if (bytes != "-")
        QVERIFY(writeFile(bad, bytes));
    FakePrompts prompts;
    // A good bundle is opened first, so that the test also shows what a failure does to the rows
    // already there.
    prompts.openFileAnswers << m_Mixed << bad;
    MainWindow w(&prompts);
    w.findChild<QAction *>("action_Open")->trigger();
    w.findChild<QAction *>("action_Open")->trigger();
    QVERIFY(::rowTexts(w).isEmpty());
    QCOMPARE(prompts.messages.size(), 1);
    // A message is recorded as kind, title and text. Only its start is compared, since what
    // follows in the missing file's case is not fixed by the table. replace() changes the string
    // it is called on, hence the copy.
    const QString expected = QStringLiteral("warning|Error|") + QString(text).replace(QStringLiteral("{p}"), bad);
    QVERIFY2(prompts.messages.first().startsWith(expected), qPrintable(prompts.messages.first()));
    // The bundle that was open is not kept: an empty one takes its place.
    QVERIFY(w.openBundle());
    QCOMPARE(w.openBundle()->resourceCount(), 0);
}

// Another bundle: the open dialog starts in the open one's folder, and the list at its top.
void TestMainWindow::nextBundle()
{
    // A folder other than m_Dir, so that the one the second dialog starts in can only have come
    // from the first bundle's path.
    QTemporaryDir other;
    const QString many = other.filePath(QStringLiteral("many.bndl"));
    QVERIFY(writeFile(many, buildBundle(std::vector<Resource>(500, sized(2, 16, 0)))));
    FakePrompts prompts;
    prompts.openFileAnswers << many << m_Mixed;
    MainWindow w(&prompts);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.findChild<QAction *>("action_Open")->trigger();
    QScrollBar *scroll = windowlist::view(w)->verticalScrollBar();
    // The list lays its rows out in its own time.
    QTRY_VERIFY(scroll->maximum() > 0);
    scroll->setValue(scroll->maximum());
    w.findChild<QAction *>("action_Open")->trigger();
    QCOMPARE(prompts.dialogs.size(), 2);
    // Fields are counted from 0, so this is the third one, the starting folder.
    QCOMPARE(prompts.dialogs[1].section(QLatin1Char('|'), 2, 2), other.path());
    QCOMPARE(::rowTexts(w).size(), 5);
    QCOMPARE(scroll->value(), 0);
}

void TestMainWindow::selection()
{
    FakePrompts prompts;
    prompts.openFileAnswers << m_Mixed;
    MainWindow w(&prompts);
    QCOMPARE(w.selectedResourceIndex(), -1);
    w.findChild<QAction *>("action_Open")->trigger();
    // Opening a bundle selects nothing by itself.
    QCOMPARE(w.selectedResourceIndex(), -1);
    windowlist::selectRow(w, 3);
    QCOMPARE(w.selectedResourceIndex(), 3);
    QCOMPARE(w.selectedResourceIndices(), std::vector<int>{3});
    // Several rows: the first in index order, whichever was chosen first.
    windowlist::selectRows(w, {4, 1, 3});
    QCOMPARE(w.selectedResourceIndex(), 1);
    QCOMPARE(w.selectedResourceIndices(), std::vector<int>({1, 3, 4}));
    windowlist::selectRows(w, {});
    QCOMPARE(w.selectedResourceIndex(), -1);
    QVERIFY(w.selectedResourceIndices().empty());
}

void TestMainWindow::aboutAndExit()
{
    FakePrompts prompts;
    // On the heap, because WA_DeleteOnClose makes Qt delete the window when it closes; a local
    // would then be destroyed twice.
    auto *w = new MainWindow(&prompts);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    w->findChild<QAction *>("actionAbout")->trigger();
    QCOMPARE(prompts.messages.size(), 1);
    const QStringList parts = prompts.messages.first().split(QLatin1Char('|'));
    QCOMPARE(parts[0], QStringLiteral("information"));
    const QStringList lines = parts[2].split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith(QStringLiteral("VRZ:KR Bundle Explorer ")));
    QVERIFY(lines[1].contains(QStringLiteral("2010")));

    // A QPointer becomes null when its object is destroyed, so it can be asked after the window
    // has gone, when w itself must no longer be used.
    QPointer<MainWindow> alive(w);
    w->findChild<QAction *>("actionE_xit")->trigger();
    // The window goes at the next pass of the event loop: run that pass, not a clock.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive.isNull());
}

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is defined in this source file, not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
