#include "commands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    CliOptions options;
    options.showProgress = isatty(fileno(stderr)) != 0;
    const int status = runCli(app.arguments().mid(1), out, err, options);
    out.flush();
    err.flush();
    return status;
}
