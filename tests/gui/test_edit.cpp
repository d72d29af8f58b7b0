// Editing the open bundle in the window: textures replaced by pictures (context menu, a drop, a
// folder), shown at once and marked, reverted, undone; saved over the bundle or elsewhere through
// the checked rebuild; failures that leave everything as it was; and the question before pending
// changes would be lost. Real files, scripted prompts, the demo bundle.
#include "commands/bundlecheck.h"
#include "container/bundlefile.h"
#include "content/ddstexture.h"
#include "demobundle.h"
#include "edit/bundleeditor.h"
#include "edit/pendingchanges.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "windowlist.h"
#include "limitedchild.h"
#include "list/resourcelistmodel.h"
#include "content/gltfexport.h"
#include "content/model.h"
#include "mainwindow.h"
#include "preview/previewpane.h"
#include "preview/textureinspector.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListView>
#include <QLockFile>
#include <QMenu>
#include <QMimeData>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUrl>
#include <QtTest>

#include <memory>

#include <sys/mount.h>

using namespace vrz;
using namespace fixtures;

namespace {

using windowlist::shownPicture;

// Four opaque quadrants: what an encoder keeps well and a test tells apart from any demo texture.
QImage quadrants(int size, QRgb a, QRgb b)
{
    QImage picture(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            picture.setPixel(x, y, ((x < size / 2) != (y < size / 2)) ? a : b);
    return picture;
}

// Largest difference of any channel of any pixel.
int difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q)),
                              qAbs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool sameStored(const BundleFile &a, const BundleFile &b, int index, ResourcePart part)
{
    StoredPart pa, pb;
    ByteVector x, y;
    return a.storedPart(index, part, &pa) && b.storedPart(index, part, &pb) && pa.size == pb.size
           && a.readStored(pa.offset, pa.size, x) && b.readStored(pb.offset, pb.size, y) && x == y;
}

} // namespace

class TestEdit : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    QString m_Scratch; // where the windows keep their pending parts
    QString m_Pictures;
    int m_Case = 0;

    // A fresh copy of the demo bundle in a folder of its own, opened in a new window.
    std::unique_ptr<MainWindow> openCopy(FakePrompts &prompts, QString *bundlePath, int row = -1)
    {
        const QString folder = m_Dir.filePath(QStringLiteral("case%1").arg(++m_Case));
        QDir().mkpath(folder);
        *bundlePath = folder + QStringLiteral("/demo.bndl");
        writeFile(*bundlePath, demo::bundle());
        auto w = std::make_unique<MainWindow>(&prompts);
        w->openBundlePath(*bundlePath);
        if (row >= 0)
            windowlist::selectRow(*w, row);
        return w;
    }
    static QListView *list(MainWindow &w) { return windowlist::view(w); }
    static int currentRow(MainWindow &w) { return list(w)->currentIndex().row(); }
    static void trigger(MainWindow &w, const char *action) { w.findChild<QAction *>(QLatin1String(action))->trigger(); }
    static bool marked(MainWindow &w, int row)
    {
        return list(w)->model()->index(row, 0).data(ResourceListModel::MarkedRole).toBool();
    }
    QString picture(const char *name) const { return m_Pictures + QLatin1Char('/') + QLatin1String(name); }
    // Replaces texture row with a picture through the Resource menu's command.
    static void replace(MainWindow &w, FakePrompts &prompts, int row, const QString &path)
    {
        windowlist::selectRow(w, row);
        prompts.openFileAnswers << path;
        trigger(w, "actionReplace_with_picture");
    }

private slots:
    void initTestCase();
    void cleanup();
    void contextMenuReplaceRevertUndo();
    void dropOnRowAndPreview();
    void fromFolder_data();
    void fromFolder();
    void saveAsThenRead();
    void saveTwiceKeepsFirstOriginal();
    void saveFailing_data();
    void saveFailing();
    void pendingChangesAsked_data();
    void pendingChangesAsked();
    void leftoversOfCrashedRuns();
    void cancelStopsTheImport();
    void replaceModel();
    void opaquePictureSaid();
};

