// The preview pane: the texture inspector over demo and crafted textures (zoom, channels, levels,
// the checkerboard, the facts), what every other row says, and Save as PNG.
#include "commands.h"
#include "commands/bundlecheck.h"
#include "container/bundlefile.h"
#include "content/texturelevels.h"
#include "demobundle.h"
#include "commands/previewtexts.h"
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "mainwindow.h"
#include "preview/previewpane.h"
#include "preview/textureinspector.h"
#include "preview/textureview.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsScene>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <random>

using namespace vrz;
using namespace fixtures;

namespace {

// A texture whose levels are each made of one repeated unit (a block, or a 32-bit pixel).
Resource mipTexture(quint32 format, int w, int h, const QList<QByteArray> &units)
{
    // The header takes the top size before the loop starts halving w and h, so one unit per level
    // fixes the level count. An 8 x 8 DXT1 texture with four units gets 4 blocks, then 1, 1 and 1.
    Resource r;
    r.header = textureHeader(format, quint16(w), quint16(h), quint8(units.size()));
    for (const QByteArray &unit : units) {
        // Block formats round each side up to whole 4 x 4 blocks, so a 1 x 1 level still gets a
        // block. For 32-bit levels the unit must not be empty, being the divisor, and must divide
        // the level's bytes evenly, or the level comes out short. An empty block unit adds no
        // bytes while its level still counts in the header.
        const qint64 count = format == kARGB ? qint64(w) * h * 4 / unit.size() : qint64((w + 3) / 4) * ((h + 3) / 4);
        r.body += unit.repeated(int(count));
        w = qMax(1, w / 2);
        h = qMax(1, h / 2);
    }
    r.uncompressed = true;
    return r;
}

// A fixed seed gives the same bytes on each run, so whatever a test finds in them (a texel of
// alpha 0, say) is found again next time.
QByteArray randomBlocks(qint64 n, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(int(n), '\0');
    for (char &c : b)
        c = char(rng());
    return b;
}

// Sampled texels: every one of a small picture, a grid over a large one.
QList<QPoint> samples(int w, int h)
{
    QList<QPoint> points;
    // Integer division keeps the step at 1 up to 127 texels a side. 2048 gives a step of 32, so 64
    // columns, the last at x = 2016.
    const int stepX = qMax(1, w / 64), stepY = qMax(1, h / 64);
    for (int y = 0; y < h; y += stepY)
        for (int x = 0; x < w; x += stepX)
            points << QPoint(x, y);
    // The grid can stop short of the far edge, so the bottom right texel is added by hand. In
    // small pictures it is listed twice, which costs only a repeated check.
    points << QPoint(w - 1, h - 1);
    return points;
}

// The two greys of the checkerboard; either will do, since which square lies behind a texel
// depends on where the view is scrolled.
bool isChecker(QRgb c)
{
    return c == qRgb(0xcc, 0xcc, 0xcc) || c == qRgb(0x99, 0x99, 0x99);
}

// What the view draws at texel t, zoomed so the texel covers whole screen pixels.
QRgb drawnAt(TextureView *view, QPoint t)
{
    // Leaves the view at 400 % and scrolled to t, so a caller that relies on the zoom must set it
    // again afterwards. The half texel aims at the middle of the texel, away from its neighbours.
    // RGB32 makes the grabbed pixel opaque, so it can be compared with qRgb() directly.
    view->setZoom(4);
    view->centerOn(t.x() + 0.5, t.y() + 0.5);
    const QImage shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return shot.pixel(view->mapFromScene(QPointF(t.x() + 0.5, t.y() + 0.5)));
}

} // namespace

// Qt Test runs initTestCase() once, then each test for each row of its _data() function, with
// cleanup() after each run. The bundles are written once and shared; the tests only open them, and
// new files go elsewhere in the same directory.
class TestInspector : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    // Paths of the three bundles, set by initTestCase(). Tests name a resource by its position in
    // the bundle, so reordering the pushes there means renumbering the data tables.
    QString m_Demo;
    QString m_Crafted;
    QString m_Kinds;

private slots:
    void initTestCase();
    void cleanup();
    void textures_data();
    void textures();
    void wheelAndKeys();
    void pointerFacts();
    void rowsSayWhy_data();
    void rowsSayWhy();
    void hexLines_data();
    void hexLines();
    void saveAsPng();
};

