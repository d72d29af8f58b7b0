#include "content/modelimport.h"
#include "content/modelimportcommon.h"

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <new>
#include <cmath>
#include <limits>
#include <cstring>
#include <unordered_map>

namespace vrz {

namespace {

using namespace ModelLayout;
using namespace modelimport;


quint32 read32(const quint8 *p)
{
    return qFromLittleEndian<quint32>(p);
}
void write32(quint8 *p, quint32 v)
{
    qToLittleEndian<quint32>(v, p);
}
void write16(quint8 *p, quint16 v)
{
    qToLittleEndian<quint16>(v, p);
}

quint64 roundUp(quint64 value, quint64 to)
{
    return (value + to - 1) / to * to;
}

bool finite3(const float *v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A value that came through text of six significant digits, or exactly: the stored one stands.
bool closeTo(float stored, float read)
{
    if (std::memcmp(&stored, &read, sizeof(float)) == 0)
        return true;
    return std::fabs(double(stored) - double(read)) <= 5e-6 * std::max(1.0, std::fabs(double(stored)));
}

// A normal read back is the stored one when it is the same numbers, or the same direction: glTF
// keeps normals at length 1, so a stored normal of another length comes back scaled.
bool sameNormal(const float *stored, const float *read)
{
    if (closeTo(stored[0], read[0]) && closeTo(stored[1], read[1]) && closeTo(stored[2], read[2]))
        return true;
    if (!finite3(stored))
        return false;
    const double length = std::sqrt(double(stored[0]) * stored[0] + double(stored[1]) * stored[1]
                                    + double(stored[2]) * stored[2]);
    if (!(length > 0))
        return false;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(double(stored[k]) / length - double(read[k])) > 2e-5)
            return false;
    return true;
}

} // namespace

quint16 floatToHalf(float value)
{
    quint32 x;
    std::memcpy(&x, &value, 4);
    const quint16 sign = quint16((x >> 16) & 0x8000);
    const quint32 exponent = (x >> 23) & 0xFF;
    quint32 mantissa = x & 0x7FFFFF;
    if (exponent == 0xFF) {
        if (mantissa == 0)
            return sign | 0x7C00;
        const quint16 payload = quint16(mantissa >> 13);
        return sign | 0x7C00 | (payload ? payload : 0x200);
    }
    const int e = int(exponent) - 127 + 15;
    if (e >= 31)
        return sign | 0x7C00;
    if (e <= 0) {
        if (e < -10)
            return sign;
        mantissa |= 0x800000;
        const int shift = 14 - e;
        quint32 half = mantissa >> shift;
        const quint32 rest = mantissa & ((quint32(1) << shift) - 1);
        const quint32 halfway = quint32(1) << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1)))
            ++half;
        return quint16(sign | half);
    }
    quint32 half = quint32(sign) | (quint32(e) << 10) | (mantissa >> 13);
    const quint32 rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        ++half; // a carry into the exponent is the right rounding, up to infinity
    return quint16(half);
}

std::vector<quint16> trianglesToStrip(const std::vector<ModelTriangle> &triangles)
{
    std::vector<quint16> strip;
    strip.reserve(triangles.size() * 3);
    for (const ModelTriangle &t : triangles) {
        const size_t n = strip.size();
        if (n == 0) {
            // Decoded at an even place: (s1, s2, s0).
            strip.insert(strip.end(), {t.c, t.a, t.b});
            continue;
        }
        // A triangle that shares the strip's last edge the right way round continues it.
        if (n % 2 == 0 && strip[n - 1] == t.a && strip[n - 2] == t.c) {
            strip.push_back(t.b);
            continue;
        }
        if (n % 2 == 1 && strip[n - 1] == t.b && strip[n - 2] == t.c) {
            strip.push_back(t.a);
            continue;
        }
        // Otherwise a join of repeated indices, whose triangles the decode drops, and c, a, b with
        // b at an even place.
        const quint16 last = strip[n - 1];
        strip.insert(strip.end(), {last, t.c, t.c});
        if (n % 2 == 1)
            strip.push_back(t.c);
        strip.insert(strip.end(), {t.a, t.b});
    }
    return strip;
}

