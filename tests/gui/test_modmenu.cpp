// The window's Mods menu: a mod applied to the open bundle becomes pending edits, each shown with
// where it went before anything is saved; a mod that only partly fits asks first; a hostile package
// changes nothing; pending edits, or the open bundle against its original, saved as a mod that
// applies again. Scripted prompts, real files.
#include "container/bundlefile.h"
#include "document/bundledocument.h"
#include "edit/pendingchanges.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "mainwindow.h"
#include "mods/modinstall.h"
#include "mods/modpackage.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

using namespace vrz;
using namespace fixtures;

namespace {

// Different seeds give different block colours, so a resource can be told by its body wherever it
// sits in a bundle. The salt changes the colours and leaves format and size alone: seed 4 has
// first colour 0x0405, and with salt 0x7777 it has 0x7B7C.
Resource texture(int seed, int salt = 0)
{
    return textureResource(kDXT1, 4, 4, dxt1Block(quint16(0x0101 * seed + 1 + salt), quint16(seed * 7 + salt), 0x1B2C3D4Eu));
}

// A seed's position in the list becomes its resource index. The seed equal to remade gets salted
// content, as if the game had made that resource again; the default -1 matches none of the seeds
// used here.
QByteArray bundleOf(const std::vector<int> &seeds, int remade = -1)
{
    std::vector<Resource> list;
    for (const int s : seeds)
        list.push_back(texture(s, s == remade ? 0x7777 : 0));
    return buildBundle(list);
}

// The replacement a mod carries for a seed: same format and size as texture() gives, so the old
// header still describes it. The seed stays in the first colour (0xF801 for 1, 0xF804 for 4),
// which lets a test see which change landed where.
QByteArray newBody(int seed)
{
    return textureResource(kDXT1, 4, 4, dxt1Block(quint16(0xF800 + seed), 0x001F, 0)).body;
}

// The name must be the object name of an action under the window, as the found pointer is used
// directly. Triggering a disabled action does nothing, so a test needs its bundle open first.
void trigger(MainWindow &w, const char *name)
{
    w.findChild<QAction *>(QLatin1String(name))->trigger();
}

} // namespace

class TestModMenu : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void menuHoldsBothCommands();
    void applyAsPendingEdits_data();
    void applyAsPendingEdits();
    void hostilePackageChangesNothing();
    void saveChangesAsMod();
    void saveAgainstOriginal();

private:
    QString path(const QString &name) const { return m_Dir->filePath(name); }
    // A mod made on seeds 0..5 changing resources 1 and 4.
    QString makeMod();

    // Made anew by init() before each test and each data row, so the fixed file names used below
    // never meet files of an earlier run.
    std::unique_ptr<QTemporaryDir> m_Dir;
};

void TestModMenu::init()
{
    m_Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_Dir->isValid());
}

void TestModMenu::cleanup()
{
    // The windows here are locals of the tests and must be gone by now; one left over fails the
    // test that left it instead of disturbing the next.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Returns the path of the package, or an empty string on failure: QVERIFY returns without a value
// and cannot be used here, so callers test the result.
QString TestModMenu::makeMod()
{
    // A file apart from the world.bndl that the tests open. The mod still names world.bndl as its
    // target, through the argument given to modChangeFor().
    const QString original = path(QStringLiteral("made.bndl"));
    writeFile(original, bundleOf({0, 1, 2, 3, 4, 5}));
    BundleFile bundle;
    if (!bundle.open(original))
        return QString();
    const QString out = path(QStringLiteral("red.vrzmod"));
    // The writer is opened before changes are made through it and finished last, with the info
    // that lists those changes.
    ModWriter writer(out);
    ModInfo info;
    info.name = QStringLiteral("Red");
    info.version = QStringLiteral("2");
    if (!writer.open())
        return QString();
    // The header is passed as it was and only the body is new, so each change replaces pixels and
    // nothing else.
    for (const int i : {1, 4}) {
        ModChange c;
        if (!modChangeFor(bundle, QStringLiteral("world.bndl"), i, texture(i).header, newBody(i), false, writer, &c))
            return QString();
        info.changes.push_back(c);
    }
    return writer.finish(info) ? out : QString();
}

void TestModMenu::menuHoldsBothCommands()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    QMenu *mods = w.findChild<QMenu *>(QStringLiteral("menuMods"));
    QVERIFY(mods);
    QCOMPARE(mods->title(), QStringLiteral("&Mods"));
    QStringList texts;
    for (QAction *a : mods->actions())
        texts << a->text();
    // The ampersands are compared too, which pins the order of the commands and their keyboard
    // letters.
    QCOMPARE(texts, (QStringList{QStringLiteral("Save changes as &mod..."), QStringLiteral("A&pply mod...")}));
    // Nothing to act on before a bundle is open.
    for (QAction *a : mods->actions())
        QVERIFY(!a->isEnabled());
}

