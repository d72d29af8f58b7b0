// "Extract all..." and "RAW data extract all..." over a bundle of 1,000 textures (about 256 MiB
// unpacked) with 1 and 2 workers, against a bare single-threaded inflate of the same parts; and the
// RAW dump of 10,000 small resources, durable, against writing the same bytes to as many files with
// no sync at all.
#include "benchsupport.h"
#include "commands/batchexport.h"
#include "container/bundlefile.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace vrz;

namespace {

QString outputDir(const char *name)
{
    const QString dir = benchsupport::tempDir() + QLatin1Char('/') + QLatin1String(name) + QLatin1Char('/');
    QDir().mkpath(dir);
    return dir;
}

using ExportLoop = ExportSummary (*)(const BundleFile &, const QString &, const std::vector<int> &,
                                     const ExportItemDone &, const ExportProceed &, const ExportOptions &);

// One of the window's loops, without its dialogs, over every resource it writes, with as many
// workers as the row's argument.
void timeLoop(benchmark::State &state, const QString &bundlePath, const char *folder, ExportLoop loop,
              std::vector<int> (*indices)(const BundleFile &))
{
    BundleFile bundle;
    if (!bundle.open(bundlePath)) {
        state.SkipWithError("bundle did not open");
        return;
    }
    const QString dir = outputDir(folder);
    ExportOptions options;
    options.workers = int(state.range(0));
    for (auto _ : state) {
        if (loop(bundle, dir, indices(bundle), {}, {}, options).failed)
            state.SkipWithError("a file was not written");
    }
    QDir(dir).removeRecursively();
}

void BM_ExtractAll(benchmark::State &state)
{
    timeLoop(state, benchsupport::commandsBundle(), "extract", exportResources, exportableResourceIndices);
}
BENCHMARK(BM_ExtractAll)->ArgName("workers")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawExtractAll(benchmark::State &state)
{
    timeLoop(state, benchsupport::commandsBundle(), "raw", exportRawResources, allResourceIndices);
}
BENCHMARK(BM_RawExtractAll)->ArgName("workers")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawExtractMany(benchmark::State &state)
{
    timeLoop(state, benchsupport::smallResourcesBundle(), "raw_many", exportRawResources, allResourceIndices);
}
BENCHMARK(BM_RawExtractMany)->ArgName("workers")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same 10,000 dumps, unpacked beforehand, each written to its file with plain
// open, write and close, and nothing synced.
void BM_WriteManyNoSync(benchmark::State &state)
{
    BundleFile bundle;
    if (!bundle.open(benchsupport::smallResourcesBundle())) {
        state.SkipWithError("bundle did not open");
        return;
    }
    std::vector<QByteArray> dumps;
    std::vector<QByteArray> names;
    const QString dir = outputDir("raw_many_nosync");
    for (int i = 0; i < bundle.resourceCount(); ++i) {
        ByteVector header;
        ByteVector body;
        if (!bundle.inflatePart(i, ResourcePart::Header, header) || !bundle.inflatePart(i, ResourcePart::Body, body)) {
            state.SkipWithError("a part did not inflate");
            return;
        }
        dumps.push_back(QByteArray(reinterpret_cast<const char *>(header.data()), int(header.size()))
                        + QByteArray(reinterpret_cast<const char *>(body.data()), int(body.size())));
        names.push_back(QFile::encodeName(dir + resourceFileName(i, QStringLiteral(".vrz"))));
    }
    for (auto _ : state) {
        for (size_t i = 0; i < dumps.size(); ++i) {
            const int fd = ::open(names[i].constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, dumps[i].constData(), size_t(dumps[i].size())) != dumps[i].size()) {
                state.SkipWithError("a write failed");
                return;
            }
            ::close(fd);
        }
    }
    QDir(dir).removeRecursively();
}
BENCHMARK(BM_WriteManyNoSync)->Unit(benchmark::kMillisecond)->UseRealTime();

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
