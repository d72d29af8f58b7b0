/*
 * Writes one resource of an open bundle to disk as a DDS picture, an OBJ or glb model, or a raw
 * dump. An export first loads the resource from the bundle, then saves it, and a failure at either
 * stage comes back as false with the reason in error. The loaded bytes live in member buffers that
 * later calls reuse, so calls on one exporter must not overlap. When a deferred batch is passed,
 * it goes down to the writers.
 */
#include "commands/resourceexport.h"

#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/rawdump.h"
#include "content/gltfexport.h"
#include "content/model.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace vrz {

ResourceExporter::ResourceExporter(const BundleFile &bundle)
    : m_Bundle(bundle)
{
}

bool ResourceExporter::exportTexture(int index, const QString &path, QString *error, DeferredCommits *deferred)
{
    // The save runs only after a successful load, so a bad resource creates no file. m_Header is
    // scratch space that saveRaw uses as well.
    return loadTextureInto(m_Bundle, index, m_Texture, m_Header, error) && m_Texture.saveDDS(path, error, deferred);
}

bool ResourceExporter::exportModel(int index, const QString &path, QString *error)
{
    ModelRepairs repairs;
    // A default ModelExport has texture -1, so this takes the path without a material. The repairs
    // are dropped.
    return exportModel(index, path, ModelExport(), &repairs, error);
}

bool ResourceExporter::exportModel(int index, const QString &path, const ModelExport &how, ModelRepairs *repairs,
                                   QString *error, DeferredCommits *deferred)
{
    std::unique_ptr<CVRZModel> model(loadModel(m_Bundle, index, error));
    if (!model)
        return false;
    // Must come before the saves below, which write the repaired model. The caller gets the
    // repairs even if a later write fails.
    const ModelRepairs made = repairForExport(*model);
    if (repairs)
        *repairs = made;
    if (how.texture < 0) {
        return how.format == ModelFormat::Glb
                   ? saveGlb(*model, path, nullptr, error, deferred)
                   : model->saveObj(path, nullptr, error, deferred, how.format == ModelFormat::ObjObjects);
    }

    const QString material = resourceBaseName(how.texture);
    QString why;
    // The PNG is fetched before the first write, so a failure here leaves no files behind. Without
    // a provider why stays empty and the message says "no picture".
    if (!how.pictures || !how.pictures->png(how.texture, m_Png, &why)) {
        if (error)
            *error = QStringLiteral("texture %1: %2").arg(material, why.isEmpty() ? QStringLiteral("no picture") : why);
        return false;
    }
    if (how.format == ModelFormat::Glb) {
        const GlbTexture texture{m_Png, material};
        return saveGlb(*model, path, &texture, error, deferred);
    }
    // The picture and the library first: an OBJ that is there has what it names.
    const QString stem = pathStem(path);
    const QString picture = stem + QStringLiteral(".png");
    const QString library = stem + QStringLiteral(".mtl");
    // The OBJ and the library refer to their companions by bare file name, so the three files can
    // move together to another folder.
    const QByteArray mtl = mtlText(material, QFileInfo(picture).fileName());
    const ObjMaterial objMaterial{QFileInfo(library).fileName(), material};
    return writeFileAtomically(picture, {{m_Png.constData(), qint64(m_Png.size())}}, error, deferred)
           && writeFileAtomically(library, {{mtl.constData(), qint64(mtl.size())}}, error, deferred)
           && model->saveObj(path, &objMaterial, error, deferred, how.format == ModelFormat::ObjObjects);
}

bool ResourceExporter::saveRaw(int index, const QString &path, QString *error, QString *shortfall,
                               DeferredCommits *deferred)
{
    return saveRawResource(m_Bundle, index, path, m_Header, m_Body, error, shortfall, deferred);
}

void ResourceExporter::releaseBuffers()
{
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    ByteVector().swap(m_Texture.pixelData);
    ByteVector().swap(m_Header);
    ByteVector().swap(m_Body);
    QByteArray().swap(m_Png);
}

QString ResourceExporter::exportExtension(quint32 type, ModelFormat models)
{
    switch (type) {
    case ResourceTexture:
        return QStringLiteral(".dds");
    case ResourceModel:
        return models == ModelFormat::Glb ? QStringLiteral(".glb") : QStringLiteral(".obj");
    default:
        return QString();
    }
}

QString pathStem(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // The dot must lie beyond the first character of the file name. "out/file_0004.obj" has slash
    // 3 and dot 13 and loses its extension; "out/.obj" (3 and 4) and "a.b/c" (3 and 1) are
    // returned whole.
    return dot > slash + 1 ? path.left(dot) : path;
}

} // namespace vrz
