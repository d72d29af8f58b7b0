// Opening and listing large bundles, and the inflate that every preview and export pays for.
#include "benchsupport.h"
#include "container/bundlefile.h"
#include "container/zlib_adapter.h"
#include "fakeprompts.h"
#include "windowlist.h"
#include "fixtures.h"
#include "mainwindow.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QListView>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

using namespace vrz;

namespace {

// A bundle of n small resources whose parts are never read by opening or listing.
QByteArray manyEntries(int n)
{
    QByteArray file(48 + 80 * n, '\0');
    const quint32 count = quint32(n);
    std::memcpy(file.data() + 16, &count, 4);
    for (int i = 0; i < n; ++i) {
        char *e = file.data() + 48 + 80 * i;
        const quint32 size = 1000 + quint32(i % 5000), type = (i % 3 == 0) ? 1 : (i % 3 == 1) ? 5 : 2;
        std::memcpy(e + 16, &size, 4);
        std::memcpy(e + 20, &size, 4);
        std::memcpy(e + 68, &type, 4);
    }
    return file;
}

QString manyEntriesFile(int n)
{
    return benchsupport::cachedFile(QStringLiteral("entries_%1.bndl").arg(n), [n] { return manyEntries(n); });
}

long rssKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return 0;
}

void BM_BundleOpen(benchmark::State &state)
{
    const QString path = manyEntriesFile(int(state.range(0)));
    for (auto _ : state) {
        BundleFile b;
        benchmark::DoNotOptimize(b.open(path));
        benchmark::DoNotOptimize(b.resourceCount());
    }
}
BENCHMARK(BM_BundleOpen)->Arg(100000)->Unit(benchmark::kMillisecond);

// A 1 GiB bundle: the file is mapped, never read whole, so opening it must not raise peak memory
// by anything near its size. The data areas are a hole in a sparse file; the table is real. The
// resident set is read while the bundle is open, mapped pages included.
void BM_BundleOpenPeakMemory(benchmark::State &state)
{
    const QString path = benchsupport::tempDir() + QStringLiteral("/gib.bndl");
    if (!QFile::exists(path)) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(manyEntries(100000));
        f.resize(qint64(1) << 30);
    }
    long rise = 0;
    for (auto _ : state) {
        const long before = rssKiB("VmRSS:");
        BundleFile b;
        benchmark::DoNotOptimize(b.open(path));
        rise = std::max(rise, rssKiB("VmRSS:") - before);
    }
    state.counters["rss_rise_MiB"] = double(rise) / 1024.0;
}
BENCHMARK(BM_BundleOpenPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OpenAndList(benchmark::State &state)
{
    const QString path = manyEntriesFile(int(state.range(0)));
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.show();
    QAction *open = w.findChild<QAction *>(QStringLiteral("action_Open"));
    QListView *list = windowlist::view(w);
    for (auto _ : state) {
        prompts.openFileAnswers << path;
        open->trigger();
        // The first paint is part of what the user waits for.
        list->viewport()->repaint();
        benchmark::DoNotOptimize(list->model()->rowCount());
    }
}
BENCHMARK(BM_OpenAndList)->Arg(100000)->Unit(benchmark::kMillisecond);

// One change of the filter field that narrows every one of 100,000 rows to 1,100: "" becomes
// "file_12" (a paste, or the last key of a typed text), the list repainted. Between changes the
// field is emptied again, untimed.
void BM_FilterRows(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QString path = manyEntriesFile(n);
    FakePrompts prompts;
    prompts.openFileAnswers << path;
    MainWindow w(&prompts);
    w.show();
    w.findChild<QAction *>(QStringLiteral("action_Open"))->trigger();
    auto *field = w.findChild<QLineEdit *>(QStringLiteral("filterEdit"));
    QListView *list = windowlist::view(w);
    // The first filtering makes every row's text once; a user types more than one key.
    field->setText(QStringLiteral("file_"));
    int shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        field->clear();
        list->viewport()->repaint();
        state.ResumeTiming();
        field->setText(QStringLiteral("file_12"));
        list->viewport()->repaint();
        shown = list->model()->rowCount();
    }
    state.counters["shown"] = shown;
}
BENCHMARK(BM_FilterRows)->Arg(100000)->Unit(benchmark::kMillisecond);

// Eight 1 MiB parts of texture-like data, packed at the default level.
const std::vector<QByteArray> &megabyteParts()
{
    static const std::vector<QByteArray> parts = [] {
        std::vector<QByteArray> out;
        quint32 seed = 12345;
        for (int p = 0; p < 8; ++p) {
            QByteArray raw(1 << 20, '\0');
            for (int i = 0; i < raw.size(); i += 8) {
                seed = seed * 1664525u + 1013904223u;
                // Smooth gradients with some noise, as block-compressed texture data looks.
                const quint64 block = (quint64(i / 4096) * 0x0101010101010101ull) ^ (seed >> (24 + p % 8));
                std::memcpy(raw.data() + i, &block, 8);
            }
            out.push_back(fixtures::pack(raw));
        }
        return out;
    }();
    return parts;
}

void BM_InflateToVector(benchmark::State &state)
{
    const auto &parts = megabyteParts();
    ByteVector out(size_t(state.range(0)));
    size_t k = 0;
    for (auto _ : state) {
        const QByteArray &p = parts[k++ % parts.size()];
        benchmark::DoNotOptimize(
            inflateToVector(reinterpret_cast<const quint8 *>(p.constData()), int(p.size()), out));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_InflateToVector)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The reference: a bare zlib inflate of the same parts into the same kind of reused buffer.
void BM_ZlibInflate(benchmark::State &state)
{
    const auto &parts = megabyteParts();
    ByteVector out(size_t(state.range(0)));
    size_t k = 0;
    for (auto _ : state) {
        const QByteArray &p = parts[k++ % parts.size()];
        uLongf len = uLongf(out.size());
        benchmark::DoNotOptimize(uncompress(out.data(), &len, reinterpret_cast<const Bytef *>(p.constData()),
                                            uLong(p.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibInflate)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
