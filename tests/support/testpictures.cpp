/*
 * Computes each picture from pixel positions, with a seeded generator for the noise. The picture
 * functions size a buffer of four bytes a pixel, go through it row by row and store through set,
 * which clamps the channels. edgesAndText makes a second pass in which drawText paints over the
 * finished tiles, so the letters lie on top of the lines. softAndHardAlpha takes its border from
 * hardAlphaStart, so callers can ask for the same column.
 */
#include "testpictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testpictures {

namespace {

constexpr double kPi = 3.14159265358979323846;

quint8 clampByte(double v)
{
    return quint8(std::clamp(std::lround(v), 0L, 255L));
}

// Does not check x and y, so callers must keep them inside the picture. With width 16, pixel (3,
// 2) starts at byte (2 * 16 + 3) * 4 = 140.
void set(std::vector<quint8> &p, int width, int x, int y, int r, int g, int b, int a = 255)
{
    quint8 *px = p.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
    px[0] = clampByte(r);
    px[1] = clampByte(g);
    px[2] = clampByte(b);
    px[3] = clampByte(a);
}

// A small fixed generator, so the noise is the same on every machine and library.
struct Noise
{
    quint32 state;
    int next(int range) // -range .. range
    {
        // Unsigned arithmetic wraps by definition. The upper half is used because the low bits of
        // such a generator repeat quickly; for range 6 the remainder 0..12 becomes -6..6.
        state = state * 1664525u + 1013904223u;
        return int((state >> 16) % quint32(2 * range + 1)) - range;
    }
};

// 5 x 7 letters, one row of five bits per byte, the leftmost pixel in bit 4.
struct Glyph
{
    char c;
    quint8 rows[7];
};
// Row 0x11 is 10001 in binary: the two outer pixels are set and the three between are clear.
const Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};

void drawText(std::vector<quint8> &p, int width, int height, int x0, int y0, const char *text, const int colour[3])
{
    for (int i = 0; text[i]; ++i) {
        const Glyph *glyph = nullptr;
        for (const Glyph &g : kGlyphs)
            glyph = g.c == text[i] ? &g : glyph;
        if (!glyph)
            continue; // a space
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                // Each letter takes six columns, five and a gap, so the third starts at x0 + 12.
                // Only the right and bottom edges are clipped; x0 and y0 must not be negative.
                const int x = x0 + i * 6 + col;
                const int y = y0 + row;
                if ((glyph->rows[row] >> (4 - col)) & 1 && x < width && y < height)
                    set(p, width, x, y, colour[0], colour[1], colour[2]);
            }
        }
    }
}

} // namespace

std::vector<quint8> photo(int width, int height)
{
    std::vector<quint8> p(size_t(width) * size_t(height) * 4);
    Noise noise{12345};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double r = 128 + 100 * std::sin(2 * kPi * (u * 1.3 + 0.2)) * std::cos(2 * kPi * v * 0.9);
            const double g = 40 + 180 * v * (0.6 + 0.4 * std::sin(2 * kPi * u * 2.1));
            const double b = 200 - 150 * std::hypot(u - 0.4, v - 0.6);
            // Red and blue share this value and green draws its own afterwards, so two draws a
            // pixel keep the sequence fixed. The gradients leave room for the noise: red stays
            // within 22..234, so clamping never flattens it.
            const int n = noise.next(6);
            set(p, width, x, y, int(r) + n, int(g) + noise.next(6), int(b) + n);
        }
    }
    return p;
}

std::vector<quint8> edgesAndText(int width, int height)
{
    std::vector<quint8> p(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Flat tiles of saturated colours, cut by one- and two-pixel lines and a diagonal.
            static const int tiles[6][3] = {{230, 30, 30}, {250, 250, 250}, {20, 60, 200},
                                            {30, 170, 60}, {250, 210, 20}, {20, 20, 20}};
            // One tile to the right moves one colour on, one tile down moves two. Pixel (85, 30)
            // gives 2 + 2 * 1 = 4, the yellow.
            const int *t = tiles[((x / 40) + 2 * (y / 28)) % 6];
            int r = t[0], g = t[1], b = t[2];
            if (x % 40 == 17 || y % 28 == 9 || (y % 28 >= 20 && y % 28 < 22))
                r = g = b = (x / 40) % 2 ? 0 : 255;
            // Comes after the other lines, so the diagonal wins where they cross.
            if (std::abs((x - y) % 53) == 0)
                r = 255, g = 0, b = 255;
            set(p, width, x, y, r, g, b);
        }
    }
    static const char *const lines[] = {"VRZ:KR 0123456789", "TEXTURE 42 AXE", "RAZZ 7:58 KART", "EXTRA 1024 ZX"};
    static const int colours[4][3] = {{0, 0, 0}, {255, 255, 255}, {200, 0, 0}, {0, 0, 160}};
    int k = 0;
    // k counts strings, not rows. The longest string is 17 letters, 101 pixels, so a step of 110
    // keeps neighbours apart; k = 7 picks the fourth string in the third colour.
    for (int y = 3; y + 7 < height; y += 11) {
        for (int x = 2 + (k % 3) * 7; x < width; x += 110, ++k)
            drawText(p, width, height, x, y, lines[k % 4], colours[(k / 3) % 4]);
    }
    return p;
}

// The order of the integer divisions matters: width 100 gives 25, 75, 18 and then 72, a multiple
// of four, where 100 * 3 / 4 would give 75. Below width 8 the result is 0 and there is no soft
// region.
int hardAlphaStart(int width)
{
    return width / 4 * 3 / 4 * 4; // on a block edge, so that no block mixes the two regions
}

std::vector<quint8> softAndHardAlpha(int width, int height)
{
    std::vector<quint8> p(size_t(width) * size_t(height) * 4);
    const int hard = hardAlphaStart(width);
    const double cx = hard * 0.5, cy = height * 0.5;
    const double reach = std::max(double(hard), double(height)) * 0.75;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const int r = int(255 * u), g = int(80 + 150 * v), b = int(255 * (1 - u * v));
            int a;
            if (x < hard) {
                // A glow: full in the middle, fading smoothly to nothing, with a slow ripple.
                const double d = std::hypot(x - cx, y - cy) / reach;
                // Without the clamp, the square below would rise again beyond reach. At 256 x 256
                // the top left corner is 160 of 192 away, which leaves an alpha of 7.
                const double fade = std::clamp(1.0 - d, 0.0, 1.0);
                a = int(std::lround(255 * fade * fade * (0.85 + 0.15 * std::cos(2 * kPi * v * 1.5))));
            } else {
                // Discs and bars, each either fully there or not at all.
                const int cell = 24;
                // The half pixel centres the disc: offsets run evenly from -11.5 to 11.5.
                const double dx = (x - hard) % cell - cell / 2.0 + 0.5, dy = y % cell - cell / 2.0 + 0.5;
                const bool disc = std::hypot(dx, dy) < cell * 0.4;
                const bool bar = (y / 5) % 7 == 3;
                // Exclusive or: a bar is opaque between the discs and cuts a transparent strip
                // through them.
                a = disc != bar ? 255 : 0;
            }
            set(p, width, x, y, r, g, b, a);
        }
    }
    return p;
}

} // namespace testpictures
