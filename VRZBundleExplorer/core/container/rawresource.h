#ifndef VRZ_RAWRESOURCE_H
#define VRZ_RAWRESOURCE_H

#include "container/bundleformat.h"

#include <QString>

namespace vrz {

class BundleFile;

// The RAW dump: the unpacked header part followed by the unpacked body part, if the resource has
// one. Both parts are unpacked before the file is touched, so a failure leaves no file behind.
bool saveRawResource(const BundleFile &bundle, int index, const QString &path, QString *error = nullptr);
// The same with caller-owned buffers, so a loop over many resources reuses their pages.
bool saveRawResource(const BundleFile &bundle, int index, const QString &path, ByteVector &headerBuffer,
                     ByteVector &bodyBuffer, QString *error = nullptr);

// A raw texture file: "VRZO", the 32-bit version 1, a 32-byte texture header and the body.
constexpr char kRawTextureMagic[4] = {'V', 'R', 'Z', 'O'};
constexpr quint32 kRawTextureVersion = 1;
constexpr int kRawTexturePrefixSize = 8;
constexpr int kRawTextureHeaderEnd = 40;
// Whether path is a regular file that starts like a raw texture file; error says why not (a RAW
// dump picked by mistake, say).
bool isReplacementFile(const QString &path, QString *error = nullptr);

} // namespace vrz

#endif
