#ifndef VRZ_QTMAPPEDFILE_H
#define VRZ_QTMAPPEDFILE_H

#include <QFile>

// A file mapped read-only and whole when it is constructed. Offsets in a bundle are 32-bit, so a
// file of 4 GiB or more is not mapped at all (isMapped() is false).
class QtMappedFile : public QFile
{
    Q_OBJECT
public:
    explicit QtMappedFile(const QString &path);
    ~QtMappedFile() override;

    bool isMapped() const { return m_Data != nullptr; }
    // Copies count bytes at the cursor and advances it. A range outside the view copies nothing
    // and returns -1, so a caller's slip can never read past the mapping.
    int readBytes(void *dst, int count);
    const uchar *pointerAt(quint32 offset) const { return m_Data + offset; }
    quint32 mappedSize() const { return m_Size; }
    // Tells the kernel the view will be read front to back (a whole-file copy), so it reads ahead.
    void adviseSequential() const;

private:
    uchar *m_Data = nullptr;
    qint32 m_Pos = 0;
    quint32 m_Size = 0;
};

#endif
