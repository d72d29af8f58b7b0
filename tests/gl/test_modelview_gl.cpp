// The model view's frames, drawn by OpenGL (Mesa's llvmpipe under Xvfb: CTest runs this through
// xvfb-run, on the offscreen platform, which draws through the display's GLX). OpenGL missing here is a failure, not a skip: this test exists to draw.
#include "demobundle.h"
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "mainwindow.h"
#include "preview/modelrenderer.h"
#include "preview/modelview.h"

#include "content/model.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <link.h>

using namespace vrz;

namespace {

const QSize kFrame(320, 240);

CVRZModel demoCube()
{
    const fixtures::Resource r = demo::resources()[demo::Cube];
    CVRZModel model;
    model.load(ByteVector(r.header.begin(), r.header.end()), ByteVector(r.body.begin(), r.body.end()));
    return model;
}

QRgb centre(const QImage &image)
{
    return image.pixel(image.width() / 2, image.height() / 2);
}

// Lighting scales a colour; its hue stays. Orange: red well above green, green well above blue.
bool isCheckerDark(QRgb c)
{
    return qRed(c) > 60 && qRed(c) > 1.5 * qGreen(c) && qGreen(c) > 1.5 * qBlue(c);
}

int countPixels(const QImage &image, const std::function<bool(QRgb)> &test)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Mesa unloads its driver when the display closes at exit, and with it the globals that still point at
// the driver's own allocations: LeakSanitizer then finds those unreachable and, the library gone, cannot
// even name it. Marking the loaded drivers never to be unloaded keeps them reachable, with no suppression.
void keepOpenGLDriversLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            const char *name = info->dlpi_name;
            const size_t length = name ? std::strlen(name) : 0;
            if (length > 7 && std::strcmp(name + length - 7, "_dri.so") == 0)
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace

class TestModelViewGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ModelRenderer renderer;
        QString error;
        QVERIFY2(renderer.initialize(&error), qPrintable(error));
        keepOpenGLDriversLoaded();
    }
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }
    void frames();
    void hostileModel();
    void page();
};

void TestModelViewGl::frames()
{
    ModelRenderer renderer;
    QString error;
    QVERIFY2(renderer.initialize(&error), qPrintable(error));
    const QRgb clear = ModelRenderer::kClearColour.rgb();

    // Nothing held: the clear colour alone.
    ModelRenderer::Options options;
    QImage empty = renderer.render(kFrame, options, &error);
    QCOMPARE(empty.size(), kFrame);
    QCOMPARE(countPixels(empty, [&](QRgb c) { return c != clear; }), 0);

    QVERIFY2(renderer.setGeometry(makeModelGeometry(demoCube()), &error), qPrintable(error));
    const QImage plain = renderer.render(kFrame, options, &error);
    QVERIFY2(!plain.isNull(), qPrintable(error));
    // The cube, framed, covers the centre, lit in the plain colour (bluish grey).
    const QRgb c = centre(plain);
    QVERIFY(c != clear);
    QVERIFY(qBlue(c) > qRed(c) && qRed(c) > 40);
    QCOMPARE(countPixels(plain, isCheckerDark), 0);

    options.shading = ModelRenderer::Shading::UVChecker;
    const QImage checker = renderer.render(kFrame, options);
    const int dark = countPixels(checker, isCheckerDark);
    const int light = countPixels(checker, [](QRgb c) {
        return qRed(c) > 60 && std::abs(qRed(c) - qGreen(c)) < 12 && std::abs(qGreen(c) - qBlue(c)) < 12;
    });
    QVERIFY2(dark > 1000 && light > 1000, qPrintable(QStringLiteral("%1 orange, %2 light").arg(dark).arg(light)));

    // A texture of one colour paints the model in it; without a texture that shading is plain.
    options.shading = ModelRenderer::Shading::Texture;
    QCOMPARE(renderer.render(kFrame, options), plain);
    QImage green(8, 8, QImage::Format_RGB32);
    green.fill(qRgb(0, 255, 0));
    QVERIFY(renderer.setTexture(green));
    const QRgb g = centre(renderer.render(kFrame, options));
    QVERIFY(qGreen(g) > 60 && qRed(g) < 10 && qBlue(g) < 10);

    // The wireframe adds light lines over dimmed faces.
    options.shading = ModelRenderer::Shading::Plain;
    options.wireframe = true;
    QVERIFY(renderer.canDrawWireframe());
    const QImage wire = renderer.render(kFrame, options);
    QVERIFY(wire != plain);
    QVERIFY(countPixels(wire, [](QRgb c) { return qGray(c) > 200; }) > 50);
    QCOMPARE(countPixels(plain, [](QRgb c) { return qGray(c) > 200; }), 0);

    // The ground grid under the model, in its own colour, with the axes through the origin; off, none.
    options.wireframe = false;
    const auto isNear = [](const QColor &want) {
        return [want](QRgb c) {
            return std::abs(qRed(c) - want.red()) < 6 && std::abs(qGreen(c) - want.green()) < 6
                   && std::abs(qBlue(c) - want.blue()) < 6;
        };
    };
    QVERIFY(options.grid);
    const QImage grid = renderer.render(kFrame, options);
    options.grid = false;
    const QImage bare = renderer.render(kFrame, options);
    // A shaded face may come near the grid's grey; the lines add far more.
    const int lines = countPixels(grid, isNear(ModelRenderer::kGridColour));
    const int greyFaces = countPixels(bare, isNear(ModelRenderer::kGridColour));
    QVERIFY2(lines > greyFaces + 500, qPrintable(QStringLiteral("%1 with, %2 without").arg(lines).arg(greyFaces)));
    QVERIFY(countPixels(grid, isNear(ModelRenderer::kXAxisColour)) > 10);
    QCOMPARE(countPixels(bare, isNear(ModelRenderer::kXAxisColour)), 0);
    QCOMPARE(centre(bare), centre(grid));

    // Turned half around and from far off the model still shows, smaller.
    options.camera.yaw += 180;
    options.camera.distance = 4;
    const QImage far = renderer.render(kFrame, options);
    const auto notClear = [&](QRgb c) { return c != clear; };
    QVERIFY(far != plain);
    QVERIFY(countPixels(far, notClear) > 0);
    QVERIFY(countPixels(far, notClear) < countPixels(plain, notClear) / 4);
    QVERIFY(far.pixel(0, 0) == clear);

    renderer.clearGeometry();
    QCOMPARE(countPixels(renderer.render(kFrame, options), notClear), 0);
}