// A failed check here makes Qt Test skip the tests, so none of them runs on a bundle that was not
// written.
void TestInspector::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    m_Demo = m_Dir.filePath(QStringLiteral("demo.bndl"));
    QVERIFY(writeFile(m_Demo, demo::bundle()));

    std::vector<Resource> crafted;
    // 0: 1 x 1, opaque red (stored blue, green, red, alpha).
    crafted.push_back(mipTexture(kARGB, 1, 1, {bytes({0, 0, 255, 255})}));
    // 1: 8 x 8 DXT1, a colour per level.
    crafted.push_back(mipTexture(kDXT1, 8, 8,
                                 {dxt1Block(0xF800, 0xF800, 0), dxt1Block(0x07E0, 0x07E0, 0),
                                  dxt1Block(0x001F, 0x001F, 0), dxt1Block(0xFFFF, 0xFFFF, 0)}));
    // 2: 2048 x 2048 DXT5, random blocks on top and a colour and an alpha per level below.
    {
        // The empty unit holds the place of the top level: it counts toward the 12 levels and
        // makes the halving start at 2048, but adds no bytes.
        QList<QByteArray> units{QByteArray()};
        // Both end colours are equal and so are both alphas, which makes each block one flat
        // colour. 0x0841 adds 1 to red, 2 to green and 1 to blue for each level; at level 11 that
        // is 11, 22 and 11, with no carry between the fields, and the alpha of 220 still fits a
        // byte.
        for (int l = 1; l < 12; ++l)
            units << dxt5Block(quint8(20 * l), quint8(20 * l), 0, quint16(0x0841 * l), quint16(0x0841 * l), 0);
        Resource big = mipTexture(kDXT5, 2048, 2048, units);
        // The top level is 512 x 512 blocks of 16 bytes and must come first in the body, hence
        // prepend: at this point the body starts with level 1.
        big.body.prepend(randomBlocks(qint64(512) * 512 * 16, 5));
        crafted.push_back(big);
    }
    // 3: non-square 256 x 64 DXT5 of random blocks, 3 levels.
    {
        Resource r;
        r.header = textureHeader(kDXT5, 256, 64, 3);
        // Blocks per level: 64 x 16 for 256 x 64, 32 x 8 for 128 x 32 and 16 x 4 for 64 x 16, at
        // 16 bytes each, 21504 bytes in all.
        r.body = randomBlocks(64 * 16 * 16 + 32 * 8 * 16 + 16 * 4 * 16, 6);
        r.uncompressed = true;
        crafted.push_back(r);
    }
    // 4: DXT1 in three-colour mode, index 3 at texel (0, 0): black and opaque, as the preview decodes it.
    crafted.push_back(mipTexture(kDXT1, 8, 8, {dxt1Block(0x001F, 0xF800, 0x03)}));
    // 5: 32-bit 16 x 8 with alpha: transparent green beside half-transparent and opaque blue, 2 levels.
    crafted.push_back(mipTexture(kARGB, 16, 8, {bytes({0, 255, 0, 0, 255, 0, 0, 128, 200, 0, 0, 255}).repeated(1),
                                                 bytes({9, 8, 7, 255})}));
    // 16 x 8 is 128 pixels; three-pixel units do not tile it, so the top level is written by hand.
    {
        QByteArray top;
        for (int i = 0; i < 16 * 8; ++i)
            top += i % 3 == 0 ? bytes({0, 255, 0, 0}) : i % 3 == 1 ? bytes({255, 0, 0, 128}) : bytes({200, 0, 0, 255});
        // Only the body is replaced; the header made above already says 16 x 8 with 2 levels. The
        // second level is 8 x 4 texels stored as blue 9, green 8, red 7, which the table expects
        // as qRgb(7, 8, 9).
        crafted.back().body = top + bytes({9, 8, 7, 255}).repeated(8 * 4);
    }
    m_Crafted = m_Dir.filePath(QStringLiteral("crafted.bndl"));
    QVERIFY(writeFile(m_Crafted, buildBundle(crafted)));

    std::vector<Resource> kinds;
    ModelMeshIn quad;
    quad.vertices.resize(4);
    // A strip of four indices makes two triangles, the count that row 0's message must give.
    quad.strip = {0, 1, 2, 3};
    kinds.push_back(modelResource({quad}));
    Resource material;
    material.type = 2;
    material.header = QByteArray(300, 'm');
    material.hasBody = false;
    kinds.push_back(material);
    Resource unknown;
    unknown.type = 9;
    unknown.header = QByteArray(1000, 'u');
    // 1000 bytes of header and 3096 of body add up to 4096, so the message has to count both parts
    // to say 4 KB.
    unknown.body = QByteArray(3096, 'u');
    kinds.push_back(unknown);
    Resource shortData = textureResource(kDXT1, 64, 64, dxt1Block(0xF800, 0, 0));
    // One block is left of the 16 x 16 that a 64 x 64 DXT1 level needs: 8 bytes against 2048, the
    // two numbers in the expected message.
    shortData.body = shortData.body.left(8);
    kinds.push_back(shortData);
    Resource corrupt = textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0, 0));
    // The header still describes a sound 8 x 8 texture; the trouble is confined to the stored
    // bytes of the body.
    corrupt.storedBody = QByteArray("not a zlib stream at all");
    kinds.push_back(corrupt);
    Resource noBody = textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0, 0));
    noBody.hasBody = false;
    kinds.push_back(noBody);
    Resource badModel = modelResource({quad});
    badModel.header = QByteArray(64, '\xff');
    kinds.push_back(badModel);
    m_Kinds = m_Dir.filePath(QStringLiteral("kinds.bndl"));
    QVERIFY(writeFile(m_Kinds, buildBundle(kinds)));
}

