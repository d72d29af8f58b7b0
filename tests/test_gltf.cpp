// The glb export against the OBJ export of the same models: read back with the glTF library, every
// mesh holds the vertices and triangles the OBJ file holds; models with data no reader takes are
// repaired alike in both, and said so; every glb passes the Khronos validator and assimp reads it.
#include "commands/batchexport.h"
#include "commands/resourceexport.h"
#include "container/bundlefile.h"
#include "content/gltfexport.h"
#include "content/model.h"
#include "fixtures.h"
#include "gltfcheck.h"
#include "pictures/texturepng.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <tiny_gltf.h>

#include <charconv>
#include <cmath>
#include <cstring>

using namespace vrz;
using namespace fixtures;

namespace {

// One mesh as an export file holds it: each vertex's numbers and the corners of each triangle.
struct ReadMesh
{
    // The glb side takes this from the node, the OBJ side from the "g" line; glbMatchesObj()
    // expects Object_ and the mesh's place in the file from both.
    QString name;
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 2>> texCoords;
    // Both readers bring corners to the same base, 0 for the mesh's first vertex, so the two lists
    // can be compared whole.
    std::vector<std::array<quint32, 3>> triangles; // local to the mesh
    bool points = false;                           // glb: vertices without triangles
};

// A token that is no number comes back as 0 rather than as an error, so a broken OBJ shows up as a
// mismatch in glbMatchesObj() and not here.
float number(const QByteArray &token)
{
    return token.toFloat();
}

// The OBJ text the export wrote, group by group.
std::vector<ReadMesh> readObj(const QByteArray &text)
{
    std::vector<ReadMesh> meshes;
    // OBJ numbers vertices from 1 through the whole file, so this holds the vertex count of all
    // earlier groups. Groups of 5, 0 and 3 vertices get bases 0, 5 and 5, and corner 6 in the
    // third becomes 6 - 1 - 5 = 0.
    quint32 base = 0;
    // Splitting an empty line still yields one empty token, so w[0] exists for every line; blank
    // lines, comments and material lines match no branch and are passed over.
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> w = line.split(' ');
        if (w[0] == "g") {
            if (!meshes.empty())
                base += quint32(meshes.back().positions.size());
            meshes.push_back({});
            meshes.back().name = QString::fromLatin1(w[1]);
        } else if (w[0] == "v") {
            meshes.back().positions.push_back({number(w[1]), number(w[2]), number(w[3])});
        } else if (w[0] == "vn") {
            meshes.back().normals.push_back({number(w[1]), number(w[2]), number(w[3])});
        } else if (w[0] == "vt") {
            meshes.back().texCoords.push_back({number(w[1]), number(w[2])});
        } else if (w[0] == "f") {
            // Each corner is written as indices parted by slashes, and the first one names the
            // position. The subtraction is unsigned: a corner naming an earlier group's vertex
            // wraps to a huge number and fails the comparison instead of passing for a small
            // index.
            std::array<quint32, 3> t{};
            for (int k = 0; k < 3; ++k)
                t[size_t(k)] = w[k + 1].split('/')[0].toUInt() - 1 - base;
            meshes.back().triangles.push_back(t);
        }
    }
    return meshes;
}

// Copies an accessor's values out in one block. This holds for tightly packed 32-bit floats in
// buffer 0, N to an element: neither the component type nor a byte stride is looked at, so an
// interleaved layout would need another reader.
template <size_t N>
std::vector<std::array<float, N>> floats(const tinygltf::Model &gltf, int accessorIndex)
{
    const tinygltf::Accessor &a = gltf.accessors[size_t(accessorIndex)];
    const tinygltf::BufferView &view = gltf.bufferViews[size_t(a.bufferView)];
    std::vector<std::array<float, N>> out(a.count);
    std::memcpy(out.data(), gltf.buffers[0].data.data() + view.byteOffset + a.byteOffset, a.count * N * 4);
    return out;
}

