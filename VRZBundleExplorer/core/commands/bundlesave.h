#ifndef VRZ_BUNDLESAVE_H
#define VRZ_BUNDLESAVE_H

#include "commands/rebuild.h"

#include <QString>

namespace vrz {

// Where the game's own file is kept the first time a bundle is written over: "cars.bndl" gives
// "cars.bndl.orig".
QString originalBundlePath(const QString &bundlePath);

// Whether a and b name one file, directly or through links (the same device and inode).
bool isSameFile(const QString &a, const QString &b);

// What a save did, beyond success.
struct BundleSaveReport
{
    QString written;      // the file that now holds the new bundle (a link's target, when given a link)
    QString original;     // over the bundle itself: where its first original is kept
    bool keptOriginal = false; // this save made that copy; an earlier one is never replaced
};

// Rebuilds bundlePath with replacements and gives the result target's name, all or nothing: the new
// bundle is made in a hidden folder beside target (so the last step is a rename on one disk),
// checked against its sources (every other resource byte-identical as stored, every replaced one
// unpacking to its replacement and passing the bundle check), and only then renamed. A target
// that is the bundle itself (through a link too) is written over: the original is first kept as
// originalBundlePath, unless such a file exists already, so the game's pristine file survives many
// saves; the new file takes the original's permissions. On any failure, the cancel included, the
// hidden folder goes and nothing else has changed. proceed is asked before each resource of the
// three rebuild passes and of the check.
// overBundle false: a target that is the bundle is refused like any output that would replace a
// file being read (BUNDLE.temp as a link to the bundle, say).
bool saveRebuiltBundle(const QString &bundlePath, const QString &target, const ResourceReplacements &replacements,
                       QString *error = nullptr, const RebuildProceed &proceed = {},
                       BundleSaveReport *report = nullptr, bool overBundle = true);

// Whether rebuilt is source with the resources in replacements replaced and nothing else changed:
// every other resource keeps its type, sizes and stored bytes; each replaced one keeps its type,
// passes the bundle check and unpacks to exactly its new parts (a packed part: its stored bytes are
// that stream). error names the first difference.
bool checkRebuiltParts(const QString &sourcePath, const QString &rebuiltPath, const ResourceReplacements &replacements,
                       QString *error = nullptr, const RebuildProceed &proceed = {});

} // namespace vrz

#endif
