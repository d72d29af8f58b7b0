// Model resources: stride deduction, vertex and strip decoding, the bounds on every count and
// offset of the header part, the loader, and the OBJ text and file.
#include "container/bundlefile.h"
#include "content/model.h"
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

using namespace vrz;
using namespace fixtures;

// QFETCH and addColumn need the pointer type registered with the meta-type system. The macro
// stands at global scope, before the test slots that use the type, because it specialises a
// template.
Q_DECLARE_METATYPE(std::shared_ptr<CVRZModel>)

namespace {

// The lines that open the exported text, whether or not a mesh follows. For a model without meshes
// they are the whole text, so the trailing blank line has to be part of them.
const QByteArray kTextHead = "# Generated from Veloraze: Kroncall model file\n"
                             "# Exported by VRZ:KR Bundle Explorer\n"
                             "\n";

// Gives the bit pattern of a float, so that values which compare equal or unordered as floats can
// still be told apart: -0 is 0x80000000 and +0 is 0, and a NaN shows its payload. memcpy avoids
// the undefined behaviour of a pointer cast.
quint32 floatBits(float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
// Writes corners in their stored order, so a comparison checks winding and starting corner as well
// as the set of indices. An empty list gives an empty string.
QString trianglesText(const std::vector<ModelTriangle> &triangles)
{
    QStringList parts;
    for (const ModelTriangle &t : triangles)
        parts << QStringLiteral("%1 %2 %3").arg(t.a).arg(t.b).arg(t.c);
    return parts.join(QLatin1Char(';'));
}
// Builds a vertex whose normal points along z. Its "vn" line is then "0 0 1", which cannot be
// confused with the "0 0 0" of a vertex that was only value-initialised.
ModelVertex vertex(float x, float y, float z, float u = 0, float v = 0)
{
    ModelVertex out;
    out.position[0] = x;
    out.position[1] = y;
    out.position[2] = z;
    out.normal[2] = 1;
    out.texCoord[0] = u;
    out.texCoord[1] = v;
    return out;
}
// Vertex i gets x = 1000 * i and y = -500 * i, while z alternates between the two ends of the
// 16-bit range, starting at -32768. The second texture half is 0x3C00 + i, that is 1 + i / 1024.
// The default u of 0x3800 is 0.5. x leaves the qint16 range from i = 33 on, so keep counts small
// where positions must stay distinct.
std::vector<ModelVertexIn> distinctVertices(int count, quint16 u = 0x3800)
{
    std::vector<ModelVertexIn> out;
    for (int i = 0; i < count; ++i) {
        ModelVertexIn v;
        v.x = qint16(1000 * i);
        v.y = qint16(-500 * i);
        v.z = qint16(i % 2 ? 32767 : -32768);
        v.u = u;
        v.v = quint16(0x3C00 + i);
        out.push_back(v);
    }
    return out;
}
// One mesh of ten vertices and a six-index strip: strip at body offset 0, descriptor at header
// offset 36, vertex records from body offset 32.
Resource oneMesh(int stride)
{
    ModelMeshIn mesh;
    mesh.vertices = distinctVertices(10);
    mesh.strip = {0, 1, 2, 3, 4, 5};
    mesh.stride = stride;
    return modelResource({mesh});
}
// The fixed 32 bytes of the header plus one 4-byte entry of the offset table. It holds only for a
// header with exactly one mesh, since each further entry pushes the descriptors back by 4.
constexpr int kDescriptor = 36;
// count meshes whose descriptors all point at the one descriptor of oneMesh(48), its strip widened
// to the whole body: each mesh reads the body about twice.
QByteArray aliasedMeshes(int count, const Resource &base)
{
    // The mesh count is 16 bits wide at offset 18 and the offset table starts at 32. The single
    // descriptor goes right behind the table, so its offset is the size of the header so far: 40
    // for two meshes, 44 for three.
    QByteArray header(32 + 4 * count, '\0');
    put16(header, 18, quint16(count));
    const int descriptor = header.size();
    for (int i = 0; i < count; ++i)
        put32(header, 32 + 4 * i, quint32(descriptor));
    QByteArray d = base.header.mid(kDescriptor, 112);
    // The field at 80 counts 16-bit indices, not bytes, hence the division by two. With the strip
    // offset at 0, the strip then covers the body from its first byte to its last.
    put32(d, 80, quint32(base.body.size() / 2));
    put32(d, 84, 0);
    return header + d;
}
constexpr int kVertexData = 32;
// The chars_format::general digits, composed the way the C library does them in the "C" locale.
QByteArray printfG(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", v);
    return QByteArray(buffer);
}
} // namespace

// Qt Test calls each slot whose name ends in _data before its partner and then runs the partner
// once for each row. The verification macros return from the slot on failure, so a test that
// changes process-wide state has to restore it before checking results.
class TestModel : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    // All tests write into the one temporary directory, which is removed with the test object.
    // File names therefore have to differ between tests, above all for a test that lists the
    // directory.
    QString path(const QString &name) const { return m_Dir.filePath(name); }

private slots:
    void deduceStride_data();
    void deduceStride();
    void halfValues_data();
    void halfValues();
    void decodeVertices_data();
    void decodeVertices();
    void strips_data();
    void strips();

    void load();
    void unknownLayoutKeepsModel();
    void malformedRefused_data();
    void malformedRefused();
    void loadModelFromBundle();

    void objLayout_data();
    void objLayout();
    void numberFormat_data();
    void numberFormat();
    void numbersMatchPrintfG();
    void textIgnoresLocale();
    void saveObj();
    void saveObjFailureKeepsExistingFile();
    void objReaderAcceptsExport();
};

