#ifndef VRZ_QTMAPPEDFILE_H
#define VRZ_QTMAPPEDFILE_H

#include <QFile>

namespace vrz {

// A bundle file, opened only when it is a regular file and mapped read-only and whole when it is
// constructed. Offsets in a bundle are 32-bit, so a file of 4 GiB or more is not mapped at all
// (isMapped() is false).
//
// Another program may cut the file short while it is open, and touching a mapped page past the
// new end kills the process. So the program reads through readAt and readBytes, which copy with
// pread and turn a file that shrank into an error; pointerAt is there for code that knows the
// file cannot change under it.
class QtMappedFile : public QFile
{
    Q_OBJECT
public:
    explicit QtMappedFile(const QString &path);
    ~QtMappedFile() override;

    bool isMapped() const { return m_Data != nullptr; }
    // Why the file is not mapped, in a person's words; empty when it is.
    QString openError() const { return m_OpenError; }
    // Copies count bytes at the cursor and advances it. A range outside the view, or one the file
    // no longer holds, copies nothing and returns -1.
    int readBytes(void *dst, int count);
    // Copies count bytes from offset. False with a reason when the range lies outside the size
    // seen at open, or the file no longer holds it.
    bool readAt(quint64 offset, void *dst, quint64 count, QString *error = nullptr) const;
    const uchar *pointerAt(quint32 offset) const { return m_Data + offset; }
    quint32 mappedSize() const { return m_Size; }

private:
    uchar *m_Data = nullptr;
    qint32 m_Pos = 0;
    quint32 m_Size = 0;
    QString m_OpenError;
};

} // namespace vrz

#endif
