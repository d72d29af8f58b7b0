#ifndef VRZ_BUNDLECHECK_H
#define VRZ_BUNDLECHECK_H

#include "container/bundleformat.h"

#include <QString>

#include <memory>
#include <vector>

namespace vrz {

class BundleFile;
struct CheckBuffers;

// One thing wrong with one resource, in words for a person ("body part inflates to 1000 bytes,
// 1024 declared").
struct ResourceProblem
{
    QString text;
    // The resource cannot be read: a part outside the file, cut short, corrupt or declared empty,
    // or content its loader refuses. Every command that needs it fails, save for a stream that goes
    // bad only after its declared size: unpacking stops once that many bytes are out, so it reads.
    // A stream of the wrong length still reads (the exports and the RAW dump pad or cut it to the
    // declared size), and odd content that still loads is reported without this flag.
    bool unreadable = false;
};

// Checks the resources of one bundle, keeping its buffers from one resource to the next and
// unpacking each part once: what verify runs over a whole bundle.
class ResourceChecker
{
public:
    explicit ResourceChecker(const BundleFile &bundle);
    ~ResourceChecker();
    ResourceChecker(const ResourceChecker &) = delete;
    ResourceChecker &operator=(const ResourceChecker &) = delete;

    // The parts, then, when they read, whether a texture or a model parses.
    std::vector<ResourceProblem> check(int index);
    // The same for a resource whose record the caller holds, as a walk over the entry table gives
    // it: nothing of the table is read or kept for it. A resource that cannot get the memory its
    // parts need is one problem, "out of memory", and the next one is checked as usual.
    std::vector<ResourceProblem> check(const ResourceInfo &info);
    // The parts only; keep: hold what the content checks need.
    std::vector<ResourceProblem> checkParts(int index, bool keep);

private:
    std::vector<ResourceProblem> checkParts(const ResourceInfo &info, bool keep);

    const BundleFile &m_Bundle;
    std::unique_ptr<CheckBuffers> m_Buffers;
};

// Each part lies inside the file and inflates completely to exactly its declared size.
std::vector<ResourceProblem> checkResourceParts(const BundleFile &bundle, int index);
// The parts, then, when they read, whether a texture or a model parses.
std::vector<ResourceProblem> checkResource(const BundleFile &bundle, int index);
// The first unreadable problem among problems, or empty: why a command that failed on the resource
// failed, and when empty the fault lies elsewhere (in writing the file).
QString unreadableReason(const std::vector<ResourceProblem> &problems);

} // namespace vrz

#endif
