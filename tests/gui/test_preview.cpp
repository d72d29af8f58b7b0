// The texture preview of the main window and the "DDS -> VRZ" command, driven through scripted prompts.
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixtures;

namespace {

// The picture in the view, unpremultiplied, or a null image when the view shows nothing.
QImage shownPicture(MainWindow &w)
{
    auto *view = w.findChild<QGraphicsView *>(QStringLiteral("graphicsView"));
    if (!view || !view->scene())
        return QImage();
    const QList<QGraphicsItem *> items = view->scene()->items();
    if (items.size() != 1)
        return QImage();
    auto *item = qgraphicsitem_cast<QGraphicsPixmapItem *>(items.first());
    if (!item || item->pos() != QPointF(0, 0))
        return QImage();
    return item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Red as a 5:6:5 colour widened by shifting: 248, and whatever premultiplication costs at low alpha.
bool isRed(QRgb c)
{
    return qRed(c) >= 240 && qGreen(c) == 0 && qBlue(c) == 0;
}

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    QString m_Bundle;

    void select(MainWindow &w, int row)
    {
        windowlist::selectRow(w, row);
    }

private slots:
    void initTestCase();
    void cleanup();
    void preview();
    void ddsToVrz_data();
    void ddsToVrz();
};

void TestPreview::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    // 0: DXT1 6x4, a red block and a green block: rows of 18 bytes, any skew shows at the right edge.
    Resource dxt1;
    dxt1.header = textureHeader(kDXT1, 6, 4, 1);
    dxt1.body = dxt1Block(0xF800, 0xF800, 0) + dxt1Block(0x07E0, 0x07E0, 0);
    // 1: DXT5 8x8 red at alpha 128.
    const Resource dxt5 = textureResource(kDXT5, 8, 8, dxt5Block(128, 128, 0, 0xF800, 0xF800, 0), 4);
    // 2: 32-bit pixels stored blue, green, red, alpha: opaque red, then blue at alpha 64.
    const Resource argb = textureResource(kARGB, 4, 4, bytes({0, 0, 255, 255, 255, 0, 0, 64}), 3);
    // 3: a model; 4: a texture whose data is too short for its top level.
    const Resource model = modelResource({});
    Resource shortData = textureResource(kDXT1, 64, 64, dxt1Block(0xF800, 0, 0));
    shortData.body = shortData.body.left(8);
    m_Bundle = m_Dir.filePath(QStringLiteral("preview.bndl"));
    QVERIFY(writeFile(m_Bundle, buildBundle({dxt1, dxt5, argb, model, shortData})));
}

void TestPreview::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestPreview::preview()
{
    FakePrompts prompts;
    prompts.openFileAnswers << m_Bundle;
    MainWindow w(&prompts);
    w.findChild<QAction *>(QStringLiteral("action_Open"))->trigger();
    QCOMPARE(windowlist::rowCount(w), 5);
    QVERIFY(shownPicture(w).isNull());

    select(w, 0);
    QImage p = shownPicture(w);
    QCOMPARE(p.size(), QSize(6, 4));
    for (int y = 0; y < 4; ++y) {
        QVERIFY(isRed(p.pixel(0, y)));
        QVERIFY(isRed(p.pixel(3, y)));
        QCOMPARE(p.pixel(4, y), qRgba(0, 252, 0, 255));
        QCOMPARE(p.pixel(5, y), qRgba(0, 252, 0, 255));
    }
    QPointer<QGraphicsScene> first = w.findChild<QGraphicsView *>(QStringLiteral("graphicsView"))->scene();

    select(w, 1);
    QVERIFY(!first); // the previous scene is gone, not merely replaced
    p = shownPicture(w);
    QCOMPARE(p.size(), QSize(8, 8));
    QVERIFY(isRed(p.pixel(7, 7)));
    QCOMPARE(qAlpha(p.pixel(7, 7)), 128);

    select(w, 2);
    p = shownPicture(w);
    QCOMPARE(p.size(), QSize(4, 4));
    QCOMPARE(p.pixel(0, 0), qRgba(255, 0, 0, 255));
    QCOMPARE(qAlpha(p.pixel(1, 0)), 64);
    QCOMPARE(qBlue(p.pixel(1, 0)), 255);
    QCOMPARE(qRed(p.pixel(1, 0)), 0);

    select(w, 3);
    QVERIFY(shownPicture(w).isNull());
    QVERIFY(!w.findChild<QGraphicsView *>(QStringLiteral("graphicsView"))->scene());

    select(w, 1);
    QVERIFY(!shownPicture(w).isNull());
    select(w, 4);
    QVERIFY(!w.findChild<QGraphicsView *>(QStringLiteral("graphicsView"))->scene());

    select(w, 0);
    QVERIFY(!shownPicture(w).isNull());
    windowlist::selectRows(w, {});
    QVERIFY(!w.findChild<QGraphicsView *>(QStringLiteral("graphicsView"))->scene());
    QVERIFY(prompts.messages.isEmpty());
}

void TestPreview::ddsToVrz_data()
{
    QTest::addColumn<QByteArray>("dds");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("written");
    const QByteArray good = ddsHeader(4, 4, 1, 4, kDXT1, 0) + dxt1Block(0xF800, 0, 0);
    QTest::newRow("converted") << good << true << QStringList{QStringLiteral("information|Success|Texture converted")}
                               << true;
    QTest::newRow("DXT3: not converted") << ddsHeader(4, 4, 1, 4, fourCC('D', 'X', 'T', '3'), 0) + QByteArray(16, '\0')
                                         << true
                                         << QStringList{QStringLiteral(
                                                "critical|Error|Texture not converted\nits pixel format is DXT3, not "
                                                "DXT1 or DXT5")}
                                         << false;
    QTest::newRow("cancelled") << good << false << QStringList() << false;
}

void TestPreview::ddsToVrz()
{
    QFETCH(QByteArray, dds);
    QFETCH(bool, answer);
    QFETCH(QStringList, messages);
    QFETCH(bool, written);
    const QString in = m_Dir.filePath(QStringLiteral("file_0007.dds"));
    const QString out = m_Dir.filePath(QStringLiteral("file_0007.vrz"));
    QFile::remove(out);
    QVERIFY(writeFile(in, dds));

    FakePrompts prompts;
    if (answer)
        prompts.openFileAnswers << in;
    MainWindow w(&prompts);
    // As started with --tools: the menu and its actions are off otherwise.
    w.setToolsEnabled(true);
    w.findChild<QAction *>(QStringLiteral("actionDDS_VRZ"))->trigger();
    QCOMPARE(prompts.dialogs, QStringList{QStringLiteral("open|Select DDS texture||DDS Images (*.dds)")});
    QCOMPARE(prompts.messages, messages);
    QCOMPARE(QFile::exists(out), written);
}

QTEST_MAIN(TestPreview)
#include "test_preview.moc"
