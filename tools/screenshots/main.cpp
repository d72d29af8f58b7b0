// Takes the user guide's pictures from the real window: vrzscreenshots BUNDLE OUTDIR
// (tools/screenshots/take runs it on the demo bundle under Xvfb). Each picture is the window as the
// X server shows it, menus included, after driving it the way a user would; the answers to file
// dialogs are scripted, so nothing waits for a person.
#include "container/atomicfile.h"
#include "document/bundledocument.h"
#include "fakeprompts.h"
#include "mainwindow.h"
#include "windowlist.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWindow>

#include <cstdio>

namespace {

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Lets the window lay itself out and paint (the model view draws through OpenGL, the X server
// composes): a short while of events, since there is no signal for "the screen shows it".
void settle(int ms = 400)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents();
    }
}

bool save(const QImage &image, const QString &path)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Quality 0 is the PNG writer's strongest compression: the pictures live in the repository.
    writer.setQuality(0);
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) {
        err() << "vrzscreenshots: cannot make " << path << ": " << writer.errorString() << '\n';
        return false;
    }
    QString error;
    if (!vrz::writeFileAtomically(path, {{png.constData(), qint64(png.size())}}, &error)) {
        err() << "vrzscreenshots: cannot write " << path << ": " << error << '\n';
        return false;
    }
    err() << path << '\n';
    return true;
}

// What the X server shows where the window is: popups over it included, which grabbing the widget
// would leave out.
QImage shot(QWidget &window)
{
    settle();
    const QRect frame = window.frameGeometry();
    return window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

// The edited texture of the round trip: the demo's sunset (128 x 128) repainted as a night sky.
QImage nightPicture()
{
    QImage image(128, 128, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 90);
    sky.setColorAt(0, QColor(8, 10, 40));
    sky.setColorAt(1, QColor(40, 50, 120));
    p.fillRect(image.rect(), sky);
    QRandomGenerator stars(7);
    p.setPen(QColor(230, 230, 255));
    for (int i = 0; i < 40; ++i)
        p.drawPoint(int(stars.bounded(128)), int(stars.bounded(80)));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(245, 240, 200));
    p.drawEllipse(QPointF(92, 30), 12, 12);
    p.setBrush(QColor(8, 10, 40));
    p.drawEllipse(QPointF(98, 26), 11, 11);
    QPainterPath hills;
    hills.moveTo(0, 128);
    hills.lineTo(0, 96);
    hills.cubicTo(30, 78, 60, 110, 90, 92);
    hills.cubicTo(105, 84, 118, 90, 128, 88);
    hills.lineTo(128, 128);
    p.setBrush(QColor(10, 40, 30));
    p.drawPath(hills);
    return image;
}

// Scripted answers, but a popup menu is shown for real and photographed before it is dismissed.
class ScreenshotPrompts : public FakePrompts
{
public:
    std::function<void(QMenu *)> whileMenuShown;
    // When set, a message box is shown for real over the window and handed here before it goes.
    std::function<void(QMessageBox *)> whileMessageShown;

    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        const QMessageBox::StandardButton answer =
            FakePrompts::message(icon, parent, title, text, buttons, defaultButton);
        if (whileMessageShown) {
            QMessageBox box(icon, title, text, buttons, parent);
            box.show();
            settle();
            whileMessageShown(&box);
        }
        return answer;
    }

    QAction *execMenu(QMenu *menu, const QPoint &globalPos) override
    {
        menu->popup(globalPos);
        settle();
        if (whileMenuShown)
            whileMenuShown(menu);
        menu->close();
        return nullptr;
    }
};

int rowOf(MainWindow &window, int resource)
{
    for (int row = 0; row < windowlist::rowCount(window); ++row) {
        if (windowlist::resourceIndex(window, row) == resource)
            return row;
    }
    return -1;
}

// The inspector's own zoom steps, as the + button takes them.
void zoomIn(QWidget &window, int steps)
{
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->iconText() == QLatin1String("+")) {
            for (int i = 0; i < steps; ++i)
                action->trigger();
            return;
        }
    }
}