// Gives one entry per node of the first scene, in node order, and leaves the parsed document in
// gltf for callers that look at accessors, materials or images. A load failure is recorded as a
// test failure and returns an empty list, but the calling test runs on.
std::vector<ReadMesh> readGlb(const QByteArray &bytes, tinygltf::Model &gltf)
{
    std::vector<ReadMesh> meshes;
    tinygltf::TinyGLTF loader;
    // The picture stays as the PNG bytes of its view; nothing here decodes it.
    loader.SetImageLoader([](tinygltf::Image *, const int, std::string *, std::string *, int, int,
                             const unsigned char *, int, void *) { return true; },
                          nullptr);
    std::string error, warning;
    if (!loader.LoadBinaryFromMemory(&gltf, &error, &warning, reinterpret_cast<const unsigned char *>(bytes.constData()),
                                     unsigned(bytes.size()))) {
        QTest::qFail(qPrintable(QString::fromStdString("glb not read: " + error)), __FILE__, __LINE__);
        return meshes;
    }
    for (int n : gltf.scenes[0].nodes) {
        const tinygltf::Node &node = gltf.nodes[size_t(n)];
        ReadMesh mesh;
        mesh.name = QString::fromStdString(node.name);
        // An absent mesh reference is -1 in tinygltf. Such a node still gets its named, empty
        // entry, which keeps the later meshes at the same positions as the OBJ groups.
        if (node.mesh >= 0) {
            const tinygltf::Primitive &p = gltf.meshes[size_t(node.mesh)].primitives.at(0);
            mesh.positions = floats<3>(gltf, p.attributes.at("POSITION"));
            mesh.normals = floats<3>(gltf, p.attributes.at("NORMAL"));
            mesh.texCoords = floats<2>(gltf, p.attributes.at("TEXCOORD_0"));
            mesh.points = p.mode == TINYGLTF_MODE_POINTS;
            // A primitive drawn as points has no index accessor (-1), so its triangle list stays
            // empty.
            if (p.indices >= 0) {
                const tinygltf::Accessor &a = gltf.accessors[size_t(p.indices)];
                const unsigned char *at =
                    gltf.buffers[0].data.data() + gltf.bufferViews[size_t(a.bufferView)].byteOffset + a.byteOffset;
                // Any component type but unsigned int is read below as 16-bit, the other width
                // this reader knows.
                const bool wide = a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
                // Written as i + 2 < count because count is unsigned and count - 2 would wrap for
                // an empty accessor. Indices left over after the last full triple are ignored.
                for (size_t i = 0; i + 2 < a.count; i += 3) {
                    std::array<quint32, 3> t{};
                    for (size_t k = 0; k < 3; ++k) {
                        if (wide) {
                            std::memcpy(&t[k], at + 4 * (i + k), 4);
                        } else {
                            // Copied with memcpy because the pointer is to plain bytes, with no
                            // promise of alignment for a wider type.
                            quint16 v;
                            std::memcpy(&v, at + 2 * (i + k), 2);
                            t[k] = v;
                        }
                    }
                    mesh.triangles.push_back(t);
                }
            }
        }
        meshes.push_back(mesh);
    }
    return meshes;
}

// The OBJ writer's digits for a value.
QByteArray objDigits(float v)
{
    // Six significant digits with sign and exponent, as in -1.23457e-38, take about a dozen
    // characters, so 32 leave room and the error code is not looked at. A float keeps six decimal
    // digits, so a value read from the OBJ prints again as the digits it was read from.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), double(v), std::chars_format::general, 6).ptr;
    return QByteArray(text, int(end - text));
}

// One model to export along with the result expected of it. An empty note means the export must
// leave the model as it is; objUnchangedWithoutRepairs() relies on that.
struct Row
{
    // Not owned: the text must outlive the row, which is why composed names are kept in static
    // storage.
    const char *name;
    Resource model;
    QString note; // what the export says it changed
};

