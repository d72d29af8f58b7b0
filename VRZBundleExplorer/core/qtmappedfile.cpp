/*
 * Maps a whole file into memory for reading, with a cursor for copying from the view; a failed
 * open or map leaves an unmapped object rather than an error.
 */
#include "qtmappedfile.h"

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

QtMappedFile::QtMappedFile(const QString &path)
    : QFile(path)
{
    if (!open(QIODevice::ReadOnly))
        return;
    const qint64 size = QFile::size();
    if (size <= 0 || size > qint64(0xFFFFFFFFu))
        return;
    m_Size = quint32(size);
    m_Data = map(0, size);
    if (!m_Data)
        m_Size = 0;
}

QtMappedFile::~QtMappedFile()
{
    if (m_Data)
        unmap(m_Data);
    close();
}

int QtMappedFile::readBytes(void *dst, int count)
{
    // Summed in 64 bits so that a large cursor plus count cannot wrap round and pass the check.
    // The cursor stays put on failure.
    if (!m_Data || count < 0 || m_Pos < 0 || quint64(m_Pos) + quint64(count) > m_Size)
        return -1;
    std::memcpy(dst, m_Data + m_Pos, size_t(count));
    m_Pos += count;
    return count;
}

void QtMappedFile::adviseSequential() const
{
#ifdef Q_OS_UNIX
    if (m_Data) {
        // The view starts on a page boundary (QFile::map of offset 0).
        ::madvise(m_Data, m_Size, MADV_SEQUENTIAL);
        ::madvise(m_Data, m_Size, MADV_WILLNEED);
    }
#endif
}
