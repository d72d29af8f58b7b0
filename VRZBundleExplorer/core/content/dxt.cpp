#include "content/dxt.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && !defined(VRZ_DXT_SCALAR)
#include <emmintrin.h>
#define VRZ_DXT_SSE2 1
// SSSE3 is not part of the baseline the program is built for: its code is compiled for it function by
// function and only run when the processor reports it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define VRZ_DXT_SSSE3 1
#define VRZ_TARGET_SSSE3 __attribute__((target("ssse3")))
#endif
#endif

// The preview decodes a whole texture on every selection change, so the block loop is the hot path.
// Each block's palettes are built once, as 32-bit words laid out like the output pixels (with SSE2,
// all channels at once), and each block row is assembled without a branch per pixel and stored in one
// go: from four table look-ups merged into words, or, where the processor has SSSE3, from byte
// shuffles of the palette registers. All of it is integer arithmetic that gives the same bytes.

namespace vrz {

namespace {

inline quint32 load16(const quint8 *p)
{
    quint16 v;
    std::memcpy(&v, p, 2);
    return v;
}
inline quint32 load32(const quint8 *p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline quint64 load64(const quint8 *p)
{
    quint64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// The four colours of a colour block as words whose bytes are red, green, blue and a fourth byte in
// memory. Two arithmetics share this code, chosen at compile time:
// - Preview: end points widened by shifting alone (0xFFFF is 248, 252, 248), the fourth byte 0 and
//   index 3 of a three-colour block plain black. The window's decoded bytes are fixed to this.
// - Hardware: what the game shows, so what leaves the program as a picture for editing. End points
//   widened by repeating their top bits (0xFFFF is white), and, unless the block is DXT5's colour
//   half, the fourth byte an alpha: 255, but 0 for index 3 of a three-colour block (transparent
//   black). A picture decoded the preview's way comes back from the encoder a step darker, since
//   the encoder aims at the hardware's colours.
// Real data mixes both block modes block by block: masks instead of branches keep the pipeline full.
enum class Widen { Shift, Replicate };

#ifdef VRZ_DXT_SSE2
// The palette as 16 bytes: four pixel words.
template <Widen widen, bool withAlpha>
inline __m128i colourPaletteVector(const quint8 *block, bool alwaysFourColours)
{
    const quint32 c0 = load16(block);
    const quint32 c1 = load16(block + 2);
    // Lanes r0 g0 b0 - r1 g1 b1 -, masked to their field: red c & 0xF800, green c & 0x7E0, blue c & 0x1F.
    const __m128i words = _mm_cvtsi32_si128(int(c0 | (c1 << 16)));
    const __m128i c = _mm_unpacklo_epi64(_mm_shufflelo_epi16(words, 0x00), _mm_shufflelo_epi16(words, 0x55));
    const __m128i masked =
        _mm_and_si128(c, _mm_setr_epi16(short(0xF800), 0x07E0, 0x001F, 0, short(0xF800), 0x07E0, 0x001F, 0));
    // Shifted: red >> 8, green >> 3, blue << 3. Replicated adds the top bits below them: red >> 13,
    // green >> 9, blue >> 2. The fields do not overlap, so adding is or-ing.
    __m128i e = _mm_add_epi16(_mm_mulhi_epu16(masked, _mm_setr_epi16(256, 8192, 0, 0, 256, 8192, 0, 0)),
                              _mm_mullo_epi16(masked, _mm_setr_epi16(0, 0, 8, 0, 0, 0, 8, 0)));
    if (widen == Widen::Replicate)
        e = _mm_add_epi16(e, _mm_mulhi_epu16(masked, _mm_setr_epi16(8, 128, 16384, 0, 8, 128, 16384, 0)));
    const __m128i swapped = _mm_shuffle_epi32(e, 0x4E);
    const __m128i one = _mm_set1_epi16(1);
    // (2 p0 + p1 + 1) / 3 and (p0 + 2 p1 + 1) / 3; x * 21846 >> 16 is x / 3 for every x below 32768.
    const __m128i thirds = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(e, e), _mm_add_epi16(swapped, one)),
                                           _mm_set1_epi16(21846));
    // (p0 + p1 + 1) / 2, then black.
    const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(e, swapped), one), 1),
                                       _mm_setr_epi32(-1, -1, 0, 0));
    const bool four = alwaysFourColours || c0 > c1;
    const __m128i fourMask = _mm_set1_epi32(-int(four));
    const __m128i upper = _mm_or_si128(_mm_and_si128(fourMask, thirds), _mm_andnot_si128(fourMask, half));
    const __m128i palette = _mm_packus_epi16(e, upper);
    if (!withAlpha)
        return palette;
    const int opaque = int(0xFF000000u);
    return _mm_or_si128(palette, _mm_setr_epi32(opaque, opaque, opaque, four ? opaque : 0));
}

