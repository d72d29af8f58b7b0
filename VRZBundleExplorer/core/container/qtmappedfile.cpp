/*
 * Opens, measures and maps a bundle in the constructor, leaving a reason in m_OpenError when a
 * step fails. A non-null m_Data marks success, and both read methods refuse without it. readBytes
 * adds a cursor on top of readAt, which copies from the descriptor rather than from the mapping
 * and checks ranges against the size recorded at open.
 */
#include "container/qtmappedfile.h"

#include "container/atomicfile.h"
#include "container/inputfile.h"

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vrz {

QtMappedFile::QtMappedFile(const QString &path)
    : QFile(path)
{
    if (!openRegularFile(*this, &m_OpenError))
        return;
    const qint64 size = QFile::size();
    if (size <= 0) {
        m_OpenError = QStringLiteral("the file is empty");
        return;
    }
    // The largest accepted size is 4294967295 bytes, so the cast to quint32 below loses nothing.
    if (size > qint64(0xFFFFFFFFu)) {
        m_OpenError = QStringLiteral("the file has %1 bytes: 4 GiB or more, which a bundle's 32-bit offsets cannot "
                                     "address")
                          .arg(size);
        return;
    }
    m_Size = quint32(size);
    m_Data = map(0, size);
    if (!m_Data) {
        // Reset so that mappedSize() does not report bytes that are not mapped.
        m_Size = 0;
        m_OpenError = QStringLiteral("the file could not be mapped: %1").arg(errorString());
        return;
    }
    protectSourceFile(handle());
}

QtMappedFile::~QtMappedFile()
{
    if (m_Data) {
        // Pairs with the call at the end of the constructor, made only when mapping succeeded. It
        // must come before close(), after which handle() no longer gives the descriptor.
        unprotectSourceFile(handle());
        unmap(m_Data);
    }
    close();
}

int QtMappedFile::readBytes(void *dst, int count)
{
    // Negative values are refused before the casts, which would turn them into huge ones; the sum
    // is taken in 64 bits so it cannot wrap.
    if (!m_Data || count < 0 || m_Pos < 0 || quint64(m_Pos) + quint64(count) > m_Size)
        return -1;
    if (!readAt(quint64(m_Pos), dst, quint64(count)))
        return -1;
    // The cursor moves only after the whole range was read, so a failed read can be repeated from
    // the same place.
    m_Pos += count;
    return count;
}

bool QtMappedFile::readAt(quint64 offset, void *dst, quint64 count, QString *error) const
{
    // The last test catches a sum that wraps: offset 2^64-1 with count 2 gives 1, which would pass
    // the size test.
    if (!m_Data || offset + count > m_Size || offset + count < offset) {
        if (error)
            *error = QStringLiteral("%1 bytes at offset %2 lie outside the file, which has %3")
                         .arg(count)
                         .arg(offset)
                         .arg(m_Size);
        return false;
    }
    auto *out = static_cast<char *>(dst);
    const int fd = handle();
    while (count > 0) {
        // One call moves at most about 2 GiB on Linux; asking for less keeps every platform happy.
        const size_t piece = size_t(qMin<quint64>(count, quint64(1) << 30));
        // pread takes its own offset and leaves the descriptor's position alone. It may return
        // fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::pread(fd, out, piece, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file inside a range that fitted at open, so the file has shrunk; fstat
        // supplies its present size for the message.
        if (n <= 0) {
            if (error) {
                if (n < 0) {
                    *error = QStringLiteral("the bundle file could not be read: %1").arg(systemErrorText(errno));
                } else {
                    struct stat st;
                    const qint64 now = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
                    *error = now >= 0 ? QStringLiteral("the bundle file changed on disk: it now has %1 bytes, "
                                                       "%2 when it was opened")
                                            .arg(now)
                                            .arg(m_Size)
                                      : QStringLiteral("the bundle file changed on disk");
                }
            }
            return false;
        }
        out += n;
        offset += quint64(n);
        count -= quint64(n);
    }
    return true;
}

} // namespace vrz
