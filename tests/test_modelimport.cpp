// Models made from edited files: strips that decode to exactly the triangles asked for, halves,
// the OBJ reader's two numberings, and parts that keep every byte the program does not read.

#include "content/gltfexport.h"
#include "content/model.h"
#include "content/modelimport.h"

#include "bytes.h"
#include "fixtures.h"

#include <QVector3D>
#include <QtTest>

#include <cmath>

using namespace vrz;
using namespace fixtures;

namespace {

// Unread words of a model made recognisable, so a test can tell whether they survived: the header
// part's own words, every descriptor word the parser skips, and each record's unread bytes.
Resource markedModel(const std::vector<ModelMeshIn> &meshes)
{
    // The fixture builder lays the parts out first. The marks go on top afterwards, at offsets
    // read back from the header it wrote.
    Resource r = modelResource(meshes);
    const int count = int(meshes.size());
    for (int i = 0; i < 18; ++i)
        r.header[i] = char(0xA0 + i);
    // Byte offsets inside a 112-byte mesh descriptor that keep their real values. Marking one of
    // them would change what the parser reads instead of testing what it leaves alone.
    const QList<int> readFields = {28, 80, 84, 96, 104};
    for (int m = 0; m < count; ++m) {
        // The header holds one 32-bit descriptor offset per mesh, starting at byte 32, so mesh 2's
        // stands at byte 40.
        const int d = int(get32(r.header, 32 + 4 * m));
        // Walks the descriptor word by word. The mark carries mesh and offset: mesh 1, offset 12
        // becomes 0xD000010C. Offsets stay below 256, so no two marks are equal and a word copied
        // to the wrong place shows.
        for (int off = 0; off < 112; off += 4)
            if (!readFields.contains(off))
                put32(r.header, d + off, 0xD0000000u + quint32(m * 256 + off));
        const int stride = meshes[size_t(m)].stride;
        const int vertexOffset = int(get32(r.header, d + 96));
        // Among the strides used here, 48 and 60 have texture coordinates that are read, at byte
        // 40 or 52. The value -1 stands for no such field, and the test on b below then skips that
        // range.
        const int uv = stride == 48 ? 40 : stride == 60 ? 52 : -1;
        for (size_t v = 0; v < meshes[size_t(m)].vertices.size(); ++v) {
            char *rec = r.body.data() + vertexOffset + int(v) * stride;
            for (int b = 0; b < stride; ++b) {
                // The read bytes are the 6 of the position, the 12 of the normal and, where
                // present, the 4 of the texture coordinates. Bytes 6 and 7, between position and
                // normal, are unread and get marked.
                const bool read = b < 6 || (b >= 8 && b < 20) || (uv >= 0 && b >= uv && b < uv + 4);
                if (!read)
                    rec[b] = char(0x40 + m * 16 + int(v) + b);
            }
        }
    }
    return r;
}

// Builds a square grid of side * side vertices, numbered row by row, with one strip covering it. A
// side of 3 gives 9 vertices and 8 triangles. A side of 1 gives a vertex and an empty strip.
ModelMeshIn gridMesh(int stride, int side, qint16 scale = 3000)
{
    ModelMeshIn mesh;
    mesh.stride = stride;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            ModelVertexIn v;
            v.x = qint16(x * scale - 9000);
            v.y = qint16(y * scale);
            v.z = qint16(x * y * 100);
            // Only the column x = 0 has a normal of length 1 (0.36 + 0.64); the others are longer.
            v.nx = 0.1f * float(x);
            v.ny = 0.6f;
            v.nz = 0.8f;
            // These are bit patterns of halves: 0x3800 is 0.5, 0x3400 is 0.25, and each step is
            // one last place. Neighbours differ by the least amount a half can hold, so any
            // rounding on the way through text or glb shows.
            v.u = quint16(0x3800 + x);
            v.v = quint16(0x3400 + y);
            mesh.vertices.push_back(v);
        }
    // One strip per row pair, joined by repeated indices as game strips are.
    for (int y = 0; y + 1 < side; ++y) {
        // For side 3 the strip is 0 3 1 4 2 5, then 5 3, then 3 6 4 7 5 8. The two added indices
        // make four triangles with a repeated corner, which draw nothing. Adding an even number
        // also starts each row at an even position, so its triangles keep their winding.
        if (y > 0) {
            mesh.strip.push_back(mesh.strip.back());
            mesh.strip.push_back(quint16(y * side));
        }
        for (int x = 0; x < side; ++x) {
            mesh.strip.push_back(quint16(y * side + x));
            mesh.strip.push_back(quint16((y + 1) * side + x));
        }
    }
    return mesh;
}

