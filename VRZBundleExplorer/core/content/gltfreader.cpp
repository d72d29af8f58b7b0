#include "content/modelimport.h"
#include "content/modelimportcommon.h"

#include "container/inputfile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace vrz {

namespace {

using namespace modelimport;

// Images are never needed to replace a mesh, and their decoders have no business with other
// people's files here.
bool skipImage(tinygltf::Image *, const int, std::string *, std::string *, int, int, const unsigned char *, int,
               void *)
{
    return true;
}

struct BufferFolder
{
    QString dir;          // the glTF's folder, as the library joins URIs to it
    QString canonicalDir; // the same with every link resolved
    qint64 total = 0;     // bytes of buffer files read so far
    QString refusal;      // why the first buffer refused was refused
};

// A .gltf may name buffer files in its own folder or below, by a relative URI: no absolute path,
// no ".." anywhere (through a link, "sub/.." need not lead back), regular files only, and no link
// that leads out of the folder. The library hands over the URI joined to each folder it searches,
// the glTF's and the current one; only the glTF's is taken.
QString bufferPath(BufferFolder *folder, const std::string &joined)
{
    if (!folder || folder->dir.isEmpty())
        return QString();
    const QString path = QString::fromStdString(joined);
    const QString prefix = folder->dir + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return QString();
    const QString relative = path.mid(prefix.size());
    bool inside = !relative.isEmpty() && !relative.startsWith(QLatin1Char('/')) && !relative.contains(QLatin1Char('\\'));
    for (const QString &part : relative.split(QLatin1Char('/')))
        inside = inside && part != QLatin1String("..");
    // Links are followed by the system; what they lead to must still be inside.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (inside && !real.isEmpty() && !real.startsWith(folder->canonicalDir + QLatin1Char('/')))
        inside = false;
    if (!inside) {
        if (folder->refusal.isEmpty())
            folder->refusal = QStringLiteral("its buffer %1 lies outside the glTF's folder; only buffer files in that "
                                             "folder or below are read")
                                  .arg(relative);
        return QString();
    }
    return path;
}

bool bufferExists(const std::string &name, void *user)
{
    const QString path = bufferPath(static_cast<BufferFolder *>(user), name);
    return !path.isEmpty() && isRegularFile(path);
}

std::string expandBufferPath(const std::string &name, void *)
{
    return name;
}

// Where the descriptor's file really is, links and all, as the system sees it.
QString realPathOf(int fd)
{
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof(target) - 1);
    return n > 0 ? pathFromNative(QByteArray(target, int(n))) : QString();
}

bool readBuffer(std::vector<unsigned char> *out, std::string *err, const std::string &name, void *user)
{
    auto *folder = static_cast<BufferFolder *>(user);
    const QString path = bufferPath(folder, name);
    if (path.isEmpty()) {
        if (err)
            *err += "only buffer files in the glTF's folder or below are read: " + name;
        return false;
    }
    QFile file;
    QString why;
    if (!openRegularFile(file, path, &why)) {
        if (err)
            *err += name + ": " + why.toStdString();
        return false;
    }
    // A link swapped in after the check above would be opened: the open file itself must be inside.
    const QString real = realPathOf(int(file.handle()));
    if (!real.isEmpty() && !real.startsWith(folder->canonicalDir + QLatin1Char('/'))) {
        if (err)
            *err += "only buffer files in the glTF's folder or below are read: " + name;
        return false;
    }
    const qint64 size = file.size();
    if (size > kMostModelFileBytes - folder->total) {
        if (err)
            *err += name + ": its buffers are larger than any model of the game can need";
        return false;
    }
    out->resize(size_t(size));
    if (size > 0 && file.read(reinterpret_cast<char *>(out->data()), size) != size) {
        if (err)
            *err += name + ": " + file.errorString().toStdString();
        return false;
    }
    folder->total += size;
    return true;
}

bool refuseWrite(std::string *err, const std::string &, const std::vector<unsigned char> &, void *)
{
    if (err)
        *err += "nothing is written while a model is read";
    return false;
}

