// The model view without a display: what hostile models become before they reach the graphics card,
// and the page on a platform that has no OpenGL (CTest runs this on the offscreen platform with DISPLAY
// emptied). The frames themselves are tested under Xvfb: tests/gl/.
#include "demobundle.h"
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "mainwindow.h"
#include "preview/modelview.h"
#include "preview/previewpane.h"

#include "content/model.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsView>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace vrz;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The defaults make a sound vertex, with a unit normal along z and texture coordinates of 0, so a
// test spoils only the value it is about.
ModelVertex vertex(float x, float y, float z, float nx = 0, float ny = 0, float nz = 1, float u = 0, float v = 0)
{
    ModelVertex out;
    out.position[0] = x;
    out.position[1] = y;
    out.position[2] = z;
    out.normal[0] = nx;
    out.normal[1] = ny;
    out.normal[2] = nz;
    out.texCoord[0] = u;
    out.texCoord[1] = v;
    return out;
}

// A right triangle in the z = 0 plane, normals as given.
ModelMesh triangleMesh(float nx = 0, float ny = 0, float nz = 1)
{
    ModelMesh mesh;
    mesh.vertices = {vertex(0, 0, 0, nx, ny, nz), vertex(1, 0, 0, nx, ny, nz), vertex(0, 1, 0, nx, ny, nz)};
    mesh.triangles = {{0, 1, 2}};
    return mesh;
}

CVRZModel modelOf(std::vector<ModelMesh> meshes)
{
    CVRZModel model;
    model.meshes = std::move(meshes);
    return model;
}

} // namespace

// A test table stores its cells as QVariant, which can hold this type only once it is declared to
// the meta-type system.
Q_DECLARE_METATYPE(std::shared_ptr<CVRZModel>)

class TestModelView : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }
    void geometry_data();
    void geometry();
    void withoutOpenGL();
    void factsInWords();
    void boundsAndGrid_data();
    void boundsAndGrid();
    void emptyModelSaysSo_data();
    void emptyModelSaysSo();
};

void TestModelView::geometry_data()
{
    QTest::addColumn<std::shared_ptr<CVRZModel>>("model");
    QTest::addColumn<quint64>("maxTriangles");
    QTest::addColumn<int>("meshesShown");
    QTest::addColumn<quint64>("triangles");
    QTest::addColumn<quint64>("dropped");
    QTest::addColumn<quint64>("mendedNormals");
    QTest::addColumn<quint64>("mendedTexCoords");
    // After the triangle limit come the expected results: meshes shown, triangles kept, triangles
    // dropped, normals mended and texture coordinates mended. They follow the order of the columns
    // above, which the stream of values must match.
    const auto add = [](const char *name, CVRZModel model, quint64 maxTriangles, int shown, quint64 triangles,
                        quint64 dropped, quint64 normals, quint64 texCoords) {
        QTest::newRow(name) << std::make_shared<CVRZModel>(std::move(model)) << maxTriangles << shown << triangles
                            << dropped << normals << texCoords;
    };

    add("no meshes", modelOf({}), kMaxShownTriangles, 0, 0, 0, 0, 0);
    // A mesh with nothing in it still counts as shown.
    add("empty meshes", modelOf({ModelMesh(), ModelMesh()}), kMaxShownTriangles, 2, 0, 0, 0, 0);

    ModelMesh pastEnd = triangleMesh();
    // The mesh has vertices 0 to 2, so 3 is the first index past the end. One triangle is kept and
    // two are dropped.
    pastEnd.triangles = {{0, 1, 2}, {0, 1, 3}, {65535, 0, 1}};
    add("corner past the mesh's vertices", modelOf({pastEnd}), kMaxShownTriangles, 1, 1, 2, 0, 0);

    ModelMesh noVertices;
    noVertices.triangles = {{0, 1, 2}};
    add("triangles without vertices", modelOf({noVertices}), kMaxShownTriangles, 1, 0, 1, 0, 0);

    ModelMesh badNormals = triangleMesh();
    // Each of the three vertices gets a flaw of its own: a NaN, an infinity and a normal of 0, 0,
    // 0. That makes the 3 mended normals expected below.
    badNormals.vertices[0].normal[0] = kNaN;
    badNormals.vertices[1].normal[2] = kInf;
    badNormals.vertices[2].normal[2] = 0; // of no length
    add("normals not finite or of no length", modelOf({badNormals}), kMaxShownTriangles, 1, 1, 0, 3, 0);
    // 3e38 fits in a float, but its square does not: a length worked out in float would be
    // infinite. Such a normal is usable, so it must be scaled to unit length and not counted as
    // mended.
    add("huge finite normals", modelOf({triangleMesh(3e38f, 3e38f, 3e38f)}), kMaxShownTriangles, 1, 1, 0, 0, 0);

    ModelMesh badTexCoords = triangleMesh();
    badTexCoords.vertices[0].texCoord[0] = kNaN;
    badTexCoords.vertices[2].texCoord[1] = -kInf;
    add("texture coordinates not finite", modelOf({badTexCoords}), kMaxShownTriangles, 1, 1, 0, 0, 2);

    ModelMesh badPosition = triangleMesh();
    // The fourth vertex is used only by the second triangle. Both triangles are expected to be
    // kept, with nothing counted as dropped or mended.
    badPosition.vertices.push_back(vertex(kInf, 0, 0));
    badPosition.triangles.push_back({0, 1, 3});
    // Set to 0 and drawn, as the exports write it.
    add("position not finite", modelOf({badPosition}), kMaxShownTriangles, 1, 2, 0, 0, 0);

    // A mesh that would pass the budget is left out whole, with every mesh after it.
    add("budget", modelOf({triangleMesh(), triangleMesh(), triangleMesh()}), 2, 2, 2, 0, 0, 0);
}