namespace {

// The original vertex whose position is nearest (the lowest index among equals), through a k-d tree
// of the fixed-point positions, so a mesh of 65,536 vertices is matched without comparing every pair.
class NearestVertex
{
public:
    explicit NearestVertex(const std::vector<std::array<qint32, 3>> &points)
        : m_Points(points)
        , m_Order(points.size())
    {
        for (size_t i = 0; i < m_Order.size(); ++i)
            m_Order[i] = quint32(i);
        build(0, m_Order.size(), 0);
    }

    qint64 find(const std::array<qint32, 3> &p) const
    {
        qint64 best = -1;
        double bestDistance = 0;
        search(0, m_Order.size(), 0, p, best, bestDistance);
        return best;
    }

private:
    // Each range's middle element splits it on axis depth % 3; the depth is at most about 17.
    void build(size_t begin, size_t end, int depth)
    {
        if (end - begin <= 1)
            return;
        const size_t middle = begin + (end - begin) / 2;
        const int axis = depth % 3;
        std::nth_element(m_Order.begin() + qsizetype(begin), m_Order.begin() + qsizetype(middle),
                         m_Order.begin() + qsizetype(end), [this, axis](quint32 a, quint32 b) {
                             return m_Points[a][size_t(axis)] < m_Points[b][size_t(axis)];
                         });
        build(begin, middle, depth + 1);
        build(middle + 1, end, depth + 1);
    }

    void search(size_t begin, size_t end, int depth, const std::array<qint32, 3> &p, qint64 &best,
                double &bestDistance) const
    {
        if (begin >= end)
            return;
        const size_t middle = begin + (end - begin) / 2;
        const quint32 index = m_Order[middle];
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            const double delta = double(m_Points[index][size_t(k)]) - p[size_t(k)];
            d += delta * delta;
        }
        if (best < 0 || d < bestDistance || (d == bestDistance && index < best)) {
            best = index;
            bestDistance = d;
        }
        const int axis = depth % 3;
        const double split = double(p[size_t(axis)]) - m_Points[index][size_t(axis)];
        const bool lowFirst = split < 0;
        search(lowFirst ? begin : middle + 1, lowFirst ? middle : end, depth + 1, p, best, bestDistance);
        if (split * split <= bestDistance)
            search(lowFirst ? middle + 1 : begin, lowFirst ? end : middle, depth + 1, p, best, bestDistance);
    }

    const std::vector<std::array<qint32, 3>> &m_Points;
    std::vector<quint32> m_Order;
};

// A position in the game's fixed point as one number, or -1 outside its range.
qint64 fixedKey(const float *p)
{
    qint64 key = 0;
    for (int k = 0; k < 3; ++k) {
        const double q = std::nearbyint(double(p[k]) * kModelPositionScale);
        if (!(q >= -32768 && q <= 32767))
            return -1;
        key = (key << 16) | qint64(q + 32768);
    }
    return key;
}

// Whether the file's texture coordinates match the model's only with V turned over, as they come
// back from a trip between OBJ (V counted from the bottom) and glTF (from the top) through a
// modelling program that turns V for one of them. Each file vertex is looked up by its position
// among the model's vertices, so vertices split or put in another order still find theirs.
bool turnedTexCoords(const CVRZModel &exported, const std::vector<ImportedMesh> &meshes)
{
    constexpr double kClose = 1e-4;
    quint64 straight = 0, turned = 0, compared = 0;
    std::unordered_multimap<qint64, size_t> at;
    for (size_t m = 0; m < meshes.size() && m < exported.meshes.size(); ++m) {
        const ModelMesh &old = exported.meshes[m];
        const ImportedMesh &mesh = meshes[m];
        if (texCoordOffset(old.vertexStride) < 0 || !mesh.hasTexCoords)
            continue;
        at.clear();
        for (size_t i = 0; i < old.vertices.size(); ++i)
            at.emplace(fixedKey(old.vertices[i].position), i);
        for (const ModelVertex &v : mesh.vertices) {
            const qint64 key = fixedKey(v.position);
            if (key < 0)
                continue;
            const auto [first, last] = at.equal_range(key);
            if (first == last)
                continue;
            ++compared;
            bool same = false, flipped = false;
            for (auto it = first; it != last; ++it) {
                const float *t = old.vertices[it->second].texCoord;
                const bool u = std::fabs(double(t[0]) - double(v.texCoord[0])) <= kClose;
                same = same || (u && std::fabs(double(t[1]) - double(v.texCoord[1])) <= kClose);
                flipped = flipped || (u && std::fabs(double(t[1]) - (1.0 - double(v.texCoord[1]))) <= kClose);
            }
            straight += same;
            turned += flipped;
        }
    }
    return compared > 0 && turned > straight && 2 * turned >= compared;
}

