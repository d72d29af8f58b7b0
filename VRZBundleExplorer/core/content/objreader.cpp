#include "content/modelimport.h"
#include "content/modelimportcommon.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace vrz {

namespace {

using namespace modelimport;

// A file of at most kMostModelFileBytes defines fewer than 2^31 of anything, so 32 bits hold every
// reference, and a triangle's corners take 36 bytes, not 72.
struct ObjCorner
{
    qint32 v = 0, vt = -1, vn = -1; // 0-based; -1 where the corner names none
};
static_assert(sizeof(ObjCorner) == 12, "three 32-bit references");

struct ObjGroup
{
    QString name;
    qint64 vFirst = -1, vtFirst = -1, vnFirst = -1;
    qint64 vCount = 0, vtCount = 0, vnCount = 0;
    std::vector<std::array<ObjCorner, 3>> faces;
};

bool parseFloat(const char *&p, const char *end, float &value)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const auto result = std::from_chars(p, end, value);
    if (result.ec != std::errc() || !std::isfinite(value))
        return false;
    p = result.ptr;
    return true;
}

// One reference of a corner: 1-based, or negative counting back from the last defined so far.
bool resolveReference(qint64 number, qint64 defined, qint64 &index)
{
    if (number > 0 && number <= defined) {
        index = number - 1;
        return true;
    }
    if (number < 0 && -number <= defined) {
        index = defined + number;
        return true;
    }
    return false;
}


bool knownStatement(const QByteArray &keyword)
{
    static const char *const known[] = {"s", "mtllib", "usemtl", "l", "p", "vp", "cstype", "deg", "curv", "surf"};
    return std::any_of(std::begin(known), std::end(known), [&keyword](const char *k) { return keyword == k; });
}

// Everything the statements of an OBJ file define, in file order.
struct ObjStatements
{
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<float, 3>> normals;
    std::vector<ObjGroup> groups = std::vector<ObjGroup>(1);
    quint64 triangles = 0;  // in all groups
    bool otherText = false; // a line that is no OBJ statement
};

// A refusal that names the line it is about.
struct LineError
{
    qint64 line = 0;
    QString *error = nullptr;
    bool operator()(const QString &what) const
    {
        return fail(error, QStringLiteral("line %1: %2").arg(line).arg(what));
    }
};

bool readVertexStatement(const QByteArray &keyword, const char *q, const char *stop, ObjStatements &obj,
                         const LineError &lineError)
{
    ObjGroup &group = obj.groups.back();
    if (keyword == "vt") {
        std::array<float, 2> uv{};
        for (float &c : uv)
            if (!parseFloat(q, stop, c))
                return lineError(QStringLiteral("a texture coordinate is not a finite number"));
        if (group.vtFirst < 0)
            group.vtFirst = qint64(obj.uvs.size());
        ++group.vtCount;
        obj.uvs.push_back(uv);
        return true;
    }
    std::array<float, 3> xyz{};
    for (float &c : xyz)
        if (!parseFloat(q, stop, c))
            return lineError(QStringLiteral("a coordinate is not a finite number"));
    if (keyword == "v") {
        if (group.vFirst < 0)
            group.vFirst = qint64(obj.positions.size());
        ++group.vCount;
        obj.positions.push_back(xyz);
    } else {
        if (group.vnFirst < 0)
            group.vnFirst = qint64(obj.normals.size());
        ++group.vnCount;
        obj.normals.push_back(xyz);
    }
    return true;
}

bool readFaceStatement(const char *q, const char *stop, ObjStatements &obj, const LineError &lineError)
{
    std::vector<ObjCorner> corners;
    while (true) {
        while (q < stop && (*q == ' ' || *q == '\t'))
            ++q;
        if (q == stop)
            break;
        ObjCorner corner;
        qint32 *fields[3] = {&corner.v, &corner.vt, &corner.vn};
        const qint64 defined[3] = {qint64(obj.positions.size()), qint64(obj.uvs.size()), qint64(obj.normals.size())};
        for (int f = 0; f < 3; ++f) {
            if (f > 0) {
                if (q == stop || *q != '/')
                    break;
                ++q;
                if (q < stop && *q == '/')
                    continue; // "v//vn": no texture coordinate
            }
            qint64 number = 0;
            const auto result = std::from_chars(q, stop, number);
            if (result.ec != std::errc())
                return lineError(QStringLiteral("a face corner is not a vertex reference"));
            q = result.ptr;
            qint64 index = 0;
            const bool resolved = resolveReference(number, defined[f], index);
            *fields[f] = qint32(index);
            if (!resolved)
                return lineError(QStringLiteral("a face refers to %1 %2, which the file does not define there")
                                     .arg(f == 0 ? QStringLiteral("vertex")
                                                 : f == 1 ? QStringLiteral("texture coordinate")
                                                          : QStringLiteral("normal"))
                                     .arg(number));
        }
        if (q < stop && *q != ' ' && *q != '\t')
            return lineError(QStringLiteral("a face corner is not a vertex reference"));
        // A polygon of n corners is n - 2 triangles; a line of millions of corners is refused
        // before it costs more than the model could ever hold.
        if (obj.triangles + corners.size() >= kMostTriangles + 2)
            return lineError(QStringLiteral("the faces have more than %1 triangles; a model holds at most %1")
                                 .arg(kMostTriangles));
        corners.push_back(corner);
    }
    if (corners.size() < 3)
        return lineError(QStringLiteral("a face has fewer than three corners"));
    obj.triangles += corners.size() - 2;
    // A polygon becomes a fan, which keeps its winding.
    ObjGroup &group = obj.groups.back();
    for (size_t i = 1; i + 1 < corners.size(); ++i)
        group.faces.push_back({corners[0], corners[i], corners[i + 1]});
    return true;
}

