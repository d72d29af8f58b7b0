#include "content/textureimportcommon.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace vrz {

namespace {

using namespace textureimport;

// The filters work on light, not on the sRGB numbers a picture stores: averaging the numbers
// darkens every mix (a black and white checker would become 128 instead of 188).
const std::array<float, 256> &srgbToLinear()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// The light at which each sRGB byte value gives way to the next: the nearest byte to a light value
// is the number of these at or below it.
const std::array<float, 255> &srgbThresholds()
{
    static const std::array<float, 255> table = [] {
        std::array<float, 255> t{};
        for (int i = 0; i < 255; ++i) {
            const double c = (i + 0.5) / 255.0;
            t[size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

quint8 linearToSrgb(float light)
{
    const std::array<float, 255> &t = srgbThresholds();
    return quint8(std::upper_bound(t.begin(), t.end(), light) - t.begin());
}

// Linear light with colour premultiplied by alpha: filtering these four numbers weights every
// pixel's colour by its coverage, so a transparent pixel's colour never leaks into its neighbours.
struct LinearPicture
{
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
};

// The mip filter works in bands of this many output rows, a fixed number, so that the bands (and
// with them the bytes) are the same whatever the number of threads.
constexpr int kBandRows = 64;

int bandCount(int rows)
{
    return (rows + kBandRows - 1) / kBandRows;
}

void toLinearRows(const RgbaPicture &picture, LinearPicture &out, int firstRow, int rows)
{
    const std::array<float, 256> &light = srgbToLinear();
    const size_t first = size_t(firstRow) * size_t(picture.width);
    const size_t count = size_t(rows) * size_t(picture.width);
    const quint8 *src = picture.rgba.data() + 4 * first;
    float *dst = out.rgba.data() + 4 * first;
    for (size_t i = 0; i < count; ++i, src += 4, dst += 4) {
        const float a = src[3] / 255.0f;
        dst[0] = light[src[0]] * a;
        dst[1] = light[src[1]] * a;
        dst[2] = light[src[2]] * a;
        dst[3] = a;
    }
}

void toRgbaRows(const LinearPicture &picture, RgbaPicture &out, int firstRow, int rows)
{
    const size_t first = size_t(firstRow) * size_t(picture.width);
    const size_t count = size_t(rows) * size_t(picture.width);
    const float *src = picture.rgba.data() + 4 * first;
    quint8 *dst = out.rgba.data() + 4 * first;
    for (size_t i = 0; i < count; ++i, src += 4, dst += 4) {
        // The filter's negative lobes can overshoot a little past both ends.
        const float a = std::clamp(src[3], 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c)
            dst[c] = a > 0.0f ? linearToSrgb(std::clamp(src[c] / a, 0.0f, 1.0f)) : 0;
        dst[3] = quint8(std::lround(a * 255.0f));
    }
}

// Output rows [firstRow, firstRow + rows) of src resampled to dst's size, with stb_image_resize's
// default filters (Mitchell down, Catmull-Rom up); edges clamp, since nothing tells whether a
// texture tiles. The band is placed by shifting the output, so it reads the same input rows with
// the same weights as a resize of the whole picture would.
bool resampleBand(const LinearPicture &src, LinearPicture &dst, int firstRow, int rows)
{
    const float xScale = float(dst.width) / float(src.width);
    const float yScale = float(dst.height) / float(src.height);
    return stbir_resize_subpixel(src.rgba.data(), src.width, src.height, 0,
                                 dst.rgba.data() + size_t(firstRow) * size_t(dst.width) * 4, dst.width, rows, 0,
                                 STBIR_TYPE_FLOAT, 4, 3, STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP,
                                 STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR,
                                 nullptr, xScale, yScale, 0.0f, float(firstRow))
           != 0;
}

} // namespace

namespace textureimport {

bool resizePicture(const RgbaPicture &src, int width, int height, RgbaPicture &dst)
{
    dst = RgbaPicture(width, height);
    return stbir_resize_uint8_generic(src.rgba.data(), src.width, src.height, 0, dst.rgba.data(), width, height, 0, 4,
                                      3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB, nullptr)
           != 0;
}

bool appendMipLevels(const RgbaPicture &top, int levelCount, std::vector<RgbaPicture> &levels, int threads,
                     const TextureImportOptions *options)
{
    levels.clear();
    if (levelCount <= 1)
        return true;
    LinearPicture level;
    level.width = top.width;
    level.height = top.height;
    level.rgba.resize(size_t(top.width) * size_t(top.height) * 4);
    // The top level has the most bands of the chain.
    ImportThreads threadsFor(options, threads, bandCount(top.height));
    WorkerPool &pool = threadsFor.pool();
    pool.run(bandCount(top.height), [&](int band) {
        toLinearRows(top, level, band * kBandRows, std::min(kBandRows, top.height - band * kBandRows));
        return true;
    });
    levels.reserve(size_t(levelCount - 1));
    for (int i = 1; i < levelCount; ++i) {
        if (!goOn(options, TextureImportProgress::Filtering, i, levelCount, i - 1, levelCount - 1))
            throw ImportCancelled();
        LinearPicture next;
        next.width = std::max(level.width / 2, 1);
        next.height = std::max(level.height / 2, 1);
        next.rgba.resize(size_t(next.width) * size_t(next.height) * 4);
        levels.emplace_back(next.width, next.height);
        RgbaPicture &out = levels.back();
        // stb_image_resize fails only when its buffers cannot be had.
        const bool filtered = pool.run(bandCount(next.height), [&](int band) {
            const int first = band * kBandRows;
            const int rows = std::min(kBandRows, next.height - first);
            if (!resampleBand(level, next, first, rows))
                return false;
            toRgbaRows(next, out, first, rows);
            return true;
        });
        if (!filtered)
            return false;
        level = std::move(next);
    }
    return true;
}

} // namespace textureimport

bool makeMipLevels(const RgbaPicture &top, int levelCount, std::vector<RgbaPicture> &levels, int threads)
{
    try {
        return appendMipLevels(top, levelCount, levels, threads);
    } catch (const std::bad_alloc &) {
        levels.clear();
        return false;
    }
}

} // namespace vrz