// The rows fix the rule: a stride fits when count * stride, rounded up to a multiple of 32, equals
// the size, and the smallest fitting stride wins. 10 * 60 = 600 rounds up to 608, so 608 means 60.
// One vertex in 64 bytes would fit 36, 48, 52, 56, 60 and 64, so the answer is 36. Zero stands for
// no match.
void TestModel::deduceStride_data()
{
    QTest::addColumn<quint32>("count");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<int>("stride");
    QTest::newRow("10 x 48") << 10u << 480u << 48;
    QTest::newRow("10 x 60, padded to 608") << 10u << 608u << 60;
    QTest::newRow("10 vertices, 100 bytes: none") << 10u << 100u << 0;
    QTest::newRow("1 vertex, 64 bytes: smaller stride wins") << 1u << 64u << 36;
    QTest::newRow("10 x 36 padded to 384") << 10u << 384u << 36;
    // 360 is 10 * 36 exactly, yet it is refused because only the padded size, 384, counts as a
    // match.
    QTest::newRow("10 x 36 unpadded 360: none") << 10u << 360u << 0;
    QTest::newRow("10 x 52 padded to 544") << 10u << 544u << 52;
    QTest::newRow("10 x 56") << 10u << 576u << 56;
    QTest::newRow("10 x 64") << 10u << 640u << 64;
    QTest::newRow("0 vertices, 0 bytes") << 0u << 0u << 36;
    // The product is taken modulo 2^32: 0xFFFFFFFF * 36 leaves 0xFFFFFFDC, which rounds up to
    // 0xFFFFFFE0. A matching stride therefore does not prove that the records fit, and load needs
    // its own bound on them.
    QTest::newRow("count x 36 wraps 32 bits") << 0xFFFFFFFFu << 0xFFFFFFE0u << 36;
}

void TestModel::deduceStride()
{
    QFETCH(quint32, count);
    QFETCH(quint32, size);
    QFETCH(int, stride);
    QCOMPARE(deduceVertexStride(count, size), stride);
}

// The rows sit on the borders of the 16-bit format: one sign bit, five exponent bits and ten
// mantissa bits. Subnormals need a path of their own, because 0x03FF is 1023 * 2^-24 with no
// implicit leading one, while the next pattern, 0x0400, is the first normal number, 2^-14.
void TestModel::halfValues_data()
{
    QTest::addColumn<quint16>("half");
    QTest::addColumn<quint32>("bits");
    QTest::newRow("1") << quint16(0x3C00) << floatBits(1.0f);
    QTest::newRow("-2") << quint16(0xC000) << floatBits(-2.0f);
    QTest::newRow("smallest subnormal 2^-24") << quint16(0x0001) << floatBits(std::ldexp(1.0f, -24));
    QTest::newRow("largest subnormal") << quint16(0x03FF) << floatBits(std::ldexp(1023.0f, -24));
    QTest::newRow("smallest normal") << quint16(0x0400) << floatBits(std::ldexp(1.0f, -14));
    QTest::newRow("65504") << quint16(0x7BFF) << floatBits(65504.0f);
    QTest::newRow("+infinity") << quint16(0x7C00) << floatBits(std::numeric_limits<float>::infinity());
    QTest::newRow("-0") << quint16(0x8000) << 0x80000000u;
    QTest::newRow("+0") << quint16(0x0000) << 0u;
    // The mantissa moves up by 13 bits: 0x201 << 13 is 0x402000, and with the exponent bits
    // 0x7F800000 that makes 0x7FC02000.
    QTest::newRow("NaN keeps its payload") << quint16(0x7E01) << 0x7FC02000u;
    QTest::newRow("negative subnormal") << quint16(0x8200) << floatBits(-std::ldexp(1.0f, -15));
}

void TestModel::halfValues()
{
    QFETCH(quint16, half);
    QFETCH(quint32, bits);
    // Bits are compared because QCOMPARE on floats allows a tolerance and would accept +0 for -0,
    // or one NaN for another.
    QCOMPARE(floatBits(halfToFloat(half)), bits);
}

void TestModel::decodeVertices_data()
{
    QTest::addColumn<int>("stride");
    QTest::addColumn<float>("u");
    QTest::addColumn<float>("v");
    // Every record long enough carries halves at 40/42 (1, -2) and at 52/54 (0.5, 4): only the
    // stride decides which pair is read.
    QTest::newRow("36: none") << 36 << 0.0f << 0.0f;
    QTest::newRow("48: halves at 40 and 42") << 48 << 1.0f << -2.0f;
    QTest::newRow("52: none") << 52 << 0.0f << 0.0f;
    QTest::newRow("56: none") << 56 << 0.0f << 0.0f;
    QTest::newRow("60: halves at 52 and 54") << 60 << 0.5f << 4.0f;
    QTest::newRow("64: none") << 64 << 0.0f << 0.0f;
}

