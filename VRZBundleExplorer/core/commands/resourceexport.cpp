#include "commands/resourceexport.h"

#include "container/bundlefile.h"
#include "container/rawdump.h"
#include "content/model.h"

#include <memory>

namespace vrz {

ResourceExporter::ResourceExporter(const BundleFile &bundle)
    : m_Bundle(bundle)
{
}

bool ResourceExporter::exportTexture(int index, const QString &path, QString *error)
{
    return loadTextureInto(m_Bundle, index, m_Texture, m_Header, error) && m_Texture.saveDDS(path, error);
}

bool ResourceExporter::exportModel(int index, const QString &path, QString *error)
{
    std::unique_ptr<CVRZModel> model(loadModel(m_Bundle, index, error));
    return model && model->saveObj(path, error);
}

bool ResourceExporter::saveRaw(int index, const QString &path, QString *error)
{
    return saveRawResource(m_Bundle, index, path, m_Header, m_Body, error);
}

void ResourceExporter::releaseBuffers()
{
    ByteVector().swap(m_Texture.pixelData);
    ByteVector().swap(m_Header);
    ByteVector().swap(m_Body);
}

QString ResourceExporter::exportExtension(quint32 type)
{
    switch (type) {
    case ResourceTexture:
        return QStringLiteral(".dds");
    case ResourceModel:
        return QStringLiteral(".obj");
    default:
        return QString();
    }
}

} // namespace vrz