template <Widen widen, bool withAlpha>
inline void colourPalette(const quint8 *block, bool alwaysFourColours, quint32 pal[4])
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pal),
                     colourPaletteVector<widen, withAlpha>(block, alwaysFourColours));
}
#else
inline quint32 rgbWord(quint32 r, quint32 g, quint32 b)
{
    return r | (g << 8) | (b << 16);
}

template <Widen widen>
inline quint32 widen5(quint32 v)
{
    return widen == Widen::Replicate ? (v << 3) | (v >> 2) : v << 3;
}
template <Widen widen>
inline quint32 widen6(quint32 v)
{
    return widen == Widen::Replicate ? (v << 2) | (v >> 4) : v << 2;
}

template <Widen widen, bool withAlpha>
inline void colourPalette(const quint8 *block, bool alwaysFourColours, quint32 pal[4])
{
    const quint32 c0 = load16(block);
    const quint32 c1 = load16(block + 2);
    const quint32 r0 = widen5<widen>(c0 >> 11), g0 = widen6<widen>((c0 >> 5) & 0x3F), b0 = widen5<widen>(c0 & 0x1F);
    const quint32 r1 = widen5<widen>(c1 >> 11), g1 = widen6<widen>((c1 >> 5) & 0x3F), b1 = widen5<widen>(c1 & 0x1F);

    const quint32 third = rgbWord((2 * r0 + r1 + 1) / 3, (2 * g0 + g1 + 1) / 3, (2 * b0 + b1 + 1) / 3);
    const quint32 twoThirds = rgbWord((r0 + 2 * r1 + 1) / 3, (g0 + 2 * g1 + 1) / 3, (b0 + 2 * b1 + 1) / 3);
    const quint32 half = rgbWord((r0 + r1 + 1) / 2, (g0 + g1 + 1) / 2, (b0 + b1 + 1) / 2);
    const quint32 four = 0u - quint32(alwaysFourColours || c0 > c1);
    const quint32 opaque = withAlpha ? 0xFF000000u : 0u;

    pal[0] = rgbWord(r0, g0, b0) | opaque;
    pal[1] = rgbWord(r1, g1, b1) | opaque;
    pal[2] = ((third & four) | (half & ~four)) | opaque;
    pal[3] = (twoThirds | opaque) & four; // three-colour mode: black, and transparent where there is alpha
}
#endif

// The eight alphas of a DXT5 alpha block, already in the top byte of a pixel word.
#ifdef VRZ_DXT_SSE2
// The eight alphas as 16-bit lanes.
inline __m128i alphaVector(const quint8 *block)
{
    const quint32 a0 = block[0];
    const quint32 a1 = block[1];
    const __m128i v0 = _mm_set1_epi16(short(a0));
    const __m128i v1 = _mm_set1_epi16(short(a1));
    // Every entry as (w0 a0 + w1 a1) / 7 or / 5, the endpoints included (7 a0 / 7 is a0); the divisions
    // are x * 9363 >> 16 and x * 13108 >> 16, exact for x up to 7 x 255 and 5 x 255.
    const __m128i eight = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v0, _mm_setr_epi16(7, 0, 6, 5, 4, 3, 2, 1)),
                                                        _mm_mullo_epi16(v1, _mm_setr_epi16(0, 7, 1, 2, 3, 4, 5, 6))),
                                          _mm_set1_epi16(9363));
    __m128i six = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v0, _mm_setr_epi16(5, 0, 4, 3, 2, 1, 0, 0)),
                                                _mm_mullo_epi16(v1, _mm_setr_epi16(0, 5, 1, 2, 3, 4, 0, 0))),
                                  _mm_set1_epi16(13108));
    six = _mm_or_si128(six, _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 255));
    const __m128i mode = _mm_set1_epi16(short(-int(a0 > a1)));
    return _mm_or_si128(_mm_and_si128(mode, eight), _mm_andnot_si128(mode, six));
}