// Spreads values by index while keeping them within 16 bits for the small indices used here: i = 0
// gives z = -32768 and i = 5 gives y = 32767, the two ends of the range. From i = 67 on, 500 * i
// can pass 32767.
ModelVertexIn vertexAt(int i)
{
    ModelVertexIn v;
    v.x = qint16(3000 * (i % 7) - 9000);
    v.y = qint16(-1700 * (i % 5) + 32767 * (i % 2));
    v.z = qint16(500 * i - 32768 * (i % 3 == 0));
    // Not of length 1, as the game's normals often are not: the glb scales them.
    v.nx = 0.3f * float(i % 4) - 0.4f;
    // Being constant, this keeps the length at 0.5 or more, so an ordinary vertex cannot set off
    // the repair of zero normals.
    v.ny = 0.5f;
    v.nz = 1.2f - 0.1f * float(i);
    // Half floats, the format whose infinities rows() writes as 0x7C00 and 0xFC00: u starts at
    // 0.25 and v at -0.5, and small indices stay far from the non-finite patterns.
    v.u = quint16(0x3400 + 37 * i);
    v.v = quint16(0xB800 + 11 * i);
    return v;
}

// The strip is not checked against the vertex count, which lets rows() build meshes with indices
// out of range or with no vertices yet.
ModelMeshIn meshOf(int vertices, std::vector<quint16> strip, int stride = 48)
{
    ModelMeshIn mesh;
    for (int i = 0; i < vertices; ++i)
        mesh.vertices.push_back(vertexAt(i));
    mesh.strip = std::move(strip);
    mesh.stride = stride;
    return mesh;
}

// Order matters: row i becomes resource i + 1, and textures() picks models 1 and 7 by number, so
// new rows belong at the end unless those numbers change too.
std::vector<Row> rows()
{
    std::vector<Row> out;
    for (int stride : {36, 48, 52, 56, 60, 64}) {
        // Row keeps just a pointer, so the composed names need storage that outlasts this call.
        // The array has one place per stride in the list and must grow with it.
        static QByteArray names[6];
        const int k = int(out.size());
        names[k] = "stride " + QByteArray::number(stride);
        out.push_back({names[k].constData(), modelResource({meshOf(8, {0, 1, 2, 3, 4, 5, 6, 7}, stride)}), {}});
    }
    ModelMeshIn empty;
    // Resource 7, used by textures() as well. Vertex counts 5, 0, 3 and 6 test the OBJ's running
    // numbering: if each group adds its own count, local vertex 5 of the last mesh is written as 5
    // + 8 + 1 = 14.
    out.push_back({"several meshes, one empty, one of points",
                   modelResource({meshOf(5, {0, 1, 2, 3, 4}), empty, meshOf(3, {}, 60), meshOf(6, {5, 4, 3, 2}, 36)}),
                   {}});
    // Of the eleven triples in this strip, just 0 1 2 and 2 3 4 have three different corners. The
    // empty note says that degenerate triples are not reported as a repair.
    out.push_back({"strip with degenerate triangles",
                   modelResource({meshOf(7, {0, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 6, 0})}), {}});
    // Index 5 of a five-vertex mesh would, in an OBJ, be the next group's first vertex.
    out.push_back({"out-of-range indices",
                   modelResource({meshOf(5, {0, 1, 2, 5, 3, 4, 40000}), meshOf(3, {0, 1, 2})}),
                   "changed for export: dropped 4 triangles that name vertices the mesh does not have"});
    ModelMeshIn badUv = meshOf(4, {0, 1, 2, 3});
    badUv.vertices[0].u = 0x7C00; // +infinity
    badUv.vertices[1].v = 0xFC00; // -infinity
    badUv.vertices[2].u = 0x7E00; // NaN
    badUv.vertices[2].v = 0xFE01; // NaN
    // The count is of single coordinates, not vertices: vertex 2 has both u and v bad and counts
    // twice.
    out.push_back({"non-finite texture coordinates", modelResource({badUv}),
                   "changed for export: set 4 coordinates that were not finite numbers to 0"});
    // Here the count is per normal: vertices 1, 3 and 4 make 3, however many of their components
    // are bad. Each of them is a corner of some triangle in the strip, so there are faces to take
    // a normal from.
    ModelMeshIn badNormals = meshOf(5, {0, 1, 2, 3, 4});
    badNormals.vertices[1].nx = badNormals.vertices[1].ny = badNormals.vertices[1].nz = 0;
    badNormals.vertices[3].ny = std::numeric_limits<float>::quiet_NaN();
    badNormals.vertices[4].nz = std::numeric_limits<float>::infinity();
    out.push_back({"zero and non-finite normals", modelResource({badNormals}),
                   "changed for export: replaced 3 normals of length 0 or not numbers with the normal of their "
                   "faces"});
    ModelMeshIn unknown = meshOf(3, {0, 1, 2});
    // The three zero vertices account for the 3 normals in the note. Their triangle has no area,
    // yet glbMatchesObj() still asks for a normal of non-zero length, so the repair has to cope
    // with a face that has no direction.
    unknown.vertexDataSize = 100; // no known layout: zeros, kept so later meshes stay in place
    out.push_back({"unknown vertex layout", modelResource({unknown, meshOf(3, {2, 1, 0})}),
                   "changed for export: replaced 3 normals of length 0 or not numbers with the normal of their "
                   "faces"});
    // 65535 is a vertex here, which a 16-bit glTF index cannot name.
    ModelMeshIn big = meshOf(0, {65535, 0, 1, 2}, 36);
    big.vertices.resize(65536);
    big.vertices[65535] = vertexAt(9);
    big.vertices[1] = vertexAt(1);
    out.push_back({"vertex 65535", modelResource({big}), {}});
    return out;
}

} // namespace

