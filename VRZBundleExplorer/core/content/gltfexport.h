#ifndef VRZ_GLTFEXPORT_H
#define VRZ_GLTFEXPORT_H

#include <QByteArray>
#include <QString>

namespace vrz {

class CVRZModel;
class DeferredCommits;

// A picture the glb carries as its base colour: the PNG file's bytes, named after the texture
// resource they came from ("file_0002").
struct GlbTexture
{
    QByteArray png;
    QString name;
};

// The model as binary glTF 2.0: one node and mesh per model mesh, named Object_0, Object_1, ...
// as the OBJ groups are, holding the positions, normals, texture coordinates and triangles the OBJ
// export writes (the same values and corner order; no axis or texture flips), normals scaled to
// length 1 as glTF asks. A mesh without triangles keeps its vertices as points; one without
// vertices is a node without a mesh. A model that repairForExport would change is written as it
// would leave it. With a texture, every mesh uses one material whose base colour is the PNG.
// Empty with the reason when the data cannot be held by a glb (4 GiB).
QByteArray glbBytes(const CVRZModel &model, const GlbTexture *texture = nullptr, QString *error = nullptr);

// All or nothing, like every output.
bool saveGlb(const CVRZModel &model, const QString &path, const GlbTexture *texture = nullptr,
             QString *error = nullptr, DeferredCommits *deferred = nullptr);

} // namespace vrz

#endif
