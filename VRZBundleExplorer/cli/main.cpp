#include "commands.h"

#include "container/inputfile.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// Where the results go when stdout was closed: every write fails as it would on the closed
// descriptor, so a command whose results could not be printed ends as a write error.
class ClosedOutput : public QIODevice
{
public:
    ClosedOutput() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64) override
    {
        setErrorString(vrz::systemErrorText(EBADF));
        return -1;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // First of all: no file opened later may take the number of a closed stdout or stderr.
    const unsigned closed = vrz::openClosedStandardDescriptors();
    QCoreApplication app(argc, argv);
    // Taken from the bytes themselves: a name that is not UTF-8 must lead to the same file.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << vrz::pathFromNative(QByteArray(argv[i]));
    ClosedOutput closedOutput;
    QTextStream out(stdout);
    if (closed & 2u)
        out.setDevice(&closedOutput);
    QTextStream err(stderr);
    CliOptions options;
    options.showProgress = isatty(fileno(stderr)) != 0;
    const int status = runCli(args, out, err, options);
    out.flush();
    err.flush();
    return status;
}
