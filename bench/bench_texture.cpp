// The block decoder against libsquish on the same blocks, and the whole preview of a large texture.
#include "benchsupport.h"
#include "content/ddsformat.h"
#include "content/dxt.h"
#include "content/pixelbuffer.h"
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "mainwindow.h"

#include <QAction>
#include <QGraphicsView>

#include <benchmark/benchmark.h>

#ifdef VRZ_HAVE_SQUISH
#include <squish.h>
#endif

#include <random>
#include <vector>

using namespace vrz;

namespace {

// Random blocks: both colour modes and both alpha modes throughout, so that no mode choice is predictable.
const std::vector<quint8> &blocks(quint32 fourCC, int size)
{
    static std::vector<quint8> dxt1, dxt5;
    std::vector<quint8> &b = fourCC == kDDSFourCCDXT5 ? dxt5 : dxt1;
    const size_t bytes = size_t(dxtDataSize(fourCC, quint64(size), quint64(size)));
    if (b.size() != bytes) {
        std::mt19937 rng(fourCC);
        b.resize(bytes);
        for (quint8 &v : b)
            v = quint8(rng());
    }
    return b;
}

void setRate(benchmark::State &state, int size)
{
    state.counters["Mpix/s"] =
        benchmark::Counter(double(size) * size * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void decodeBenchmark(benchmark::State &state, quint32 fourCC, DxtRoute route = DxtRoute::Ssse3)
{
    const int size = int(state.range(0));
    const std::vector<quint8> &src = blocks(fourCC, size);
    std::vector<quint8> dst(size_t(size) * size * size_t(dxtBytesPerPixel(fourCC)), 1);
    for (auto _ : state) {
        decodeDXT(dst.data(), src.data(), size, size, fourCC, route);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    setRate(state, size);
}

void BM_DecodeDXT1(benchmark::State &state)
{
    decodeBenchmark(state, kDDSFourCCDXT1);
}
void BM_DecodeDXT5(benchmark::State &state)
{
    decodeBenchmark(state, kDDSFourCCDXT5);
}
// The route without SSSE3 (SSE2 palettes, rows from tables): what the SSSE3 rows are measured against.
void BM_DecodeDXT1Portable(benchmark::State &state)
{
    decodeBenchmark(state, kDDSFourCCDXT1, DxtRoute::Portable);
}
void BM_DecodeDXT5Portable(benchmark::State &state)
{
    decodeBenchmark(state, kDDSFourCCDXT5, DxtRoute::Portable);
}

#ifdef VRZ_HAVE_SQUISH
void squishBenchmark(benchmark::State &state, quint32 fourCC, int flags)
{
    const int size = int(state.range(0));
    const std::vector<quint8> &src = blocks(fourCC, size);
    std::vector<quint8> dst(size_t(size) * size * 4, 1);
    for (auto _ : state) {
        squish::DecompressImage(dst.data(), size, size, src.data(), flags);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    setRate(state, size);
}
void BM_SquishDXT1(benchmark::State &state)
{
    squishBenchmark(state, kDDSFourCCDXT1, squish::kDxt1);
}
void BM_SquishDXT5(benchmark::State &state)
{
    squishBenchmark(state, kDDSFourCCDXT5, squish::kDxt5);
}
#endif

// Selecting the row of a DXT5 texture: unpack, decode, reorder, picture, scene.
void previewBenchmark(benchmark::State &state)
{
    const int size = int(state.range(0));
    const QString bundle = benchsupport::cachedFile(QStringLiteral("preview_%1.bndl").arg(size), [size] {
        const std::vector<quint8> &b = blocks(kDDSFourCCDXT5, size);
        fixtures::Resource texture;
        texture.header = fixtures::textureHeader(fixtures::kDXT5, quint16(size), quint16(size), 1);
        texture.body = QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
        return fixtures::buildBundle({texture});
    });
    FakePrompts prompts;
    prompts.openFileAnswers << bundle;
    MainWindow window(&prompts);
    window.findChild<QAction *>(QStringLiteral("action_Open"))->trigger();
    auto *view = window.findChild<QGraphicsView *>(QStringLiteral("graphicsView"));
    if (windowlist::rowCount(window) != 1) {
        state.SkipWithError("the bundle did not open");
        return;
    }
    for (auto _ : state) {
        windowlist::selectRow(window, 0);
        benchmark::DoNotOptimize(view->scene());
        state.PauseTiming();
        if (!view->scene()) {
            state.SkipWithError("no picture");
            break;
        }
        windowlist::selectRows(window, {});
        state.ResumeTiming();
    }
    setRate(state, size);
}

void BM_Preview(benchmark::State &state)
{
    previewBenchmark(state);
}
// The same with the decoded pixels in plain memory, as a std::vector would hold them, instead of the
// huge-page buffer.
void BM_PreviewPlainMemory(benchmark::State &state)
{
    PixelBuffer::setPlainMemory(true);
    previewBenchmark(state);
    PixelBuffer::setPlainMemory(false);
}

} // namespace

// Wall time: libsquish decodes on an OpenMP team (OMP_NUM_THREADS sets its size), so the CPU time of
// the timing thread alone would flatter it.
#define VRZ_TEXTURE_BENCHMARK(name) BENCHMARK(name)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()

VRZ_TEXTURE_BENCHMARK(BM_DecodeDXT1);
VRZ_TEXTURE_BENCHMARK(BM_DecodeDXT5);
VRZ_TEXTURE_BENCHMARK(BM_DecodeDXT1Portable);
VRZ_TEXTURE_BENCHMARK(BM_DecodeDXT5Portable);
#ifdef VRZ_HAVE_SQUISH
VRZ_TEXTURE_BENCHMARK(BM_SquishDXT1);
VRZ_TEXTURE_BENCHMARK(BM_SquishDXT5);
#endif
VRZ_TEXTURE_BENCHMARK(BM_Preview);
VRZ_TEXTURE_BENCHMARK(BM_PreviewPlainMemory);
