#include "content/dxtfit.h"

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
// AVX2 is not part of the baseline the program is built for: the nearest-colour search, where most of
// the time goes, is compiled for it on its own and run where the processor reports it. Its sums are of
// whole numbers, exact in float, so both routes give the same bytes.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VRZ_FIT_AVX2 1
#endif
#endif

namespace vrz {

namespace {

inline int widen5(int v)
{
    return (v << 3) | (v >> 2);
}
inline int widen6(int v)
{
    return (v << 2) | (v >> 4);
}
inline int widen(int v, int bits)
{
    return bits == 5 ? widen5(v) : widen6(v);
}

struct Tables
{
    quint8 nearest5[256];    // the 5-bit code whose widened value is nearest to a byte
    quint8 nearest6[256];
    quint8 single5[256][2];  // the two 5-bit codes whose 2:1 mix is nearest to a byte
    quint8 single6[256][2];
    quint8 spread[16];       // 4 bits moved to the even bits of a byte
};

void singleTable(int bits, quint8 (&table)[256][2])
{
    const int codes = 1 << bits;
    for (int v = 0; v < 256; ++v) {
        int best = 1 << 30;
        for (int a = 0; a < codes; ++a) {
            for (int b = 0; b < codes; ++b) {
                const int ea = widen(a, bits);
                const int eb = widen(b, bits);
                // The end points near each other first: a block of one colour stays one colour
                // under any decoder that rounds the mixed entries its own way.
                const int error = std::abs((2 * ea + eb + 1) / 3 - v) * 1024 + std::abs(ea - eb);
                if (error < best) {
                    best = error;
                    table[v][0] = quint8(a);
                    table[v][1] = quint8(b);
                }
            }
        }
    }
}

const Tables &tables()
{
    static const Tables t = [] {
        Tables s{};
        for (int v = 0; v < 256; ++v) {
            int best5 = 0;
            for (int c = 1; c < 32; ++c)
                if (std::abs(widen5(c) - v) < std::abs(widen5(best5) - v))
                    best5 = c;
            int best6 = 0;
            for (int c = 1; c < 64; ++c)
                if (std::abs(widen6(c) - v) < std::abs(widen6(best6) - v))
                    best6 = c;
            s.nearest5[v] = quint8(best5);
            s.nearest6[v] = quint8(best6);
        }
        singleTable(5, s.single5);
        singleTable(6, s.single6);
        for (int m = 0; m < 16; ++m)
            s.spread[m] = quint8((m & 1) | ((m & 2) << 1) | ((m & 4) << 2) | ((m & 8) << 3));
        return s;
    }();
    return t;
}

// The pixels a colour fit counts, one array per channel; a pixel that does not count has weight 0
// and colour 0. The values are whole numbers, so every sum and product below is exact in float.
struct Pixels
{
    alignas(32) float r[16];
    alignas(32) float g[16];
    alignas(32) float b[16];
    alignas(32) float weight[16];
    int count = 0;
};

quint16 pack565(int r, int g, int b)
{
    return quint16((r << 11) | (g << 5) | b);
}

// The four colours hardware decodes from two words. In DXT1's three-colour mode index 3 is
// transparent, so it is no colour for an opaque pixel: it gets a colour too far away to be chosen.
struct Palette
{
    alignas(16) float r[4];
    alignas(16) float g[4];
    alignas(16) float b[4];
};

Palette paletteOf(quint16 c0, quint16 c1, bool dxt5)
{
    const int r0 = widen5(c0 >> 11), g0 = widen6((c0 >> 5) & 63), b0 = widen5(c0 & 31);
    const int r1 = widen5(c1 >> 11), g1 = widen6((c1 >> 5) & 63), b1 = widen5(c1 & 31);
    Palette p;
    p.r[0] = float(r0), p.g[0] = float(g0), p.b[0] = float(b0);
    p.r[1] = float(r1), p.g[1] = float(g1), p.b[1] = float(b1);
    if (dxt5 || c0 > c1) {
        p.r[2] = float((2 * r0 + r1 + 1) / 3), p.g[2] = float((2 * g0 + g1 + 1) / 3), p.b[2] = float((2 * b0 + b1 + 1) / 3);
        p.r[3] = float((r0 + 2 * r1 + 1) / 3), p.g[3] = float((g0 + 2 * g1 + 1) / 3), p.b[3] = float((b0 + 2 * b1 + 1) / 3);
    } else {
        p.r[2] = float((r0 + r1 + 1) / 2), p.g[2] = float((g0 + g1 + 1) / 2), p.b[2] = float((b0 + b1 + 1) / 2);
        p.r[3] = p.g[3] = p.b[3] = 4096.0f;
    }
    return p;
}

struct Fit
{
    quint16 c0 = 0;
    quint16 c1 = 0;
    quint32 indices = 0;
    quint32 error = 0xFFFFFFFFu;
};

#ifdef VRZ_FIT_AVX2
__attribute__((target("avx2"))) Fit assignAvx2(const Pixels &px, const Palette &pal, Fit fit)
{
    const Tables &t = tables();
    __m256 total = _mm256_setzero_ps();
    quint32 indices = 0;
    for (int group = 0; group < 2; ++group) {
        const __m256 r = _mm256_load_ps(px.r + 8 * group);
        const __m256 g = _mm256_load_ps(px.g + 8 * group);
        const __m256 b = _mm256_load_ps(px.b + 8 * group);
        __m256 e[4];
        for (int k = 0; k < 4; ++k) {
            const __m256 dr = _mm256_sub_ps(r, _mm256_set1_ps(pal.r[k]));
            const __m256 dg = _mm256_sub_ps(g, _mm256_set1_ps(pal.g[k]));
            const __m256 db = _mm256_sub_ps(b, _mm256_set1_ps(pal.b[k]));
            e[k] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db));
        }
        const __m256 m01 = _mm256_cmp_ps(e[1], e[0], _CMP_LT_OQ);
        const __m256 m23 = _mm256_cmp_ps(e[3], e[2], _CMP_LT_OQ);
        const __m256 best01 = _mm256_min_ps(e[0], e[1]);
        const __m256 best23 = _mm256_min_ps(e[2], e[3]);
        const __m256 bit1 = _mm256_cmp_ps(best23, best01, _CMP_LT_OQ);
        const __m256 best = _mm256_min_ps(best01, best23);
        const __m256 bit0 = _mm256_blendv_ps(m01, m23, bit1);
        total = _mm256_add_ps(total, _mm256_mul_ps(best, _mm256_load_ps(px.weight + 8 * group)));
        const int m0 = _mm256_movemask_ps(bit0);
        const int m1 = _mm256_movemask_ps(bit1);
        const quint32 low = quint32(t.spread[m0 & 15] | (t.spread[m1 & 15] << 1));
        const quint32 high = quint32(t.spread[m0 >> 4] | (t.spread[m1 >> 4] << 1));
        indices |= (low | (high << 8)) << (16 * group);
    }
    alignas(32) float sums[8];
    _mm256_store_ps(sums, total);
    fit.error = quint32(((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7])));
    fit.indices = indices;
    return fit;
}