// Qt Test runs the slots in the order declared, and they share state: initTestCase() builds the
// bundle and both plain exports, textures() adds more glbs, and the last two slots check
// everything gathered in m_Glbs. validatorAcceptsEveryGlb() therefore needs textures() to have run
// before it.
class TestGltf : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    QString m_Bundle;
    std::vector<Row> m_Rows; // resource i + 1 is row i; resource 0 is a texture
    QStringList m_Notes[2];  // per format, per row: the note the export gave
    QStringList m_Glbs;      // every glb written here, for the validator

    QString outDir(const char *name) const { return m_Dir.filePath(QLatin1String(name)); }
    // The map goes from a model's resource index to the texture resource it carries; notes may be
    // null when the caller has no use for them.
    void exportAll(ModelFormat format, const char *dir, const std::map<int, int> &textures, QStringList *notes);

private slots:
    void initTestCase();
    void glbMatchesObj_data();
    void glbMatchesObj();
    void glbAccessors();
    void textures();
    void objUnchangedWithoutRepairs();
    void validatorAcceptsEveryGlb();
    void assimpReadsEveryGlb();
};

// Exports every row into one folder and checks that each succeeded. The QVERIFY macros return from
// this function or its lambda only, so a failure is recorded while the caller carries on.
void TestGltf::exportAll(ModelFormat format, const char *dir, const std::map<int, int> &textures, QStringList *notes)
{
    BundleFile bundle;
    QVERIFY(bundle.open(m_Bundle));
    ModelExportOptions options;
    options.format = format;
    options.textures = textures;
    // Holds a reference to the local bundle, which is declared before options and so outlives it.
    options.makePictures = [&bundle] { return std::make_unique<TexturePngPictures>(bundle); };
    std::vector<int> indices;
    for (size_t i = 0; i < m_Rows.size(); ++i)
        indices.push_back(int(i) + 1);
    // Sized beforehand because the callback stores each note by item index, which keeps notes
    // matched to rows whatever order the items are reported in.
    if (notes)
        *notes = QStringList(int(m_Rows.size()));
    const ExportSummary summary = exportItems(
        bundle, outDir(dir), indices, [&] { return std::make_unique<TextureModelWriter>(bundle, options); },
        [&](const ExportItem &item) {
            QVERIFY2(item.ok, qPrintable(item.error));
            if (notes)
                (*notes)[item.index - 1] = item.note;
            if (item.path.endsWith(QLatin1String(".glb")))
                m_Glbs << item.path;
        });
    // Counts models, not files: with textures the OBJ export leaves more files than this, as
    // textures() checks.
    QCOMPARE(summary.written, int(m_Rows.size()));
}

