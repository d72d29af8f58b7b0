/*
 * Composes a model, and optionally one PNG picture, as a binary glTF in memory and can write the
 * result to disk. Control runs from saveGlb through glbBytes, which repairs a copy of the meshes
 * if they need it, to composeGlb. That one goes over the meshes twice: the first pass reserves a
 * buffer view for each piece of data, and the second fills the buffer and adds accessors, meshes
 * and nodes. The buffer is allocated between the passes, once its final size is known, because the
 * fill writes through raw pointers into it. An empty byte array means failure at each stage.
 */
#include "content/gltfexport.h"

#include "container/atomicfile.h"
#include "content/model.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <streambuf>

namespace vrz {

namespace {

// The target codes glTF gives buffer views, one for vertex attributes and one for indices.
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

// The glb straight into the bytes that will be written, instead of through a string stream and
// two more copies of the whole file.
class ByteArrayBuffer : public std::streambuf
{
public:
    explicit ByteArrayBuffer(QByteArray &bytes)
        : m_Bytes(bytes)
    {
    }

protected:
    // Takes whole runs of bytes at once. The class sets up no put area, so without this override
    // each byte would go through overflow on its own.
    std::streamsize xsputn(const char *data, std::streamsize count) override
    {
        m_Bytes.append(data, qsizetype(count));
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            m_Bytes.append(char(c));
        // Returning eof would tell the stream that the write failed, so a call that passes eof,
        // and has nothing to append, is answered with another value.
        return traits_type::not_eof(c);
    }

private:
    // Not owned: the array must outlive the stream that writes through this buffer.
    QByteArray &m_Bytes;
};

size_t alignedTo4(size_t size)
{
    // Rounds up to the next multiple of 4: 13 becomes 16, and 12 stays 12.
    return (size + 3) & ~size_t(3);
}

// The binary chunk is laid out first, then filled: every view starts on a 4-byte boundary, as
// vertex attributes must.
class BinaryLayout
{
public:
    explicit BinaryLayout(tinygltf::Model &gltf)
        : m_Gltf(gltf)
    {
    }

    // A view of size bytes; target 0 for one that is not vertex or index data.
    int addView(size_t size, int target)
    {
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = m_End;
        // The view keeps its exact length and only the next offset is rounded up. One triangle of
        // 16-bit indices is a view of 6 bytes, and the view after it starts 8 bytes further on.
        view.byteLength = size;
        view.target = target;
        m_Gltf.bufferViews.push_back(view);
        m_End = alignedTo4(m_End + size);
        return int(m_Gltf.bufferViews.size() - 1);
    }
    size_t size() const { return m_End; }

private:
    tinygltf::Model &m_Gltf;
    // A multiple of 4 at all times, so it can serve directly as the offset of the next view.
    size_t m_End = 0;
};

// Describes count elements packed from the start of the view, with no offset or stride of its own,
// and gives the accessor's index. Adding one may move the accessors already in the vector, so a
// reference to an accessor must not be kept across a call.
int addAccessor(tinygltf::Model &gltf, int view, int componentType, int type, size_t count)
{
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    gltf.accessors.push_back(accessor);
    return int(gltf.accessors.size() - 1);
}

// Where each mesh's data goes in the binary chunk.
struct MeshViews
{
    // An index of -1 means no such view: all four stay so for a mesh without vertices, and indices
    // alone for one without triangles.
    int positions = -1;
    int normals = -1;
    int texCoords = -1;
    int indices = -1;
    bool wideIndices = false;
};

// Fills the three vertex views of one mesh side by side and records the bounds of its positions,
// which glTF requires for POSITION. The mesh must have at least one vertex, or the bounds would
// keep their inverted starting values.
void writeVertices(const ModelMesh &mesh, unsigned char *positions, unsigned char *normals,
                   unsigned char *texCoords, tinygltf::Accessor &positionAccessor)
{
    float low[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::max()};
    float high[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                     std::numeric_limits<float>::lowest()};
    for (const ModelVertex &v : mesh.vertices) {
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], v.position[k]);
            high[k] = std::max(high[k], v.position[k]);
        }
        std::memcpy(positions, v.position, 12);
        positions += 12;
        // glTF wants unit normals; the repair has made each one finite and of some length.
        const double x = v.normal[0];
        const double y = v.normal[1];
        const double z = v.normal[2];
        // Computed in double, where the squares of even the largest and smallest floats neither
        // overflow nor vanish. A normal of (0, 3, 4) has length 5 and is stored as (0, 0.6, 0.8).
        const double length = std::sqrt(x * x + y * y + z * z);
        const float unit[3] = {float(x / length), float(y / length), float(z / length)};
        std::memcpy(normals, unit, 12);
        normals += 12;
        std::memcpy(texCoords, v.texCoord, 8);
        texCoords += 8;
    }
    // min and max must be the stored floats exactly; a double holds each one.
    positionAccessor.minValues.assign(low, low + 3);
    positionAccessor.maxValues.assign(high, high + 3);
}