// Gives the importer what a reader would return for an unedited file. The tests then change single
// things in it, so a difference in the result comes from that change.
std::vector<ImportedMesh> asImported(const CVRZModel &model)
{
    std::vector<ImportedMesh> out;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        ImportedMesh mesh;
        // The number in the name is what ties a mesh to its place in the model, whatever its
        // position in the list.
        mesh.name = QStringLiteral("Object_%1").arg(m);
        mesh.vertices = model.meshes[m].vertices;
        for (const ModelTriangle &t : model.meshes[m].triangles)
            mesh.triangles.push_back({t.a, t.b, t.c});
        // States that vertex i here is vertex i of the original. A test that inserts vertices has
        // to clear it.
        mesh.keepsNumbering = true;
        out.push_back(mesh);
    }
    return out;
}

struct Parts
{
    ByteVector header, body;
};

// Copies both parts into the type that load and makeModelParts take. The results go to separate
// vectors, so these copies stay available as the original to compare with.
Parts partsOf(const Resource &r)
{
    return {toVector(r.header), toVector(r.body)};
}

// Writes triangles in the form of the test rows, such as "1 2 0,3 2 1". Comparing text makes the
// order of triangles and the starting corner count, and a failure prints both lists legibly.
QString trianglesText(const std::vector<ModelTriangle> &triangles)
{
    QStringList parts;
    for (const ModelTriangle &t : triangles)
        parts << QStringLiteral("%1 %2 %3").arg(t.a).arg(t.b).arg(t.c);
    return parts.join(QLatin1Char(','));
}

// The record bytes the parser does not read, of every vertex of one mesh of the new parts.
QByteArray unreadBytes(const ByteVector &header, const ByteVector &body, int mesh, int vertex, int stride)
{
    // Offsets come from the header passed in, not from the original one, because a mesh that was
    // rebuilt may lie elsewhere in the new body.
    const quint8 *d = header.data() + qFromLittleEndian<quint32>(header.data() + 32 + 4 * mesh);
    const quint32 offset = qFromLittleEndian<quint32>(d + 96);
    const quint8 *rec = body.data() + offset + size_t(vertex) * size_t(stride);
    // This rule and the ranges below must match those in markedModel; otherwise the comparison
    // would take in bytes that an edit may rightly change.
    const int uv = stride == 48 ? 40 : stride == 60 ? 52 : -1;
    QByteArray out;
    for (int b = 0; b < stride; ++b) {
        const bool read = b < 6 || (b >= 8 && b < 20) || (uv >= 0 && b >= uv && b < uv + 4);
        if (!read)
            out.append(char(rec[b]));
    }
    // The length depends on the stride alone: 48 - 6 - 12 - 4 = 26 bytes for stride 48, and 38 for
    // stride 60.
    return out;
}

} // namespace

class TestModelImport : public QObject
{
    Q_OBJECT

private slots:
    void stripsDecodeToTheirTriangles_data();
    void stripsDecodeToTheirTriangles();
    void halves();
    void unchangedModelKeepsItsBytes_data();
    void unchangedModelKeepsItsBytes();
    void editsKeepUnreadBytes();
    void refusals_data();
    void refusals();
    void objOfOtherPrograms();
    void objErrors_data();
    void objErrors();
    void gltfPlacements_data();
    void gltfPlacements();
    void texCoordsTurnedBack_data();
    void texCoordsTurnedBack();
};

void TestModelImport::stripsDecodeToTheirTriangles_data()
{
    QTest::addColumn<QString>("triangles");
    QTest::newRow("one") << "1 2 0";
    // Neighbours share two vertices and the corner order alternates: triangle i is (i+1, i+2, i)
    // when i is even and (i+2, i+1, i) when it is odd.
    QTest::newRow("a strip's own order") << "1 2 0,3 2 1,3 4 2,5 4 3";
    QTest::newRow("apart") << "0 1 2,5 3 4,7 8 6";
    QTest::newRow("shared edge, wrong way round") << "0 1 2,2 1 3";
    // A fan around vertex 0 that closes on vertex 1, so one vertex belongs to every triangle.
    QTest::newRow("same vertex again") << "0 1 2,0 2 3,0 3 4,0 4 1";
    // 9 8 7 and 6 5 4 have the corner order of an odd triangle but no neighbour to lead into them,
    // so the joins before them have to get the parity right as well.
    QTest::newRow("odd joins") << "1 2 0,3 2 1,9 8 7,3 4 2,6 5 4";
}