// The elements of an accessor as doubles, components in a row; every offset checked first.
bool readAccessor(const tinygltf::Model &model, int index, int wantComponents, std::vector<double> &out,
                  QString *error)
{
    if (index < 0 || size_t(index) >= model.accessors.size())
        return fail(error, QStringLiteral("an accessor it names does not exist"));
    const tinygltf::Accessor &accessor = model.accessors[size_t(index)];
    if (accessor.sparse.isSparse)
        return fail(error, QStringLiteral("it uses sparse accessors, which are not read"));
    const int components = tinygltf::GetNumComponentsInType(quint32(accessor.type));
    const int componentSize = tinygltf::GetComponentSizeInBytes(quint32(accessor.componentType));
    if (components != wantComponents || componentSize <= 0)
        return fail(error, QStringLiteral("an accessor has the wrong type for what it holds"));
    const quint64 count = accessor.count;
    out.assign(0, 0.0);
    if (count == 0)
        return true;
    if (accessor.bufferView < 0) {
        // No data: the elements are zero, but not more of them than a mesh can hold.
        if (count > kMostVertices * 3)
            return fail(error, QStringLiteral("an accessor declares more elements than a mesh holds"));
        out.assign(size_t(count) * size_t(components), 0.0);
        return true;
    }
    if (size_t(accessor.bufferView) >= model.bufferViews.size())
        return fail(error, QStringLiteral("a buffer view it names does not exist"));
    const tinygltf::BufferView &view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        return fail(error, QStringLiteral("a buffer it names does not exist"));
    const std::vector<unsigned char> &data = model.buffers[size_t(view.buffer)].data;
    const quint64 elementSize = quint64(components) * quint64(componentSize);
    const quint64 stride = view.byteStride ? quint64(view.byteStride) : elementSize;
    const quint64 viewEnd = quint64(view.byteOffset) + quint64(view.byteLength);
    const quint64 first = quint64(view.byteOffset) + quint64(accessor.byteOffset);
    if (stride < elementSize || viewEnd > data.size() || count > data.size()
        || first + (count - 1) * stride + elementSize > viewEnd)
        return fail(error, QStringLiteral("an accessor reaches past the end of its buffer"));
    out.resize(size_t(count) * size_t(components));
    for (quint64 i = 0; i < count; ++i) {
        const unsigned char *element = data.data() + first + i * stride;
        for (int c = 0; c < components; ++c) {
            const unsigned char *v = element + c * componentSize;
            double value = 0;
            switch (accessor.componentType) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float f;
                std::memcpy(&f, v, 4);
                value = f;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                value = accessor.normalized ? v[0] / 255.0 : v[0];
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
                value = accessor.normalized ? qFromLittleEndian<quint16>(v) / 65535.0 : qFromLittleEndian<quint16>(v);
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
                value = qFromLittleEndian<quint32>(v);
                break;
            case TINYGLTF_COMPONENT_TYPE_BYTE:
                value = accessor.normalized ? std::max(qint8(v[0]) / 127.0, -1.0) : qint8(v[0]);
                break;
            case TINYGLTF_COMPONENT_TYPE_SHORT:
                value = accessor.normalized ? std::max(qFromLittleEndian<qint16>(v) / 32767.0, -1.0)
                                            : qFromLittleEndian<qint16>(v);
                break;
            default:
                return fail(error, QStringLiteral("an accessor has a component type glTF does not define"));
            }
            out[size_t(i) * size_t(components) + size_t(c)] = value;
        }
    }
    return true;
}

using Matrix = std::array<double, 16>; // column-major, as glTF stores it

Matrix identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix multiply(const Matrix &a, const Matrix &b)
{
    Matrix r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[size_t(k * 4 + row)] * b[size_t(c * 4 + k)];
            r[size_t(c * 4 + row)] = s;
        }
    return r;
}