// Builds three records by hand at the given stride: coordinates at 0, 2 and 4, three normal floats
// at 8, 12 and 16, and the texture halves behind them. A coordinate becomes raw / 32767 * 8, so
// -32768 lands slightly below -8, at -8.000244.
void TestModel::decodeVertices()
{
    QFETCH(int, stride);
    QFETCH(float, u);
    QFETCH(float, v);
    const qint16 positions[3][3] = {{32767, 0, -32768}, {-32768, 32767, 0}, {1, -1, 16384}};
    const float expected[3][3] = {{8, 0, -8.000244f},
                                  {-8.000244f, 8, 0},
                                  {float(8.0 / 32767), float(-8.0 / 32767), float(8.0 * 16384 / 32767)}};
    const float normalA = -0.25f;
    // A NaN with a payload shows that the normal is copied as raw bits. Any rescaling or
    // normalising of it would also disturb the plain -0.25 and the record number beside it.
    const quint32 nanBits = 0x7FC00123u;
    QByteArray records(3 * stride, '\0');
    for (int i = 0; i < 3; ++i) {
        const int r = i * stride;
        for (int k = 0; k < 3; ++k)
            put16(records, r + 2 * k, quint16(positions[i][k]));
        put16(records, r + 6, 0x7777); // not a coordinate
        std::memcpy(records.data() + r + 8, &normalA, 4);
        put32(records, r + 12, nanBits);
        put32(records, r + 16, floatBits(float(i)));
        // The pair takes up bytes 40 to 43, so a 36-byte record has no room for it and writing it
        // would spill into the next record.
        if (stride >= 44) {
            put16(records, r + 40, 0x3C00);
            put16(records, r + 42, 0xC000);
        }
        // The second pair ends at byte 55, which makes 56 the shortest stride that can hold it.
        // The 56 and 64 rows thus carry both pairs and must still decode to zero.
        if (stride >= 56) {
            put16(records, r + 52, 0x3800);
            put16(records, r + 54, 0x4400);
        }
    }
    const ByteVector bytes = toVector(records);
    const std::vector<ModelVertex> out = CVRZModel::decodeVertices(bytes.data(), 3, stride);
    QCOMPARE(out.size(), size_t(3));
    for (int i = 0; i < 3; ++i) {
        const ModelVertex &vx = out[size_t(i)];
        for (int k = 0; k < 3; ++k)
            QVERIFY2(std::fabs(vx.position[k] - expected[i][k]) < 1e-6f, qPrintable(QString::number(positions[i][k])));
        // Record 0 holds 32767 in x and record 1 holds it in y, so the record number also picks
        // the right coordinate.
        if (i < 2)
            QCOMPARE(vx.position[i], 8.0f); // 32767 is exactly 8
        QCOMPARE(vx.normal[0], normalA);
        QCOMPARE(floatBits(vx.normal[1]), nanBits);
        QCOMPARE(vx.normal[2], float(i));
        QCOMPARE(vx.texCoord[0], u);
        QCOMPARE(vx.texCoord[1], v);
    }

    QVERIFY(CVRZModel::decodeVertices(bytes.data(), 0, stride).empty());
    // No known layout: the vertices exist, zero, and nothing is read.
    const std::vector<ModelVertex> unknown = CVRZModel::decodeVertices(nullptr, 4, 0);
    QCOMPARE(unknown.size(), size_t(4));
    // The bytes are compared rather than the fields, which covers position, normal and texture
    // coordinate at once and would also show a negative zero.
    for (const ModelVertex &z : unknown)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&z), sizeof(z)), QByteArray(sizeof(z), '\0'));
}

// The triangle at strip position i uses entries i, i + 1 and i + 2. At even positions it is
// written second, third, first, and at odd ones third, second, first, because the winding of a
// strip flips at every step. So 0 1 2 3 gives "1 2 0" and then "3 2 1".
void TestModel::strips_data()
{
    QTest::addColumn<QList<int>>("strip");
    QTest::addColumn<QString>("triangles");
    QTest::newRow("0 1 2 3") << QList<int>{0, 1, 2, 3} << QStringLiteral("1 2 0;3 2 1");
    // Positions 1 (1 2 2) and 2 (2 2 3) have a repeated corner and are dropped, but they still
    // count for the parity. The triangle 2 3 4 sits at position 3, which is odd, so it comes out
    // as "4 3 2". Counting only the triangles kept would turn it round.
    QTest::newRow("repeated index drops two") << QList<int>{0, 1, 2, 2, 3, 4} << QStringLiteral("1 2 0;4 3 2");
    QTest::newRow("no indices") << QList<int>{} << QString();
    QTest::newRow("one index") << QList<int>{5} << QString();
    QTest::newRow("two indices") << QList<int>{5, 6} << QString();
    QTest::newRow("0xFFFF is a vertex, not a restart") << QList<int>{0xFFFF, 0, 1, 2}
                                                        << QStringLiteral("0 1 65535;2 1 0");
    QTest::newRow("all degenerate") << QList<int>{3, 3, 3, 3} << QString();
}

void TestModel::strips()
{
    QFETCH(QList<int>, strip);
    QFETCH(QString, triangles);
    // One byte in, so an index is never 2-aligned: offsets in the body part are arbitrary.
    QByteArray bytes(1 + 2 * strip.size(), '\x55');
    // The indices are stored from byte 1 on, matching the data() + 1 passed to the decoder below.
    for (int i = 0; i < strip.size(); ++i)
        put16(bytes, 1 + 2 * i, quint16(strip[i]));
    const ByteVector v = toVector(bytes);
    QCOMPARE(trianglesText(CVRZModel::stripToTriangles(v.data() + 1, quint32(strip.size()))), triangles);
}

void TestModel::load()
{
    ModelMeshIn a;
    a.vertices = distinctVertices(4);
    a.strip = {0, 1, 2, 3};
    a.stride = 48;
    ModelMeshIn b;
    // 0xB800 is -0.5, unlike the 0.5 of the first mesh, so texture coordinates taken from the
    // wrong mesh would show up.
    b.vertices = distinctVertices(10, 0xB800);
    b.strip = {0, 1, 2};
    b.stride = 60;
    // The empty mesh sits between two filled ones to show that it keeps its place in the list.
    // Dropping it would shift the index of the mesh after it, and with it the group names in the
    // export.
    ModelMeshIn empty;
    empty.stride = 36;
    const Resource r = modelResource({a, empty, b});

    CVRZModel model;
    model.meshes.resize(7); // a second load replaces what the first left
    QVERIFY(model.load(toVector(r.header), toVector(r.body)));
    QCOMPARE(model.meshes.size(), size_t(3));
    QCOMPARE(model.meshes[0].vertexStride, 48);
    QCOMPARE(model.meshes[0].vertices.size(), size_t(4));
    QCOMPARE(trianglesText(model.meshes[0].triangles), QStringLiteral("1 2 0;3 2 1"));
    // Vertex 3 has the raw x 3000, and its odd index gives it the raw z 32767, which is 8.
    QCOMPARE(model.meshes[0].vertices[3].position[0], float(3000.0 / 32767.0 * 8.0));
    QCOMPARE(model.meshes[0].vertices[3].position[2], 8.0f);
    QCOMPARE(model.meshes[0].vertices[2].texCoord[0], 0.5f);
    QCOMPARE(model.meshes[0].vertices[2].texCoord[1], halfToFloat(0x3C02));
    QCOMPARE(model.meshes[1].vertexStride, 36); // 0 x 36 = 0 bytes
    QVERIFY(model.meshes[1].vertices.empty());
    QVERIFY(model.meshes[1].triangles.empty());
    QCOMPARE(model.meshes[2].vertexStride, 60);
    QCOMPARE(model.meshes[2].vertices[1].texCoord[0], -0.5f);
    QCOMPARE(trianglesText(model.meshes[2].triangles), QStringLiteral("1 2 0"));

    // A header that announces no meshes is valid. It succeeds and leaves an empty model, so the
    // three meshes loaded before must be gone.
    const Resource none = modelResource({});
    QVERIFY(model.load(toVector(none.header), toVector(none.body)));
    QVERIFY(model.meshes.empty());
}