// A vertex as the game keeps it, for comparing shapes: the fixed-point position, the normal's
// direction and the texture coordinate, each rounded so that values that came through text of six
// digits or through a half are the same.
using VertexKey = std::array<qint64, 8>;

// A scaled value rounded to an integer; values a file can hold beyond what any stored one can be
// (a texture coordinate of 1e30) are cut at 2^53 instead of overflowing the conversion.
qint64 keyValue(double scaled)
{
    constexpr double kMost = 9007199254740992.0;
    // A NaN passes through clamp; it gets a key of its own, which no finite value has.
    if (std::isnan(scaled))
        return std::numeric_limits<qint64>::min();
    return qint64(std::nearbyint(std::clamp(scaled, -kMost, kMost)));
}

VertexKey vertexKey(const ModelVertex &v, bool normals, bool texCoords)
{
    VertexKey key{};
    for (int k = 0; k < 3; ++k)
        key[size_t(k)] = keyValue(double(v.position[k]) * kModelPositionScale);
    if (normals) {
        const double length = std::sqrt(double(v.normal[0]) * v.normal[0] + double(v.normal[1]) * v.normal[1]
                                        + double(v.normal[2]) * v.normal[2]);
        for (int k = 0; k < 3; ++k)
            key[size_t(3 + k)] = length > 0 ? keyValue(double(v.normal[k]) / length * 1e4) : 0;
    }
    if (texCoords)
        for (int k = 0; k < 2; ++k)
            key[size_t(6 + k)] = keyValue(double(v.texCoord[k]) * 1e4);
    return key;
}