// Of the upper left 3 x 3, which moves positions and normals.
double determinant3(const Matrix &m)
{
    const auto a = [&m](int row, int column) { return m[size_t(column * 4 + row)]; };
    return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0))
           + a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

// The inverse transpose of the upper left 3 x 3 (as a 4 x 4 without translation); the matrix itself
// where it has no inverse, so that a flattening placement still gives the normals some direction.
Matrix inverseTranspose(const Matrix &m)
{
    const double det = determinant3(m);
    if (!(std::fabs(det) > 1e-300) || !std::isfinite(det))
        return m;
    const auto a = [&m](int row, int column) { return m[size_t(column * 4 + row)]; };
    Matrix r = identity();
    // The cofactor matrix over the determinant is the inverse's transpose.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const int r0 = (row + 1) % 3, r1 = (row + 2) % 3, c0 = (column + 1) % 3, c1 = (column + 2) % 3;
            r[size_t(column * 4 + row)] = (a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0)) / det;
        }
    }
    return r;
}

Matrix nodeMatrix(const tinygltf::Node &node)
{
    if (node.matrix.size() == 16) {
        Matrix m{};
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    Matrix t = identity();
    if (node.translation.size() == 3)
        for (int i = 0; i < 3; ++i)
            t[size_t(12 + i)] = node.translation[size_t(i)];
    Matrix r = identity();
    if (node.rotation.size() == 4) {
        const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
        r = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
             2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
             2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
             0,                       0,                       0,                       1};
    }
    Matrix s = identity();
    if (node.scale.size() == 3)
        for (int i = 0; i < 3; ++i)
            s[size_t(i * 5)] = node.scale[size_t(i)];
    return multiply(t, multiply(r, s));
}

// Where each mesh is placed in the scene: the first node that shows it, with its parents' moves.
std::vector<Matrix> meshPlacements(const tinygltf::Model &model)
{
    std::vector<Matrix> placement(model.meshes.size(), identity());
    std::vector<bool> placed(model.meshes.size(), false);
    std::vector<bool> visited(model.nodes.size(), false);
    std::vector<std::pair<int, Matrix>> stack;
    std::vector<int> roots;
    if (model.defaultScene >= 0 && size_t(model.defaultScene) < model.scenes.size())
        roots = model.scenes[size_t(model.defaultScene)].nodes;
    else if (!model.scenes.empty())
        roots = model.scenes[0].nodes;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
        stack.push_back({*it, identity()});
    while (!stack.empty()) {
        const auto [index, parent] = stack.back();
        stack.pop_back();
        // A node reached twice (a cycle, or shared) is placed once.
        if (index < 0 || size_t(index) >= model.nodes.size() || visited[size_t(index)])
            continue;
        visited[size_t(index)] = true;
        const tinygltf::Node &node = model.nodes[size_t(index)];
        const Matrix world = multiply(parent, nodeMatrix(node));
        if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size() && !placed[size_t(node.mesh)]) {
            placed[size_t(node.mesh)] = true;
            placement[size_t(node.mesh)] = world;
        }
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
            stack.push_back({*it, world});
    }
    return placement;
}

// Each mesh's name: the first node of our export's names that shows it, else the mesh's own; one
// walk over the nodes for all meshes.
std::vector<QString> meshNames(const tinygltf::Model &model)
{
    std::vector<QString> names(model.meshes.size());
    std::vector<bool> ours(model.meshes.size(), false);
    for (const tinygltf::Node &node : model.nodes) {
        if (node.mesh < 0 || size_t(node.mesh) >= model.meshes.size() || ours[size_t(node.mesh)])
            continue;
        const QString name = QString::fromStdString(node.name);
        if (looksLikeOurName(name)) {
            names[size_t(node.mesh)] = name;
            ours[size_t(node.mesh)] = true;
        }
    }
    for (size_t m = 0; m < names.size(); ++m)
        if (!ours[m])
            names[m] = QString::fromStdString(model.meshes[m].name);
    return names;
}