void TestEdit::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    m_Scratch = m_Dir.filePath(QStringLiteral("scratch"));
    QVERIFY(QDir().mkpath(m_Scratch));
    // The windows' private folders go here, where the test can see them come and go.
    qputenv("TMPDIR", QFile::encodeName(m_Scratch));
    m_Pictures = m_Dir.filePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(m_Pictures));
    QVERIFY(quadrants(64, qRgb(200, 40, 30), qRgb(20, 60, 220)).save(picture("blue-red64.png")));
    QVERIFY(quadrants(64, qRgb(250, 250, 0), qRgb(0, 90, 0)).save(picture("green64.png")));
    QVERIFY(quadrants(128, qRgb(10, 10, 10), qRgb(240, 240, 240)).save(picture("grey128.png")));
    QVERIFY(writeFile(picture("broken.png"), QByteArray("\x89PNG not really")));
    QVERIFY(quadrants(64, qRgb(250, 250, 0), qRgb(0, 90, 0)).save(picture("green64.jpg")));
}

void TestEdit::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    // Save, discard and quit leave nothing of the pending parts behind.
    QCOMPARE(entriesOf(m_Scratch), QStringList());
}

// The context menu's entry replaces the selected texture: the preview shows the picture at once,
// the row is marked and the title names the bundle with its mark; revert, undo and redo follow.
void TestEdit::contextMenuReplaceRevertUndo()
{
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath, demo::ColourWheel);
    const QImage before = shownPicture(*w);
    const QString rowText = windowlist::rowTexts(*w).value(demo::ColourWheel);
    prompts.onMenu = [](QMenu *menu) -> QAction * {
        for (QAction *a : menu->actions())
            if (a->text() == QLatin1String("Replace with pic&ture..."))
                return a;
        return nullptr;
    };
    prompts.openFileAnswers << picture("blue-red64.png");
    emit list(*w)->customContextMenuRequested(QPoint(5, 5));
    QCOMPARE(prompts.messages, QStringList());
    // A 32-bit texture keeps every pixel exactly.
    QCOMPARE(difference(shownPicture(*w), QImage(picture("blue-red64.png")).convertToFormat(QImage::Format_ARGB32)), 0);
    QVERIFY(marked(*w, demo::ColourWheel));
    QCOMPARE(windowlist::rowTexts(*w).value(demo::ColourWheel), rowText);
    for (int row : {0, 1, 3, 4, 5})
        QVERIFY(!marked(*w, row));
    QCOMPARE(w->windowTitle(), QStringLiteral("demo.bndl[*] - VRZ:KR Bundle Explorer"));
    QVERIFY(w->isWindowModified());

    // The revert now stands in the context menu too.
    QStringList entries;
    prompts.onMenu = [&entries](QMenu *menu) -> QAction * {
        for (QAction *a : menu->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return menu->actions().last();
    };
    emit list(*w)->customContextMenuRequested(QPoint(5, 5));
    QCOMPARE(entries.mid(3), QStringList({"-", "Save as &PNG...", "Replace with pic&ture...", "Re&vert"}));
    QCOMPARE(shownPicture(*w), before);
    QVERIFY(!marked(*w, demo::ColourWheel));
    QVERIFY(!w->isWindowModified());
    // Ctrl+Z undoes the revert, Ctrl+Shift+Z redoes it.
    QCOMPARE(w->findChild<QAction *>("actionUndo")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
    QCOMPARE(w->findChild<QAction *>("actionRedo")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    trigger(*w, "actionUndo");
    QVERIFY(marked(*w, demo::ColourWheel));
    QVERIFY(shownPicture(*w) != before);
    trigger(*w, "actionRedo");
    QCOMPARE(shownPicture(*w), before);
    trigger(*w, "actionUndo");
    trigger(*w, "actionUndo"); // the replacement itself
    QCOMPARE(shownPicture(*w), before);
    QVERIFY(!w->isWindowModified());

    // Revert all takes every change back in one step.
    replace(*w, prompts, demo::Checker, picture("green64.png"));
    replace(*w, prompts, demo::ColourWheel, picture("green64.png"));
    QCOMPARE(w->editor()->changes()->count(), 2);
    trigger(*w, "actionRevert_all_changes");
    QCOMPARE(w->editor()->changes()->count(), 0);
    QVERIFY(!marked(*w, demo::Checker) && !marked(*w, demo::ColourWheel));
    QCOMPARE(readAll(bundlePath), demo::bundle());
}

// A picture file dropped on a texture row replaces that row; on the preview, the selected one; on a
// row of another type, nothing.
void TestEdit::dropOnRowAndPreview()
{
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath, demo::Sunset);
    w->show();
    const auto drop = [](QWidget *target, const QPoint &pos, const QString &path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        const bool accepted = enter.isAccepted();
        QDropEvent event(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        QCoreApplication::processEvents(); // the import runs once the drop is over
        return accepted;
    };
    QWidget *rows = list(*w)->viewport();
    const auto rowCentre = [&](int row) { return windowlist::rowRect(*w, row).center(); };

    QVERIFY(!drop(rows, rowCentre(demo::Cube), picture("green64.png")));
    QCOMPARE(w->editor()->changes()->count(), 0);
    QVERIFY(drop(rows, rowCentre(demo::Checker), picture("green64.png")));
    QVERIFY(w->editor()->changes()->isChanged(demo::Checker));
    QVERIFY(marked(*w, demo::Checker));
    QCOMPARE(currentRow(*w), int(demo::Sunset)); // the drop does not move the selection

    const QImage before = shownPicture(*w);
    QVERIFY(drop(w->findChild<QGraphicsView *>()->viewport(), QPoint(10, 10), picture("grey128.png")));
    QVERIFY(w->editor()->changes()->isChanged(demo::Sunset));
    // DXT1 keeps two flat greys within a step of its 5:6:5 colours.
    QVERIFY(difference(shownPicture(*w), QImage(picture("grey128.png")).convertToFormat(QImage::Format_ARGB32)) <= 8);
    QVERIFY(shownPicture(*w) != before);
    QCOMPARE(prompts.messages, QStringList());
    w->editor()->changes()->clear();
}

// "Replace from folder...": each kind of file, with the summary it ends with.
void TestEdit::fromFolder_data()
{
    QTest::addColumn<QStringList>("files");       // name=picture to copy there
    QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QList<int>>("pending");
    const QString ok = QStringLiteral("information|Replace from folder|");
    const QString some = QStringLiteral("warning|Replace from folder|");
    QTest::newRow("matching") << QStringList{"file_0001.png=green64.png", "file_0002.png=blue-red64.png",
                                             "notes.png=green64.png", "file_1.png=green64.png"}
                              << QList<QMessageBox::StandardButton>{}
                              << QStringList{ok + "2 pictures became pending changes."} << QList<int>{1, 2};
    QTest::newRow("non-texture index") << QStringList{"file_0003.png=green64.png"} << QList<QMessageBox::StandardButton>{}
                                       << QStringList{some + "0 pictures became pending changes.\nThese files did "
                                                             "not:\nfile_0003.png: not a texture"}
                                       << QList<int>{};
    QTest::newRow("missing index") << QStringList{"file_0009.png=green64.png", "file_0002.png=green64.png"}
                                   << QList<QMessageBox::StandardButton>{}
                                   << QStringList{some + "1 picture became a pending change.\nThese files did "
                                                         "not:\nfile_0009.png: no such resource"}
                                   << QList<int>{2};
    const QString question = QStringLiteral("question|Question|file_0001.png: The picture is 128 x 128, the texture 64 "
                                            "x 64.\nScale the picture to the texture's size?\nThe answer holds for "
                                            "every picture of this folder.");
    QTest::newRow("wrong size, scaled") << QStringList{"file_0001.png=grey128.png", "file_0002.png=grey128.png"}
                                        << QList<QMessageBox::StandardButton>{QMessageBox::Yes}
                                        << QStringList{question, ok + "2 pictures became pending changes."}
                                        << QList<int>{1, 2};
    QTest::newRow("wrong size, declined")
        << QStringList{"file_0001.png=grey128.png", "file_0002.png=grey128.png", "file_0000.png=grey128.png"}
        << QList<QMessageBox::StandardButton>{QMessageBox::No}
        << QStringList{question,
                       some + "1 picture became a pending change.\nThese files did not:\n"
                              "file_0001.png: wrong size: the picture is 128 x 128, the texture 64 x 64\n"
                              "file_0002.png: wrong size: the picture is 128 x 128, the texture 64 x 64"}
        << QList<int>{0};
    // Taken, and said: the DXT5 texture had transparent pixels, which a JPEG cannot carry.
    QTest::newRow("a picture without alpha") << QStringList{"file_0001.jpg=green64.jpg"}
                                             << QList<QMessageBox::StandardButton>{}
                                             << QStringList{some + "1 picture became a pending change.\nNote:\n"
                                                                   "file_0001.jpg has no alpha channel, so the DXT5 "
                                                                   "texture, which has transparent pixels, becomes "
                                                                   "opaque everywhere; save the picture as PNG with "
                                                                   "its transparency to keep them"}
                                             << QList<int>{1};
    QTest::newRow("broken picture") << QStringList{"file_0001.png=broken.png"} << QList<QMessageBox::StandardButton>{}
                                    << QStringList{some + "0 pictures became pending changes.\nThese files did "
                                                          "not:\nfile_0001.png: unreadable picture: *"}
                                    << QList<int>{};
}

void TestEdit::fromFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QList<QMessageBox::StandardButton>, answers);
    QFETCH(QStringList, messages);
    QFETCH(QList<int>, pending);
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath, demo::Checker);
    const QImage before = shownPicture(*w);
    const QString folder = QFileInfo(bundlePath).absolutePath() + QStringLiteral("/pictures");
    QVERIFY(QDir().mkpath(folder));
    for (const QString &f : files)
        QVERIFY(QFile::copy(picture(qPrintable(f.section('=', 1))), folder + '/' + f.section('=', 0, 0)));
    prompts.directoryAnswers << folder;
    prompts.messageAnswers = answers;
    trigger(*w, "actionReplace_from_folder");

    QCOMPARE(prompts.messages.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        if (messages[i].endsWith('*'))
            QVERIFY2(prompts.messages[i].startsWith(messages[i].chopped(1)), qPrintable(prompts.messages[i]));
        else
            QCOMPARE(prompts.messages[i], messages[i]);
    }
    const std::vector<int> changed = w->editor()->changes()->changedIndices();
    QCOMPARE(QList<int>(changed.begin(), changed.end()), pending);
    for (int row = 0; row < demo::Count; ++row)
        QCOMPARE(marked(*w, row), pending.contains(row));
    QCOMPARE(w->isWindowModified(), !pending.isEmpty());
    QCOMPARE(shownPicture(*w) != before, pending.contains(demo::Checker));
    // One step of the undo history, whatever the count.
    if (!pending.isEmpty()) {
        trigger(*w, "actionUndo");
        QCOMPARE(w->editor()->changes()->count(), 0);
        QCOMPARE(shownPicture(*w), before);
    }
}

