/*
 * Guards a bundle file with a lock file beside it and clears the work folders that killed runs
 * left. A path is first resolved through links, and the lock file's name is derived from the
 * result, so different routes to one bundle meet at one lock. BundleLock opens, locks and then
 * rechecks that file, and release undoes it. RebuildLocks combines two such locks in path order
 * and sweeps leftovers only once both are held.
 */
#include "container/bundlelock.h"

#include "container/failure.h"
#include "container/inputfile.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <cerrno>
#include <vector>

#include <dirent.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrz {

namespace {

// ".NAME.vrzlock" beside the bundle; a name too long to take the 9 more bytes gets a short one
// made from it, so that every run still finds the same lock.
QByteArray lockFileOf(const QString &resolved)
{
    // The limit counts bytes of the native name, not characters: a 246-byte name gives exactly
    // 255, while one of 247 falls back to 16 hex digits of its hash, 25 bytes in all.
    const QFileInfo info(resolved);
    const QByteArray folder = nativePath(info.path());
    const QByteArray name = nativePath(info.fileName());
    if (name.size() + 9 <= 255)
        return folder + "/." + name + ".vrzlock";
    return folder + "/.vrzlock-" + QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(16);
}

const QLatin1String kWorkMark(kWorkFolderMark);

// Callback for nftw. With FTW_DEPTH a folder arrives after its contents, so remove finds it
// already empty; a nonzero result ends the walk there.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

// True while path still names the very file fd has open. lstat keeps a link at that name from
// counting as the file it leads to; a missing path gives false.
bool sameFile(int fd, const QByteArray &path)
{
    struct stat a;
    struct stat b;
    return ::fstat(fd, &a) == 0 && ::lstat(path.constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

BundleLock::~BundleLock()
{
    release();
}

QString BundleLock::resolvedPath(const QString &bundlePath)
{
    // An output that does not exist yet has no canonical path of its own, so its folder is
    // resolved and the file name appended; if the folder is missing too, the plain absolute path
    // serves.
    const QFileInfo info(bundlePath);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

bool BundleLock::lock(const QString &bundlePath, Mode mode, const LockWaiting &waiting, QString *error, bool *busy)
{
    // One object holds one lock at most: whatever it held is given up even if the new attempt
    // fails.
    release();
    if (busy)
        *busy = false;
    const QString resolved = resolvedPath(bundlePath);
    const QString name = QFileInfo(resolved).fileName();
    const QByteArray lockFile = lockFileOf(resolved);
    const int operation = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    bool asked = false;
    // Each pass opens the name afresh, because a lock can be won on a file that its last holder
    // has just unlinked. Keeping that one would let a third run create a new file under the same
    // name and lock it too, leaving two holders.
    for (;;) {
        // Never through a link or into a FIFO someone put at the lock's name.
        const int fd = ::open(lockFile.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                              0644);
        if (fd < 0) {
            const int e = errno;
            if (mode == Mode::Shared && (e == EACCES || e == EROFS || e == EPERM)) {
                // Held without a descriptor: m_Fd stays -1, so release has no file to unlock or
                // remove.
                m_Held = true;
                m_Mode = mode;
                m_Bundle = resolved;
                return true;
            }
            return fail(error, e == ELOOP ? QStringLiteral("cannot lock %1: a link is in the way of its lock file %2")
                                                .arg(name, pathFromNative(lockFile))
                                          : QStringLiteral("cannot lock %1: cannot make %2: %3")
                                                .arg(name, pathFromNative(lockFile), systemErrorText(e)));
        }
        // O_NOFOLLOW refuses links only; a FIFO or device still opens, so the type is checked on
        // the descriptor itself.
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail(error, QStringLiteral("cannot lock %1: %2 is not a regular file")
                                   .arg(name, pathFromNative(lockFile)));
        }
        // Tried without blocking first, so that waiting.wait can be asked before the run stalls.
        if (::flock(fd, operation | LOCK_NB) != 0) {
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP) {
                // A file system that keeps no locks: the check that the bundle is still the file
                // that was opened is then all that guards a save, which is better than no save.
                ::close(fd);
                ::unlink(lockFile.constData());
                m_Held = true;
                m_Mode = mode;
                m_Bundle = resolved;
                return true;
            }
            if (errno != EWOULDBLOCK) {
                const int e = errno;
                ::close(fd);
                return fail(error, QStringLiteral("cannot lock %1: %2").arg(name, systemErrorText(e)));
            }
            const QString held = QStringLiteral("another run is working on %1").arg(name);
            // asked outlives the passes of the outer loop, so a lock file replaced during the wait
            // does not bring the question up again.
            if (!asked) {
                asked = true;
                if (!waiting.wait || !waiting.wait(held)) {
                    ::close(fd);
                    if (busy)
                        *busy = true;
                    return fail(error, held);
                }
            }
            // Blocks until the holder lets go. Only a signal that interrupts the call gives
            // keepWaiting its turn; without that callback the wait simply resumes.
            while (::flock(fd, operation) != 0) {
                const int e = errno;
                if (e != EINTR) {
                    ::close(fd);
                    return fail(error, QStringLiteral("cannot lock %1: %2").arg(name, systemErrorText(e)));
                }
                if (waiting.keepWaiting && !waiting.keepWaiting()) {
                    ::close(fd);
                    return fail(error, QStringLiteral("stopped while waiting: %1").arg(held));
                }
            }
        }
        // The run that held it removed it on its way out: this one locks a new file.
        if (sameFile(fd, lockFile)) {
            m_Fd = fd;
            m_Held = true;
            m_Mode = mode;
            m_LockFile = lockFile;
            m_Bundle = resolved;
            return true;
        }
        ::close(fd);
    }
}

void BundleLock::release()
{
    // Skipped for a lock held without a file, and on a second release, which makes release
    // harmless to repeat.
    if (m_Fd >= 0) {
        // A shared lock is removed only by its last holder: one that can take it alone.
        const bool alone = m_Mode == Mode::Exclusive || ::flock(m_Fd, LOCK_EX | LOCK_NB) == 0;
        // Unlinked while still locked, before the close lets a waiter in; that waiter then sees
        // the name gone and starts over. The identity check spares a newer lock file under the
        // same name.
        if (alone && sameFile(m_Fd, m_LockFile))
            ::unlink(m_LockFile.constData());
        ::close(m_Fd);
    }
    m_Fd = -1;
    m_Held = false;
    m_LockFile.clear();
    m_Bundle.clear();
}

bool isWorkFolderOf(const QString &entryName, const QString &bundleName, bool shortNamesToo)
{
    // The exact length matters as much as the prefix: for "a.bin" only ".a.bin.vrzreplace-" plus
    // six characters matches.
    const QString mine = QLatin1Char('.') + bundleName + kWorkMark;
    return (entryName.startsWith(mine) && entryName.size() == mine.size() + 6)
           || (shortNamesToo && entryName.startsWith(kWorkMark) && entryName.size() == kWorkMark.size() + 6);
}

void removeFolderTree(const QByteArray &nativeFolder)
{
    ::nftw(nativeFolder.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void removeLeftoverWorkFolders(const QString &folder, const QString &bundleName, bool shortNamesToo)
{
    const QByteArray native = nativePath(folder);
    DIR *entries = ::opendir(native.constData());
    if (!entries)
        return;
    // Paths are gathered first and deleted after closedir, so the folder does not change while it
    // is being read.
    std::vector<QByteArray> leftovers;
    while (const dirent *entry = ::readdir(entries)) {
        // Some file systems report no entry type; those entries are judged by name alone.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        if (isWorkFolderOf(pathFromNative(QByteArray(entry->d_name)), bundleName, shortNamesToo))
            leftovers.push_back(native + '/' + entry->d_name);
    }
    ::closedir(entries);
    for (const QByteArray &path : leftovers)
        removeFolderTree(path);
}

bool RebuildLocks::take(const QString &source, const QString &target, const LockWaiting &waiting, QString *error)
{
    release();
    m_Busy = false;
    const QString s = BundleLock::resolvedPath(source);
    const QString t = BundleLock::resolvedPath(target);
    // Alone on target now: the work folders named after it are what killed runs left.
    const auto clean = [&t] {
        const QFileInfo info(t);
        // Short names carry no bundle name, so nothing shows that such a folder belongs to this
        // target; they are left alone.
        removeLeftoverWorkFolders(info.path(), info.fileName(), false);
        return true;
    };
    // Two flock locks through separate opens conflict even within one process, so a shared and an
    // exclusive one on the same file would block each other.
    if (s == t)
        return m_First.lock(t, BundleLock::Mode::Exclusive, waiting, error, &m_Busy) && clean();
    // With source /a/x and target /b/y, /a/x is locked first, shared; a rebuild the other way
    // round also begins with /a/x, exclusive.
    const bool sourceFirst = s < t;
    const auto mode = [&](bool isSource) {
        return isSource ? BundleLock::Mode::Shared : BundleLock::Mode::Exclusive;
    };
    bool secondBusy = false;
    if (!m_First.lock(sourceFirst ? s : t, mode(sourceFirst), waiting, error, &m_Busy)
        || !m_Second.lock(sourceFirst ? t : s, mode(!sourceFirst), waiting, error, &secondBusy)) {
        // If the first lock fails the second is never tried. If the second fails, release gives
        // the first back, so no half-taken pair remains.
        m_Busy = m_Busy || secondBusy;
        release();
        return false;
    }
    return clean();
}

void RebuildLocks::release()
{
    m_Second.release();
    m_First.release();
}

bool RebuildLocks::holdsForWriting(const QString &path) const
{
    // Resolved the same way as the stored path, so asking through a link finds the lock on the
    // file behind it.
    const QString resolved = BundleLock::resolvedPath(path);
    for (const BundleLock *lock : {&m_First, &m_Second}) {
        if (lock->isHeld() && lock->mode() == BundleLock::Mode::Exclusive && lock->bundlePath() == resolved)
            return true;
    }
    return false;
}

} // namespace vrz