// A test's local panes and windows are destroyed when it returns, also when a failed check returns
// early, so none may remain here. Hidden top-level widgets count too.
void TestInspector::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestInspector::textures_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("facts");
    // Of texel (0, 0) in each level; empty, or 0 for the top level: not checked.
    QTest::addColumn<QList<QRgb>>("levelColours");
    QTest::addColumn<bool>("transparent");          // some texel of the top level has alpha 0
    // The _data() functions run after initTestCase(), so the paths are already set.
    const QString demo = m_Demo, crafted = m_Crafted;
    QTest::newRow("demo DXT1") << demo << 0 << "128 x 128, DXT1, 8 mip levels" << QList<QRgb>() << false;
    QTest::newRow("demo DXT5") << demo << 1 << "64 x 64, DXT5, 7 mip levels" << QList<QRgb>() << false;
    QTest::newRow("demo 32-bit") << demo << 2 << "64 x 64, 32-bit, 7 mip levels" << QList<QRgb>() << true;
    QTest::newRow("1 x 1") << crafted << 0 << "1 x 1, 32-bit, 1 mip level" << QList<QRgb>{qRgb(255, 0, 0)} << false;
    // Colours expand by shifting, without filling the low bits: full red is 31 << 3 = 248, not
    // 255, and full green is 63 << 2 = 252.
    QTest::newRow("8 x 8") << crafted << 1 << "8 x 8, DXT1, 4 mip levels"
                           << QList<QRgb>{qRgb(248, 0, 0), qRgb(0, 252, 0), qRgb(0, 0, 248), qRgb(248, 252, 248)}
                           << false;
    // The leading 0 marks the random top level as not checked.
    QList<QRgb> big{0};
    for (int l = 1; l < 12; ++l) {
        // For level 3, c is 0x18C3: red 3, green 6 and blue 3 become 24, 24 and 24, with alpha 60.
        // This must follow the blocks built in initTestCase().
        const int c = 0x0841 * l;
        big << qRgba((c >> 11) << 3, ((c >> 5) & 0x3F) << 2, (c & 0x1F) << 3, 20 * l);
    }
    // Random alpha blocks hold texels of alpha 0.
    QTest::newRow("2048 x 2048") << crafted << 2 << "2048 x 2048, DXT5, 12 mip levels" << big << true;
    QTest::newRow("non-square") << crafted << 3 << "256 x 64, DXT5, 3 mip levels" << QList<QRgb>() << true;
    QTest::newRow("DXT1 index 3 is black") << crafted << 4 << "8 x 8, DXT1, 1 mip level"
                                           << QList<QRgb>{qRgb(0, 0, 0)} << false;
    QTest::newRow("32-bit with alpha") << crafted << 5 << "16 x 8, 32-bit, 2 mip levels"
                                       << QList<QRgb>{0, qRgb(7, 8, 9)} << true;
}

