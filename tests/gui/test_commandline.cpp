// The window's command line: what it asks for, and the window it starts with it, on the offscreen
// platform. "Open with" and a double-click on a bundle come in this way.
#include "commandline.h"
#include "demobundle.h"
#include "dlgbundleassembler.h"
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "mainwindow.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixtures;
using Action = WindowArguments::Action;

// The data table stores its cells as typed values found through Qt's meta-type system, so the enum
// is registered here, at global scope and before addColumn<Action>() and QFETCH(Action, ...) use
// it.
Q_DECLARE_METATYPE(WindowArguments::Action)

namespace {

// What a user would see once a bundle has been opened: the texts of the list rows and the message
// boxes shown. It holds plain copies, so two outcomes can be compared after the windows they came
// from are gone.
struct Outcome
{
    QStringList rows;
    QStringList messages;
};

Outcome outcome(MainWindow &w, const FakePrompts &prompts)
{
    Outcome o;
    o.rows = windowlist::rowTexts(w);
    o.messages = prompts.messages;
    return o;
}

} // namespace

// The rows of a table share m_Dir, so the bundle tests give their files different names;
// missing.bndl can stand for an absent file because no other row writes it. Windows are locals of
// the test functions, and the prompts given to them are scripted, so nothing waits for a user.
class TestCommandLine : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;

private slots:
    void cleanup();
    void parse_data();
    void parse();
    void opensTheBundleAsOpenDoes_data();
    void opensTheBundleAsOpenDoes();
    void toolsOnRequest_data();
    void toolsOnRequest();
};

void TestCommandLine::cleanup()
{
    // QtTest runs this after each data row as well as after each plain test. The windows are
    // destroyed by then, so a top-level widget still listed here was left behind by the code under
    // test.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("tools");
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("error");
    const QString none;
    QTest::newRow("nothing") << QStringList() << Action::Run << false << none << none;
    QTest::newRow("a bundle") << QStringList{"w.bndl"} << Action::Run << false << "w.bndl" << none;
    QTest::newRow("tools first") << QStringList{"--tools", "w.bndl"} << Action::Run << true << "w.bndl" << none;
    QTest::newRow("tools last") << QStringList{"w.bndl", "--tools"} << Action::Run << true << "w.bndl" << none;
    QTest::newRow("tools alone") << QStringList{"--tools"} << Action::Run << true << none << none;
    // From here to the version row the last three values are fillers: parse() returns before
    // comparing them. That is why the version row can say false for tools although its arguments
    // contain --tools.
    QTest::newRow("help") << QStringList{"--help"} << Action::Help << false << none << none;
    QTest::newRow("-h") << QStringList{"w.bndl", "-h"} << Action::Help << false << none << none;
    QTest::newRow("help wins over a bad option") << QStringList{"--bogus", "--help"} << Action::Help << false << none
                                                 << none;
    QTest::newRow("version") << QStringList{"--tools", "--version"} << Action::Version << false << none << none;
    QTest::newRow("after --, a name") << QStringList{"--", "--tools"} << Action::Run << false << "--tools" << none;
    // The first --tools is still an option, -- ends the options, and --help is then taken as a
    // name. So the action stays Run, tools is true and the bundle is "--help".
    QTest::newRow("after --, not help") << QStringList{"--tools", "--", "--help"} << Action::Run << true << "--help"
                                        << none;
    QTest::newRow("a lone dash is a name") << QStringList{"-"} << Action::Run << false << "-" << none;
    // The argument is one letter short of --tools, which shows that an abbreviated option is
    // refused. In the UsageError rows the error text is compared, while the tools and bundle
    // columns are not.
    QTest::newRow("unknown option") << QStringList{"--tool", "w.bndl"} << Action::UsageError << false << none
                                    << "unknown option '--tool'";
    QTest::newRow("two bundles") << QStringList{"a.bndl", "b.bndl"} << Action::UsageError << false << none
                                 << "one bundle at a time: 2 were given";
    // Names on both sides of -- go into one count: a.bndl before it and b.bndl after it make 2.
    QTest::newRow("two bundles across --") << QStringList{"a.bndl", "--", "b.bndl"} << Action::UsageError << false
                                           << none << "one bundle at a time: 2 were given";
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, args);
    QFETCH(Action, action);
    const WindowArguments parsed = parseWindowArguments(args);
    QCOMPARE(parsed.action, action);
    // Help and version fix nothing but the action. A Run row goes on to compare all three
    // remaining fields, its error being expected empty, and a UsageError row compares the error
    // alone.
    if (action != Action::Run && action != Action::UsageError)
        return;
    QTEST(parsed.error, "error");
    if (action == Action::Run) {
        QTEST(parsed.tools, "tools");
        QTEST(parsed.bundle, "bundle");
    }
}

