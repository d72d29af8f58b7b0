#ifndef VRZ_DDSFORMAT_H
#define VRZ_DDSFORMAT_H

#include <QString>
#include <QtGlobal>

namespace vrz {

#pragma pack(push, 1)
struct DDSPixelFormat
{
    quint32 dwSize;
    quint32 dwFlags;
    quint32 dwFourCC;
    quint32 dwRGBBitCount;
    quint32 dwRBitMask;
    quint32 dwGBitMask;
    quint32 dwBBitMask;
    quint32 dwABitMask;
};

// What a DDS file holds after its four-byte magic.
struct DDSHeader
{
    quint32 dwSize;
    quint32 dwFlags;
    quint32 dwHeight;
    quint32 dwWidth;
    quint32 dwPitchOrLinearSize;
    quint32 dwDepth;
    quint32 dwMipMapCount;
    quint32 dwReserved1[11];
    DDSPixelFormat ddspf;
    quint32 dwCaps;
    quint32 dwCaps2;
    quint32 dwCaps3;
    quint32 dwCaps4;
    quint32 dwReserved2;
};
#pragma pack(pop)

static_assert(sizeof(DDSPixelFormat) == 32, "a DDS pixel format is 32 bytes");
static_assert(sizeof(DDSHeader) == 124, "a DDS header is 124 bytes after the magic");

constexpr char kDDSMagic[4] = {'D', 'D', 'S', ' '};
constexpr int kDDSFileHeaderSize = 4 + int(sizeof(DDSHeader));

constexpr quint32 kDDSDCaps = 0x1;
constexpr quint32 kDDSDHeight = 0x2;
constexpr quint32 kDDSDWidth = 0x4;
constexpr quint32 kDDSDPixelFormat = 0x1000;
constexpr quint32 kDDSDMipMapCount = 0x20000;
constexpr quint32 kDDPFAlphaPixels = 0x1;
constexpr quint32 kDDPFFourCC = 0x4;
constexpr quint32 kDDPFRGB = 0x40;
constexpr quint32 kDDSCapsTexture = 0x1000;

// A pixel format's FourCC: four characters, the first in the lowest byte. The game's texture
// header stores the same codes for its block-compressed formats.
constexpr quint32 makeFourCC(char a, char b, char c, char d)
{
    return quint32(quint8(a)) | (quint32(quint8(b)) << 8) | (quint32(quint8(c)) << 16) | (quint32(quint8(d)) << 24);
}
constexpr quint32 kDDSFourCCDXT1 = makeFourCC('D', 'X', 'T', '1');
constexpr quint32 kDDSFourCCDXT5 = makeFourCC('D', 'X', 'T', '5');
// The four characters of a FourCC for a message, '?' for any that is not printable ASCII.
QString fourCCText(quint32 code);

// The one uncompressed layout a texture holds, 32-bit 0xAARRGGBB words: its bit count and channel
// masks as a DDS pixel format names them.
constexpr quint32 kDDSA8R8G8B8BitCount = 32;
constexpr quint32 kDDSA8R8G8B8RedMask = 0x00FF0000;
constexpr quint32 kDDSA8R8G8B8GreenMask = 0x0000FF00;
constexpr quint32 kDDSA8R8G8B8BlueMask = 0x000000FF;
constexpr quint32 kDDSA8R8G8B8AlphaMask = 0xFF000000;

} // namespace vrz

#endif