void TestInspector::textures()
{
    QFETCH(QString, bundle);
    QFETCH(int, index);
    QFETCH(QString, facts);
    QFETCH(QList<QRgb>, levelColours);
    QFETCH(bool, transparent);
    BundleFile b;
    QVERIFY(b.open(bundle));
    PreviewPane pane;
    pane.resize(640, 480);
    pane.show();
    // The fit is worked out from the viewport's size, which is settled only once the pane has been
    // laid out and shown.
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.showResource(b, index);
    QCOMPARE(pane.page(), PreviewPane::TexturePage);
    TextureInspector *inspector = pane.inspector();
    TextureView *view = inspector->view();
    QCOMPARE(inspector->factsText(), facts);

    // Fit for a picture larger than the view, 100 % otherwise; the zoom is a view transform.
    const QSize room = view->viewport()->size();
    const QSize size(inspector->levelPixels().width, inspector->levelPixels().height);
    // The tighter side decides, with a ceiling of 64: the 1 x 1 texture would otherwise be blown
    // up to fill the pane.
    const double fit = qMin(64.0, qMin(double(room.width()) / size.width(), double(room.height()) / size.height()));
    const bool larger = size.width() > room.width() || size.height() > room.height();
    QCOMPARE(view->transform().m11(), larger ? fit : 1.0);
    QCOMPARE(view->transform().m22(), view->transform().m11());
    inspector->actualSizeAction()->trigger();
    QCOMPARE(view->transform().m11(), 1.0);
    QCOMPARE(inspector->zoomText(), QStringLiteral("100 %"));
    inspector->fitAction()->trigger();
    // Unlike the zoom on opening, the fit action also enlarges a picture smaller than the view.
    QCOMPARE(view->transform().m11(), fit);
    QVERIFY(inspector->zoomText().endsWith(QLatin1String(" % (fit)")));
    // mapFromScene() rounds to whole pixels, so the check below allows one pixel on each side.
    const QRect shown = view->mapFromScene(view->sceneRect()).boundingRect();
    QVERIFY2(view->viewport()->rect().adjusted(-1, -1, 1, 1).contains(shown), "a fitted picture is seen whole");

    // Each channel alone, as grey, equals that channel of the decode.
    const PreviewPixels &pixels = inspector->levelPixels();
    // With alpha off the pixels come back opaque, as the comparison with qRgb(v, v, v) needs. This
    // matters most for the alpha channel, which is drawn as a grey like the others.
    inspector->setAlphaShown(false);
    for (PixelChannel c : {PixelChannel::Red, PixelChannel::Green, PixelChannel::Blue, PixelChannel::Alpha}) {
        inspector->setChannel(c);
        const QImage image = inspector->shownPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), size);
        for (const QPoint &t : samples(size.width(), size.height())) {
            const PixelRgba p = pixelAt(pixels, t.x(), t.y());
            const int v = c == PixelChannel::Red     ? p.r
                          : c == PixelChannel::Green ? p.g
                          : c == PixelChannel::Blue  ? p.b
                                                     : p.a;
            // Compared by hand so that a failure names the channel and the texel.
            if (image.pixel(t) != qRgb(v, v, v))
                QFAIL(qPrintable(QStringLiteral("channel %1 at %2, %3").arg(int(c)).arg(t.x()).arg(t.y())));
        }
    }
    // Back to full colour with alpha, the state the checkerboard checks below start from.
    inspector->setChannel(PixelChannel::RGB);
    inspector->setAlphaShown(true);

    // The checkerboard shows through where alpha is 0, and only while alpha is shown.
    QPoint clear(-1, -1), opaque(-1, -1);
    for (const QPoint &t : samples(size.width(), size.height())) {
        const PixelRgba p = pixelAt(pixels, t.x(), t.y());
        // Only the first match of each kind is kept; a negative x means none was found.
        if (p.a == 0 && clear.x() < 0)
            clear = t;
        if (p.a == 255 && opaque.x() < 0)
            opaque = t;
    }
    // Checked both ways: a texture marked transparent must have a sampled texel of alpha 0, and
    // the others must have none.
    QCOMPARE(clear.x() >= 0, transparent);
    if (clear.x() >= 0) {
        QVERIFY(isChecker(drawnAt(view, clear)));
        // Colour under alpha 0 is kept, not blanked. In the 16 x 8 texture, texel (0, 0) shows the
        // checkerboard first and plain green once alpha is off.
        inspector->setAlphaShown(false);
        const PixelRgba p = pixelAt(pixels, clear.x(), clear.y());
        QCOMPARE(drawnAt(view, clear), qRgb(p.r, p.g, p.b));
        inspector->setAlphaShown(true);
    }
    if (opaque.x() >= 0) {
        const PixelRgba p = pixelAt(pixels, opaque.x(), opaque.y());
        QCOMPARE(drawnAt(view, opaque), qRgb(p.r, p.g, p.b)); // sharp squares: no smoothing at 400 %
    }

    // Every level the data holds, at its own size, scaled by the zoom.
    view->setZoom(2);
    for (int l = 0; l < inspector->levelCount(); ++l) {
        QVERIFY(inspector->setLevel(l));
        // size was copied from the top level before the loop, so it stays the base for each shift:
        // 256 x 64 gives 64 x 16 at level 2. A side never falls below 1.
        const QSize levelSize(qMax(1, size.width() >> l), qMax(1, size.height() >> l));
        QCOMPARE(inspector->shownPixmap().size(), levelSize);
        QCOMPARE(view->sceneRect(), QRectF(QPointF(0, 0), levelSize));
        QCOMPARE(view->transform().m11(), 2.0);
        // A 0 skips the check for the top level only; further down it would be compared as a real
        // colour.
        if (l < levelColours.size() && (l > 0 || levelColours[0] != 0)) {
            const PixelRgba p = pixelAt(inspector->levelPixels(), 0, 0);
            QCOMPARE(qRgba(p.r, p.g, p.b, p.a), levelColours[l]);
            const QImage image = inspector->shownPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
            // Only alpha is compared in the pixmap: premultiplied storage can round the colours of
            // a translucent texel, while alpha survives.
            QCOMPARE(qAlpha(image.pixel(0, 0)), int(p.a));
        }
    }
    if (!levelColours.isEmpty())
        QCOMPARE(inspector->levelCount(), levelColours.size());
    QVERIFY(!inspector->setLevel(inspector->levelCount()));
}

