#include "content/model.h"

#include "container/atomicfile.h"
#include "container/bundlefile.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace vrz {

namespace {

using namespace ModelLayout;
constexpr quint64 kDescriptorBytesRead = kVertexDataSizeField + 4;

// A record of a layout we do not know is not read, but it still holds at least a position of three
// 16-bit values; counting that much per vertex keeps a garbage vertexCount from allocating more
// than a few times the body's size.
constexpr quint64 kSmallestRecord = 6;

// Meshes may share body data (several strips over one vertex buffer), but descriptors that all point
// at the same bytes must not multiply a small body into an unbounded model: all meshes together
// may read at most this many times the body's size.
constexpr quint64 kBodyReadsAllowed = 4;

constexpr qint32 kStrides[] = {36, 48, 52, 56, 60, 64};

quint16 read16(const quint8 *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 read32(const quint8 *p)
{
    return qFromLittleEndian<quint32>(p);
}


float decodePosition(const quint8 *p)
{
    return float(double(qint16(read16(p))) / 32767.0 * 8.0);
}

// Written through a raw pointer, with the room checked once per line rather than once per number;
// grows by doubling should the estimate fall short.
class TextBuffer
{
public:
    explicit TextBuffer(qsizetype estimate) { m_Bytes.resize(estimate); }

    char *room(qsizetype bytes)
    {
        if (m_Bytes.size() - m_Used < bytes)
            m_Bytes.resize(std::max(m_Bytes.size() * 2, m_Used + bytes));
        return m_Bytes.data() + m_Used;
    }
    void advance(char *end) { m_Used = end - m_Bytes.constData(); }
    QByteArray take()
    {
        m_Bytes.resize(m_Used);
        return std::move(m_Bytes);
    }

private:
    QByteArray m_Bytes;
    qsizetype m_Used = 0;
};

// Enough for any line: a face line holds nine integers of at most 20 digits, a vertex line three
// numbers of at most 13 characters.
constexpr qsizetype kLineRoom = 256;
constexpr int kNumberRoom = 32;

char *put(char *p, const char *text, size_t length)
{
    std::memcpy(p, text, length);
    return p + length;
}
template<size_t N>
char *put(char *p, const char (&text)[N])
{
    return put(p, text, N - 1);
}

char *putInteger(char *p, quint64 v)
{
    return std::to_chars(p, p + kNumberRoom, v).ptr;
}

// Six significant digits, point as separator, fixed or scientific: to_chars with a precision is
// defined as printf's "%g" in the "C" locale, whatever the program's locale, and composes the OBJ
// text faster than snprintf does (vrzbench: BM_ObjText against BM_SnprintfObjText).
char *putCoordinate(char *p, float v)
{
    return std::to_chars(p, p + kNumberRoom, double(v), std::chars_format::general, 6).ptr;
}

char *putCountComment(char *p, quint64 count, const char *what, size_t whatLength)
{
    p = put(p, "# ");
    p = putInteger(p, count);
    p = put(p, what, whatLength);
    return put(p, "\n\n");
}

// One line per vertex of one of its fields ("v x y z", "vt u v", "vn x y z"), then the comment that
// counts them.
template <auto field, size_t K, size_t C>
void putVertexLines(TextBuffer &out, const std::vector<ModelVertex> &vertices, const char (&keyword)[K],
                    const char (&counted)[C])
{
    char *p;
    for (const ModelVertex &v : vertices) {
        p = out.room(kLineRoom);
        p = put(p, keyword);
        const auto &components = v.*field;
        p = putCoordinate(p, components[0]);
        for (size_t k = 1; k < sizeof(components) / sizeof(components[0]); ++k) {
            *p++ = ' ';
            p = putCoordinate(p, components[k]);
        }
        *p++ = '\n';
        out.advance(p);
    }
    p = out.room(kLineRoom);
    p = putCountComment(p, vertices.size(), counted, C - 1);
    out.advance(p);
}

int decimalDigits(quint64 v)
{
    int digits = 1;
    while (v >= 10) {
        v /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

CVRZModel::CVRZModel() = default;

CVRZModel::~CVRZModel() = default;

bool CVRZModel::load(const ByteVector &header, const ByteVector &body)
{
    std::vector<ModelMesh>().swap(meshes);

    const quint64 headerSize = header.size();
    const quint64 bodySize = body.size();
    if (headerSize < kDescriptorTableOffset)
        return false;
    const quint32 meshCount = read16(header.data() + kMeshCountOffset);
    if (kDescriptorTableOffset + 4 * quint64(meshCount) > headerSize)
        return false;

    std::vector<ModelMesh> parsed;
    parsed.reserve(meshCount);
    quint64 totalRead = 0;
    for (quint32 m = 0; m < meshCount; ++m) {
        const quint64 descriptor = read32(header.data() + kDescriptorTableOffset + 4 * quint64(m));
        if (descriptor + kDescriptorBytesRead > headerSize)
            return false;
        const quint8 *d = header.data() + descriptor;
        const quint32 vertexCount = read32(d + kVertexCountField);
        const quint32 indexCount = read32(d + kIndexCountField);
        const quint32 indexDataOffset = read32(d + kIndexDataOffsetField);
        const quint32 vertexDataOffset = read32(d + kVertexDataOffsetField);
        const quint32 vertexDataSize = read32(d + kVertexDataSizeField);

        // An empty strip or vertex list reads nothing, so its offset is not held against the body.
        const quint64 stripBytes = 2 * quint64(indexCount);
        if (indexCount != 0 && quint64(indexDataOffset) + stripBytes > bodySize)
            return false;
        const qint32 stride = deduceVertexStride(vertexCount, vertexDataSize);
        quint64 vertexBytes = 0;
        if (vertexCount != 0) {
            vertexBytes = stride != 0 ? quint64(vertexCount - 1) * quint64(stride) + vertexBytesRead(stride)
                                      : quint64(vertexCount) * kSmallestRecord;
            if (quint64(vertexDataOffset) + vertexBytes > bodySize)
                return false;
        }
        totalRead += stripBytes + vertexBytes;
        if (totalRead > kBodyReadsAllowed * bodySize)
            return false;

        ModelMesh mesh;
        if (indexCount != 0)
            mesh.triangles = stripToTriangles(body.data() + indexDataOffset, indexCount);
        mesh.vertexStride = stride;
        mesh.vertices = decodeVertices(vertexCount != 0 && stride != 0 ? body.data() + vertexDataOffset : nullptr,
                                       vertexCount, stride);
        parsed.push_back(std::move(mesh));
    }
    meshes = std::move(parsed);
    return true;
}

std::vector<ModelVertex> CVRZModel::decodeVertices(const quint8 *first, quint32 count, qint32 stride)
{
    std::vector<ModelVertex> vertices;
    if (count == 0)
        return vertices;
    // A later mesh's face references count on exactly count vertices here.
    if (stride <= 0 || !first) {
        vertices.resize(count);
        return vertices;
    }

    vertices.reserve(count);
    const int uv = texCoordOffset(stride);
    const quint8 *record = first;
    for (quint32 i = 0; i < count; ++i) {
        ModelVertex v;
        v.position[0] = decodePosition(record + 0);
        v.position[1] = decodePosition(record + 2);
        v.position[2] = decodePosition(record + 4);
        std::memcpy(v.normal, record + 8, sizeof(v.normal));
        if (uv >= 0) {
            v.texCoord[0] = halfToFloat(read16(record + uv));
            v.texCoord[1] = halfToFloat(read16(record + uv + 2));
        }
        vertices.push_back(v);
        record += stride;
    }
    return vertices;
}

std::vector<ModelTriangle> CVRZModel::stripToTriangles(const quint8 *first, quint32 count)
{
    std::vector<ModelTriangle> triangles;
    if (count <= 2)
        return triangles;
    triangles.reserve(count - 2);
    quint16 s0 = read16(first);
    quint16 s1 = read16(first + 2);
    for (quint32 i = 2; i < count; ++i) {
        const quint16 s2 = read16(first + 2 * size_t(i));
        // Every other triangle of a strip is flipped so that all keep one winding.
        if (s0 != s1 && s1 != s2 && s0 != s2) {
            if (i % 2 == 0)
                triangles.push_back({s1, s2, s0});
            else
                triangles.push_back({s2, s1, s0});
        }
        s0 = s1;
        s1 = s2;
    }
    return triangles;
}

QByteArray CVRZModel::objText(const ObjMaterial *material, bool objectLines) const
{
    quint64 totalVertices = 0;
    quint64 totalTriangles = 0;
    for (const ModelMesh &mesh : meshes) {
        totalVertices += mesh.vertices.size();
        totalTriangles += mesh.triangles.size();
    }
    // A close guess keeps the buffer from being copied while it grows: about 90 bytes per vertex for
    // its three lines, and nine references plus separators per face.
    const quint64 referenceDigits = quint64(decimalDigits(totalVertices + 1));
    const quint64 estimate = 128 + 128 * quint64(meshes.size()) + 90 * totalVertices
                             + totalTriangles * (9 * referenceDigits + 9) + kLineRoom;
    TextBuffer out(qsizetype(std::min<quint64>(estimate, quint64(1) << 40)));

    const QByteArray library = material ? material->library.toUtf8() : QByteArray();
    const QByteArray useMaterial = material ? "usemtl " + material->name.toUtf8() + '\n' : QByteArray();
    char *p = out.room(kLineRoom + library.size());
    p = put(p, "# Generated from Veloraze: Kroncall model file\n"
               "# Exported by VRZ:KR Bundle Explorer\n");
    if (material) {
        p = put(p, "mtllib ");
        p = put(p, library.constData(), size_t(library.size()));
        *p++ = '\n';
    }
    *p++ = '\n';
    out.advance(p);

    quint64 vertexBase = 0;
    quint64 group = 0;
    for (const ModelMesh &mesh : meshes) {
        const quint64 n = mesh.vertices.size();
        p = out.room(2 * kLineRoom);
        if (objectLines) {
            p = put(p, "o Object_");
            p = putInteger(p, group);
            *p++ = '\n';
        }
        p = put(p, "g Object_");
        p = putInteger(p, group);
        *p++ = '\n';
        out.advance(p);
        if (material) {
            p = out.room(useMaterial.size());
            p = put(p, useMaterial.constData(), size_t(useMaterial.size()));
            out.advance(p);
        }

        putVertexLines<&ModelVertex::position>(out, mesh.vertices, "v ", " vertexes");
        putVertexLines<&ModelVertex::texCoord>(out, mesh.vertices, "vt ", " texcoords");
        putVertexLines<&ModelVertex::normal>(out, mesh.vertices, "vn ", " normals");

        // One number serves as the position, texture and normal reference of a corner.
        for (const ModelTriangle &t : mesh.triangles) {
            p = out.room(kLineRoom);
            *p++ = 'f';
            for (quint16 corner : {t.a, t.b, t.c}) {
                // Copied in fixed-size blocks: a reference is at most 20 digits, and the line room
                // covers the overhang.
                char reference[kNumberRoom];
                const size_t length = size_t(putInteger(reference, vertexBase + corner + 1) - reference);
                *p++ = ' ';
                std::memcpy(p, reference, kNumberRoom);
                p += length;
                *p++ = '/';
                std::memcpy(p, reference, kNumberRoom);
                p += length;
                *p++ = '/';
                std::memcpy(p, reference, kNumberRoom);
                p += length;
            }
            *p++ = '\n';
            out.advance(p);
        }
        p = out.room(kLineRoom);
        p = putCountComment(p, mesh.triangles.size(), " faces", 6);
        out.advance(p);

        vertexBase += n;
        ++group;
    }
    return out.take();
}

bool CVRZModel::saveObj(const QString &path, QString *error) const
{
    return saveObj(path, nullptr, error);
}

bool CVRZModel::saveObj(const QString &path, const ObjMaterial *material, QString *error,
                        DeferredCommits *deferred, bool objectLines) const
{
    const QByteArray text = objText(material, objectLines);
    return writeFileAtomically(path, {{text.constData(), qint64(text.size())}}, error, deferred);
}

QByteArray mtlText(const QString &material, const QString &pictureFile)
{
    // White diffuse under the picture, no ambient or specular light of its own: the picture's
    // colours as they are.
    return "# Generated from Veloraze: Kroncall model file\n"
           "# Exported by VRZ:KR Bundle Explorer\n"
           "\n"
           "newmtl "
           + material.toUtf8()
           + "\n"
             "Ka 0 0 0\n"
             "Kd 1 1 1\n"
             "Ks 0 0 0\n"
             "d 1\n"
             "illum 1\n"
             "map_Kd "
           + pictureFile.toUtf8() + "\n";
}

namespace {

bool usableNormal(const float n[3])
{
    return std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]) && (n[0] != 0 || n[1] != 0 || n[2] != 0);
}

bool cornersInside(const ModelTriangle &t, size_t vertexCount)
{
    return t.a < vertexCount && t.b < vertexCount && t.c < vertexCount;
}

// Zeroes the values that are not finite (or only counts them, given const values).
template <typename Value>
quint64 zeroNonFinite(Value *values, int count)
{
    quint64 zeroed = 0;
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            ++zeroed;
            if constexpr (!std::is_const_v<Value>)
                values[i] = 0;
        }
    }
    return zeroed;
}

void cross(const float a[3], const float b[3], const float c[3], double out[3])
{
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    out[0] = u[1] * v[2] - u[2] * v[1];
    out[1] = u[2] * v[0] - u[0] * v[2];
    out[2] = u[0] * v[1] - u[1] * v[0];
}

// Gives each vertex whose normal is unusable the sum of its faces' normals (their areas weigh
// them). The game's strips may wind either way, so the faces' normals are turned to agree with the
// usable normals of the mesh; a vertex that no face with an area touches points along +Z.
void replaceNormals(ModelMesh &mesh)
{
    std::vector<ModelVertex> &vertices = mesh.vertices;
    std::vector<double> sums(3 * vertices.size(), 0.0);
    std::vector<char> bad(vertices.size(), 0);
    for (size_t i = 0; i < vertices.size(); ++i)
        bad[i] = !usableNormal(vertices[i].normal);
    double agreement = 0;
    for (const ModelTriangle &t : mesh.triangles) {
        double face[3];
        cross(vertices[t.a].position, vertices[t.b].position, vertices[t.c].position, face);
        for (quint16 corner : {t.a, t.b, t.c}) {
            const float *n = vertices[corner].normal;
            if (!bad[corner])
                agreement += face[0] * n[0] + face[1] * n[1] + face[2] * n[2];
        }
        for (quint16 corner : {t.a, t.b, t.c}) {
            if (bad[corner]) {
                for (int k = 0; k < 3; ++k)
                    sums[3 * size_t(corner) + size_t(k)] += face[k];
            }
        }
    }
    const double turn = agreement < 0 ? -1.0 : 1.0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (!bad[i])
            continue;
        const double *s = &sums[3 * i];
        const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        float *n = vertices[i].normal;
        if (length > 0 && std::isfinite(length)) {
            for (int k = 0; k < 3; ++k)
                n[k] = float(turn * s[k] / length);
        }
        if (!usableNormal(n)) {
            n[0] = 0;
            n[1] = 0;
            n[2] = 1;
        }
    }
}

