#include "plainpng.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vrz {

namespace {

quint32 be32(const quint8 *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

quint8 paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return quint8(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

#ifdef __SSE2__
// The Paeth predictor a pixel at a time, its channels in 16-bit lanes: each pixel waits for the one
// to its left, so the channels side by side are all the parallelism there is. The choice is the
// scalar one: a where its distance is the least, else b where it is, else c. Whole 4-byte loads and
// stores (in holds 4 bytes of room past its last pixel): a 3-byte pixel's fourth lane carries the next
// pixel's byte, harmlessly, and its alpha is set opaque on the way out.
template <int Bpp>
void paethRow(const quint8 *in, quint8 *out, const quint8 *prior, int width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    const quint32 opaque = Bpp == 3 ? 0xFF000000u : 0u;
    __m128i a = zero;
    __m128i c = zero;
    const auto load = [&zero](const quint8 *p) {
        quint32 v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), zero);
    };
    const auto absolute = [&zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    for (int x = 0; x < width; ++x, in += Bpp, out += 4, prior += 4) {
        const __m128i b = load(prior);
        const __m128i filtered = load(in);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = absolute(bc);
        const __m128i pb = absolute(ac);
        const __m128i pc = absolute(_mm_add_epi16(bc, ac));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        const __m128i takeA = _mm_cmpeq_epi16(pa, least);
        const __m128i takeB = _mm_cmpeq_epi16(pb, least);
        __m128i predicted = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
        predicted = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, predicted));
        a = _mm_and_si128(_mm_add_epi16(filtered, predicted), low);
        const quint32 pixel = quint32(_mm_cvtsi128_si32(_mm_packus_epi16(a, zero))) | opaque;
        std::memcpy(out, &pixel, 4);
        c = b;
    }
}
#endif

// Undoes one row's filter from in (Bpp bytes a pixel) into out, an RGBA row; prior is the RGBA row
// above, already undone (zeros above the first). The rows are undone straight into the picture, so
// the pixels are written once.
template <int Bpp>
bool unfilterRow(quint8 filter, const quint8 *in, quint8 *out, const quint8 *prior, int width)
{
    if (filter > 4)
        return false;
#ifdef __SSE2__
    if (filter == 4) {
        paethRow<Bpp>(in, out, prior, width);
        return true;
    }
#endif
    for (int x = 0; x < width; ++x, in += Bpp, out += 4, prior += 4) {
        for (int k = 0; k < Bpp; ++k) {
            const int a = x ? out[k - 4] : 0;
            const int b = prior[k];
            const int c = x ? prior[k - 4] : 0;
            const int predicted = filter == 0 ? 0
                                  : filter == 1 ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) >> 1
                                                : paeth(a, b, c);
            out[k] = quint8(in[k] + predicted);
        }
        if (Bpp == 3)
            out[3] = 255;
    }
    return true;
}

template <int Bpp>
bool unfilterInto(const quint8 *raw, int width, int height, RgbaPicture &picture)
{
    const size_t stride = size_t(width) * Bpp + 1;
    std::unique_ptr<quint8[]> zeros(new quint8[size_t(width) * 4]());
    const quint8 *prior = zeros.get();
    for (int y = 0; y < height; ++y) {
        const quint8 *row = raw + size_t(y) * stride;
        quint8 *out = picture.at(0, y);
        if (!unfilterRow<Bpp>(row[0], row + 1, out, prior, width))
            return false;
        prior = out;
    }
    return true;
}


// The chunks paint programs and Qt's own writer add that leave the pixels as they are: the
// resolution, the background colour and the time. Each is taken only where and as the library reader
// takes it without a word (one of each, the first two before the image data, every field in range);
// anything else sends the file to that reader.
bool harmlessChunk(const quint8 *type, const quint8 *data, quint32 length, bool afterData, unsigned &seen)
{
    const auto once = [&seen](unsigned bit) {
        if (seen & bit)
            return false;
        seen |= bit;
        return true;
    };
    if (std::memcmp(type, "pHYs", 4) == 0)
        return !afterData && length == 9 && data[8] <= 1 && once(1);
    if (std::memcmp(type, "bKGD", 4) == 0)
        return !afterData && length == 6 && data[0] == 0 && data[2] == 0 && data[4] == 0 && once(2);
    if (std::memcmp(type, "tIME", 4) == 0)
        return length == 7 && data[2] >= 1 && data[2] <= 12 && data[3] >= 1 && data[3] <= 31 && data[4] <= 23
               && data[5] <= 59 && data[6] <= 60 && once(4);
    return false;
}

} // namespace

