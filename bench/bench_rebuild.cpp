// The rebuild of a large bundle against a plain copy of the same file: what the rebuild adds to
// the unavoidable read and write of every byte.
#include "benchsupport.h"
#include "commands/bundlesave.h"
#include "commands/rebuild.h"
#include "edit/pendingchanges.h"
#include "fixtures.h"

#include <QFile>
#include <QMap>
#include <QSaveFile>

#include <benchmark/benchmark.h>

using namespace vrz;

namespace {

const QString kReplacementName = QStringLiteral("file_0000.vrz");

QString largeBundle()
{
    return benchsupport::largeBundle();
}

// A 256 x 256 DXT1 texture as the converter writes it.
QString replacementFile()
{
    return benchsupport::cachedFile(kReplacementName, [] {
        const fixtures::Resource texture =
            fixtures::textureResource(fixtures::kDXT1, 256, 256, fixtures::dxt1Block(0xF800, 0x07E0, 0x1B2C3D4E));
        QByteArray file = QByteArrayLiteral("VRZO") + QByteArray(4, '\0') + texture.header + texture.body;
        file[4] = 1;
        return file;
    });
}

void BM_Rebuild(benchmark::State &state)
{
    const QString bundle = largeBundle();
    const QMap<QString, QString> paths{{kReplacementName, replacementFile()}};
    for (auto _ : state) {
        QString error;
        if (!rebuildBundle(bundle, {kReplacementName}, paths, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    state.SetBytesProcessed(qint64(state.iterations()) * QFile(bundle).size());
    QFile::remove(rebuiltBundlePath(bundle));
}
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window's Save of a 1 GiB bundle with one texture replaced: the pending parts as the window
// keeps them, the rebuild beside the bundle, the check of every resource against the source, the
// original kept once as a second name, the rename over the bundle; durable like the references.
void BM_SaveOneReplaced(benchmark::State &state)
{
    // A copy to write over, so the shared input stays as it is; made once, outside the timing.
    const QString bundle = benchsupport::tempDir() + QStringLiteral("/save-over.bndl");
    QFile::remove(bundle);
    QFile::remove(originalBundlePath(bundle));
    if (!QFile::copy(largeBundle(), bundle)) {
        state.SkipWithError("cannot copy the bundle");
        return;
    }
    QFile replacement(replacementFile());
    replacement.open(QIODevice::ReadOnly);
    const QByteArray raw = replacement.readAll();
    vrz::PendingChanges changes(benchsupport::tempDir());
    changes.replaceWithRawTexture(0, raw, QStringLiteral("replace"));
    const ResourceReplacements parts = changes.replacements();
    for (auto _ : state) {
        QString error;
        if (!saveRebuiltBundle(bundle, bundle, parts, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    state.SetBytesProcessed(qint64(state.iterations()) * QFile(bundle).size());
    QFile::remove(bundle);
    QFile::remove(originalBundlePath(bundle));
}
BENCHMARK(BM_SaveOneReplaced)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: read and write the same file through a 1 MiB buffer. With atomic set, the copy
// goes through QSaveFile as the rebuild's output does, whose commit waits until the data is on
// disk; that wait dominates both on a disk, so this variant shows what the rebuild itself adds.
void plainCopy(benchmark::State &state, bool atomic)
{
    const QString bundle = largeBundle();
    const QString target = benchsupport::tempDir() + QStringLiteral("/plain-copy.bndl");
    QByteArray buffer(1 << 20, '\0');
    for (auto _ : state) {
        QFile in(bundle);
        QFile plainOut(target);
        QSaveFile atomicOut(target);
        QFileDevice &out = atomic ? static_cast<QFileDevice &>(atomicOut) : plainOut;
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot open the files");
            break;
        }
        qint64 n;
        while ((n = in.read(buffer.data(), buffer.size())) > 0) {
            if (out.write(buffer.constData(), n) != n)
                break;
        }
        if (n != 0 || (atomic && !atomicOut.commit())) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(qint64(state.iterations()) * QFile(bundle).size());
    QFile::remove(target);
}

void BM_PlainCopy(benchmark::State &state)
{
    plainCopy(state, false);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCopyAtomic(benchmark::State &state)
{
    plainCopy(state, true);
}
BENCHMARK(BM_PlainCopyAtomic)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
