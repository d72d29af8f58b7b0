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
    // Called before each step of a rebuild, in the order the work takes them (the pass as
    // vrz::RebuildPass, the resource index; the last call comes just before the result takes its
    // name): where a test makes something happen at an exact point of the work, a Ctrl+C or another
    // program's write.
    std::function<void(int pass, int index)> rebuildStep;
};

// Runs one command line, the program name left out: results on out; failures, warnings and
// progress on err. Returns the exit status.
int runCli(const QStringList &args, QTextStream &out, QTextStream &err, const CliOptions &options = {});

#endif