// Save as, then read the result with the core reader: the replaced texture decodes to the picture
// within the encoder's quality, every other resource is stored byte for byte as before, and every
// resource passes verify's checks. The window goes on with the saved file.
void TestEdit::saveAsThenRead()
{
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath);
    replace(*w, prompts, demo::Checker, picture("blue-red64.png"));
    const QString saved = QFileInfo(bundlePath).absolutePath() + QStringLiteral("/saved.bndl");
    prompts.saveFileAnswers << saved;
    // The dialog proposes a name beside the bundle, after it, that takes no file already there.
    const QString folder = QFileInfo(bundlePath).absolutePath();
    QVERIFY(writeFile(folder + QStringLiteral("/demo-edited.bndl"), "a modder's earlier save"));
    trigger(*w, "actionSave_as");
    QCOMPARE(prompts.dialogs.last(),
             "save|Save bundle as|" + folder + "/demo-edited-2.bndl|VRZ:KR bundle (*.bndl *.bundle *.bin)");
    QCOMPARE(prompts.messages, QStringList());
    QCOMPARE(readAll(bundlePath), demo::bundle());
    QVERIFY(!QFileInfo::exists(bundlePath + ".orig"));
    QCOMPARE(w->openBundle()->path(), saved);
    QVERIFY(!w->isWindowModified());
    QCOMPARE(currentRow(*w), int(demo::Checker));

    BundleFile source, result;
    QVERIFY(source.open(bundlePath));
    QVERIFY(result.open(saved));
    QCOMPARE(result.resourceCount(), source.resourceCount());
    for (int i = 0; i < result.resourceCount(); ++i) {
        QVERIFY2(checkResource(result, i).empty(), qPrintable(QString::number(i)));
        if (i == demo::Checker)
            continue;
        QVERIFY(sameStored(source, result, i, ResourcePart::Header));
        QVERIFY(sameStored(source, result, i, ResourcePart::Body));
    }
    const std::unique_ptr<CDDSTexture> texture(loadTexture(result, demo::Checker));
    PreviewPixels pixels;
    QVERIFY(texture && makePreviewPixels(*texture, pixels));
    const QImage decoded = QImage(pixels.bytes.data(), pixels.width, pixels.height, pixels.bytesPerLine,
                                  QImage::Format_ARGB32).convertToFormat(QImage::Format_ARGB32);
    // Two colours per 4 x 4 block at most: DXT5 holds them within its 5:6:5 steps.
    QVERIFY(difference(decoded, QImage(picture("blue-red64.png")).convertToFormat(QImage::Format_ARGB32)) <= 8);
}