// A mesh whose stride cannot be deduced does not make load fail. It keeps its vertex count with
// zeroed vertices and its triangles stay decoded, because face references in the export are
// numbered across all meshes and would shift if those vertices were missing.
void TestModel::unknownLayoutKeepsModel()
{
    ModelMeshIn odd;
    odd.vertices = distinctVertices(10);
    odd.stride = 48;
    odd.vertexDataSize = 100; // matches no stride
    odd.strip = {0, 1, 2};
    ModelMeshIn next;
    next.vertices = distinctVertices(3);
    next.strip = {0, 1, 2};
    const Resource r = modelResource({odd, next});

    CVRZModel model;
    QVERIFY(model.load(toVector(r.header), toVector(r.body)));
    QCOMPARE(model.meshes.size(), size_t(2));
    QCOMPARE(model.meshes[0].vertexStride, 0);
    QCOMPARE(model.meshes[0].vertices.size(), size_t(10));
    for (const ModelVertex &v : model.meshes[0].vertices)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&v), sizeof(v)), QByteArray(sizeof(v), '\0'));
    QCOMPARE(trianglesText(model.meshes[0].triangles), QStringLiteral("1 2 0"));
    // The next mesh exports intact, its faces counted past the ten placeholders.
    QCOMPARE(model.meshes[1].vertices[1].position[0], float(1000.0 / 32767.0 * 8.0));
    const QByteArray text = model.objText();
    QVERIFY(text.contains("g Object_1\nv 0 0 -8.00024\nv 0.244148 -0.122074 8\n"));
    // References are one-based and continue over the meshes: the triangle 1 2 0 becomes 1 + 10 + 1
    // = 12, then 13, then 11.
    QVERIFY(text.contains("f 12/12/12 13/13/13 11/11/11\n# 1 faces\n\n"));
}

// Each row changes one or two fields of a header that loads. Within a descriptor the vertex count
// is at 28, the index count at 80, the strip offset at 84, the vertex offset at 96 and the vertex
// data size at 104, so a descriptor needs 108 bytes. Many rows come in pairs, the last value
// accepted and the first refused.
void TestModel::malformedRefused_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");

    const Resource base = oneMesh(48);
    const QByteArray h = base.header;
    const QByteArray b = base.body;
    auto patched = [&h](int offset, quint32 value) {
        QByteArray out = h;
        put32(out, offset, value);
        return out;
    };
    auto patched2 = [&patched](int o1, quint32 v1, int o2, quint32 v2) {
        QByteArray out = patched(o1, v1);
        put32(out, o2, v2);
        return out;
    };

    QTest::newRow("intact") << h << b << true;
    QTest::newRow("header shorter than the mesh table") << h.left(31) << b << false;
    QTest::newRow("header of 20 bytes") << h.left(20) << b << false;
    QByteArray noMeshes(32, '\0');
    QTest::newRow("32-byte header, no meshes") << noMeshes << QByteArray() << true;
    QByteArray manyMeshes = h;
    put16(manyMeshes, 18, 30); // a table of 30 offsets needs 152 bytes, the header has 148
    QTest::newRow("offset table past the end") << manyMeshes << b << false;
    QTest::newRow("descriptor one byte short") << h.left(kDescriptor + 107) << b << false;
    QTest::newRow("descriptor ends at the last field") << h.left(kDescriptor + 108) << b << true;
    // In 32 bits, 0xFFFFFFF0 + 108 wraps to 92, which lies inside the 148-byte header. The end has
    // to be worked out in wider arithmetic, or by subtraction, for the refusal to hold.
    QTest::newRow("descriptor offset past the end") << patched(32, 0xFFFFFFF0u) << b << false;

    // Six indices take 12 bytes, so size - 12 is the last offset at which the strip fits.
    QTest::newRow("strip one byte past the end") << patched(kDescriptor + 84, quint32(b.size() - 11)) << b << false;
    QTest::newRow("strip ends at the end") << patched(kDescriptor + 84, quint32(b.size() - 12)) << b << true;
    QTest::newRow("strip offset 0xFFFFFFFF") << patched(kDescriptor + 84, 0xFFFFFFFFu) << b << false;
    // 0x80000000 indices of two bytes each make 2^32 bytes, which is 0 in 32 bits and would look
    // like an empty strip.
    QTest::newRow("strip length wraps 32 bits") << patched(kDescriptor + 80, 0x80000000u) << b << false;
    // With nothing to read, the offset is not checked. The empty vertex list below follows the
    // same rule.
    QTest::newRow("empty strip, offset unused")
        << patched2(kDescriptor + 80, 0, kDescriptor + 84, 0xFFFFFFFFu) << b << true;

    // This is the wrapped size from the stride test: 36 is deduced, and only the bound on the
    // records, about 154 GB of them, refuses the mesh.
    QTest::newRow("vertexCount 0xFFFFFFFF, stride 36 by wrap-around")
        << patched2(kDescriptor + 28, 0xFFFFFFFFu, kDescriptor + 104, 0xFFFFFFE0u) << b << false;
    // 100 is no multiple of 32, so no stride matches, whatever the count. Without a bound of its
    // own, this path would try to allocate over four billion placeholder vertices.
    QTest::newRow("vertexCount 0xFFFFFFFF, no layout")
        << patched2(kDescriptor + 28, 0xFFFFFFFFu, kDescriptor + 104, 100) << b << false;
    QTest::newRow("vertex offset 0xFFFFFFFF") << patched(kDescriptor + 96, 0xFFFFFFFFu) << b << false;
    QTest::newRow("empty vertex list, offset unused")
        << patched2(kDescriptor + 28, 0, kDescriptor + 96, 0xFFFFFFFFu) << b << true;
    // With no layout nothing is read, but each vertex must still have room for a position.
    const quint32 roomFor = quint32(b.size() - kVertexData) / 6;
    // A position is three 16-bit values, hence the 6 bytes for each vertex. A body of 512 bytes
    // would give (512 - 32) / 6 = 80 vertices.
    QTest::newRow("no layout, as many vertices as the body can hold")
        << patched2(kDescriptor + 28, roomFor, kDescriptor + 104, 100) << b << true;
    QTest::newRow("no layout, one vertex more")
        << patched2(kDescriptor + 28, roomFor + 1, kDescriptor + 104, 100) << b << false;

    // Meshes may share data, but not without limit.
    QTest::newRow("two meshes reading all the body") << aliasedMeshes(2, base) << b << true;
    // Each mesh passes the checks on its own offsets here, so only a limit on the total over all
    // meshes can refuse the file. Two such meshes are accepted and three are not.
    QTest::newRow("three meshes reading all the body") << aliasedMeshes(3, base) << b << false;
    // 65535 is the largest count that the 16-bit field holds. The header is then only 32 + 4 *
    // 65535 + 112 = 262284 bytes, but it asks for 65535 readings of the same body.
    QTest::newRow("65535 meshes on one descriptor") << aliasedMeshes(65535, base) << b << false;

    // The last record needs exactly the bytes its layout reads, not the whole stride.
    for (int stride : {36, 48, 52, 60, 64}) {
        // The bytes read end behind the last field used: 44 with halves at 40 and 42, 56 with
        // halves at 52 and 54, and 20 for the other layouts, where the normal comes last. With
        // stride 48 the body must reach 32 + 9 * 48 + 44 = 508 bytes. The size field of the
        // descriptor is left as it was, so it is the length of the body that decides.
        const Resource r = oneMesh(stride);
        const int read = stride == 48 ? 44 : stride == 60 ? 56 : 20;
        const int end = kVertexData + 9 * stride + read;
        QTest::addRow("stride %d, last record one byte short", stride) << r.header << r.body.left(end - 1) << false;
        QTest::addRow("stride %d, last record just fits", stride) << r.header << r.body.left(end) << true;
    }
}

