#include "content/modelimport.h"
#include "content/modelimportcommon.h"

#include "container/atomicfile.h"
#include "container/inputfile.h"

#include <QFile>
#include <QFileInfo>

namespace vrz {

namespace {
using modelimport::kMostModelFileBytes;
} // namespace

bool readModelFile(const QString &path, std::vector<ImportedMesh> &meshes, QString *error, ProtectedInputs *inputs)
{
    QFile file;
    QString why;
    if (!openRegularFile(file, path, &why))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(path, why));
    if (inputs)
        inputs->add(file.handle());
    if (file.size() > kMostModelFileBytes)
        return fail(error, QStringLiteral("%1 is larger than a model file can be").arg(path));
    const QByteArray bytes = file.read(kMostModelFileBytes + 1);
    if (bytes.size() > kMostModelFileBytes)
        return fail(error, QStringLiteral("%1 is larger than a model file can be").arg(path));
    if (file.error() != QFile::NoError)
        return fail(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QString reason;
    bool read;
    if (bytes.startsWith("glTF") || bytes.trimmed().startsWith('{'))
        read = readGltfMeshes(bytes, QFileInfo(path).absolutePath(), meshes, &reason);
    else
        read = readObjMeshes(bytes, meshes, &reason);
    if (!read)
        return fail(error, QStringLiteral("%1: %2").arg(path, reason));
    return true;
}

bool isModelFileName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("glb") || suffix == QLatin1String("gltf") || suffix == QLatin1String("obj");
}

} // namespace vrz
