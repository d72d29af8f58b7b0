// The texture inspector on a 2048 x 2048 DXT5 texture with a full mip chain: a frame at a new zoom,
// a channel switch and a mip level switch, each as the user sees it (the view drawn into an image).
#include "benchsupport.h"
#include "container/bundlefile.h"
#include "fixtures.h"
#include "preview/previewpane.h"
#include "preview/textureinspector.h"
#include "preview/textureview.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <random>

using namespace vrz;

namespace {

constexpr int kSize = 2048;

QString inspectorBundle()
{
    return benchsupport::cachedFile(QStringLiteral("inspector_%1.bndl").arg(kSize), [] {
        fixtures::Resource texture;
        texture.header = fixtures::textureHeader(fixtures::kDXT5, kSize, kSize, 12);
        qint64 bytes = 0;
        for (int s = kSize; s >= 1; s /= 2)
            bytes += qint64((s + 3) / 4) * ((s + 3) / 4) * 16;
        std::mt19937 rng(kSize);
        texture.body.resize(bytes);
        for (char &c : texture.body)
            c = char(rng());
        texture.uncompressed = true;
        return fixtures::buildBundle({texture});
    });
}

// A pane of a usual window's size with the texture shown; the frame is the view's viewport.
struct Inspector
{
    BundleFile bundle;
    PreviewPane pane;
    QImage frame;

    bool open()
    {
        pane.resize(760, 620);
        pane.show();
        if (!bundle.open(inspectorBundle()))
            return false;
        pane.showResource(bundle, 0);
        frame = QImage(view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        return pane.page() == PreviewPane::TexturePage;
    }
    TextureInspector *inspector() { return pane.inspector(); }
    TextureView *view() { return pane.inspector()->view(); }
    void draw()
    {
        QPainter painter(&frame);
        view()->render(&painter, QRectF(), view()->viewport()->rect());
    }
};

void BM_InspectorZoomFrame(benchmark::State &state)
{
    Inspector in;
    if (!in.open()) {
        state.SkipWithError("the texture did not show");
        return;
    }
    // Smoothed below 100 %, sharp squares above: each frame at a zoom other than the last.
    const double zooms[] = {in.view()->fitZoom(), 0.5, 1, 2, 4, 16};
    size_t i = 0;
    for (auto _ : state) {
        in.view()->setZoom(zooms[i++ % std::size(zooms)]);
        in.draw();
        benchmark::DoNotOptimize(in.frame.constBits());
    }
}

// A channel view not among the two the inspector keeps: the pass over the level, the picture, the
// frame. As a user switching through the channels meets it: after the first two views of a texture,
// each new one is written into the memory of the view it pushes out.
void BM_InspectorChannelSwitch(benchmark::State &state)
{
    Inspector in;
    if (!in.open()) {
        state.SkipWithError("the texture did not show");
        return;
    }
    const PixelChannel channels[] = {PixelChannel::Red, PixelChannel::Green, PixelChannel::Blue, PixelChannel::Alpha,
                                     PixelChannel::RGB};
    in.inspector()->setAlphaShown(false);
    size_t i = 0;
    for (auto _ : state) {
        in.inspector()->setChannel(channels[i++ % std::size(channels)]);
        in.draw();
        benchmark::DoNotOptimize(in.frame.constBits());
    }
}

// Level 1 decoded and shown, then back to the top level outside the timing.
void BM_InspectorMipSwitch(benchmark::State &state)
{
    Inspector in;
    if (!in.open()) {
        state.SkipWithError("the texture did not show");
        return;
    }
    for (auto _ : state) {
        if (!in.inspector()->setLevel(1)) {
            state.SkipWithError("no level 1");
            break;
        }
        in.draw();
        benchmark::DoNotOptimize(in.frame.constBits());
        state.PauseTiming();
        in.inspector()->setLevel(0);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_InspectorZoomFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectorChannelSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectorMipSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();