inline void alphaPalette(const quint8 *block, quint32 alpha[8])
{
    const __m128i values = alphaVector(block);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(alpha), _mm_slli_epi32(_mm_unpacklo_epi16(zero, values), 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(alpha + 4), _mm_slli_epi32(_mm_unpackhi_epi16(zero, values), 8));
}
#else
inline void alphaPalette(const quint8 *block, quint32 alpha[8])
{
    const quint32 a0 = block[0];
    const quint32 a1 = block[1];
    const quint32 eight = 0u - quint32(a0 > a1);
    alpha[0] = a0 << 24;
    alpha[1] = a1 << 24;
    for (quint32 c = 2; c < 6; ++c) {
        const quint32 v8 = ((8 - c) * a0 + (c - 1) * a1) / 7;
        const quint32 v6 = ((6 - c) * a0 + (c - 1) * a1) / 5;
        alpha[c] = ((v8 & eight) | (v6 & ~eight)) << 24;
    }
    alpha[6] = (((2 * a0 + 5 * a1) / 7) & eight) << 24;
    alpha[7] = (((a0 + 6 * a1) / 7) & eight) << 24 | (0xFFu & ~eight) << 24;
}
#endif

using BlockRun = void (*)(quint8 *dst, size_t pitch, const quint8 *src, int count);

// A row of whole blocks, left to right.
template <typename Kind>
void runBlocks(quint8 *dst, size_t pitch, const quint8 *src, int count)
{
    for (int i = 0; i < count; ++i, dst += 4 * Kind::kBpp, src += Kind::kBlockBytes)
        Kind::block(dst, pitch, src);
}

// DXT1: three bytes per pixel, so a row of four is 12 bytes assembled from the palette words.
struct Dxt1
{
    static constexpr int kBpp = 3;
    static constexpr int kBlockBytes = 8;

    static void block(quint8 *dst, size_t pitch, const quint8 *src)
    {
        quint32 pal[4];
        colourPalette<Widen::Shift, false>(src, false, pal);
        const quint32 indices = load32(src + 4);
        for (int r = 0; r < 4; ++r, dst += pitch) {
            const quint32 bits = indices >> (8 * r);
            const quint64 p0 = pal[bits & 3];
            const quint64 p1 = pal[(bits >> 2) & 3];
            const quint64 p2 = pal[(bits >> 4) & 3];
            const quint64 p3 = pal[(bits >> 6) & 3];
            const quint64 lo = p0 | (p1 << 24) | (p2 << 48);
            const quint32 hi = quint32(p2 >> 16) | quint32(p3 << 8);
            std::memcpy(dst, &lo, 8);
            std::memcpy(dst + 8, &hi, 4);
        }
    }
};

// DXT1 as the hardware shows it: four bytes per pixel, the palette words carrying their alpha.
struct Dxt1Rgba
{
    static constexpr int kBpp = 4;
    static constexpr int kBlockBytes = 8;

    static void block(quint8 *dst, size_t pitch, const quint8 *src)
    {
        quint32 pal[4];
        colourPalette<Widen::Replicate, true>(src, false, pal);
        const quint32 indices = load32(src + 4);
        for (int r = 0; r < 4; ++r, dst += pitch) {
            const quint32 bits = indices >> (8 * r);
            const quint32 row[4] = {pal[bits & 3], pal[(bits >> 2) & 3], pal[(bits >> 4) & 3], pal[(bits >> 6) & 3]};
            std::memcpy(dst, row, 16);
        }
    }
};

// DXT5: an alpha block then a colour block that always uses four colours.
template <Widen widen>
struct Dxt5
{
    static constexpr int kBpp = 4;
    static constexpr int kBlockBytes = 16;