bool readGroupStatement(const char *q, const char *stop, ObjStatements &obj, const LineError &lineError)
{
    while (q < stop && (*q == ' ' || *q == '\t'))
        ++q;
    const QString name = QString::fromUtf8(q, int(stop - q)).trimmed();
    ObjGroup &group = obj.groups.back();
    // An "o" followed by a "g" names one thing twice; only what holds data starts a mesh,
    // but each of our own names is a mesh, an empty one too.
    const bool empty = group.vCount == 0 && group.vtCount == 0 && group.vnCount == 0 && group.faces.empty();
    if (empty && (name == group.name || !(looksLikeOurName(group.name) && looksLikeOurName(name)))) {
        if (group.name.isEmpty() || !looksLikeOurName(group.name))
            group.name = name;
    } else {
        if (obj.groups.size() >= kMostMeshes)
            return lineError(QStringLiteral("it holds more than %1 meshes; a model holds at most %1")
                                 .arg(kMostMeshes));
        obj.groups.emplace_back();
        obj.groups.back().name = name;
    }
    return true;
}

// The file's statements, line by line.
bool readObjStatements(const QByteArray &text, ObjStatements &obj, QString *error)
{
    const char *p = text.constData();
    const char *const end = p + text.size();
    qint64 lineNumber = 0;
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        ++lineNumber;
        const char *q = p;
        const char *stop = lineEnd;
        if (stop > q && stop[-1] == '\r')
            --stop;
        p = lineEnd + 1;
        while (q < stop && (*q == ' ' || *q == '\t'))
            ++q;
        if (q == stop || *q == '#')
            continue;
        const char *word = q;
        while (q < stop && *q != ' ' && *q != '\t')
            ++q;
        const QByteArray keyword(word, int(q - word));
        const LineError lineError{lineNumber, error};
        if (keyword == "v" || keyword == "vn" || keyword == "vt") {
            if (!readVertexStatement(keyword, q, stop, obj, lineError))
                return false;
        } else if (keyword == "f") {
            if (!readFaceStatement(q, stop, obj, lineError))
                return false;
        } else if (keyword == "g" || keyword == "o") {
            if (!readGroupStatement(q, stop, obj, lineError))
                return false;
        }
        // Materials, smoothing groups and the rest say nothing about the geometry.
        else if (!knownStatement(keyword))
            obj.otherText = true;
    }
    return true;
}

bool tooManyVertices(QString *error)
{
    return fail(error, QStringLiteral("its meshes have more than %1 vertices; a model holds at most %1")
                           .arg(kMostModelVertices));
}

// Our own numbering: every vertex of the group, used or not, in its place.
bool meshInOurNumbering(const ObjGroup &group, const ObjStatements &obj, quint64 &vertices, ImportedMesh &mesh,
                        QString *error)
{
    if (size_t(group.vCount) > kMostVertices)
        return fail(error, QStringLiteral("%1 has %2 vertices; a mesh holds at most %3")
                               .arg(group.name)
                               .arg(group.vCount)
                               .arg(kMostVertices));
    vertices += quint64(group.vCount);
    if (vertices > kMostModelVertices)
        return tooManyVertices(error);
    mesh.keepsNumbering = true;
    mesh.vertices.resize(size_t(group.vCount));
    for (qint64 i = 0; i < group.vCount; ++i) {
        ModelVertex &v = mesh.vertices[size_t(i)];
        std::memcpy(v.position, obj.positions[size_t(group.vFirst + i)].data(), sizeof(v.position));
        std::memcpy(v.texCoord, obj.uvs[size_t(group.vFirst + i)].data(), sizeof(v.texCoord));
        std::memcpy(v.normal, obj.normals[size_t(group.vFirst + i)].data(), sizeof(v.normal));
    }
    for (const auto &face : group.faces)
        mesh.triangles.push_back({quint32(face[0].v - group.vFirst), quint32(face[1].v - group.vFirst),
                                  quint32(face[2].v - group.vFirst)});
    return true;
}

