#ifndef VRZ_DEMOBUNDLE_H
#define VRZ_DEMOBUNDLE_H

#include "fixtures.h"

#include <QByteArray>

#include <utility>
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

// A small game folder and the same folder after a patch, as relative paths and bytes, for trying
// and testing the comparison:
//   characters.bndl  packed afresh by the patch (no compression, parts in the other order): alike
//   old_intro.bndl   only in the game
//   dlc.bndl         only in the patch
//   ui/ui.bndl       texture 1 re-made (64 x 64 DXT1 -> 128 x 128 DXT5); material 3 damaged in the patch
//   world.bndl       the demo bundle; the patch re-made the sunset at dusk (0), put a texture in at 2
//                    (the colour wheel moved up to 3), re-made the cube (3 -> 4), dropped the material (4)
std::vector<std::pair<QString, QByteArray>> gameFiles();
std::vector<std::pair<QString, QByteArray>> patchedFiles();

} // namespace demo

#endif
