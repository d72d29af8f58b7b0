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
    // The resource cannot be read: a part outside the file, cut short, corrupt or declared empty,
    // or content its loader refuses. Every command that needs it fails, save for a stream that goes
    // bad only after its declared size: unpacking stops once that many bytes are out, so it reads.
    // A stream of the wrong length still reads (the commands pad or cut it to the declared size),
    // and odd content that still loads is reported without this flag.
    bool unreadable = false;
};

// Each part lies inside the file and inflates completely to exactly its declared size.
std::vector<ResourceProblem> checkResourceParts(const BundleFile &bundle, int index);
// The parts, then, when they read, whether a texture or a model parses.
std::vector<ResourceProblem> checkResource(const BundleFile &bundle, int index);
// The first unreadable problem among problems, or empty: why a command that failed on the resource
// failed, and when empty the fault lies elsewhere (in writing the file).
QString unreadableReason(const std::vector<ResourceProblem> &problems);

#endif