void TestGltf::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    m_Rows = rows();
    // The texture has to come first: it takes resource 0 and moves every model to its row number
    // plus 1.
    std::vector<Resource> resources{textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0x001F, 0x1B1B1B1B))};
    for (const Row &r : m_Rows)
        resources.push_back(r.model);
    m_Bundle = m_Dir.filePath(QStringLiteral("models.bndl"));
    QVERIFY(writeFile(m_Bundle, buildBundle(resources)));
    for (const char *dir : {"obj", "glb"})
        QVERIFY(QDir().mkpath(outDir(dir)));
    exportAll(ModelFormat::Obj, "obj", {}, &m_Notes[0]);
    exportAll(ModelFormat::Glb, "glb", {}, &m_Notes[1]);
}

// Qt calls this after initTestCase(), so m_Rows is already filled.
void TestGltf::glbMatchesObj_data()
{
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < m_Rows.size(); ++i)
        QTest::newRow(m_Rows[i].name) << int(i);
}

void TestGltf::glbMatchesObj()
{
    QFETCH(int, row);
    const QString name = resourceBaseName(row + 1);
    const std::vector<ReadMesh> obj = readObj(readAll(outDir("obj") + '/' + name + ".obj"));
    tinygltf::Model gltf;
    const std::vector<ReadMesh> glb = readGlb(readAll(outDir("glb") + '/' + name + ".glb"), gltf);
    // Both formats must report the same repair, and the same silence where the row expects none.
    QCOMPARE(m_Notes[0][row], m_Rows[size_t(row)].note);
    QCOMPARE(m_Notes[1][row], m_Rows[size_t(row)].note);

    QCOMPARE(glb.size(), obj.size());
    for (size_t m = 0; m < obj.size(); ++m) {
        const ReadMesh &o = obj[m];
        const ReadMesh &g = glb[m];
        QCOMPARE(g.name, o.name);
        QCOMPARE(o.name, QStringLiteral("Object_%1").arg(m));
        QCOMPARE(g.positions.size(), o.positions.size());
        // Points mode is for vertices without triangles; a mesh with neither must not be marked
        // so.
        QCOMPARE(g.points, !o.positions.empty() && o.triangles.empty());
        for (size_t i = 0; i < o.positions.size(); ++i) {
            const QByteArray where = o.name.toLatin1() + " vertex " + QByteArray::number(qulonglong(i));
            // The very numbers the OBJ printed, digit for digit.
            for (int k = 0; k < 3; ++k)
                QCOMPARE(objDigits(g.positions[i][size_t(k)]), objDigits(o.positions[i][size_t(k)]));
            // Compared as they stand, so v must not be flipped in one format and left alone in the
            // other.
            for (int k = 0; k < 2; ++k)
                QCOMPARE(objDigits(g.texCoords[i][size_t(k)]), objDigits(o.texCoords[i][size_t(k)]));
            // The OBJ's normal direction at length 1.
            const std::array<float, 3> &on = o.normals[i];
            // The OBJ keeps the normal's own length, so it is scaled here before comparing; the
            // tolerance leaves room for its six printed digits.
            const double length = std::sqrt(double(on[0]) * on[0] + double(on[1]) * on[1] + double(on[2]) * on[2]);
            QVERIFY2(length > 0, where.constData());
            for (int k = 0; k < 3; ++k)
                QVERIFY2(std::fabs(g.normals[i][size_t(k)] - on[size_t(k)] / length) < 2e-5, where.constData());
        }
        // An exact comparison: order of triangles and order of corners must agree, and with them
        // the winding.
        QCOMPARE(g.triangles, o.triangles);
    }
}