    static void block(quint8 *dst, size_t pitch, const quint8 *src)
    {
        quint32 alpha[8];
        alphaPalette(src, alpha);
        quint32 pal[4];
        colourPalette<widen, false>(src + 8, true, pal);
        const quint64 alphaIndices = load64(src) >> 16;
        const quint32 indices = load32(src + 12);
        for (int r = 0; r < 4; ++r, dst += pitch) {
            const quint32 bits = indices >> (8 * r);
            const quint32 abits = quint32(alphaIndices >> (12 * r));
            quint32 row[4];
            row[0] = pal[bits & 3] | alpha[abits & 7];
            row[1] = pal[(bits >> 2) & 3] | alpha[(abits >> 3) & 7];
            row[2] = pal[(bits >> 4) & 3] | alpha[(abits >> 6) & 7];
            row[3] = pal[(bits >> 6) & 3] | alpha[(abits >> 9) & 7];
            std::memcpy(dst, row, 16);
        }
    }
};

// A format the game does not use: colour blocks into four-byte pixels whose fourth byte is kept.
struct ColourOnly
{
    static constexpr int kBpp = 4;
    static constexpr int kBlockBytes = 8;

    static void block(quint8 *dst, size_t pitch, const quint8 *src)
    {
        quint32 pal[4];
        colourPalette<Widen::Shift, false>(src, false, pal);
        const quint32 indices = load32(src + 4);
        for (int r = 0; r < 4; ++r, dst += pitch) {
            const quint32 bits = indices >> (8 * r);
            quint32 row[4];
            std::memcpy(row, dst, 16);
            for (int j = 0; j < 4; ++j)
                row[j] = (row[j] & 0xFF000000u) | pal[(bits >> (2 * j)) & 3];
            std::memcpy(dst, row, 16);
        }
    }
};

#ifdef VRZ_DXT_SSSE3
// With a byte shuffle the rows need no look-ups through memory: the 16 indices of a block are
// spread into bytes once, then each row is three shuffles of the palette registers.

// Byte k holds the 2-bit colour index of pixel k (row k / 4, column k % 4).
VRZ_TARGET_SSSE3 inline __m128i colourIndexBytes(const quint8 *colourBlock)
{
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(colourBlock));
    // 16-bit lane j of each half holds the row's index byte; shifting it left by 8 - 2j and keeping
    // the high byte leaves the column's two bits at the bottom.
    const __m128i shift = _mm_setr_epi16(256, 64, 16, 4, 256, 64, 16, 4);
    const __m128i top = _mm_shuffle_epi8(raw, _mm_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 5, -1, 5, -1, 5, -1, 5, -1));
    const __m128i bottom = _mm_shuffle_epi8(raw, _mm_setr_epi8(6, -1, 6, -1, 6, -1, 6, -1, 7, -1, 7, -1, 7, -1, 7, -1));
    const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(top, shift), 8),
                                            _mm_srli_epi16(_mm_mullo_epi16(bottom, shift), 8));
    return _mm_and_si128(packed, _mm_set1_epi8(3));
}

// Byte k holds the 3-bit alpha index of pixel k: bits 3k to 3k + 2 of the 48 bits after a0 and a1.
VRZ_TARGET_SSSE3 inline __m128i alphaIndexBytes(const quint8 *alphaBlock)
{
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(alphaBlock));
    // Each 16-bit lane takes the two bytes that hold its index, then shifts it to the top byte.
    const __m128i first = _mm_shuffle_epi8(raw, _mm_setr_epi8(2, 3, 2, 3, 2, 3, 3, 4, 3, 4, 3, 4, 4, 5, 4, 5));
    const __m128i second = _mm_shuffle_epi8(raw, _mm_setr_epi8(5, 6, 5, 6, 5, 6, 6, 7, 6, 7, 6, 7, 7, 8, 7, 8));
    const __m128i shift = _mm_setr_epi16(256, 32, 4, 128, 16, 2, 64, 8);
    const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(first, shift), 8),
                                            _mm_srli_epi16(_mm_mullo_epi16(second, shift), 8));
    return _mm_and_si128(packed, _mm_set1_epi8(7));
}

