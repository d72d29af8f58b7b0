#include "rawresource.h"

#include "atomicfile.h"
#include "bundlefile.h"

#include <QFile>

#include <cstring>

bool saveRawResource(const BundleFile &bundle, int index, const QString &path)
{
    ByteVector header;
    ByteVector body;
    return saveRawResource(bundle, index, path, header, body);
}

bool saveRawResource(const BundleFile &bundle, int index, const QString &path, ByteVector &headerBuffer,
                     ByteVector &bodyBuffer)
{
    if (index < 0 || index >= bundle.resourceCount())
        return false;
    if (!bundle.inflatePart(index, ResourcePart::Header, headerBuffer))
        return false;
    const bool hasBody = bundle.resource(index).bodyPackedSize != 0;
    if (hasBody && !bundle.inflatePart(index, ResourcePart::Body, bodyBuffer))
        return false;
    return writeFileAtomically(path, {{headerBuffer.data(), qint64(headerBuffer.size())},
                                      {bodyBuffer.data(), hasBody ? qint64(bodyBuffer.size()) : 0}});
}

bool isReplacementFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    char magic[4];
    if (file.read(magic, 4) != 4 || std::memcmp(magic, kRawTextureMagic, 4) != 0)
        return false;
    quint32 version = 0;
    if (file.read(reinterpret_cast<char *>(&version), 4) != 4)
        return false;
    return version == kRawTextureVersion;
}