bool cpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Each pixel to its nearest palette colour (the lowest index among equals); the summed error.
Fit assign(const Pixels &px, quint16 c0, quint16 c1, bool dxt5)
{
    const Palette pal = paletteOf(c0, c1, dxt5);
    Fit fit;
    fit.c0 = c0;
    fit.c1 = c1;
    const Tables &t = tables();
#ifdef VRZ_FIT_AVX2
    if (cpuHasAvx2())
        return assignAvx2(px, pal, fit);
#endif
#ifdef __SSE2__
    __m128 total = _mm_setzero_ps();
    quint32 indices = 0;
    for (int group = 0; group < 4; ++group) {
        const __m128 r = _mm_load_ps(px.r + 4 * group);
        const __m128 g = _mm_load_ps(px.g + 4 * group);
        const __m128 b = _mm_load_ps(px.b + 4 * group);
        __m128 e[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 dr = _mm_sub_ps(r, _mm_set1_ps(pal.r[k]));
            const __m128 dg = _mm_sub_ps(g, _mm_set1_ps(pal.g[k]));
            const __m128 db = _mm_sub_ps(b, _mm_set1_ps(pal.b[k]));
            e[k] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
        }
        // A knock-out of 0 against 1 and 2 against 3, then the winners: ties go to the lower index
        // at every step, as a scan from index 0 with a strict comparison gives.
        const __m128 m01 = _mm_cmplt_ps(e[1], e[0]);
        const __m128 m23 = _mm_cmplt_ps(e[3], e[2]);
        const __m128 best01 = _mm_min_ps(e[0], e[1]);
        const __m128 best23 = _mm_min_ps(e[2], e[3]);
        const __m128 bit1 = _mm_cmplt_ps(best23, best01);
        const __m128 best = _mm_min_ps(best01, best23);
        const __m128 bit0 = _mm_or_ps(_mm_and_ps(bit1, m23), _mm_andnot_ps(bit1, m01));
        total = _mm_add_ps(total, _mm_mul_ps(best, _mm_load_ps(px.weight + 4 * group)));
        const int m0 = _mm_movemask_ps(bit0);
        const int m1 = _mm_movemask_ps(bit1);
        indices |= quint32(t.spread[m0] | (t.spread[m1] << 1)) << (8 * group);
    }
    alignas(16) float sums[4];
    _mm_store_ps(sums, total);
    fit.error = quint32(sums[0] + sums[1] + sums[2] + sums[3]);
    fit.indices = indices;
#else
    (void)t;
    float total = 0;
    quint32 indices = 0;
    for (int i = 0; i < 16; ++i) {
        float best = 0;
        int index = 0;
        for (int k = 0; k < 4; ++k) {
            const float dr = px.r[i] - pal.r[k], dg = px.g[i] - pal.g[k], db = px.b[i] - pal.b[k];
            const float e = dr * dr + dg * dg + db * db;
            if (k == 0 || e < best) {
                best = e;
                index = k;
            }
        }
        total += best * px.weight[i];
        indices |= quint32(index) << (2 * i);
    }
    fit.error = quint32(total);
    fit.indices = indices;
#endif
    return fit;
}

