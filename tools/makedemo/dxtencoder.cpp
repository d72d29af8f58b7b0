/*
 * Turns a picture into the texture payloads a renderer loads, either block-compressed or as raw
 * 32-bit pixels. Compression walks the picture in 4 x 4 blocks, left to right and then down,
 * copies each block out and appends its encoded bytes to one growing array. A colour block takes 8
 * bytes; with alpha, 8 alpha bytes go in front of it, so a 5 x 5 picture gives four blocks, 32 or
 * 64 bytes. No state is kept between blocks or calls.
 */
#include "dxtencoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

struct Block
{
    std::array<std::array<int, 4>, 16> px; // r, g, b, a per pixel, row-major
};

Block blockAt(const Picture &p, int bx, int by)
{
    Block b;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Clamping repeats the last column and row: with width 5, block 1 reads column 4 four
            // times. The picture needs at least one pixel, which holds because encodeBlocks makes
            // no blocks for an empty one.
            const quint8 *s = p.at(std::min(bx * 4 + c, p.width - 1), std::min(by * 4 + r, p.height - 1));
            b.px[size_t(r * 4 + c)] = {s[0], s[1], s[2], s[3]};
        }
    }
    return b;
}

quint16 to565(int r, int g, int b)
{
    // Adding 127 rounds to the nearest step instead of down: 128 in red gives (3968 + 127) / 255 =
    // 16, which expand turns back into 128.
    return quint16(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
}

// What the decoder makes of a 5:6:5 colour: the low bits stay zero.
std::array<int, 3> expand(quint16 c)
{
    return {(c >> 11) << 3, ((c >> 5) & 0x3F) << 2, (c & 0x1F) << 3};
}

// Low byte first, whatever the byte order of the host.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

// Four-colour mode always: DXT5 decodes it that way whatever the order, and for DXT1 the end points
// are ordered so that c0 > c1 (equal end points give one colour, index 0 everywhere).
void colourBlock(const Block &b, QByteArray &out)
{
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (const auto &p : b.px) {
        for (int k = 0; k < 3; ++k) {
            lo[size_t(k)] = std::min(lo[size_t(k)], p[size_t(k)]);
            hi[size_t(k)] = std::max(hi[size_t(k)], p[size_t(k)]);
        }
    }
    // The main direction: the box's diagonal, turned where green or blue fall as red rises.
    std::array<int, 3> axis{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    long covRG = 0, covRB = 0;
    int meanR = 0, meanG = 0, meanB = 0;
    for (const auto &p : b.px) {
        meanR += p[0];
        meanG += p[1];
        meanB += p[2];
    }
    meanR /= 16;
    meanG /= 16;
    meanB /= 16;
    for (const auto &p : b.px) {
        covRG += long(p[0] - meanR) * (p[1] - meanG);
        covRB += long(p[0] - meanR) * (p[2] - meanB);
    }
    // Without the turn, a block of pure red and pure green would project both to 65025 and pick
    // the same pixel for both ends. With axis (255, -255, 0) they land at 65025 and -65025.
    if (covRG < 0)
        axis[1] = -axis[1];
    if (covRB < 0)
        axis[2] = -axis[2];
    size_t iMin = 0, iMax = 0;
    long dMin = 0, dMax = 0;
    for (size_t i = 0; i < 16; ++i) {
        const auto &p = b.px[i];
        const long d = long(p[0]) * axis[0] + long(p[1]) * axis[1] + long(p[2]) * axis[2];
        // The first pixel seeds both ends, since projections can be negative. End points are
        // therefore real pixels of the block, not corners of its box.
        if (i == 0 || d < dMin) {
            dMin = d;
            iMin = i;
        }
        if (i == 0 || d > dMax) {
            dMax = d;
            iMax = i;
        }
    }
    quint16 c0 = to565(b.px[iMax][0], b.px[iMax][1], b.px[iMax][2]);
    quint16 c1 = to565(b.px[iMin][0], b.px[iMin][1], b.px[iMin][2]);
    if (c0 < c1)
        std::swap(c0, c1);
    quint32 indices = 0;
    if (c0 != c1) {
        // Distances are measured against the expanded colours, so each choice reflects the error
        // left after rounding to 5:6:5.
        const auto p0 = expand(c0), p1 = expand(c1);
        std::array<std::array<int, 3>, 4> pal{p0, p1, {}, {}};
        for (size_t k = 0; k < 3; ++k) {
            pal[2][k] = (2 * p0[k] + p1[k] + 1) / 3;
            pal[3][k] = (p0[k] + 2 * p1[k] + 1) / 3;
        }
        for (size_t i = 0; i < 16; ++i) {
            int best = 0;
            long bestDist = -1;
            for (int e = 0; e < 4; ++e) {
                long dist = 0;
                for (size_t k = 0; k < 3; ++k) {
                    const long d = b.px[i][k] - pal[size_t(e)][k];
                    dist += d * d;
                }
                // -1 marks that no entry has been tried yet; on a tie the lower index stays.
                if (bestDist < 0 || dist < bestDist) {
                    bestDist = dist;
                    best = e;
                }
            }
            // Two bits per pixel, with pixel 0 in the lowest bits.
            indices |= quint32(best) << (2 * i);
        }
    }
    put16(out, c0);
    put16(out, c1);
    for (int k = 0; k < 4; ++k)
        out.append(char((indices >> (8 * k)) & 0xFF));
}

void alphaBlock(const Block &b, QByteArray &out)
{
    int a0 = 0, a1 = 255;
    for (const auto &p : b.px) {
        a0 = std::max(a0, p[3]);
        a1 = std::min(a1, p[3]);
    }
    quint64 indices = 0;
    // a0 > a1 selects the mode with six values in between. Equal ends leave every index at 0,
    // which reads as a0.
    if (a0 != a1) {
        std::array<int, 8> pal{a0, a1, 0, 0, 0, 0, 0, 0};
        // For ends 255 and 0, entry 2 is 1530 / 7 = 218 and entry 7 is 255 / 7 = 36.
        for (int c = 2; c < 8; ++c)
            pal[size_t(c)] = ((8 - c) * a0 + (c - 1) * a1) / 7;
        for (size_t i = 0; i < 16; ++i) {
            int best = 0;
            for (int c = 1; c < 8; ++c) {
                if (std::abs(b.px[i][3] - pal[size_t(c)]) < std::abs(b.px[i][3] - pal[size_t(best)]))
                    best = c;
            }
            // Sixteen indices of three bits fill 48 bits, hence the 64-bit integer and the six
            // bytes written below.
            indices |= quint64(best) << (3 * i);
        }
    }
    out.append(char(a0));
    out.append(char(a1));
    for (int k = 0; k < 6; ++k)
        out.append(char((indices >> (8 * k)) & 0xFF));
}

QByteArray encodeBlocks(const Picture &p, bool withAlpha)
{
    QByteArray out;
    for (int by = 0; by * 4 < p.height; ++by) {
        for (int bx = 0; bx * 4 < p.width; ++bx) {
            const Block b = blockAt(p, bx, by);
            if (withAlpha)
                alphaBlock(b, out);
            colourBlock(b, out);
        }
    }
    return out;
}

} // namespace

Picture halved(const Picture &p)
{
    Picture h(std::max(1, p.width / 2), std::max(1, p.height / 2));
    for (int y = 0; y < h.height; ++y) {
        for (int x = 0; x < h.width; ++x) {
            for (int k = 0; k < 4; ++k) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    // The clamp acts only where a side is 1; that row or column is then counted
                    // twice, so the divisor stays 4.
                    for (int dx = 0; dx < 2; ++dx)
                        sum += p.at(std::min(2 * x + dx, p.width - 1), std::min(2 * y + dy, p.height - 1))[k];
                }
                // Adding 2 rounds to nearest: a sum of 7 gives 2, not 1.
                h.at(x, y)[k] = quint8((sum + 2) / 4);
            }
        }
    }
    return h;
}

QByteArray encodeDXT1(const Picture &p)
{
    return encodeBlocks(p, false);
}

QByteArray encodeDXT5(const Picture &p)
{
    return encodeBlocks(p, true);
}

QByteArray encodeBGRA(const Picture &p)
{
    QByteArray out(int(p.rgba.size()), '\0');
    // Steps by whole pixels, relying on the size being a multiple of four, as the Picture
    // constructor makes it.
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        out[int(i)] = char(p.rgba[i + 2]);
        out[int(i + 1)] = char(p.rgba[i + 1]);
        out[int(i + 2)] = char(p.rgba[i]);
        out[int(i + 3)] = char(p.rgba[i + 3]);
    }
    return out;
}
