#ifndef VRZ_MODEL_H
#define VRZ_MODEL_H

#include "container/bundleformat.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace vrz {

class BundleFile;
class DeferredCommits;

// A material an OBJ file names: its library file (beside the OBJ) and the material in it.
struct ObjMaterial
{
    QString library; // "file_0004.mtl"
    QString name;    // "file_0002"
};

struct ModelVertex
{
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float texCoord[2] = {0, 0};
};

// Indices are local to the mesh, in the order the OBJ writer emits the corners.
struct ModelTriangle
{
    quint16 a = 0;
    quint16 b = 0;
    quint16 c = 0;
};

struct ModelMesh
{
    std::vector<ModelVertex> vertices;
    std::vector<ModelTriangle> triangles;
    qint32 vertexStride = 0; // 0: the record layout was not recognised
};

class CVRZModel
{
public:
    CVRZModel();
    virtual ~CVRZModel();

    std::vector<ModelMesh> meshes;

    // Parses the two unpacked parts, replacing whatever the model held. False when any count or
    // offset of the header part points outside the parts, or the meshes together would read the
    // body more than a few times over; the model is then left empty, since a half-read model would
    // export as if it were whole.
    bool load(const ByteVector &header, const ByteVector &body);

    // The caller has checked that count records of stride bytes lie behind first. Stride 0 (no
    // known layout) gives count zero vertices and reads nothing.
    static std::vector<ModelVertex> decodeVertices(const quint8 *first, quint32 count, qint32 stride);
    // first points at count little-endian 16-bit indices; it need not be aligned.
    static std::vector<ModelTriangle> stripToTriangles(const quint8 *first, quint32 count);

    // The whole OBJ text; the same bytes on every machine, whatever its locale. With a material,
    // an "mtllib" line follows the comments and each group uses the material from its "g" line on.
    // objectLines puts an "o Object_N" line before each "g Object_N" line, for 3D programs that make
    // one object of a file's groups.
    QByteArray objText(const ObjMaterial *material = nullptr, bool objectLines = false) const;
    // All or nothing: a failed write leaves no partial file and an existing file as it was.
    bool saveObj(const QString &path, QString *error = nullptr) const;
    bool saveObj(const QString &path, const ObjMaterial *material, QString *error = nullptr,
                 DeferredCommits *deferred = nullptr, bool objectLines = false) const;
};

// The material library of a textured OBJ: one material whose diffuse colour is the picture file.
QByteArray mtlText(const QString &material, const QString &pictureFile);

// What the repair changes so that a model is valid geometry. The game's data can name vertices a
// mesh does not have and hold normals and texture coordinates that are not numbers; readers of OBJ
// and glTF files reject such data or show garbage. The repair below is the one rule for it: both
// exports write the model as it leaves it (so they agree triangle for triangle), the import
// compares a file with the model as it leaves it (so a file that holds what the export wrote keeps
// the model's own bytes), and the 3D view draws what it leaves.
struct ModelRepairs
{
    quint64 trianglesDropped = 0; // a corner names a vertex past the mesh's vertices
    quint64 positionsZeroed = 0;  // position values that were not finite
    quint64 texCoordsZeroed = 0;  // texture coordinate values that were not finite
    quint64 normalsReplaced = 0;  // normals of length zero or with a value that was not finite

    quint64 valuesZeroed() const { return positionsZeroed + texCoordsZeroed; }
    bool any() const { return trianglesDropped || valuesZeroed() || normalsReplaced; }
    ModelRepairs &operator+=(const ModelRepairs &other);
    // "dropped 2 triangles that name vertices the mesh does not have; ...", empty when none.
    QString text() const;
};

// Drops the triangles that name a vertex the mesh does not have, sets values that are not finite
// to 0, and gives each zero or non-finite normal the normal of the faces around its vertex
// (turned to agree with the mesh's other normals), or +Z when it has none. A mesh that needs
// nothing is left exactly as it was.
ModelRepairs repairMesh(ModelMesh &mesh);
// The same count, the mesh untouched.
ModelRepairs meshRepairsNeeded(const ModelMesh &mesh);
// Every mesh of the model through repairMesh.
ModelRepairs repairForExport(CVRZModel &model);
ModelRepairs repairsNeeded(const CVRZModel &model);

// Where a model's header part keeps what the program reads: the mesh count, the table of descriptor
// offsets, and in each descriptor these fields. Every other byte is carried through untouched.
namespace ModelLayout {
constexpr quint64 kMeshCountOffset = 18;
constexpr quint64 kDescriptorTableOffset = 32;
constexpr quint64 kVertexCountField = 28;
constexpr quint64 kIndexCountField = 80;
constexpr quint64 kIndexDataOffsetField = 84;
constexpr quint64 kVertexDataOffsetField = 96;
constexpr quint64 kVertexDataSizeField = 104;
} // namespace ModelLayout

// Where a vertex record of this stride keeps its texture coordinates (two halves), or -1.
int texCoordOffset(qint32 stride);

// The record size that makes count records fill dataSize once padded to 32 bytes, trying
// 36, 48, 52, 56, 60, 64 in that order; 0 when none does.
qint32 deduceVertexStride(quint32 vertexCount, quint32 vertexDataSize);
float halfToFloat(quint16 half);

// Bytes of a record that decoding reads for this stride (0 for stride 0, which reads nothing).
quint32 vertexBytesRead(qint32 stride);

// The model behind resource index of the bundle, or null when it is not a model, a part cannot be
// unpacked or the parts do not hold what the header part describes. The caller owns the result.
CVRZModel *loadModel(const BundleFile &bundle, int index, QString *error = nullptr);

} // namespace vrz

#endif
