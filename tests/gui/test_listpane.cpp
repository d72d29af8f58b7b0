// The list pane beyond the list: damage found in the background and said up front, the details
// table and its sorting, the thumbnails, and pending edits a user can see. Real bundles, scripted
// prompts, signals waited for instead of time.
#include "commands/resourcetexts.h"
#include "container/bundlefile.h"
#include "document/bundledocument.h"
#include "edit/bundleeditor.h"
#include "edit/pendingchanges.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "list/resourcelistmodel.h"
#include "list/resourcelistview.h"
#include "list/resourceviews.h"
#include "list/thumbnails.h"
#include "mainwindow.h"
#include "preview/previewpane.h"
#include "windowlist.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUndoStack>
#include <QtTest>

using namespace vrz;
using namespace fixtures;

// How long a wait for the workers may take before the test counts as stuck: a bound for a hang,
// far beyond any machine's speed, never a measure of it.
constexpr int kStuck = 10 * 60 * 1000;

namespace {

// Solid 5:6:5 colours and what the decoder makes of them.
constexpr quint16 kRed565 = 0xF800;
constexpr quint16 kGreen565 = 0x07E0;
constexpr quint16 kBlue565 = 0x001F;

Resource solidTexture(quint16 colour, quint16 size, quint8 mips)
{
    return textureResource(kDXT1, size, size, dxt1Block(colour, colour, 0), mips);
}

Resource triangle()
{
    ModelMeshIn mesh;
    mesh.vertices = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}};
    mesh.strip = {0, 1, 2};
    return modelResource({mesh});
}

Resource material(int headerBytes)
{
    Resource r;
    r.type = 2;
    r.header = QByteArray(headerBytes, 'm');
    r.hasBody = false;
    return r;
}

// The decoder widens 5 and 6 bits without repeating them: full red reads 248.
bool near(QRgb pixel, QRgb expected)
{
    return qAbs(qRed(pixel) - qRed(expected)) <= 8 && qAbs(qGreen(pixel) - qGreen(expected)) <= 8
           && qAbs(qBlue(pixel) - qBlue(expected)) <= 8 && qAlpha(pixel) == 255;
}

QStringList columnTexts(QAbstractItemModel *model, int column)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

} // namespace

class TestListPane : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    QString m_Mixed;

private slots:
    void initTestCase();
    void cleanup();
    void damageSaidUpFront();
    void detailsColumnsAndSorting_data();
    void detailsColumnsAndSorting();
    void pendingEditsShow();
    void thumbnails();
};

void TestListPane::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    // 0: 256 x 256 DXT1 with all its levels, 1: 64 x 32 32-bit, 2: a material, 3: a model.
    Resource argb = textureResource(kARGB, 64, 32, QByteArray("\x00\x00\xff\xff", 4));
    const Resource model = triangle();
    m_Mixed = m_Dir.filePath(QStringLiteral("mixed.bndl"));
    QVERIFY(writeFile(m_Mixed, buildBundle({solidTexture(kRed565, 256, 9), argb, material(300), model})));
}

void TestListPane::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// A bundle cut short: its rows list as before, then the check finds what verify finds, the bar
// says how many, its button shows only those rows, and each says why in its tooltip.
void TestListPane::damageSaidUpFront()
{
    std::vector<Resource> rows;
    for (int i = 0; i < 29; ++i) {
        Resource r = i % 3 == 0 ? solidTexture(kGreen565, 16, 1) : material(40);
        r.body = QByteArray(600, char(i));
        r.hasBody = true;
        r.uncompressed = true;
        rows.push_back(r);
    }
    const QString whole = m_Dir.filePath(QStringLiteral("whole.bndl"));
    QVERIFY(writeFile(whole, buildBundle(rows)));
    StoredPart cut;
    {
        BundleFile bundle;
        QVERIFY(bundle.open(whole));
        QVERIFY(bundle.storedPart(19, ResourcePart::Body, &cut));
    }
    const QString damaged = m_Dir.filePath(QStringLiteral("cut.bndl"));
    QVERIFY(QFile::copy(whole, damaged));
    QVERIFY(QFile::resize(damaged, cut.offset));

    FakePrompts prompts;
    MainWindow w(&prompts);
    QSignalSpy checked(w.document(), &BundleDocument::damageChanged);
    QVERIFY(w.openBundlePath(damaged));
    QCOMPARE(windowlist::rowCount(w), 29);
    QVERIFY(checked.wait(kStuck));
    auto *bar = w.findChild<QFrame *>(QStringLiteral("damageBar"));
    QVERIFY(bar->isVisibleTo(&w));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("lblDamage"))->text(), QStringLiteral("10 of 29 resources are damaged"));
    QAbstractItemModel *shown = windowlist::view(w)->model();
    for (int row = 0; row < 29; ++row) {
        const QModelIndex at = shown->index(row, 0);
        QCOMPARE(at.data(ResourceListModel::DamagedRole).toBool(), row >= 19);
        const QString tip = at.data(Qt::ToolTipRole).toString();
        QCOMPARE(tip.startsWith(QStringLiteral("Damaged: ")), row >= 19);
    }
    QVERIFY2(shown->index(25, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("body part")),
             qPrintable(shown->index(25, 0).data(Qt::ToolTipRole).toString()));

    auto *only = w.findChild<QPushButton *>(QStringLiteral("btnShowDamaged"));
    only->click();
    QCOMPARE(windowlist::rowCount(w), 10);
    QCOMPARE(windowlist::resourceIndex(w, 0), 19);
    QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("filterType"))->currentText(), QStringLiteral("Damaged"));
    QCOMPARE(only->text(), QStringLiteral("Show &all"));
    only->click();
    QCOMPARE(windowlist::rowCount(w), 29);

    // An intact bundle: the check finds nothing and the bar goes.
    QVERIFY(w.openBundlePath(whole));
    QVERIFY(!bar->isVisibleTo(&w));
    QVERIFY(checked.wait(kStuck));
    QCOMPARE(w.document()->damagedCount(), 0);
    QVERIFY(w.document()->isDamageKnown());
    QVERIFY(!bar->isVisibleTo(&w));
}