void TestModel::malformedRefused()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    const Resource good = oneMesh(48);
    CVRZModel model;
    QVERIFY(model.load(toVector(good.header), toVector(good.body)));
    QCOMPARE(model.load(toVector(header), toVector(body)), accepted);
    // Refused whole: nothing of the earlier model or of the bad one is left to export.
    if (!accepted)
        QVERIFY(model.meshes.empty());
}

void TestModel::loadModelFromBundle()
{
    Resource model = oneMesh(60);
    Resource texture = textureResource(kDXT1, 4, 4, dxt1Block(1, 2, 3));
    Resource material;
    material.type = 2;
    material.header = QByteArray(64, 'm');
    material.body = QByteArray(64, 'n');
    Resource noBody = model;
    noBody.hasBody = false;
    Resource badBody = model;
    // The two bytes are a usual zlib header, and what follows is not compressed data, so a check
    // of the first bytes alone would not catch it. The space after \x9c also ends the hex escape
    // in the literal.
    badBody.storedBody = QByteArray("\x78\x9c not a stream");
    Resource badHeader = model;
    badHeader.storedHeader = QByteArray("\x78\x9c not a stream");
    Resource malformed = model;
    // This resource unpacks without error, and it is load that refuses it, because the strip
    // offset lies past the end of the body.
    put32(malformed.header, kDescriptor + 84, 0xFFFFFFF0u);
    // Header and body are those of a valid model, so only the resource type can make loadModel
    // return null here.
    Resource materialTyped = model;
    materialTyped.type = 2;
    QVERIFY(writeFile(path(QStringLiteral("m.bndl")),
                      buildBundle({model, texture, material, noBody, badBody, badHeader, malformed, materialTyped})));

    BundleFile bundle;
    QVERIFY(!std::unique_ptr<CVRZModel>(loadModel(bundle, 0))); // nothing open
    QVERIFY(bundle.open(path(QStringLiteral("m.bndl"))));
    // The caller owns the returned model, so each call in this test is wrapped in a unique_ptr,
    // including those expected to give null.
    std::unique_ptr<CVRZModel> loaded(loadModel(bundle, 0));
    QVERIFY(loaded);
    QCOMPARE(loaded->meshes.size(), size_t(1));
    QCOMPARE(loaded->meshes[0].vertexStride, 60);
    QCOMPARE(loaded->meshes[0].vertices.size(), size_t(10));
    QCOMPARE(loaded->meshes[0].vertices[0].texCoord[0], 0.5f);
    QCOMPARE(trianglesText(loaded->meshes[0].triangles), QStringLiteral("1 2 0;3 2 1;3 4 2;5 4 3"));
    // The indices follow the list given to buildBundle: 1 texture, 2 material, 3 no body, 4 bad
    // body, 5 bad header, 6 malformed, 7 wrong type. -1 and 8 lie just outside the eight
    // resources.
    for (int index : {-1, 1, 2, 3, 4, 5, 6, 7, 8})
        QVERIFY2(!std::unique_ptr<CVRZModel>(loadModel(bundle, index)), qPrintable(QString::number(index)));
}

