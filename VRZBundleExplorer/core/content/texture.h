#ifndef VRZ_TEXTURE_H
#define VRZ_TEXTURE_H

#include "container/bundleformat.h"
#include "content/dxt.h"

#include <QString>

namespace vrz {

class BundleFile;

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

static_assert(sizeof(TextureHeader) == 32, "a texture header part is 32 bytes");
static_assert(sizeof(DDSPixelFormat) == 32, "a DDS pixel format is 32 bytes");
static_assert(sizeof(DDSHeader) == 124, "a DDS header is 124 bytes after the magic");

// D3DFMT_A8R8G8B8: 32-bit pixels 0xAARRGGBB, the bytes B, G, R, A in memory.
constexpr quint32 kFormatA8R8G8B8 = 21;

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

// A texture in memory: the DDS header that describes the game's pixel data, and that data, every
// mip level as stored.
class CDDSTexture
{
public:
    DDSHeader ddsHeader;
    ByteVector pixelData;

    CDDSTexture();

    // Builds the header from the first 32 bytes of headerPart and takes bodyPart as the pixel data.
    // False (and nothing changed) when headerPart is shorter than a texture header.
    bool load(const ByteVector &headerPart, ByteVector bodyPart);
    void buildHeader(const TextureHeader &header);

    int width() const { return int(ddsHeader.dwWidth); }
    int height() const { return int(ddsHeader.dwHeight); }
    // Of the buffer decode fills: 3 for DXT1 (red, green, blue), 4 for everything else.
    int bytesPerPixel() const { return dxtBytesPerPixel(ddsHeader.ddspf.dwFourCC); }
    quint32 fourCC() const { return ddsHeader.ddspf.dwFourCC; }
    // 32-bit pixels copied as stored rather than block-decoded.
    bool isUncompressed() const { return ddsHeader.ddspf.dwFlags == (kDDPFRGB | kDDPFAlphaPixels); }

    // Bytes of pixelData that decoding the top level reads.
    quint64 topLevelDataSize() const;
    // Whether pixelData holds the whole top level; a texture that fails this is never decoded.
    bool coversTopLevel() const { return topLevelDataSize() <= quint64(pixelData.size()); }
    // width x height x bytesPerPixel, the size of the buffer decode fills.
    quint64 decodedSize() const;

    // Decodes the top level into dst (decodedSize bytes) and returns the byte count written; 0, with
    // dst untouched, when pixelData does not cover the top level or the picture is empty.
    int decode(quint8 *dst) const;

    // "DDS ", the header and all of pixelData, written atomically.
    bool saveDDS(const QString &path, QString *error = nullptr) const;
};

// The texture behind resource index of bundle, owned by the caller, or null: not a texture, a part
// outside the file or failing to unpack, or a header part shorter than 32 bytes.
CDDSTexture *loadTexture(const BundleFile &bundle, int index, QString *error = nullptr);
// The same into an existing texture, reusing its pixel buffer and headerBuffer, so a loop over many
// textures does not pay for fresh pages each time. False in the cases above.
bool loadTextureInto(const BundleFile &bundle, int index, CDDSTexture &texture, ByteVector &headerBuffer,
                     QString *error = nullptr);

// A buffer for decoded pixels, whose contents start undefined. A 2048 x 2048 picture is 16 MiB, and
// on some systems touching that much fresh memory page by page costs many times more than decoding
// it: on the development machine the preview of such a texture in plain memory misses its time
// budget (vrzbench: BM_PreviewPlainMemory against BM_Preview). So large buffers ask the system for
// huge pages where it offers them.
class PixelBuffer
{
public:
    PixelBuffer() = default;
    // Empty when the memory cannot be had.
    explicit PixelBuffer(size_t size);
    ~PixelBuffer();
    PixelBuffer(PixelBuffer &&other) noexcept;
    PixelBuffer &operator=(PixelBuffer &&other) noexcept;
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    // For vrzbench: every buffer made afterwards is plain memory, allocated and zero-filled as a
    // std::vector<quint8> of its size would be, so the preview can be timed without huge pages.
    static void setPlainMemory(bool plain);

    quint8 *data() { return m_Data; }
    const quint8 *data() const { return m_Data; }
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }

private:
    quint8 *m_Data = nullptr;
    size_t m_Size = 0;
};

// The top level of a texture laid out for a 24-bit RGB or a 32-bit ARGB picture (0xAARRGGBB words,
// straight alpha), rows of exactly width x bytes-per-pixel bytes: what the preview and the picture
// export hand to their image class.
enum class PreviewFormat { RGB888, ARGB32 };
struct PreviewPixels
{
    PixelBuffer bytes;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    PreviewFormat format = PreviewFormat::RGB888;
};
// False, with out emptied, for a texture with nothing to show: an empty top level, data too short for
// it, or no memory for the picture.
bool makePreviewPixels(const CDDSTexture &texture, PreviewPixels &out, QString *error = nullptr);

} // namespace vrz

#endif
