/*
 * Builds the replacement file for a texture from an RGBA picture or a DDS file: magic, version,
 * the target's own header, then pixel data for its mip levels. A DDS header is checked into a
 * DdsLayout first, and the later size checks and the decoding work from that. A DDS matching the
 * target in format, size and level count has its bytes copied as they are; otherwise its top level
 * is decoded to RGBA and goes the way of a picture: scaled if asked, given mip levels, encoded.
 * Sizes are checked before the allocations that depend on them, and the caller's file is assigned
 * only once the new one is complete.
 */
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

// A pool handed in through the options is borrowed and m_Own stays empty; otherwise a pool is made
// here and m_Pool points into it. The count is capped by the number of items, less one: 8 threads
// for 3 items ask for 2, and 1 item asks for 0. The inner max keeps the clamp's upper bound from
// falling below its lower one when mostItems is 0.
ImportThreads::ImportThreads(const TextureImportOptions *options, int threads, int mostItems)
{
    if (options && options->pool) {
        m_Pool = options->pool;
        return;
    }
    m_Own.emplace(std::clamp(workerThreadCount(threads), 1, std::max(mostItems, 1)) - 1);
    m_Pool = &*m_Own;
}

// True means carry on. Without a progress callback nothing can cancel, so the work runs to its
// end; with one, its return value is the answer.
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

quint64 chainDataSize(quint32 format, quint64 width, quint64 height, int levels)
{
    return walkMipChain(width, height, levels,
                        [format](quint64 w, quint64 h) { return textureLevelBytes(format, w, h); });
}

// Run before any buffer is sized from the target. The format comes first because the size
// computation below needs a known one, and the size limit also bounds the allocation in
// replacementPrefix.
bool checkTarget(const TextureHeader &target, QString *error)
{
    if (!findTextureFormat(target.format))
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

// Allocates the whole file but fills only the part before the pixel data; the dataSize bytes from
// kRawTextureHeaderEnd on are uninitialised, and the caller must write every one. The target's
// header goes in unchanged, so the pixel data has to follow its format, size and level count.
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
    DDSDescription dds;
    const TextureFormat *blocks = nullptr; // DXT1 or DXT5; null for RGB
    int bytesPerPixel = 0;                 // RGB only
};

// Needs only the first 128 bytes, so it also works on the head of a file whose pixel data has not
// been read. On failure out may be partly filled and must not be used.
bool parseDDS(const QByteArray &dds, DdsLayout &out, QString *error)
{
    if (!isDDSData(dds) || dds.size() < kDDSFileHeaderSize)
        return fail(error, QStringLiteral("not a DDS file"));
    DDSHeader h;
    // The length test above makes this copy stay inside the data: 4 bytes of magic and 124 of
    // header.
    std::memcpy(&h, dds.constData() + 4, sizeof(h));
    out.dds = describeDDSHeader(h);
    const DDSDescription &d = out.dds;
    const QString unreadable = QStringLiteral(": save it as DXT1, DXT5 or uncompressed RGB(A)");
    if (d.cubeOrVolume)
        return fail(error, QStringLiteral("a cube map or volume DDS holds no single picture") + unreadable);
    if (d.pixels == DDSDescription::FourCC) {
        out.blocks = findTextureFormatByFourCC(d.fourCC);
        if (!out.blocks)
            return fail(error, QStringLiteral("a DDS in format '%1', which this program does not decode")
                                       .arg(fourCCText(d.fourCC))
                                   + unreadable);
    } else if (d.pixels == DDSDescription::Rgb) {
        // Only sizes of 2, 3 or 4 whole bytes pass, so each pixel starts on a byte and fits the
        // 32-bit word the decoder loads it into.
        if (d.bitCount != 16 && d.bitCount != 24 && d.bitCount != 32)
            return fail(error, QStringLiteral("a DDS of %1-bit pixels, which this program does not decode")
                                       .arg(d.bitCount)
                                   + unreadable);
        out.bytesPerPixel = int(d.bitCount / 8);
    } else {
        return fail(error, QStringLiteral("a DDS of luminance, YUV or another kind of pixel this program does "
                                          "not decode")
                               + unreadable);
    }
    if (d.width == 0 || d.height == 0)
        return fail(error, QStringLiteral("the DDS is %1: it has no pixels").arg(sizeText(d.width, d.height)));
    return true;
}

// Bytes of pixel data of every level the header names.
quint64 ddsDataSize(const DdsLayout &layout)
{
    // The level count comes from the DDS's own header, not the target's. A 4 x 4 picture of 24-bit
    // pixels with three levels needs 48 + 12 + 3 = 63 bytes.
    const int levels = mipLevelCount(layout.dds.width, layout.dds.height, layout.dds.mips());
    if (layout.blocks)
        return chainDataSize(layout.blocks->code, layout.dds.width, layout.dds.height, levels);
    const quint64 bytesPerPixel = quint64(layout.bytesPerPixel);
    return walkMipChain(layout.dds.width, layout.dds.height, levels,
                        [bytesPerPixel](quint64 w, quint64 h) { return w * h * bytesPerPixel; });
}

