// vrzbundle import of a 2048 x 2048 RGBA PNG into a DXT5 and a DXT1 texture with the full mip chain,
// in-process, and its two big steps alone on the same picture so that their shares show: the mip
// filter and the block encoder. The encoder
// runs on every core: wall time is what a user waits, process CPU time what the machine spends.
#include "benchsupport.h"
#include "commands.h"
#include "content/dxt.h"
#include "content/textureimport.h"
#include "fixtures.h"
#include "testpictures.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTextStream>

#include <benchmark/benchmark.h>

using namespace vrz;

namespace {

// The photo-like picture with the soft and one-bit alpha of the RGBA test picture.
const RgbaPicture &picture(int size)
{
    static RgbaPicture p;
    if (p.width != size) {
        p = RgbaPicture(size, size);
        p.rgba = testpictures::photo(size, size);
        const std::vector<quint8> alpha = testpictures::softAndHardAlpha(size, size);
        for (size_t i = 3; i < p.rgba.size(); i += 4)
            p.rgba[i] = alpha[i];
    }
    return p;
}

QString pngFile(int size)
{
    return benchsupport::cachedFile(QStringLiteral("picture_%1.png").arg(size), [size] {
        const RgbaPicture &p = picture(size);
        const QImage image(p.rgba.data(), size, size, size * 4, QImage::Format_RGBA8888);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    });
}

// Levels down to 1 x 1 for a square picture of size.
int fullChainLevels(int size)
{
    int levels = 1;
    while ((size >> (levels - 1)) > 1)
        ++levels;
    return levels;
}

// One texture of the size with every mip level; its pixels do not matter, only its header does.
QString bundleFile(quint32 format, int size)
{
    const QString name = QStringLiteral("import_%1_%2.bndl").arg(format == fixtures::kDXT1 ? "dxt1" : "dxt5").arg(size);
    return benchsupport::cachedFile(name, [format, size] {
        const int levels = fullChainLevels(size);
        fixtures::Resource texture = fixtures::textureResource(format, quint16(size), quint16(size),
                                                               QByteArray(16, '\x11'), quint8(levels));
        texture.uncompressed = true;
        return fixtures::buildBundle({texture});
    });
}

void importBenchmark(benchmark::State &state, quint32 format)
{
    const int size = int(state.range(0));
    const QString bundle = bundleFile(format, size);
    const QString png = pngFile(size);
    const QString out = benchsupport::tempDir() + QStringLiteral("/import_out");
    QString outText;
    QString errText;
    for (auto _ : state) {
        QTextStream o(&outText);
        QTextStream e(&errText);
        if (runCli({QStringLiteral("import"), bundle, out, QStringLiteral("0=") + png}, o, e) != CliOk) {
            state.SkipWithError("the import failed");
            break;
        }
        outText.clear();
    }
    QDir(out).removeRecursively();
}

void BM_ImportDXT5(benchmark::State &state)
{
    importBenchmark(state, fixtures::kDXT5);
}

void BM_ImportDXT1(benchmark::State &state)
{
    importBenchmark(state, fixtures::kDXT1);
}

// The whole mip chain of the picture encoded, as the import encodes it.
void encodeBenchmark(benchmark::State &state, quint32 format)
{
    const int size = int(state.range(0));
    const RgbaPicture &top = picture(size);
    const int levels = fullChainLevels(size);
    std::vector<RgbaPicture> mips;
    if (!makeMipLevels(top, levels, mips)) {
        state.SkipWithError("no memory for the mip levels");
        return;
    }
    std::vector<const RgbaPicture *> chain{&top};
    quint64 bytes = dxtDataSize(format, quint64(size), quint64(size));
    for (const RgbaPicture &mip : mips) {
        chain.push_back(&mip);
        bytes += dxtDataSize(format, quint64(mip.width), quint64(mip.height));
    }
    std::vector<quint8> out(bytes);
    for (auto _ : state) {
        encodeTextureLevels(format, chain, out.data(), {});
        benchmark::DoNotOptimize(out.data());
    }
}

// The mip levels of the picture, filtered as the import filters them.
void BM_MakeMipLevels(benchmark::State &state)
{
    const int size = int(state.range(0));
    const RgbaPicture &top = picture(size);
    const int levels = fullChainLevels(size);
    std::vector<RgbaPicture> mips;
    for (auto _ : state) {
        if (!makeMipLevels(top, levels, mips)) {
            state.SkipWithError("no memory for the mip levels");
            break;
        }
        benchmark::DoNotOptimize(mips.data());
    }
}

void BM_EncodeLevelsDXT5(benchmark::State &state)
{
    encodeBenchmark(state, fixtures::kDXT5);
}

void BM_EncodeLevelsDXT1(benchmark::State &state)
{
    encodeBenchmark(state, fixtures::kDXT1);
}

} // namespace

#define VRZ_IMPORT_BENCHMARK(name)                                                                                     \
    BENCHMARK(name)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()

VRZ_IMPORT_BENCHMARK(BM_ImportDXT5);
VRZ_IMPORT_BENCHMARK(BM_ImportDXT1);
VRZ_IMPORT_BENCHMARK(BM_MakeMipLevels);
VRZ_IMPORT_BENCHMARK(BM_EncodeLevelsDXT5);
VRZ_IMPORT_BENCHMARK(BM_EncodeLevelsDXT1);