void TestModel::objLayout_data()
{
    QTest::addColumn<std::shared_ptr<CVRZModel>>("model");
    QTest::addColumn<QByteArray>("text");

    auto none = std::make_shared<CVRZModel>();
    QTest::newRow("no meshes") << none << kTextHead;

    // Each of the four sections writes its count line even when it is empty, so the text has the
    // same shape for every mesh.
    auto empty = std::make_shared<CVRZModel>();
    empty->meshes.resize(1);
    QTest::newRow("one empty mesh") << empty
                                    << kTextHead
                                           + "g Object_0\n# 0 vertexes\n\n# 0 texcoords\n\n# 0 normals\n\n# 0 faces\n\n";

    auto two = std::make_shared<CVRZModel>();
    two->meshes.resize(2);
    two->meshes[0].vertices = {vertex(0, 0, 0), vertex(8, 0.5f, -8.000244f, 1, 0.25f), vertex(-0.0f, 0, 1)};
    two->meshes[0].triangles = {{1, 2, 0}};
    two->meshes[1].vertices = {vertex(1, 2, 3), vertex(4, 5, 6), vertex(7, 8, 9), vertex(0.0001f, 1e-5f, 1e6f)};
    // The first mesh has 3 vertices, so index 0 here becomes 0 + 3 + 1 = 4, and the second
    // triangle, 3 2 1, becomes 7 6 5.
    two->meshes[1].triangles = {{0, 1, 2}, {3, 2, 1}};
    two->meshes[1].vertices[3].normal[0] = -1;
    QTest::newRow("two meshes of 3 and 4 vertices")
        << two
        << kTextHead
               + "g Object_0\n"
                 "v 0 0 0\nv 8 0.5 -8.00024\nv -0 0 1\n# 3 vertexes\n\n"
                 "vt 0 0\nvt 1 0.25\nvt 0 0\n# 3 texcoords\n\n"
                 "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\n# 3 normals\n\n"
                 "f 2/2/2 3/3/3 1/1/1\n# 1 faces\n\n"
                 "g Object_1\n"
                 "v 1 2 3\nv 4 5 6\nv 7 8 9\nv 0.0001 1e-05 1e+06\n# 4 vertexes\n\n"
                 "vt 0 0\nvt 0 0\nvt 0 0\nvt 0 0\n# 4 texcoords\n\n"
                 "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn -1 0 1\n# 4 normals\n\n"
                 "f 4/4/4 5/5/5 6/6/6\nf 7/7/7 6/6/6 5/5/5\n# 2 faces\n\n";

    // References past 65535 once earlier meshes hold many vertices.
    auto big = std::make_shared<CVRZModel>();
    big->meshes.resize(2);
    // Strip indices are 16 bits wide, but references are not: 0xFFFF + 70000 + 1 = 135536. The
    // second mesh has a single vertex, so this row also shows that objText writes the references
    // 0xFFFF and 7 as they stand, without comparing them with the vertex count.
    big->meshes[0].vertices.resize(70000);
    big->meshes[1].vertices.resize(1);
    big->meshes[1].triangles = {{0, 0xFFFF, 7}};
    QTest::newRow("references past 16 bits")
        << big
        << kTextHead + "g Object_0\n" + QByteArray("v 0 0 0\n").repeated(70000) + "# 70000 vertexes\n\n"
               + QByteArray("vt 0 0\n").repeated(70000) + "# 70000 texcoords\n\n"
               + QByteArray("vn 0 0 0\n").repeated(70000) + "# 70000 normals\n\n# 0 faces\n\n"
               + "g Object_1\nv 0 0 0\n# 1 vertexes\n\nvt 0 0\n# 1 texcoords\n\nvn 0 0 0\n# 1 normals\n\n"
                 "f 70001/70001/70001 135536/135536/135536 70008/70008/70008\n# 1 faces\n\n";
}

void TestModel::objLayout()
{
    QFETCH(std::shared_ptr<CVRZModel>, model);
    QFETCH(QByteArray, text);
    const QByteArray out = model->objText();
    QCOMPARE(out, text);
    QVERIFY(out.endsWith("\n\n"));
    QVERIFY(!out.contains('\r'));
}

// The expected texts follow "%g": six significant digits without trailing zeros, and scientific
// notation once the rounded exponent is below -4 or above 5.
void TestModel::numberFormat_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("0.5") << 0.5f << QByteArray("0.5");
    QTest::newRow("8") << 8.0f << QByteArray("8");
    QTest::newRow("-8.000244") << float(-32768.0 / 32767.0 * 8.0) << QByteArray("-8.00024");
    QTest::newRow("0.0001") << 0.0001f << QByteArray("0.0001");
    QTest::newRow("0") << 0.0f << QByteArray("0");
    QTest::newRow("-0") << -0.0f << QByteArray("-0");
    QTest::newRow("six digits, rounded") << 0.244148f << QByteArray("0.244148");
    QTest::newRow("999999") << 999999.0f << QByteArray("999999");
    // A float holds 123456.5 exactly, so this is a true tie and goes to the even neighbour,
    // 123456. The next row goes up to 123458 by the same rule. Rounding halves away from zero
    // would fail here.
    QTest::newRow("123456.5 ties to even") << 123456.5f << QByteArray("123456");
    QTest::newRow("123457.5 ties to even") << 123457.5f << QByteArray("123458");
    QTest::newRow("999998.5 ties to even") << 999998.5f << QByteArray("999998");
    // The notation has to be chosen after rounding: 999999.5 has exponent 5, but it rounds to
    // 1000000, whose exponent is 6.
    QTest::newRow("999999.5 rounds into scientific") << 999999.5f << QByteArray("1e+06");
    QTest::newRow("9.999996 rounds to 10") << 9.999996f << QByteArray("10");
    QTest::newRow("0.1 as a float") << 0.1f << QByteArray("0.1");
    QTest::newRow("0.000123456789") << 0.000123456789f << QByteArray("0.000123457");
    QTest::newRow("-0.0001 as a float") << -0.0001f << QByteArray("-0.0001");
    QTest::newRow("123456.7 rounds to an integer") << 123456.7f << QByteArray("123457");
    QTest::newRow("1e6 goes scientific") << 1e6f << QByteArray("1e+06");
    QTest::newRow("below 0.0001 goes scientific") << 0.00001f << QByteArray("1e-05");
    QTest::newRow("-1234567") << -1234567.0f << QByteArray("-1.23457e+06");
    QTest::newRow("half subnormal") << std::ldexp(1.0f, -24) << QByteArray("5.96046e-08");
    QTest::newRow("largest float") << std::numeric_limits<float>::max() << QByteArray("3.40282e+38");
    QTest::newRow("smallest subnormal float") << std::numeric_limits<float>::denorm_min() << QByteArray("1.4013e-45");
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << QByteArray("inf");
    QTest::newRow("-infinity") << -std::numeric_limits<float>::infinity() << QByteArray("-inf");
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << QByteArray("nan");
}

