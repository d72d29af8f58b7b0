#include "rawresource.h"

#include "atomicfile.h"
#include "bundlefile.h"
#include "inputfile.h"

#include <QFile>

#include <cstring>

bool saveRawResource(const BundleFile &bundle, int index, const QString &path, QString *error)
{
    ByteVector header;
    ByteVector body;
    return saveRawResource(bundle, index, path, header, body, error);
}

bool saveRawResource(const BundleFile &bundle, int index, const QString &path, ByteVector &headerBuffer,
                     ByteVector &bodyBuffer, QString *error)
{
    if (!bundle.hasResource(index)) {
        if (error)
            *error = QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount());
        return false;
    }
    if (!bundle.inflatePart(index, ResourcePart::Header, headerBuffer, error))
        return false;
    const bool hasBody = bundle.resource(index).bodyPackedSize != 0;
    if (hasBody && !bundle.inflatePart(index, ResourcePart::Body, bodyBuffer, error))
        return false;
    return writeFileAtomically(path,
                               {{headerBuffer.data(), qint64(headerBuffer.size())},
                                {bodyBuffer.data(), hasBody ? qint64(bodyBuffer.size()) : 0}},
                               error);
}

bool isReplacementFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!openRegularFile(file, error))
        return false;
    char prefix[kRawTexturePrefixSize];
    quint32 version = 0;
    if (file.read(prefix, kRawTexturePrefixSize) != kRawTexturePrefixSize
        || std::memcmp(prefix, kRawTextureMagic, 4) != 0
        || (std::memcpy(&version, prefix + 4, 4), version != kRawTextureVersion)) {
        if (error)
            *error = QStringLiteral("not a replacement file (a raw texture file: \"VRZO\", version 1, as dds2vrz "
                                    "writes it)");
        return false;
    }
    return true;
}
