/*
 * Adds up a mip chain's bytes level by level, taking four bytes per pixel for any format but DXT1
 * and DXT5.
 */
#include "content/gametexture.h"

#include "content/ddsformat.h"
#include "content/dxt.h"

namespace vrz {

quint64 texturePixelDataSize(quint32 format, quint16 width, quint16 height, quint8 mipCount)
{
    // Widened first because 65535 * 65535 * 4 overflows 32 bits.
    quint64 w = width;
    quint64 h = height;
    quint64 total = 0;
    for (int level = 0; level < mipCount; ++level) {
        if (format == kDDSFourCCDXT1 || format == kDDSFourCCDXT5)
            total += dxtDataSize(format, w, h);
        else
            total += w * h * 4;
        if (w == 1 && h == 1)
            break;
        // Each side stops at 1 on its own: 8x2, 4x1, 2x1, 1x1.
        if (w > 1)
            w /= 2;
        if (h > 1)
            h /= 2;
    }
    return total;
}

} // namespace vrz
