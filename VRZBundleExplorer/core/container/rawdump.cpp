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

} // namespace vrz