void TestGltf::glbAccessors()
{
    // What glTF asks beyond the values: exact bounds of the positions, unit normals, indices that
    // never use the restart value and views on 4-byte boundaries.
    for (size_t row = 0; row < m_Rows.size(); ++row) {
        tinygltf::Model gltf;
        readGlb(readAll(outDir("glb") + '/' + resourceBaseName(int(row) + 1) + ".glb"), gltf);
        for (const tinygltf::BufferView &view : gltf.bufferViews)
            QCOMPARE(view.byteOffset % 4, size_t(0));
        for (const tinygltf::Mesh &mesh : gltf.meshes) {
            const tinygltf::Primitive &p = mesh.primitives.at(0);
            const tinygltf::Accessor &positions = gltf.accessors[size_t(p.attributes.at("POSITION"))];
            for (int k = 0; k < 3; ++k) {
                float low = INFINITY, high = -INFINITY;
                for (const auto &v : floats<3>(gltf, p.attributes.at("POSITION"))) {
                    low = std::min(low, v[size_t(k)]);
                    high = std::max(high, v[size_t(k)]);
                }
                // Bounds are compared without tolerance, so the JSON must carry enough digits to
                // give back the float: 0.1f widened is 0.10000000149, and a bound written as 0.1
                // would fail.
                QCOMPARE(positions.minValues.at(size_t(k)), double(low));
                QCOMPARE(positions.maxValues.at(size_t(k)), double(high));
            }
            for (const auto &n : floats<3>(gltf, p.attributes.at("NORMAL")))
                QVERIFY(std::fabs(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) - 1) < 1e-6);
            if (p.indices >= 0) {
                const bool wide = gltf.accessors[size_t(p.indices)].componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
                // Demands 32-bit indices for that one row and 16-bit for all others. Wrapping the
                // name in a QByteArray compares the text, not the pointers.
                QCOMPARE(wide, QByteArray(m_Rows[row].name) == "vertex 65535");
            }
        }
    }
}

void TestGltf::textures()
{
    // Two models carry texture 0: the glb embeds its PNG, the OBJ names it through a material library.
    for (const char *dir : {"glbtex", "objtex"})
        QVERIFY(QDir().mkpath(outDir(dir)));
    exportAll(ModelFormat::Glb, "glbtex", {{1, 0}, {7, 0}}, nullptr);
    exportAll(ModelFormat::Obj, "objtex", {{1, 0}, {7, 0}}, nullptr);
    BundleFile bundle;
    QVERIFY(bundle.open(m_Bundle));
    // The reference picture, made straight from the bundle; both the embedded and the separate PNG
    // must equal it byte for byte.
    QByteArray png;
    QVERIFY(texturePngBytes(bundle, 0, png));

    for (int model : {1, 7}) {
        const QString name = resourceBaseName(model);
        tinygltf::Model gltf;
        // The untextured export of the same model is the baseline: adding a texture must not
        // change meshes or triangles.
        const std::vector<ReadMesh> plain = readGlb(readAll(outDir("glb") + '/' + name + ".glb"), gltf);
        tinygltf::Model textured;
        const std::vector<ReadMesh> meshes = readGlb(readAll(outDir("glbtex") + '/' + name + ".glb"), textured);
        QCOMPARE(textured.images.size(), size_t(1));
        const tinygltf::Image &image = textured.images[0];
        QCOMPARE(image.mimeType, std::string("image/png"));
        QCOMPARE(image.name, std::string("file_0000"));
        const tinygltf::BufferView &view = textured.bufferViews[size_t(image.bufferView)];
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(textured.buffers[0].data.data() + view.byteOffset),
                            int(view.byteLength)),
                 png);
        QCOMPARE(textured.materials.size(), size_t(1));
        QCOMPARE(textured.materials[0].pbrMetallicRoughness.baseColorTexture.index, 0);
        QCOMPARE(textured.textures.at(0).source, 0);
        for (const tinygltf::Mesh &mesh : textured.meshes)
            QCOMPARE(mesh.primitives.at(0).material, 0);
        QCOMPARE(meshes.size(), plain.size());
        for (size_t m = 0; m < meshes.size(); ++m)
            QCOMPARE(meshes[m].triangles, plain[m].triangles);

        // The OBJ: its text with the two material lines, the library and the picture beside it.
        const QByteArray obj = readAll(outDir("objtex") + '/' + name + ".obj");
        QVERIFY(obj.startsWith("# Generated from Veloraze: Kroncall model file\n# Exported by VRZ:KR Bundle Explorer\n"
                               "mtllib " + name.toLatin1() + ".mtl\n\n"));
        // A copy, because replace() edits in place and obj is still needed to count its material
        // lines.
        QByteArray withoutMaterial = obj;
        withoutMaterial.replace("mtllib " + name.toLatin1() + ".mtl\n", "").replace("usemtl file_0000\n", "");
        QCOMPARE(withoutMaterial, readAll(outDir("obj") + '/' + name + ".obj"));
        // Once per node of the plain glb, including nodes without a mesh, rather than once per
        // file.
        QCOMPARE(obj.count("usemtl file_0000\n"), qsizetype(plain.size()));
        QCOMPARE(readAll(outDir("objtex") + '/' + name + ".png"), png);
        QVERIFY(readAll(outDir("objtex") + '/' + name + ".mtl").contains("newmtl file_0000\n"));
        QVERIFY(readAll(outDir("objtex") + '/' + name + ".mtl").endsWith("map_Kd " + name.toLatin1() + ".png\n"));
    }
    // One .obj per row plus a .mtl and a .png for each of the two textured models; a model without
    // a texture must add no such files.
    QCOMPARE(QDir(outDir("objtex")).entryList(QDir::Files).size(), int(m_Rows.size()) + 4);
}