// DXT1 decodes four colours only when the first word is the greater; swapping the two words swaps
// the two mixed colours and nothing else.
void orient(quint16 &c0, quint16 &c1, bool dxt5)
{
    if (!dxt5 && c0 < c1)
        std::swap(c0, c1);
}

// What the least squares need of one fit's indices: how many counted pixels use each palette
// entry, and the sum of each channel over them. Whole numbers, so exact in float.
struct IndexSums
{
    float n[4] = {};
    float r[4] = {};
    float g[4] = {};
    float b[4] = {};
};

#ifdef __SSE2__
inline float horizontalSum(__m128 v)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return (f[0] + f[1]) + (f[2] + f[3]);
}
#endif

IndexSums indexSums(const Pixels &px, quint32 indices)
{
    IndexSums s;
#ifdef __SSE2__
    __m128 n[4], r[4], g[4], b[4];
    for (int k = 0; k < 4; ++k)
        n[k] = r[k] = g[k] = b[k] = _mm_setzero_ps();
    for (int group = 0; group < 4; ++group) {
        const int row = int(indices >> (8 * group));
        const __m128i index = _mm_setr_epi32(row & 3, (row >> 2) & 3, (row >> 4) & 3, (row >> 6) & 3);
        const __m128 pw = _mm_load_ps(px.weight + 4 * group);
        const __m128 pr = _mm_load_ps(px.r + 4 * group);
        const __m128 pg = _mm_load_ps(px.g + 4 * group);
        const __m128 pb = _mm_load_ps(px.b + 4 * group);
        for (int k = 0; k < 4; ++k) {
            const __m128 on = _mm_castsi128_ps(_mm_cmpeq_epi32(index, _mm_set1_epi32(k)));
            n[k] = _mm_add_ps(n[k], _mm_and_ps(on, pw));
            r[k] = _mm_add_ps(r[k], _mm_and_ps(on, pr));
            g[k] = _mm_add_ps(g[k], _mm_and_ps(on, pg));
            b[k] = _mm_add_ps(b[k], _mm_and_ps(on, pb));
        }
    }
    for (int k = 0; k < 4; ++k) {
        s.n[k] = horizontalSum(n[k]);
        s.r[k] = horizontalSum(r[k]);
        s.g[k] = horizontalSum(g[k]);
        s.b[k] = horizontalSum(b[k]);
    }
#else
    for (int i = 0; i < 16; ++i) {
        const int k = int((indices >> (2 * i)) & 3);
        s.n[k] += px.weight[i];
        s.r[k] += px.r[i];
        s.g[k] += px.g[i];
        s.b[k] += px.b[i];
    }
#endif
    return s;
}

