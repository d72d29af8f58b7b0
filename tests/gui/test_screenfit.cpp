// The window on a small screen at 1.5 times the size: CTest runs this on an offscreen screen of
// 1600 x 1000 pixels with QT_SCALE_FACTOR=1.5, 1066 x 666 in the window's own units.
#include "demobundle.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "mainwindow.h"
#include "preview/modelview.h"
#include "preview/previewpane.h"
#include "preview/textureinspector.h"
#include "windowlist.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

// Shows the main window on the scaled screen and compares its frame, status bar, zoom controls and
// 3D page with the rectangles they must fit or fill. initTestCase first proves that the screen has
// the scaling the measurements rest on, then writes the demo bundle that the smallest-window test
// opens. Each test builds its own window and prompts, with the prompts declared first because the
// window keeps working with them until it is destroyed.
class TestScreenFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
    void smallestWindowKeepsItsControls();

private:
    QTemporaryDir m_Dir;
    QString m_Demo;
};

void TestScreenFit::initTestCase()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 1.5);
    // Sizes here are whole units of the window: 666 * 1.5 is 999, one short of the 1000 pixels, so
    // a difference of 1 is allowed.
    QVERIFY(qAbs(screen->size().height() * 1.5 - 1000) <= 1);
    m_Demo = m_Dir.filePath(QStringLiteral("demo.bndl"));
    QVERIFY(fixtures::writeFile(m_Demo, demo::bundle()));
}

void TestScreenFit::windowFitsTheScreen_data()
{
    QTest::addColumn<QPoint>("place");
    QTest::newRow("the form's place") << QPoint();
    QTest::newRow("off the screen, as saved on a larger one") << QPoint(3000, 2000);
}

void TestScreenFit::windowFitsTheScreen()
{
    QFETCH(QPoint, place);
    FakePrompts prompts;
    MainWindow w(&prompts);
    // The null point means no move at all. QPoint(0, 0) is null as well, so a row for the screen's
    // origin would not move the window either.
    if (!place.isNull())
        w.move(place);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect room = w.screen()->availableGeometry();
    QVERIFY2(room.contains(w.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3 x %4 on %5 x %6")
                            .arg(w.frameGeometry().x())
                            .arg(w.frameGeometry().y())
                            .arg(w.frameGeometry().width())
                            .arg(w.frameGeometry().height())
                            .arg(room.width())
                            .arg(room.height())));
    // The status bar is on the screen, whole.
    const QRect status(w.statusBar()->mapToGlobal(QPoint()), w.statusBar()->size());
    QVERIFY(room.contains(status));
    // The window must not fit by going below its own minimum size.
    QVERIFY(w.width() >= w.minimumWidth() && w.height() >= w.minimumHeight());
}

void TestScreenFit::smallestWindowKeepsItsControls()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.show();
    // Resized after show(), so that a size chosen while showing does not replace the minimum.
    w.resize(w.minimumSize());
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.openBundlePath(m_Demo));

    // The zoom controls stay on their bar, not behind its extension button.
    windowlist::selectRow(w, demo::Sunset);
    TextureInspector *inspector = w.findChild<PreviewPane *>()->inspector();
    QVERIFY(inspector->isVisible());
    auto *zoom = inspector->findChild<QToolBar *>(QStringLiteral("inspectorZoom"));
    // A tool bar hides the widgets of actions it has no room for, so visibility tells the two
    // cases apart. widgetForAction() is null for an action that is not on the bar, hence the check
    // before the call.
    for (QAction *a : {inspector->fitAction(), inspector->actualSizeAction(), inspector->zoomOutAction(),
                       inspector->zoomInAction()})
        QVERIFY2(zoom->widgetForAction(a) && zoom->widgetForAction(a)->isVisible(), qPrintable(a->text()));
    QVERIFY(inspector->findChild<QLabel *>(QStringLiteral("lblZoom"))->isVisible());

    // The 3D view keeps the larger part of its pane, in both directions, beside its facts.
    windowlist::selectRow(w, demo::Cube);
    auto *view = w.findChild<ModelView *>(QStringLiteral("modelView"));
    QVERIFY(view->isVisible());
    QWidget *page = view->findChild<QWidget *>(QStringLiteral("lblNoOpenGL"))->parentWidget();
    // Doubling the page avoids rounding down half of an odd size: in a view 301 wide, a page of
    // 150 fails, as 300 is less than 301.
    QVERIFY2(page->width() * 2 >= view->width() && page->height() * 2 >= view->height(),
             qPrintable(QStringLiteral("%1 x %2 of %3 x %4")
                            .arg(page->width())
                            .arg(page->height())
                            .arg(view->width())
                            .arg(view->height())));
    // Wider, the view takes what the facts do not need.
    w.resize(w.screen()->availableGeometry().size() - QSize(0, 40));
    // Retried because the layout may settle only once events have run. A view 1000 wide must give
    // its page more than 600.
    QTRY_VERIFY(page->width() > view->width() * 3 / 5);
}

QTEST_MAIN(TestScreenFit)
#include "test_screenfit.moc"