// Saving over the bundle twice: BUNDLE.orig holds the game's original, the bundle the second save;
// the selection is kept across the reopen.
void TestEdit::saveTwiceKeepsFirstOriginal()
{
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath);
    replace(*w, prompts, demo::Checker, picture("green64.png"));
    QCOMPARE(w->findChild<QAction *>("actionSave")->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    trigger(*w, "actionSave");
    QCOMPARE(prompts.messages, QStringList({"information|Saved|demo.bndl is saved. Its original is kept as demo.bndl.orig."}));
    const QByteArray first = readAll(bundlePath);
    QVERIFY(first != demo::bundle());
    QCOMPARE(readAll(bundlePath + ".orig"), demo::bundle());
    QVERIFY(!w->isWindowModified());
    QCOMPARE(currentRow(*w), int(demo::Checker));
    QVERIFY(!marked(*w, demo::Checker));

    const QImage firstPicture = shownPicture(*w);
    replace(*w, prompts, demo::ColourWheel, picture("blue-red64.png"));
    trigger(*w, "actionSave");
    // The .orig of the first save stays as it was, and the window says that no copy of this
    // version is kept.
    QCOMPARE(prompts.messages.value(1),
             QStringLiteral("information|Saved|demo.bndl is saved. demo.bndl.orig exists already and is left as it "
                            "was: no copy of demo.bndl as it was before this save is kept."));
    QCOMPARE(readAll(bundlePath + ".orig"), demo::bundle());
    BundleFile second, firstBundle;
    QVERIFY(second.open(bundlePath));
    QVERIFY(writeFile(bundlePath + ".first", first));
    QVERIFY(firstBundle.open(bundlePath + ".first"));
    QVERIFY(sameStored(firstBundle, second, demo::Checker, ResourcePart::Body));
    QVERIFY(!sameStored(firstBundle, second, demo::ColourWheel, ResourcePart::Body));
    windowlist::selectRow(*w, demo::Checker);
    QCOMPARE(shownPicture(*w), firstPicture);
    QCOMPARE(entriesOf(QFileInfo(bundlePath).absolutePath()),
             QStringList({"demo.bndl", "demo.bndl.first", "demo.bndl.orig"}));
}