// The JSON parser recurses once per level of nesting, so 100,000 nested arrays in a small file
// would exhaust the stack; no glTF needs more than a few dozen levels.
constexpr int kMostJsonDepth = 128;

bool nestsAtMost(const char *p, size_t n, int most)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > most)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The JSON of a .gltf, or of a .glb's first chunk; the whole input when the chunk is not where the
// header says (the library then refuses the file itself).
std::pair<const char *, size_t> jsonOf(const QByteArray &bytes, bool binary)
{
    if (!binary || bytes.size() < 20)
        return {bytes.constData(), size_t(bytes.size())};
    const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + 12);
    if (quint64(length) + 20 > quint64(bytes.size()))
        return {bytes.constData(), size_t(bytes.size())};
    return {bytes.constData() + 20, size_t(length)};
}

// What the file declares, against what a model of the game can hold, before any of it is read:
// a few hundred bytes of JSON can name one accessor from a million primitives.
// More vertices than a strip can number; the modder's program shows fewer, so the refusal says why.
QString tooManyVertices(const QString &mesh)
{
    return QStringLiteral("%1 has more than %2 vertices; a mesh holds at most %2. A modelling program's glTF export "
                          "splits a vertex at every UV seam and sharp edge, so the file holds more than the program "
                          "shows: shade the mesh smooth and mark fewer seams and sharp edges (an OBJ export splits "
                          "them the same way)")
        .arg(mesh)
        .arg(kMostVertices);
}

bool withinModelBounds(const tinygltf::Model &model, QString *error)
{
    if (model.meshes.size() > kMostMeshes)
        return fail(error, QStringLiteral("it holds %1 meshes; a model holds at most %2")
                               .arg(model.meshes.size())
                               .arg(kMostMeshes));
    const auto countOf = [&model](int accessor) -> quint64 {
        return accessor >= 0 && size_t(accessor) < model.accessors.size() ? quint64(model.accessors[size_t(accessor)].count)
                                                                          : 0;
    };
    quint64 vertices = 0;
    quint64 corners = 0;
    for (const tinygltf::Mesh &mesh : model.meshes) {
        quint64 meshVertices = 0;
        for (const tinygltf::Primitive &primitive : mesh.primitives) {
            const auto position = primitive.attributes.find("POSITION");
            const quint64 count = position == primitive.attributes.end() ? 0 : countOf(position->second);
            meshVertices += count;
            if (meshVertices > kMostVertices)
                return fail(error, tooManyVertices(QString::fromStdString(mesh.name)));
            if (primitive.mode != TINYGLTF_MODE_POINTS)
                corners += primitive.indices >= 0 ? countOf(primitive.indices) : count;
            if (corners > kMostCorners)
                return fail(error, QStringLiteral("its triangles have more than %1 corners; a model holds at most %2 "
                                                  "triangles")
                                       .arg(kMostCorners)
                                       .arg(kMostTriangles));
        }
        vertices += meshVertices;
        if (vertices > kMostModelVertices)
            return fail(error, QStringLiteral("its meshes have more than %1 vertices; a model holds at most %1")
                                   .arg(kMostModelVertices));
    }
    return true;
}

