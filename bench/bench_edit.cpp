// The window's "Replace from folder...": 200 pictures of 512 x 512 made into DXT5 textures with
// their mip levels and kept as pending changes, as a modder brings back a folder of edited
// exports. Nearly all of it is the block encoder; the row reports the time per picture.
#include "benchsupport.h"
#include "container/bundlefile.h"
#include "document/bundledocument.h"
#include "edit/bundleeditor.h"
#include "edit/pendingchanges.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "testpictures.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

namespace {

constexpr int kSize = 512;
constexpr int kLevels = 10; // 512 down to 1

QString texturesBundle(int count)
{
    return benchsupport::cachedFile(QStringLiteral("folder_%1.bndl").arg(count), [count] {
        fixtures::Resource texture = fixtures::textureResource(fixtures::kDXT5, kSize, kSize, QByteArray(16, '\x11'),
                                                               quint8(kLevels));
        texture.uncompressed = true;
        return fixtures::buildBundle(std::vector<fixtures::Resource>(size_t(count), texture));
    });
}

// file_NNNN.png for every texture: the photo-like test picture, a different crop of a larger one
// for each, so no two pictures encode alike.
QString pictureFolder(int count)
{
    const QString folder = benchsupport::tempDir() + QStringLiteral("/pictures_%1").arg(count);
    if (QDir(folder).exists())
        return folder;
    QDir().mkpath(folder);
    const int big = kSize * 2;
    const std::vector<quint8> photo = testpictures::photo(big, big);
    const QImage source(photo.data(), big, big, big * 4, QImage::Format_RGBA8888);
    for (int i = 0; i < count; ++i) {
        const QImage crop = source.copy((i * 37) % kSize, (i * 53) % kSize, kSize, kSize);
        crop.save(folder + QStringLiteral("/file_%1.png").arg(i, 4, 10, QLatin1Char('0')));
    }
    return folder;
}

void BM_ReplaceFromFolder(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString bundlePath = texturesBundle(count);
    const QString folder = pictureFolder(count);
    vrz::BundleDocument document(benchsupport::tempDir());
    if (!document.open(bundlePath)) {
        state.SkipWithError("cannot open the bundle");
        return;
    }
    FakePrompts prompts;
    vrz::BundleEditor editor(&document, &prompts, nullptr);
    for (auto _ : state) {
        editor.replaceFromFolder(folder);
        state.PauseTiming();
        const bool all = editor.changes()->count() == count;
        editor.changes()->clear();
        state.ResumeTiming();
        if (!all) {
            state.SkipWithError(qPrintable(prompts.messages.value(prompts.messages.size() - 1)));
            break;
        }
    }
    state.SetItemsProcessed(qint64(state.iterations()) * count);
    // Seconds per picture, of wall-clock time: what a modder waits for each.
    state.counters["s_per_picture"] =
        benchmark::Counter(double(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplaceFromFolder)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()->MeasureProcessCPUTime();

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// What the window holds with a thousand 2048 x 2048 DXT5 textures pending (every level, 5.3 MiB of
// pixel data each): the resident set after they are all staged and committed, against before. The
// pixel data repeats one block, so the scratch files stay small; the window keeps no part of it in
// memory either way.
void BM_PendingChangesMemory(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QByteArray header = fixtures::textureHeader(fixtures::kDXT5, 2048, 2048, 12);
    const fixtures::Resource texture =
        fixtures::textureResource(fixtures::kDXT5, 2048, 2048, fixtures::dxt5Block(255, 0, 0, 0xF800, 0x001F, 0), 12);
    long rise = 0;
    for (auto _ : state) {
        vrz::PendingChanges changes(benchsupport::tempDir());
        const long before = rssKiB();
        std::map<int, vrz::PendingVersionPtr> versions;
        for (int i = 0; i < count; ++i) {
            QByteArray body = texture.body;
            body[0] = char(i); // no two alike
            versions[i] = changes.stage(i, header, body);
        }
        changes.commit(versions, QStringLiteral("many"));
        versions.clear();
        rise = rssKiB() - before;
        if (changes.count() != count)
            state.SkipWithError("not every texture became pending");
    }
    state.counters["rss_rise_MiB"] = double(rise) / 1024.0;
}
BENCHMARK(BM_PendingChangesMemory)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
