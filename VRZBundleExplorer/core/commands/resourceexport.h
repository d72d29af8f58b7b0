#ifndef VRZ_RESOURCEEXPORT_H
#define VRZ_RESOURCEEXPORT_H

#include "container/bundleformat.h"
#include "content/ddstexture.h"

#include <QByteArray>
#include <QString>

namespace vrz {

class BundleFile;
class DeferredCommits;
struct ModelRepairs;

// ObjObjects: the OBJ text with an "o Object_N" line before each group's "g" line, so that 3D
// programs whose OBJ import makes one object of every group (as Blender 3.4's does) keep the
// meshes apart.
enum class ModelFormat { Obj, Glb, ObjObjects };

// The PNG file of a texture resource, for a model export that carries the texture. Made outside
// the core, which encodes no pictures, so that it is the very file the picture export writes.
class TexturePictures
{
public:
    virtual ~TexturePictures() = default;
    virtual bool png(int textureIndex, QByteArray &png, QString *error) = 0;
};

// How one model is written.
struct ModelExport
{
    ModelFormat format = ModelFormat::Obj;
    int texture = -1; // a texture resource to carry as the model's picture, or -1
    TexturePictures *pictures = nullptr; // where that texture's PNG comes from
};

// Exports resources of one bundle: textures as DDS, models as OBJ, anything as a RAW dump. It keeps
// its buffers from one resource to the next, so exporting a whole bundle touches fresh memory once.
class ResourceExporter
{
public:
    explicit ResourceExporter(const BundleFile &bundle);

    // Each false with the reason, from wherever it failed: the bundle, the resource or the write.
    // deferred, when given, takes the files' commits for a batch (DeferredCommits).
    bool exportTexture(int index, const QString &path, QString *error = nullptr, DeferredCommits *deferred = nullptr);
    bool exportModel(int index, const QString &path, QString *error = nullptr);
    // As OBJ or glb, perhaps with a texture: a glb embeds its PNG, an OBJ gets a material
    // library and the PNG beside it (NAME.mtl and NAME.png for NAME.obj). repairs hears what the
    // model needed changed to be written as valid geometry.
    bool exportModel(int index, const QString &path, const ModelExport &how, ModelRepairs *repairs,
                     QString *error = nullptr, DeferredCommits *deferred = nullptr);
    // shortfall: what the dump pads with zeros, or empty (see saveRawResource).
    bool saveRaw(int index, const QString &path, QString *error = nullptr, QString *shortfall = nullptr,
                 DeferredCommits *deferred = nullptr);

    // Frees the buffers kept from one resource to the next.
    void releaseBuffers();

    // ".dds" for textures, ".obj" (or ".glb") for models, empty for the types that are not exported.
    static QString exportExtension(quint32 type, ModelFormat models = ModelFormat::Obj);

private:
    const BundleFile &m_Bundle;
    CDDSTexture m_Texture;
    ByteVector m_Header;
    ByteVector m_Body;
    QByteArray m_Png;
};

// path without its last extension ("out/file_0004" for "out/file_0004.obj"), for the files that
// go beside it.
QString pathStem(const QString &path);

} // namespace vrz

#endif
