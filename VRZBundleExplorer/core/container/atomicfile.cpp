#include "container/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "container/inputfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

enum class Protection { BundleBeingRead, CommandInput };

struct Protected
{
    FileId id;
    Protection why;
};

// Several readers may hold the same file, so a file stays protected until the last one lets go.
std::mutex g_ProtectedMutex;
std::vector<Protected> g_Protected;

bool idOfDescriptor(int fd, FileId *id)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

void protect(const FileId &id, Protection why)
{
    std::lock_guard<std::mutex> lock(g_ProtectedMutex);
    g_Protected.push_back({id, why});
}

void unprotect(const FileId &id, Protection why)
{
    std::lock_guard<std::mutex> lock(g_ProtectedMutex);
    for (auto it = g_Protected.begin(); it != g_Protected.end(); ++it) {
        if (it->id == id && it->why == why) {
            g_Protected.erase(it);
            return;
        }
    }
}

// Why a file must not be replaced, or empty. The bundle's own words win: they say more.
QString protectionReason(const FileId &id)
{
    std::lock_guard<std::mutex> lock(g_ProtectedMutex);
    QString reason;
    for (const Protected &p : g_Protected) {
        if (!(p.id == id))
            continue;
        if (p.why == Protection::BundleBeingRead)
            return QStringLiteral("it is the bundle being read");
        reason = QStringLiteral("it is an input of this command");
    }
    return reason;
}

} // namespace

void protectSourceFile(int fd)
{
    FileId id;
    if (idOfDescriptor(fd, &id))
        protect(id, Protection::BundleBeingRead);
}

void unprotectSourceFile(int fd)
{
    FileId id;
    if (idOfDescriptor(fd, &id))
        unprotect(id, Protection::BundleBeingRead);
}

ProtectedInputs::~ProtectedInputs()
{
    for (const auto &file : m_Files)
        unprotect({dev_t(file.first), ino_t(file.second)}, Protection::CommandInput);
}

void ProtectedInputs::add(int fd)
{
    FileId id;
    if (!idOfDescriptor(fd, &id))
        return;
    protect(id, Protection::CommandInput);
    m_Files.emplace_back(quint64(id.device), quint64(id.inode));
}

void ProtectedInputs::addPath(const QString &path)
{
    struct stat st;
    if (::stat(nativePath(path).constData(), &st) != 0)
        return;
    protect({st.st_dev, st.st_ino}, Protection::CommandInput);
    m_Files.emplace_back(quint64(st.st_dev), quint64(st.st_ino));
}

QString protectedTargetReason(const QString &path)
{
    // stat follows links: a name that leads to an input is that input.
    struct stat st;
    if (::stat(nativePath(path).constData(), &st) != 0)
        return QString();
    return protectionReason({st.st_dev, st.st_ino});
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

AtomicFile::AtomicFile(const QString &path, DeferredCommits *deferred)
    : m_Path(path)
    , m_Deferred(deferred)
{
}

AtomicFile::~AtomicFile()
{
    cancel();
}

bool AtomicFile::isTemporaryName(const QString &fileName)
{
    // ".vrzpart-XXXXXX" alone stands in for a name too long to carry the suffix.
    const int at = fileName.lastIndexOf(QLatin1String(".vrzpart-"));
    return fileName.startsWith(QLatin1Char('.')) && at >= 0 && fileName.size() - at == 9 + 6;
}

bool AtomicFile::failed(QString *error, const QString &reason)
{
    cancel();
    if (error)
        *error = QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(m_Path), reason);
    return false;
}