// A save that fails leaves the bundle's bytes, the window and the pending changes as they were, no
// temporary file anywhere, and says why.
void TestEdit::saveFailing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("file-size limit") << QStringLiteral("file-size limit");
    QTest::newRow("full disk") << QStringLiteral("full disk");
    QTest::newRow("cancel") << QStringLiteral("cancel");
}

void TestEdit::saveFailing()
{
    QFETCH(QString, kind);
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath, demo::Checker);
    QString mountPoint;
    const auto unmount = qScopeGuard([&] {
        if (!mountPoint.isEmpty())
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    });
    if (kind == QLatin1String("full disk")) {
        // The bundle on a small tmpfs that the new bundle cannot fit beside.
        w.reset();
        mountPoint = QFileInfo(bundlePath).absolutePath() + QStringLiteral("/tmpfs");
        QVERIFY(QDir().mkpath(mountPoint));
        // Room for the bundle and half of it again.
        const QByteArray size = "size=" + QByteArray::number((demo::bundle().size() * 3 / 2 + 4095) / 4096 * 4096);
        if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, size.constData()) != 0)
            QSKIP("no tmpfs can be mounted here");
        bundlePath = mountPoint + QStringLiteral("/demo.bndl");
        QVERIFY(writeFile(bundlePath, demo::bundle()));
        QVERIFY(QStorageInfo(mountPoint).bytesAvailable() < demo::bundle().size());
        w = std::make_unique<MainWindow>(&prompts);
        w->openBundlePath(bundlePath);
        windowlist::selectRow(*w, demo::Checker);
    }
    replace(*w, prompts, demo::Checker, picture("green64.png"));
    const QImage shown = shownPicture(*w);
    const QString folder = QFileInfo(bundlePath).absolutePath();
    const QStringList before = entriesOf(folder);
    const QString title = w->windowTitle();

    const auto save = [&](QString *message) {
        trigger(*w, "actionSave");
        *message = prompts.messages.value(0);
        return w->editor()->changes()->count() == 1 && w->isWindowModified() && w->windowTitle() == title
               && shownPicture(*w) == shown && marked(*w, demo::Checker);
    };
    QString message;
    if (kind == QLatin1String("file-size limit")) {
        // Room for everything but the new bundle.
        const ChildResult child = runLimited(demo::bundle().size() / 2, save);
        QVERIFY(child.exited);
        QVERIFY2(child.ok, qPrintable(child.error));
        message = child.error;
        QVERIFY2(message.contains(QStringLiteral("File too large")), qPrintable(message));
    } else {
        if (kind == QLatin1String("cancel"))
            prompts.cancelAtItem = 4 * demo::Count - 2; // while the new bundle is checked
        QVERIFY(save(&message));
        if (kind == QLatin1String("cancel"))
            QCOMPARE(message, QStringLiteral("information|Cancelled|Saving cancelled: nothing was written."));
        else
            QVERIFY2(message.contains(QStringLiteral("No space left on device")), qPrintable(message));
    }
    if (kind != QLatin1String("cancel"))
        QVERIFY2(message.startsWith(QStringLiteral("critical|Error|Could not save ") + bundlePath + '\n'),
                 qPrintable(message));
    QCOMPARE(readAll(bundlePath), demo::bundle());
    QCOMPARE(entriesOf(folder), before);
    QCOMPARE(w->editor()->changes()->count(), 1);
    w->editor()->changes()->clear();
    w.reset();
}