// Repairs a mesh, or only counts what a repair would change when the mesh is const.
template <typename Mesh>
ModelRepairs walkRepairs(Mesh &mesh)
{
    constexpr bool apply = !std::is_const_v<Mesh>;
    ModelRepairs repairs;
    const size_t count = mesh.vertices.size();
    const auto outside = [count](const ModelTriangle &t) { return !cornersInside(t, count); };
    if constexpr (apply) {
        const auto kept = std::remove_if(mesh.triangles.begin(), mesh.triangles.end(), outside);
        repairs.trianglesDropped += quint64(mesh.triangles.end() - kept);
        mesh.triangles.erase(kept, mesh.triangles.end());
    } else {
        repairs.trianglesDropped += quint64(std::count_if(mesh.triangles.begin(), mesh.triangles.end(), outside));
    }
    for (auto &v : mesh.vertices) {
        repairs.positionsZeroed += zeroNonFinite(v.position, 3);
        repairs.texCoordsZeroed += zeroNonFinite(v.texCoord, 2);
        repairs.normalsReplaced += usableNormal(v.normal) ? 0 : 1;
    }
    if constexpr (apply) {
        if (repairs.normalsReplaced)
            replaceNormals(mesh);
    }
    return repairs;
}

QString counted(quint64 count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

} // namespace