// The file parsed, within what a model of the game holds, or the reason it is not.
bool loadGltf(const QByteArray &bytes, const QString &baseDir, tinygltf::Model &model, QString *error)
{
    if (bytes.size() > kMostModelFileBytes)
        return fail(error, QStringLiteral("it is larger than any model of the game can need (%1 bytes)")
                               .arg(kMostModelFileBytes));
    const bool binary = bytes.startsWith("glTF");
    const auto [json, jsonLength] = jsonOf(bytes, binary);
    if (!nestsAtMost(json, jsonLength, kMostJsonDepth))
        return fail(error, QStringLiteral("its JSON nests more than %1 levels deep, which no glTF needs")
                               .arg(kMostJsonDepth));
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(skipImage, nullptr);
    BufferFolder folder;
    folder.dir = baseDir;
    folder.canonicalDir = baseDir.isEmpty() ? QString() : QFileInfo(baseDir).canonicalFilePath();
    loader.SetFsCallbacks({bufferExists, expandBufferPath, readBuffer, refuseWrite, &folder});
    std::string err;
    std::string warn;
    const bool loaded =
        binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char *>(bytes.data()),
                                             quint32(bytes.size()), baseDir.toStdString())
               : loader.LoadASCIIFromString(&model, &err, &warn, bytes.constData(), quint32(bytes.size()),
                                            baseDir.toStdString());
    if (!loaded && !folder.refusal.isEmpty())
        return fail(error, folder.refusal);
    // The library catches what its JSON parser throws, memory running out included.
    if (!loaded && err.find("bad_alloc") != std::string::npos)
        return fail(error, QStringLiteral("out of memory"));
    if (!loaded)
        return fail(error, QStringLiteral("it is not a glTF file that can be read: %1")
                               .arg(QString::fromStdString(err).trimmed()));
    return withinModelBounds(model, error);
}

// Where the scene puts a mesh. Normals turn with the inverse transpose of the placement, or an
// unapplied non-uniform scale would tilt them; a mirroring placement (negative determinant) turns
// every face inside out unless its corners are taken in the other order.
struct MeshPlacement
{
    explicit MeshPlacement(const Matrix &place)
        : place(place)
        , normalMatrix(inverseTranspose(place))
        , moved(place != identity())
        , mirrored(determinant3(place) < 0)
    {
    }
    Matrix place;
    Matrix normalMatrix;
    bool moved;
    bool mirrored;
};

// The primitive's vertices behind the mesh's, placed as the scene places them; count is how many.
bool appendPrimitiveVertices(const tinygltf::Model &model, const tinygltf::Primitive &primitive,
                             const MeshPlacement &placement, ImportedMesh &mesh, size_t &count, QString *error)
{
    const auto attribute = [&primitive](const char *name) {
        const auto found = primitive.attributes.find(name);
        return found == primitive.attributes.end() ? -1 : found->second;
    };
    const int positionAccessor = attribute("POSITION");
    if (positionAccessor < 0)
        return fail(error, QStringLiteral("%1 has a primitive without positions").arg(mesh.name));
    std::vector<double> positions, normals, uvs;
    if (!readAccessor(model, positionAccessor, 3, positions, error))
        return false;
    count = positions.size() / 3;
    const int normalAccessor = attribute("NORMAL");
    const int uvAccessor = attribute("TEXCOORD_0");
    mesh.hasNormals = mesh.hasNormals && normalAccessor >= 0;
    mesh.hasTexCoords = mesh.hasTexCoords && uvAccessor >= 0;
    if ((normalAccessor >= 0 && !readAccessor(model, normalAccessor, 3, normals, error))
        || (uvAccessor >= 0 && !readAccessor(model, uvAccessor, 2, uvs, error)))
        return false;
    if ((normalAccessor >= 0 && normals.size() != count * 3) || (uvAccessor >= 0 && uvs.size() != count * 2))
        return fail(error, QStringLiteral("%1 has attributes of different lengths").arg(mesh.name));
    if (mesh.vertices.size() + count > kMostVertices)
        return fail(error, tooManyVertices(mesh.name));
    const Matrix &place = placement.place;
    for (size_t i = 0; i < count; ++i) {
        ModelVertex v;
        double p[3] = {positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]};
        double n[3] = {0, 0, 0};
        if (!normals.empty())
            n[0] = normals[i * 3], n[1] = normals[i * 3 + 1], n[2] = normals[i * 3 + 2];
        if (placement.moved) {
            // The scene's placement belongs to the shape the modder sees; normals turn with
            // it and are made unit length again.
            double q[3], r[3];
            for (int k = 0; k < 3; ++k) {
                q[k] = place[size_t(12 + k)];
                r[k] = 0;
                for (int j = 0; j < 3; ++j) {
                    q[k] += place[size_t(j * 4 + k)] * p[j];
                    r[k] += placement.normalMatrix[size_t(j * 4 + k)] * n[j];
                }
            }
            const double length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            for (int k = 0; k < 3; ++k) {
                p[k] = q[k];
                n[k] = length > 0 ? r[k] / length : n[k];
            }
        }
        for (int k = 0; k < 3; ++k) {
            v.position[k] = float(p[k]);
            v.normal[k] = float(n[k]);
        }
        if (!uvs.empty()) {
            v.texCoord[0] = float(uvs[i * 2]);
            v.texCoord[1] = float(uvs[i * 2 + 1]);
        }
        mesh.vertices.push_back(v);
    }
    return true;
}