// The least-squares end points for the indices of a block, channel by channel, then for each
// channel the best of the (at most four) pairs of codes around them, counted with the hardware's
// widening and rounding: with the indices fixed, a channel's error is the sum over the entries of
// n p^2 - 2 p S plus a constant. The normal equations are the same for every channel. Four colours
// mix the end points in thirds; DXT1's three colours (three) in halves, index 3 unused. False when
// the indices cannot place two end points (all on one side).
bool refineEnds(const IndexSums &s, bool three, int (&q0)[3], int (&q1)[3])
{
    // Thirds of end point 0 in the entries 0 to 3: 3, 0, 2, 1, of end point 1: 0, 3, 1, 2; halves
    // in three colours: 2, 0, 1 and 0, 2, 1.
    const float a = three ? 4 * s.n[0] + s.n[2] : 9 * s.n[0] + 4 * s.n[2] + s.n[3];
    const float b = three ? 4 * s.n[1] + s.n[2] : 9 * s.n[1] + s.n[2] + 4 * s.n[3];
    const float c = three ? s.n[2] : 2 * (s.n[2] + s.n[3]);
    const float det = a * b - c * c;
    if (det <= 0)
        return false;
    const float scale = (three ? 2 : 3) / det;
    const float *sums[3] = {s.r, s.g, s.b};
    static const int kBits[3] = {5, 6, 5};
    for (int ch = 0; ch < 3; ++ch) {
        const float *sum = sums[ch];
        const int bits = kBits[ch];
        const float x0 = three ? 2 * sum[0] + sum[2] : 3 * sum[0] + 2 * sum[2] + sum[3];
        const float x1 = three ? 2 * sum[1] + sum[2] : 3 * sum[1] + sum[2] + 2 * sum[3];
        const int max = (1 << bits) - 1;
        const float e0 = std::clamp((x0 * b - x1 * c) * scale, 0.0f, 255.0f) * float(max) / 255.0f;
        const float e1 = std::clamp((x1 * a - x0 * c) * scale, 0.0f, 255.0f) * float(max) / 255.0f;
        const int lo0 = std::min(int(e0), max - 1);
        const int lo1 = std::min(int(e1), max - 1);
        float error[4];
        for (int d = 0; d < 4; ++d) {
            const int p0 = widen(lo0 + (d >> 1), bits);
            const int p1 = widen(lo1 + (d & 1), bits);
            const float p2 = float(three ? (p0 + p1 + 1) / 2 : (2 * p0 + p1 + 1) / 3);
            const float p3 = three ? 0.0f : float((p0 + 2 * p1 + 1) / 3);
            error[d] = float(p0) * (s.n[0] * float(p0) - 2 * sum[0]) + float(p1) * (s.n[1] * float(p1) - 2 * sum[1])
                       + p2 * (s.n[2] * p2 - 2 * sum[2]) + p3 * (s.n[3] * p3 - 2 * sum[3]);
        }
        // Without branches: which pair wins is a coin toss to the branch predictor.
        const int first = error[1] < error[0] ? 1 : 0;
        const int second = error[3] < error[2] ? 3 : 2;
        const int best = error[second] < error[first] ? second : first;
        q0[ch] = lo0 + (best >> 1);
        q1[ch] = lo1 + (best & 1);
    }
    return true;
}

// Rounds of least squares after the first guess: most blocks settle after one or two.
constexpr int kRefinements = 2;

Fit refine(const Pixels &px, Fit fit, bool dxt5, int rounds = kRefinements)
{
    for (int round = 0; round < rounds; ++round) {
        const bool three = !dxt5 && fit.c0 <= fit.c1;
        int q0[3], q1[3];
        if (!refineEnds(indexSums(px, fit.indices), three, q0, q1))
            break;
        quint16 c0 = pack565(q0[0], q0[1], q0[2]);
        quint16 c1 = pack565(q1[0], q1[1], q1[2]);
        if (three && c0 > c1)
            std::swap(c0, c1); // the half-way colour is the same either way round
        else if (!three)
            orient(c0, c1, dxt5);
        if (c0 == fit.c0 && c1 == fit.c1)
            break;
        const Fit next = assign(px, c0, c1, dxt5);
        if (next.error >= fit.error)
            break;
        fit = next;
    }
    return fit;
}