// Close, open another and quit with pending changes: the question, and each answer doing what it says.
void TestEdit::pendingChangesAsked_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    for (const char *command : {"close", "open", "quit"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, save").arg(command))) << command << QMessageBox::Save;
        QTest::newRow(qPrintable(QStringLiteral("%1, discard").arg(command))) << command << QMessageBox::Discard;
        QTest::newRow(qPrintable(QStringLiteral("%1, cancel").arg(command))) << command << QMessageBox::Cancel;
    }
}

void TestEdit::pendingChangesAsked()
{
    QFETCH(QString, command);
    QFETCH(QMessageBox::StandardButton, answer);
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath, demo::Checker);
    w->show();
    replace(*w, prompts, demo::Checker, picture("green64.png"));
    prompts.saveDiscardCancelAnswers << answer;
    prompts.messageAnswers << QMessageBox::Ok; // the note that the original is kept
    const QString other = QFileInfo(bundlePath).absolutePath() + QStringLiteral("/other.bndl");
    QVERIFY(writeFile(other, demo::bundle()));
    if (command == QLatin1String("close"))
        trigger(*w, "actionClose_file");
    else if (command == QLatin1String("open")) {
        prompts.openFileAnswers << other;
        trigger(*w, "action_Open");
    } else {
        w->close();
    }

    QCOMPARE(prompts.messages.value(0),
             QStringLiteral("saveDiscardCancel|Question|The changes to demo.bndl are not saved.\nSave them?"));
    const bool goesOn = answer != QMessageBox::Cancel;
    QCOMPARE(QFileInfo::exists(bundlePath + ".orig"), answer == QMessageBox::Save);
    QCOMPARE(readAll(bundlePath) == demo::bundle(), answer != QMessageBox::Save);
    if (command == QLatin1String("close"))
        QCOMPARE(w->openBundle() == nullptr, goesOn);
    else if (command == QLatin1String("open"))
        QCOMPARE(w->openBundle()->path(), goesOn ? other : bundlePath);
    else
        QCOMPARE(w->isVisible(), !goesOn);
    QCOMPARE(w->editor()->changes()->count(), goesOn ? 0 : 1);
    QCOMPARE(w->isWindowModified(), !goesOn);
    w->editor()->changes()->clear();
}

