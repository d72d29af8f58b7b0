#include "container/atomicfile.h"

#include <QDir>
#include <QFileInfo>

#include "container/inputfile.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrz {

namespace {

struct FileId
{
    dev_t device;
    ino_t inode;
    bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
};

// Several BundleFiles may read the same file, so a file stays protected until the last one closes.
std::mutex g_ProtectedMutex;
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

namespace {

constexpr int kBufferSize = 64 * 1024;

// New files get the usual permissions, as an ordinary open() would give them.
mode_t creationMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return mode_t(0666) & ~mask;
    }();
    return mode;
}

} // namespace

AtomicFile::AtomicFile(const QString &path)
    : m_Path(path)
{
}

AtomicFile::~AtomicFile()
{
    cancel();
}

bool AtomicFile::isTemporaryName(const QString &fileName)
{
    const int at = fileName.lastIndexOf(QLatin1String(".vrzpart-"));
    return fileName.startsWith(QLatin1Char('.')) && at > 0 && fileName.size() - at == 9 + 6;
}

bool AtomicFile::failed(QString *error, const QString &reason)
{
    cancel();
    if (error)
        *error = QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(m_Path), reason);
    return false;
}

bool AtomicFile::open(QString *error)
{
    if (m_Path.isEmpty())
        return failed(error, QStringLiteral("no file name given"));
    const QString refused = protectedTargetReason(m_Path);
    if (!refused.isEmpty())
        return failed(error, refused);
    // A link is kept and the file it leads to is replaced, as editors do.
    const QFileInfo info(m_Path);
    m_Target = m_Path;
    if (info.isSymLink())
        m_Target = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    const QFileInfo target(m_Target);
    if (target.isDir())
        return failed(error, QStringLiteral("a folder of that name is in the way"));
    if (target.exists() && !target.isFile())
        return failed(error, QStringLiteral("it is not a regular file"));

    m_Temp = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                               + QStringLiteral(".vrzpart-XXXXXX"));
    m_Fd = ::mkostemp(m_Temp.data(), O_CLOEXEC);
    if (m_Fd < 0) {
        const int e = errno;
        m_Temp.clear();
        return failed(error, systemErrorText(e));
    }
    // The new file takes the old one's permissions, or those a plain new file would get.
    struct stat st;
    const mode_t mode =
        ::stat(QFile::encodeName(m_Target).constData(), &st) == 0 ? (st.st_mode & 07777) : creationMode();
    ::fchmod(m_Fd, mode);
    return true;
}

bool AtomicFile::writeAll(const char *data, qint64 size, QString *error)
{
    while (size > 0) {
        const ssize_t n = ::write(m_Fd, data, size_t(std::min<qint64>(size, qint64(1) << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(error, n < 0 ? systemErrorText(errno) : QStringLiteral("nothing could be written"));
        data += n;
        size -= n;
    }
    return true;
}

bool AtomicFile::write(const void *data, qint64 size, QString *error)
{
    if (m_Fd < 0)
        return failed(error, QStringLiteral("the file is not open"));
    if (size <= 0)
        return true;
    if (m_Buffer.size() + size <= kBufferSize) {
        m_Buffer.append(static_cast<const char *>(data), int(size));
        return true;
    }
    return flush(error) && writeAll(static_cast<const char *>(data), size, error);
}

bool AtomicFile::flush(QString *error)
{
    if (m_Fd < 0)
        return failed(error, QStringLiteral("the file is not open"));
    const QByteArray pending = m_Buffer;
    m_Buffer.clear();
    return writeAll(pending.constData(), pending.size(), error);
}

int AtomicFile::handle() const
{
    return m_Fd;
}

bool AtomicFile::commit(QString *error)
{
    if (!flush(error))
        return false;
    // The data must be on disk before the name points at it, or a crash could leave an empty file
    // where the old one was.
    if (::fdatasync(m_Fd) != 0)
        return failed(error, systemErrorText(errno));
    const int fd = m_Fd;
    m_Fd = -1;
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(m_Temp.constData());
        m_Temp.clear();
        return failed(error, systemErrorText(e));
    }
    if (::rename(m_Temp.constData(), QFile::encodeName(m_Target).constData()) != 0) {
        const int e = errno;
        ::unlink(m_Temp.constData());
        m_Temp.clear();
        return failed(error, systemErrorText(e));
    }
    m_Temp.clear();
    return true;
}

void AtomicFile::cancel()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
    if (!m_Temp.isEmpty()) {
        ::unlink(m_Temp.constData());
        m_Temp.clear();
    }
    m_Buffer.clear();
}

bool writeFileAtomically(const QString &path, std::initializer_list<ByteRun> runs, QString *error)
{
    AtomicFile file(path);
    if (!file.open(error))
        return false;
    for (const ByteRun &run : runs) {
        if (!file.write(run.data, run.size, error))
            return false;
    }
    return file.commit(error);
}

} // namespace vrz