quint64 topLevelSize(const DdsLayout &layout)
{
    if (layout.blocks)
        return textureLevelBytes(layout.blocks->code, layout.dds.width, layout.dds.height);
    return quint64(layout.dds.width) * layout.dds.height * quint64(layout.bytesPerPixel);
}

// A DDS shorter than the levels its header names is damaged, whether or not the levels it holds
// would do: refused as the converter refuses it.
bool checkDDSLength(quint64 fileSize, const DdsLayout &layout, QString *error)
{
    const quint64 need = ddsDataSize(layout);
    // fileSize must be at least the header's 128 bytes or this unsigned subtraction wraps round;
    // each caller makes sure of that first. It is the size of the file itself, which can be more
    // than the bytes in memory.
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
        // A channel the format lacks keeps shift and bits at 0; without this return the search for
        // the lowest set bit would never end.
        if (mask == 0)
            return;
        while (!(mask & (1u << shift)))
            ++shift;
        // Counts from the lowest set bit up to the highest, gaps included: 0xF800 gives shift 11
        // and 5 bits. The first condition stops a mask reaching bit 31 before the shift count gets
        // to 32, which is undefined.
        while (bits < 32 - shift && ((mask >> shift) >> bits))
            ++bits;
    }
    quint8 operator()(quint32 pixel) const
    {
        if (mask == 0)
            return 0;
        const quint32 value = (pixel & mask) >> shift;
        // A 10-bit 1023 becomes 1023 >> 2 = 255. Taking wide channels here also keeps the shift
        // below it under 8 bits.
        if (bits >= 8)
            return quint8(value >> (bits - 8));
        const quint32 max = (1u << bits) - 1;
        // Adding half of max rounds to the nearest value: 16 of 31 gives (4080 + 15) / 31 = 132. A
        // one-bit alpha gives 0 or 255.
        return quint8((std::min(value, max) * 255 + max / 2) / max);
    }
};

} // namespace

// The one level count for a target, used by the size check, the mip chain and the comparison with
// a DDS, so that the three agree.
int textureLevelCount(const TextureHeader &header)
{
    return mipLevelCount(header.width, header.height, header.mipCount);
}

bool decodeTextureLevel(quint32 format, const quint8 *data, quint64 size, int width, int height, RgbaPicture &out)
{
    // The sign tests come before the casts to unsigned, and the format test before the size
    // computation. A refusal here leaves out untouched.
    if (width <= 0 || height <= 0 || !findTextureFormat(format)
        || textureLevelBytes(format, quint64(width), quint64(height)) > size)
        return false;
    out = RgbaPicture(width, height);
    const size_t count = size_t(width) * size_t(height);
    if (format == kFormatA8R8G8B8) {
        // Stored as B, G, R, A and wanted as R, G, B, A, so the first and third bytes change
        // places: 10 20 30 FF becomes 30 20 10 FF.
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
    // Takes the results when the caller wants no report, so the code below can write to r without
    // testing for null.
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
    // Set apart from the error text so that a caller can tell a size mismatch, which
    // options.resize would allow, from the other refusals.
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
            // A failed scaling is reported as lack of memory, through the same handler as a failed
            // allocation.
            if (!resizePicture(picture, target.width, target.height, resized))
                throw std::bad_alloc();
        }
        const RgbaPicture &top = sameSize ? picture : resized;
        std::vector<RgbaPicture> mips;
        if (!appendMipLevels(top, levels, mips, options.threads, &options))
            throw std::bad_alloc();
        // The chain holds pointers, top level first, into mips and to the picture or its scaled
        // copy. It is built only after mips is complete, since a growing vector would move its
        // elements and leave the pointers dangling.
        std::vector<const RgbaPicture *> chain{&top};
        for (const RgbaPicture &mip : mips)
            chain.push_back(&mip);
        const quint64 dataSize = chainDataSize(target.format, target.width, target.height, levels);
        QByteArray out = replacementPrefix(target, dataSize);
        // Must fill all the space replacementPrefix left uninitialised. False is taken as a
        // cancellation, and the half-written buffer is dropped with out.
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

// Looks at the magic alone; whether a full header follows is for parseDDS to check.
bool isDDSData(const QByteArray &bytes)
{
    return bytes.size() >= 4 && std::memcmp(bytes.constData(), kDDSMagic, 4) == 0;
}

bool decodeDDSPicture(const QByteArray &dds, RgbaPicture &out, QString *error)
{
    return decodeDDSPicture(dds, quint64(dds.size()), out, error);
}

// dds may hold just the beginning of a file of fileSize bytes. The file's length is checked
// against all levels its header names, but only the top level has to be in memory.
bool decodeDDSPicture(const QByteArray &dds, quint64 fileSize, RgbaPicture &out, QString *error)
{
    DdsLayout layout;
    if (!parseDDS(dds, layout, error))
        return false;
    const quint64 pixels = quint64(layout.dds.width) * layout.dds.height;
    // Both sides are non-zero by now, so this limit also keeps each of them at 2^26 or less, and
    // the conversions to int below cannot overflow.
    if (pixels > kMaxPicturePixels)
        return fail(error, QStringLiteral("the DDS picture is %1, more pixels than this program reads")
                               .arg(sizeText(layout.dds.width, layout.dds.height)));
    if (!checkDDSLength(std::max(fileSize, quint64(dds.size())), layout, error))
        return false;
    if (topLevelSize(layout) > quint64(dds.size()) - kDDSFileHeaderSize)
        return fail(error, QStringLiteral("the DDS picture's top level was not read"));
    const quint8 *data = reinterpret_cast<const quint8 *>(dds.constData()) + kDDSFileHeaderSize;
    try {
        const int w = int(layout.dds.width);
        const int h = int(layout.dds.height);
        out = RgbaPicture(w, h);
        // A DDS from another tool is decoded the way its maker saw it, as the game shows it: decoded
        // the preview's way, its colours would come back from the encoder a step darker.
        if (layout.blocks) {
            decodeDXT(out.rgba.data(), data, w, h, layout.blocks->code,
                      DxtDecode::Hardware);
            return true;
        }
        const int bpp = layout.bytesPerPixel;
        const Channel channels[4] = {Channel(layout.dds.masks[0]), Channel(layout.dds.masks[1]), Channel(layout.dds.masks[2]),
                                     Channel(layout.dds.masks[3])};
        for (size_t i = 0; i < size_t(pixels); ++i) {
            quint32 pixel = 0;
            // The word is zeroed for each pixel because 2- and 3-byte pixels fill only part of it:
            // on a little-endian machine the bytes 11 22 33 load as 0x00332211, ready for the
            // masks. Rows are read without padding, as topLevelSize counts them.
            std::memcpy(&pixel, data + i * size_t(bpp), size_t(bpp));
            quint8 *px = out.rgba.data() + 4 * i;
            for (int c = 0; c < 3; ++c)
                px[c] = channels[c](pixel);
            // Without an alpha mask the channel would read 0 and make the whole picture
            // transparent, so such pixels are made opaque.
            px[3] = layout.dds.masks[3] ? channels[3](pixel) : 255;
        }
        return true;
    } catch (const std::bad_alloc &) {
        return fail(error, QStringLiteral("not enough memory for a %1 picture").arg(sizeText(layout.dds.width, layout.dds.height)));
    }
}

// Tells from a file's head and its size how many bytes from its start the import needs. count is
// written only on success.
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
    // A chain that fits a bundle may be copied whole by makeReplacementFromDDS, so all its levels
    // are needed. A longer one can match no target that checkTarget accepts; it can only be
    // decoded, and for that the top level is enough.
    if (chain <= kSizeWordMask) {
        *count = kDDSFileHeaderSize + chain;
        return true;
    }
    if (quint64(layout.dds.width) * layout.dds.height > kMaxPicturePixels)
        return fail(error, QStringLiteral("the DDS picture is %1, more pixels than this program reads")
                               .arg(sizeText(layout.dds.width, layout.dds.height)));
    *count = kDDSFileHeaderSize + topLevelSize(layout);
    return true;
}

