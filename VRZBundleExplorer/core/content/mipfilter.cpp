#include "content/textureimportcommon.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The count of thresholds at or below each of 4096 even steps of light, so that a lookup and a
// step or two up the thresholds gives the same byte as searching them all.
constexpr int kSrgbSteps = 4096;

const std::array<quint8, kSrgbSteps + 1> &srgbStarts()
{
    static const std::array<quint8, kSrgbSteps + 1> table = [] {
        const std::array<float, 255> &t = srgbThresholds();
        std::array<quint8, kSrgbSteps + 1> s{};
        for (int i = 0; i <= kSrgbSteps; ++i)
            s[size_t(i)] = quint8(std::upper_bound(t.begin(), t.end(), float(i) / kSrgbSteps) - t.begin());
        return s;
    }();
    return table;
}

// light in [0, 1].
quint8 linearToSrgb(float light)
{
    const std::array<float, 255> &t = srgbThresholds();
    int byte = srgbStarts()[size_t(light * kSrgbSteps)];
    while (byte < 255 && t[size_t(byte)] <= light)
        ++byte;
    return quint8(byte);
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

void toLinear(const quint8 *src, size_t count, float *dst)
{
    const std::array<float, 256> &light = srgbToLinear();
    for (size_t i = 0; i < count; ++i, src += 4, dst += 4) {
        const float a = src[3] / 255.0f;
        dst[0] = light[src[0]] * a;
        dst[1] = light[src[1]] * a;
        dst[2] = light[src[2]] * a;
        dst[3] = a;
    }
}

void toLinearRows(const RgbaPicture &picture, LinearPicture &out, int firstRow, int rows)
{
    const size_t first = size_t(firstRow) * size_t(picture.width);
    toLinear(picture.rgba.data() + 4 * first, size_t(rows) * size_t(picture.width), out.rgba.data() + 4 * first);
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

// Halving, the common case of a mip chain, has a filter of its own with the same kernel:
// stb_image_resize's Mitchell filter (B = C = 1/3) at a scale of one half takes eight source pixels
// for each output pixel, at distances of 1/4, 3/4, 5/4 and 7/4 output pixels on each side. Its
// generic resampler costs several times what the arithmetic does, and the import filters every
// level of every picture.
struct HalvingWeights
{
    float w[8];
};

const HalvingWeights &halvingWeights()
{
    static const HalvingWeights weights = [] {
        const auto mitchell = [](double x) {
            const double b = 1.0 / 3.0, c = 1.0 / 3.0;
            x = std::abs(x);
            if (x < 1)
                return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
            if (x < 2)
                return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c))
                       / 6;
            return 0.0;
        };
        HalvingWeights h{};
        double sum = 0;
        double raw[8];
        for (int t = 0; t < 8; ++t) {
            raw[t] = mitchell((t - 3.5) / 2.0);
            sum += raw[t];
        }
        for (int t = 0; t < 8; ++t)
            h.w[t] = float(raw[t] / sum);
        return h;
    }();
    return weights;
}

#ifdef __SSE2__
using Pixel4 = __m128;
inline Pixel4 load4(const float *p)
{
    return _mm_loadu_ps(p);
}
inline void store4(float *p, Pixel4 v)
{
    _mm_storeu_ps(p, v);
}
inline Pixel4 zero4()
{
    return _mm_setzero_ps();
}
inline Pixel4 madd4(Pixel4 sum, Pixel4 v, float w)
{
    return _mm_add_ps(sum, _mm_mul_ps(v, _mm_set1_ps(w)));
}
#else
struct Pixel4
{
    float v[4];
};
inline Pixel4 load4(const float *p)
{
    return {{p[0], p[1], p[2], p[3]}};
}
inline void store4(float *p, Pixel4 v)
{
    std::memcpy(p, v.v, sizeof(v.v));
}
inline Pixel4 zero4()
{
    return {{0, 0, 0, 0}};
}
inline Pixel4 madd4(Pixel4 sum, Pixel4 v, float w)
{
    for (int c = 0; c < 4; ++c)
        sum.v[c] += v.v[c] * w;
    return sum;
}
#endif

