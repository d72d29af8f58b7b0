#include "container/durablebatch.h"

#include "container/inputfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <set>

#include <fcntl.h>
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

int removeLeftoverTemporaries(const QString &dir)
{
    const QDir folder(dir);
    int removed = 0;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (AtomicFile::isTemporaryName(name) && QFile::remove(folder.filePath(name)))
            ++removed;
    }
    return removed;
}

} // namespace vrz