// Whatever the model holds, what goes to the card is finite, lit by unit normals and indexed within,
// and it is what the exports write: the model as the one repair leaves it.
void TestModelView::geometry()
{
    QFETCH(std::shared_ptr<CVRZModel>, model);
    QFETCH(quint64, maxTriangles);
    QFETCH(int, meshesShown);

    const ModelGeometry g = makeModelGeometry(*model, kMaxShownVertices, maxTriangles);
    QCOMPARE(g.meshes, int(model->meshes.size()));
    // In the budget row three meshes of one triangle each meet a limit of 2: meshes is 3 and
    // meshesShown is 2. The mesh left out does not add to the dropped triangles, which are only
    // those with a corner out of range.
    QCOMPARE(g.meshesShown, meshesShown);
    QTEST(g.triangleCount(), "triangles");
    QTEST(g.droppedTriangles, "dropped");
    QTEST(g.mendedNormals, "mendedNormals");
    QTEST(g.mendedTexCoords, "mendedTexCoords");

    for (const float f : g.vertices)
        QVERIFY(std::isfinite(f));
    for (quint64 i = 0; i < g.vertexCount(); ++i) {
        // A vertex is a run of floats: position at 0 to 2, normal at 3 to 5, texture coordinates
        // at 6 and 7. The + 3 therefore points at the normal.
        const float *n = &g.vertices[size_t(i) * ModelGeometry::kFloatsPerVertex + 3];
        QVERIFY(std::abs(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) - 1) < 1e-5f);
    }
    for (const quint32 index : g.indices)
        QVERIFY(index < g.vertexCount());
    // This holds for the models without a single vertex too, which have no extent to take a radius
    // from.
    QVERIFY(std::isfinite(g.radius) && g.radius > 0);

    // A copy, because the repair changes the model it is given. It is cut down to the meshes
    // shown, as those past the budget have no vertices in the geometry to compare with.
    CVRZModel exported = *model;
    exported.meshes.resize(size_t(meshesShown));
    repairForExport(exported);
    std::vector<quint32> indices;
    size_t at = 0;
    for (const ModelMesh &mesh : exported.meshes) {
        // A mesh counts its vertices from 0, while the geometry holds all meshes end to end. With
        // two meshes of three vertices, the triangle 0, 1, 2 of the second becomes 3, 4, 5.
        const quint32 base = quint32(at);
        for (const ModelVertex &v : mesh.vertices) {
            const float *drawn = &g.vertices[at++ * ModelGeometry::kFloatsPerVertex];
            // Worked out in double, where the squares of the 3e38 normals still fit.
            const double length = std::sqrt(double(v.normal[0]) * v.normal[0] + double(v.normal[1]) * v.normal[1]
                                             + double(v.normal[2]) * v.normal[2]);
            for (int k = 0; k < 3; ++k) {
                QCOMPARE(drawn[k], v.position[k]);
                // Only a length that is not finite is passed over. A normal of length 0 is not: 0
                // / 0 is NaN, which fails the comparison, so the repair must have replaced it.
                if (std::isfinite(length))
                    QVERIFY(std::fabs(drawn[3 + k] - v.normal[k] / length) < 1e-6);
            }
            QCOMPARE(drawn[6], v.texCoord[0]);
            QCOMPARE(drawn[7], v.texCoord[1]);
        }
        for (const ModelTriangle &t : mesh.triangles)
            indices.insert(indices.end(), {base + t.a, base + t.b, base + t.c});
    }
    // Every vertex of the geometry has been matched with an exported one, and none is left over.
    QCOMPARE(at, size_t(g.vertexCount()));
    QCOMPARE(g.indices, indices);
    QVERIFY(std::isfinite(g.centre.x()) && std::isfinite(g.centre.y()) && std::isfinite(g.centre.z()));
}