#ifdef VRZ_FIT_AVX2
// The error of each of a nudge's candidates without a whole search per candidate: a candidate
// changes one channel of one end point, so of each palette entry's squared distances only that
// channel's part changes (and not at all for the other end point's entry). Whole numbers in float,
// so the errors, and with them the choice, are exactly those of assign. Four-colour fits only.
struct NudgeBase
{
    __m256 total[4][2];      // each entry's squared distance, per group of eight pixels
    __m256 part[3][4][2];    // the part of each channel in it
    __m256 channel[3][2];    // the pixels' channels
    __m256 weight[2];
};

__attribute__((target("avx2"))) void nudgeBase(const Pixels &px, const Palette &pal, NudgeBase &base)
{
    const float *channels[3] = {px.r, px.g, px.b};
    const float *palette[3] = {pal.r, pal.g, pal.b};
    for (int group = 0; group < 2; ++group) {
        base.weight[group] = _mm256_load_ps(px.weight + 8 * group);
        for (int ch = 0; ch < 3; ++ch)
            base.channel[ch][group] = _mm256_load_ps(channels[ch] + 8 * group);
        for (int k = 0; k < 4; ++k) {
            __m256 sum = _mm256_setzero_ps();
            for (int ch = 0; ch < 3; ++ch) {
                const __m256 d = _mm256_sub_ps(base.channel[ch][group], _mm256_set1_ps(palette[ch][k]));
                base.part[ch][k][group] = _mm256_mul_ps(d, d);
                sum = _mm256_add_ps(sum, base.part[ch][k][group]);
            }
            base.total[k][group] = sum;
        }
    }
}

// The error with channel ch of the four entries at values (entry 'unchanged' keeps its own).
__attribute__((target("avx2"))) quint32 nudgeError(const NudgeBase &base, int ch, int unchanged, const float (&values)[4])
{
    __m256 total = _mm256_setzero_ps();
    for (int group = 0; group < 2; ++group) {
        __m256 e[4];
        for (int k = 0; k < 4; ++k) {
            if (k == unchanged) {
                e[k] = base.total[k][group];
                continue;
            }
            const __m256 d = _mm256_sub_ps(base.channel[ch][group], _mm256_set1_ps(values[k]));
            e[k] = _mm256_add_ps(_mm256_sub_ps(base.total[k][group], base.part[ch][k][group]), _mm256_mul_ps(d, d));
        }
        const __m256 best = _mm256_min_ps(_mm256_min_ps(e[0], e[1]), _mm256_min_ps(e[2], e[3]));
        total = _mm256_add_ps(total, _mm256_mul_ps(best, base.weight[group]));
    }
    alignas(32) float sums[8];
    _mm256_store_ps(sums, total);
    return quint32(((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7])));
}
#endif

// Steps of one code on each channel of either end point, each re-assigned with the hardware's
// palette, while one lowers the error: the least squares see the rounding of the mixed entries
// only through the indices they were given.
Fit nudge(const Pixels &px, Fit fit, bool dxt5, int rounds)
{
    static const int kShift[3] = {11, 5, 0};
    static const int kMax[3] = {31, 63, 31};
    static const int kBits[3] = {5, 6, 5};
    for (int round = 0; round < rounds; ++round) {
        const Fit start = fit;
        quint16 bestWords[2] = {0, 0};
        bool found = false;
#ifdef VRZ_FIT_AVX2
        const bool quick = cpuHasAvx2() && (dxt5 || start.c0 > start.c1);
        NudgeBase base;
        if (quick)
            nudgeBase(px, paletteOf(start.c0, start.c1, dxt5), base);
#endif
        for (int end = 0; end < 2; ++end) {
            for (int channel = 0; channel < 3; ++channel) {
                for (int step = -1; step <= 1; step += 2) {
                    quint16 words[2] = {start.c0, start.c1};
                    const int v = (words[end] >> kShift[channel]) & kMax[channel];
                    if (v + step < 0 || v + step > kMax[channel])
                        continue;
                    words[end] = quint16((words[end] & ~(kMax[channel] << kShift[channel]))
                                         | ((v + step) << kShift[channel]));
                    quint32 error;
#ifdef VRZ_FIT_AVX2
                    if (quick && (dxt5 || words[0] != words[1])) {
                        // Swapping the words (orient) relabels the entries and changes no colour.
                        const int a = widen((words[0] >> kShift[channel]) & kMax[channel], kBits[channel]);
                        const int b = widen((words[1] >> kShift[channel]) & kMax[channel], kBits[channel]);
                        const float values[4] = {float(a), float(b), float((2 * a + b + 1) / 3),
                                                 float((a + 2 * b + 1) / 3)};
                        error = nudgeError(base, channel, 1 - end, values);
                        orient(words[0], words[1], dxt5);
                    } else
#endif
                    {
                        orient(words[0], words[1], dxt5);
                        error = assign(px, words[0], words[1], dxt5).error;
                    }
                    if (error < fit.error) {
                        fit.error = error;
                        bestWords[0] = words[0];
                        bestWords[1] = words[1];
                        found = true;
                    }
                }
            }
        }
        if (!found)
            break;
        fit = refine(px, assign(px, bestWords[0], bestWords[1], dxt5), dxt5, 1);
    }
    return fit;
}

