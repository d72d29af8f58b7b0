// The list pane's other views on large bundles: a page of the thumbnail grid scrolled and painted
// on the GUI thread (what decides whether scrolling is smooth), against the same page of the list;
// the thumbnails of a page made by the workers; the details table sorted by size and by format.
#include "benchsupport.h"
#include "document/bundledocument.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "list/resourcelistmodel.h"
#include "list/thumbnails.h"
#include "mainwindow.h"
#include "windowlist.h"

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeView>

#include <benchmark/benchmark.h>

namespace {

// 10,000 DXT1 textures of 256 x 256 with every level, each its own colour, stored uncompressed so
// that making the file costs nothing worth waiting for.
QString texturesFile(int count)
{
    return benchsupport::cachedFile(QStringLiteral("thumbnails_%1.bndl").arg(count), [count] {
        std::vector<fixtures::Resource> rows;
        rows.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            const quint16 colour = quint16(i * 2654435761u >> 16);
            fixtures::Resource r =
                fixtures::textureResource(fixtures::kDXT1, 256, 256, fixtures::dxt1Block(colour, colour, 0), 9);
            r.uncompressed = true;
            rows.push_back(std::move(r));
        }
        return fixtures::buildBundle(rows);
    });
}

// One page down and painted, the way the wheel or Page Down scroll: the view asks the thumbnails
// of the rows now in sight and paints what is made and a frame for the rest. From the bottom the
// view starts over at the top, untimed.
void scrollPages(benchmark::State &state, const char *viewAction, const char *viewName)
{
    const QString path = texturesFile(int(state.range(0)));
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.resize(1000, 700);
    w.show();
    if (!w.openBundlePath(path)) {
        state.SkipWithError("cannot open the bundle");
        return;
    }
    w.findChild<QAction *>(QLatin1String(viewAction))->trigger();
    auto *view = w.findChild<QAbstractItemView *>(QLatin1String(viewName));
    QScrollBar *bar = view->verticalScrollBar();
    view->viewport()->repaint();
    for (auto _ : state) {
        if (bar->value() >= bar->maximum()) {
            state.PauseTiming();
            bar->setValue(0);
            state.ResumeTiming();
        }
        bar->setValue(bar->value() + bar->pageStep());
        view->viewport()->repaint();
        // What the workers finished meanwhile lands as the event loop runs, as between frames.
        QApplication::processEvents();
    }
    state.counters["rows"] = view->model()->rowCount();
}

void BM_ThumbnailScrollPage(benchmark::State &state)
{
    scrollPages(state, "actionView_thumbnails", "thumbnailView");
}
BENCHMARK(BM_ThumbnailScrollPage)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ListScrollPage(benchmark::State &state)
{
    scrollPages(state, "actionView_list", "listWidget");
}
BENCHMARK(BM_ListScrollPage)->Arg(10000)->Unit(benchmark::kMillisecond);

// Making the thumbnails of one page of the grid (35 textures of 256 x 256): the time from asking
// to the last one made, on the workers. Each iteration asks for another page.
void BM_ThumbnailsOfAPage(benchmark::State &state)
{
    const int count = int(state.range(0));
    vrz::BundleDocument document(benchsupport::tempDir());
    if (!document.open(texturesFile(count))) {
        state.SkipWithError("cannot open the bundle");
        return;
    }
    ThumbnailProvider provider(&document, 96);
    QSignalSpy ready(&provider, &ThumbnailProvider::ready);
    constexpr int kPage = 35;
    int first = 0;
    for (auto _ : state) {
        ready.clear();
        for (int i = first; i < first + kPage; ++i)
            provider.request(i % count);
        while (ready.count() < kPage && ready.wait(10000)) {
        }
        first += kPage;
    }
    state.SetItemsProcessed(qint64(state.iterations()) * kPage);
}
BENCHMARK(BM_ThumbnailsOfAPage)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A click on a column heading of the details table on 10,000 textures: by size (numbers the table
// holds) and by format (each texture's header part read once, then kept).
void sortBy(benchmark::State &state, int column)
{
    const QString path = texturesFile(int(state.range(0)));
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.show();
    if (!w.openBundlePath(path)) {
        state.SkipWithError("cannot open the bundle");
        return;
    }
    w.findChild<QAction *>(QStringLiteral("actionView_details"))->trigger();
    auto *details = w.findChild<QTreeView *>(QStringLiteral("detailsView"));
    bool descending = false;
    for (auto _ : state) {
        details->sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        details->viewport()->repaint();
        descending = !descending;
    }
}

void BM_DetailsSortBySize(benchmark::State &state)
{
    sortBy(state, ResourceListModel::SizeColumn);
}
BENCHMARK(BM_DetailsSortBySize)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DetailsSortByFormat(benchmark::State &state)
{
    sortBy(state, ResourceListModel::FormatColumn);
}
BENCHMARK(BM_DetailsSortByFormat)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