void TestModelView::withoutOpenGL()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.bndl"));
    std::vector<fixtures::Resource> resources = demo::resources();
    // Added after the demo's own resources, so it is selected below by the number 6. That number
    // has to change if the demo bundle gains or loses an entry.
    fixtures::Resource noBody = resources[demo::Cube]; // 6: a model whose body part is missing
    noBody.hasBody = false;
    resources.push_back(noBody);
    QVERIFY(fixtures::writeFile(path, fixtures::buildBundle(resources)));
    FakePrompts prompts;
    MainWindow w(&prompts);
    QVERIFY(w.openBundlePath(path));
    w.show();
    QListView *list = windowlist::view(w);
    auto *pages = w.findChild<PreviewPane *>(QStringLiteral("previewPane"));
    auto *view = w.findChild<ModelView *>(QStringLiteral("modelView"));
    QVERIFY(list && pages && view);

    windowlist::selectRow(w, demo::Cube);
    QCOMPARE(pages->currentWidget(), view);
    // Everything up to the texture check depends on this: the platform the test runs on must have
    // no OpenGL.
    QVERIFY(!view->openGLAvailable());
    auto *sentence = view->findChild<QLabel *>(QStringLiteral("lblNoOpenGL"));
    QVERIFY(sentence->isVisible());
    QCOMPARE(sentence->text(), QStringLiteral("The 3D view needs OpenGL, which is not available here."));
    const QString facts = view->findChild<QLabel *>(QStringLiteral("lblModelFacts"))->text();
    // The facts come from the model and not from drawing it, so they are shown in full without
    // OpenGL.
    QVERIFY2(facts.contains(QStringLiteral("Meshes: 2\nVertices: 28\nTriangles: 14")), qPrintable(facts));
    QVERIFY(!view->findChild<QComboBox *>(QStringLiteral("cmbShading"))->isEnabled());
    QVERIFY(view->currentFrame().isNull());
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // A model that cannot be read says why on the pane's message page, as a broken texture does.
    windowlist::selectRow(w, 6);
    QCOMPARE(pages->page(), PreviewPane::MessagePage);
    QVERIFY2(pages->messageText().startsWith(QStringLiteral("This model cannot be read:\n")), qPrintable(pages->messageText()));
    // The cube shown before must not stay behind as the current model when the next one cannot be
    // read.
    QCOMPARE(view->modelIndex(), -1);

    // Back to a texture: the inspector shows it again.
    windowlist::selectRow(w, demo::Sunset);
    QCOMPARE(pages->page(), PreviewPane::TexturePage);
    windowlist::selectRow(w, demo::Cube);
    QCOMPARE(pages->currentWidget(), view);
    // Closed while the cube is on show, so the view has a model to let go of.
    w.findChild<QAction *>(QStringLiteral("actionClose_file"))->trigger();
    QCOMPARE(view->modelIndex(), -1);
}

// One of a thing is named as one: "1 triangle", "1 normal is".
void TestModelView::factsInWords()
{
    // The first mesh has one flaw of each kind: a normal, a texture coordinate and a triangle that
    // names vertex 7 of three. Its line still says 2 triangles, since it counts what the mesh
    // holds and not what is drawn.
    ModelMesh one = triangleMesh();
    one.vertices[0].normal[0] = kNaN;
    one.vertices[1].texCoord[0] = kNaN;
    one.triangles.push_back({0, 1, 7});
    const CVRZModel model = modelOf({one, triangleMesh()});
    ModelView view;
    // The view is given a pointer, so the model is declared before it and outlives it.
    view.showModel(3, &model);
    const QString facts = view.findChild<QLabel *>(QStringLiteral("lblModelFacts"))->text();
    for (const char *line : {"Object_0: 3 vertices, 2 triangles", "Object_1: 3 vertices, 1 triangle",
                             "1 triangle names vertices its mesh does not have and is not drawn.",
                             "1 normal is not usable; the faces around it are lit instead.",
                             "1 texture coordinate is not a number; 0 is used."})
        QVERIFY2(facts.contains(QLatin1String(line)), qPrintable(facts));
}

