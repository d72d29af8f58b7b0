#include "content/modelimport.h"
#include "content/modelimportcommon.h"

#include "container/inputfile.h"

#include <QFile>
#include <QtEndian>

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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
    QString dir;
};

// A .gltf may name buffer files beside it, nothing else: no path, no parent folder, regular
// files only, and not larger than a model file may be.
QString bufferPath(const BufferFolder *folder, const std::string &name)
{
    const QString file = QString::fromStdString(name);
    if (!folder || folder->dir.isEmpty() || file.isEmpty() || file.contains(QLatin1Char('/'))
        || file.contains(QLatin1Char('\\')) || file.startsWith(QLatin1Char('.')))
        return QString();
    return folder->dir + QLatin1Char('/') + file;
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

bool readBuffer(std::vector<unsigned char> *out, std::string *err, const std::string &name, void *user)
{
    const QString path = bufferPath(static_cast<BufferFolder *>(user), name);
    if (path.isEmpty()) {
        if (err)
            *err += "only buffer files in the same folder are read: " + name;
        return false;
    }
    QFile file;
    QString why;
    if (!openRegularFile(file, path, &why) || file.size() > kMostModelFileBytes) {
        if (err)
            *err += name + ": " + (why.isEmpty() ? std::string("too large") : why.toStdString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    out->assign(bytes.begin(), bytes.end());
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

QString meshName(const tinygltf::Model &model, size_t mesh)
{
    for (const tinygltf::Node &node : model.nodes)
        if (node.mesh == int(mesh) && looksLikeOurName(QString::fromStdString(node.name)))
            return QString::fromStdString(node.name);
    return QString::fromStdString(model.meshes[mesh].name);
}

} // namespace

bool readGltfMeshes(const QByteArray &bytes, const QString &baseDir, std::vector<ImportedMesh> &meshes,
                    QString *error)
{
    if (bytes.size() > kMostModelFileBytes)
        return fail(error, QStringLiteral("it is larger than a model file can be"));
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(skipImage, nullptr);
    BufferFolder folder{baseDir};
    loader.SetFsCallbacks({bufferExists, expandBufferPath, readBuffer, refuseWrite, &folder});
    tinygltf::Model model;
    std::string err;
    std::string warn;
    const bool binary = bytes.startsWith("glTF");
    const bool loaded =
        binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char *>(bytes.data()),
                                             quint32(bytes.size()), baseDir.toStdString())
               : loader.LoadASCIIFromString(&model, &err, &warn, bytes.constData(), quint32(bytes.size()),
                                            baseDir.toStdString());
    if (!loaded)
        return fail(error, QStringLiteral("it is not a glTF file that can be read: %1")
                               .arg(QString::fromStdString(err).trimmed()));

    const std::vector<Matrix> placements = meshPlacements(model);
    meshes.clear();
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        ImportedMesh mesh;
        mesh.name = meshName(model, m);
        const Matrix &place = placements[m];
        const bool moved = place != identity();
        for (const tinygltf::Primitive &primitive : model.meshes[m].primitives) {
            // Points are vertices without triangles, as our export writes a mesh that has none.
            const bool points = primitive.mode == TINYGLTF_MODE_POINTS;
            if (primitive.mode != -1 && primitive.mode != TINYGLTF_MODE_TRIANGLES && !points)
                return fail(error, QStringLiteral("%1 holds lines, strips or fans; only triangle lists and points "
                                                  "are read")
                                       .arg(mesh.name));
            const auto attribute = [&primitive](const char *name) {
                const auto found = primitive.attributes.find(name);
                return found == primitive.attributes.end() ? -1 : found->second;
            };
            const int positionAccessor = attribute("POSITION");
            if (positionAccessor < 0)
                return fail(error, QStringLiteral("%1 has a primitive without positions").arg(mesh.name));
            std::vector<double> positions, normals, uvs, indices;
            if (!readAccessor(model, positionAccessor, 3, positions, error))
                return false;
            const size_t count = positions.size() / 3;
            const int normalAccessor = attribute("NORMAL");
            const int uvAccessor = attribute("TEXCOORD_0");
            mesh.hasNormals = mesh.hasNormals && normalAccessor >= 0;
            mesh.hasTexCoords = mesh.hasTexCoords && uvAccessor >= 0;
            if ((normalAccessor >= 0 && !readAccessor(model, normalAccessor, 3, normals, error))
                || (uvAccessor >= 0 && !readAccessor(model, uvAccessor, 2, uvs, error)))
                return false;
            if ((normalAccessor >= 0 && normals.size() != count * 3) || (uvAccessor >= 0 && uvs.size() != count * 2))
                return fail(error, QStringLiteral("%1 has attributes of different lengths").arg(mesh.name));
            const size_t base = mesh.vertices.size();
            if (base + count > kMostVertices)
                return fail(error, QStringLiteral("%1 has more than %2 vertices; a mesh holds at most %2")
                                       .arg(mesh.name)
                                       .arg(kMostVertices));
            for (size_t i = 0; i < count; ++i) {
                ModelVertex v;
                double p[3] = {positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]};
                double n[3] = {0, 0, 0};
                if (!normals.empty())
                    n[0] = normals[i * 3], n[1] = normals[i * 3 + 1], n[2] = normals[i * 3 + 2];
                if (moved) {
                    // The scene's placement belongs to the shape the modder sees; normals turn with
                    // it and are made unit length again.
                    double q[3], r[3];
                    for (int k = 0; k < 3; ++k) {
                        q[k] = place[size_t(12 + k)];
                        r[k] = 0;
                        for (int j = 0; j < 3; ++j) {
                            q[k] += place[size_t(j * 4 + k)] * p[j];
                            r[k] += place[size_t(j * 4 + k)] * n[j];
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
            if (points)
                continue;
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
                mesh.triangles.push_back(triangle);
            }
        }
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
