// Takes the user guide's pictures from the real window: vrzscreenshots BUNDLE OUTDIR
// (tools/screenshots/take runs it on the demo bundle under Xvfb). Each picture is the window as the
// X server shows it, menus included, after driving it the way a user would; the answers to file
// dialogs are scripted, so nothing waits for a person.
#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "document/bundledocument.h"
#include "fixtures.h"
#include "list/resourcelistmodel.h"
#include "list/resourceviews.h"
#include "fakeprompts.h"
#include "mainwindow.h"
#include "prompts.h"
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
#include <QSignalSpy>
#include <QToolTip>
#include <QTreeView>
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

// The real progress dialog, photographed at one item once it has had time to appear.
class ShotProgress : public Progress
{
public:
    ShotProgress(std::unique_ptr<Progress> real, int shootAt, std::function<void()> shoot)
        : m_Real(std::move(real)), m_ShootAt(shootAt), m_Shoot(std::move(shoot))
    {
    }

protected:
    bool showsItem(int) override { return true; }
    bool show(int done, const QString &label) override
    {
        const bool go = m_Real->next(done, [&label] { return label; });
        if (done == m_ShootAt && m_Shoot) {
            // Past the half second after which the dialog shows itself.
            settle(900);
            m_Real->next(done, [&label] { return label; });
            m_Shoot();
        }
        return go;
    }
    bool cancelled() const override { return false; }

private:
    std::unique_ptr<Progress> m_Real;
    int m_ShootAt;
    std::function<void()> m_Shoot;
};

// Scripted answers, but a popup menu is shown for real and photographed before it is dismissed.
class ScreenshotPrompts : public FakePrompts
{
public:
    std::function<void(QMenu *)> whileMenuShown;
    // Set: long work shows the real progress dialog and this is called at its third item; the end
    // box is shown for real too and whileDoneShown called with it up.
    std::function<void()> whileProgressShown;
    std::function<void()> whileDoneShown;

    std::unique_ptr<Progress> progress(QWidget *parent, const QString &title, int total) override
    {
        if (!whileProgressShown)
            return FakePrompts::progress(parent, title, total);
        return std::make_unique<ShotProgress>(m_Real.progress(parent, title, total), 2, whileProgressShown);
    }

    void batchDone(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
                   const QString &summary, const QString &folder) override
    {
        FakePrompts::batchDone(icon, parent, title, text, summary, folder);
        if (!whileDoneShown)
            return;
        const std::unique_ptr<QMessageBox> box = makeBatchDoneBox(icon, parent, title, text, summary, folder, nullptr);
        box->show();
        settle();
        whileDoneShown();
        box->close();
    }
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

private:
    QtPrompts m_Real;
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

// A bundle of many textures for the list pane's pictures: 32-bit pictures of soft colour fields,
// each its own, with a few materials between them, and the demo's own resources first.
QByteArray galleryBundle(const QString &demo)
{
    std::vector<fixtures::Resource> rows;
    vrz::BundleFile bundle;
    if (bundle.open(demo)) {
        for (int i = 0; i < bundle.resourceCount(); ++i) {
            vrz::ByteVector header, body;
            fixtures::Resource r;
            r.type = bundle.resource(i).type;
            if (!bundle.inflatePart(i, vrz::ResourcePart::Header, header))
                continue;
            r.header = QByteArray(reinterpret_cast<const char *>(header.data()), qsizetype(header.size()));
            r.hasBody = bundle.resource(i).bodySize > 0 && bundle.inflatePart(i, vrz::ResourcePart::Body, body);
            r.body = QByteArray(reinterpret_cast<const char *>(body.data()), qsizetype(body.size()));
            rows.push_back(r);
        }
    }
    for (int i = 0; i < 60; ++i) {
        if (i % 7 == 3) {
            fixtures::Resource m;
            m.type = 2;
            m.header = QByteArray(48 + i, 'm');
            m.hasBody = false;
            rows.push_back(m);
            continue;
        }
        const int size = 32 << (i % 4);
        QImage picture(size, size, QImage::Format_ARGB32);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient field(0, 0, size, size);
        field.setColorAt(0, QColor::fromHsv((i * 37) % 360, 170, 240));
        field.setColorAt(1, QColor::fromHsv((i * 37 + 80) % 360, 200, 120));
        p.fillRect(picture.rect(), field);
        p.setBrush(QColor::fromHsv((i * 37 + 180) % 360, 120, 250, 200));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(size * 0.2, size * 0.25, size * 0.5, size * 0.45));
        p.end();
        fixtures::Resource t;
        t.type = 1;
        t.header = fixtures::textureHeader(fixtures::kARGB, quint16(size), quint16(size), 1);
        // ARGB32 is B, G, R, A in memory on this machine, as the game stores its 32-bit texels.
        t.body = QByteArray(reinterpret_cast<const char *>(picture.constBits()), qsizetype(picture.sizeInBytes()));
        rows.push_back(t);
    }
    return fixtures::buildBundle(rows);
}