// The parts of a run that crashed are removed at the next start, a running instance's never.
void TestEdit::leftoversOfCrashedRuns()
{
    const QString parent = m_Dir.filePath(QStringLiteral("leftovers"));
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/vrzkr-edit-crashed")));
    QVERIFY(writeFile(parent + QStringLiteral("/vrzkr-edit-crashed/file_0001-1.body"), "x"));
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/vrzkr-edit-running")));
    QLockFile running(parent + QStringLiteral("/vrzkr-edit-running.lock"));
    QVERIFY(running.tryLock(0));
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/unrelated")));
    {
        PendingChanges changes(parent);
        QVERIFY(!changes.folder().isEmpty());
        QCOMPARE(QFileInfo(changes.folder()).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(changes.replace(1, QByteArray(32, 'h'), QByteArray(1000, 'b'), QStringLiteral("r")));
        QStringList names = entriesOf(parent);
        names.removeOne(QFileInfo(changes.folder()).fileName());
        names.removeOne(QFileInfo(changes.folder()).fileName() + QStringLiteral(".lock"));
        QCOMPARE(names, QStringList({"unrelated", "vrzkr-edit-running", "vrzkr-edit-running.lock"}));
        // Another instance starting meanwhile leaves this one's folder alone.
        PendingChanges other(parent);
        QCOMPARE(entriesOf(changes.folder()).size(), 2);
    }
    running.unlock();
    QCOMPARE(entriesOf(parent), QStringList({"unrelated", "vrzkr-edit-running"}));
    PendingFolder::removeLeftovers(parent);
    QCOMPARE(entriesOf(parent), QStringList({"unrelated"}));
}

// A model row takes a model file: from the menu (the OBJ export with every position halved) and by
// a drop (our own glb, which changes nothing); the model view's model is the pending one; Save as
// writes it; a file that does not fit says why and changes nothing.
void TestEdit::replaceModel()
{
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath, demo::Cube);
    w->show();
    const std::unique_ptr<CVRZModel> original(w->loadModel(demo::Cube));
    QVERIFY(original);
    QByteArray half;
    for (const QByteArray &line : original->objText().split('\n')) {
        if (line.startsWith("v ")) {
            const QList<QByteArray> v = line.split(' ');
            half += "v " + QByteArray::number(v[1].toDouble() / 2) + ' ' + QByteArray::number(v[2].toDouble() / 2) + ' '
                    + QByteArray::number(v[3].toDouble() / 2) + '\n';
        } else {
            half += line + '\n';
        }
    }
    const QString halfPath = m_Pictures + QStringLiteral("/half.obj");
    QVERIFY(writeFile(halfPath, half));
    prompts.openFileAnswers << halfPath;
    trigger(*w, "actionReplace_with_model_file");
    QCOMPARE(prompts.messages, QStringList());
    QVERIFY(w->editor()->changes()->isChanged(demo::Cube));
    QVERIFY(marked(*w, demo::Cube));
    QVERIFY(w->isWindowModified());
    const std::unique_ptr<CVRZModel> pending(w->loadModel(demo::Cube));
    QVERIFY(pending);
    QCOMPARE(pending->meshes[0].vertices[0].position[0], original->meshes[0].vertices[0].position[0] / 2);

    // One mesh where the model has two: refused with the reason, the pending change stays as it was.
    const QString onePath = m_Pictures + QStringLiteral("/one.obj");
    QVERIFY(writeFile(onePath, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    prompts.openFileAnswers << onePath;
    trigger(*w, "actionReplace_with_model_file");
    QCOMPARE(prompts.messages.size(), 1);
    QVERIFY2(prompts.messages[0].startsWith(QStringLiteral("critical|Error|Could not replace file_0003 with the model file\n"))
                 && prompts.messages[0].contains(QStringLiteral("the file holds 1 mesh, the model 2")),
             qPrintable(prompts.messages[0]));
    prompts.messages.clear();

    const QString saved = QFileInfo(bundlePath).absolutePath() + QStringLiteral("/saved.bndl");
    prompts.saveFileAnswers << saved;
    // The dialog proposes a name beside the bundle, after it, that takes no file already there.
    const QString folder = QFileInfo(bundlePath).absolutePath();
    QVERIFY(writeFile(folder + QStringLiteral("/demo-edited.bndl"), "a modder's earlier save"));
    trigger(*w, "actionSave_as");
    QCOMPARE(prompts.dialogs.last(),
             "save|Save bundle as|" + folder + "/demo-edited-2.bndl|VRZ:KR bundle (*.bndl *.bundle *.bin)");
    QCOMPARE(prompts.messages, QStringList());
    BundleFile result;
    QVERIFY(result.open(saved));
    QVERIFY(checkResource(result, demo::Cube).empty());
    const std::unique_ptr<CVRZModel> written(loadModel(result, demo::Cube));
    QVERIFY(written);
    QCOMPARE(written->meshes[0].vertices[0].position[0], pending->meshes[0].vertices[0].position[0]);

    // Our own glb dropped on the row: the model as it was, so the saved bundle's parts come back.
    const QString glbPath = m_Pictures + QStringLiteral("/cube.glb");
    QVERIFY(saveGlb(*original, glbPath));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(glbPath)});
    const QPoint at = windowlist::rowRect(*w, demo::Cube).center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list(*w)->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list(*w)->viewport(), &event);
    QCoreApplication::processEvents();
    QCOMPARE(prompts.messages, QStringList());
    QVERIFY(w->editor()->changes()->isChanged(demo::Cube));
    const std::unique_ptr<CVRZModel> back(w->loadModel(demo::Cube));
    QCOMPARE(back->objText(), original->objText());

    // V counted from the other edge, as a 3D program leaves it between the formats: turned back,
    // and said.
    QByteArray turned;
    for (const QByteArray &line : written->objText().split('\n')) { // the model of the bundle as saved
        const QList<QByteArray> v = line.split(' ');
        turned += line.startsWith("vt ") ? "vt " + v[1] + ' ' + QByteArray::number(1 - v[2].toDouble()) + '\n'
                                         : line + '\n';
    }
    const QString turnedPath = m_Pictures + QStringLiteral("/turned.obj");
    QVERIFY(writeFile(turnedPath, turned));
    prompts.openFileAnswers << turnedPath;
    trigger(*w, "actionReplace_with_model_file");
    QCOMPARE(prompts.messages,
             QStringList{"warning|Warning|file_0003 takes the model file with these changes:\nthe file's texture "
                         "coordinates match the model's only with V turned over (counted from the other edge, as a "
                         "trip between OBJ and glTF through a modelling program leaves them): turned back"});
    QCOMPARE(std::unique_ptr<CVRZModel>(w->loadModel(demo::Cube))->objText(), written->objText());
    w->editor()->changes()->clear();
}