namespace {

// What a write to name replaces: the file itself, or the file a link at name leads to (a link is
// kept, as editors keep it). Refused, with the reason, when that is a file the program reads, a
// folder or anything but a regular file.
struct Target
{
    QByteArray path;
    bool exists = false;
    mode_t mode = 0;
};

bool resolveTarget(const QByteArray &name, Target *target, QString *reason)
{
    // One look at the name, and a second only through a link: a batch opens thousands of these,
    // and on a virtual machine every system call counts.
    struct stat st;
    target->exists = ::lstat(name.constData(), &st) == 0;
    target->path = name;
    if (target->exists && S_ISLNK(st.st_mode)) {
        target->exists = ::stat(name.constData(), &st) == 0;
        if (target->exists) {
            char *resolved = ::realpath(name.constData(), nullptr);
            if (resolved) {
                target->path = QByteArray(resolved);
                ::free(resolved);
            }
        } else {
            // A link to nothing yet: the file is made where the link points.
            QByteArray link(PATH_MAX, '\0');
            const ssize_t n = ::readlink(name.constData(), link.data(), size_t(link.size()));
            if (n > 0 && n < link.size()) {
                link.truncate(int(n));
                const int slash = name.lastIndexOf('/');
                target->path = link.startsWith('/') || slash < 0 ? link : name.left(slash + 1) + link;
            }
        }
    }
    if (!target->exists) {
        target->mode = creationMode();
        return true;
    }
    *reason = protectionReason({st.st_dev, st.st_ino});
    if (!reason->isEmpty())
        return false;
    if (S_ISDIR(st.st_mode)) {
        *reason = QStringLiteral("a folder of that name is in the way");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = QStringLiteral("it is not a regular file");
        return false;
    }
    // The new file takes the old one's permissions.
    target->mode = st.st_mode & 07777;
    return true;
}

} // namespace

bool AtomicFile::open(QString *error)
{
    if (m_Path.isEmpty())
        return failed(error, QStringLiteral("no file name given"));
    Target target;
    QString reason;
    if (!resolveTarget(nativePath(m_Path), &target, &reason))
        return failed(error, reason);
    m_Target = target.path;
    const mode_t mode = target.mode;
    const int slash = m_Target.lastIndexOf('/');
    const QByteArray folder = m_Target.left(slash + 1);
    QByteArray prefix = folder + '.' + m_Target.mid(slash + 1) + ".vrzpart-";
    for (int attempt = 0; attempt < 100 && m_Fd < 0; ++attempt) {
        m_Temp = prefix + temporarySuffix();
        m_Fd = ::open(m_Temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // A name near the system's limit has no room for the hidden temporary's 16 more bytes.
        if (m_Fd < 0 && errno == ENAMETOOLONG && prefix != folder + ".vrzpart-") {
            prefix = folder + ".vrzpart-";
            continue;
        }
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

bool AtomicFile::writeZeros(qint64 size, QString *error)
{
    if (size <= 0)
        return true;
    if (!flush(error))
        return false;
    const qint64 end = m_Written + size;
    if (::ftruncate(m_Fd, off_t(end)) != 0 || ::lseek(m_Fd, off_t(end), SEEK_SET) != off_t(end))
        return failed(error, systemErrorText(errno));
    m_Written = end;
    return true;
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

DeferredCommits::~DeferredCommits()
{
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
    pending->target = m_Target;
    pending->path = m_Path;
    pending->size = size;
    return true;
}

bool AtomicFile::commit(QString *error)
{
    if (m_Deferred) {
        PendingFile pending;
        if (!finishPending(&pending, error))
            return false;
        m_Deferred->add(std::move(pending));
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
    if (::rename(m_Temp.constData(), m_Target.constData()) != 0) {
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

bool placeFileAtomically(const QByteArray &from, const QString &path, QString *error)
{
    const auto failed = [&](const QString &reason) {
        ::unlink(from.constData());
        if (error)
            *error = QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    };
    Target target;
    QString reason;
    if (!resolveTarget(nativePath(path), &target, &reason))
        return failed(reason);
    if (::chmod(from.constData(), target.mode) != 0 || ::rename(from.constData(), target.path.constData()) != 0)
        return failed(systemErrorText(errno));
    return true;
}

bool copyFileAtomically(const QString &from, const QString &path, QString *error)
{
    QFile in;
    QString why;
    if (!openRegularFile(in, from, &why)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(from), why);
        return false;
    }
    AtomicFile out(path);
    if (!out.open(error))
        return false;
    QByteArray chunk;
    while (!(chunk = in.read(qint64(4) << 20)).isEmpty()) {
        if (!out.write(chunk.constData(), chunk.size(), error))
            return false;
    }
    if (in.error() != QFileDevice::NoError) {
        out.cancel();
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(from), in.errorString());
        return false;
    }
    return out.commit(error);
}

bool writeFileAtomically(const QString &path, std::initializer_list<ByteRun> runs, QString *error,
                         DeferredCommits *deferred)
{
    AtomicFile file(path, deferred);
    if (!file.open(error))
        return false;
    for (const ByteRun &run : runs) {
        if (!(run.data ? file.write(run.data, run.size, error) : file.writeZeros(run.size, error)))
            return false;
    }
    return file.commit(error);
}

} // namespace vrz
