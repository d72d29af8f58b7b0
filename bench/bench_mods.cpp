// Mods on a 1 GiB bundle: applying a one-texture mod against a plain atomic copy of the bundle
// (BM_PlainCopyAtomic, in bench_rebuild.cpp), and making a mod from two such bundles against the
// diff of the same two.
#include "benchsupport.h"
#include "commands/bundlediff.h"
#include "container/bundlefile.h"
#include "fixtures.h"
#include "mods/modinstall.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace vrz;

namespace {

// A 512 x 512 DXT5 texture, as a modder's edit of resource 0 gives it.
const fixtures::Resource &editedTexture()
{
    static const fixtures::Resource texture = fixtures::textureResource(
        fixtures::kDXT5, 512, 512, fixtures::dxt5Block(255, 0, 0, 0xF800, 0x07E0, 0x1B2C3D4E));
    return texture;
}

// The large bundle with resource 0 edited: a hard link would be written over, so a copy, made once.
QString editedLargeBundle()
{
    const QString path = benchsupport::tempDir() + QStringLiteral("/large-edited.bndl");
    if (QFile::exists(path))
        return path;
    const QString source = benchsupport::largeBundle();
    if (!QFile::copy(source, path))
        return QString();
    // Resource 0's body stored anew with other bytes of the same length, in place.
    QByteArray body(benchsupport::kLargeBundleBodySize, '\x5A');
    const QByteArray stored = fixtures::storeUncompressed(body);
    BundleFile bundle;
    if (!bundle.open(source) || bundle.resource(0).bodyPackedSize != quint32(stored.size()))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(bundle.resource(0).bodyOffset) || file.write(stored) != stored.size())
        return QString();
    return path;
}

QString oneTextureMod()
{
    const QString path = benchsupport::tempDir() + QStringLiteral("/one-texture.vrzmod");
    if (QFile::exists(path))
        return path;
    BundleFile bundle;
    if (!bundle.open(benchsupport::largeBundle()))
        return QString();
    ModWriter writer(path);
    ModInfo info;
    info.name = QStringLiteral("One texture");
    ModChange change;
    if (!writer.open() || !modChangeFor(bundle, QStringLiteral("large.bndl"), 0, editedTexture().header,
                                        editedTexture().body, false, writer, &change))
        return QString();
    info.changes.push_back(change);
    return writer.finish(info) ? path : QString();
}

// Applies a one-texture mod to a game folder holding the 1 GiB bundle: the change placed, the bundle
// rebuilt beside itself, checked, its original kept by a hard link, the records written, the rename.
// Between iterations the mod is removed again (the kept original linked back), untimed.
void BM_ModApply(benchmark::State &state)
{
    const QString mod = oneTextureMod();
    const QString game = benchsupport::tempDir() + QStringLiteral("/game");
    QDir(game).removeRecursively();
    QDir().mkpath(game);
    // A second name for the shared bundle: the apply replaces the name, never the file.
    if (mod.isEmpty() || ::link(QFile::encodeName(benchsupport::largeBundle()).constData(),
                                QFile::encodeName(game + QStringLiteral("/large.bndl")).constData()) != 0) {
        state.SkipWithError("cannot make the game folder");
        return;
    }
    for (auto _ : state) {
        ModApplyReport report;
        QString error;
        if (!applyMods({mod}, game, {}, &report, &error) || report.applied != 1) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        state.PauseTiming();
        ModRemoveReport removed;
        if (!removeMod(QStringLiteral("One texture"), game, &removed, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(qint64(state.iterations()) * QFile(benchsupport::largeBundle()).size());
    QDir(game).removeRecursively();
}
BENCHMARK(BM_ModApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A mod made from two 1 GiB bundles that differ in one texture: the diff, the new parts written.
void BM_ModCreate(benchmark::State &state)
{
    const QString original = benchsupport::largeBundle();
    const QString edited = editedLargeBundle();
    const QString out = benchsupport::tempDir() + QStringLiteral("/created.vrzmod");
    for (auto _ : state) {
        ModWriter writer(out);
        std::vector<ModChange> changes;
        ModInfo info;
        info.name = QStringLiteral("Edited");
        QString error;
        if (edited.isEmpty() || !writer.open(&error) || !modChangesBetween(original, edited, writer, &changes, &error)
            || changes.size() != 1) {
            state.SkipWithError(edited.isEmpty() ? "cannot make the edited bundle" : qPrintable(error));
            break;
        }
        info.changes = changes;
        if (!writer.finish(info, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    QFile::remove(out);
}
BENCHMARK(BM_ModCreate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference: the diff of the same two bundles alone.
void BM_ModCreateDiff(benchmark::State &state)
{
    const QString edited = editedLargeBundle();
    for (auto _ : state) {
        BundleFile a;
        BundleFile b;
        BundleDiff diff;
        DiffOptions options;
        options.describeChanges = false;
        if (edited.isEmpty() || !a.open(benchsupport::largeBundle()) || !b.open(edited) || !diffBundles(a, b, &diff, options)) {
            state.SkipWithError("cannot diff");
            break;
        }
    }
}
BENCHMARK(BM_ModCreateDiff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
