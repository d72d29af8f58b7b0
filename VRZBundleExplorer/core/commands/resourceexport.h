#ifndef VRZ_RESOURCEEXPORT_H
#define VRZ_RESOURCEEXPORT_H

#include "container/bundleformat.h"
#include "content/ddstexture.h"

#include <QString>

namespace vrz {

class BundleFile;

// Exports resources of one bundle: textures as DDS, models as OBJ, anything as a RAW dump. It keeps
// its buffers from one resource to the next, so exporting a whole bundle touches fresh memory once.
class ResourceExporter
{
public:
    explicit ResourceExporter(const BundleFile &bundle);

    // Each false with the reason, from wherever it failed: the bundle, the resource or the write.
    bool exportTexture(int index, const QString &path, QString *error = nullptr);
    bool exportModel(int index, const QString &path, QString *error = nullptr);
    bool saveRaw(int index, const QString &path, QString *error = nullptr);

    // Frees the buffers kept from one resource to the next.
    void releaseBuffers();

    // ".dds" for textures, ".obj" for models, empty for the types that are not exported.
    static QString exportExtension(quint32 type);

private:
    const BundleFile &m_Bundle;
    CDDSTexture m_Texture;
    ByteVector m_Header;
    ByteVector m_Body;
};

} // namespace vrz

#endif
