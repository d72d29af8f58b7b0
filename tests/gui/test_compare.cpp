// "Compare with...": the open bundle's rows marked against an earlier bundle, the removed resources
// as rows of their own, the "Changed only" filter, the counts in the status bar, and the preview's
// "Before" of a changed texture or a pending edit. The demo game and its patch, scripted prompts.
#include "compare/bundlecomparer.h"
#include "container/bundlefile.h"
#include "content/ddstexture.h"
#include "demobundle.h"
#include "document/bundledocument.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "list/resourcelist.h"
#include "list/resourcelistmodel.h"
#include "mainwindow.h"
#include "preview/previewpane.h"
#include "preview/textureinspector.h"
#include "windowlist.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

#include <memory>

using namespace vrz;

namespace {

using windowlist::shownPicture;

// A texture of a bundle file as the preview decodes it.
QImage previewOf(const QString &path, int index)
{
    BundleFile bundle;
    if (!bundle.open(path))
        return QImage();
    std::unique_ptr<CDDSTexture> texture(loadTexture(bundle, index));
    PreviewPixels pixels;
    if (!texture || !makePreviewPixels(*texture, pixels))
        return QImage();
    return QImage(pixels.bytes.data(), pixels.width, pixels.height, pixels.bytesPerLine,
                  pixels.format == PreviewFormat::RGB888 ? QImage::Format_RGB888 : QImage::Format_ARGB32)
        .convertToFormat(QImage::Format_ARGB32);
}

QStringList tags(MainWindow &w)
{
    QStringList out;
    const QAbstractItemModel *model = windowlist::view(w)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data(ResourceListModel::CompareTagRole).toString();
    return out;
}

QString statusText(MainWindow &w, const char *name)
{
    auto *label = w.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

QAction *action(MainWindow &w, const char *name)
{
    return w.findChild<QAction *>(QLatin1String(name));
}

TextureInspector *inspector(MainWindow &w)
{
    return w.findChild<PreviewPane *>()->inspector();
}

} // namespace

class TestCompare : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void marksRemovedRowsAndCounts();
    void changedOnly();
    void failures_data();
    void failures();
    void beforeOfAChangedTexture();
    void beforeOfAPendingEdit();

private:
    QTemporaryDir m_Dir;
    QString m_Game, m_Patched;
};

void TestCompare::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    for (const auto &[side, files] : {std::pair{"game/", demo::gameFiles()}, std::pair{"patched/", demo::patchedFiles()}}) {
        for (const auto &[name, bytes] : files) {
            const QString path = m_Dir.filePath(QString::fromLatin1(side) + name);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(fixtures::writeFile(path, bytes));
        }
    }
    m_Game = m_Dir.filePath(QStringLiteral("game/world.bndl"));
    m_Patched = m_Dir.filePath(QStringLiteral("patched/world.bndl"));
}