// Whether the file's mesh is the model's (as exported) with its vertices and triangles in another
// order: the same vertices, and the same triangles with the same winding, each started at its
// smallest corner.
bool sameShape(const ModelMesh &model, const ImportedMesh &file, bool texCoords)
{
    if (model.vertices.size() != file.vertices.size() || model.triangles.size() != file.triangles.size())
        return false;
    const bool normals = file.hasNormals;
    texCoords = texCoords && file.hasTexCoords;
    std::vector<VertexKey> a, b;
    a.reserve(model.vertices.size());
    b.reserve(file.vertices.size());
    for (const ModelVertex &v : model.vertices)
        a.push_back(vertexKey(v, normals, texCoords));
    for (const ModelVertex &v : file.vertices)
        b.push_back(vertexKey(v, normals, texCoords));
    const auto triangles = [](const std::vector<VertexKey> &keys, const auto &list, const auto &corners) {
        std::vector<std::array<VertexKey, 3>> out;
        out.reserve(list.size());
        for (const auto &t : list) {
            std::array<VertexKey, 3> c = corners(t);
            const size_t first = size_t(std::min_element(c.begin(), c.end()) - c.begin());
            std::rotate(c.begin(), c.begin() + qsizetype(first), c.end());
            out.push_back(c);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto ta = triangles(a, model.triangles, [&a](const ModelTriangle &t) {
        return std::array<VertexKey, 3>{a[t.a], a[t.b], a[t.c]};
    });
    const auto tb = triangles(b, file.triangles, [&b](const std::array<quint32, 3> &t) {
        return std::array<VertexKey, 3>{b[t[0]], b[t[1]], b[t[2]]};
    });
    if (ta != tb)
        return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

bool rangesOverlap(quint64 a, quint64 aSize, quint64 b, quint64 bSize)
{
    return aSize != 0 && bSize != 0 && a < b + bSize && b < a + aSize;
}

struct MeshSlots
{
    quint64 vertexOffset = 0, vertexSize = 0, indexOffset = 0, indexSize = 0;
};

bool makeParts(const ByteVector &header, const ByteVector &body, std::vector<ImportedMesh> meshes,
               ByteVector &newHeader, ByteVector &newBody, ModelImportReport *report, QString *error);

} // namespace

bool makeModelParts(const ByteVector &header, const ByteVector &body, std::vector<ImportedMesh> meshes,
                    ByteVector &newHeader, ByteVector &newBody, ModelImportReport *report, QString *error)
{
    try {
        return makeParts(header, body, std::move(meshes), newHeader, newBody, report, error);
    } catch (const std::bad_alloc &) {
        // One model that cannot get its memory fails alone; the edits beside it stay.
        newHeader.clear();
        newBody.clear();
        return fail(error, QStringLiteral("out of memory"));
    }
}

namespace {

bool checkMeshCount(size_t fileMeshes, size_t meshCount, QString *error)
{
    if (fileMeshes == meshCount)
        return true;
    // The usual cause: a modelling program read an OBJ's groups as one object.
    const QString joined =
        fileMeshes != 0 && fileMeshes < meshCount
            ? QStringLiteral("; an OBJ read by a modelling program comes back as one mesh when the program "
                             "joins its groups Object_0, Object_1, ... into one object: start from an OBJ with "
                             "an object line per mesh (vrzbundle extract --models obj-objects) or from the glb "
                             "export, whose meshes stay objects of their own, or import the OBJ with its groups "
                             "as vertex groups and export an OBJ with them (Blender: Vertex Groups, ticked in "
                             "both)")
            : QString();
    return fail(error, QStringLiteral("the file holds %1 %2, the model %3: every mesh of the model must be there, "
                                      "and no other%4")
                           .arg(fileMeshes)
                           .arg(fileMeshes == 1 ? QStringLiteral("mesh") : QStringLiteral("meshes"))
                           .arg(meshCount)
                           .arg(joined));
}

// Our export's names put the meshes in the model's order whatever order the file keeps.
void putInModelOrder(std::vector<ImportedMesh> &meshes)
{
    static const QRegularExpression ourName(QStringLiteral("^Object_(\\d{1,9})$"));
    const size_t meshCount = meshes.size();
    std::vector<int> order(meshCount, -1);
    bool byName = true;
    for (size_t i = 0; i < meshCount && byName; ++i) {
        const QRegularExpressionMatch match = ourName.match(meshes[i].name);
        const qint64 n = match.hasMatch() ? match.captured(1).toLongLong() : -1;
        byName = n >= 0 && quint64(n) < meshCount && order[size_t(n)] < 0;
        if (byName)
            order[size_t(n)] = int(i);
    }
    if (byName) {
        std::vector<ImportedMesh> sorted(meshCount);
        for (size_t m = 0; m < meshCount; ++m)
            sorted[m] = std::move(meshes[size_t(order[m])]);
        meshes = std::move(sorted);
    }
}

void turnTexCoordsBack(const CVRZModel &original, std::vector<ImportedMesh> &meshes, ModelImportReport &counts)
{
    if (!turnedTexCoords(original, meshes))
        return;
    for (ImportedMesh &mesh : meshes)
        for (ModelVertex &v : mesh.vertices)
            v.texCoord[1] = 1.0f - v.texCoord[1];
    counts.texCoordsTurned = true;
    counts.warnings << QStringLiteral("the file's texture coordinates match the model's only with V turned over "
                                      "(counted from the other edge, as a trip between OBJ and glTF through a "
                                      "modelling program leaves them): turned back");
}

// What the making of one model's parts works on: the stored parts and the model as the exports
// wrote it, where each mesh's data lies and how its records are laid out, the new parts as they
// grow, and what each mesh is to read back as.
struct PartsInWork
{
    PartsInWork(const ByteVector &header, const ByteVector &body, ByteVector &newHeader, ByteVector &newBody)
        : header(header)
        , body(body)
        , newHeader(newHeader)
        , newBody(newBody)
    {
    }

    void readSlots()
    {
        const size_t meshCount = original.meshes.size();
        places.resize(meshCount);
        strides.resize(meshCount);
        for (size_t m = 0; m < meshCount; ++m) {
            const quint8 *d = header.data() + read32(header.data() + kDescriptorTableOffset + 4 * m);
            const quint32 vertexCount = read32(d + kVertexCountField);
            strides[m] = deduceVertexStride(vertexCount, read32(d + kVertexDataSizeField));
            places[m] = {read32(d + kVertexDataOffsetField), vertexCount ? quint64(read32(d + kVertexDataSizeField)) : 0,
                         read32(d + kIndexDataOffsetField), 2 * quint64(read32(d + kIndexCountField))};
        }
        wanted.resize(meshCount);
        keptAsIs.assign(meshCount, false);
    }

    // A slot that another mesh also reads is never written over.
    bool shared(size_t mesh, quint64 offset, quint64 size) const
    {
        for (size_t o = 0; o < places.size(); ++o) {
            if (o == mesh)
                continue;
            if (rangesOverlap(offset, size, places[o].vertexOffset, places[o].vertexSize)
                || rangesOverlap(offset, size, places[o].indexOffset, places[o].indexSize))
                return true;
        }
        return rangesOverlap(offset, size, places[mesh].indexOffset, places[mesh].indexSize)
               && rangesOverlap(offset, size, places[mesh].vertexOffset, places[mesh].vertexSize);
    }

    // Room for size bytes at the end of the new body, aligned to align; false past what a part holds.
    bool appendRoom(quint64 size, quint64 align, quint64 &offset, QString *error)
    {
        offset = roundUp(newBody.size(), align);
        if (offset + size > kMostPartBytes)
            return fail(error, QStringLiteral("the model's body part would grow past the %1 bytes a part can "
                                              "hold")
                                   .arg(kMostPartBytes));
        newBody.resize(size_t(offset + size), 0);
        return true;
    }

    const ByteVector &header;
    const ByteVector &body;
    ByteVector &newHeader;
    ByteVector &newBody;
    CVRZModel original; // as the one repair leaves it, which is what the exports wrote
    std::vector<MeshSlots> places;
    std::vector<qint32> strides;
    std::vector<std::vector<ModelTriangle>> wanted;
    std::vector<bool> keptAsIs;
    ModelImportReport counts;
};

bool sameTriangleList(const std::vector<ModelTriangle> &a, const std::vector<ModelTriangle> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const ModelTriangle &x, const ModelTriangle &y) {
               return x.a == y.a && x.b == y.b && x.c == y.c;
           });
}

// A strip cannot hold a triangle that repeats a vertex: it would decode to nothing.
bool stripTriangles(const ImportedMesh &mesh, const QString &label, std::vector<ModelTriangle> &triangles,
                    ModelImportReport &counts, QString *error)
{
    const size_t n = mesh.vertices.size();
    for (const auto &t : mesh.triangles) {
        if (t[0] >= n || t[1] >= n || t[2] >= n)
            return fail(error, QStringLiteral("%1 has a triangle that refers to a vertex it does not have").arg(label));
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
            ++counts.trianglesDropped;
            continue;
        }
        triangles.push_back({quint16(t[0]), quint16(t[1]), quint16(t[2])});
    }
    return true;
}