// Index must match the width the view was sized for: 6 bytes a triangle with quint16, 12 with
// quint32.
template <typename Index>
void writeIndices(const ModelMesh &mesh, unsigned char *out)
{
    for (const ModelTriangle &t : mesh.triangles) {
        const Index corners[3] = {Index(t.a), Index(t.b), Index(t.c)};
        std::memcpy(out, corners, sizeof(corners));
        out += sizeof(corners);
    }
}

// Expects a model that needs no repair, since the normals are divided by their length here. On
// failure the result is empty and the reason goes to error, if given.
QByteArray composeGlb(const CVRZModel &model, const GlbTexture *texture, QString *error)
{
    // A glTF buffer view is never empty, and an image without bytes is no picture.
    if (texture && texture->png.isEmpty()) {
        if (error)
            *error = QStringLiteral("the texture %1 has no picture to embed").arg(texture->name);
        return QByteArray();
    }
    tinygltf::Model gltf;
    gltf.asset.version = "2.0";
    gltf.asset.generator = "VRZ:KR Bundle Explorer";
    BinaryLayout layout(gltf);

    // Runs parallel to model.meshes, so the second pass finds the views of mesh m at the same
    // index.
    std::vector<MeshViews> views(model.meshes.size());
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const ModelMesh &mesh = model.meshes[m];
        const size_t n = mesh.vertices.size();
        if (n == 0)
            continue;
        MeshViews &v = views[m];
        v.positions = layout.addView(12 * n, kArrayBuffer);
        v.normals = layout.addView(12 * n, kArrayBuffer);
        v.texCoords = layout.addView(8 * n, kArrayBuffer);
        if (!mesh.triangles.empty()) {
            // 65535 is the restart value of 16-bit indices, which glTF forbids as a vertex.
            quint16 highest = 0;
            for (const ModelTriangle &t : mesh.triangles)
                highest = std::max({highest, t.a, t.b, t.c});
            // The corners are 16-bit themselves, so 0xFFFF is the highest possible and one
            // equality test is enough. A mesh that uses vertex 65535 takes 4 bytes an index, any
            // other 2.
            v.wideIndices = highest == 0xFFFF;
            v.indices = layout.addView(3 * mesh.triangles.size() * (v.wideIndices ? 4 : 2), kElementArrayBuffer);
        }
    }
    int imageView = -1;
    if (texture)
        imageView = layout.addView(size_t(texture->png.size()), 0);

    // A glb counts its bytes in 32 bits; keep well clear of that with the JSON around the data.
    if (layout.size() > size_t(std::numeric_limits<quint32>::max()) - (size_t(1) << 24)) {
        // The margin of 1 << 24 leaves 16 MiB for the JSON, so more than 4,278,190,079 bytes of
        // data are refused.
        if (error)
            *error = QStringLiteral("the model is too large for a glb file (%1 bytes of data, at most 4 GiB)")
                         .arg(layout.size());
        return QByteArray();
    }

    tinygltf::Buffer buffer;
    // The resize fills the buffer with zeros, which also settles the padding between views. It
    // must not be resized again while data and the lambda below point into it.
    buffer.data.resize(layout.size());
    unsigned char *data = buffer.data.data();
    const auto at = [&gltf, data](int view) { return data + gltf.bufferViews[size_t(view)].byteOffset; };

    int material = -1;
    if (texture) {
        std::memcpy(at(imageView), texture->png.constData(), size_t(texture->png.size()));
        tinygltf::Image image;
        image.name = texture->name.toStdString();
        image.mimeType = "image/png";
        image.bufferView = imageView;
        // At most one image, texture and material are ever added, which is why the references
        // between them are a plain 0.
        gltf.images.push_back(image);
        tinygltf::Texture gltfTexture;
        gltfTexture.source = 0;
        gltf.textures.push_back(gltfTexture);
        tinygltf::Material textured;
        textured.name = texture->name.toStdString();
        textured.pbrMetallicRoughness.baseColorTexture.index = 0;
        // A painted surface, not a metal one (glTF's default), so the picture shows as it is.
        textured.pbrMetallicRoughness.metallicFactor = 0;
        gltf.materials.push_back(textured);
        material = 0;
    }

    tinygltf::Scene scene;
    // Every mesh adds exactly one node, even without vertices, so node m belongs to model mesh m.
    // The glTF meshes skip the empty ones: if the second of three is empty, node 2 shows glTF mesh
    // 1 and node 1 shows none.
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const ModelMesh &mesh = model.meshes[m];
        const MeshViews &v = views[m];
        tinygltf::Node node;
        node.name = "Object_" + std::to_string(m);
        if (!mesh.vertices.empty()) {
            const size_t n = mesh.vertices.size();
            tinygltf::Primitive primitive;
            primitive.attributes["POSITION"] =
                addAccessor(gltf, v.positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, n);
            primitive.attributes["NORMAL"] =
                addAccessor(gltf, v.normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, n);
            primitive.attributes["TEXCOORD_0"] =
                addAccessor(gltf, v.texCoords, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, n);
            // Runs after the three vertex accessors are added and before the index accessor is, so
            // the reference to the position accessor stays valid while the bounds are written.
            writeVertices(mesh, at(v.positions), at(v.normals), at(v.texCoords),
                          gltf.accessors[size_t(primitive.attributes["POSITION"])]);
            if (v.indices >= 0) {
                primitive.indices = addAccessor(gltf, v.indices,
                                                v.wideIndices ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT
                                                              : TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                TINYGLTF_TYPE_SCALAR, 3 * mesh.triangles.size());
                if (v.wideIndices)
                    writeIndices<quint32>(mesh, at(v.indices));
                else
                    writeIndices<quint16>(mesh, at(v.indices));
                primitive.mode = TINYGLTF_MODE_TRIANGLES;
            } else {
                // The OBJ keeps such vertices too, as loose points.
                primitive.mode = TINYGLTF_MODE_POINTS;
            }
            // Still -1 without a texture, which leaves the primitive with no material.
            primitive.material = material;
            tinygltf::Mesh gltfMesh;
            gltfMesh.name = node.name;
            gltfMesh.primitives.push_back(primitive);
            gltf.meshes.push_back(gltfMesh);
            node.mesh = int(gltf.meshes.size() - 1);
        }
        gltf.nodes.push_back(node);
        scene.nodes.push_back(int(m));
    }
    // A scene must list at least one node; a model of no meshes has none to show.
    if (!scene.nodes.empty()) {
        gltf.scenes.push_back(scene);
        gltf.defaultScene = 0;
    }
    // Moved only now that all data is written. It becomes buffer 0, the one every view names;
    // without any views there is no buffer at all.
    if (!buffer.data.empty())
        gltf.buffers.push_back(std::move(buffer));

    QByteArray bytes;
    // An estimate of the JSON's size that spares regrowing a large array; a longer JSON still
    // fits, since the array grows as needed.
    bytes.reserve(qsizetype(layout.size()) + 4096 + 512 * qsizetype(model.meshes.size()));
    ByteArrayBuffer sink(bytes);
    std::ostream stream(&sink);
    tinygltf::TinyGLTF writer;
    // The two flags ask for compact JSON and for the binary container.
    if (!writer.WriteGltfSceneToStream(&gltf, stream, false, true)) {
        if (error)
            *error = QStringLiteral("the glb could not be composed");
        return QByteArray();
    }
    return bytes;
}

} // namespace

// The caller's model is const and stays as it is: repairs are made on a copy of its meshes, and
// that copy is only paid for when something needs repair.
QByteArray glbBytes(const CVRZModel &model, const GlbTexture *texture, QString *error)
{
    if (repairsNeeded(model).any()) {
        CVRZModel repaired;
        repaired.meshes = model.meshes;
        repairForExport(repaired);
        return composeGlb(repaired, texture, error);
    }
    return composeGlb(model, texture, error);
}

bool saveGlb(const CVRZModel &model, const QString &path, const GlbTexture *texture, QString *error,
             DeferredCommits *deferred)
{
    // The whole file is composed before the path is touched, so a model that cannot be composed
    // leaves an existing file there alone. The error is already set in that case.
    const QByteArray bytes = glbBytes(model, texture, error);
    if (bytes.isEmpty())
        return false;
    return writeFileAtomically(path, {{bytes.constData(), qint64(bytes.size())}}, error, deferred);
}

} // namespace vrz
