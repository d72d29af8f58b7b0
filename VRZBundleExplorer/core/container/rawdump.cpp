/*
 * Writes one resource's unpacked parts to a file, header first. The index is checked before
 * anything else uses it, then each part is unpacked into its buffer and its length compared with
 * the declared one, and only then are both handed to writeFileAtomically. The shorter overload
 * supplies buffers of its own for a single call.
 */
#include "container/rawdump.h"

#include "container/atomicfile.h"
#include "container/bundlefile.h"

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
    const auto unpack = [&](ResourcePart part, ByteVector &buffer) {
        quint32 declared = 0;
        if (!bundle.unpackPart(index, part, buffer, &declared, error))
            return false;
        // A part declared as 4096 bytes whose stream yields 100 is refused here, even though
        // unpackPart succeeded.
        if (buffer.size() < declared) {
            if (error)
                *error = QStringLiteral("%1 inflates to %2 bytes, %3 declared: a RAW dump holds only the bytes the "
                                        "bundle stores")
                             .arg(part == ResourcePart::Header ? QStringLiteral("header part")
                                                               : QStringLiteral("body part"))
                             .arg(buffer.size())
                             .arg(declared);
            return false;
        }
        return true;
    };
    if (!unpack(ResourcePart::Header, headerBuffer))
        return false;
    // A packed size of zero means the resource has no body, and the dump is then the header alone.
    const bool hasBody = bundle.resource(index).bodyPackedSize != 0;
    if (hasBody && !unpack(ResourcePart::Body, bodyBuffer))
        return false;
    // Without a body, bodyBuffer may still hold the previous resource's bytes when the caller
    // reuses it, so its length is passed as 0 instead of its size.
    return writeFileAtomically(path,
                               {{headerBuffer.data(), qint64(headerBuffer.size())},
                                {bodyBuffer.data(), hasBody ? qint64(bodyBuffer.size()) : 0}},
                               error);
}

} // namespace vrz