void TestInspector::wheelAndKeys()
{
    BundleFile b;
    QVERIFY(b.open(m_Crafted));
    PreviewPane pane;
    pane.resize(640, 480);
    pane.show();
    // Qt's shortcuts answer only in an active window, so waiting for exposure, enough in the other
    // tests, is not enough for the keys below.
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    pane.showResource(b, 2);
    TextureView *view = pane.inspector()->view();
    QVERIFY(view->isFitted());
    const double fitted = view->zoom();

    // The wheel zooms one step per notch, about the pointer: the texel under it stays under it
    // (where the picture is larger than the view; a smaller one stays in the middle).
    view->setZoom(1);
    // Far from the edges of the 2048 x 2048 picture, so the view can scroll either way to hold the
    // texel in place.
    view->centerOn(700, 900);
    // Away from the middle of the view, so zooming about the centre would move the texel and fail
    // the check.
    const QPointF at(150, 100);
    const QPointF before = view->viewportTransform().inverted().map(at);
    // An angle delta of 120 is one notch of a common wheel.
    QWheelEvent notch(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &notch);
    QCOMPARE(view->zoom(), 1.5);
    const QPointF after = view->viewportTransform().inverted().map(at);
    // The view scrolls by whole screen pixels, so the texel may drift by up to one: 1 / 1.5, about
    // 0.67 of a texel.
    QVERIFY2(qAbs(after.x() - before.x()) <= 1 / view->zoom() && qAbs(after.y() - before.y()) <= 1 / view->zoom(),
             qPrintable(QStringLiteral("%1,%2 became %3,%4")
                            .arg(before.x())
                            .arg(before.y())
                            .arg(after.x())
                            .arg(after.y())));

    // The keys: + and - step, Ctrl+1 is 100 %, Ctrl+0 fits.
    const double z = view->zoom();
    QTest::keyClick(&pane, Qt::Key_Plus);
    QCOMPARE(view->zoom(), TextureView::zoomStep(z, true));
    // The first minus undoes the plus and the second goes one step below z, so the check also
    // shows that a step up and a step down cancel out.
    QTest::keyClick(&pane, Qt::Key_Minus);
    QTest::keyClick(&pane, Qt::Key_Minus);
    QCOMPARE(view->zoom(), TextureView::zoomStep(z, false));
    QTest::keyClick(&pane, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(view->zoom(), 1.0);
    QTest::keyClick(&pane, Qt::Key_0, Qt::ControlModifier);
    QVERIFY(view->isFitted());
    // The pane has not been resized, so fitting again must give the zoom it opened with.
    QCOMPARE(view->zoom(), fitted);
    QCOMPARE(pane.inspector()->zoomText(), QStringLiteral("%1 % (fit)").arg(qRound(fitted * 100)));
}

void TestInspector::pointerFacts()
{
    BundleFile b;
    QVERIFY(b.open(m_Crafted));
    PreviewPane pane;
    pane.resize(640, 480);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.showResource(b, 5);
    TextureView *view = pane.inspector()->view();
    view->setZoom(8);
    // At 800 % a texel covers 8 x 8 pixels, and (1.5, 0.5) is the middle of texel (1, 0). Its
    // stored bytes 255, 0, 0, 128 are blue, green, red and alpha, hence RGBA 0 0 255 128.
    QTest::mouseMove(view->viewport(), view->mapFromScene(QPointF(1.5, 0.5)));
    QCOMPARE(pane.inspector()->pointerText(), QStringLiteral("x 1, y 0: RGBA 0 0 255 128"));
    QTest::mouseMove(view->viewport(), view->mapFromScene(QPointF(2.5, 0.5)));
    QCOMPARE(pane.inspector()->pointerText(), QStringLiteral("x 2, y 0: RGBA 0 0 200 255"));
    // Left of and above the picture, which covers 128 x 64 pixels at this zoom: the text must
    // clear and not keep the last texel.
    QTest::mouseMove(view->viewport(), view->mapFromScene(QPointF(-3, -3)));
    QCOMPARE(pane.inspector()->pointerText(), QString());
}

void TestInspector::rowsSayWhy_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::newRow("model") << 0 << "Model: 1 mesh, 4 vertices, 2 triangles";
    QTest::newRow("material") << 1 << "No preview for a material resource\n300 bytes";
    QTest::newRow("unknown") << 2 << "No preview for a resource of unknown type 9\n4 KB (4096 bytes)";
    QTest::newRow("texture data too short")
        << 3 << "This texture cannot be shown:\ntexture pixel data is 8 bytes, its 64 x 64 top level needs 2048";
    // An empty text means the expected message is built in the test from what checkResource()
    // reports, so the wording of those errors is not repeated here.
    QTest::newRow("texture part corrupt") << 4 << QString();
    QTest::newRow("texture without a body part")
        << 5 << "This texture cannot be shown:\ntexture has no body part, so no pixels";
    QTest::newRow("model that does not parse") << 6 << QString();
}

