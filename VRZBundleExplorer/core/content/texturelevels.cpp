/*
 * Finds the mip levels stored in a texture's pixel data, decodes one of them, and turns decoded
 * pixels into a view of the colours or of one channel. Levels come from walking the chain down
 * from the top size, each checked against the bytes present. A lower level is decoded by wrapping
 * its bytes in a small texture of their own and passing that to the decoder used for the top
 * level. The decoded PreviewPixels then feed both the single-pixel lookup and the channel view,
 * which picks a specialised row loop once per view. No state is kept between calls.
 */
#include "content/texturelevels.h"

#include "content/ddsformat.h"
#include "content/dxt.h"

#include <algorithm>
#include <cstring>

namespace vrz {

namespace {

bool knownLayout(const CDDSTexture &texture)
{
    // A null entry means the format is unknown, so sizes below the top level cannot be worked out.
    return texture.textureFormat() != nullptr;
}

// (c * a) / 255, rounded, without a division.
inline quint32 premultiply(quint32 c, quint32 a)
{
    // Example: c = 200, a = 128 gives t = 25728, then (25728 + 100) >> 8 = 100, where the exact
    // quotient is 100.39. With a = 255 the colour comes back unchanged.
    const quint32 t = c * a + 128;
    return (t + (t >> 8)) >> 8;
}

inline quint32 grey(quint32 v)
{
    return (v << 16) | (v << 8) | v;
}

// One pass per channel choice, so the loop body has no choice left in it.
template <PixelChannel channel, bool withAlpha>
void channelRow(const quint8 *src, bool rgb888, int width, quint32 *dst)
{
    for (int x = 0; x < width; ++x) {
        quint32 r, g, b, a;
        if (rgb888) {
            r = src[3 * x];
            g = src[3 * x + 1];
            b = src[3 * x + 2];
            a = 255;
        } else {
            quint32 v;
            // Copied rather than read through a cast pointer, because src is a byte pointer with
            // no promise of alignment.
            std::memcpy(&v, src + 4 * x, 4);
            a = v >> 24;
            r = (v >> 16) & 0xFF;
            g = (v >> 8) & 0xFF;
            b = v & 0xFF;
        }
        quint32 out;
        if (channel == PixelChannel::Alpha) {
            out = 0xFF000000u | grey(a);
        } else if (channel == PixelChannel::RGB) {
            if (withAlpha)
                out = (a << 24) | (premultiply(r, a) << 16) | (premultiply(g, a) << 8) | premultiply(b, a);
            else
                out = 0xFF000000u | (r << 16) | (g << 8) | b;
        } else {
            const quint32 c = channel == PixelChannel::Red ? r : channel == PixelChannel::Green ? g : b;
            // Example: red 200 with alpha 128 becomes 0x80646464, the grey 100 being already
            // premultiplied.
            out = withAlpha ? (a << 24) | grey(premultiply(c, a)) : 0xFF000000u | grey(c);
        }
        dst[x] = out;
    }
}

template <PixelChannel channel, bool withAlpha>
void channelPass(const PreviewPixels &in, quint8 *out)
{
    const bool rgb888 = in.format == PreviewFormat::RGB888;
    for (int y = 0; y < in.height; ++y) {
        // Output rows are packed at width x 4 bytes, while source rows step by bytesPerLine, which
        // may include padding.
        quint32 *row = reinterpret_cast<quint32 *>(out + size_t(y) * size_t(in.width) * 4);
        const quint8 *src = in.bytes.data() + size_t(y) * size_t(in.bytesPerLine);
        // The literal true or false lets an inlined row loop drop its format test.
        if (rgb888)
            channelRow<channel, withAlpha>(src, true, in.width, row);
        else
            channelRow<channel, withAlpha>(src, false, in.width, row);
    }
}

// Turns the run-time alpha flag into a template argument, so it is tested once per view and not
// per pixel.
template <PixelChannel channel>
void channelPass(const PreviewPixels &in, bool withAlpha, quint8 *out)
{
    if (withAlpha)
        channelPass<channel, true>(in, out);
    else
        channelPass<channel, false>(in, out);
}

} // namespace

int declaredLevelCount(const CDDSTexture &texture)
{
    // A header count of 0 still means the top level exists, so it counts as 1.
    const int declared = std::max(1, int(texture.ddsHeader.dwMipMapCount));
    return mipLevelCount(quint64(std::max(1, texture.width())), quint64(std::max(1, texture.height())), declared);
}

std::vector<TextureLevel> textureLevels(const CDDSTexture &texture)
{
    std::vector<TextureLevel> levels;
    if (texture.width() <= 0 || texture.height() <= 0)
        return levels;
    const int count = knownLayout(texture) ? declaredLevelCount(texture) : 1;
    walkMipChain(
        quint64(texture.width()), quint64(texture.height()), count,
        [&texture](quint64 w, quint64 h) { return texture.levelDataSize(w, h); },
        [&](const MipLevel &level) {
            // The first level that runs past the data ends the list. For an 8 x 8 DXT1 texture
            // with 36 bytes, level 0 takes 32 and level 1 would end at 40, so only level 0 is
            // listed.
            if (level.offset + level.size > quint64(texture.pixelData.size()))
                return false;
            levels.push_back({int(level.width), int(level.height), level.offset, level.size});
            return true;
        });
    return levels;
}

bool makeLevelPixels(const CDDSTexture &texture, int level, PreviewPixels &out, QString *error)
{
    // Level 0 skips the level list, so any failure carries the decoder's own reason.
    if (level == 0)
        return makePreviewPixels(texture, out, error);
    out = PreviewPixels();
    const std::vector<TextureLevel> levels = textureLevels(texture);
    // The negative test must come first: cast to size_t, -1 would be a huge index.
    if (level < 0 || size_t(level) >= levels.size()) {
        if (error)
            *error = QStringLiteral("texture pixel data does not hold mip level %1").arg(level);
        return false;
    }
    // The level on its own is a texture of its size: the one decode then serves every level.
    const TextureLevel &l = levels[size_t(level)];
    CDDSTexture part;
    // The whole header is copied to keep the pixel format; only the size and level count are then
    // replaced.
    part.ddsHeader = texture.ddsHeader;
    part.ddsHeader.dwWidth = quint32(l.width);
    part.ddsHeader.dwHeight = quint32(l.height);
    part.ddsHeader.dwMipMapCount = 1;
    const quint8 *first = texture.pixelData.data() + l.offset;
    part.pixelData.assign(first, first + l.size);
    return makePreviewPixels(part, out, error);
}

PixelRgba pixelAt(const PreviewPixels &pixels, int x, int y)
{
    PixelRgba p;
    // A position outside the picture gives the defaults: black with alpha 255.
    if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height)
        return p;
    const quint8 *row = pixels.bytes.data() + size_t(y) * size_t(pixels.bytesPerLine);
    if (pixels.format == PreviewFormat::RGB888) {
        p.r = row[3 * x];
        p.g = row[3 * x + 1];
        p.b = row[3 * x + 2];
    } else {
        quint32 v;
        std::memcpy(&v, row + 4 * x, 4);
        p.a = quint8(v >> 24);
        p.r = quint8(v >> 16);
        p.g = quint8(v >> 8);
        p.b = quint8(v);
    }
    return p;
}

