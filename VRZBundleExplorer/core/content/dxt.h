#ifndef VRZ_DXT_H
#define VRZ_DXT_H

#include "content/ddsformat.h"

#include <QtGlobal>

#include <cstddef>

namespace vrz {

// Two ways of turning blocks into bytes.
// - Preview: the window's own fixed arithmetic. End points widened by shifting (0xFFFF gives 248, 252,
//   248); DXT1 as red, green, blue, index 3 of a three-colour block plain black.
// - Hardware: as graphics hardware decodes it, so as the game shows it; what leaves the program as a
//   picture. End points widened by repeating their top bits (0xFFFF gives white); every format as
//   red, green, blue, alpha, and index 3 of a three-colour block transparent black (alpha 0). Any
//   fourCC other than DXT5 is read as DXT1.
// Both round the mixed palette entries to the nearest byte.
enum class DxtDecode { Preview, Hardware };

// Bytes per decoded pixel: red, green, blue for DXT1's preview; red, green, blue and a fourth byte otherwise.
constexpr int dxtBytesPerPixel(quint32 fourCC, DxtDecode decode = DxtDecode::Preview)
{
    return fourCC == kDDSFourCCDXT1 && decode == DxtDecode::Preview ? 3 : 4;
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
// As decodeDXT, the preview's or the hardware's way; dst holds dxtBytesPerPixel(fourCC, decode) per pixel.
void decodeDXT(quint8 *dst, const quint8 *src, int width, int height, quint32 fourCC, DxtDecode decode,
               DxtRoute route = DxtRoute::Ssse3);

} // namespace vrz

#endif