// The view frames every model alike: its size is in the facts and under it, squares of a power of
// ten of its units, as many more for a larger model within the same decade.
void TestModelView::boundsAndGrid_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("from");
    QTest::addColumn<float>("step");
    // A size of 3 with a step of 1 makes 3 squares across. The next row doubles the size within
    // the same decade, so it keeps the step and has 6 squares; at 60 the step becomes 10 and there
    // are 6 again.
    QTest::newRow("3") << 3.0f << "Size: 3 x 3 x 0" << "From 0, 0, 0" << 1.0f;
    QTest::newRow("6: twice the squares") << 6.0f << "Size: 6 x 6 x 0" << "From 0, 0, 0" << 1.0f;
    QTest::newRow("60") << 60.0f << "Size: 60 x 60 x 0" << "From 0, 0, 0" << 10.0f;
    // A negative scale puts the triangle on the other side of the origin: the size stays positive
    // and "From" gives the lowest corner. 0.05 / 0.01 makes 5 squares.
    QTest::newRow("-0.05") << -0.05f << "Size: 0.05 x 0.05 x 0" << "From -0.05, -0.05, 0" << 0.01f;
}

void TestModelView::boundsAndGrid()
{
    QFETCH(float, scale);
    QFETCH(QString, size);
    QFETCH(QString, from);
    QFETCH(float, step);
    ModelMesh mesh = triangleMesh();
    // Scaling the unit triangle about the origin keeps its corner at 0, so x and y each run
    // between 0 and scale while z stays flat.
    for (ModelVertex &v : mesh.vertices)
        for (float &p : v.position)
            p *= scale;
    const CVRZModel model = modelOf({mesh});
    const ModelGeometry g = makeModelGeometry(model);
    const ModelGrid grid = makeModelGrid(g);
    QCOMPARE(grid.step, step);
    // The model stands on the grid, which reaches past it on every side, on whole squares.
    QCOMPARE(grid.y, std::min(0.0f, scale));
    QVERIFY(grid.minX < g.boundsMin.x() && grid.maxX > g.boundsMax.x());
    // The model has no depth here, so the grid has to extend to both sides of z = 0 by itself.
    QVERIFY(grid.minZ < g.boundsMin.z() && grid.maxZ > g.boundsMax.z());
    const float across = (g.boundsMax.x() - g.boundsMin.x()) / grid.step;
    // The four rows give 3, 6, 6 and 5 squares. The bounds allow for rounding and keep the squares
    // from being too coarse or too fine to read.
    QVERIFY2(across >= 2 && across <= 20, qPrintable(QString::number(across)));
    // 61 lines each way bound 60 squares, a ceiling on what the grid can cost to draw.
    QVERIFY(grid.lines() <= 2 * 61);

    ModelView view;
    view.showModel(3, &model);
    const QString facts = view.findChild<QLabel *>(QStringLiteral("lblModelFacts"))->text();
    // As a double, 0.01f is not quite 0.01, but arg() writes six significant digits, so the text
    // still reads 0.01.
    for (const QString &line : {size, from, QStringLiteral("Grid: squares of %1").arg(double(step))})
        QVERIFY2(facts.contains(line), qPrintable(facts));
}

void TestModelView::emptyModelSaysSo_data()
{
    QTest::addColumn<std::shared_ptr<CVRZModel>>("model");
    QTest::addColumn<QString>("text");
    QTest::newRow("no mesh") << std::make_shared<CVRZModel>(modelOf({}))
                             << "file_0003 holds no mesh: there is nothing to draw.";
    // Vertices without triangles, followed by a mesh with neither: there are meshes, so the
    // sentence speaks of triangles instead.
    ModelMesh points = triangleMesh();
    points.triangles.clear();
    QTest::newRow("points only") << std::make_shared<CVRZModel>(modelOf({points, ModelMesh()}))
                                 << "file_0003 holds no triangle: there is nothing to draw.";
    ModelMesh pastEnd = triangleMesh();
    // The mesh has a triangle, but vertex 9 does not exist among its three, so the sentence must
    // not claim that there is none.
    pastEnd.triangles = {{0, 1, 9}};
    QTest::newRow("no triangle drawable") << std::make_shared<CVRZModel>(modelOf({pastEnd}))
                                          << "None of the triangles of file_0003 can be drawn.";
}

void TestModelView::emptyModelSaysSo()
{
    QFETCH(std::shared_ptr<CVRZModel>, model);
    QFETCH(QString, text);
    ModelView view;
    // isVisible() is true only when the parents are shown as well, so without this the checks on
    // the page would fail whatever the view did.
    view.show();
    view.showModel(3, model.get());
    auto *page = view.findChild<QLabel *>(QStringLiteral("lblEmptyModel"));
    QVERIFY(page->isVisible());
    QCOMPARE(page->text(), text);
    // A model with something to draw takes the view back.
    const CVRZModel drawable = modelOf({triangleMesh()});
    view.showModel(4, &drawable);
    QVERIFY(!page->isVisible());
    // Back to the empty model, so that clear() has a visible sentence to take away.
    view.showModel(3, model.get());
    view.clear();
    QVERIFY(!page->isVisible());
}

QTEST_MAIN(TestModelView)
#include "test_modelview.moc"