// The game's fixed-point position of every vertex, or the reason one has none.
bool fixedPositions(const ImportedMesh &mesh, const QString &label, std::vector<std::array<qint32, 3>> &fixed,
                    QString *error)
{
    const size_t n = mesh.vertices.size();
    fixed.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const ModelVertex &v = mesh.vertices[i];
        if (!finite3(v.position) || !finite3(v.normal) || !std::isfinite(v.texCoord[0])
            || !std::isfinite(v.texCoord[1]))
            return fail(error, QStringLiteral("%1: vertex %2 holds a number that is not finite").arg(label).arg(i));
        for (int k = 0; k < 3; ++k) {
            const double q = std::nearbyint(double(v.position[k]) * kModelPositionScale);
            if (q < -32768 || q > 32767)
                return fail(error, QStringLiteral("%1: vertex %2 lies at (%3, %4, %5), outside the game's range "
                                                  "of -8 to 8")
                                       .arg(label)
                                       .arg(i)
                                       .arg(double(v.position[0]))
                                       .arg(double(v.position[1]))
                                       .arg(double(v.position[2])));
            fixed[i][size_t(k)] = qint32(q);
        }
    }
    return true;
}

// Which original vertex each one takes its unread bytes from: the one of the same index where the
// file kept the numbering, otherwise the nearest position; -1 where the model had none.
std::vector<qint64> matchOriginalVertices(const ImportedMesh &mesh, const std::vector<std::array<qint32, 3>> &fixed,
                                          const quint8 *oldRecords, quint32 oldCount, qint32 stride,
                                          bool sameTriangles, ModelImportReport &counts)
{
    const size_t n = mesh.vertices.size();
    std::vector<std::array<qint32, 3>> oldFixed(oldCount);
    for (quint32 i = 0; i < oldCount; ++i)
        for (int k = 0; k < 3; ++k)
            oldFixed[i][size_t(k)] = qFromLittleEndian<qint16>(oldRecords + size_t(i) * size_t(stride) + 2 * k);
    bool byIndex = n == oldCount && (mesh.keepsNumbering || sameTriangles);
    if (n == oldCount && !byIndex) {
        size_t close = 0;
        for (size_t i = 0; i < n; ++i) {
            bool near = true;
            for (int k = 0; k < 3; ++k)
                near = near && std::abs(fixed[i][size_t(k)] - oldFixed[i][size_t(k)]) <= 1;
            close += near;
        }
        byIndex = close * 10 >= n * 9;
    }
    std::vector<qint64> match(n, -1);
    if (byIndex) {
        for (size_t i = 0; i < n; ++i)
            match[i] = qint64(i);
        counts.verticesByIndex += int(n);
    } else if (oldCount != 0) {
        const NearestVertex nearest(oldFixed);
        for (size_t i = 0; i < n; ++i)
            match[i] = nearest.find(fixed[i]);
        counts.verticesByPosition += int(n);
    }
    return match;
}