void TestListPane::detailsColumnsAndSorting_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("ascending"); // resource indices sorted by the column
    QTest::newRow("type") << int(ResourceListModel::TypeColumn)
                          << QStringList({"texture", "texture", "material", "model"}) << QList<int>({2, 3, 0, 1});
    QTest::newRow("size") << int(ResourceListModel::SizeColumn)
                          << QStringList({"43 KB", "8.0 KB", "300 B",
                                          humanSize(quint64(triangle().header.size() + triangle().body.size()))})
                          << QList<int>({2, 3, 1, 0});
    QTest::newRow("format") << int(ResourceListModel::FormatColumn) << QStringList({"DXT1", "32-bit", "", ""})
                            << QList<int>({2, 3, 1, 0});
    QTest::newRow("width x height") << int(ResourceListModel::DimensionsColumn)
                                    << QStringList({"256 x 256", "64 x 32", "", ""}) << QList<int>({2, 3, 1, 0});
    QTest::newRow("mip levels") << int(ResourceListModel::MipColumn) << QStringList({"9", "1", "", ""})
                                << QList<int>({2, 3, 1, 0});
}

// The details table: the row text first, as the list shows it, then the columns; a column sorts by
// what it means (sizes as numbers), and the first selected resource is still the lowest index.
void TestListPane::detailsColumnsAndSorting()
{
    QFETCH(int, column);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, ascending);
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(m_Mixed));
    w.findChild<QAction *>(QStringLiteral("actionView_details"))->trigger();
    auto *details = w.findChild<QTreeView *>(QStringLiteral("detailsView"));
    QCOMPARE(w.resourceViews()->shown(), ResourceViews::Details);
    QAbstractItemModel *model = details->model();
    QCOMPARE(model->columnCount(), int(ResourceListModel::ColumnCount));
    QCOMPARE(columnTexts(model, 0), windowlist::rowTexts(w));
    QCOMPARE(columnTexts(model, column), texts);

    details->sortByColumn(column, Qt::AscendingOrder);
    QList<int> order;
    for (int row = 0; row < model->rowCount(); ++row)
        order << model->index(row, 0).data(ResourceListModel::ResourceIndexRole).toInt();
    QCOMPARE(order, ascending);
    // The list shows the same order; commands still start from the lowest selected index.
    QCOMPARE(windowlist::resourceIndex(w, 0), ascending.first());
    details->selectAll();
    QCOMPARE(w.selectedResourceIndex(), 0);
    QCOMPARE(int(w.selectedResourceIndices().size()), 4);
    details->clearSelection();
    windowlist::selectRow(w, 3);
    QCOMPARE(w.selectedResourceIndex(), ascending[3]);

    // Back to the index order.
    details->sortByColumn(-1, Qt::AscendingOrder);
    QCOMPARE(windowlist::resourceIndex(w, 0), 0);
    w.findChild<QAction *>(QStringLiteral("actionView_list"))->trigger();
    QVERIFY(windowlist::view(w)->isVisibleTo(&w));
    QVERIFY(!details->isVisibleTo(&w));
}