// Puts the X pointer over the texture view, at a fraction of its size, so that it reports that pixel.
void pointAt(QWidget &window, const QPointF &where)
{
    settle();
    QWidget *view = window.findChild<QWidget *>(QStringLiteral("graphicsView"));
    if (!view)
        return;
    QWidget *viewport = view->findChild<QWidget *>(QStringLiteral("qt_scrollarea_viewport"));
    QWidget *target = viewport ? viewport : view;
    const QPoint local(int(target->width() * where.x()), int(target->height() * where.y()));
    QCursor::setPos(target->mapToGlobal(local));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The same look on every machine that takes them: Qt's own style, not the desktop's.
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        err() << "usage: vrzscreenshots BUNDLE OUTDIR\n";
        return 2;
    }
    const QDir out(args[2]);
    // The pictures replace a texture and never save, but they work on a copy all the same: the
    // bundle they are given stays as it is.
    QTemporaryDir work;
    const QString bundle = work.filePath(QStringLiteral("demo.bndl"));
    const QString picture = work.filePath(QStringLiteral("file_0000.png"));
    if (!work.isValid() || !QFile::copy(args[1], bundle) || !nightPicture().save(picture)) {
        err() << "vrzscreenshots: cannot prepare a copy of " << args[1] << " in a temporary folder\n";
        return 1;
    }
    if (!QDir().mkpath(out.path())) {
        err() << "vrzscreenshots: cannot make " << out.path() << '\n';
        return 1;
    }

    ScreenshotPrompts prompts;
    MainWindow window(&prompts);
    window.resize(960, 600);
    window.move(0, 0);
    window.show();
    if (!window.windowHandle() || !window.openBundlePath(bundle)) {
        err() << "vrzscreenshots: the window did not open " << bundle << '\n';
        return 1;
    }
    const int sunset = rowOf(window, 0), wheel = rowOf(window, 2), cube = rowOf(window, 3);
    bool ok = sunset >= 0 && wheel >= 0 && cube >= 0;

    // The front door's picture: the bundle's rows and a texture in the inspector, zoomed in, with the
    // pixel under the pointer.
    windowlist::selectRow(window, sunset);
    zoomIn(window, 2);
    pointAt(window, QPointF(0.62, 0.45));
    ok = ok && save(shot(window), out.filePath(QStringLiteral("window.png")));

    // Transparency over the checkerboard, texels as sharp squares.
    windowlist::selectRow(window, wheel);
    zoomIn(window, 3);
    pointAt(window, QPointF(0.36, 0.32));
    ok = ok && save(shot(window), out.filePath(QStringLiteral("transparency.png")));

    // The model view, wearing one of the bundle's textures.
    windowlist::selectRow(window, cube);
    auto *shading = window.findChild<QComboBox *>(QStringLiteral("cmbShading"));
    const int textured = shading ? shading->findText(QStringLiteral("with texture file_0000")) : -1;
    if (textured < 0) {
        err() << "vrzscreenshots: the model view offers no \"with texture file_0000\"\n";
        return 1;
    }
    // As a pick from the list: the view answers the user's choice, not a change made in code.
    shading->setCurrentIndex(textured);
    emit shading->activated(textured);
    ok = ok && save(shot(window), out.filePath(QStringLiteral("model.png")));

    // A texture row's context menu, where the round trip starts.
    windowlist::selectRow(window, sunset);
    bool menuShown = false;
    prompts.whileMenuShown = [&](QMenu *) {
        menuShown = save(shot(window), out.filePath(QStringLiteral("context-menu.png")));
    };
    QListView *list = windowlist::view(window);
    emit list->customContextMenuRequested(windowlist::rowRect(window, sunset).center());
    ok = ok && menuShown;

    // The picture put back: a pending change, the row in bold and the preview showing it.
    prompts.openFileAnswers << picture;
    window.findChild<QAction *>(QStringLiteral("actionReplace_with_picture"))->trigger();
    windowlist::selectRow(window, cube);
    windowlist::selectRow(window, sunset);
    ok = ok && save(shot(window), out.filePath(QStringLiteral("pending-change.png")));

    // Mods: the menu, the pending change saved as a mod, and the mod applied again to the bundle, its
    // changes pending with where each went.
    if (QMenu *mods = window.findChild<QMenu *>(QStringLiteral("menuMods"))) {
        QMenuBar *bar = window.menuBar();
        const QRect at = bar->actionGeometry(mods->menuAction());
        mods->popup(bar->mapToGlobal(at.bottomLeft()));
        settle();
        ok = ok && save(shot(window), out.filePath(QStringLiteral("mods-menu.png")));
        mods->close();
        const QString mod = work.filePath(QStringLiteral("night sky.vrzmod"));
        prompts.saveFileAnswers << mod;
        window.findChild<QAction *>(QStringLiteral("actionSave_changes_as_mod"))->trigger();
        window.document()->discardChanges();
        bool boxShown = false;
        prompts.whileMessageShown = [&](QMessageBox *) {
            boxShown = save(shot(window), out.filePath(QStringLiteral("mod-applied.png")));
        };
        prompts.openFileAnswers << mod;
        window.findChild<QAction *>(QStringLiteral("actionApply_mod"))->trigger();
        prompts.whileMessageShown = {};
        ok = ok && boxShown;
    } else {
        err() << "vrzscreenshots: the window has no Mods menu\n";
        ok = false;
    }
    // Nothing is saved: the pending change and the copy go with the window and the folder.
    return ok ? 0 : 1;
}