bool readPlainPng(const quint8 *file, size_t size, quint64 mostBytes, RgbaPicture &picture)
{
    static const quint8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(file, signature, 8) != 0)
        return false;
    size_t at = 8;
    quint32 width = 0;
    quint32 height = 0;
    int bpp = 0;
    const quint8 *firstData = nullptr;
    size_t firstLength = 0;
    size_t dataChunks = 0;
    size_t dataTotal = 0;
    bool ended = false;
    unsigned seen = 0;
    while (!ended && size - at >= 12) {
        const quint32 length = be32(file + at);
        if (length > size - at - 12)
            return false;
        const quint8 *type = file + at + 4;
        const quint8 *data = type + 4;
        if (quint32(libdeflate_crc32(0, type, size_t(length) + 4)) != be32(data + length))
            return false;
        if (at == 8) {
            // 8 bits a channel, RGB or RGBA, deflate, the one filter method, not interlaced.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13 || data[8] != 8 || (data[9] != 2 && data[9] != 6)
                || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return false;
            width = be32(data);
            height = be32(data + 4);
            bpp = data[9] == 6 ? 4 : 3;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (!dataChunks++) {
                firstData = data;
                firstLength = length;
            }
            dataTotal += length;
        } else if (std::memcmp(type, "IEND", 4) == 0 && length == 0) {
            ended = true;
        } else if (!harmlessChunk(type, data, length, dataChunks > 0, seen)) {
            return false;
        }
        at += size_t(length) + 12;
    }
    // The sides the library reader takes; every pixel's bytes within what the caller would allocate.
    if (!ended || at != size || dataChunks == 0 || width == 0 || height == 0 || width > 1000000 || height > 1000000
        || quint64(width) * height * 4 > mostBytes)
        return false;

    std::unique_ptr<quint8[]> joined;
    const quint8 *stream = firstData;
    if (dataChunks > 1) {
        joined.reset(new (std::nothrow) quint8[dataTotal]);
        if (!joined)
            return false;
        quint8 *to = joined.get();
        for (size_t p = 8; p < size;) {
            const quint32 length = be32(file + p);
            if (std::memcmp(file + p + 4, "IDAT", 4) == 0) {
                std::memcpy(to, file + p + 8, length);
                to += length;
            }
            p += size_t(length) + 12;
        }
        stream = joined.get();
    } else {
        dataTotal = firstLength;
    }

    const size_t rawSize = size_t(height) * (size_t(width) * size_t(bpp) + 1);
    std::unique_ptr<quint8[]> raw(new (std::nothrow) quint8[rawSize + 4]);
    if (!raw)
        return false;
    std::memset(raw.get() + rawSize, 0, 4);
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        return false;
    size_t in = 0;
    size_t out = 0;
    // Exactly the rows' bytes from exactly the stored stream: anything else is left to the library
    // reader, which has the words for it.
    if (libdeflate_zlib_decompress_ex(decompressor.get(), stream, dataTotal, raw.get(), rawSize, &in, &out)
            != LIBDEFLATE_SUCCESS
        || in != dataTotal || out != rawSize)
        return false;
    joined.reset();
    try {
        RgbaPicture decoded{int(width), int(height)};
        if (!(bpp == 4 ? unfilterInto<4>(raw.get(), int(width), int(height), decoded)
                       : unfilterInto<3>(raw.get(), int(width), int(height), decoded)))
            return false;
        decoded.fileHasAlpha = bpp == 4;
        picture = std::move(decoded);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace vrz
