#ifndef VRZ_DEMOBUNDLE_H
#define VRZ_DEMOBUNDLE_H

#include "fixtures.h"

#include <QByteArray>

#include <vector>

// The demo bundle, in index order:
//   0  texture, DXT1 128 x 128 with 8 mip levels: a sunset (sky gradient, sun, hills)
//   1  texture, DXT5 64 x 64 with 7 mip levels: a red and white checkerboard whose white squares
//      are half transparent, fading out towards the corners
//   2  texture, 32-bit (A8R8G8B8) 64 x 64 with 7 mip levels: a colour wheel, transparent outside
//   3  model: a textured cube (stride 48) standing on a ground square (stride 60)
//   4  material, a header part only
//   5  a resource of a type this program does not know (9)
namespace demo {

enum Index { Sunset = 0, Checker = 1, ColourWheel = 2, Cube = 3, Material = 4, Unknown = 5, Count = 6 };

std::vector<fixtures::Resource> resources();
QByteArray bundle();

} // namespace demo

#endif
