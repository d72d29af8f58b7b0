#ifndef VRZ_ATOMICFILE_H
#define VRZ_ATOMICFILE_H

#include <QString>
#include <QtGlobal>

#include <initializer_list>

struct ByteRun
{
    const void *data;
    qint64 size;
};

// Writes the runs one after the other into path, all or nothing: a failed or short write leaves
// no partial file, and an existing file keeps its old contents.
bool writeFileAtomically(const QString &path, std::initializer_list<ByteRun> runs);

#endif
