#ifndef VRZ_RAWDUMP_H
#define VRZ_RAWDUMP_H

#include "container/bundleformat.h"

#include <QString>

namespace vrz {

class BundleFile;
class DeferredCommits;

// The RAW dump: the unpacked header part followed by the unpacked body part, if the resource has
// one, each at its declared size. Both parts are unpacked before the file is touched, so a failure
// leaves no file behind. A part whose stream ends before its declared size is padded with zeros up
// to it, as unpacking a part into its declared size pads it, and shortfall says so ("body part inflates to 40 bytes, 56
// declared: the rest written as zeros"; empty when both parts are whole). The zeros extend the file
// without being held: memory stays what the stream yields, however much the entry declares.
bool saveRawResource(const BundleFile &bundle, int index, const QString &path, QString *error = nullptr,
                     QString *shortfall = nullptr);
// The same with caller-owned buffers, so a loop over many resources reuses their pages.
bool saveRawResource(const BundleFile &bundle, int index, const QString &path, ByteVector &headerBuffer,
                     ByteVector &bodyBuffer, QString *error = nullptr, QString *shortfall = nullptr,
                     DeferredCommits *deferred = nullptr);

} // namespace vrz

#endif
