#ifndef VRZ_GAMETEXTURE_H
#define VRZ_GAMETEXTURE_H

#include "content/ddsformat.h"

#include <QtGlobal>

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

} // namespace vrz

#endif