// The primitive's triangle list, its corners counted from base, the primitive's first vertex.
bool appendPrimitiveTriangles(const tinygltf::Model &model, const tinygltf::Primitive &primitive, size_t base,
                              size_t count, bool mirrored, ImportedMesh &mesh, QString *error)
{
    std::vector<double> indices;
    if (primitive.indices >= 0) {
        if (!readAccessor(model, primitive.indices, 1, indices, error))
            return false;
    } else {
        indices.resize(count);
        for (size_t i = 0; i < count; ++i)
            indices[i] = double(i);
    }
    if (indices.size() % 3 != 0)
        return fail(error, QStringLiteral("%1 has a triangle list whose length is not a multiple of 3")
                               .arg(mesh.name));
    for (size_t i = 0; i < indices.size(); i += 3) {
        std::array<quint32, 3> triangle{};
        for (int k = 0; k < 3; ++k) {
            const double index = indices[i + size_t(k)];
            if (!(index >= 0) || index >= double(count))
                return fail(error, QStringLiteral("%1 has a triangle that refers to a vertex it does not "
                                                  "have")
                                       .arg(mesh.name));
            triangle[size_t(k)] = quint32(base + size_t(index));
        }
        if (mirrored)
            std::swap(triangle[1], triangle[2]);
        mesh.triangles.push_back(triangle);
    }
    return true;
}

bool appendPrimitive(const tinygltf::Model &model, const tinygltf::Primitive &primitive,
                     const MeshPlacement &placement, ImportedMesh &mesh, QString *error)
{
    // Points are vertices without triangles, as our export writes a mesh that has none.
    const bool points = primitive.mode == TINYGLTF_MODE_POINTS;
    if (primitive.mode != -1 && primitive.mode != TINYGLTF_MODE_TRIANGLES && !points)
        return fail(error, QStringLiteral("%1 holds lines, strips or fans; only triangle lists and points "
                                          "are read")
                               .arg(mesh.name));
    const size_t base = mesh.vertices.size();
    size_t count = 0;
    if (!appendPrimitiveVertices(model, primitive, placement, mesh, count, error))
        return false;
    return points || appendPrimitiveTriangles(model, primitive, base, count, placement.mirrored, mesh, error);
}

} // namespace

bool readGltfMeshes(const QByteArray &bytes, const QString &baseDir, std::vector<ImportedMesh> &meshes,
                    QString *error)
{
    tinygltf::Model model;
    if (!loadGltf(bytes, baseDir, model, error))
        return false;
    const std::vector<Matrix> placements = meshPlacements(model);
    const std::vector<QString> names = meshNames(model);
    meshes.clear();
    meshes.reserve(model.meshes.size());
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        ImportedMesh mesh;
        mesh.name = names[m];
        const MeshPlacement placement(placements[m]);
        for (const tinygltf::Primitive &primitive : model.meshes[m].primitives)
            if (!appendPrimitive(model, primitive, placement, mesh, error))
                return false;
        meshes.push_back(std::move(mesh));
    }
    // A mesh without vertices is a node of our name that shows no mesh.
    for (const tinygltf::Node &node : model.nodes) {
        const QString name = QString::fromStdString(node.name);
        if (node.mesh < 0 && looksLikeOurName(name)) {
            ImportedMesh empty;
            empty.name = name;
            meshes.push_back(std::move(empty));
        }
    }
    return true;
}

} // namespace vrz
