#include "content/ddstexture.h"

#include "container/atomicfile.h"
#include "container/bundlefile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace vrz {

CDDSTexture::CDDSTexture()
{
    std::memset(&ddsHeader, 0, sizeof(ddsHeader));
}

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
    const TextureFormat *format = findTextureFormat(header.format);
    if (format && format->fourCC) {
        pf.dwFlags = kDDPFFourCC;
        pf.dwFourCC = format->fourCC;
    } else if (format) {
        pf.dwFlags = kDDPFRGB | kDDPFAlphaPixels;
        pf.dwRGBBitCount = format->bitCount;
        pf.dwRBitMask = kDDSA8R8G8B8RedMask;
        pf.dwGBitMask = kDDSA8R8G8B8GreenMask;
        pf.dwBBitMask = kDDSA8R8G8B8BlueMask;
        pf.dwABitMask = kDDSA8R8G8B8AlphaMask;
    }
}

const TextureFormat *CDDSTexture::textureFormat() const
{
    return isUncompressed() ? findTextureFormat(kFormatA8R8G8B8) : findTextureFormatByFourCC(fourCC());
}

quint64 CDDSTexture::levelDataSize(quint64 width, quint64 height) const
{
    return isUncompressed() ? width * height * 4 : dxtDataSize(fourCC(), width, height);
}

quint64 CDDSTexture::decodedSize() const
{
    return quint64(ddsHeader.dwWidth) * ddsHeader.dwHeight * quint64(bytesPerPixel());
}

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

bool CDDSTexture::saveDDS(const QString &path, QString *error, DeferredCommits *deferred) const
{
    return writeFileAtomically(path,
                               {{kDDSMagic, 4},
                                {&ddsHeader, qint64(sizeof(ddsHeader))},
                                {pixelData.data(), qint64(pixelData.size())}},
                               error, deferred);
}

CDDSTexture *loadTexture(const BundleFile &bundle, int index, QString *error)
{
    auto texture = std::make_unique<CDDSTexture>();
    ByteVector header;
    return loadTextureInto(bundle, index, *texture, header, error) ? texture.release() : nullptr;
}

bool loadTextureInto(const BundleFile &bundle, int index, CDDSTexture &texture, ByteVector &headerBuffer,
                     QString *error, TextureLoad load)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!bundle.hasResource(index))
        return fail(QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount()));
    const ResourceInfo &info = bundle.resource(index);
    if (info.type != ResourceTexture)
        return fail(wrongTypeReason(info.type, QStringLiteral("a texture")));
    if (info.headerSize < sizeof(TextureHeader))
        return fail(QStringLiteral("texture header part is %1 bytes, shorter than the %2 of a texture header")
                        .arg(info.headerSize)
                        .arg(sizeof(TextureHeader)));
    if (info.bodyPackedSize == 0)
        return fail(QStringLiteral("texture has no body part, so no pixels"));
    ByteVector body = std::move(texture.pixelData);
    // Only the first 32 bytes of the header part are ever read; the rest of a declared size is not
    // worth zero-filling.
    bool unpacked = bundle.unpackPart(index, ResourcePart::Header, headerBuffer, nullptr, error);
    if (unpacked && headerBuffer.size() < sizeof(TextureHeader))
        headerBuffer.resize(sizeof(TextureHeader));
    if (unpacked && load == TextureLoad::WholeBody) {
        unpacked = bundle.inflatePart(index, ResourcePart::Body, body, error);
    } else if (unpacked) {
        quint32 declared = 0;
        unpacked = bundle.unpackPart(index, ResourcePart::Body, body, &declared, error);
        if (unpacked) {
            // Bytes past what the stream yields read as zeros, as they do in the whole declared body.
            CDDSTexture probe;
            TextureHeader header;
            std::memcpy(&header, headerBuffer.data(), sizeof(header));
            probe.buildHeader(header);
            const quint64 top = std::min<quint64>(probe.topLevelDataSize(), declared);
            if (top > body.size())
                body.resize(size_t(top));
        }
    }
    if (!unpacked) {
        texture.pixelData = std::move(body);
        return false;
    }
    return texture.load(headerBuffer, std::move(body));
}