// The new vertex records: each the matched original's bytes, with what the file says written over
// them where it differs from what the exports wrote.
std::vector<quint8> vertexRecords(const ImportedMesh &mesh, const ModelMesh &old,
                                  const std::vector<std::array<qint32, 3>> &fixed, const std::vector<qint64> &match,
                                  const quint8 *oldRecords, qint32 stride)
{
    const size_t n = mesh.vertices.size();
    const int uv = texCoordOffset(stride);
    std::vector<quint8> records(n * size_t(stride), 0);
    for (size_t i = 0; i < n; ++i) {
        quint8 *r = records.data() + i * size_t(stride);
        const ModelVertex &v = mesh.vertices[i];
        const quint8 *from = match[i] >= 0 ? oldRecords + size_t(match[i]) * size_t(stride) : nullptr;
        if (from)
            std::memcpy(r, from, size_t(stride));
        for (int k = 0; k < 3; ++k)
            write16(r + 2 * k, quint16(qint16(fixed[i][size_t(k)])));
        const ModelVertex *exported = from ? &old.vertices[size_t(match[i])] : nullptr;
        if (mesh.hasNormals && (!exported || !sameNormal(exported->normal, v.normal)))
            std::memcpy(r + 8, v.normal, sizeof(v.normal));
        if (uv >= 0 && mesh.hasTexCoords) {
            for (int k = 0; k < 2; ++k) {
                if (!exported || !closeTo(exported->texCoord[k], v.texCoord[k]))
                    write16(r + uv + 2 * k, floatToHalf(v.texCoord[k]));
            }
        }
    }
    return records;
}

// The records into the mesh's own slot where they fit and no other mesh reads it, otherwise behind
// the body's data; the descriptor d then names them.
bool placeVertexRecords(PartsInWork &work, size_t m, quint8 *d, const std::vector<quint8> &records, size_t n,
                        qint32 stride, const QString &label, bool &moved, QString *error)
{
    const quint64 dataSize = roundUp(quint64(n) * quint64(stride), 32);
    if (n != 0 && deduceVertexStride(quint32(n), quint32(dataSize)) != stride)
        return fail(error, QStringLiteral("%1: %2 vertices of %3 bytes would read back as records of %4 bytes; "
                                          "add or remove a vertex")
                               .arg(label)
                               .arg(n)
                               .arg(stride)
                               .arg(deduceVertexStride(quint32(n), quint32(dataSize))));
    const MeshSlots &place = work.places[m];
    quint64 offset = place.vertexOffset;
    if (dataSize > place.vertexSize || work.shared(m, offset, place.vertexSize)
        || offset + dataSize > work.body.size()) {
        if (!work.appendRoom(dataSize, 32, offset, error))
            return false;
        moved = true;
    }
    if (!records.empty())
        std::memcpy(work.newBody.data() + offset, records.data(), records.size());
    write32(d + kVertexCountField, quint32(n));
    write32(d + kVertexDataOffsetField, quint32(offset));
    write32(d + kVertexDataSizeField, quint32(dataSize));
    return true;
}