QString ModelRepairs::text() const
{
    QStringList parts;
    if (trianglesDropped)
        parts << QStringLiteral("dropped ")
                     + counted(trianglesDropped, "triangle that names a vertex", "triangles that name vertices")
                     + QStringLiteral(" the mesh does not have");
    if (valuesZeroed())
        parts << QStringLiteral("set ")
                     + counted(valuesZeroed(), "coordinate that was not a finite number",
                               "coordinates that were not finite numbers")
                     + QStringLiteral(" to 0");
    if (normalsReplaced)
        parts << QStringLiteral("replaced ")
                     + counted(normalsReplaced, "normal of length 0 or not a number",
                               "normals of length 0 or not numbers")
                     + QStringLiteral(" with the normal of their faces");
    return parts.join(QStringLiteral("; "));
}

ModelRepairs &ModelRepairs::operator+=(const ModelRepairs &other)
{
    trianglesDropped += other.trianglesDropped;
    positionsZeroed += other.positionsZeroed;
    texCoordsZeroed += other.texCoordsZeroed;
    normalsReplaced += other.normalsReplaced;
    return *this;
}

ModelRepairs repairMesh(ModelMesh &mesh)
{
    return walkRepairs(mesh);
}

ModelRepairs meshRepairsNeeded(const ModelMesh &mesh)
{
    return walkRepairs(mesh);
}