// Shuffle indices that pick a row's palette bytes: the row's four colour indices (times four) repeated
// over their pixels' bytes, plus the byte within the pixel.
VRZ_TARGET_SSSE3 inline __m128i rowSelector(__m128i indicesTimesFour, __m128i spread, __m128i byteInPixel)
{
    return _mm_add_epi8(_mm_shuffle_epi8(indicesTimesFour, spread), byteInPixel);
}

// The same loop compiled for SSSE3, so that the SSSE3 blocks are inlined into it.
template <typename Kind>
VRZ_TARGET_SSSE3 void runBlocksSsse3(quint8 *dst, size_t pitch, const quint8 *src, int count)
{
    for (int i = 0; i < count; ++i, dst += 4 * Kind::kBpp, src += Kind::kBlockBytes)
        Kind::block(dst, pitch, src);
}

struct Dxt1Ssse3
{
    static constexpr int kBpp = 3;
    static constexpr int kBlockBytes = 8;

    VRZ_TARGET_SSSE3 static void block(quint8 *dst, size_t pitch, const quint8 *src)
    {
        const __m128i pal = colourPaletteVector<Widen::Shift, false>(src, false);
        const __m128i indices = _mm_slli_epi16(colourIndexBytes(src), 2);
        const __m128i byteInPixel = _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 0, 0, 0);
        const __m128i spread[4] = {
            _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3),
            _mm_setr_epi8(4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7),
            _mm_setr_epi8(8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11),
            _mm_setr_epi8(12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15)};
        for (int r = 0; r < 4; ++r, dst += pitch) {
            const __m128i row = _mm_shuffle_epi8(pal, rowSelector(indices, spread[r], byteInPixel));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), row);
            const quint32 tail = quint32(_mm_cvtsi128_si32(_mm_srli_si128(row, 8)));
            std::memcpy(dst + 8, &tail, 4);
        }
    }
};

// Four-byte pixels, the shape DXT5 and the hardware's DXT1 share: each row one shuffle of the palette.
VRZ_TARGET_SSSE3 inline __m128i wordRow(__m128i pal, __m128i indicesTimesFour, int r)
{
    const __m128i byteInPixel = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const __m128i spread =
        _mm_add_epi8(_mm_set1_epi8(char(4 * r)), _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
    return _mm_shuffle_epi8(pal, rowSelector(indicesTimesFour, spread, byteInPixel));
}

struct Dxt1RgbaSsse3
{
    static constexpr int kBpp = 4;
    static constexpr int kBlockBytes = 8;

    VRZ_TARGET_SSSE3 static void block(quint8 *dst, size_t pitch, const quint8 *src)
    {
        const __m128i pal = colourPaletteVector<Widen::Replicate, true>(src, false);
        const __m128i indices = _mm_slli_epi16(colourIndexBytes(src), 2);
        for (int r = 0; r < 4; ++r, dst += pitch)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), wordRow(pal, indices, r));
    }
};

template <Widen widen>
struct Dxt5Ssse3
{
    static constexpr int kBpp = 4;
    static constexpr int kBlockBytes = 16;

    VRZ_TARGET_SSSE3 static void block(quint8 *dst, size_t pitch, const quint8 *src)
    {
        const __m128i alphas = _mm_shuffle_epi8(_mm_packus_epi16(alphaVector(src), _mm_setzero_si128()),
                                                alphaIndexBytes(src));
        const __m128i pal = colourPaletteVector<widen, false>(src + 8, true);
        const __m128i indices = _mm_slli_epi16(colourIndexBytes(src + 8), 2);
        // The palette's fourth bytes are 0, so the alphas are or-ed into place.
        const __m128i alphaPlace[4] = {
            _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3),
            _mm_setr_epi8(-1, -1, -1, 4, -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7),
            _mm_setr_epi8(-1, -1, -1, 8, -1, -1, -1, 9, -1, -1, -1, 10, -1, -1, -1, 11),
            _mm_setr_epi8(-1, -1, -1, 12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1, 15)};
        for (int r = 0; r < 4; ++r, dst += pitch) {
            const __m128i row = _mm_or_si128(wordRow(pal, indices, r), _mm_shuffle_epi8(alphas, alphaPlace[r]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), row);
        }
    }
};

bool cpuHasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