void TestCompare::marksRemovedRowsAndCounts()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(!action(w, "actionCompare_with")->isEnabled());
    QVERIFY(w.openBundlePath(m_Patched));
    const QStringList ownRows = windowlist::rowTexts(w);
    QVERIFY(action(w, "actionCompare_with")->isEnabled());
    QVERIFY(!action(w, "actionClear_comparison")->isEnabled());

    prompts.openFileAnswers << m_Game;
    action(w, "actionCompare_with")->trigger();
    QCOMPARE(prompts.dialogs.size(), 1);
    QVERIFY2(prompts.dialogs[0].startsWith(QStringLiteral("open|Compare with bundle|")), qPrintable(prompts.dialogs[0]));
    QCOMPARE(prompts.messages, QStringList());
    QCOMPARE(prompts.progressRuns, QStringList{QStringLiteral("progress|Comparing bundles|1000")});

    // The bundle's rows keep their texts; the removed material follows them as the game lists it.
    BundleFile game;
    QVERIFY(game.open(m_Game));
    QCOMPARE(windowlist::rowTexts(w), ownRows + QStringList{QStringLiteral("file_0004 (material) [0.0625 KB]")});
    QCOMPARE(tags(w), (QStringList{"changed", "", "added", "moved from file_0002", "changed, was file_0003", "",
                                   "removed"}));
    QCOMPARE(statusText(w, "lblCompareStatus"),
             QStringLiteral("Compared with world.bndl: 1 added, 2 changed, 1 removed, 1 moved, 2 same"));
    const QAbstractItemModel *model = windowlist::view(w)->model();
    QCOMPARE(model->index(4, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Changed: was file_0003, meshes 2 -> 3, vertices 28 -> 52, triangles 14 -> 26"));
    QCOMPARE(model->index(6, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Only in ") + m_Game);
    // Every view of the rows shows the marks: a tint in each column, the removed row struck through.
    QVERIFY(model->index(2, ResourceListModel::SizeColumn).data(Qt::BackgroundRole).isValid());
    QVERIFY(!model->index(1, ResourceListModel::SizeColumn).data(Qt::BackgroundRole).isValid());
    QVERIFY(model->index(6, 0).data(Qt::FontRole).value<QFont>().strikeOut());
    QCOMPARE(model->index(6, ResourceListModel::StateColumn).data().toString(), QStringLiteral("removed"));
    QCOMPARE(model->index(3, ResourceListModel::StateColumn).data().toString(), QStringLiteral("moved"));
    QVERIFY(action(w, "actionClear_comparison")->isEnabled());

    // A removed row stands for no resource here: nothing acts on it.
    windowlist::selectRow(w, 6);
    QCOMPARE(w.selectedResourceIndex(), -1);
    QVERIFY(!action(w, "actionExtract_selected")->isEnabled());
    windowlist::selectRows(w, {3, 6});
    QCOMPARE(w.selectedResourceIndices(), std::vector<int>{3});

    action(w, "actionClear_comparison")->trigger();
    QCOMPARE(windowlist::rowTexts(w), ownRows);
    QCOMPARE(tags(w), QStringList(ownRows.size(), QString()));
    QCOMPARE(statusText(w, "lblCompareStatus"), QString());

    // Another bundle opened starts without marks.
    prompts.openFileAnswers << m_Game;
    action(w, "actionCompare_with")->trigger();
    QCOMPARE(windowlist::rowCount(w), 7);
    QVERIFY(w.openBundlePath(m_Game));
    QCOMPARE(windowlist::rowCount(w), 6);
    QVERIFY(!w.document()->hasComparison());
    QCOMPARE(statusText(w, "lblCompareStatus"), QString());
}

void TestCompare::changedOnly()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(m_Patched));
    auto *box = w.findChild<QCheckBox *>(QStringLiteral("chbChangedOnly"));
    QVERIFY(box && box->isEnabled());
    // Without a comparison or an edit nothing is changed.
    box->setChecked(true);
    QCOMPARE(windowlist::rowCount(w), 0);
    box->setChecked(false);

    prompts.openFileAnswers << m_Game;
    action(w, "actionCompare_with")->trigger();
    box->setChecked(true);
    QCOMPARE(windowlist::rowTexts(w).size(), 5);
    QList<int> shown;
    for (int row = 0; row < windowlist::rowCount(w); ++row)
        shown << windowlist::resourceIndex(w, row);
    QCOMPARE(shown, (QList<int>{0, 2, 3, 4, -1}));
    QCOMPARE(statusText(w, "lblListStatus"), QStringLiteral("5 of 7 rows shown, 0 selected"));

    // With the type choice too: the changed textures and the moved one.
    w.resourceList()->setFilter(QString(), ResourceFilterModel::TypeChoice::Texture);
    QCOMPARE(windowlist::rowCount(w), 3);
    w.resourceList()->setFilter(QString(), ResourceFilterModel::TypeChoice::All);
    box->setChecked(false);
    QCOMPARE(windowlist::rowCount(w), 7);
}

void TestCompare::failures_data()
{
    QTest::addColumn<QString>("other");
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("not a bundle") << "notes.bndl" << -1
                                  << QStringList{"warning|Error|Could not open bundle file {d}/notes.bndl\nthe file has "
                                                 "5 bytes, fewer than the 48 of a bundle header"};
    QTest::newRow("cancelled") << "game/world.bndl" << 0 << QStringList();
}

// A comparison that does not happen leaves the marks as they were: none, or the last one's.
void TestCompare::failures()
{
    QFETCH(QString, other);
    QFETCH(int, cancelAt);
    QFETCH(QStringList, messages);
    QVERIFY(fixtures::writeFile(m_Dir.filePath(QStringLiteral("notes.bndl")), QByteArray("notes")));
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(m_Patched));
    prompts.cancelAtItem = cancelAt;
    prompts.openFileAnswers << m_Dir.filePath(other);
    action(w, "actionCompare_with")->trigger();
    for (QString &m : messages)
        m.replace(QStringLiteral("{d}"), m_Dir.path());
    QCOMPARE(prompts.messages, messages);
    QVERIFY(!w.document()->hasComparison());
    QCOMPARE(windowlist::rowCount(w), 6);

    prompts.cancelAtItem = -1;
    prompts.openFileAnswers << m_Game;
    action(w, "actionCompare_with")->trigger();
    prompts.cancelAtItem = cancelAt;
    prompts.openFileAnswers << m_Dir.filePath(other);
    action(w, "actionCompare_with")->trigger();
    QCOMPARE(w.document()->comparedWith(), m_Game);
    QCOMPARE(windowlist::rowCount(w), 7);
}