ModelRepairs repairForExport(CVRZModel &model)
{
    ModelRepairs repairs;
    for (ModelMesh &mesh : model.meshes)
        repairs += repairMesh(mesh);
    return repairs;
}

ModelRepairs repairsNeeded(const CVRZModel &model)
{
    ModelRepairs repairs;
    for (const ModelMesh &mesh : model.meshes)
        repairs += meshRepairsNeeded(mesh);
    return repairs;
}

int texCoordOffset(qint32 stride)
{
    if (stride == 48)
        return 40;
    if (stride == 60)
        return 52;
    return -1;
}

qint32 deduceVertexStride(quint32 vertexCount, quint32 vertexDataSize)
{
    // 32-bit arithmetic on purpose: the game's sizes are 32-bit, and a wrapped product that happens
    // to match is caught by the record bounds that follow.
    for (qint32 stride : kStrides) {
        quint32 padded = vertexCount * quint32(stride);
        if (padded % 32 != 0)
            padded += 32 - padded % 32;
        if (padded == vertexDataSize)
            return stride;
    }
    return 0;
}

float halfToFloat(quint16 half)
{
    const quint32 sign = quint32(half & 0x8000) << 16;
    const quint32 exponent = (half >> 10) & 0x1F;
    quint32 mantissa = half & 0x3FF;
    quint32 bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            quint32 shifts = 0;
            while ((mantissa & 0x400) == 0) {
                mantissa <<= 1;
                ++shifts;
            }
            bits = sign | ((113 - shifts) << 23) | ((mantissa & 0x3FF) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

quint32 vertexBytesRead(qint32 stride)
{
    if (stride <= 0)
        return 0;
    const int uv = texCoordOffset(stride);
    // Position (6 bytes), the unread word, the normal (12 bytes), then perhaps two halves.
    return uv >= 0 ? quint32(uv + 4) : 20;
}

CVRZModel *loadModel(const BundleFile &bundle, int index, QString *error)
{
    const auto fail = [error](const QString &reason) -> CVRZModel * {
        if (error)
            *error = reason;
        return nullptr;
    };
    if (!bundle.hasResource(index))
        return fail(QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount()));
    if (bundle.resource(index).type != ResourceModel)
        return fail(wrongTypeReason(bundle.resource(index).type, QStringLiteral("a model")));
    ByteVector header;
    ByteVector body;
    if (!bundle.inflatePart(index, ResourcePart::Header, header, error)
        || !bundle.inflatePart(index, ResourcePart::Body, body, error))
        return nullptr;
    auto model = std::make_unique<CVRZModel>();
    if (!model->load(header, body))
        return fail(QStringLiteral("model does not parse: its header part describes meshes that its parts do not "
                                   "hold"));
    return model.release();
}

} // namespace vrz
