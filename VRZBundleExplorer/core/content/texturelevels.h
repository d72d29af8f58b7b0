#ifndef VRZ_TEXTURELEVELS_H
#define VRZ_TEXTURELEVELS_H

#include "content/ddstexture.h"
#include "content/pixelbuffer.h"

#include <QString>
#include <QtGlobal>

#include <vector>

namespace vrz {

// One mip level of a texture: its size and where its bytes lie in pixelData.
struct TextureLevel
{
    int width = 0;
    int height = 0;
    quint64 offset = 0;
    quint64 size = 0;
};

// The levels whose bytes pixelData holds in full, from the top one down: as many as the header
// declares (at least one), never past a 1 x 1 level. A format the program does not know has no
// known layout below its top level, so only that one is offered; a texture whose data does not
// cover its top level has none.
std::vector<TextureLevel> textureLevels(const CDDSTexture &texture);
// How many levels the header declares (at least one, never past 1 x 1), whether or not the data
// holds them.
int declaredLevelCount(const CDDSTexture &texture);

// The pixels of one level laid out as makePreviewPixels lays out the top one, by the same decode:
// level 0 is exactly makePreviewPixels. False, with the reason, for a level the data does not hold.
bool makeLevelPixels(const CDDSTexture &texture, int level, PreviewPixels &out, QString *error = nullptr);

// The red, green, blue and alpha of pixel (x, y) of decoded pixels; 255 alpha for a 24-bit picture.
struct PixelRgba
{
    quint8 r = 0;
    quint8 g = 0;
    quint8 b = 0;
    quint8 a = 255;
};
PixelRgba pixelAt(const PreviewPixels &pixels, int x, int y);

// What a channel view shows: the colours, or one channel as grey.
enum class PixelChannel { RGB, Red, Green, Blue, Alpha };

// A channel view of decoded pixels as 32-bit 0xAARRGGBB words premultiplied by alpha, rows of
// exactly width x 4 bytes: what a picture class draws without converting. With alpha, the colours
// or the grey of one colour channel keep the pixel's alpha; without it, and always for the alpha
// channel itself, every pixel is opaque.
struct ChannelPixels
{
    PixelBuffer bytes;
    int width = 0;
    int height = 0;
    bool opaque = true;
};
// A buffer of the right size already in out is written over rather than made afresh: fresh memory
// costs more than the pass. False, with out emptied, when there is no memory for the view.
bool makeChannelView(const PreviewPixels &pixels, PixelChannel channel, bool withAlpha, ChannelPixels &out);

} // namespace vrz

#endif
