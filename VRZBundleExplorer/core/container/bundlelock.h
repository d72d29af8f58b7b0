#ifndef VRZ_BUNDLELOCK_H
#define VRZ_BUNDLELOCK_H

#include <QString>
#include <QtGlobal>

#include <functional>

namespace vrz {

// How a run waits for a bundle that another run holds.
struct LockWaiting
{
    // Asked once, when the bundle is found held, with the reason in a person's words; false: give up
    // at once with that reason (the window cannot block), true: wait.
    std::function<bool(const QString &reason)> wait;
    // Asked whenever a wait is interrupted by a signal; false stops waiting (Ctrl+C).
    std::function<bool()> keepWaiting;
};

// The lock of one bundle file for a whole read-modify-write, shared by every run of vrzbundle and
// of the window: exclusive for a run that writes the file (and read it first, when it is its
// source), shared for one that only reads it as the source of a bundle written elsewhere. It is
// a hidden file beside the bundle, ".NAME.vrzlock", held with flock, so it goes with a process that
// dies; it is removed when released, and a run that finds it removed under it takes a new one.
// The bundle need not exist yet (an output). A link is followed: the lock is the file's it leads to.
class BundleLock
{
public:
    enum class Mode { Shared, Exclusive };

    BundleLock() = default;
    ~BundleLock();
    BundleLock(const BundleLock &) = delete;
    BundleLock &operator=(const BundleLock &) = delete;

    // False with the reason when the lock cannot be made or taken: another run holds it and
    // waiting.wait said no, or the wait was stopped. A shared lock in a folder where no lock can be
    // made (read-only) is taken as held: nothing can write the bundle there either; so is any lock
    // on a file system that keeps none.
    // busy, when given, tells whether a failure was another run holding it.
    bool lock(const QString &bundlePath, Mode mode, const LockWaiting &waiting, QString *error = nullptr,
              bool *busy = nullptr);
    void release();
    bool isHeld() const { return m_Held; }
    Mode mode() const { return m_Mode; }
    // The bundle the lock is for, links resolved; empty when none is held.
    QString bundlePath() const { return m_Bundle; }

    // Where the bundle path names is locked: the file a link leads to, in its folder's own name.
    static QString resolvedPath(const QString &bundlePath);

private:
    int m_Fd = -1;
    bool m_Held = false;
    Mode m_Mode = Mode::Shared;
    QByteArray m_LockFile;
    QString m_Bundle;
};

// The locks a rebuild of source into target holds from before it reads source until target has
// its name: target exclusive; source shared, or nothing more when they are one file. Taken in the
// order of their paths, so that two runs each waiting for the other's cannot happen. Once they are
// taken, the work folders that killed runs into target left beside it are removed: no live run
// can own one then (a run that reads the bundle to write elsewhere holds it shared).
class RebuildLocks
{
public:
    bool take(const QString &source, const QString &target, const LockWaiting &waiting, QString *error = nullptr);
    void release();
    // Whether the last take failed because another run holds one of the two.
    bool wasBusy() const { return m_Busy; }
    // Whether path is held exclusively here.
    bool holdsForWriting(const QString &path) const;

private:
    BundleLock m_First;
    BundleLock m_Second;
    bool m_Busy = false;
};

// Work folders of saves and replace runs are ".NAME.vrzreplace-XXXXXX" beside the bundle NAME, or
// ".vrzreplace-XXXXXX" where NAME leaves no room for the longer name.
inline constexpr char kWorkFolderMark[] = ".vrzreplace-";
bool isWorkFolderOf(const QString &entryName, const QString &bundleName, bool shortNamesToo);
// Removes from folder the work folders of bundleName that killed runs left. Safe only for a run
// that holds bundleName's lock for writing, or (shortNamesToo) the folder alone (FolderClaim).
void removeLeftoverWorkFolders(const QString &folder, const QString &bundleName, bool shortNamesToo);
// A folder and everything in it, links not followed.
void removeFolderTree(const QByteArray &nativeFolder);

} // namespace vrz

#endif
