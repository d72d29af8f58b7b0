#ifndef VRZ_BUNDLEDIFF_H
#define VRZ_BUNDLEDIFF_H

#include "container/bundleformat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vrz {

class BundleFile;

// What a resource holds, whatever its index or the compression of its stored bytes: its type and
// the SHA-256 of its unpacked header part and of its unpacked body part (each unpacked to its
// declared size, as every reader sees it). A damaged resource (a part outside the file or a stream
// that does not inflate) is named by the SHA-256 of its stored bytes instead and marked, so it is
// equal only to another damaged resource stored byte for byte alike.
struct ContentId
{
    quint32 type = 0;
    QByteArray header; // 32 bytes
    QByteArray body;   // 32 bytes; the hash of nothing for a resource without a body part
    bool damaged = false;

    bool operator==(const ContentId &o) const
    {
        return type == o.type && damaged == o.damaged && header == o.header && body == o.body;
    }
    bool operator!=(const ContentId &o) const { return !(*this == o); }
    // 64 hex digits of header, a colon, 64 of body: what --json and a mod's record carry.
    QString text() const;
};

// The identity of resource index. False with the reason only when the file cannot be read any more
// (it changed on disk) or the index is out of range; a damaged resource is an answer, not a failure,
// and damage, when given, receives why it is damaged.
bool contentIdentity(const BundleFile &bundle, int index, ContentId *out, QString *damage = nullptr,
                     QString *error = nullptr);

enum class DiffStatus { Same, Moved, Changed, Removed, Added };
// "same", "moved", "changed", "removed", "added"
QString diffStatusName(DiffStatus status);

// What a changed resource's two versions hold, for textures and models.
struct TextureFacts
{
    bool read = false; // false: the texture could not be loaded (it is damaged)
    int width = 0;
    int height = 0;
    QString format; // "DXT1", "DXT5", "32-bit", ...
    int mipLevels = 0;
};
struct ModelCounts
{
    bool read = false;
    quint64 meshes = 0;
    quint64 vertices = 0;
    quint64 triangles = 0;
};

struct ResourceDiff
{
    DiffStatus status = DiffStatus::Same;
    int oldIndex = -1; // -1: only in the new bundle
    int newIndex = -1; // -1: only in the old bundle
    quint32 type = 0;
    bool oldDamaged = false;
    bool newDamaged = false;
    QString damage; // why, for the damaged side(s): "new: body part does not inflate: ..."
    // Changed only: what differs, in a modder's words ("size 256 x 256 -> 512 x 512, format DXT1 ->
    // DXT5"; "pixels only"; "meshes 2 -> 3, vertices 24 -> 36, triangles 12 -> 18").
    QString change;
    // Changed textures: "size", "format", "mip levels", "pixels" (pixels only); models: "meshes",
    // "vertices", "triangles"; others: "header", "body".
    QStringList changed;
    TextureFacts oldTexture, newTexture;
    ModelCounts oldModel, newModel;
};

struct DiffCounts
{
    int added = 0;
    int changed = 0;
    int removed = 0;
    int moved = 0;
    int same = 0;
    bool differ() const { return added || changed || removed || moved; }
    // "2 added, 1 changed, 1 removed, 10 moved, 0 same"
    QString text() const;
    DiffCounts &operator+=(const DiffCounts &o);
};

struct BundleDiff
{
    // Every index of the old bundle and of the new one exactly once, in the new bundle's order with
    // each removed resource after the one that precedes it in the old bundle.
    std::vector<ResourceDiff> resources;
    DiffCounts counts;
};

struct DiffOptions
{
    // Called now and then with the stored bytes looked at so far and in all; false cancels the diff.
    std::function<bool(quint64 done, quint64 total)> progress;
    // Fills in the changed resources' facts (textures loaded, models parsed). Off: only statuses.
    bool describeChanges = true;
};

// Matches the resources of two bundles by content: the same content at the same index is same, at
// another index moved; between the matches that keep their order, unmatched resources of one type
// pair in order as changed; the rest are removed or added. Stored bytes are compared first, and
// only resources whose stored bytes differ are unpacked. False with the reason when a file cannot
// be read any more or the progress callback cancelled (the reason is then "cancelled").
bool diffBundles(const BundleFile &oldBundle, const BundleFile &newBundle, BundleDiff *out,
                 const DiffOptions &options = {}, QString *error = nullptr);

// The diff of one resource as a line of text: "changed  file_0005 (texture): pixels only";
// empty for a resource that is the same.
QString resourceDiffLine(const ResourceDiff &d);

// Folders of bundles, matched by their path relative to each folder.
struct FolderBundleDiff
{
    QString path;                  // relative, '/' between folders
    DiffStatus status = DiffStatus::Same; // Same, Changed (anything differs), Added or Removed
    bool ok = true;                // false: a side could not be opened or read (error says why)
    QString error;
    BundleDiff diff;               // for Added and Removed: every resource added or removed
};
// Whether a file name is one of a bundle's: *.bndl, *.bundle, *.bin (any case).
bool hasBundleExtension(const QString &fileName);
// The bundles under folder, relative paths sorted; false with the reason when it cannot be read.
bool bundlesInFolder(const QString &folder, QStringList *out, QString *error = nullptr);
// Opens and diffs every bundle of the two folders; one that cannot be read is an entry with ok
// false and its reason, and the others are still compared. visit is called for each in path order
// as soon as it is done, so a caller can print as it goes; false stops.
bool diffFolders(const QString &oldFolder, const QString &newFolder,
                 const std::function<bool(const FolderBundleDiff &)> &visit, const DiffOptions &options = {},
                 QString *error = nullptr);

} // namespace vrz

#endif