// Goes from text to triangles to strip and back through the decoder. Since the final comparison is
// exact, a lost, added, turned or reordered triangle fails.
void TestModelImport::stripsDecodeToTheirTriangles()
{
    QFETCH(QString, triangles);
    std::vector<ModelTriangle> want;
    for (const QString &t : triangles.split(QLatin1Char(','))) {
        const QStringList n = t.split(QLatin1Char(' '));
        want.push_back({quint16(n[0].toUInt()), quint16(n[1].toUInt()), quint16(n[2].toUInt())});
    }
    const std::vector<quint16> strip = trianglesToStrip(want);
    // The decoder takes raw bytes, so the indices are written out as little-endian 16-bit values
    // first.
    ByteVector bytes(strip.size() * 2);
    for (size_t i = 0; i < strip.size(); ++i)
        qToLittleEndian<quint16>(strip[i], bytes.data() + 2 * i);
    QCOMPARE(trianglesText(CVRZModel::stripToTriangles(bytes.data(), quint32(strip.size()))), triangles);
}

void TestModelImport::halves()
{
    // Every half that is a number comes back from its single; NaNs stay NaNs.
    for (quint32 h = 0; h < 0x10000; ++h) {
        // The counter has 32 bits because a 16-bit one would wrap from 0xFFFF to 0 and never end
        // the loop. NaNs are set apart since only their being NaN is asked for, not their bits.
        const float f = halfToFloat(quint16(h));
        if (std::isnan(f))
            QVERIFY(std::isnan(halfToFloat(floatToHalf(f))));
        else
            QCOMPARE(floatToHalf(f), quint16(h));
    }
    // Rounding to nearest, ties to even, and past the largest half to infinity.
    QCOMPARE(floatToHalf(1.0f + 1.0f / 4096), quint16(0x3C00));
    // Near 1 a half moves in steps of 1/1024, so 3/2048 is one and a half steps: a tie between
    // 0x3C01 and 0x3C02, which goes to the even pattern.
    QCOMPARE(floatToHalf(1.0f + 3.0f / 2048), quint16(0x3C02));
    // 65520 lies midway between 65504, the largest finite half, and 65536.
    QCOMPARE(floatToHalf(65520.0f), quint16(0x7C00));
    // Far below the smallest half, about 6e-8, so the value becomes zero but keeps its sign.
    QCOMPARE(floatToHalf(-1e-9f), quint16(0x8000));
}

void TestModelImport::unchangedModelKeepsItsBytes_data()
{
    QTest::addColumn<int>("stride");
    QTest::addColumn<QString>("through");
    for (int stride : {36, 48, 52, 56, 60, 64})
        for (const char *through : {"memory", "OBJ", "glb"})
            QTest::addRow("stride %d through %s", stride, through) << stride << QString::fromLatin1(through);
}

void TestModelImport::unchangedModelKeepsItsBytes()
{
    QFETCH(int, stride);
    QFETCH(QString, through);
    ModelMeshIn second = gridMesh(stride, 3, 1000);
    // The strip turns from 0 3 1 4 into 0 3 1 1 4. The extra index adds two empty triangles and
    // shifts the rest by one position. A strip made anew would have no reason to contain it, so
    // equal bytes show that the old strip was kept.
    second.strip.insert(second.strip.begin() + 3, second.strip[2]); // a degenerate inside
    ModelMeshIn points = gridMesh(stride, 2); // vertices without triangles
    points.strip.clear();
    ModelMeshIn empty; // neither
    empty.stride = stride;
    const Resource r = markedModel({gridMesh(stride, 5), second, points, empty});
    const Parts p = partsOf(r);
    CVRZModel model;
    QVERIFY(model.load(p.header, p.body));

    std::vector<ImportedMesh> meshes;
    QString why;
    if (through == QLatin1String("OBJ")) {
        QVERIFY2(readObjMeshes(model.objText(), meshes, &why), qPrintable(why));
        // The program's own text has to be recognised as keeping the numbering, unlike the text in
        // objOfOtherPrograms.
        QVERIFY(meshes[0].keepsNumbering);
    } else if (through == QLatin1String("glb")) {
        // The normals of the fixture are not of length 1, which the glb makes them: their direction
        // is what comes back.
        const QByteArray glb = glbBytes(model, nullptr, &why);
        // An empty array is how a failed export shows, so it is checked before the reader sees it.
        QVERIFY2(!glb.isEmpty(), qPrintable(why));
        QVERIFY2(readGltfMeshes(glb, QString(), meshes, &why), qPrintable(why));
    } else {
        meshes = asImported(model);
    }
    std::reverse(meshes.begin(), meshes.end()); // the names put them back in order
    ByteVector header, body;
    ModelImportReport report;
    QVERIFY2(makeModelParts(p.header, p.body, meshes, header, body, &report, &why), qPrintable(why));
    QVERIFY(header == p.header);
    QVERIFY(body == p.body);
    // The mesh of loose points and the empty one count as unchanged too.
    QCOMPARE(report.meshesUnchanged, 4);
}

