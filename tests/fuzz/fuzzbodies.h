#ifndef VRZ_FUZZBODIES_H
#define VRZ_FUZZBODIES_H

// What each fuzz target does with one input. The fuzz executables and the regression test call the
// same functions, so a saved crashing input replays exactly as it ran under the fuzzer.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace fuzzbodies {

// Resources walked per bundle: enough to reach every code path, few enough to keep an input fast.
constexpr int kMaxResourcesWalked = 64;
// Unpacked bytes (header and body parts) that the walk of one bundle may unpack and export. A
// declared size costs time in proportion even when its stream is a few bytes, and an input must
// stay well within a second under the sanitizers; a resource beyond the budget is only described.
constexpr quint64 kUnpackedBudget = quint64(128) << 10;
// Stored bytes the walk may check to their very end (the bundle check inflates a whole stream, which
// can be a thousand times its stored size), for the same reason.
constexpr quint64 kStoredBudget = quint64(16) << 10;

// What an input reached, so the replay test can tell that the seeds exercise every reader.
struct Outcome
{
    bool opened = false;     // the bundle opened / the converter or the import / the rebuild succeeded
    int described = 0;       // resources whose information texts were made
    int rawDumps = 0;
    int textures = 0;        // textures loaded
    int previews = 0;        // textures decoded into preview pixels
    int models = 0;          // models loaded and written as OBJ
    bool imported = false;   // the DDS decoded as the texture import reads it
};

// Opens the input as a bundle and, for each of the first kMaxResourcesWalked resources, makes the
// information texts (CRCs of the stored parts) and, within the budgets, checks it as the bundle check
// does, dumps it raw, loads it as a texture (decode, preview pixels, DDS export) and as a model (OBJ
// export); then runs the batch export loops over the same resources.
Outcome runBundle(const uint8_t *data, size_t size);

// Converts the input as a DDS file into a raw texture file, and reads it as the texture import does:
// decoded into a picture, made into a replacement for the texture it describes and for a small
// DXT5 texture it is scaled to.
Outcome runDds(const uint8_t *data, size_t size);

// The input holds a bundle and one replacement file: a 32-bit little-endian length L, a 16-bit
// little-endian resource index, L bytes of bundle (fewer if the input ends first), and the rest is
// the replacement file named for that index. Rebuilds the bundle with the replacement and, when
// that succeeds, checks the output against its sources.
Outcome runRebuild(const uint8_t *data, size_t size);
// Reads the input as a model file (OBJ text, or glTF JSON or binary, embedded data only) and, when it
// holds meshes, makes them into the parts of a fixed two-mesh model, which must then parse.
Outcome runModel(const uint8_t *data, size_t size);
// The unpacked parts of the model runModel replaces, for seeds made from it.
QByteArray modelTargetHeader();
QByteArray modelTargetBody();

// Reads the input as a mod package (.vrzmod) and, when it is one, every part its mod.json names.
// opened: the package and all its parts were read; described: its changes.
Outcome runModPackage(const uint8_t *data, size_t size);

// The input runRebuild splits into bundle, index and replacement.
QByteArray makeRebuildInput(const QByteArray &bundle, quint16 index, const QByteArray &replacement);

} // namespace fuzzbodies

#endif