void TestGltf::objUnchangedWithoutRepairs()
{
    // A model that needs no repair exports exactly the OBJ text it always had.
    BundleFile bundle;
    QVERIFY(bundle.open(m_Bundle));
    for (size_t row = 0; row < m_Rows.size(); ++row) {
        std::unique_ptr<CVRZModel> model(loadModel(bundle, int(row) + 1));
        QVERIFY(model);
        // Taken before repairForExport() gets the same model, so it is the text of the unrepaired
        // data.
        const QByteArray raw = model->objText();
        const bool repaired = repairForExport(*model).any();
        QCOMPARE(repaired, !m_Rows[row].note.isEmpty());
        if (!repaired)
            QCOMPARE(readAll(outDir("obj") + '/' + resourceBaseName(int(row) + 1) + ".obj"), raw);
    }
}

void TestGltf::validatorAcceptsEveryGlb()
{
    // Also a model of no meshes and one whose every mesh is empty, written directly.
    CVRZModel none;
    CVRZModel empties;
    empties.meshes.resize(2);
    for (const auto &[model, name] : {std::pair<CVRZModel *, const char *>{&none, "none.glb"}, {&empties, "empties.glb"}}) {
        const QString path = m_Dir.filePath(QLatin1String(name));
        QVERIFY(saveGlb(*model, path));
        m_Glbs << path;
    }
    // The plain exports and those of textures() give one glb per row each, and the two written
    // above make the rest. A smaller number means an earlier step did not deliver its files.
    QVERIFY(m_Glbs.size() >= 2 * int(m_Rows.size()) + 2);
    // A picture of no bytes is refused rather than written as an empty view.
    QString error;
    const GlbTexture nothing{QByteArray(), QStringLiteral("file_0000")};
    QVERIFY(glbBytes(empties, &nothing, &error).isEmpty());
    QCOMPARE(error, QStringLiteral("the texture file_0000 has no picture to embed"));
    // A false result with no failure recorded is taken to mean the tool is absent; a rejected glb
    // must stay a failure and not turn into a skip.
    if (!requireValidGltf(m_Glbs) && !QTest::currentTestFailed())
        QSKIP("the glTF validator is not installed");
}

void TestGltf::assimpReadsEveryGlb()
{
    const QString assimp = QStandardPaths::findExecutable(QStringLiteral("assimp"));
    if (assimp.isEmpty())
        QSKIP("assimp (assimp-utils) is not installed");
    for (const QString &glb : m_Glbs) {
        if (glb.contains(QLatin1String("none.glb")) || glb.contains(QLatin1String("empties.glb")))
            continue; // assimp refuses a scene without meshes, whatever its format
        QProcess process;
        process.start(assimp, {QStringLiteral("info"), glb});
        // No time limit. The result is also false when the program could not be started, so that
        // fails here rather than at the exit code.
        QVERIFY(process.waitForFinished(-1));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(process.exitCode() == 0, qPrintable(glb + '\n' + out + QString::fromUtf8(process.readAllStandardError())));
        // A zero exit code alone would not show that the meshes came through, so the listing must
        // also name one of the exported objects.
        QVERIFY2(out.contains(QLatin1String("(Object_0)")) || out.contains(QLatin1String("(Object_1)")),
                 qPrintable(glb + '\n' + out));
    }
}

// Runs with a core application and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestGltf)
#include "test_gltf.moc"
