#ifndef VRZ_DDSTEXTURE_H
#define VRZ_DDSTEXTURE_H

#include "container/bundleformat.h"
#include "content/ddsformat.h"
#include "content/dxt.h"
#include "content/gametexture.h"
#include "content/pixelbuffer.h"

#include <QString>

namespace vrz {

class BundleFile;
class DeferredCommits;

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
    // The format of the table the header names, or null for one no texture resource uses.
    const TextureFormat *textureFormat() const;

    // Bytes of pixelData that decoding a level of this size reads: any format that is not 32-bit is
    // read as blocks, DXT1's unless it is DXT5.
    quint64 levelDataSize(quint64 width, quint64 height) const;
    // ... for the top level.
    quint64 topLevelDataSize() const { return levelDataSize(ddsHeader.dwWidth, ddsHeader.dwHeight); }
    // Whether pixelData holds the whole top level; a texture that fails this is never decoded.
    bool coversTopLevel() const { return topLevelDataSize() <= quint64(pixelData.size()); }
    // width x height x bytesPerPixel, the size of the buffer decode fills.
    quint64 decodedSize() const;

    // Decodes the top level into dst (decodedSize bytes) and returns the byte count written; 0, with
    // dst untouched, when pixelData does not cover the top level or the picture is empty.
    int decode(quint8 *dst) const;

    // "DDS ", the header and all of pixelData, written atomically.
    bool saveDDS(const QString &path, QString *error = nullptr, DeferredCommits *deferred = nullptr) const;
};

// The texture behind resource index of bundle, owned by the caller, or null: not a texture, a part
// outside the file or failing to unpack, or a header part shorter than 32 bytes.
CDDSTexture *loadTexture(const BundleFile &bundle, int index, QString *error = nullptr);
// The same into an existing texture, reusing its pixel buffer and headerBuffer, so a loop over many
// textures does not pay for fresh pages each time. False in the cases above.
// TopLevel fills pixelData only as far as the top level needs (what the preview decodes) and no
// further than the stream yields or its declared size, instead of the whole declared body part:
// a body that declares 16 MiB and stores a few bytes then costs the top level, not 16 MiB.
enum class TextureLoad { WholeBody, TopLevel };
bool loadTextureInto(const BundleFile &bundle, int index, CDDSTexture &texture, ByteVector &headerBuffer,
                     QString *error = nullptr, TextureLoad load = TextureLoad::WholeBody);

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
// The same top level as graphics hardware shows it (DxtDecode::Hardware), for pictures that leave the
// program: ARGB32 where any texel is transparent or the texture has an alpha channel (DXT5, 32-bit),
// RGB888 for a block-compressed texture every texel of which is opaque. False in the cases above.
bool makeExportPixels(const CDDSTexture &texture, PreviewPixels &out, QString *error = nullptr);

} // namespace vrz

#endif
