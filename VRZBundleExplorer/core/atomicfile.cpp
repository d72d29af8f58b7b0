/*
 * Replaces a file whole or leaves it as it was, and refuses to replace a file registered as being
 * read. Data goes to QSaveFile's temporary between open and commit; a failed step, or destruction
 * before commit, discards it. The registry of source files is shared by the whole process under
 * one mutex and compares device and inode, so open also catches a source reached under another
 * name.
 */
#include "atomicfile.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

struct FileId
{
    dev_t device;
    ino_t inode;
    bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
};

// Several BundleFiles may read the same file, so a file stays protected until the last one closes.
std::mutex g_ProtectedMutex;
// Holds one entry per protect call, duplicates included: two readers of one file add two entries,
// and the first to close removes one, leaving the file protected.
std::vector<FileId> g_Protected;

bool idOfDescriptor(int fd, FileId *id)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

} // namespace

void protectSourceFile(int fd)
{
    FileId id;
    if (!idOfDescriptor(fd, &id))
        return;
    std::lock_guard<std::mutex> lock(g_ProtectedMutex);
    g_Protected.push_back(id);
}

// Call this while fd is still open: the entry is found through fstat, so a descriptor already
// closed would leave the file protected.
void unprotectSourceFile(int fd)
{
    FileId id;
    if (!idOfDescriptor(fd, &id))
        return;
    std::lock_guard<std::mutex> lock(g_ProtectedMutex);
    for (auto it = g_Protected.begin(); it != g_Protected.end(); ++it) {
        if (*it == id) {
            g_Protected.erase(it);
            return;
        }
    }
}

QString protectedTargetReason(const QString &path)
{
    // stat follows links: a name that leads to the bundle is the bundle.
    struct stat st;
    // A failed stat, as for a file yet to be created, gives no reason to refuse.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    const FileId id{st.st_dev, st.st_ino};
    std::lock_guard<std::mutex> lock(g_ProtectedMutex);
    for (const FileId &p : g_Protected) {
        if (p == id)
            return QStringLiteral("it is the bundle being read");
    }
    return QString();
}

AtomicFile::AtomicFile(const QString &path)
    : m_Path(path)
    , m_File(path)
{
}

AtomicFile::~AtomicFile()
{
    cancel();
}

// Drops the temporary before reporting, so a write, flush or commit tried after an error finds the
// file not open. Returns false so that callers can pass the result straight on.
bool AtomicFile::failed(QString *error, const QString &reason)
{
    cancel();
    if (error)
        *error = QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(m_Path), reason);
    return false;
}

bool AtomicFile::open(QString *error)
{
    const QString refused = protectedTargetReason(m_Path);
    if (!refused.isEmpty())
        return failed(error, refused);
    if (QFileInfo(m_Path).isDir())
        return failed(error, QStringLiteral("a folder of that name is in the way"));
    if (!m_File.open(QIODevice::WriteOnly))
        return failed(error, m_File.errorString());
    m_Open = true;
    return true;
}

bool AtomicFile::write(const void *data, qint64 size, QString *error)
{
    if (!m_Open)
        return failed(error, QStringLiteral("the file is not open"));
    // An empty run succeeds without its pointer being used, so data may be null when size is 0.
    if (size <= 0)
        return true;
    if (m_File.write(static_cast<const char *>(data), size) != size || m_File.error() != QFileDevice::NoError)
        return failed(error, m_File.errorString());
    return true;
}

bool AtomicFile::flush(QString *error)
{
    if (!m_Open)
        return failed(error, QStringLiteral("the file is not open"));
    // QSaveFile's commit flushes its buffer without looking at the result: a short last write would
    // be renamed over the old file. Flushing here first is what catches it.
    if (!m_File.flush() || m_File.error() != QFileDevice::NoError)
        return failed(error, m_File.errorString());
    return true;
}

int AtomicFile::handle() const
{
    return m_Open ? m_File.handle() : -1;
}

bool AtomicFile::commit(QString *error)
{
    if (!flush(error))
        return false;
    // Cleared before the rename: if that fails, the cancel inside failed must not commit a second
    // time.
    m_Open = false;
    if (!m_File.commit()) {
        const QString reason = m_File.errorString();
        return failed(error, reason.isEmpty() ? QStringLiteral("the file could not be completed") : reason);
    }
    return true;
}

void AtomicFile::cancel()
{
    if (m_Open) {
        m_File.cancelWriting();
        m_File.commit(); // after cancelWriting this only removes the temporary file
        m_Open = false;
    }
}

bool writeFileAtomically(const QString &path, std::initializer_list<ByteRun> runs, QString *error)
{
    AtomicFile file(path);
    if (!file.open(error))
        return false;
    // The early returns need no cleanup, as the failing call has already cancelled the file.
    for (const ByteRun &run : runs) {
        if (!file.write(run.data, run.size, error))
            return false;
    }
    return file.commit(error);
}