void TestModelImport::editsKeepUnreadBytes()
{
    const Resource r = markedModel({gridMesh(48, 4), gridMesh(60, 3)});
    const Parts p = partsOf(r);
    CVRZModel model;
    QVERIFY(model.load(p.header, p.body));

    // Scaled: every position moves, the strips and every unread byte stay.
    {
        // Each block starts from a fresh copy of the loaded model, so the edits don't add up.
        std::vector<ImportedMesh> meshes = asImported(model);
        for (ModelVertex &v : meshes[0].vertices)
            for (float &c : v.position)
                c *= 0.5f;
        ByteVector header, body;
        ModelImportReport report;
        QString why;
        QVERIFY2(makeModelParts(p.header, p.body, meshes, header, body, &report, &why), qPrintable(why));
        // The triangles are the same as before, so the old strips still fit; with equal vertex
        // counts, neither part changes its size.
        QCOMPARE(report.stripsRemade, 0);
        QCOMPARE(header.size(), p.header.size());
        QCOMPARE(body.size(), p.body.size());
        CVRZModel back;
        QVERIFY(back.load(header, body));
        for (size_t i = 0; i < back.meshes[0].vertices.size(); ++i) {
            // The fixture stores positions as 16-bit integers, so a scaled value may come back
            // rounded.
            QVERIFY(std::fabs(back.meshes[0].vertices[i].position[0] - meshes[0].vertices[i].position[0]) <= 1 / 4095.0);
            QCOMPARE(unreadBytes(header, body, 0, int(i), 48), unreadBytes(p.header, p.body, 0, int(i), 48));
        }
    }
    // A new topology: a vertex and a triangle more, listed first, so the numbering changes and
    // matching goes by position; the strip is made anew.
    {
        std::vector<ImportedMesh> meshes = asImported(model);
        ImportedMesh &mesh = meshes[1];
        ModelVertex extra = mesh.vertices[0];
        // Moved along z only, so the new vertex lies on no original one while vertex 0 stays the
        // nearest. The last check of unread bytes relies on that.
        extra.position[2] += 0.75f;
        mesh.vertices.insert(mesh.vertices.begin(), extra);
        for (auto &t : mesh.triangles)
            for (quint32 &i : t)
                ++i;
        // Joins the extra vertex with the former vertices 0 and 1, which the insertion moved to 1
        // and 2.
        mesh.triangles.push_back({0, 1, 2});
        mesh.keepsNumbering = false;
        ByteVector header, body;
        ModelImportReport report;
        QString why;
        QVERIFY2(makeModelParts(p.header, p.body, meshes, header, body, &report, &why), qPrintable(why));
        QCOMPARE(report.stripsRemade, 1);
        // The 9 vertices of the 3 by 3 grid and the extra one.
        QCOMPARE(report.verticesByPosition, 10);
        QCOMPARE(report.meshesMoved, 1);
        CVRZModel back;
        QVERIFY(back.load(header, body));
        QCOMPARE(back.meshes[1].vertices.size(), size_t(10));
        QCOMPARE(back.meshes[1].triangles.size(), mesh.triangles.size());
        // Each vertex carries the unread bytes of the original it lies on (the extra one, of the
        // nearest); the untouched mesh keeps its place and bytes.
        for (int i = 1; i < 10; ++i)
            QCOMPARE(unreadBytes(header, body, 1, i, 60), unreadBytes(p.header, p.body, 1, i - 1, 60));
        QCOMPARE(unreadBytes(header, body, 1, 0, 60), unreadBytes(p.header, p.body, 1, 0, 60));
        // The whole old body must stand unchanged at the start of the new one. The comparison
        // reads as many bytes from the new body as the old one has, so it needs a body at least
        // that long.
        QVERIFY(std::equal(p.body.begin(), p.body.end(), body.begin()));
        for (int b = 0; b < 18; ++b)
            QCOMPARE(header[size_t(b)], p.header[size_t(b)]);
    }
}