bool makeChannelView(const PreviewPixels &pixels, PixelChannel channel, bool withAlpha, ChannelPixels &out)
{
    const size_t size = size_t(pixels.width) * size_t(pixels.height) * 4;
    // Taken out before out is reset, or the reset would discard the buffer meant for reuse.
    PixelBuffer buffer = std::move(out.bytes);
    out = ChannelPixels();
    if (pixels.width <= 0 || pixels.height <= 0)
        return false;
    // Only an exact match is reused, as the view's bytes must be exactly width x height x 4.
    if (buffer.size() != size)
        buffer = PixelBuffer(size);
    if (buffer.empty())
        return false;
    // A 24-bit picture has no alpha to keep.
    const bool alpha = withAlpha && channel != PixelChannel::Alpha && pixels.format != PreviewFormat::RGB888;
    switch (channel) {
    case PixelChannel::RGB:
        channelPass<PixelChannel::RGB>(pixels, alpha, buffer.data());
        break;
    case PixelChannel::Red:
        channelPass<PixelChannel::Red>(pixels, alpha, buffer.data());
        break;
    case PixelChannel::Green:
        channelPass<PixelChannel::Green>(pixels, alpha, buffer.data());
        break;
    case PixelChannel::Blue:
        channelPass<PixelChannel::Blue>(pixels, alpha, buffer.data());
        break;
    case PixelChannel::Alpha:
        // Alpha is drawn as opaque grey, so transparent pixels show as black rather than vanish.
        channelPass<PixelChannel::Alpha>(pixels, false, buffer.data());
        break;
    }
    out.bytes = std::move(buffer);
    out.width = pixels.width;
    out.height = pixels.height;
    out.opaque = !alpha;
    return true;
}

} // namespace vrz
