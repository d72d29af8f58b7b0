/*
 * Unpacks one resource of a bundle and writes its parts to a file as one run of bytes. The short
 * overload lends temporary buffers to the full one, which unpacks the header part, then the body
 * part if there is one, and passes both to a single atomic write. Each part is followed there by
 * the zeros its stream fell short of.
 */
#include "container/rawdump.h"

#include "container/atomicfile.h"
#include "container/bundlefile.h"

#include <QStringList>

namespace vrz {

bool saveRawResource(const BundleFile &bundle, int index, const QString &path, QString *error, QString *shortfall)
{
    ByteVector header;
    ByteVector body;
    return saveRawResource(bundle, index, path, header, body, error, shortfall);
}

bool saveRawResource(const BundleFile &bundle, int index, const QString &path, ByteVector &headerBuffer,
                     ByteVector &bodyBuffer, QString *error, QString *shortfall, DeferredCommits *deferred)
{
    // Cleared first, so a failed call leaves no text from an earlier one.
    if (shortfall)
        shortfall->clear();
    if (!bundle.hasResource(index)) {
        if (error)
            *error = QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount());
        return false;
    }
    QStringList shortParts;
    const auto unpack = [&](ResourcePart part, ByteVector &buffer, qint64 &missing) {
        quint32 declared = 0;
        if (!bundle.unpackPart(index, part, buffer, &declared, error))
            return false;
        // With 56 bytes declared and 40 unpacked, 16 are missing; they become a length to write,
        // and the buffer is not enlarged.
        missing = qint64(declared) - qint64(buffer.size());
        if (missing > 0)
            shortParts << QStringLiteral("%1 inflates to %2 bytes, %3 declared: the rest written as zeros")
                          .arg(part == ResourcePart::Header ? QStringLiteral("header part") : QStringLiteral("body part"))
                          .arg(buffer.size())
                          .arg(declared);
        return true;
    };
    qint64 headerMissing = 0;
    qint64 bodyMissing = 0;
    if (!unpack(ResourcePart::Header, headerBuffer, headerMissing))
        return false;
    const bool hasBody = bundle.resource(index).bodyPackedSize != 0;
    if (hasBody && !unpack(ResourcePart::Body, bodyBuffer, bodyMissing))
        return false;
    // Without a body its length is forced to 0, because a reused bodyBuffer may still hold the
    // previous resource's bytes.
    if (!writeFileAtomically(path,
                             {{headerBuffer.data(), qint64(headerBuffer.size())},
                              {nullptr, headerMissing},
                              {bodyBuffer.data(), hasBody ? qint64(bodyBuffer.size()) : 0},
                              {nullptr, bodyMissing}},
                             error, deferred))
        return false;
    if (shortfall)
        *shortfall = shortParts.join(QStringLiteral("; "));
    return true;
}

} // namespace vrz