void TestModelImport::refusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a mesh removed") << "remove"
                                    << "the file holds 1 mesh, the model 2: every mesh of the model must be there, "
                                       "and no other; an OBJ read by a modelling program comes back as one mesh";
    QTest::newRow("too many vertices in another program's OBJ")
        << "many obj" << "uses more than 65536 vertices; a mesh holds at most 65536. Each corner of its own position";
    QTest::newRow("too many vertices in a glb")
        << "many glb" << "a mesh holds at most 65536. A modelling program's glTF export splits a vertex at every UV seam";
    QTest::newRow("outside the range") << "far" << "outside the game's range of -8 to 8";
    QTest::newRow("too many vertices") << "many" << "a mesh holds at most 65536";
    QTest::newRow("another stride") << "stride" << "would read back as records of 36 bytes";
    QTest::newRow("not finite") << "nan" << "not finite";
}

void TestModelImport::refusals()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    const Resource r = markedModel({gridMesh(48, 4), gridMesh(48, 3)});
    const Parts p = partsOf(r);
    CVRZModel model;
    QVERIFY(model.load(p.header, p.body));
    std::vector<ImportedMesh> meshes = asImported(model);
    QString why;
    if (change == QLatin1String("many obj")) {
        // Each face's corners of their own: 65,537 of them.
        QByteArray text;
        for (int i = 0; i < 65537; ++i)
            text += "v " + QByteArray::number(i % 100) + " " + QByteArray::number(i / 100) + " 0\n";
        for (int i = 1; i + 2 <= 65537; i += 3)
            text += "f " + QByteArray::number(i) + " " + QByteArray::number(i + 1) + " " + QByteArray::number(i + 2) + "\n";
        text += "f 65535 65536 65537\n";
        QVERIFY(!readObjMeshes(text, meshes, &why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        return;
    }
    if (change == QLatin1String("many glb")) {
        CVRZModel big = model;
        big.meshes[0].vertices.resize(65537);
        QVERIFY(!readGltfMeshes(glbBytes(big), QString(), meshes, &why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        return;
    }
    if (change == QLatin1String("remove"))
        meshes.pop_back();
    else if (change == QLatin1String("far"))
        meshes[0].vertices[3].position[1] = 8.01f;
    else if (change == QLatin1String("many"))
        meshes[0].vertices.resize(65537);
    else if (change == QLatin1String("stride"))
        meshes[1].vertices.resize(1); // 48 bytes pad to 64, which 36 fills first
    else if (change == QLatin1String("nan"))
        meshes[1].vertices[0].normal[2] = std::nanf("");
    if (change == QLatin1String("stride"))
        meshes[1].triangles.clear();
    ByteVector header, body;
    QVERIFY(!makeModelParts(p.header, p.body, meshes, header, body, nullptr, &why));
    QVERIFY2(why.contains(reason), qPrintable(why));
}

void TestModelImport::objOfOtherPrograms()
{
    // Separate numbering of positions, coordinates and normals, an "o" before a "g", a quad,
    // negative references: each distinct corner becomes a vertex, in first-use order.
    const QByteArray text = "o Cube\ng Object_0\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                            "vt 0 0\nvt 1 1\nvn 0 0 1\n"
                            "f 1/1/1 2/1/1 3/2/1 4/2/1\nf -4/-2/-1 -2/-1/-1 -1/-1/-1\n";
    std::vector<ImportedMesh> meshes;
    QString why;
    QVERIFY2(readObjMeshes(text, meshes, &why), qPrintable(why));
    QCOMPARE(meshes.size(), size_t(1));
    QCOMPARE(meshes[0].name, QStringLiteral("Object_0"));
    QVERIFY(!meshes[0].keepsNumbering);
    QCOMPARE(meshes[0].vertices.size(), size_t(4)); // the last face's corners were all used before
    QCOMPARE(meshes[0].triangles.size(), size_t(3));
    QCOMPARE(meshes[0].triangles[1], (std::array<quint32, 3>{0, 2, 3}));
    QCOMPARE(meshes[0].triangles[2], (std::array<quint32, 3>{0, 2, 3}));
    QCOMPARE(meshes[0].vertices[2].texCoord[1], 1.0f);

    // One object written with its vertex groups, as a 3D program writes an OBJ of several meshes
    // back: every position first, then the faces under each group's name. The groups are the meshes.
    const QByteArray grouped = "o file_0003\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nv 6 5 5\nv 5 6 5\nvt 0 0\nvn 0 0 1\n"
                               "s 0\ng Object_1\nf 4/1/1 5/1/1 6/1/1\ng Object_0\nf 1/1/1 2/1/1 3/1/1\n";
    QVERIFY2(readObjMeshes(grouped, meshes, &why), qPrintable(why));
    QCOMPARE(meshes.size(), size_t(2));
    QCOMPARE(meshes[0].name, QStringLiteral("Object_1"));
    QCOMPARE(meshes[1].name, QStringLiteral("Object_0"));
    QCOMPARE(meshes[0].vertices.size(), size_t(3));
    QCOMPARE(meshes[0].vertices[0].position[0], 5.0f);

    // An object line and a group line of the same name name one mesh.
    QVERIFY2(readObjMeshes("o Object_0\ng Object_0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
                           "o Object_1\ng Object_1\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n",
                           meshes, &why),
             qPrintable(why));
    QCOMPARE(meshes.size(), size_t(2));
    QCOMPARE(meshes[1].name, QStringLiteral("Object_1"));
}

void TestModelImport::objErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("reference past the end") << QByteArray("v 0 0 0\nf 1 2 3\n") << "line 2: a face refers to vertex 2";
    QTest::newRow("not a number") << QByteArray("v 0 zero 0\n") << "line 1: a coordinate is not a finite number";
    QTest::newRow("infinite") << QByteArray("v 0 inf 0\n") << "not a finite number";
    QTest::newRow("two corners") << QByteArray("v 0 0 0\nv 1 0 0\nf 1 2\n") << "fewer than three corners";
    QTest::newRow("a picture") << QByteArray("\x89PNG\r\n\x1a\n", 8) << "it holds no mesh";
}

void TestModelImport::objErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    std::vector<ImportedMesh> meshes;
    QString why;
    QVERIFY(!readObjMeshes(text, meshes, &why));
    QVERIFY2(why.contains(reason), qPrintable(why));
}

void TestModelImport::gltfPlacements_data()
{
    QTest::addColumn<QString>("node"); // the node's placement, as glTF JSON
    QTest::addColumn<QList<double>>("normalValues"); // of every vertex as read
    QTest::addColumn<QList<double>>("cornerValues"); // where the corner at (1, 0, 0) goes
    const double r = M_SQRT1_2;
    const double n = 1 / std::sqrt(1.25);
    QTest::newRow("none") << "" << QList<double>{r, r, 0} << QList<double>{1, 0, 0};
    QTest::newRow("mirrored by a scale of -1") << R"("scale": [-1, 1, 1])" << QList<double>{-r, r, 0}
                                               << QList<double>{-1, 0, 0};
    // The normal turns by the inverse transpose: (1, 1, 0) scaled by (1/2, 1, 1), made length 1.
    QTest::newRow("scaled unevenly") << R"("scale": [2, 1, 1])" << QList<double>{0.5 * n, n, 0}
                                     << QList<double>{2, 0, 0};
    QTest::newRow("turned a quarter about z") << R"("rotation": [0, 0, 0.70710678, 0.70710678])"
                                              << QList<double>{-r, r, 0} << QList<double>{0, 1, 0};
    QTest::newRow("mirrored by a matrix") << R"("matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1])"
                                          << QList<double>{r, r, 0} << QList<double>{1, 0, 0};
}