void TestModMenu::applyAsPendingEdits_data()
{
    // The columns are the bytes of the opened bundle, the answer to the question (NoButton where
    // none is expected), the indices that end up pending, and the first message shown.
    QTest::addColumn<QByteArray>("game");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QList<int>>("pending");
    QTest::addColumn<QString>("message");

    QTest::newRow("as made") << bundleOf({0, 1, 2, 3, 4, 5}) << QMessageBox::NoButton << QList<int>{1, 4}
                             << QStringLiteral("information|Success|Red 2: 2 changes pending; Save writes them.\n\n"
                                               "file_0001: ok\nfile_0004: ok");
    // Seed 9 in front pushes every other resource up by one, so the changes made for 1 and 4 must
    // be found by content at 2 and 5.
    QTest::newRow("moved by a patch") << bundleOf({9, 0, 1, 2, 3, 4, 5}) << QMessageBox::NoButton << QList<int>{2, 5}
                                      << QStringLiteral("information|Success|Red 2: 2 changes pending; Save writes "
                                                        "them.\n\nfile_0001: moved to file_0002\nfile_0004: moved to "
                                                        "file_0005");
    // Both rows below share this text, since the question comes before the answer can matter.
    const QString partly = QStringLiteral("question|Question|1 of 2 changes of Red 2 fit this bundle:\n\nfile_0001: ok\n"
                                          "file_0004: base changed: file_0004 holds other content now (the game "
                                          "re-made it since the mod was made)\n\nMake the changes that fit pending?");
    // Seed 4 is salted, so index 4 no longer holds what the mod was made on and only the change to
    // 1 fits.
    QTest::newRow("partly, declined") << bundleOf({0, 1, 2, 3, 4, 5}, 4) << QMessageBox::No << QList<int>{} << partly;
    QTest::newRow("partly, accepted") << bundleOf({0, 1, 2, 3, 4, 5}, 4) << QMessageBox::Yes << QList<int>{1} << partly;
}

void TestModMenu::applyAsPendingEdits()
{
    QFETCH(QByteArray, game);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QList<int>, pending);
    QFETCH(QString, message);
    const QString mod = makeMod();
    QVERIFY(!mod.isEmpty());
    const QString bundle = path(QStringLiteral("world.bndl"));
    QVERIFY(writeFile(bundle, game));
    FakePrompts prompts;
    {
        // The inner scope destroys the window before the bundle is read back at the end.
        MainWindow w(&prompts);
        QVERIFY(w.openBundlePath(bundle));
        if (answer != QMessageBox::NoButton)
            prompts.messageAnswers << answer;
        prompts.openFileAnswers << mod;
        trigger(w, "actionApply_mod");
        // value(0) gives an empty string when no message came, so the comparison fails instead of
        // indexing past the end.
        QCOMPARE(prompts.messages.value(0), message);
        QList<int> shown;
        for (int i = 0; i < w.document()->resourceCount(); ++i) {
            if (w.document()->isPending(i))
                shown << i;
        }
        QCOMPARE(shown, pending);
        if (!pending.isEmpty()) {
            // The origin keeps the name from the mod: in the moved row the change sits at index 2
            // and still says file_0001.
            QVERIFY(w.document()->pendingOrigin(pending[0]).startsWith(QStringLiteral("mod Red 2: file_0001: ")));
            ByteVector header;
            ByteVector body;
            // The lowest pending index is where the change for seed 1 went, in each row that has
            // pending edits, hence newBody(1).
            QVERIFY(w.document()->changes()->unpackedParts(pending[0], header, body));
            QCOMPARE(toBytes(body), newBody(1));
            // One step of the undo history takes the whole mod back.
            w.document()->undoStack()->undo();
            QVERIFY(!w.document()->isModified());
        }
        w.document()->discardChanges();
    }
    // Nothing is written before Save.
    QCOMPARE(readAll(bundle), game);
}