// The list pane: a damaged bundle with its bar, the details table sorted by size, the thumbnails,
// and a pending change's tooltip.
bool paneShots(ScreenshotPrompts &prompts, const QString &demo, const QString &picture, const QDir &work,
               const QDir &out)
{
    const QString gallery = work.filePath(QStringLiteral("gallery.bndl"));
    const QString cut = work.filePath(QStringLiteral("cut.bndl"));
    const QByteArray bytes = galleryBundle(demo);
    QFile file(gallery);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Cut short where the last fifth of the resources' bodies lie, as a download that stopped.
    QFile cutFile(cut);
    if (!cutFile.open(QIODevice::WriteOnly) || cutFile.write(bytes.left(bytes.size() * 4 / 5)) <= 0)
        return false;
    cutFile.close();

    MainWindow window(&prompts);
    window.resize(960, 600);
    window.move(0, 0);
    window.show();
    QSignalSpy checked(window.document(), &vrz::BundleDocument::damageChanged);
    if (!window.openBundlePath(cut) || !checked.wait(10000))
        return false;
    const int firstDamaged = window.document()->damagedIndices().empty() ? -1 : window.document()->damagedIndices().front();
    QListView *list = windowlist::view(window);
    windowlist::selectRow(window, rowOf(window, firstDamaged));
    list->scrollTo(list->currentIndex(), QAbstractItemView::PositionAtCenter);
    settle();
    QToolTip::showText(list->viewport()->mapToGlobal(windowlist::rowRect(window, rowOf(window, firstDamaged)).center()),
                       list->currentIndex().data(Qt::ToolTipRole).toString(), list);
    bool ok = save(shot(window), out.filePath(QStringLiteral("damaged.png")));
    QToolTip::hideText();

    if (!window.openBundlePath(gallery))
        return false;
    window.findChild<QAction *>(QStringLiteral("actionView_details"))->trigger();
    auto *details = window.findChild<QTreeView *>(QStringLiteral("detailsView"));
    details->sortByColumn(ResourceListModel::SizeColumn, Qt::DescendingOrder);
    details->setCurrentIndex(details->model()->index(0, 0));
    ok = save(shot(window), out.filePath(QStringLiteral("details.png"))) && ok;

    window.findChild<QAction *>(QStringLiteral("actionView_thumbnails"))->trigger();
    details->sortByColumn(-1, Qt::AscendingOrder);
    auto *grid = window.findChild<QListView *>(QStringLiteral("thumbnailView"));
    grid->setCurrentIndex(grid->model()->index(0, 0));
    settle(1500);
    ok = save(shot(window), out.filePath(QStringLiteral("thumbnails.png"))) && ok;

    // A pending change: its badge, what replaces it and its new size.
    window.findChild<QAction *>(QStringLiteral("actionView_list"))->trigger();
    windowlist::selectRow(window, rowOf(window, 0));
    prompts.openFileAnswers << picture;
    window.findChild<QAction *>(QStringLiteral("actionReplace_with_picture"))->trigger();
    settle();
    QToolTip::showText(list->viewport()->mapToGlobal(windowlist::rowRect(window, rowOf(window, 0)).center()),
                       list->currentIndex().data(Qt::ToolTipRole).toString(), list);
    ok = save(shot(window), out.filePath(QStringLiteral("pending-tooltip.png"))) && ok;
    QToolTip::hideText();
    window.document()->discardChanges();
    return ok;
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
        ok = ok && boxShown;
        // The same mod on the demo game's patched world, which re-made the sunset and moved the rest.
        const QString patchedWorld = work.filePath(QStringLiteral("patched-world.bndl"));
        boxShown = false;
        prompts.whileMessageShown = [&](QMessageBox *) {
            boxShown = save(shot(window), out.filePath(QStringLiteral("mod-on-patch.png")));
        };
        prompts.saveDiscardCancelAnswers << QMessageBox::Discard;
        prompts.openFileAnswers << mod;
        ok = ok && QFile::copy(QFileInfo(args[1]).absoluteDir().filePath(QStringLiteral("patched/world.bndl")), patchedWorld)
             && window.openBundlePath(patchedWorld);
        window.findChild<QAction *>(QStringLiteral("actionApply_mod"))->trigger();
        prompts.whileMessageShown = {};
        ok = ok && boxShown;
    } else {
        err() << "vrzscreenshots: the window has no Mods menu\n";
        ok = false;
    }

    // "Extract all..." under way, its progress over the window, then how it went.
    {
        QTemporaryDir exported;
        prompts.directoryAnswers << exported.path();
        bool progressShot = false, doneShot = false;
        prompts.whileProgressShown = [&] {
            progressShot = save(shot(window), out.filePath(QStringLiteral("export-progress.png")));
        };
        prompts.whileDoneShown = [&] { doneShot = save(shot(window), out.filePath(QStringLiteral("export-done.png"))); };
        window.findChild<QAction *>(QStringLiteral("actionExtract_all"))->trigger();
        prompts.whileProgressShown = nullptr;
        prompts.whileDoneShown = nullptr;
        ok = ok && progressShot && doneShot;
    }

    // The demo game and its patch, beside the demo bundle: the patched world compared with the
    // game's, the sunset the patch re-made flipped to its before.
    const QDir demoDir = QFileInfo(args[1]).absoluteDir();
    const QString game = work.filePath(QStringLiteral("game-world.bndl"));
    const QString patched = work.filePath(QStringLiteral("world.bndl"));
    if (!QFile::copy(demoDir.filePath(QStringLiteral("game/world.bndl")), game)
        || !QFile::copy(demoDir.filePath(QStringLiteral("patched/world.bndl")), patched)) {
        err() << "vrzscreenshots: no demo game beside " << args[1] << '\n';
        return 1;
    }
    prompts.saveDiscardCancelAnswers << QMessageBox::Discard;
    ok = ok && window.openBundlePath(patched);
    prompts.openFileAnswers << game;
    window.findChild<QAction *>(QStringLiteral("actionCompare_with"))->trigger();
    windowlist::selectRow(window, rowOf(window, 0));
    ok = ok && save(shot(window), out.filePath(QStringLiteral("compare.png")));
    window.findChild<QAction *>(QStringLiteral("actionBefore"))->trigger();
    ok = ok && save(shot(window), out.filePath(QStringLiteral("compare-before.png")));
    ok = ok && paneShots(prompts, args[1], picture, QDir(work.path()), out);
    // Nothing is saved: the pending change and the copy go with the window and the folder.
    return ok ? 0 : 1;
}
