/*
 * Writes a bundle resource to disk as its unpacked parts, and tests by its first bytes whether a
 * file has the raw texture form. The shorter saveRawResource only lends temporary buffers to the
 * longer one, which checks the index, inflates the parts and hands both to writeFileAtomically.
 * isReplacementFile shares no state with them and reads just the eight-byte prefix.
 */
#include "container/rawresource.h"

#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/inputfile.h"

#include <QFile>

#include <cstring>

namespace vrz {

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
    // A body with no packed bytes is skipped, not treated as an error.
    const bool hasBody = bundle.resource(index).bodyPackedSize != 0;
    if (hasBody && !bundle.inflatePart(index, ResourcePart::Body, bodyBuffer, error))
        return false;
    // A reused bodyBuffer can still hold an earlier resource's body, so its length is given as 0
    // when this one has none.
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
    auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    char prefix[kRawTexturePrefixSize];
    const qint64 got = file.read(prefix, kRawTexturePrefixSize);
    // Tested before the length, so six bytes of other data are reported as the wrong kind of file,
    // while six bytes starting with the magic are too short.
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

} // namespace vrz