void TestModMenu::hostilePackageChangesNothing()
{
    const QString bundle = path(QStringLiteral("world.bndl"));
    QVERIFY(writeFile(bundle, bundleOf({0, 1, 2})));
    const QString mod = path(QStringLiteral("bad.vrzmod"));
    // The first four bytes are a ZIP entry's signature, so the package looks right at its start
    // and fails on what follows.
    QVERIFY(writeFile(mod, QByteArray("PK\x03\x04 and nothing that a ZIP holds")));
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(bundle));
    prompts.openFileAnswers << mod;
    trigger(w, "actionApply_mod");
    // Exactly one message: the refusal, with no question and no success beside it.
    QCOMPARE(prompts.messages.size(), 1);
    QVERIFY2(prompts.messages[0].startsWith(QStringLiteral("critical|Error|The mod was not applied:\n")),
             qPrintable(prompts.messages[0]));
    QVERIFY(prompts.messages[0].contains(QStringLiteral("is refused")));
    QVERIFY(!w.document()->isModified());
}

void TestModMenu::saveChangesAsMod()
{
    const QString mod = makeMod();
    const QString bundle = path(QStringLiteral("world.bndl"));
    const QByteArray game = bundleOf({0, 1, 2, 3, 4, 5});
    QVERIFY(writeFile(bundle, game));
    FakePrompts prompts;
    {
        MainWindow w(&prompts);
        QVERIFY(w.openBundlePath(bundle));
        prompts.openFileAnswers << mod;
        trigger(w, "actionApply_mod");
        // The name is taken as given, the suffix added.
        prompts.saveFileAnswers << path(QStringLiteral("again"));
        // Edits are pending, so they are what is saved. The one scripted open answer has already
        // gone to the mod applied above.
        trigger(w, "actionSave_changes_as_mod");
        // Message 0 is the report of the apply; this is the one after it.
        QCOMPARE(prompts.messages.value(1), QStringLiteral("information|Success|Mod saved: %1, 2 changes of world.bndl")
                                                .arg(path(QStringLiteral("again.vrzmod"))));
        w.document()->discardChanges();
    }
    ModPackage again;
    QString error;
    QVERIFY2(readModPackage(path(QStringLiteral("again.vrzmod")), &again, &error), qPrintable(error));
    // The name comes from the file chosen in the save dialog, not from the mod "Red" that the
    // edits came from.
    QCOMPARE(again.info.name, QStringLiteral("again"));
    QCOMPARE(int(again.info.changes.size()), 2);
    QCOMPARE(again.info.changes[1].index, 4);
    // The second change is resource 4, and the hash shows that its new body went through apply and
    // save unaltered.
    QCOMPARE(again.info.changes[1].replacement.body.sha256, QCryptographicHash::hash(newBody(4), QCryptographicHash::Sha256));
    QCOMPARE(readAll(bundle), game);
}

void TestModMenu::saveAgainstOriginal()
{
    const QString original = path(QStringLiteral("original.bndl"));
    QVERIFY(writeFile(original, bundleOf({0, 1, 2, 3})));
    // The same four resources as the original with one body replaced, so the comparison must find
    // exactly one change, at index 2.
    std::vector<Resource> edited{texture(0), texture(1), texture(2), texture(3)};
    edited[2].body = newBody(2);
    const QString bundle = path(QStringLiteral("world.bndl"));
    QVERIFY(writeFile(bundle, buildBundle(edited)));
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(bundle));
    prompts.openFileAnswers << original;
    prompts.saveFileAnswers << path(QStringLiteral("edit.vrzmod"));
    trigger(w, "actionSave_changes_as_mod");
    // With nothing pending the command needs two files: the original to compare with, then the
    // place for the mod.
    QCOMPARE(prompts.dialogs.size(), 2);
    QCOMPARE(prompts.messages, QStringList{QStringLiteral("information|Success|Mod saved: %1, 1 change of world.bndl")
                                               .arg(path(QStringLiteral("edit.vrzmod")))});
    // Applied to the original it gives the edited resource.
    ModApplyReport report;
    QString error;
    // The mod is applied to original.bndl in place, which is why the same path is opened again
    // below.
    QVERIFY2(applyMods({path(QStringLiteral("edit.vrzmod"))}, original, {}, &report, &error), qPrintable(error));
    QCOMPARE(report.applied, 1);
    BundleFile b;
    ByteVector body;
    QVERIFY(b.open(original) && b.inflatePart(2, ResourcePart::Body, body));
    QCOMPARE(toBytes(body), newBody(2));
}

// The moc output is included below because a class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestModMenu)
#include "test_modmenu.moc"