bool makeReplacementFromDDS(const TextureHeader &target, const QByteArray &dds, const TextureImportOptions &options,
                            QByteArray &file, TextureImportReport *report, QString *error)
{
    // The larger of the two, so a ddsFileSize left at 0 means that dds is the whole file.
    const quint64 fileSize = std::max<quint64>(options.ddsFileSize, quint64(dds.size()));
    if (report)
        *report = TextureImportReport();
    DdsLayout layout;
    if (!parseDDS(dds, layout, error) || !checkTarget(target, error))
        return false;
    if (report) {
        report->pictureWidth = int(std::min<quint32>(layout.dds.width, INT32_MAX));
        report->pictureHeight = int(std::min<quint32>(layout.dds.height, INT32_MAX));
    }
    const bool sameFormat =
        layout.dds.storedFormat() && layout.dds.storedFormat()->code == target.format;
    const int levels = textureLevelCount(target);
    // The level counts must match too, because the target's header is kept. For a 256 x 256
    // texture of nine levels, a DDS with only the top one is decoded and gets its smaller levels
    // made anew.
    if (sameFormat && layout.dds.width == target.width && layout.dds.height == target.height
        && mipLevelCount(layout.dds.width, layout.dds.height, layout.dds.mips()) == levels) {
        if (!checkDDSLength(fileSize, layout, error))
            return false;
        const quint64 dataSize = chainDataSize(target.format, target.width, target.height, levels);
        // The check above concerns the file, this one the bytes in memory, which the copy below
        // reads. Bytes after the last level are ignored.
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
    if ((layout.dds.width != target.width || layout.dds.height != target.height) && !options.resize) {
        if (report)
            report->otherSize = true;
        return fail(error, QStringLiteral("the picture is %1, the texture %2")
                               .arg(sizeText(layout.dds.width, layout.dds.height), sizeText(target.width, target.height)));
    }
    RgbaPicture picture;
    // The second call runs only if decoding succeeds, and starts the report afresh with the
    // decoded picture's size.
    return decodeDDSPicture(dds, fileSize, picture, error)
           && makeReplacementFromPicture(target, picture, options, file, report, error);
}

} // namespace vrz
