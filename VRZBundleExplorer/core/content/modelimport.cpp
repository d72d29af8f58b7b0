#include "content/modelimport.h"
#include "content/modelimportcommon.h"

#include "container/atomicfile.h"
#include "container/inputfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <new>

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
    const QString tooLarge = QStringLiteral("%1 is larger than any model of the game can need (%2 bytes)")
                                 .arg(path)
                                 .arg(kMostModelFileBytes);
    const qint64 size = file.size();
    if (size > kMostModelFileBytes)
        return fail(error, tooLarge);
    try {
        // Room for what the file holds, one byte more to see it grow: never the most it may hold.
        const QByteArray bytes = file.read(size + 1);
        if (bytes.size() > kMostModelFileBytes)
            return fail(error, tooLarge);
        if (file.error() != QFile::NoError)
            return fail(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        QString reason;
        bool read;
        // Told by the first byte that is not white space, without a copy of a file that may be large.
        const auto first = std::find_if(bytes.cbegin(), bytes.cend(), [](char c) {
            return c != ' ' && c != '\t' && c != '\r' && c != '\n';
        });
        if (bytes.startsWith("glTF") || (first != bytes.cend() && *first == '{'))
            read = readGltfMeshes(bytes, QFileInfo(path).absolutePath(), meshes, &reason);
        else
            read = readObjMeshes(bytes, meshes, &reason);
        if (!read)
            return fail(error, QStringLiteral("%1: %2").arg(path, reason));
        return true;
    } catch (const std::bad_alloc &) {
        // Within the bounds above a model still needs hundreds of megabytes at most; a machine that
        // cannot give them fails this one file, never the program.
        meshes.clear();
        return fail(error, QStringLiteral("%1: out of memory").arg(path));
    }
}

// Judges the name alone, in any letter case, without opening the file.
bool isModelFileName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("glb") || suffix == QLatin1String("gltf") || suffix == QLatin1String("obj");
}

} // namespace vrz