// Out-of-range corners, non-finite normals and coordinates, a huge model for its frame: drawn, not crashed.
void TestModelViewGl::hostileModel()
{
    CVRZModel model = demoCube();
    ModelMesh &cube = model.meshes[0];
    for (ModelVertex &v : cube.vertices) {
        v.normal[0] = std::numeric_limits<float>::quiet_NaN();
        v.texCoord[1] = std::numeric_limits<float>::infinity();
    }
    cube.triangles.push_back({0, 1, 60000});
    model.meshes.push_back(ModelMesh());
    ModelRenderer renderer;
    QVERIFY(renderer.initialize());
    const ModelGeometry g = makeModelGeometry(model);
    QCOMPARE(g.droppedTriangles, quint64(1));
    QVERIFY(renderer.setGeometry(g));
    ModelRenderer::Options options;
    options.shading = ModelRenderer::Shading::UVChecker;
    const QImage frame = renderer.render(QSize(100000, 1), options);
    QVERIFY(!frame.isNull());
    QVERIFY(frame.width() <= 4096);
    QVERIFY(centre(renderer.render(kFrame, options)) != ModelRenderer::kClearColour.rgb());
}

// The page in the window: shows the model row, turns, zooms and resets, and keeps each model's texture.
void TestModelViewGl::page()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.bndl"));
    std::vector<fixtures::Resource> resources = demo::resources();
    resources.push_back(resources[demo::Cube]); // 6: a second model
    // 7: a texture whose data is too short for its top level
    fixtures::Resource broken = fixtures::textureResource(fixtures::kDXT1, 64, 64, fixtures::dxt1Block(0xF800, 0, 0));
    broken.body = broken.body.left(8);
    resources.push_back(broken);
    QVERIFY(fixtures::writeFile(path, fixtures::buildBundle(resources)));
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.resize(1000, 700);
    QVERIFY(w.openBundlePath(path));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *view = w.findChild<ModelView *>(QStringLiteral("modelView"));
    auto *shading = view->findChild<QComboBox *>(QStringLiteral("cmbShading"));
    auto *canvas = view->findChild<QWidget *>(QStringLiteral("modelCanvas"));

    windowlist::selectRow(w, demo::Cube);
    QCOMPARE(w.findChild<QStackedWidget *>(QStringLiteral("previewPane"))->currentWidget(), view);
    QVERIFY(view->openGLAvailable());
    QVERIFY(canvas->isVisible());
    const QImage first = view->currentFrame();
    QCOMPARE(first.size(), canvas->size() * canvas->devicePixelRatio());
    QVERIFY(centre(first) != ModelRenderer::kClearColour.rgb());

    // Drag turns, the wheel zooms, a double-click resets; so do the keys.
    const ModelRenderer::Camera start = view->options().camera;
    const QPoint middle = canvas->rect().center();
    QTest::mousePress(canvas, Qt::LeftButton, {}, middle);
    QTest::mouseMove(canvas, middle + QPoint(40, 20));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, middle + QPoint(40, 20));
    QCOMPARE(view->options().camera.yaw, start.yaw + 20);
    QCOMPARE(view->options().camera.pitch, start.pitch + 10);
    QVERIFY(view->currentFrame() != first);
    QWheelEvent wheel(QPointF(middle), canvas->mapToGlobal(QPointF(middle)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    QVERIFY(view->options().camera.distance < start.distance);
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, middle);
    QCOMPARE(view->options().camera.yaw, start.yaw);
    QCOMPARE(view->options().camera.distance, start.distance);
    QCOMPARE(view->currentFrame(), first);
    QTest::keyClick(canvas, Qt::Key_Left);
    QTest::keyClick(canvas, Qt::Key_Minus);
    QVERIFY(view->options().camera.yaw != start.yaw && view->options().camera.distance > start.distance);
    QTest::keyClick(canvas, Qt::Key_Home);
    QCOMPARE(view->currentFrame(), first);

    view->findChild<QCheckBox *>(QStringLiteral("chbWireframe"))->click();
    QVERIFY(view->currentFrame() != first);
    view->findChild<QCheckBox *>(QStringLiteral("chbWireframe"))->click();

    // Textures are offered by name; the pick belongs to the model it was made for.
    const int row = shading->findText(QStringLiteral("with texture file_0001"));
    QVERIFY(row >= 0);
    QCOMPARE(shading->count(), 2 + 4);
    shading->setCurrentIndex(row);
    emit shading->activated(row);
    QCOMPARE(view->texturePick(demo::Cube), 1);
    const QImage textured = view->currentFrame();
    QVERIFY(textured != first);

    windowlist::selectRow(w, 6);
    QCOMPARE(shading->currentText(), QStringLiteral("Plain"));
    QCOMPARE(view->currentFrame(), first);
    windowlist::selectRow(w, demo::Sunset);
    windowlist::selectRow(w, demo::Cube);
    QCOMPARE(shading->currentText(), QStringLiteral("with texture file_0001"));
    QCOMPARE(view->currentFrame(), textured);

    // "Extract selected..." takes the pick along: the glb carries the texture's PNG, the OBJ its
    // material library and picture beside it.
    QTemporaryDir out;
    prompts.saveFileAnswers << out.filePath(QStringLiteral("cube.glb")) << out.filePath(QStringLiteral("cube.obj"));
    w.findChild<QAction *>(QStringLiteral("actionExtract_selected"))->trigger();
    w.findChild<QAction *>(QStringLiteral("actionExtract_selected"))->trigger();
    QVERIFY(fixtures::readAll(out.filePath(QStringLiteral("cube.glb"))).contains("image/png"));
    QVERIFY(fixtures::readAll(out.filePath(QStringLiteral("cube.obj"))).contains("usemtl"));
    QVERIFY(QFileInfo::exists(out.filePath(QStringLiteral("cube.png"))));
    prompts.messages.clear();

    // A texture that cannot be read: shown plain, the choice says so, and the text beside tells why.
    windowlist::selectRow(w, 6);
    const int brokenRow = shading->findText(QStringLiteral("with texture file_0007"));
    shading->setCurrentIndex(brokenRow);
    emit shading->activated(brokenRow);
    QCOMPARE(shading->currentText(), QStringLiteral("Plain"));
    QCOMPARE(view->texturePick(6), -1);
    QCOMPARE(view->currentFrame(), first);
    const QString facts = view->findChild<QLabel *>(QStringLiteral("lblModelFacts"))->text();
    QVERIFY2(facts.contains(QStringLiteral("file_0007 could not be shown: ")), qPrintable(facts));

    // Another bundle (here the same one again): picks are forgotten.
    QVERIFY(w.openBundlePath(path));
    windowlist::selectRow(w, demo::Cube);
    QCOMPARE(view->texturePick(demo::Cube), -1);
    QCOMPARE(shading->currentText(), QStringLiteral("Plain"));
}

QTEST_MAIN(TestModelViewGl)
#include "test_modelview_gl.moc"