// A replaced texture: a badge on its icon, what replaced it and its new size in the tooltip and the
// details, the count in the status bar; undo takes all of it back.
void TestListPane::pendingEditsShow()
{
    const QString picture = m_Dir.filePath(QStringLiteral("blue.png"));
    QImage blue(256, 256, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    QVERIFY(blue.save(picture));
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(m_Mixed));
    QAbstractItemModel *shown = windowlist::view(w)->model();
    const QImage plainIcon = shown->index(0, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
    auto *count = w.findChild<QLabel *>(QStringLiteral("lblPendingStatus"));
    QVERIFY(!count->isVisibleTo(&w));
    QVERIFY(shown->index(0, 0).data(Qt::ToolTipRole).isNull());

    QVERIFY(w.editor()->replaceWithPicture(0, picture));
    QCOMPARE(prompts.messages, QStringList());
    QVERIFY(count->isVisibleTo(&w));
    QCOMPARE(count->text(), QStringLiteral("1 pending change"));
    const QString tip = shown->index(0, 0).data(Qt::ToolTipRole).toString();
    const quint64 newSize = w.document()->pendingSize(0);
    QCOMPARE(tip, QStringLiteral("Replaced by %1\nNew size %2 (was 43 KB), written by Save")
                      .arg(QDir::toNativeSeparators(picture), humanSize(newSize)));
    QVERIFY(shown->index(0, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage() != plainIcon);
    QCOMPARE(shown->index(0, ResourceListModel::StateColumn).data().toString(), QStringLiteral("pending"));
    QCOMPARE(shown->index(0, ResourceListModel::SizeColumn).data().toString(), humanSize(newSize));
    // The format is read from the pending header.
    QCOMPARE(shown->index(0, ResourceListModel::FormatColumn).data().toString(), QStringLiteral("DXT1"));

    w.document()->undoStack()->undo();
    QVERIFY(!count->isVisibleTo(&w));
    QVERIFY(shown->index(0, 0).data(Qt::ToolTipRole).isNull());
    QCOMPARE(shown->index(0, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage(), plainIcon);
    QCOMPARE(shown->index(0, ResourceListModel::StateColumn).data().toString(), QString());
}

// Thumbnails are made only when asked, off the GUI thread, from a level that fills the square,
// show a pending edit once there is one, and none is made for rows without a picture.
void TestListPane::thumbnails()
{
    const QString path = m_Dir.filePath(QStringLiteral("thumbs.bndl"));
    QVERIFY(writeFile(path, buildBundle({solidTexture(kRed565, 256, 9), material(10), solidTexture(kBlue565, 8, 1)})));
    BundleDocument document(m_Dir.path());
    QVERIFY(document.open(path));
    ThumbnailProvider provider(&document, 96);
    QSignalSpy ready(&provider, &ThumbnailProvider::ready);
    QCOMPARE(provider.request(1), ThumbnailProvider::State::None);
    QCOMPARE(provider.request(7), ThumbnailProvider::State::None);
    QCOMPARE(provider.request(0), ThumbnailProvider::State::Making);
    QCOMPARE(provider.request(2), ThumbnailProvider::State::Making);
    while (ready.count() < 2)
        QVERIFY(ready.wait(kStuck));
    QCOMPARE(provider.request(0), ThumbnailProvider::State::Ready);
    // 256 x 256 in a 96 square: the 128 x 128 level scaled down.
    QCOMPARE(provider.thumbnail(0).size(), QSize(96, 96));
    QVERIFY(near(provider.thumbnail(0).pixel(40, 40), qRgb(255, 0, 0)));
    // Smaller than the square: kept at its size.
    QCOMPARE(provider.thumbnail(2).size(), QSize(8, 8));
    QVERIFY(near(provider.thumbnail(2).pixel(3, 3), qRgb(0, 0, 255)));

    const Resource green = solidTexture(kGreen565, 32, 1);
    QVERIFY(document.changes()->replace(0, green.header, green.body, QStringLiteral("green")));
    QCOMPARE(provider.request(0), ThumbnailProvider::State::Making);
    QVERIFY(ready.wait(kStuck));
    QCOMPARE(provider.request(0), ThumbnailProvider::State::Ready);
    QVERIFY(near(provider.thumbnail(0).pixel(3, 3), qRgb(0, 255, 0)));

    // Another bundle: nothing of the old one is kept, nothing in the making arrives late.
    QCOMPARE(provider.request(2), ThumbnailProvider::State::Ready);
    QVERIFY(document.open(path));
    QCOMPARE(provider.request(2), ThumbnailProvider::State::Making);
    document.close();
    QCOMPARE(provider.request(2), ThumbnailProvider::State::None);

    // In the window: without a bundle the grid says how to start, as the list does; with one it
    // shows the same rows, and picking one there shows it in the preview.
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.findChild<QAction *>(QStringLiteral("actionView_thumbnails"))->trigger();
    auto *grid = w.findChild<ResourceListView *>(QStringLiteral("thumbnailView"));
    QVERIFY(grid->emptyText().startsWith(QStringLiteral("No bundle is open.")));
    QCOMPARE(w.findChild<ResourceTableView *>(QStringLiteral("detailsView"))->emptyText(), grid->emptyText());
    QVERIFY(w.openBundlePath(path));
    QVERIFY(grid->emptyText().isEmpty());
    QVERIFY(grid->isVisibleTo(&w));
    QCOMPARE(grid->model()->rowCount(), 3);
    grid->setCurrentIndex(grid->model()->index(2, 0));
    QCOMPARE(w.selectedResourceIndex(), 2);
    QCOMPARE(w.findChild<PreviewPane *>()->page(), PreviewPane::TexturePage);
}

QTEST_MAIN(TestListPane)
#include "test_listpane.moc"
