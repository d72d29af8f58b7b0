/*
 * Writes a bundle resource out as one file and checks whether a file can stand in for a resource.
 * Saving inflates the header part, then the body if there is one, and passes both to
 * writeFileAtomically in that order. The check reads just a fixed-size prefix and tests its magic
 * and version.
 */
#include "rawresource.h"

#include "atomicfile.h"
#include "bundlefile.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

bool saveRawResource(const BundleFile &bundle, int index, const QString &path)
{
    ByteVector header;
    ByteVector body;
    return saveRawResource(bundle, index, path, header, body);
}

// The buffers belong to the caller, so a loop over many resources can pass the same pair each
// time.
bool saveRawResource(const BundleFile &bundle, int index, const QString &path, ByteVector &headerBuffer,
                     ByteVector &bodyBuffer)
{
    if (index < 0 || index >= bundle.resourceCount())
        return false;
    if (!bundle.inflatePart(index, ResourcePart::Header, headerBuffer))
        return false;
    // Without a body, bodyBuffer may still hold the previous resource's bytes, so the write below
    // gives it length 0 instead of trusting its size.
    const bool hasBody = bundle.resource(index).bodyPackedSize != 0;
    if (hasBody && !bundle.inflatePart(index, ResourcePart::Body, bodyBuffer))
        return false;
    return writeFileAtomically(path, {{headerBuffer.data(), qint64(headerBuffer.size())},
                                      {bodyBuffer.data(), hasBody ? qint64(bodyBuffer.size()) : 0}});
}

bool isReplacementFile(const QString &path, QString *error)
{
    auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // A pipe or a device would block the read or never end.
    if (!QFileInfo(path).isFile())
        return refuse(QFileInfo::exists(path) ? QStringLiteral("not a regular file") : QStringLiteral("no such file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be opened: %1").arg(file.errorString()));
    char prefix[kRawTexturePrefixSize];
    // The magic is tested before the length so that a short foreign file is named as the wrong
    // kind: 10 bytes of other data are "not a converted texture", while 10 bytes starting with
    // VRZO are "too short".
    const qint64 got = file.read(prefix, kRawTexturePrefixSize);
    if (got >= 4 && std::memcmp(prefix, kRawTextureMagic, 4) != 0)
        return refuse(QStringLiteral("not a converted texture: it does not begin with \"VRZO\" (a RAW dump cannot "
                                     "replace a resource; convert the DDS texture to .vrz first)"));
    if (got != kRawTexturePrefixSize)
        return refuse(QStringLiteral("too short for a converted texture (%1 bytes)").arg(qMax<qint64>(got, 0)));
    quint32 version = 0;
    std::memcpy(&version, prefix + 4, 4);
    if (version != kRawTextureVersion)
        return refuse(QStringLiteral("a converted texture of version %1; only version %2 can be assembled")
                          .arg(version)
                          .arg(kRawTextureVersion));
    return true;
}
