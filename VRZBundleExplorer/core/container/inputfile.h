#ifndef VRZ_INPUTFILE_H
#define VRZ_INPUTFILE_H

#include <QString>

class QFile;

namespace vrz {

// Opens file (its fileName()) for reading only when it is a regular file. A FIFO, a device or a
// socket would block a read or never end, so it is refused without ever blocking: the name is
// opened non-blocking and what it leads to is looked at through the descriptor before the file is
// opened for reading; the file then opened must be the one that was looked at. The error names the cause in a person's words:
// "No such file or directory", "not a regular file (a FIFO)", "it is a folder".
bool openRegularFile(QFile &file, QString *error = nullptr);

// Whether path leads to a regular file, with the same words as openRegularFile otherwise.
bool isRegularFile(const QString &path, QString *error = nullptr);

// The system's text for an errno value.
QString systemErrorText(int errorNumber);

} // namespace vrz

#endif
