#ifndef VRZ_DXT_H
#define VRZ_DXT_H

#include "content/ddsformat.h"

#include <QtGlobal>

#include <cstddef>

namespace vrz {

// Bytes per decoded pixel: red, green, blue for DXT1; red, green, blue and a fourth byte otherwise.
constexpr int dxtBytesPerPixel(quint32 fourCC)
{
    return fourCC == kDDSFourCCDXT1 ? 3 : 4;
}
// Bytes of one 4x4 block: DXT5 carries an alpha block before its colour block.
constexpr int dxtBlockBytes(quint32 fourCC)
{
    return fourCC == kDDSFourCCDXT5 ? 16 : 8;
}
// Bytes of block data that a width x height image needs, in 64 bits: both sizes come from files.
quint64 dxtDataSize(quint32 fourCC, quint64 width, quint64 height);

// Decodes the blocks of a width x height image into dst, rows of width x dxtBytesPerPixel bytes with
// no padding. DXT5 gives red, green, blue, alpha; any fourCC other than DXT1 and DXT5 is read as 8-byte
// colour blocks and leaves every fourth byte as it was. The caller guarantees that src holds
// dxtDataSize bytes and dst the whole image: nothing here checks or allocates.
void decodeDXT(quint8 *dst, const quint8 *src, int width, int height, quint32 fourCC);

// The decoder has a portable build and one for processors with SSSE3, chosen at run time; both give
// the same bytes. Naming the route lets a test run each of them.
enum class DxtRoute { Portable, Ssse3 };
bool dxtRouteAvailable(DxtRoute route);
// As decodeDXT, through route where the processor has it and the portable code otherwise.
void decodeDXT(quint8 *dst, const quint8 *src, int width, int height, quint32 fourCC, DxtRoute route);

} // namespace vrz

#endif
