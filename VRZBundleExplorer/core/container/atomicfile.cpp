#include "container/atomicfile.h"

#include <QDir>
#include <QFileInfo>

#include "container/inputfile.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>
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

namespace {

bool isProtected(const FileId &id)
{
    std::lock_guard<std::mutex> lock(g_ProtectedMutex);
    return std::find(g_Protected.begin(), g_Protected.end(), id) != g_Protected.end();
}

} // namespace

QString protectedTargetReason(const QString &path)
{
    // stat follows links: a name that leads to the bundle is the bundle.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return isProtected({st.st_dev, st.st_ino}) ? QStringLiteral("it is the bundle being read") : QString();
}

namespace {

constexpr int kBufferSize = 64 * 1024;
constexpr qint64 kStartWritebackFrom = 64 * 1024;

mode_t umaskBits()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

// New files get the usual permissions, as an ordinary open() would give them.
mode_t creationMode()
{
    return mode_t(0666) & ~umaskBits();
}

// Six letters or digits, as mkstemp would choose them, from a generator each thread seeds once.
QByteArray temporarySuffix()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    quint64 bits = generator();
    QByteArray suffix(6, '\0');
    for (char &c : suffix) {
        c = kChars[bits % 62];
        bits /= 62;
    }
    return suffix;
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
    // One look at the name, and a second only through a link: a batch opens thousands of these,
    // and on a virtual machine every system call counts.
    const QByteArray name = QFile::encodeName(m_Path);
    struct stat st;
    bool exists = ::lstat(name.constData(), &st) == 0;
    m_Target = m_Path;
    if (exists && S_ISLNK(st.st_mode)) {
        // A link is kept and the file it leads to is replaced, as editors do.
        exists = ::stat(name.constData(), &st) == 0;
        const QFileInfo info(m_Path);
        m_Target = exists ? info.canonicalFilePath() : info.symLinkTarget();
    }
    if (exists && isProtected({st.st_dev, st.st_ino}))
        return failed(error, QStringLiteral("it is the bundle being read"));
    if (exists && S_ISDIR(st.st_mode))
        return failed(error, QStringLiteral("a folder of that name is in the way"));
    if (exists && !S_ISREG(st.st_mode))
        return failed(error, QStringLiteral("it is not a regular file"));

    // The new file takes the old one's permissions, or those a plain new file would get.
    const mode_t mode = exists ? (st.st_mode & 07777) : creationMode();
    const QByteArray target = QFile::encodeName(m_Target);
    const int slash = target.lastIndexOf('/');
    const QByteArray prefix = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".vrzpart-";
    for (int attempt = 0; attempt < 100 && m_Fd < 0; ++attempt) {
        m_Temp = prefix + temporarySuffix();
        m_Fd = ::open(m_Temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_Fd < 0 && errno != EEXIST)
            break;
    }
    if (m_Fd < 0) {
        const int e = errno;
        m_Temp.clear();
        return failed(error, systemErrorText(e));
    }
    // open() took the umask off; an old file's permissions are kept whole.
    if ((mode & umaskBits()) != 0)
        ::fchmod(m_Fd, mode);
    m_Written = 0;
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
        m_Written += n;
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

namespace {
thread_local DeferredCommits *t_Deferred = nullptr;
} // namespace

DeferredCommits::DeferredCommits()
    : m_Outer(t_Deferred)
{
    t_Deferred = this;
}

DeferredCommits::~DeferredCommits()
{
    t_Deferred = m_Outer;
    for (const PendingFile &file : m_Files)
        ::unlink(file.temp.constData());
}

std::vector<PendingFile> DeferredCommits::take()
{
    return std::exchange(m_Files, {});
}

bool AtomicFile::finishPending(PendingFile *pending, QString *error)
{
    if (!flush(error))
        return false;
    // A big file's writeback starts now, so that the batch's one durable flush finds its data on
    // the way. A small file's is left to that flush, which writes many of them in one sweep: started
    // one by one, 10,000 small files cost more in system calls than the disk takes to write them.
    // Only advice: where it is not supported the flush still writes everything.
#ifdef __linux__
    if (m_Written >= kStartWritebackFrom)
        ::sync_file_range(m_Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    const qint64 size = m_Written;
    const int fd = m_Fd;
    m_Fd = -1;
    if (::close(fd) != 0)
        return failed(error, systemErrorText(errno));
    pending->temp = std::exchange(m_Temp, QByteArray());
    pending->target = QFile::encodeName(m_Target);
    pending->path = m_Path;
    pending->size = size;
    return true;
}

bool AtomicFile::commit(QString *error)
{
    if (t_Deferred) {
        PendingFile pending;
        if (!finishPending(&pending, error))
            return false;
        t_Deferred->add(std::move(pending));
        return true;
    }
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
