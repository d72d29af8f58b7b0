#ifndef VRZ_BUNDLESAVE_H
#define VRZ_BUNDLESAVE_H

#include "commands/rebuild.h"
#include "container/bundlelock.h"

#include <QString>

namespace vrz {

class BundleFile;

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
    // Over the bundle, original named a file already, which was left as it was: no copy of the
    // bundle as it was before this save is kept. The user is told so.
    bool originalExisted = false;
    // On failure: the bundle's path no longer names the file that was opened (another program put a
    // file there or wrote over it), so nothing was written; Save as still can.
    bool sourceReplaced = false;
    // On failure: another run holds the bundle or the target, and this save would not wait.
    bool busy = false;
};

// Rebuilds source, the bundle the caller opened, with replacements and gives the result target's
// name, all or nothing: the new bundle is made in a hidden folder beside target (so the last step
// is a rename on one disk), checked against source (every other resource byte-identical as
// stored, every replaced one unpacking to its replacement and passing the bundle check), and only
// then renamed. What is rebuilt is what was opened; just before the rename the bundle's path must
// still name that very file (device, inode, size, modification time), else nothing is written and
// report->sourceReplaced says why. A target that is the bundle itself (through a link too) is
// written over: the original is first kept as originalBundlePath, unless such a file exists
// already, so the game's pristine file survives many saves; the new file takes the original's
// permissions. On any failure, the cancel included, the hidden folder goes and nothing else has
// changed. options.proceed is asked before each resource of the three rebuild passes and of the check, and
// once more (RebuildPass::Check, the resource count) just before the rename: the last moment at
// which a cancel is still honoured.
// locks: taken by the caller on source's path and target before it opened source, held until
// this returns.
// options.overBundle false: a target that is the bundle is refused like any output that would
// replace a file being read (BUNDLE.temp as a link to the bundle, say).
struct BundleSaveOptions
{
    RebuildProceed proceed;
    bool overBundle = true;
    // What was opened is saved even though its path names another file by now: the window's Save as,
    // once the user was told that the bundle was replaced. Never over the bundle.
    bool sourceMayBeReplaced = false;
};
bool saveRebuiltBundle(const BundleFile &source, const QString &target, const ResourceReplacements &replacements,
                       const RebuildLocks &locks, const BundleSaveOptions &options, QString *error = nullptr,
                       BundleSaveReport *report = nullptr);
// The same for a bundle not yet open: the locks are taken (waiting as told), then it is opened.
bool saveRebuiltBundle(const QString &bundlePath, const QString &target, const ResourceReplacements &replacements,
                       QString *error = nullptr, const RebuildProceed &proceed = {},
                       BundleSaveReport *report = nullptr, bool overBundle = true, const LockWaiting &waiting = {});

// The reason given when the bundle's path no longer names the file that was opened; change says
// how (fileIdentityChange).
QString replacedWhileOpenReason(const QString &bundlePath, const QString &change);

// Whether rebuilt is source with the resources in replacements replaced and nothing else changed:
// every other resource keeps its type, sizes and stored bytes; each replaced one keeps its type,
// passes the bundle check and unpacks to exactly its new parts (a packed part: its stored bytes are
// that stream). error names the first difference.
bool checkRebuiltParts(const QString &sourcePath, const QString &rebuiltPath, const ResourceReplacements &replacements,
                       QString *error = nullptr, const RebuildProceed &proceed = {});
bool checkRebuiltParts(const BundleFile &source, const QString &rebuiltPath, const ResourceReplacements &replacements,
                       QString *error = nullptr, const RebuildProceed &proceed = {});

} // namespace vrz

#endif