void TestModel::numberFormat()
{
    QFETCH(float, value);
    QFETCH(QByteArray, text);
    CVRZModel model;
    model.meshes.resize(1);
    // The value is placed in a position, a texture coordinate and a normal, so that each of the
    // three kinds of line is checked for the same text.
    model.meshes[0].vertices = {vertex(value, 1, 2, value, 3)};
    model.meshes[0].vertices[0].normal[1] = value;
    const QByteArray out = model.objText();
    QVERIFY2(out.contains("\nv " + text + " 1 2\n"), out.constData());
    QVERIFY2(out.contains("\nvt " + text + " 3\n"), out.constData());
    QVERIFY2(out.contains("\nvn 0 " + text + " 1\n"), out.constData());
}

void TestModel::numbersMatchPrintfG()
{
    // Every position the game can store and every half texture coordinate, against the C library's
    // "%g" in the "C" locale.
    const std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
    // The expected texts come from snprintf, which would write a decimal comma under some locales.
    // The old name was copied into a string first, because a later setlocale call may overwrite
    // the buffer it returns.
    std::setlocale(LC_NUMERIC, "C");
    // Then floats spread over every exponent a coordinate can have.
    CVRZModel model;
    model.meshes.resize(1);
    std::vector<ModelVertex> &vs = model.meshes[0].vertices;
    vs.resize(65536 + 200000);
    for (int i = 0; i < 65536; ++i) {
        // The cast maps 32768..65535 to -32768..-1, so every stored coordinate occurs once. The
        // same loop counter, taken as a half, covers all 65536 patterns, including both infinities
        // and the NaNs of either sign.
        vs[size_t(i)].position[0] = float(double(qint16(i)) / 32767.0 * 8.0);
        vs[size_t(i)].texCoord[0] = halfToFloat(quint16(i));
    }
    for (quint32 i = 0; i < 200000; ++i) {
        // The step is 10758967, more than the 2^23 patterns that share one exponent, so
        // neighbouring samples have different exponents. It is odd, so no pattern repeats, and the
        // unsigned product wraps round the 32-bit range about 501 times.
        const quint32 bits = 0x00000001u + i * 10663u * 1009u; // walks all exponents, both signs
        float f;
        std::memcpy(&f, &bits, 4);
        vs[65536 + i].position[0] = f;
        vs[65536 + i].texCoord[0] = f * 0.001f;
    }
    const QByteArray text = model.objText();
    const QList<QByteArray> lines = text.split('\n');
    int v = 0;
    int vt = 0;
    for (const QByteArray &line : lines) {
        // The space in the prefix matters, since "vt" and "vn" lines also begin with a v. Only x
        // and u were set, so the other numbers on each line are 0.
        if (line.startsWith("v ")) {
            const QByteArray expected = "v " + printfG(vs[size_t(v)].position[0]) + " 0 0";
            QCOMPARE(line, expected);
            ++v;
        } else if (line.startsWith("vt ")) {
            const QByteArray expected = "vt " + printfG(vs[size_t(vt)].texCoord[0]) + " 0";
            QCOMPARE(line, expected);
            ++vt;
        }
    }
    std::setlocale(LC_NUMERIC, oldNumeric.c_str());
    // The counts show that each of the 65536 + 200000 vertices was compared. Without them, a text
    // with no matching lines would pass.
    QCOMPARE(v, 265536);
    QCOMPARE(vt, 265536);
}

void TestModel::textIgnoresLocale()
{
    CVRZModel model;
    model.meshes.resize(1);
    model.meshes[0].vertices = {vertex(0.5f, -8.000244f, 1234.5f, 0.25f, 1e-5f)};
    // The two checks that follow pin this text to decimal points. Otherwise two results with the
    // same wrong separator would still compare equal.
    const QByteArray expected = model.objText();
    QVERIFY(expected.contains("\nv 0.5 -8.00024 1234.5\n"));
    QVERIFY(expected.contains("\nvt 0.25 1e-05\n"));

    const QLocale oldDefault;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QByteArray underQtGerman = model.objText();
    // The default locale is put back before the comparison, because a failing QCOMPARE leaves the
    // function at once.
    QLocale::setDefault(oldDefault);
    QCOMPARE(underQtGerman, expected);

    const std::string oldC = std::setlocale(LC_ALL, nullptr);
    const char *found = nullptr;
    // Qt's default locale and the C library's are separate settings, so the second needs its own
    // test. Installed locales and the spelling of their names differ between systems, so the first
    // one that can be set is used.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "nl_NL.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            found = name;
            break;
        }
    }
    if (!found)
        QSKIP("no locale with a decimal comma is installed");
    // The probe shows that the C library really writes a comma while objText runs. Without it, the
    // test could pass under a locale that changes nothing.
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%g", 0.5);
    const QByteArray probeText(probe);
    const QByteArray underCGerman = model.objText();
    std::setlocale(LC_ALL, oldC.c_str());
    QCOMPARE(probeText, QByteArray("0,5")); // the locale really has a decimal comma
    QCOMPARE(underCGerman, expected);
}