// End points on the principal axis of the block's colours, at its two extreme projections.
Fit principalAxisFit(const Pixels &px, bool dxt5)
{
    const Tables &t = tables();
    float mr = 0, mg = 0, mb = 0;
    for (int i = 0; i < 16; ++i) {
        mr += px.r[i] * px.weight[i];
        mg += px.g[i] * px.weight[i];
        mb += px.b[i] * px.weight[i];
    }
    const float n = float(px.count);
    mr /= n;
    mg /= n;
    mb /= n;
    float crr = 0, crg = 0, crb = 0, cgg = 0, cgb = 0, cbb = 0;
    for (int i = 0; i < 16; ++i) {
        const float dr = (px.r[i] - mr) * px.weight[i];
        const float dg = (px.g[i] - mg) * px.weight[i];
        const float db = (px.b[i] - mb) * px.weight[i];
        crr += dr * dr;
        crg += dr * dg;
        crb += dr * db;
        cgg += dg * dg;
        cgb += dg * db;
        cbb += db * db;
    }
    // Power iteration from the row of the widest channel.
    float ar, ag, ab;
    if (crr >= cgg && crr >= cbb)
        ar = crr, ag = crg, ab = crb;
    else if (cgg >= cbb)
        ar = crg, ag = cgg, ab = cgb;
    else
        ar = crb, ag = cgb, ab = cbb;
    for (int i = 0; i < 4; ++i) {
        const float nr = crr * ar + crg * ag + crb * ab;
        const float ng = crg * ar + cgg * ag + cgb * ab;
        const float nb = crb * ar + cgb * ag + cbb * ab;
        const float m = std::max({std::abs(nr), std::abs(ng), std::abs(nb)});
        if (m == 0)
            break;
        const float scale = 1 / m;
        ar = nr * scale;
        ag = ng * scale;
        ab = nb * scale;
    }
    float lo = 1e30f, hi = -1e30f;
    for (int i = 0; i < 16; ++i) {
        if (px.weight[i] == 0)
            continue;
        const float p = (px.r[i] - mr) * ar + (px.g[i] - mg) * ag + (px.b[i] - mb) * ab;
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    const float len = ar * ar + ag * ag + ab * ab;
    if (len > 0) {
        lo /= len;
        hi /= len;
    } else {
        lo = hi = 0;
    }
    const auto code = [](float v, const quint8 *nearest) {
        return int(nearest[int(std::clamp(v, 0.0f, 255.0f) + 0.5f)]);
    };
    quint16 c0 = pack565(code(mr + hi * ar, t.nearest5), code(mg + hi * ag, t.nearest6), code(mb + hi * ab, t.nearest5));
    quint16 c1 = pack565(code(mr + lo * ar, t.nearest5), code(mg + lo * ag, t.nearest6), code(mb + lo * ab, t.nearest5));
    orient(c0, c1, dxt5);
    return refine(px, assign(px, c0, c1, dxt5), dxt5);
}

// A block of one colour: per channel the two codes whose 2:1 mix is nearest to it, every pixel on
// that mix.
Fit singleColourFit(const Pixels &px, int r, int g, int b, bool dxt5)
{
    const Tables &t = tables();
    quint16 c0 = pack565(t.single5[r][0], t.single6[g][0], t.single5[b][0]);
    quint16 c1 = pack565(t.single5[r][1], t.single6[g][1], t.single5[b][1]);
    orient(c0, c1, dxt5);
    return assign(px, c0, c1, dxt5);
}

// The thresholds are mean squared errors per channel of a pixel, after the least squares. Above the
// first, the end points are nudged (smooth blocks gain most: their error is mostly the rounding the
// least squares cannot see), twice above the second, where DXT1 also tries its three-colour mode
// (rarely better on blocks of less error, where it cost a fifth of a normal map's time). Above the
// third, the block is tried with the cluster fit too: the principal axis misses on blocks of
// clusters of colour that do not lie on one line, which are rare, and the cluster fit costs some
// twenty times what the rest does. Set on a satellite photo, a storm picture and a normal map at
// 2048 x 2048 (vrzbench's BM_EncodeDXT1 rows): nudging from 2 would cost a third to two thirds
// more for up to another 0.5 dB.
constexpr quint32 kNudgeError = 4;
constexpr quint32 kNudgeTwiceError = 12;
constexpr quint32 kClusterFitError = 400;

void writeColourBlock(const Fit &fit, quint8 *out)
{
    out[0] = quint8(fit.c0);
    out[1] = quint8(fit.c0 >> 8);
    out[2] = quint8(fit.c1);
    out[3] = quint8(fit.c1 >> 8);
    std::memcpy(out + 4, &fit.indices, 4);
}

quint16 load16(const quint8 *p)
{
    return quint16(p[0] | (p[1] << 8));
}

// Fills px with the pixels of rgba that mask counts; true when they are all of one colour.
bool gather(const quint8 *rgba, unsigned mask, Pixels &px)
{
    px.count = 0;
    int first = -1;
    bool single = true;
    for (int i = 0; i < 16; ++i) {
        const bool counts = (mask >> i) & 1;
        const quint8 *p = rgba + 4 * i;
        px.r[i] = counts ? float(p[0]) : 0.0f;
        px.g[i] = counts ? float(p[1]) : 0.0f;
        px.b[i] = counts ? float(p[2]) : 0.0f;
        px.weight[i] = counts ? 1.0f : 0.0f;
        if (!counts)
            continue;
        ++px.count;
        if (first < 0)
            first = i;
        else if (std::memcmp(p, rgba + 4 * first, 3) != 0)
            single = false;
    }
    return single;
}

void encodeColour(const quint8 *rgba, unsigned mask, bool dxt5, quint8 *out)
{
    Pixels px;
    const bool single = gather(rgba, mask, px);
    if (px.count == 0) {
        std::memset(out, 0, 8);
        return;
    }
    int first = 0;
    while (!((mask >> first) & 1))
        ++first;
    const quint8 *p = rgba + 4 * first;
    Fit fit = single ? singleColourFit(px, p[0], p[1], p[2], dxt5) : principalAxisFit(px, dxt5);
    if (!single && fit.error > kNudgeError * 3 * quint32(px.count)) {
        const bool high = fit.error > kNudgeTwiceError * 3 * quint32(px.count);
        fit = nudge(px, fit, dxt5, high ? 2 : 1);
        if (high && !dxt5 && fit.c0 != fit.c1) {
            // DXT1's other mode: three colours, the third half-way, on the same two end points.
            const Fit three = refine(px, assign(px, std::min(fit.c0, fit.c1), std::max(fit.c0, fit.c1), false), false);
            if (three.error < fit.error)
                fit = three;
        }
    }
    if (fit.error > kClusterFitError * 3 * quint32(px.count)) {
        // The cluster fit looks at every pixel that exists; its indices are assigned again here with
        // the hardware's palette, which can only lower its error.
        quint8 block[16];
        clusterFitBlock(rgba, mask, dxt5, block);
        const quint8 *colour = dxt5 ? block + 8 : block;
        const Fit other = refine(px, assign(px, load16(colour), load16(colour + 2), dxt5), dxt5);
        if (other.error < fit.error)
            fit = other;
    }
    writeColourBlock(fit, out);
}

// DXT5's alpha: eight values between the block's least and greatest, or six between the least and
// greatest of those that are neither 0 nor 255 and those two exactly, whichever is nearer.
void encodeAlpha(const quint8 *rgba, unsigned mask, quint8 *out)
{
    int lo = 255, hi = 0, lo6 = 255, hi6 = 0;
    for (int i = 0; i < 16; ++i) {
        if (!((mask >> i) & 1))
            continue;
        const int a = rgba[4 * i + 3];
        lo = std::min(lo, a);
        hi = std::max(hi, a);
        if (a != 0 && a != 255) {
            lo6 = std::min(lo6, a);
            hi6 = std::max(hi6, a);
        }
    }
    if (lo >= hi) {
        // One value (or no pixel): both end points on it, every index 0.
        std::memset(out, 0, 8);
        out[0] = out[1] = quint8(hi >= lo ? lo : 255);
        return;
    }
    if (lo6 > hi6)
        lo6 = hi6 = 0; // only 0 and 255: the six-value mode holds both exactly
    struct Candidate
    {
        int a0, a1;
    };
    const Candidate candidates[2] = {{hi, lo}, {lo6, hi6}};
    quint64 bestBits = 0;
    int bestError = -1;
    int bestIndex = 0;
    for (int k = 0; k < 2; ++k) {
        const int a0 = candidates[k].a0;
        const int a1 = candidates[k].a1;
        int values[8];
        values[0] = a0;
        values[1] = a1;
        if (a0 > a1) {
            for (int c = 2; c < 8; ++c)
                values[c] = ((8 - c) * a0 + (c - 1) * a1) / 7;
        } else {
            for (int c = 2; c < 6; ++c)
                values[c] = ((6 - c) * a0 + (c - 1) * a1) / 5;
            values[6] = 0;
            values[7] = 255;
        }
        int error = 0;
        quint64 bits = 0;
        for (int i = 0; i < 16; ++i) {
            if (!((mask >> i) & 1))
                continue;
            const int a = rgba[4 * i + 3];
            int best = 0;
            int bestDistance = 1 << 30;
            for (int c = 0; c < 8; ++c) {
                const int d = std::abs(values[c] - a);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = c;
                }
            }
            error += bestDistance * bestDistance;
            bits |= quint64(best) << (3 * i);
        }
        if (bestError < 0 || error < bestError) {
            bestError = error;
            bestBits = bits;
            bestIndex = k;
        }
    }
    out[0] = quint8(candidates[bestIndex].a0);
    out[1] = quint8(candidates[bestIndex].a1);
    for (int i = 0; i < 6; ++i)
        out[2 + i] = quint8(bestBits >> (8 * i));
}

} // namespace

