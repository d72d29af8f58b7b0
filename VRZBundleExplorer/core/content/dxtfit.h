#ifndef VRZ_DXTFIT_H
#define VRZ_DXTFIT_H

#include <QtGlobal>

namespace vrz {

// One 4x4 block as the encoder takes it: 16 pixels of red, green, blue and alpha, row by row, and
// mask, whose bit 4 y + x says that pixel (x, y) exists (an edge block names only the pixels inside
// the picture). Every choice is made from the block's own pixels and integer or exactly repeatable
// arithmetic, so the bytes do not depend on which thread encodes the block.
//
// The colour half aims at the colours graphics hardware shows (end points widened by repeating their
// top bits, the mixed entries rounded), every channel alike: the squared error counted is the one a
// modder sees. Its end points start from the block's principal axis and are refined by least squares
// with the rounding of the stored 5:6:5 words taken into account; a block whose error stays high is
// tried again with libsquish's cluster fit, and the better of the two kept.

// A DXT1 block (8 bytes). A pixel with alpha below 128 is transparent: a block holding one is
// fitted in three-colour mode, its transparent pixels on index 3.
void encodeDXT1Block(const quint8 *rgba, unsigned mask, quint8 *out);

// A DXT5 block (16 bytes): the alpha block, then a colour block fitted to every pixel that exists,
// whatever its alpha, since the game may use alpha as something other than coverage.
void encodeDXT5Block(const quint8 *rgba, unsigned mask, quint8 *out);

// libsquish's cluster fit of the block, as this build compiles it (with SSE2 where it can): what a
// block whose error stays high is tried with. DXT1 (8 bytes) or DXT5 (16 bytes).
void clusterFitBlock(const quint8 *rgba, unsigned mask, bool dxt5, quint8 *out);

// The squared error, summed over the existing pixels' red, green and blue, of a colour block as
// hardware decodes it (in DXT5 always four colours), against the block's pixels.
quint32 colourBlockError(const quint8 *rgba, unsigned mask, const quint8 *colourBlock, bool dxt5);

} // namespace vrz

#endif