// Cancel pressed while the picture is being encoded stops the encoder at its next row of blocks,
// and nothing is replaced.
void TestEdit::cancelStopsTheImport()
{
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath);
    prompts.cancelAtItem = 100; // the first row of blocks encoded
    replace(*w, prompts, demo::Sunset, picture("grey128.png"));
    QCOMPARE(prompts.messages, QStringList());
    QCOMPARE(w->editor()->changes()->count(), 0);
    const QStringList encoding = prompts.progressItems.filter(QStringLiteral("|Encoding file_0000, level 1 of "));
    QVERIFY2(prompts.progressItems.filter(QStringLiteral("|Filtering level ")).size() > 0,
             qPrintable(prompts.progressItems.join(QLatin1Char('\n'))));
    QCOMPARE(encoding.size(), 1);
    QCOMPARE(readAll(bundlePath), demo::bundle());
}

// A picture without an alpha channel over a texture with transparent pixels is taken, and said;
// over an opaque one, or with alpha of its own, it goes in without a word.
void TestEdit::opaquePictureSaid()
{
    FakePrompts prompts;
    QString bundlePath;
    auto w = openCopy(prompts, &bundlePath, demo::Checker);
    replace(*w, prompts, demo::Checker, picture("green64.jpg"));
    QCOMPARE(prompts.messages, QStringList{"warning|Warning|green64.jpg has no alpha channel, so the DXT5 texture, "
                                           "which has transparent pixels, becomes opaque everywhere; save the picture "
                                           "as PNG with its transparency to keep them"});
    QVERIFY(marked(*w, demo::Checker));
    prompts.messages.clear();
    replace(*w, prompts, demo::ColourWheel, picture("blue-red64.png"));
    QCOMPARE(prompts.messages, QStringList());
}

QTEST_MAIN(TestEdit)
#include "test_edit.moc"
