#ifndef VRZ_GAMETEXTURE_H
#define VRZ_GAMETEXTURE_H

#include "content/ddsformat.h"

#include <QtGlobal>

#include <functional>

namespace vrz {

#pragma pack(push, 1)
// The header part of a texture resource. Only format, width, height and mipCount mean anything to
// this program; the other bytes are carried through as the game wrote them.
struct TextureHeader
{
    quint8 unused0[8];
    quint32 unused8;
    quint32 format; // a D3DFORMAT code: 21 or the FourCC "DXT1" / "DXT5"
    quint16 width;
    quint16 height;
    quint32 unused20;
    quint8 unused24;
    quint8 mipCount;
    quint16 unused26;
    quint32 unused28;
};
#pragma pack(pop)

static_assert(sizeof(TextureHeader) == 32, "a texture header part is 32 bytes");

// Bytes of pixel data over mipCount levels of a texture; no level after a 1x1 one is counted.
quint64 texturePixelDataSize(quint32 format, quint16 width, quint16 height, quint8 mipCount);

// One level of a mip chain: its place in the chain, its size in pixels, and where its bytes start
// behind the levels above it.
struct MipLevel
{
    int index = 0;
    quint64 width = 0;
    quint64 height = 0;
    quint64 offset = 0;
    quint64 size = 0;
};

// The one walk down a mip chain: the first levels levels of a width x height texture, never one
// after a 1 x 1 level, each half the size of the one above (a side of 1 stays 1) and of
// levelBytes(width, height) bytes, stored one after the other. visit, when given, sees each level in
// turn and ends the walk by answering false, that level left out. Gives the bytes of the levels walked.
quint64 walkMipChain(quint64 width, quint64 height, qint64 levels,
                     const std::function<quint64(quint64 width, quint64 height)> &levelBytes,
                     const std::function<bool(const MipLevel &)> &visit = {});
// The levels of a width x height texture that names declared of them: at least one, none after 1 x 1.
int mipLevelCount(quint64 width, quint64 height, qint64 declared);

} // namespace vrz

#endif
