#include "content/textureimport.h"
#include "content/textureimportcommon.h"

#include "container/bundleformat.h"
#include "container/replacementfile.h"
#include "content/ddsformat.h"
#include "content/dxt.h"
#include "content/gametexture.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vrz {

namespace textureimport {

ImportThreads::ImportThreads(const TextureImportOptions *options, int threads, int mostItems)
{
    if (options && options->pool) {
        m_Pool = options->pool;
        return;
    }
    m_Own.emplace(std::clamp(workerThreadCount(threads), 1, std::max(mostItems, 1)) - 1);
    m_Pool = &*m_Own;
}

bool goOn(const TextureImportOptions *options, TextureImportProgress::Stage stage, int level, int levelCount,
          qint64 done, qint64 total)
{
    if (!options || !options->progress)
        return true;
    TextureImportProgress p;
    p.stage = stage;
    p.level = level;
    p.levelCount = levelCount;
    p.done = done;
    p.total = total;
    return options->progress(p);
}

} // namespace textureimport

namespace {

using namespace textureimport;

// A decoded DDS of more pixels than this is refused before anything is allocated: 8192 x 8192,
// as much as Qt's own picture readers take by default.
constexpr quint64 kMaxPicturePixels = quint64(1) << 26;

QString sizeText(quint64 width, quint64 height)
{
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

bool isKnownFormat(quint32 format)
{
    return format == kDDSFourCCDXT1 || format == kDDSFourCCDXT5 || format == kFormatA8R8G8B8;
}

// Levels of a width x height texture that claims mips of them: at least one, and none after 1 x 1.
int levelCount(quint64 width, quint64 height, qint64 mips)
{
    int count = 0;
    for (qint64 level = 0; level < std::max<qint64>(mips, 1); ++level) {
        ++count;
        if (width <= 1 && height <= 1)
            break;
        width = std::max<quint64>(width / 2, 1);
        height = std::max<quint64>(height / 2, 1);
    }
    return count;
}

quint64 chainDataSize(quint32 format, quint64 width, quint64 height, int levels)
{
    quint64 total = 0;
    for (int level = 0; level < levels; ++level) {
        total += levelDataSize(format, width, height);
        width = std::max<quint64>(width / 2, 1);
        height = std::max<quint64>(height / 2, 1);
    }
    return total;
}

bool checkTarget(const TextureHeader &target, QString *error)
{
    if (!isKnownFormat(target.format))
        return fail(error, QStringLiteral("the texture's format (%1) is not DXT1, DXT5 or 32-bit").arg(target.format));
    if (target.width == 0 || target.height == 0)
        return fail(error, QStringLiteral("the texture is %1: it has no pixels to replace")
                               .arg(sizeText(target.width, target.height)));
    const quint64 size =
        chainDataSize(target.format, target.width, target.height, textureLevelCount(target));
    if (size > kSizeWordMask)
        return fail(error, QStringLiteral("the texture's %1 bytes of pixel data are more than a bundle can hold")
                               .arg(size));
    return true;
}

QByteArray replacementPrefix(const TextureHeader &target, quint64 dataSize)
{
    QByteArray file(qsizetype(kRawTextureHeaderEnd + dataSize), Qt::Uninitialized);
    const quint32 version = kRawTextureVersion;
    std::memcpy(file.data(), kRawTextureMagic, 4);
    std::memcpy(file.data() + 4, &version, 4);
    std::memcpy(file.data() + kRawTexturePrefixSize, &target, sizeof(target));
    return file;
}

// What a DDS header says about its pixels, once checked.
struct DdsLayout
{
    enum Kind { DXT1, DXT5, RGB } kind = RGB;
    quint32 width = 0;
    quint32 height = 0;
    qint64 mips = 1;
    int bytesPerPixel = 0;    // RGB only
    quint32 masks[4] = {};    // red, green, blue, alpha; RGB only
};

bool parseDDS(const QByteArray &dds, DdsLayout &out, QString *error)
{
    if (!isDDSData(dds) || dds.size() < kDDSFileHeaderSize)
        return fail(error, QStringLiteral("not a DDS file"));
    DDSHeader h;
    std::memcpy(&h, dds.constData() + 4, sizeof(h));
    const QString unreadable = QStringLiteral(": save it as DXT1, DXT5 or uncompressed RGB(A)");
    constexpr quint32 kCubeMap = 0x200;
    constexpr quint32 kVolume = 0x200000;
    if (h.dwCaps2 & (kCubeMap | kVolume))
        return fail(error, QStringLiteral("a cube map or volume DDS holds no single picture") + unreadable);
    const DDSPixelFormat &pf = h.ddspf;
    if (pf.dwFlags & kDDPFFourCC) {
        if (pf.dwFourCC == kDDSFourCCDXT1)
            out.kind = DdsLayout::DXT1;
        else if (pf.dwFourCC == kDDSFourCCDXT5)
            out.kind = DdsLayout::DXT5;
        else
            return fail(error, QStringLiteral("a DDS in format '%1', which this program does not decode")
                                       .arg(fourCCText(pf.dwFourCC))
                                   + unreadable);
    } else if (pf.dwFlags & kDDPFRGB) {
        if (pf.dwRGBBitCount != 16 && pf.dwRGBBitCount != 24 && pf.dwRGBBitCount != 32)
            return fail(error, QStringLiteral("a DDS of %1-bit pixels, which this program does not decode")
                                       .arg(pf.dwRGBBitCount)
                                   + unreadable);
        out.kind = DdsLayout::RGB;
        out.bytesPerPixel = int(pf.dwRGBBitCount / 8);
        out.masks[0] = pf.dwRBitMask;
        out.masks[1] = pf.dwGBitMask;
        out.masks[2] = pf.dwBBitMask;
        out.masks[3] = (pf.dwFlags & kDDPFAlphaPixels) ? pf.dwABitMask : 0;
    } else {
        return fail(error, QStringLiteral("a DDS of luminance, YUV or another kind of pixel this program does "
                                          "not decode")
                               + unreadable);
    }
    out.width = h.dwWidth;
    out.height = h.dwHeight;
    if (out.width == 0 || out.height == 0)
        return fail(error, QStringLiteral("the DDS is %1: it has no pixels").arg(sizeText(out.width, out.height)));
    // Trusted without DDSD_MIPMAPCOUNT, as the converter does: writers set the word and forget the flag.
    out.mips = std::max<qint64>(qint32(h.dwMipMapCount), 1);
    return true;
}

// Bytes of pixel data of every level the header names.
quint64 ddsDataSize(const DdsLayout &layout)
{
    const int levels = levelCount(layout.width, layout.height, layout.mips);
    if (layout.kind != DdsLayout::RGB)
        return chainDataSize(layout.kind == DdsLayout::DXT1 ? kDDSFourCCDXT1 : kDDSFourCCDXT5, layout.width, layout.height,
                             levels);
    quint64 total = 0;
    quint64 w = layout.width;
    quint64 h = layout.height;
    for (int level = 0; level < levels; ++level) {
        total += w * h * quint64(layout.bytesPerPixel);
        w = std::max<quint64>(w / 2, 1);
        h = std::max<quint64>(h / 2, 1);
    }
    return total;
}

quint64 topLevelSize(const DdsLayout &layout)
{
    if (layout.kind != DdsLayout::RGB)
        return levelDataSize(layout.kind == DdsLayout::DXT1 ? kDDSFourCCDXT1 : kDDSFourCCDXT5, layout.width,
                             layout.height);
    return quint64(layout.width) * layout.height * quint64(layout.bytesPerPixel);
}

// A DDS shorter than the levels its header names is damaged, whether or not the levels it holds
// would do: refused as the converter refuses it.
bool checkDDSLength(quint64 fileSize, const DdsLayout &layout, QString *error)
{
    const quint64 need = ddsDataSize(layout);
    const quint64 available = fileSize - kDDSFileHeaderSize;
    if (need > available)
        return fail(error, QStringLiteral("the DDS file ends %1 bytes short of its pixel data").arg(need - available));
    return true;
}

// One channel of an uncompressed pixel, widened to a byte: 5 bits 0x1F give 255, 8 bits are taken
// as they are, wider channels keep their top 8 bits. A mask with gaps scales as if it had none.
struct Channel
{
    quint32 mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(quint32 m)
        : mask(m)
    {
        if (mask == 0)
            return;
        while (!(mask & (1u << shift)))
            ++shift;
        while (bits < 32 - shift && ((mask >> shift) >> bits))
            ++bits;
    }
    quint8 operator()(quint32 pixel) const
    {
        if (mask == 0)
            return 0;
        const quint32 value = (pixel & mask) >> shift;
        if (bits >= 8)
            return quint8(value >> (bits - 8));
        const quint32 max = (1u << bits) - 1;
        return quint8((std::min(value, max) * 255 + max / 2) / max);
    }
};

} // namespace

int textureLevelCount(const TextureHeader &header)
{
    return levelCount(header.width, header.height, header.mipCount);
}

bool decodeTextureLevel(quint32 format, const quint8 *data, quint64 size, int width, int height, RgbaPicture &out)
{
    if (width <= 0 || height <= 0 || !isKnownFormat(format)
        || levelDataSize(format, quint64(width), quint64(height)) > size)
        return false;
    out = RgbaPicture(width, height);
    const size_t count = size_t(width) * size_t(height);
    if (format == kFormatA8R8G8B8) {
        for (size_t i = 0; i < count; ++i) {
            out.rgba[4 * i] = data[4 * i + 2];
            out.rgba[4 * i + 1] = data[4 * i + 1];
            out.rgba[4 * i + 2] = data[4 * i];
            out.rgba[4 * i + 3] = data[4 * i + 3];
        }
        return true;
    }
    decodeDXT(out.rgba.data(), data, width, height, format, DxtDecode::Hardware);
    return true;
}

bool makeReplacementFromPicture(const TextureHeader &target, const RgbaPicture &picture,
                                const TextureImportOptions &options, QByteArray &file, TextureImportReport *report,
                                QString *error)
{
    TextureImportReport ignored;
    TextureImportReport &r = report ? *report : ignored;
    r = TextureImportReport();
    r.pictureWidth = picture.width;
    r.pictureHeight = picture.height;
    if (!checkTarget(target, error))
        return false;
    if (picture.width <= 0 || picture.height <= 0
        || picture.rgba.size() < size_t(picture.width) * size_t(picture.height) * 4)
        return fail(error, QStringLiteral("the picture has no pixels"));
    const bool sameSize = picture.width == target.width && picture.height == target.height;
    r.otherSize = !sameSize && !options.resize;
    if (r.otherSize)
        return fail(error, QStringLiteral("the picture is %1, the texture %2")
                               .arg(sizeText(quint64(picture.width), quint64(picture.height)),
                                    sizeText(target.width, target.height)));
    try {
        const int levels = textureLevelCount(target);
        RgbaPicture resized;
        if (!sameSize) {
            if (!goOn(&options, TextureImportProgress::Scaling, 0, levels, 0, 1))
                throw ImportCancelled();
            if (!resizePicture(picture, target.width, target.height, resized))
                throw std::bad_alloc();
        }
        const RgbaPicture &top = sameSize ? picture : resized;
        std::vector<RgbaPicture> mips;
        if (!appendMipLevels(top, levels, mips, options.threads, &options))
            throw std::bad_alloc();
        std::vector<const RgbaPicture *> chain{&top};
        for (const RgbaPicture &mip : mips)
            chain.push_back(&mip);
        const quint64 dataSize = chainDataSize(target.format, target.width, target.height, levels);
        QByteArray out = replacementPrefix(target, dataSize);
        if (!encodeTextureLevels(target.format, chain, reinterpret_cast<quint8 *>(out.data()) + kRawTextureHeaderEnd,
                                 options))
            throw ImportCancelled();
        file = std::move(out);
        return true;
    } catch (const ImportCancelled &) {
        r.cancelled = true;
        return fail(error, QStringLiteral("cancelled"));
    } catch (const std::bad_alloc &) {
        return fail(error, QStringLiteral("not enough memory to make a %1 texture from a %2 picture")
                               .arg(sizeText(target.width, target.height),
                                    sizeText(quint64(picture.width), quint64(picture.height))));
    }
}

bool isDDSData(const QByteArray &bytes)
{
    return bytes.size() >= 4 && std::memcmp(bytes.constData(), kDDSMagic, 4) == 0;
}

bool decodeDDSPicture(const QByteArray &dds, RgbaPicture &out, QString *error)
{
    return decodeDDSPicture(dds, quint64(dds.size()), out, error);
}

bool decodeDDSPicture(const QByteArray &dds, quint64 fileSize, RgbaPicture &out, QString *error)
{
    DdsLayout layout;
    if (!parseDDS(dds, layout, error))
        return false;
    const quint64 pixels = quint64(layout.width) * layout.height;
    if (pixels > kMaxPicturePixels)
        return fail(error, QStringLiteral("the DDS picture is %1, more pixels than this program reads")
                               .arg(sizeText(layout.width, layout.height)));
    if (!checkDDSLength(std::max(fileSize, quint64(dds.size())), layout, error))
        return false;
    if (topLevelSize(layout) > quint64(dds.size()) - kDDSFileHeaderSize)
        return fail(error, QStringLiteral("the DDS picture's top level was not read"));
    const quint8 *data = reinterpret_cast<const quint8 *>(dds.constData()) + kDDSFileHeaderSize;
    try {
        const int w = int(layout.width);
        const int h = int(layout.height);
        out = RgbaPicture(w, h);
        // A DDS from another tool is decoded the way its maker saw it, as the game shows it: decoded
        // the preview's way, its colours would come back from the encoder a step darker.
        if (layout.kind != DdsLayout::RGB) {
            decodeDXT(out.rgba.data(), data, w, h, layout.kind == DdsLayout::DXT1 ? kDDSFourCCDXT1 : kDDSFourCCDXT5,
                      DxtDecode::Hardware);
            return true;
        }
        const int bpp = layout.bytesPerPixel;
        const Channel channels[4] = {Channel(layout.masks[0]), Channel(layout.masks[1]), Channel(layout.masks[2]),
                                     Channel(layout.masks[3])};
        for (size_t i = 0; i < size_t(pixels); ++i) {
            quint32 pixel = 0;
            std::memcpy(&pixel, data + i * size_t(bpp), size_t(bpp));
            quint8 *px = out.rgba.data() + 4 * i;
            for (int c = 0; c < 3; ++c)
                px[c] = channels[c](pixel);
            px[3] = layout.masks[3] ? channels[3](pixel) : 255;
        }
        return true;
    } catch (const std::bad_alloc &) {
        return fail(error, QStringLiteral("not enough memory for a %1 picture").arg(sizeText(layout.width, layout.height)));
    }
}

bool ddsBytesToRead(const QByteArray &head, quint64 fileSize, quint64 *count, QString *error)
{
    DdsLayout layout;
    if (!parseDDS(head, layout, error))
        return false;
    if (fileSize < kDDSFileHeaderSize)
        return fail(error, QStringLiteral("not a DDS file"));
    if (!checkDDSLength(fileSize, layout, error))
        return false;
    const quint64 chain = ddsDataSize(layout);
    if (chain <= kSizeWordMask) {
        *count = kDDSFileHeaderSize + chain;
        return true;
    }
    if (quint64(layout.width) * layout.height > kMaxPicturePixels)
        return fail(error, QStringLiteral("the DDS picture is %1, more pixels than this program reads")
                               .arg(sizeText(layout.width, layout.height)));
    *count = kDDSFileHeaderSize + topLevelSize(layout);
    return true;
}

bool makeReplacementFromDDS(const TextureHeader &target, const QByteArray &dds, const TextureImportOptions &options,
                            QByteArray &file, TextureImportReport *report, QString *error)
{
    const quint64 fileSize = std::max<quint64>(options.ddsFileSize, quint64(dds.size()));
    if (report)
        *report = TextureImportReport();
    DdsLayout layout;
    if (!parseDDS(dds, layout, error) || !checkTarget(target, error))
        return false;
    if (report) {
        report->pictureWidth = int(std::min<quint32>(layout.width, INT32_MAX));
        report->pictureHeight = int(std::min<quint32>(layout.height, INT32_MAX));
    }
    const bool sameFormat =
        (target.format == kDDSFourCCDXT1 && layout.kind == DdsLayout::DXT1)
        || (target.format == kDDSFourCCDXT5 && layout.kind == DdsLayout::DXT5)
        || (target.format == kFormatA8R8G8B8 && layout.kind == DdsLayout::RGB && layout.bytesPerPixel == 4
            && layout.masks[0] == kDDSA8R8G8B8RedMask && layout.masks[1] == kDDSA8R8G8B8GreenMask
            && layout.masks[2] == kDDSA8R8G8B8BlueMask && layout.masks[3] == kDDSA8R8G8B8AlphaMask);
    const int levels = textureLevelCount(target);
    if (sameFormat && layout.width == target.width && layout.height == target.height
        && levelCount(layout.width, layout.height, layout.mips) == levels) {
        if (!checkDDSLength(fileSize, layout, error))
            return false;
        const quint64 dataSize = chainDataSize(target.format, target.width, target.height, levels);
        if (dataSize > quint64(dds.size()) - kDDSFileHeaderSize)
            return fail(error, QStringLiteral("the DDS file's pixel data was not read"));
        QByteArray out = replacementPrefix(target, dataSize);
        std::memcpy(out.data() + kRawTextureHeaderEnd, dds.constData() + kDDSFileHeaderSize, size_t(dataSize));
        file = std::move(out);
        if (report)
            report->takenAsIs = true;
        return true;
    }
    // A DDS of another size is refused before its pixels are decoded.
    if ((layout.width != target.width || layout.height != target.height) && !options.resize) {
        if (report)
            report->otherSize = true;
        return fail(error, QStringLiteral("the picture is %1, the texture %2")
                               .arg(sizeText(layout.width, layout.height), sizeText(target.width, target.height)));
    }
    RgbaPicture picture;
    return decodeDDSPicture(dds, fileSize, picture, error)
           && makeReplacementFromPicture(target, picture, options, file, report, error);
}

} // namespace vrz
