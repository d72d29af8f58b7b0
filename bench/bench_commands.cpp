// "Extract all..." and "RAW data extract all..." over a bundle of 1,000 textures (about 256 MiB
// unpacked), against a bare inflate of the same parts.
#include "benchsupport.h"
#include "commands/batchexport.h"
#include "container/bundlefile.h"

#include <QDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>

using namespace vrz;

namespace {

QString outputDir(const char *name)
{
    const QString dir = benchsupport::tempDir() + QLatin1Char('/') + QLatin1String(name) + QLatin1Char('/');
    QDir().mkpath(dir);
    return dir;
}

void BM_ExtractAll(benchmark::State &state)
{
    BundleFile bundle;
    if (!bundle.open(benchsupport::commandsBundle())) {
        state.SkipWithError("bundle did not open");
        return;
    }
    const QString dir = outputDir("extract");
    // The window's own loop, without its dialogs.
    for (auto _ : state) {
        if (exportResources(bundle, dir, exportableResourceIndices(bundle)).failed)
            state.SkipWithError("an export failed");
    }
    QDir(dir).removeRecursively();
}
BENCHMARK(BM_ExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawExtractAll(benchmark::State &state)
{
    BundleFile bundle;
    if (!bundle.open(benchsupport::commandsBundle())) {
        state.SkipWithError("bundle did not open");
        return;
    }
    const QString dir = outputDir("raw");
    for (auto _ : state) {
        if (exportRawResources(bundle, dir, allResourceIndices(bundle)).failed)
            state.SkipWithError("a dump failed");
    }
    QDir(dir).removeRecursively();
}
BENCHMARK(BM_RawExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: zlib inflating every stored part of the same bundle into one reused buffer.
void BM_BareInflateAll(benchmark::State &state)
{
    BundleFile bundle;
    if (!bundle.open(benchsupport::commandsBundle())) {
        state.SkipWithError("bundle did not open");
        return;
    }
    ByteVector out(1 << 20);
    for (auto _ : state) {
        for (int i = 0; i < bundle.resourceCount(); ++i) {
            const ResourceInfo &r = bundle.resource(i);
            for (const auto &[offset, packed, size] : {std::tuple{r.headerOffset, r.headerPackedSize, r.headerSize},
                                                       std::tuple{r.bodyOffset, r.bodyPackedSize, r.bodySize}}) {
                uLongf len = size;
                benchmark::DoNotOptimize(uncompress(out.data(), &len, bundle.pointerAt(offset), packed));
            }
        }
    }
}
BENCHMARK(BM_BareInflateAll)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
