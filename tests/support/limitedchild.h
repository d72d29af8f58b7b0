#ifndef VRZ_TEST_LIMITEDCHILD_H
#define VRZ_TEST_LIMITEDCHILD_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace fixtures {

// Runs work in a child process whose files may not grow past limit bytes (none when limit is
// negative), as a full quota or a small disk does it; SIGXFSZ is ignored so the write fails with
// EFBIG instead of killing the child. The limit and anything else work does stay in the child.
struct ChildResult
{
    bool exited = false; // the child ran work to its end
    bool ok = false;     // what work returned
    QString error;       // what work left in its argument
};
ChildResult runLimited(qint64 limit, const std::function<bool(QString *)> &work);

// The same with the child's address space limited too: to what it has mapped when work starts plus
// headroom bytes, so that threads and large buffers fail to come as they do on a machine out of memory.
struct ChildLimits
{
    qint64 fileSize = -1;            // none when negative
    qint64 addressSpaceHeadroom = -1; // none when negative
};
ChildResult runLimited(const ChildLimits &limits, const std::function<bool(QString *)> &work);

// Runs a program with its standard output sent to outputFile (its error output kept) and tells how it
// ended and the most memory it held: for the cases that are about a program's peak memory, which an
// in-process run would mix with the test's own.
struct ProgramRun
{
    int status = -1;          // exit status; -1 when it did not exit (killed by a signal)
    int signal = 0;           // the signal that ended it, if one did
    qint64 maxResidentKb = 0; // peak resident memory
    QString errorOutput;
};
ProgramRun runProgram(const QString &program, const QStringList &args, qint64 addressSpaceLimit = -1,
                      const QString &outputFile = QStringLiteral("/dev/null"));
// Whether the address-space limits above are applied: not in sanitizer builds.
bool addressSpaceLimitsHold();

} // namespace fixtures

#endif
