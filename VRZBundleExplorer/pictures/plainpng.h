#ifndef VRZ_PLAINPNG_H
#define VRZ_PLAINPNG_H

#include "content/textureimport.h"

#include <cstddef>

namespace vrz {

// The PNG most pictures are (8-bit RGB or RGBA, not interlaced, besides its image only chunks that
// leave the pixels alone, every CRC right, nothing after its end), decoded in one pass over one
// buffer: for a 2048 x 2048 picture the library reader's row-by-row inflate is most of an import's
// reading. False for any other file, and for a damaged one, which the caller then reads with the
// library reader: its pixels, refusals and words stay the one rule for everything this does not
// take. mostBytes bounds the pixels (4 bytes each) as the caller's own limit does.
bool readPlainPng(const quint8 *file, size_t size, quint64 mostBytes, RgbaPicture &picture);

} // namespace vrz

#endif