template <typename Kind, BlockRun run = runBlocks<Kind>>
void decodeBlocks(quint8 *dst, const quint8 *src, int width, int height)
{
    constexpr int bpp = Kind::kBpp;
    const size_t pitch = size_t(width) * bpp;
    const int fullColumns = width / 4;
    const int blockColumns = (width + 3) / 4;

    for (int y = 0; y < height; y += 4) {
        quint8 *rowStart = dst + size_t(y) * pitch;
        const int rows = std::min(4, height - y);
        int bx = 0;
        if (rows == 4) {
            run(rowStart, pitch, src, fullColumns);
            bx = fullColumns;
            src += size_t(fullColumns) * Kind::kBlockBytes;
        }
        // Blocks cut by the right or bottom edge go through a scratch block, so that only the
        // covered pixels reach the caller's buffer.
        for (; bx < blockColumns; ++bx, src += Kind::kBlockBytes) {
            const int columns = std::min(4, width - 4 * bx);
            quint8 *at = rowStart + size_t(bx) * 4 * bpp;
            quint8 scratch[4 * 4 * bpp] = {};
            for (int r = 0; r < rows; ++r)
                std::memcpy(scratch + r * 4 * bpp, at + size_t(r) * pitch, size_t(columns) * bpp);
            Kind::block(scratch, 4 * bpp, src);
            for (int r = 0; r < rows; ++r)
                std::memcpy(at + size_t(r) * pitch, scratch + r * 4 * bpp, size_t(columns) * bpp);
        }
    }
}

} // namespace

quint64 dxtDataSize(quint32 fourCC, quint64 width, quint64 height)
{
    return ((width + 3) / 4) * ((height + 3) / 4) * quint64(dxtBlockBytes(fourCC));
}

bool dxtRouteAvailable(DxtRoute route)
{
#ifdef VRZ_DXT_SSSE3
    if (route == DxtRoute::Ssse3)
        return cpuHasSsse3();
#endif
    return route == DxtRoute::Portable;
}

void decodeDXT(quint8 *dst, const quint8 *src, int width, int height, quint32 fourCC, DxtRoute route)
{
    decodeDXT(dst, src, width, height, fourCC, DxtDecode::Preview, route);
}

void decodeDXT(quint8 *dst, const quint8 *src, int width, int height, quint32 fourCC, DxtDecode decode,
               DxtRoute route)
{
    if (width <= 0 || height <= 0)
        return;
    const bool hardware = decode == DxtDecode::Hardware;
    const bool dxt5 = fourCC == kDDSFourCCDXT5;
#ifdef VRZ_DXT_SSSE3
    if (route == DxtRoute::Ssse3 && cpuHasSsse3()) {
        if (hardware && dxt5)
            return decodeBlocks<Dxt5Ssse3<Widen::Replicate>, runBlocksSsse3<Dxt5Ssse3<Widen::Replicate>>>(
                dst, src, width, height);
        if (hardware)
            return decodeBlocks<Dxt1RgbaSsse3, runBlocksSsse3<Dxt1RgbaSsse3>>(dst, src, width, height);
        if (fourCC == kDDSFourCCDXT1)
            return decodeBlocks<Dxt1Ssse3, runBlocksSsse3<Dxt1Ssse3>>(dst, src, width, height);
        if (dxt5)
            return decodeBlocks<Dxt5Ssse3<Widen::Shift>, runBlocksSsse3<Dxt5Ssse3<Widen::Shift>>>(dst, src, width,
                                                                                                height);
    }
#else
    Q_UNUSED(route);
#endif
    if (hardware && dxt5)
        decodeBlocks<Dxt5<Widen::Replicate>>(dst, src, width, height);
    else if (hardware)
        decodeBlocks<Dxt1Rgba>(dst, src, width, height);
    else if (fourCC == kDDSFourCCDXT1)
        decodeBlocks<Dxt1>(dst, src, width, height);
    else if (dxt5)
        decodeBlocks<Dxt5<Widen::Shift>>(dst, src, width, height);
    else
        decodeBlocks<ColourOnly>(dst, src, width, height);
}

void decodeDXT(quint8 *dst, const quint8 *src, int width, int height, quint32 fourCC)
{
    decodeDXT(dst, src, width, height, fourCC, DxtDecode::Preview, DxtRoute::Ssse3);
}

} // namespace vrz
