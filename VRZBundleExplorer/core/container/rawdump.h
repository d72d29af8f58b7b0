#ifndef VRZ_RAWDUMP_H
#define VRZ_RAWDUMP_H

#include "container/bundleformat.h"

#include <QString>

namespace vrz {

class BundleFile;

// The RAW dump: the unpacked header part followed by the unpacked body part, if the resource has
// one. Both parts are unpacked before the file is touched, so a failure leaves no file behind.
// The dump holds only bytes the bundle really stores: a part whose stream ends before its declared
// size fails with that reason, rather than being padded (the body starts where the declared header
// size says, and a few stored bytes could otherwise make gigabytes of zeros).
bool saveRawResource(const BundleFile &bundle, int index, const QString &path, QString *error = nullptr);
// The same with caller-owned buffers, so a loop over many resources reuses their pages.
bool saveRawResource(const BundleFile &bundle, int index, const QString &path, ByteVector &headerBuffer,
                     ByteVector &bodyBuffer, QString *error = nullptr);

} // namespace vrz

#endif