// A node's placement is the shape the modder sees: positions move with it, normals with its
// inverse transpose, and a mirroring one keeps the faces facing out by taking their corners the
// other way round.
void TestModelImport::gltfPlacements()
{
    QFETCH(QString, node);
    QFETCH(QList<double>, normalValues);
    QFETCH(QList<double>, cornerValues);
    const QVector3D normal{float(normalValues[0]), float(normalValues[1]), float(normalValues[2])};
    const QVector3D corner{float(cornerValues[0]), float(cornerValues[1]), float(cornerValues[2])};
    // One triangle in the plane y = 0 whose face looks towards +y, as its normals (1, 1, 0) do.
    const float r = float(M_SQRT1_2);
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float normals[9] = {r, r, 0, r, r, 0, r, r, 0};
    const quint16 indices[4] = {0, 2, 1, 0};
    QByteArray data(reinterpret_cast<const char *>(positions), sizeof(positions));
    data += QByteArray(reinterpret_cast<const char *>(normals), sizeof(normals));
    data += QByteArray(reinterpret_cast<const char *>(indices), sizeof(indices));
    const QByteArray gltf = QStringLiteral(R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0, "name": "Object_0" %1}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2}]}],
        "buffers": [{"byteLength": 80, "uri": "data:application/octet-stream;base64,%2"}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 36},
                        {"buffer": 0, "byteOffset": 72, "byteLength": 6}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 0, 1]},
                      {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"},
                      {"bufferView": 2, "componentType": 5123, "count": 3, "type": "SCALAR"}]})")
                              .arg(node.isEmpty() ? QString() : QStringLiteral(", ") + node,
                                   QString::fromLatin1(data.toBase64()))
                              .toUtf8();
    std::vector<ImportedMesh> meshes;
    QString why;
    QVERIFY2(readGltfMeshes(gltf, QString(), meshes, &why), qPrintable(why));
    QCOMPARE(meshes.size(), size_t(1));
    const ImportedMesh &mesh = meshes[0];
    QCOMPARE(mesh.triangles.size(), size_t(1));
    const auto at = [&mesh](int k) {
        const float *p = mesh.vertices[mesh.triangles[0][size_t(k)]].position;
        return QVector3D(p[0], p[1], p[2]);
    };
    for (const ModelVertex &v : mesh.vertices)
        QVERIFY2((QVector3D(v.normal[0], v.normal[1], v.normal[2]) - normal).length() < 1e-5,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(v.normal[0]).arg(v.normal[1]).arg(v.normal[2])));
    QVERIFY((at(1) - corner).length() < 1e-5 || (at(2) - corner).length() < 1e-5);
    // The face looks where its normals do.
    QVERIFY(QVector3D::dotProduct(QVector3D::crossProduct(at(1) - at(0), at(2) - at(0)), normal) > 0);
}

