#ifndef VRZ_INPUTFILE_H
#define VRZ_INPUTFILE_H

#include <QString>

class QFile;

namespace vrz {

// Opens path for reading into file only when it is a regular file. A FIFO, a device or a socket
// would block a read or never end, so it is refused without ever blocking: the name is opened once,
// non-blocking, what it leads to is looked at through that descriptor, and file reads that same
// descriptor (file.fileName() is then empty: keep path for messages). The error names the cause in
// a person's words: "No such file or directory", "not a regular file (a FIFO)", "it is a folder".
bool openRegularFile(QFile &file, const QString &path, QString *error = nullptr);
// The same with path = file.fileName().
bool openRegularFile(QFile &file, QString *error = nullptr);

// Whether path leads to a regular file, with the same words as openRegularFile otherwise.
bool isRegularFile(const QString &path, QString *error = nullptr);

// A file name as the system holds it, and back. Names are bytes, not always UTF-8: a byte that is
// not part of valid UTF-8 becomes a lone surrogate U+DC80-U+DCFF, which valid UTF-8 never yields,
// and turns back into that byte, so every name survives the trip. Qt's own conversion replaces such
// bytes with U+FFFD and so names another file; every name that reaches the system goes through here.
QString pathFromNative(const QByteArray &name);
QByteArray nativePath(const QString &path);

// Makes the folder path and every missing folder above it, as "mkdir -p" does. False with the
// system's reason for the folder that could not be made ("Not a directory" when a file is in the way).
bool makeFolders(const QString &path, QString *error = nullptr);

// For the very start of a program, before anything opens a file: each of descriptors 0, 1 and 2
// that is closed is opened on /dev/null, so that no file the program opens can take its number and
// receive its messages. Returns which were closed: bit n for descriptor n.
unsigned openClosedStandardDescriptors();

// The system's text for an errno value.
QString systemErrorText(int errorNumber);

} // namespace vrz

#endif
