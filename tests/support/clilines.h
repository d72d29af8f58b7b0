#ifndef VRZ_TEST_CLILINES_H
#define VRZ_TEST_CLILINES_H

// What the command-line tables compare: the lines a command printed and the files it left.

#include <QString>
#include <QStringList>

namespace fixtures {

// text split into lines, without the empty one after a final line feed.
QStringList lines(const QString &text);
// Exact lines, except that a last expected line of only * matches whatever follows, and a * inside a
// line stands for any text. A mismatch fails the running test, naming the stream.
void compareLines(const QStringList &actual, const QStringList &expected, const char *stream);
// Every file below dir, hidden ones too, as sorted paths relative to it.
QStringList filesUnder(const QString &dir);
// The files below dir that before did not list.
QStringList filesAdded(const QString &dir, const QStringList &before);
// The names of a table's "path" or "path=size" file entries, sorted.
QStringList fileNames(const QStringList &files);

} // namespace fixtures

#endif