void TestModelImport::texCoordsTurnedBack_data()
{
    QTest::addColumn<bool>("turned"); // the file's V counted from the other edge
    QTest::addColumn<bool>("reordered"); // its vertices, triangles and corners in another order
    QTest::newRow("as exported") << false << false;
    QTest::newRow("reordered") << false << true;
    QTest::newRow("turned") << true << false;
    QTest::newRow("turned and reordered") << true << true;
}

// What a modelling program gives back of an unchanged model: vertices, triangles and each
// triangle's first corner in another order, perhaps V counted from the other edge. Coordinates that
// match the model's only with V turned over are turned back, and said; the model keeps its bytes.
void TestModelImport::texCoordsTurnedBack()
{
    QFETCH(bool, turned);
    QFETCH(bool, reordered);
    const Resource r = markedModel({gridMesh(48, 4), gridMesh(60, 3, 1000)});
    const Parts p = partsOf(r);
    CVRZModel model;
    QVERIFY(model.load(p.header, p.body));
    std::vector<ImportedMesh> meshes = asImported(model);
    for (ImportedMesh &mesh : meshes) {
        for (ModelVertex &v : mesh.vertices)
            v.texCoord[1] = turned ? 1.0f - v.texCoord[1] : v.texCoord[1];
        if (reordered) {
            std::reverse(mesh.vertices.begin(), mesh.vertices.end());
            const quint32 last = quint32(mesh.vertices.size() - 1);
            for (auto &t : mesh.triangles)
                t = {last - t[1], last - t[2], last - t[0]};
            std::reverse(mesh.triangles.begin(), mesh.triangles.end());
            mesh.keepsNumbering = false;
        }
    }
    ByteVector header, body;
    ModelImportReport report;
    QString why;
    QVERIFY2(makeModelParts(p.header, p.body, meshes, header, body, &report, &why), qPrintable(why));
    QCOMPARE(report.texCoordsTurned, turned);
    QCOMPARE(report.warnings.size(), turned ? 1 : 0);
    QCOMPARE(report.meshesUnchanged, 2);
    QVERIFY(header == p.header);
    QVERIFY(body == p.body);
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestModelImport)
#include "test_modelimport.moc"
