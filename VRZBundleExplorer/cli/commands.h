#ifndef VRZ_CLI_COMMANDS_H
#define VRZ_CLI_COMMANDS_H

#include <QStringList>

#include <functional>

class QTextStream;

// vrzbundle's exit statuses: scripts rely on them.
enum CliStatus {
    CliOk = 0,         // everything done
    CliItemFailed = 1, // some item failed (one line each on the error stream) or a check found problems
    CliUsageError = 2, // bad arguments, a bundle that cannot be opened, bad replacement files: nothing written
    CliInterrupted = 130, // import or replace stopped by Ctrl+C (128 + SIGINT, as shells report it)
};

struct CliOptions
{
    // Show a progress line on the error stream once work has taken about a second; main sets it
    // when stderr is a terminal.
    bool showProgress = false;
    // How long work runs before its progress shows.
    int progressDelayMs = 1000;
    // Called with every progress text, shown or not, from the thread doing the work: a test takes
    // its step at the stage it names (Ctrl+C at the first level encoded) instead of waiting for it.
    std::function<void(const QString &)> onProgress;
};

// Runs one command line, the program name left out: results on out; failures, warnings and
// progress on err. Returns the exit status.
int runCli(const QStringList &args, QTextStream &out, QTextStream &err, const CliOptions &options = {});

#endif