void encodeDXT1Block(const quint8 *rgba, unsigned mask, quint8 *out)
{
    unsigned opaque = 0;
    for (int i = 0; i < 16; ++i)
        if (((mask >> i) & 1) && rgba[4 * i + 3] >= 128)
            opaque |= 1u << i;
    if (opaque != mask) {
        // Transparent pixels need the three-colour mode with index 3 for them: the cluster fit's
        // own handling of them, as before.
        clusterFitBlock(rgba, mask, false, out);
        return;
    }
    encodeColour(rgba, mask, false, out);
}

void encodeDXT5Block(const quint8 *rgba, unsigned mask, quint8 *out)
{
    encodeAlpha(rgba, mask, out);
    encodeColour(rgba, mask, true, out + 8);
}

void clusterFitBlock(const quint8 *rgba, unsigned mask, bool dxt5, quint8 *out)
{
    // No colour metric (all channels alike), and no weighting by alpha: the game may use alpha as
    // something other than coverage.
    squish::CompressMasked(rgba, int(mask), out,
                           (dxt5 ? squish::kDxt5 : squish::kDxt1) | squish::kColourClusterFit);
}

quint32 colourBlockError(const quint8 *rgba, unsigned mask, const quint8 *colourBlock, bool dxt5)
{
    Pixels px;
    gather(rgba, mask, px);
    const Palette pal = paletteOf(load16(colourBlock), load16(colourBlock + 2), dxt5);
    quint32 indices;
    std::memcpy(&indices, colourBlock + 4, 4);
    quint32 total = 0;
    for (int i = 0; i < 16; ++i) {
        const int k = int((indices >> (2 * i)) & 3);
        if (px.weight[i] == 0)
            continue;
        // Index 3 of a three-colour block shows black (and transparent).
        const bool black = pal.r[k] > 255.0f;
        const int dr = int(px.r[i]) - (black ? 0 : int(pal.r[k]));
        const int dg = int(px.g[i]) - (black ? 0 : int(pal.g[k]));
        const int db = int(px.b[i]) - (black ? 0 : int(pal.b[k]));
        total += quint32(dr * dr + dg * dg + db * db);
    }
    return total;
}

} // namespace vrz
