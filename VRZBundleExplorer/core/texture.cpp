/*
 * Rebuilds a texture from its two bundle parts as a DDS header plus pixel data, then writes that
 * pair to a file or decodes it for display. loadTexture inflates both parts and passes them to
 * load, which fills ddsHeader and pixelData; saving, decoding and previewing read only those two.
 * Loading does not compare the pixel data with the size the header claims, so decode and
 * makePreviewPixels call coversTopLevel before they touch pixels.
 */
#include "texture.h"

#include "atomicfile.h"
#include "bundlefile.h"

#include <cstring>
#include <memory>

CDDSTexture::CDDSTexture()
{
    std::memset(&ddsHeader, 0, sizeof(ddsHeader));
}

// The body is taken by value so that a caller can move it in and large pixel data is not copied. A
// header part longer than TextureHeader is accepted, and its extra bytes are ignored.
bool CDDSTexture::load(const ByteVector &headerPart, ByteVector bodyPart)
{
    if (headerPart.size() < sizeof(TextureHeader))
        return false;
    TextureHeader header;
    std::memcpy(&header, headerPart.data(), sizeof(header));
    buildHeader(header);
    pixelData = std::move(bodyPart);
    return true;
}

void CDDSTexture::buildHeader(const TextureHeader &header)
{
    std::memset(&ddsHeader, 0, sizeof(ddsHeader));
    ddsHeader.dwSize = sizeof(DDSHeader);
    // DDSD_PIXELFORMAT is required in every DDS file, and common readers refuse a file without it.
    ddsHeader.dwFlags = kDDSDCaps | kDDSDHeight | kDDSDWidth | kDDSDPixelFormat | kDDSDMipMapCount;
    ddsHeader.dwHeight = header.height;
    ddsHeader.dwWidth = header.width;
    ddsHeader.dwMipMapCount = header.mipCount;
    ddsHeader.ddspf.dwSize = sizeof(DDSPixelFormat);
    ddsHeader.dwCaps = kDDSCapsTexture;

    DDSPixelFormat &pf = ddsHeader.ddspf;
    // A format matching neither branch keeps the zeroed flags and code from the memset above.
    if (header.format == kFormatA8R8G8B8) {
        pf.dwFlags = kDDPFRGB | kDDPFAlphaPixels;
        pf.dwRGBBitCount = 32;
        pf.dwRBitMask = 0x00FF0000;
        pf.dwGBitMask = 0x0000FF00;
        pf.dwBBitMask = 0x000000FF;
        pf.dwABitMask = 0xFF000000;
    } else if (header.format == kFourCCDXT1 || header.format == kFourCCDXT5) {
        pf.dwFlags = kDDPFFourCC;
        pf.dwFourCC = header.format;
    }
}

quint64 CDDSTexture::topLevelDataSize() const
{
    const quint64 w = ddsHeader.dwWidth;
    const quint64 h = ddsHeader.dwHeight;
    return isUncompressed() ? w * h * 4 : dxtDataSize(fourCC(), w, h);
}

quint64 CDDSTexture::decodedSize() const
{
    return quint64(ddsHeader.dwWidth) * ddsHeader.dwHeight * quint64(bytesPerPixel());
}

// dst must have room for decodedSize() bytes. Returns the number of bytes, or 0 with dst
// untouched; the INT32_MAX limit keeps that count within the int result.
int CDDSTexture::decode(quint8 *dst) const
{
    const quint64 size = decodedSize();
    if (size == 0 || size > quint64(INT32_MAX) || !coversTopLevel())
        return 0;
    if (isUncompressed())
        std::memcpy(dst, pixelData.data(), size_t(size));
    else
        decodeDXT(dst, pixelData.data(), width(), height(), fourCC());
    return int(size);
}

bool CDDSTexture::saveDDS(const QString &path) const
{
    return writeFileAtomically(path, {{kDDSMagic, 4},
                                      {&ddsHeader, qint64(sizeof(ddsHeader))},
                                      {pixelData.data(), qint64(pixelData.size())}});
}

// The caller owns the returned texture. Null means a bad index, a resource that is not a texture,
// or a part that could not be inflated or loaded.
CDDSTexture *loadTexture(const BundleFile &bundle, int index)
{
    if (index < 0 || index >= bundle.resourceCount())
        return nullptr;
    const ResourceInfo &info = bundle.resource(index);
    if (info.type != ResourceTexture || info.headerSize < sizeof(TextureHeader))
        return nullptr;
    ByteVector header;
    ByteVector body;
    if (!bundle.inflatePart(index, ResourcePart::Header, header)
        || !bundle.inflatePart(index, ResourcePart::Body, body))
        return nullptr;
    auto texture = std::make_unique<CDDSTexture>();
    if (!texture->load(header, std::move(body)))
        return nullptr;
    return texture.release();
}

bool makePreviewPixels(const CDDSTexture &texture, PreviewPixels &out)
{
    out = PreviewPixels();
    // Sized from the file's header: check the data before allocating anything.
    if (texture.width() <= 0 || texture.height() <= 0 || !texture.coversTopLevel()
        || texture.decodedSize() > quint64(INT32_MAX))
        return false;

    const int bpp = texture.bytesPerPixel();
    const bool dxt1 = texture.fourCC() == kFourCCDXT1 && !texture.isUncompressed();
    // True for unknown formats as well as DXT5, so both go through the channel swap below.
    // Uncompressed pixels are already in 0xAARRGGBB order and must not be swapped.
    const bool blockRgba = !dxt1 && !texture.isUncompressed();
    // A format the decoder does not know leaves the fourth bytes alone: show its colours opaque.
    const bool unknown = blockRgba && texture.fourCC() != kFourCCDXT5;
    out.bytes.assign(size_t(texture.decodedSize()), unknown ? quint8(0xFF) : quint8(0));
    if (texture.decode(out.bytes.data()) == 0) {
        out = PreviewPixels();
        return false;
    }
    if (blockRgba) {
        // The decoder gives red, green, blue, alpha; a 0xAARRGGBB word is blue, green, red, alpha.
        quint8 *p = out.bytes.data();
        const size_t count = out.bytes.size() / 4;
        for (size_t i = 0; i < count; ++i) {
            quint32 v;
            std::memcpy(&v, p + 4 * i, 4);
            // Alpha and green stay while red and blue trade places: bytes 11 22 33 44 load as
            // 0x44332211, become 0x44112233 and are stored as 33 22 11 44.
            v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            std::memcpy(p + 4 * i, &v, 4);
        }
    }
    out.width = texture.width();
    out.height = texture.height();
    // Rows are packed without padding: at 3 bytes per pixel, a width of 5 gives 15 bytes. A reader
    // that assumed rows aligned to 4 bytes would show a slanted picture.
    out.bytesPerLine = texture.width() * bpp;
    out.format = bpp == 3 ? PreviewFormat::RGB888 : PreviewFormat::ARGB32;
    return true;
}
