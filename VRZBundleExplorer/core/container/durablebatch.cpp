#include "container/durablebatch.h"

#include "container/inputfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vrz {

namespace {

QString writeFailure(const PendingFile &file, const QString &reason)
{
    return QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(file.path), reason);
}

QByteArray folderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The data of every file on the file system that holds folder, on disk: one wait for all of them.
int flushFileSystem(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
#ifdef __linux__
    const int result = ::syncfs(fd);
#else
    ::sync();
    const int result = ::fsync(fd);
#endif
    const int e = result != 0 ? errno : 0;
    ::close(fd);
    return e;
}

// A folder's new entries on disk. A folder that cannot be synced (some file systems refuse) still
// holds the renamed files: the data is durable, at worst a name falls back to the old file's.
void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

DurableBatch::~DurableBatch()
{
    for (const PendingFile &file : m_Files)
        ::unlink(file.temp.constData());
}

int DurableBatch::add(PendingFile file)
{
    m_Bytes += file.size;
    m_Files.push_back(std::move(file));
    return int(m_Files.size()) - 1;
}

std::vector<QString> DurableBatch::commit()
{
    std::vector<PendingFile> files = std::exchange(m_Files, {});
    m_Bytes = 0;
    std::vector<QString> results(files.size());
    if (files.empty())
        return results;

    std::set<QByteArray> folders;
    for (const PendingFile &file : files)
        folders.insert(folderOf(file.temp));
    int flushError = 0;
    for (const QByteArray &folder : folders) {
        if (const int e = flushFileSystem(folder))
            flushError = e;
    }
    // Nothing may be renamed over an old file before its data is known to be on disk: if the
    // flush failed, every file of the batch failed, and the old files stay.
    for (size_t i = 0; i < files.size(); ++i) {
        const PendingFile &file = files[i];
        if (flushError != 0) {
            results[i] = writeFailure(file, systemErrorText(flushError));
            ::unlink(file.temp.constData());
        } else if (::rename(file.temp.constData(), file.target.constData()) != 0) {
            results[i] = writeFailure(file, systemErrorText(errno));
            ::unlink(file.temp.constData());
        }
    }
    if (flushError == 0) {
        for (const QByteArray &folder : folders)
            syncFolder(folder);
    }
    return results;
}

int removeLeftoverTemporaries(const QString &dir, const std::function<bool(const QString &name)> &matches)
{
    // Read by the folder's own bytes, so a name that is not UTF-8 is found and removed too.
    QByteArray folder = nativePath(dir);
    if (folder.isEmpty())
        folder = ".";
    DIR *entries = ::opendir(folder.constData());
    if (!entries)
        return 0;
    if (!folder.endsWith('/'))
        folder += '/';
    int removed = 0;
    while (const dirent *entry = ::readdir(entries)) {
        const QString name = pathFromNative(QByteArray(entry->d_name));
        if (!AtomicFile::isTemporaryName(name) || (matches && !matches(name)))
            continue;
        if (::unlink((folder + entry->d_name).constData()) == 0)
            ++removed;
    }
    ::closedir(entries);
    return removed;
}

FolderClaim::FolderClaim(const QString &dir, const std::function<void()> &cleanup)
{
    const QByteArray folder = dir.isEmpty() ? QByteArray(".") : nativePath(dir);
    m_Fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_Fd < 0)
        return;
    if (::flock(m_Fd, LOCK_EX | LOCK_NB) == 0) {
        if (cleanup)
            cleanup();
        ::flock(m_Fd, LOCK_SH);
        return;
    }
    // Another run is writing here: its files stay, and the leftovers wait for a run on its own.
    // A shared lock waits only while some run is cleaning, which is short.
    while (::flock(m_Fd, LOCK_SH) != 0 && errno == EINTR) {
    }
}

FolderClaim::~FolderClaim()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

} // namespace vrz
