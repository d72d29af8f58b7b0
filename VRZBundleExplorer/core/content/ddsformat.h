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

// D3DFMT_A8R8G8B8: 32-bit pixels 0xAARRGGBB, the bytes B, G, R, A in memory.
constexpr quint32 kFormatA8R8G8B8 = 21;

// The pixel formats texture resources hold, in one table: what a texture header calls each, how a
// DDS pixel format names it, and how many bytes its pixels take.
struct TextureFormat
{
    quint32 code;     // the texture header's format
    const char *name; // as the program names it to the user
    quint32 fourCC;   // the DDS pixel format's FourCC; 0 for uncompressed pixels
    quint32 bitCount; // bits of an uncompressed pixel, in the kDDSA8R8G8B8 channel masks; 0 for blocks
    int blockBytes;   // bytes of a 4 x 4 block; 0 for uncompressed pixels
};
inline constexpr TextureFormat kTextureFormats[] = {
    {kDDSFourCCDXT1, "DXT1", kDDSFourCCDXT1, 0, 8},
    {kDDSFourCCDXT5, "DXT5", kDDSFourCCDXT5, 0, 16},
    {kFormatA8R8G8B8, "32-bit", 0, kDDSA8R8G8B8BitCount, 0},
};
// The entry for a texture header's format, or null for a code no texture resource uses.
const TextureFormat *findTextureFormat(quint32 code);
// The block-compressed entry a DDS FourCC names, or null.
const TextureFormat *findTextureFormatByFourCC(quint32 fourCC);
// Bytes of one width x height level: its blocks for a block-compressed format, 4 bytes a pixel for
// the uncompressed one and for any code the table does not hold.
quint64 textureLevelBytes(quint32 format, quint64 width, quint64 height);

// What the header of a DDS file says about its pixels, read in this one place for every reader of
// DDS files; each reader decides what it takes.
struct DDSDescription
{
    // By the pixel format's flags, in this order: DDPF_FOURCC, DDPF_RGB, DDPF_ALPHAPIXELS alone.
    enum Pixels { Other, FourCC, Rgb, AlphaOnly } pixels = Other;
    quint32 fourCC = 0;
    quint32 bitCount = 0;
    quint32 masks[4] = {}; // red, green, blue, alpha; alpha only with DDPF_ALPHAPIXELS
    quint32 width = 0;
    quint32 height = 0;
    qint32 mipWord = 0; // dwMipMapCount, as a signed number
    bool cubeOrVolume = false;

    // The levels the header names, at least one. The word is trusted without DDSD_MIPMAPCOUNT:
    // writers set the word and forget the flag.
    qint64 mips() const { return mipWord > 1 ? mipWord : 1; }
    // The texture format of pixels stored exactly as a texture stores them (DXT1, DXT5, or 32-bit
    // pixels in the texture's channel masks), or null.
    const TextureFormat *storedFormat() const;
};
DDSDescription describeDDSHeader(const DDSHeader &header);

} // namespace vrz

#endif
