#ifndef VRZ_REPLACEMENTFILE_H
#define VRZ_REPLACEMENTFILE_H

#include <QString>
#include <QtGlobal>

namespace vrz {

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