// Another program's numbering: a vertex is each distinct position, texture coordinate and normal
// triple, in the order the faces first use it.
bool meshInFileNumbering(const ObjGroup &group, const ObjStatements &obj, quint64 &vertices, ImportedMesh &mesh,
                         QString *error)
{
    std::unordered_map<std::string, quint32> seen;
    mesh.triangles.reserve(group.faces.size());
    for (const auto &face : group.faces) {
        std::array<quint32, 3> triangle{};
        for (int k = 0; k < 3; ++k) {
            const ObjCorner &c = face[size_t(k)];
            mesh.hasTexCoords = mesh.hasTexCoords && c.vt >= 0;
            mesh.hasNormals = mesh.hasNormals && c.vn >= 0;
            std::string key(reinterpret_cast<const char *>(&c), sizeof(c));
            const auto found = seen.find(key);
            if (found != seen.end()) {
                triangle[size_t(k)] = found->second;
                continue;
            }
            if (mesh.vertices.size() >= kMostVertices)
                return fail(error, QStringLiteral("%1 uses more than %2 vertices; a mesh holds at most %2. Each "
                                                  "corner of its own position, texture coordinate and normal is a "
                                                  "vertex of the game's, so every UV seam and sharp edge adds "
                                                  "some: shade the mesh smooth and mark fewer of them")
                                       .arg(group.name.isEmpty() ? QStringLiteral("a mesh") : group.name)
                                       .arg(kMostVertices));
            if (++vertices > kMostModelVertices)
                return tooManyVertices(error);
            ModelVertex v;
            std::memcpy(v.position, obj.positions[size_t(c.v)].data(), sizeof(v.position));
            if (c.vt >= 0)
                std::memcpy(v.texCoord, obj.uvs[size_t(c.vt)].data(), sizeof(v.texCoord));
            if (c.vn >= 0)
                std::memcpy(v.normal, obj.normals[size_t(c.vn)].data(), sizeof(v.normal));
            triangle[size_t(k)] = quint32(mesh.vertices.size());
            seen.emplace(std::move(key), triangle[size_t(k)]);
            mesh.vertices.push_back(v);
        }
        mesh.triangles.push_back(triangle);
    }
    return true;
}

// Whether the group numbers its vertices as our export does: one of each kind per vertex, in step,
// and every corner naming the same index three times within the group.
bool inOurNumbering(const ObjGroup &group)
{
    bool ours = group.vFirst >= 0 && group.vFirst == group.vtFirst && group.vFirst == group.vnFirst
                && group.vCount == group.vtCount && group.vCount == group.vnCount;
    for (const auto &face : group.faces)
        for (const ObjCorner &c : face)
            ours = ours && c.v == c.vt && c.v == c.vn && c.v >= group.vFirst && c.v < group.vFirst + group.vCount;
    return ours;
}

} // namespace

bool readObjMeshes(const QByteArray &text, std::vector<ImportedMesh> &meshes, QString *error)
{
    ObjStatements obj;
    if (!readObjStatements(text, obj, error))
        return false;
    meshes.clear();
    quint64 vertices = 0; // of every mesh made so far
    for (const ObjGroup &group : obj.groups) {
        const bool named = looksLikeOurName(group.name);
        // Another program's object that only holds the vertices its groups' faces use (an OBJ
        // written with vertex groups, "g" lines before the faces) is no mesh of its own.
        if (group.faces.empty() && !named && (group.vCount == 0 || !inOurNumbering(group)))
            continue;
        ImportedMesh mesh;
        mesh.name = group.name;
        const bool made = inOurNumbering(group) ? meshInOurNumbering(group, obj, vertices, mesh, error)
                                                : meshInFileNumbering(group, obj, vertices, mesh, error);
        if (!made)
            return false;
        meshes.push_back(std::move(mesh));
    }
    // No mesh at all is what our export writes for a model of none (comments only); whether that
    // fits the model is for the making of the parts to say. Text that is not OBJ is no model.
    if (meshes.empty() && obj.otherText)
        return fail(error, QStringLiteral("it holds no mesh: no faces and no vertices"));
    return true;
}

} // namespace vrz