// Every row says something; a broken one says what verify says of it. Without a model page (the
// window gives it one), a model row gives its counts.
void TestInspector::rowsSayWhy()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    BundleFile bundle;
    QVERIFY(bundle.open(m_Kinds));
    PreviewPane pane;
    pane.showResource(bundle, index);
    QCOMPARE(pane.page(), PreviewPane::MessagePage);
    const std::vector<ResourceProblem> problems = checkResource(bundle, index);
    // The first problem follows the lead line, and there must be one, or the row would not be
    // broken at all.
    if (text.isEmpty()) {
        QVERIFY(!problems.empty());
        const QString lead = index == 6 ? QStringLiteral("This model cannot be read:")
                                        : QStringLiteral("This texture cannot be shown:");
        text = lead + QLatin1Char('\n') + problems.front().text;
    }
    QCOMPARE(pane.messageText(), text);
    for (const ResourceProblem &p : problems)
        QVERIFY(pane.messageText().contains(p.text));
    // No picture may be left in the inspector when the message page is showing.
    QVERIFY(!pane.inspector()->scene());
    // Rows with no preview of their kind show their bytes under the message; the others do not.
    const quint32 type = bundle.resource(index).type;
    if (type == ResourceTexture || type == ResourceModel) {
        QCOMPARE(pane.hexText(), QString());
    } else {
        const QStringList lines = pane.hexText().split(QLatin1Char('\n'));
        // The size comes from the bundle's own record: for the material row the line reads "Header
        // part, 300 bytes unpacked".
        QCOMPARE(lines[0], QStringLiteral("Header part, %1 bytes unpacked").arg(bundle.resource(index).headerSize));
        QVERIFY2(lines[1].startsWith(QStringLiteral("00000000  ")), qPrintable(lines[1]));
    }
}

