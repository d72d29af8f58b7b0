// vrzbundle extract and raw, run in-process on the bundle of the all-resources commands: compare
// with BM_ExtractAll and BM_RawExtractAll, the window's loops over the same file.
#include "benchsupport.h"
#include "commands.h"

#include <QDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

namespace {

void runCommand(benchmark::State &state, const char *command, const char *folder)
{
    const QString bundle = benchsupport::commandsBundle();
    const QString dir = benchsupport::tempDir() + QLatin1Char('/') + QLatin1String(folder);
    QString outText;
    QString errText;
    for (auto _ : state) {
        QTextStream out(&outText);
        QTextStream err(&errText);
        if (runCli({QLatin1String(command), bundle, dir}, out, err) != CliOk)
            state.SkipWithError("the command failed");
        outText.clear();
    }
    QDir(dir).removeRecursively();
}

void BM_CliExtractAll(benchmark::State &state)
{
    runCommand(state, "extract", "cli_extract");
}
BENCHMARK(BM_CliExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CliRawExtractAll(benchmark::State &state)
{
    runCommand(state, "raw", "cli_raw");
}
BENCHMARK(BM_CliRawExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
