#ifndef VRZ_BUNDLECHECK_H
#define VRZ_BUNDLECHECK_H

#include <QString>

#include <vector>

class BundleFile;

// One thing wrong with one resource, in words for a person ("body part inflates to 1000 bytes,
// 1024 declared").
struct ResourceProblem
{
    QString text;
    // The part cannot be read at all (outside the file, cut short, corrupt, declared empty), so
    // every command that needs it fails. A stream of the wrong length still reads: the commands pad
    // or cut it to the declared size.
    bool unreadable = false;
};

// Each part lies inside the file and inflates completely to exactly its declared size.
std::vector<ResourceProblem> checkResourceParts(const BundleFile &bundle, int index);
// The parts, then, when they read, whether a texture or a model parses.
std::vector<ResourceProblem> checkResource(const BundleFile &bundle, int index);
// Why a command could not read the resource: the first unreadable part, or empty when every part
// reads (so the fault lies elsewhere, in the content or in writing the file).
QString unreadablePartReason(const BundleFile &bundle, int index);

#endif