void TestInspector::hexLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("maxBytes");
    // The size declared for the data, which can exceed the bytes held; the rows with 0 count the
    // held bytes alone.
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << QByteArray() << 64 << 0 << QString();
    // The length is given because the bytes include a zero, where a plain literal would end.
    QTest::newRow("a few, text and not")
        << QByteArray("mat\x00\x7f\xff", 6) << 64 << 0
        << "00000000  6d 61 74 00 7f ff                                 |mat...|\n";
    // The hex column is padded so that the text column lines up on a short last line; the text
    // itself is not padded.
    QTest::newRow("two lines")
        << QByteArray("0123456789abcdefXY") << 64 << 0
        << "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
           "00000010  58 59                                             |XY|\n";
    QTest::newRow("cut short, more held")
        << QByteArray("0123456789abcdefXY") << 16 << 0
        << "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n... and 2 more bytes\n";
    // One byte is shown of 4096 declared, so 4095 are reported as left, although no more are held.
    QTest::newRow("cut short, more declared")
        << QByteArray("A") << 16 << 4096 << "00000000  41                                                |A|\n... and 4095 more bytes\n";
}

void TestInspector::hexLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, maxBytes);
    QFETCH(int, total);
    QTEST(hexDumpText(reinterpret_cast<const quint8 *>(bytes.constData()), size_t(bytes.size()), size_t(maxBytes),
                      quint64(total)),
          "text");
}

// The command line's PNG is the reference: saving from the list and from the preview must both
// give the same bytes.
void TestInspector::saveAsPng()
{
    // What vrzbundle png writes for the resource.
    QString cliOut, cliErr;
    QTextStream out(&cliOut), err(&cliErr);
    const QString cliDir = m_Dir.filePath(QStringLiteral("cli"));
    QCOMPARE(runCli({QStringLiteral("png"), m_Demo, cliDir, QStringLiteral("1")}, out, err), int(CliOk));
    const QByteArray expected = readAll(cliDir + QStringLiteral("/file_0001.png"));
    QVERIFY(!expected.isEmpty());

    // Declared before the window, which holds a pointer to it, and so destroyed after it.
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(m_Demo));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("lblBundleStatus"))->text(), QStringLiteral("demo.bndl: 6 resources"));
    QListView *list = windowlist::view(w);
    // In the window, model rows have the model page; the others go to the inspector or the message.
    auto *pane = w.findChild<PreviewPane *>(QStringLiteral("previewPane"));
    windowlist::selectRow(w, demo::Cube);
    QCOMPARE(pane->page(), PreviewPane::ModelPage);
    windowlist::selectRow(w, demo::Material);
    QCOMPARE(pane->page(), PreviewPane::MessagePage);
    QCOMPARE(pane->messageText(), QStringLiteral("No preview for a material resource\n64 bytes"));
    windowlist::selectRow(w, 1);
    QCOMPARE(pane->page(), PreviewPane::TexturePage);
    // Stands in for the user's choice in a context menu. Returning nullptr picks nothing, so a
    // menu without this entry leaves no file and the comparison below fails.
    prompts.onMenu = [](QMenu *menu) -> QAction * {
        for (QAction *a : menu->actions()) {
            if (a->text() == QLatin1String("Save as &PNG..."))
                return a;
        }
        return nullptr;
    };

    const QString fromList = m_Dir.filePath(QStringLiteral("list.png"));
    // The answer has to be queued before the menu opens, because the whole save runs inside the
    // emit below.
    prompts.saveFileAnswers << fromList;
    emit list->customContextMenuRequested(QPoint(5, 5));
    QCOMPARE(readAll(fromList), expected);

    const QString fromPreview = m_Dir.filePath(QStringLiteral("preview.png"));
    prompts.saveFileAnswers << fromPreview;
    QWidget *viewport = pane->inspector()->view()->viewport();
    // Sent to the viewport, the widget that a real right click over the picture would reach.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), viewport->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(viewport, &click);
    QCOMPARE(readAll(fromPreview), expected);

    const QString ask = QStringLiteral("save|Save as PNG|file_0001.png|PNG Images (*.png)");
    // One dialog and one message for each save, with the same suggested name both times, so the
    // two routes look alike to the user.
    QCOMPARE(prompts.dialogs, QStringList({ask, ask}));
    const QString saved = QStringLiteral("information|Success|File saved");
    QCOMPARE(prompts.messages, QStringList({saved, saved}));

    w.findChild<QAction *>(QStringLiteral("actionClose_file"))->trigger();
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("lblBundleStatus"))->text(), QString());
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestInspector)
#include "test_inspector.moc"