void TestCompare::beforeOfAChangedTexture()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(m_Patched));
    windowlist::selectRow(w, 0);
    // Nothing to flip to before a comparison.
    QVERIFY(!inspector(w)->isBeforeAvailable());

    prompts.openFileAnswers << m_Game;
    action(w, "actionCompare_with")->trigger();
    windowlist::selectRow(w, 0);
    const QImage after = shownPicture(w);
    QCOMPARE(after, previewOf(m_Patched, 0));
    QVERIFY(inspector(w)->isBeforeAvailable());
    QCOMPARE(inspector(w)->beforeAction()->toolTip(), QStringLiteral("Show file_0000 of world.bndl instead (B)"));
    QCOMPARE(inspector(w)->beforeAction()->shortcut(), QKeySequence(Qt::Key_B));

    inspector(w)->beforeAction()->trigger();
    QVERIFY(inspector(w)->isShowingBefore());
    QCOMPARE(shownPicture(w), previewOf(m_Game, 0));
    QVERIFY(shownPicture(w) != after);
    QVERIFY2(inspector(w)->factsText().startsWith(QStringLiteral("Before (file_0000 of world.bndl): 128 x 128")),
             qPrintable(inspector(w)->factsText()));
    inspector(w)->beforeAction()->trigger();
    QCOMPARE(shownPicture(w), after);
    QCOMPARE(inspector(w)->factsText().left(9), QStringLiteral("128 x 128"));

    // The same picture, the same spot: a zoom chosen stays while it flips.
    inspector(w)->zoomInAction()->trigger();
    const QString zoom = inspector(w)->zoomText();
    inspector(w)->beforeAction()->trigger();
    QCOMPARE(inspector(w)->zoomText(), zoom);
    // Another row starts at its own version.
    windowlist::selectRow(w, 1);
    windowlist::selectRow(w, 0);
    QVERIFY(!inspector(w)->isShowingBefore());
    QCOMPARE(shownPicture(w), after);

    // A texture that is the same, or only moved, has no before.
    for (const int row : {1, 3}) {
        windowlist::selectRow(w, row);
        QVERIFY2(!inspector(w)->isBeforeAvailable(), qPrintable(QString::number(row)));
    }
    // The earlier version is read when asked: one that is gone says so in the pane.
    windowlist::selectRow(w, 0);
    QVERIFY(QFile::rename(m_Game, m_Game + QStringLiteral(".away")));
    inspector(w)->beforeAction()->trigger();
    QFile::rename(m_Game + QStringLiteral(".away"), m_Game);
    auto *pane = w.findChild<PreviewPane *>();
    QCOMPARE(pane->page(), PreviewPane::MessagePage);
    QVERIFY2(pane->messageText().startsWith(QStringLiteral("The earlier version of this texture cannot be shown:")),
             qPrintable(pane->messageText()));
}

void TestCompare::beforeOfAPendingEdit()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(m_Game));
    // The patch's sunset as a pending edit of the game's.
    BundleFile patched;
    QVERIFY(patched.open(m_Patched));
    ByteVector header, body;
    QVERIFY(patched.inflatePart(0, ResourcePart::Header, header));
    QVERIFY(patched.inflatePart(0, ResourcePart::Body, body));
    QString error;
    QVERIFY2(w.document()->addPendingEdits({{0, QByteArray(reinterpret_cast<const char *>(header.data()), qsizetype(header.size())),
                                             QByteArray(reinterpret_cast<const char *>(body.data()), qsizetype(body.size())),
                                             QStringLiteral("test")}},
                                            QStringLiteral("Replace"), &error),
             qPrintable(error));
    windowlist::selectRow(w, 0);
    QCOMPARE(shownPicture(w), previewOf(m_Patched, 0));
    QVERIFY(inspector(w)->isBeforeAvailable());
    QCOMPARE(inspector(w)->beforeAction()->toolTip(),
             QStringLiteral("Show the bundle's own texture, before the pending edit instead (B)"));
    // The key flips it, as the button does, from the preview and from the list alike.
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(inspector(w), Qt::Key_B);
    QCOMPARE(shownPicture(w), previewOf(m_Game, 0));
    QTest::keyClick(windowlist::view(w), Qt::Key_B);
    QCOMPARE(shownPicture(w), previewOf(m_Patched, 0));

    // "Changed only" keeps the edited row.
    w.resourceList()->setChangedOnly(true);
    QCOMPARE(windowlist::rowCount(w), 1);
    // Undone, the edit is gone and so is its before.
    w.document()->undoStack()->undo();
    QCOMPARE(windowlist::rowCount(w), 0);
    w.resourceList()->setChangedOnly(false);
    windowlist::selectRow(w, 0);
    QVERIFY(!inspector(w)->isBeforeAvailable());
}

QTEST_MAIN(TestCompare)
#include "test_compare.moc"
