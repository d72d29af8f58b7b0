#ifndef VRZ_MODPLACEMENT_H
#define VRZ_MODPLACEMENT_H

#include "commands/bundlediff.h"
#include "mods/modpackage.h"

#include <QString>

#include <map>

namespace vrz {

class BundleFile;

// Where a change of a mod goes in a bundle, found by content the way patch finds a hunk by its
// context: the base at its own index ("ok"), the base at another index ("moved"), the neighbours
// around a resource that holds something else ("base changed": the game re-made it), or nowhere
// ("missing"). A resource that already holds the new content is "already applied"; one that another
// installed mod changed is a "conflict".
enum class ChangeStatus { Ok, Moved, BaseChanged, Missing, AlreadyApplied, Conflict };

// "ok", "moved", "base changed", "missing", "already applied", "conflict"
QString changeStatusName(ChangeStatus status);

struct ChangePlace
{
    ChangeStatus status = ChangeStatus::Missing;
    int target = -1; // the resource the change is about; -1 for missing
};

// The content identities of a bundle's resources, each taken once when first asked for. Only
// resources whose type and sizes in the entry table fit are ever unpacked.
class BundleContents
{
public:
    explicit BundleContents(const BundleFile &bundle);

    const BundleFile &bundle() const { return m_Bundle; }
    // Whether resource index holds c. False with error set when the file can no longer be read.
    bool holds(int index, const ContentRecord &c, bool *result, QString *error);
    bool idOf(int index, ContentId *out, QString *error);
    // Every index holding c, in index order.
    bool find(const ContentRecord &c, std::vector<int> *out, QString *error);

private:
    const BundleFile &m_Bundle;
    std::map<int, ContentId> m_Ids;
};

// Places change in the bundle that contents reads. False only when the bundle cannot be read.
bool placeChange(BundleContents &contents, const ModChange &change, ChangePlace *out, QString *error = nullptr);

} // namespace vrz

#endif