// One row of width pixels halved across: out holds width / 2 pixels. Edges clamp.
void halveRow(const float *row, int width, float *out)
{
    const float *w = halvingWeights().w;
    const int half = width / 2;
    for (int i = 0; i < half; ++i) {
        const int first = 2 * i - 3;
        Pixel4 sum = zero4();
        if (first >= 0 && first + 7 < width) {
            const float *p = row + 4 * first;
            for (int t = 0; t < 8; ++t)
                sum = madd4(sum, load4(p + 4 * t), w[t]);
        } else {
            for (int t = 0; t < 8; ++t)
                sum = madd4(sum, load4(row + 4 * std::clamp(first + t, 0, width - 1)), w[t]);
        }
        store4(out + 4 * i, sum);
    }
}

// Output rows [firstRow, firstRow + rows) of the level below a width x height one, both sides even:
// each source row the band needs is read through row(y, buffer), which gives a pointer to the row's
// linear pixels (in buffer or elsewhere), halved across into a ring of the last eight such rows,
// then the eight halved down. The ring keeps the band's memory to a few rows, touched once.
bool halveBand(int width, int height, const std::function<const float *(int, float *)> &row, LinearPicture &dst,
               int firstRow, int rows)
{
    const float *w = halvingWeights().w;
    const int half = width / 2;
    const size_t halfFloats = size_t(half) * 4;
    std::vector<float> source(size_t(width) * 4);
    std::vector<float> ring(halfFloats * 8);
    int next = 2 * firstRow - 3; // the next source row to halve into the ring
    for (int i = firstRow; i < firstRow + rows; ++i) {
        for (; next <= 2 * i + 4; ++next) {
            const int y = std::clamp(next, 0, height - 1);
            halveRow(row(y, source.data()), width, ring.data() + size_t(next & 7) * halfFloats);
        }
        const float *taps[8];
        for (int t = 0; t < 8; ++t)
            taps[t] = ring.data() + size_t((2 * i - 3 + t) & 7) * halfFloats;
        float *out = dst.rgba.data() + size_t(i) * halfFloats;
        for (int x = 0; x < half; ++x) {
            Pixel4 sum = zero4();
            for (int t = 0; t < 8; ++t)
                sum = madd4(sum, load4(taps[t] + 4 * x), w[t]);
            store4(out + 4 * x, sum);
        }
    }
    return true;
}

bool halves(int fromWidth, int fromHeight, int toWidth, int toHeight)
{
    return fromWidth % 2 == 0 && fromHeight % 2 == 0 && toWidth * 2 == fromWidth && toHeight * 2 == fromHeight
           && fromWidth >= 8 && fromHeight >= 8;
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
    // The level above in linear light; left empty while that level is the picture itself and every
    // level halves, since the halving filter reads the picture's rows as it goes: no 16 bytes a pixel
    // for the largest level.
    LinearPicture level;
    int width = top.width;
    int height = top.height;
    // The top level has the most bands of the chain.
    ImportThreads threadsFor(options, threads, bandCount(top.height));
    WorkerPool &pool = threadsFor.pool();
    levels.reserve(size_t(levelCount - 1));
    for (int i = 1; i < levelCount; ++i) {
        if (!goOn(options, TextureImportProgress::Filtering, i, levelCount, i - 1, levelCount - 1))
            throw ImportCancelled();
        LinearPicture next;
        next.width = std::max(width / 2, 1);
        next.height = std::max(height / 2, 1);
        next.rgba.resize(size_t(next.width) * size_t(next.height) * 4);
        levels.emplace_back(next.width, next.height);
        RgbaPicture &out = levels.back();
        const bool halving = halves(width, height, next.width, next.height);
        if (!halving && level.rgba.empty()) {
            level.width = width;
            level.height = height;
            level.rgba.resize(size_t(width) * size_t(height) * 4);
            pool.run(bandCount(height), [&](int band) {
                toLinearRows(top, level, band * kBandRows, std::min(kBandRows, height - band * kBandRows));
                return true;
            });
        }
        const auto sourceRow = [&](int y, float *buffer) -> const float * {
            if (!level.rgba.empty())
                return level.rgba.data() + size_t(y) * size_t(width) * 4;
            toLinear(top.rgba.data() + size_t(y) * size_t(width) * 4, size_t(width), buffer);
            return buffer;
        };
        // stb_image_resize fails only when its buffers cannot be had.
        const bool filtered = pool.run(bandCount(next.height), [&](int band) {
            const int first = band * kBandRows;
            const int rows = std::min(kBandRows, next.height - first);
            if (halving)
                halveBand(width, height, sourceRow, next, first, rows);
            else if (!resampleBand(level, next, first, rows))
                return false;
            toRgbaRows(next, out, first, rows);
            return true;
        });
        if (!filtered)
            return false;
        level = std::move(next);
        width = level.width;
        height = level.height;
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