void TestModel::saveObj()
{
    CVRZModel model;
    model.meshes.resize(1);
    model.meshes[0].vertices = {vertex(1, 2, 3), vertex(4, 5, 6), vertex(7, 8, 9)};
    model.meshes[0].triangles = {{0, 1, 2}};
    const QString target = path(QStringLiteral("file_0005.obj"));
    // The old file is much longer than the new text, so any part of it left at the end would make
    // the comparison fail.
    QVERIFY(fixtures::writeFile(target, QByteArray(100000, 'x'))); // replaced, not overwritten in place
    QVERIFY(model.saveObj(target));
    QCOMPARE(readAll(target), model.objText());

    // saveObj does not create missing directories. It reports failure and leaves nothing behind,
    // and a directory in the place of the target also stays as it was.
    const QString inMissingDir = path(QStringLiteral("missing/file_0005.obj"));
    QVERIFY(!model.saveObj(inMissingDir));
    QVERIFY(!QFile::exists(inMissingDir));
    const QString directory = path(QStringLiteral("adir"));
    QVERIFY(QDir().mkpath(directory));
    QVERIFY(!model.saveObj(directory));
    QVERIFY(QFileInfo(directory).isDir());
}

void TestModel::saveObjFailureKeepsExistingFile()
{
    CVRZModel model;
    model.meshes.resize(1);
    // Even zeroed vertices give lines of 8, 7 and 9 bytes, about 120000 bytes in all, far beyond
    // the 4096 allowed below.
    model.meshes[0].vertices.resize(5000);
    const QString target = path(QStringLiteral("keep.obj"));
    QVERIFY(fixtures::writeFile(target, "old contents"));

    // A file size limit makes the write fail part way even for root, as a full disk would.
    struct rlimit old;
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    struct rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
    // again without privileges.
    limited.rlim_cur = 4096;
    // SIGXFSZ would end the process by default. When it is ignored, the write that passes the
    // limit returns an error, which saveObj can then report.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    const bool saved = model.saveObj(target);
    // Limit and handler are restored before the checks, which may return early. The limit applies
    // to the whole process and would otherwise also hit later tests and a log written to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved);
    QCOMPARE(readAll(target), QByteArray("old contents"));
    // The trailing * also matches names that only begin with keep.obj, so a partly written
    // temporary file left beside the target would be found.
    QCOMPARE(QDir(m_Dir.path()).entryList(QStringList{QStringLiteral("keep.obj*")}, QDir::Files),
             QStringList{QStringLiteral("keep.obj")});
}

void TestModel::objReaderAcceptsExport()
{
    const QString assimp = QStandardPaths::findExecutable(QStringLiteral("assimp"));
    if (assimp.isEmpty())
        QSKIP("assimp (assimp-utils) is not installed");

    // Distinct positions and one texture coordinate for all: the reader then joins the corners
    // that share a reference into exactly the vertices written.
    ModelMeshIn quad;
    quad.vertices = distinctVertices(4);
    quad.strip = {0, 1, 2, 3};
    quad.stride = 48;
    ModelMeshIn strip;
    strip.vertices = distinctVertices(5);
    // Shifting y by 7 keeps the two meshes apart and sets the extremes checked at the end: the
    // largest y is 7 / 32767 * 8 = 0.001709, and the smallest is (-2000 + 7) / 32767 * 8 =
    // -0.486587.
    for (ModelVertexIn &v : strip.vertices)
        v.y = qint16(v.y + 7);
    for (ModelMeshIn *mesh : {&quad, &strip}) {
        for (ModelVertexIn &v : mesh->vertices)
            v.v = 0x3C00;
    }
    strip.strip = {0, 1, 2, 2, 3, 4}; // two degenerate triangles dropped
    strip.stride = 60;
    const Resource r = modelResource({quad, strip});
    CVRZModel model;
    QVERIFY(model.load(toVector(r.header), toVector(r.body)));
    const QString target = path(QStringLiteral("file_0001.obj"));
    QVERIFY(model.saveObj(target));

    QProcess process;
    process.start(assimp, {QStringLiteral("info"), target});
    // -1 waits without a time limit. The call also returns false if the program could not be
    // started.
    QVERIFY(process.waitForFinished(-1));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(process.exitCode() == 0, qPrintable(out + QString::fromUtf8(process.readAllStandardError())));
    // Reads the number after a label at the start of a line in the reader's report. A missing
    // label gives -1, which equals none of the expected counts.
    auto field = [&out](const QString &name) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^%1:\\s+(\\d+)\\s*$").arg(name), QRegularExpression::MultilineOption)
                .match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    QCOMPARE(field(QStringLiteral("Meshes")), 2);
    // Four and five vertices, and two triangles from each strip. All nine vertices are used by
    // some face, so none is lost when the reader builds its meshes from the references.
    QCOMPARE(field(QStringLiteral("Vertices")), 9);
    QCOMPARE(field(QStringLiteral("Faces")), 4);
    QVERIFY2(out.contains(QStringLiteral("(Object_0): [4 / 0 / 2 |")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("(Object_1): [5 / 0 / 2 |")), qPrintable(out));
    // The numbers were read as numbers: the extremes of the two meshes' positions.
    QVERIFY2(out.contains(QStringLiteral("(0.000000 -0.486587 -8.000240)")), qPrintable(out));
    // x is 4000 / 32767 * 8 = 0.976592, from the fifth vertex of the second mesh. The smallest z
    // above reads -8.000240, not -8.000244, because the file holds only the six digits -8.00024.
    QVERIFY2(out.contains(QStringLiteral("(0.976592 0.001709 8.000000)")), qPrintable(out));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to stay,
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestModel)
#include "test_model.moc"
