#include "atomicfile.h"

#include <QSaveFile>

bool writeFileAtomically(const QString &path, std::initializer_list<ByteRun> runs)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const ByteRun &run : runs) {
        if (run.size <= 0)
            continue;
        if (file.write(static_cast<const char *>(run.data), run.size) != run.size) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}