void TestCommandLine::opensTheBundleAsOpenDoes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("warned");
    QTest::newRow("the demo bundle") << "demo.bndl" << demo::bundle() << int(demo::Count) << false;
    // The 47 zero bytes make the array non-empty, so this file is really written and then refused
    // for its content. The next row has no bytes, so no file is made and opening itself fails.
    QTest::newRow("not a bundle") << "short.bndl" << QByteArray(47, '\0') << 0 << true;
    QTest::newRow("no such file") << "missing.bndl" << QByteArray() << 0 << true;
}

void TestCommandLine::opensTheBundleAsOpenDoes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = m_Dir.filePath(name);
    if (!bytes.isEmpty())
        QVERIFY(writeFile(path, bytes));

    // The same path is opened twice, by the command line and by the Open action, with separate
    // prompts and separate windows, so neither run can add to the rows or messages recorded for
    // the other.
    FakePrompts fromLine;
    Outcome started;
    {
        MainWindow w(&fromLine);
        const WindowArguments args = parseWindowArguments({path});
        QCOMPARE(args.action, Action::Run);
        startWindow(w, args);
        QVERIFY(w.isVisible());
        started = outcome(w, fromLine);
        // The arguments held a path and no --tools, so opening a bundle this way must leave the
        // Tools menu disabled.
        QVERIFY(!w.findChild<QMenu *>(QStringLiteral("menuTools"))->isEnabled());
    }
    QVERIFY(fromLine.dialogs.isEmpty());

    FakePrompts fromMenu;
    // The answer is queued before the action is triggered, because the open dialog is asked for
    // during the trigger. The command-line run has no answer queued and is checked to have asked
    // nothing.
    fromMenu.openFileAnswers << path;
    Outcome opened;
    {
        MainWindow w(&fromMenu);
        w.findChild<QAction *>(QStringLiteral("action_Open"))->trigger();
        opened = outcome(w, fromMenu);
    }

    QCOMPARE(started.rows, opened.rows);
    QCOMPARE(started.messages, opened.messages);
    QTEST(int(started.rows.size()), "rows");
    QFETCH(bool, warned);
    // The box's first line; the reason follows after it.
    QCOMPARE(started.messages.size(), warned ? 1 : 0);
    // Empty bytes mean that the file was not written, so the expected reason is chosen by the same
    // test that decided whether to write it. The count checked just above guards first() below
    // against an empty list.
    const QString first = bytes.isEmpty() ? QStringLiteral("warning|Error|Could not open bundle file ") + path + "\n"
                                          : QStringLiteral("warning|Error|") + path + " is not a bundle file.\n\n";
    if (warned)
        QVERIFY2(started.messages.first().startsWith(first), qPrintable(started.messages.first()));
    // The first row is read just for the demo bundle. The other two cases leave the list empty,
    // where first() has nothing to return.
    if (!warned)
        QCOMPARE(started.rows.first(), QStringLiteral("file_0000 (texture) [10.7109 KB]"));
}

void TestCommandLine::toolsOnRequest_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("on");
    QTest::newRow("by default off") << QStringList() << false;
    QTest::newRow("--tools") << QStringList{"--tools"} << true;
}

void TestCommandLine::toolsOnRequest()
{
    QFETCH(QStringList, args);
    QFETCH(bool, on);
    FakePrompts prompts;
    // Set by the hook below and compared with nullptr at the end, without being dereferenced,
    // since the dialog may be gone once its run is over. It stays null if no dialog ran or if the
    // dialog was of another type.
    const DlgBundleAssembler *assembler = nullptr;
    prompts.onDialog = [&](QDialog *dialog) {
        assembler = qobject_cast<DlgBundleAssembler *>(dialog);
        return int(QDialog::Rejected);
    };
    // The window is given the address of prompts, so prompts is declared first: locals are
    // destroyed in reverse order, and the window goes before the object it points to.
    MainWindow w(&prompts);
    startWindow(w, parseWindowArguments(args));

    auto *menu = w.findChild<QMenu *>(QStringLiteral("menuTools"));
    QCOMPARE(menu->isEnabled(), on);
    QCOMPARE(menu->menuAction()->isEnabled(), on);
    // The count comes before the loop because a loop over an empty menu would pass without
    // checking anything.
    QCOMPARE(menu->actions().size(), 2);
    for (QAction *action : menu->actions())
        QCOMPARE(action->isEnabled(), on);

    // QAction::trigger() does nothing on a disabled action, so without --tools the count stays 0
    // and the pointer stays null. With it the assembler runs once and is closed by the Rejected
    // result.
    w.findChild<QAction *>(QStringLiteral("actionBundle_assembler"))->trigger();
    QCOMPARE(prompts.dialogRuns, on ? 1 : 0);
    QCOMPARE(assembler != nullptr, on);
    w.findChild<QAction *>(QStringLiteral("actionDDS_VRZ"))->trigger();
    QCOMPARE(prompts.dialogs,
             on ? QStringList{QStringLiteral("open|Select DDS texture||DDS Images (*.dds)")} : QStringList());
    QVERIFY(prompts.messages.isEmpty());
}

QTEST_MAIN(TestCommandLine)
#include "test_commandline.moc"
