/*
 * Works out how many mip levels a texture has and how many bytes they take. Both public questions
 * go through one loop, walkMipChain, which learns the size of a level from one callback and can
 * show each level to a second. texturePixelDataSize supplies real level sizes and uses the
 * returned total, while mipLevelCount supplies zero sizes and counts the visits, so the two agree
 * on where a chain ends.
 */
#include "content/gametexture.h"

#include "content/ddsformat.h"
#include "content/dxt.h"

#include <algorithm>

namespace vrz {

quint64 texturePixelDataSize(quint32 format, quint16 width, quint16 height, quint8 mipCount)
{
    return walkMipChain(width, height, mipCount,
                        [format](quint64 w, quint64 h) { return textureLevelBytes(format, w, h); });
}

quint64 walkMipChain(quint64 width, quint64 height, qint64 levels,
                     const std::function<quint64(quint64, quint64)> &levelBytes,
                     const std::function<bool(const MipLevel &)> &visit)
{
    MipLevel level;
    level.width = width;
    level.height = height;
    for (; level.index < levels; ++level.index) {
        level.size = levelBytes(level.width, level.height);
        if (visit && !visit(level))
            break;
        // Added before the 1 x 1 test, so the last level still counts towards the total.
        level.offset += level.size;
        if (level.width <= 1 && level.height <= 1)
            break;
        // A side of 0 stays 0: such a level holds no pixels, however many the header names.
        if (level.width > 1)
            level.width /= 2;
        if (level.height > 1)
            level.height /= 2;
    }
    return level.offset;
}

int mipLevelCount(quint64 width, quint64 height, qint64 declared)
{
    // An 8 x 2 texture that declares 10 levels gives 4: 8 x 2, 4 x 1, 2 x 1 and 1 x 1. A declared
    // count of 0 or less is raised to 1.
    int count = 0;
    walkMipChain(width, height, std::max<qint64>(declared, 1), [](quint64, quint64) { return quint64(0); },
                 [&count](const MipLevel &) {
                     ++count;
                     return true;
                 });
    return count;
}

} // namespace vrz