namespace {

// The checks and the buffer both pictures start from; an empty buffer when they fail.
PixelBuffer allocatePicture(const CDDSTexture &texture, int bpp, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return PixelBuffer();
    };
    // Sized from the file's header: check the data before allocating anything.
    const int width = texture.width();
    const int height = texture.height();
    if (width <= 0 || height <= 0)
        return fail(QStringLiteral("texture is %1 x %2 pixels: nothing to show").arg(width).arg(height));
    if (!texture.coversTopLevel())
        return fail(QStringLiteral("texture pixel data is %1 bytes, its %2 x %3 top level needs %4")
                        .arg(texture.pixelData.size())
                        .arg(width)
                        .arg(height)
                        .arg(texture.topLevelDataSize()));
    const quint64 size = quint64(width) * quint64(height) * quint64(bpp);
    if (size > quint64(INT32_MAX))
        return fail(QStringLiteral("texture of %1 x %2 pixels is too large to show").arg(width).arg(height));
    PixelBuffer buffer{size_t(size)};
    if (buffer.empty())
        return fail(QStringLiteral("not enough memory for a picture of %1 x %2 pixels").arg(width).arg(height));
    return buffer;
}

// Block-decoded four-byte pixels come out red, green, blue, alpha and a 0xAARRGGBB word is blue,
// green, red, alpha: each strip of blocks is decoded and reordered while it is still in the cache.
// opaqueFill sets the fourth bytes that the decode leaves alone.
void decodeToArgb(const CDDSTexture &texture, DxtDecode decode, bool opaqueFill, quint8 *dst)
{
    const int width = texture.width();
    const int height = texture.height();
    const quint32 fourCC = texture.fourCC();
    const size_t pitch = size_t(width) * 4;
    const size_t stripBytes = size_t(dxtDataSize(fourCC, quint64(width), 4));
    for (int y = 0; y < height; y += 4) {
        const int rows = qMin(4, height - y);
        quint8 *strip = dst + size_t(y) * pitch;
        const size_t count = size_t(rows) * size_t(width);
        if (opaqueFill)
            std::memset(strip, 0xFF, count * 4);
        decodeDXT(strip, texture.pixelData.data() + size_t(y / 4) * stripBytes, width, rows, fourCC, decode);
        for (size_t i = 0; i < count; ++i) {
            quint32 v;
            std::memcpy(&v, strip + 4 * i, 4);
            v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            std::memcpy(strip + 4 * i, &v, 4);
        }
    }
}

} // namespace

bool makePreviewPixels(const CDDSTexture &texture, PreviewPixels &out, QString *error)
{
    out = PreviewPixels();
    const int bpp = texture.bytesPerPixel();
    PixelBuffer buffer = allocatePicture(texture, bpp, error);
    if (buffer.empty())
        return false;
    if (texture.isUncompressed() || texture.fourCC() == kDDSFourCCDXT1) {
        // Already in the picture's byte order: red, green, blue, or 0xAARRGGBB words as stored.
        texture.decode(buffer.data());
    } else {
        // The decoder leaves the fourth byte of a format it does not know: show its colours opaque.
        decodeToArgb(texture, DxtDecode::Preview, texture.fourCC() != kDDSFourCCDXT5, buffer.data());
    }
    out.bytes = std::move(buffer);
    out.width = texture.width();
    out.height = texture.height();
    out.bytesPerLine = texture.width() * bpp;
    out.format = bpp == 3 ? PreviewFormat::RGB888 : PreviewFormat::ARGB32;
    return true;
}

bool makeExportPixels(const CDDSTexture &texture, PreviewPixels &out, QString *error)
{
    out = PreviewPixels();
    PixelBuffer buffer = allocatePicture(texture, 4, error);
    if (buffer.empty())
        return false;
    const int width = texture.width();
    const int height = texture.height();
    const size_t count = size_t(width) * size_t(height);
    PreviewFormat format = PreviewFormat::ARGB32;
    if (texture.isUncompressed()) {
        texture.decode(buffer.data());
    } else {
        decodeToArgb(texture, DxtDecode::Hardware, false, buffer.data());
        // A DXT1 texture says nothing of alpha until a block marks a texel transparent: most are
        // opaque, and a paint program that opens their PNG should not find an alpha channel to
        // look after. The pixels are packed down to three bytes in place, front to back.
        if (texture.fourCC() != kDDSFourCCDXT5) {
            quint8 *p = buffer.data();
            bool opaque = true;
            for (size_t i = 0; i < count && opaque; ++i)
                opaque = p[4 * i + 3] == 0xFF;
            if (opaque) {
                for (size_t i = 0; i < count; ++i) {
                    const quint8 b = p[4 * i], g = p[4 * i + 1], r = p[4 * i + 2];
                    p[3 * i] = r;
                    p[3 * i + 1] = g;
                    p[3 * i + 2] = b;
                }
                format = PreviewFormat::RGB888;
            }
        }
    }
    out.bytes = std::move(buffer);
    out.width = width;
    out.height = height;
    out.bytesPerLine = width * (format == PreviewFormat::RGB888 ? 3 : 4);
    out.format = format;
    return true;
}

} // namespace vrz