// The triangles as a strip, placed as the records are.
bool placeStrip(PartsInWork &work, size_t m, quint8 *d, const std::vector<ModelTriangle> &triangles, bool &moved,
                QString *error)
{
    const std::vector<quint16> strip = trianglesToStrip(triangles);
    const quint64 stripBytes = 2 * quint64(strip.size());
    const MeshSlots &place = work.places[m];
    quint64 offset = place.indexOffset;
    if (stripBytes > place.indexSize || work.shared(m, offset, place.indexSize)) {
        if (!work.appendRoom(stripBytes, 4, offset, error))
            return false;
        moved = true;
    }
    for (size_t i = 0; i < strip.size(); ++i)
        write16(work.newBody.data() + offset + 2 * i, strip[i]);
    write32(d + kIndexCountField, quint32(strip.size()));
    write32(d + kIndexDataOffsetField, quint32(offset));
    ++work.counts.stripsRemade;
    return true;
}

// Mesh m of the file into the new parts: kept as it was where the file's mesh is the model's,
// otherwise its records and strip written, in place or behind the body's data.
bool makeMeshPart(PartsInWork &work, size_t m, ImportedMesh &mesh, QString *error)
{
    ModelImportReport &counts = work.counts;
    const ModelMesh &old = work.original.meshes[m];
    const QString label = QStringLiteral("Object_%1").arg(m);
    const qint32 stride = work.strides[m];
    const size_t n = mesh.vertices.size();
    quint8 *d = work.newHeader.data() + read32(work.header.data() + kDescriptorTableOffset + 4 * m);
    const quint32 oldCount = read32(d + kVertexCountField);
    const quint64 oldVertexOffset = read32(d + kVertexDataOffsetField);

    std::vector<ModelTriangle> &triangles = work.wanted[m];
    if (!stripTriangles(mesh, label, triangles, counts, error))
        return false;
    const bool sameTriangles = sameTriangleList(triangles, old.triangles);
    if (n > kMostVertices)
        return fail(error, QStringLiteral("%1 has %2 vertices; a mesh holds at most %3").arg(label).arg(n).arg(kMostVertices));
    std::vector<std::array<qint32, 3>> fixed;
    if (!fixedPositions(mesh, label, fixed, error))
        return false;

    if (n == 0 && mesh.triangles.empty() && old.triangles.empty() && !old.vertices.empty()) {
        // Modelling programs drop a mesh of loose points on the way; it comes back empty. A mesh
        // of points cannot be edited into an empty one on purpose there, so it stays.
        ++counts.meshesUnchanged;
        work.keptAsIs[m] = true;
        counts.warnings << QStringLiteral("%1: the file's mesh is empty where the model's holds %2 without "
                                          "triangles (modelling programs drop such meshes): the model's kept")
                               .arg(label, old.vertices.size() == 1 ? QStringLiteral("1 vertex")
                                                                    : QStringLiteral("%1 vertices")
                                                                          .arg(old.vertices.size()));
        return true;
    }
    if (stride == 0) {
        // Records of a layout we do not know cannot be written; such a mesh can only stay.
        if (n == old.vertices.size() && sameTriangles) {
            ++counts.meshesUnchanged;
            return true;
        }
        return fail(error, QStringLiteral("%1: its vertex records are of a layout the program does not know, so "
                                          "it cannot be changed")
                               .arg(label));
    }
    // The same vertices and triangles in another order, as a modelling program writes the
    // model back unchanged: the model's own bytes stay.
    if (!sameTriangles && sameShape(old, mesh, texCoordOffset(stride) >= 0)) {
        ++counts.meshesUnchanged;
        work.keptAsIs[m] = true;
        return true;
    }

    const quint8 *oldRecords = work.body.data() + oldVertexOffset;
    const std::vector<qint64> match =
        matchOriginalVertices(mesh, fixed, oldRecords, oldCount, stride, sameTriangles, counts);
    const std::vector<quint8> records = vertexRecords(mesh, old, fixed, match, oldRecords, stride);
    const bool sameRecords = n == oldCount && (n == 0 || std::memcmp(records.data(), oldRecords, records.size()) == 0);
    if (sameRecords && sameTriangles) {
        ++counts.meshesUnchanged;
        return true;
    }
    bool moved = false;
    if (!sameRecords && !placeVertexRecords(work, m, d, records, n, stride, label, moved, error))
        return false;
    if (!sameTriangles && !placeStrip(work, m, d, triangles, moved, error))
        return false;
    counts.meshesMoved += moved;
    return true;
}

