// The one compiled copy of the glTF library, configured by the vrz_tinygltf target: no image
// decoding or encoding (pictures travel as PNG bytes) and no file system access, so a glTF file
// can never make us open a file its URIs name.
// The library's own whole-file writers use streams even without its file system layer.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
