#ifndef VRZ_MODINSTALL_H
#define VRZ_MODINSTALL_H

#include "container/bundlelock.h"
#include "mods/modpackage.h"
#include "mods/modplacement.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vrz {

// A game folder keeps the records of its mods in one hidden folder: what is installed, in order,
// what each changed, a copy of each package, and each bundle as it was before the first mod touched
// it (a hard link to the game's own file, which the atomic replace leaves as it is; a copy only where
// no link can be made).
const QLatin1String kModRecordsFolder(".vrzmods");

// What a command was given as GAME: a game folder, or one bundle: then the nearest folder above it
// that keeps records of mods is its game folder, else the bundle's own folder.
struct ModGame
{
    QString folder;       // absolute
    QString singleBundle; // relative to folder, when GAME is one bundle
};
bool resolveModGame(const QString &game, ModGame *out, QString *error = nullptr);

struct PlannedChange
{
    QString mod;     // its name
    int change = 0;  // in the mod's list
    QString bundle;  // in the game, relative to its folder
    int index = 0;   // where the mod was made
    ChangeStatus status = ChangeStatus::Missing;
    int target = -1;
    QString conflictWith; // the installed mod that changed the resource, for a conflict
    bool applies = false; // written by this command
    bool noBundle = false; // missing because the game has no bundle of that path
};

// Where a planned change goes, in words: "ok", "moved to file_0005", "base changed: file_0004 holds
// other content now (the game re-made it since the mod was made)", ...
QString plannedChangeText(const PlannedChange &p);

// What a command says when it first finished one that was killed, naming that one's bundles.
QString finishedInterruptedText(const QStringList &bundles);

struct ModApplyOptions
{
    bool dryRun = false;
    bool partial = false;  // apply what fits, name the rest
    bool override = false; // a conflict is applied over the other mod's change: the later wins
    // How to wait for a bundle another run is writing (each bundle written is locked from before it
    // is read until it has its new bytes).
    LockWaiting waiting;
};

struct ModApplyReport
{
    std::vector<PlannedChange> changes;
    bool refused = false;   // some change did not fit and --partial was not given: nothing written
    int applied = 0;        // changes written (or, for a dry run, that would be)
    QStringList bundles;    // bundles written (or that would be)
    QStringList notes;      // what else the user should know, one sentence each
};

// Applies the packages in order: every change placed in the bundle it names, each bundle rebuilt,
// checked and replaced atomically, the records kept. A change that is neither ok nor moved (nor
// already applied) stops the whole command, nothing written, unless options.partial. A package that
// is refused, or a game folder whose bundles changed since its mods were applied, is a failure
// (error), nothing written either.
bool applyMods(const QStringList &packages, const QString &game, const ModApplyOptions &options,
               ModApplyReport *report, QString *error = nullptr);

// Takes the mod out: each bundle it changed gets the bytes it had before it, the kept original when
// no other mod changed that bundle, otherwise the original with the other mods applied again in order.
struct ModRemoveReport
{
    QStringList restored; // bundles given back their original bytes
    QStringList rebuilt;  // bundles rebuilt with the other mods
    QStringList notes;    // what else the user should know, one sentence each
};
bool removeMod(const QString &name, const QString &game, ModRemoveReport *report, QString *error = nullptr,
               const LockWaiting &waiting = {});

// After a game update overwrote bundles: each updated bundle becomes the new original and every
// installed mod is applied to it again, placed by the same rules.
bool reapplyMods(const QString &game, const ModApplyOptions &options, ModApplyReport *report,
                 QString *error = nullptr);

struct InstalledMod
{
    QString name;
    QString version;
    QString author;
    QString description;
    int changes = 0;         // applied
    int notApplied = 0;      // left out by --partial
    QStringList bundles;
    QStringList updated;     // its bundles that changed since it was applied
};
struct InstalledMods
{
    std::vector<InstalledMod> mods; // in the order they were applied
    QStringList updated;            // bundles changed since the mods were applied (a game update)
    QStringList gone;               // bundles the game no longer has
    QStringList finished;           // bundles of an interrupted command that this one finished
};
// A game whose last mod command was killed before it ended has that command finished first.
bool listMods(const QString &game, InstalledMods *out, QString *error = nullptr, const LockWaiting &waiting = {});

// A mod placed in one open bundle, named bundleName in a game (the window's): each change that is
// for it (every change, when the mod changes one bundle) placed by content, and the new parts of
// those that are ok or moved read out of the package, checked against their names.
struct BundleModChange
{
    PlannedChange plan;
    QByteArray header;
    QByteArray body;
};
bool placeModInBundle(const ModPackage &package, const BundleFile &bundle, const QString &bundleName,
                      std::vector<BundleModChange> *out, QString *error = nullptr);

// The changes between two bundles (or two folders of bundles, matched by their paths) as a mod's
// changes, with the new parts written into writer. Resources are compared by content; the two must
// hold as many resources each, since a mod changes resources and never adds or removes one.
bool modChangesBetween(const QString &original, const QString &edited, ModWriter &writer,
                       std::vector<ModChange> *changes, QString *error = nullptr);

// The change that gives resource index of bundle (named bundlePath in the mod) the new parts; the
// parts are written into writer. body absent: the resource gets no body part.
bool modChangeFor(const BundleFile &bundle, const QString &bundlePath, int index, const QByteArray &header,
                  const QByteArray &body, bool bodyAbsent, ModWriter &writer, ModChange *change,
                  QString *error = nullptr);

// Tests stop a run where a crash could, by a hook that kills the process: called with the step about
// to be taken once the game's bundles start to change ("rename BUNDLE", "records").
using ModStepHook = std::function<void(const QString &step)>;
void setModStepHook(ModStepHook hook);

} // namespace vrz

#endif