// The parts must give back the file's meshes through the program's own parser, as the exports
// would write them.
bool checkReadsBack(const PartsInWork &work, const std::vector<ImportedMesh> &meshes, QString *error)
{
    CVRZModel check;
    if (!check.load(work.newHeader, work.newBody))
        return fail(error, QStringLiteral("the new model parts do not parse"));
    repairForExport(check);
    for (size_t m = 0; m < meshes.size(); ++m) {
        const ModelMesh &got = check.meshes[m];
        const ImportedMesh &mesh = meshes[m];
        const QString label = QStringLiteral("Object_%1").arg(m);
        const auto mismatch = [&](const QString &what) {
            return fail(error, QStringLiteral("the new model parts do not read back as the file: %1's %2")
                                   .arg(label, what));
        };
        if (work.strides[m] == 0 || work.keptAsIs[m])
            continue; // kept byte for byte
        if (got.vertexStride != work.strides[m])
            return mismatch(QStringLiteral("vertex records"));
        if (got.vertices.size() != mesh.vertices.size())
            return mismatch(QStringLiteral("vertex count"));
        const int uv = texCoordOffset(work.strides[m]);
        for (size_t i = 0; i < got.vertices.size(); ++i) {
            const ModelVertex &a = got.vertices[i];
            const ModelVertex &b = mesh.vertices[i];
            for (int k = 0; k < 3; ++k) {
                if (std::fabs(double(a.position[k]) - double(b.position[k])) > 1.0 / kModelPositionScale + 1e-6)
                    return mismatch(QStringLiteral("positions"));
                if (k == 0 && mesh.hasNormals && !sameNormal(a.normal, b.normal))
                    return mismatch(QStringLiteral("normals"));
            }
            for (int k = 0; uv >= 0 && mesh.hasTexCoords && k < 2; ++k)
                if (a.texCoord[k] != halfToFloat(floatToHalf(b.texCoord[k])) && !closeTo(a.texCoord[k], b.texCoord[k]))
                    return mismatch(QStringLiteral("texture coordinates"));
        }
        if (!sameTriangleList(work.wanted[m], got.triangles))
            return mismatch(QStringLiteral("triangles"));
    }
    return true;
}

bool makeParts(const ByteVector &header, const ByteVector &body, std::vector<ImportedMesh> meshes,
               ByteVector &newHeader, ByteVector &newBody, ModelImportReport *report, QString *error)
{
    PartsInWork work(header, body, newHeader, newBody);
    if (!work.original.load(header, body))
        return fail(error, QStringLiteral("the model in the bundle does not parse, so its bytes cannot be kept"));
    // The file is compared with what the exports wrote for the model: the model as the one repair
    // leaves it. A value that matches is the model's own, and its stored bytes stay.
    repairForExport(work.original);
    if (!checkMeshCount(meshes.size(), work.original.meshes.size(), error))
        return false;
    putInModelOrder(meshes);
    turnTexCoordsBack(work.original, meshes, work.counts);
    work.readSlots();
    newHeader = header;
    newBody = body;
    for (size_t m = 0; m < meshes.size(); ++m)
        if (!makeMeshPart(work, m, meshes[m], error))
            return false;
    if (!checkReadsBack(work, meshes, error))
        return false;
    if (report)
        *report = work.counts;
    return true;
}

} // namespace

} // namespace vrz
