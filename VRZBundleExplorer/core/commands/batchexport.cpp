#include "commands/batchexport.h"

#include "commands/resourceexport.h"
#include "container/bundlefile.h"
#include "container/durablebatch.h"
#include "content/model.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace vrz {

namespace {

void finish(ExportSummary &summary, const ExportItem &item, const ExportItemDone &done)
{
    ++(item.ok ? summary.written : summary.failed);
    if (done)
        done(item);
}

bool stopsBefore(ExportSummary &summary, const ExportProceed &proceed, int handled, int index)
{
    summary.cancelled = proceed && !proceed(handled, index);
    return summary.cancelled;
}

} // namespace

QString exportPrefix(const QString &dir)
{
    if (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\')))
        return dir;
    return dir + QLatin1Char('/');
}

std::vector<int> allResourceIndices(const BundleFile &bundle)
{
    std::vector<int> indices(size_t(bundle.resourceCount()));
    for (int i = 0; i < bundle.resourceCount(); ++i)
        indices[size_t(i)] = i;
    return indices;
}

std::vector<int> exportableResourceIndices(const BundleFile &bundle)
{
    std::vector<int> indices;
    for (int i = 0; i < bundle.resourceCount(); ++i) {
        if (!ResourceExporter::exportExtension(bundle.resource(i).type).isEmpty())
            indices.push_back(i);
    }
    return indices;
}

ExportItem missingResourceItem(const BundleFile &bundle, int index)
{
    ExportItem item;
    item.index = index;
    item.error = QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount());
    return item;
}

TextureModelWriter::TextureModelWriter(const BundleFile &bundle, const ModelExportOptions &models)
    : m_Bundle(bundle)
    , m_Models(models)
    , m_Exporter(std::make_unique<ResourceExporter>(bundle))
{
    if (!m_Models.textures.empty() && m_Models.makePictures)
        m_Pictures = m_Models.makePictures();
}

TextureModelWriter::~TextureModelWriter() = default;

QString TextureModelWriter::extension(quint32 type, QString *why) const
{
    const QString extension = ResourceExporter::exportExtension(type, m_Models.format);
    if (extension.isEmpty() && why)
        *why = wrongTypeReason(type, QStringLiteral("a texture or a model"));
    return extension;
}

bool TextureModelWriter::write(int index, const QString &path, QString *error)
{
    m_Note.clear();
    if (m_Bundle.resource(index).type == ResourceTexture)
        return m_Exporter->exportTexture(index, path, error);
    ModelExport how;
    how.format = m_Models.format;
    const auto texture = m_Models.textures.find(index);
    if (texture != m_Models.textures.end()) {
        how.texture = texture->second;
        how.pictures = m_Pictures.get();
    }
    ModelRepairs repairs;
    const bool written = m_Exporter->exportModel(index, path, how, &repairs, error);
    if (written && repairs.any())
        m_Note = QStringLiteral("changed for export: ") + repairs.text();
    return written;
}

QString TextureModelWriter::takeNote()
{
    return std::exchange(m_Note, QString());
}

RawWriter::RawWriter(const BundleFile &bundle)
    : m_Exporter(std::make_unique<ResourceExporter>(bundle))
{
}

RawWriter::~RawWriter() = default;

QString RawWriter::extension(quint32, QString *) const
{
    return QStringLiteral(".vrz");
}

bool RawWriter::write(int index, const QString &path, QString *error)
{
    return m_Exporter->saveRaw(index, path, error);
}

bool exportItem(const BundleFile &bundle, int index, const QString &path, ItemWriter &writer, QString *error)
{
    if (!bundle.hasResource(index)) {
        if (error)
            *error = missingResourceItem(bundle, index).error;
        return false;
    }
    if (writer.extension(bundle.resource(index).type, error).isEmpty())
        return false;
    return writer.write(index, path, error);
}

namespace {

constexpr size_t kAheadPerWorker = 64;

// One resource's result, its file not yet renamed into place.
struct Outcome
{
    ExportItem item;
    std::vector<PendingFile> files;
};

Outcome exportOne(const BundleFile &bundle, const QString &prefix, int index, ItemWriter &writer)
{
    Outcome out;
    if (!bundle.hasResource(index)) {
        out.item = missingResourceItem(bundle, index);
        return out;
    }
    out.item.index = index;
    out.item.error = bundle.entryProblem(index);
    if (!out.item.error.isEmpty())
        return out;
    const QString extension = writer.extension(bundle.resource(index).type, &out.item.error);
    if (extension.isEmpty())
        return out;
    out.item.path = prefix + resourceFileName(index, extension);
    DeferredCommits deferred;
    out.item.ok = writer.write(index, out.item.path, &out.item.error);
    out.item.note = writer.takeNote();
    if (out.item.ok)
        out.files = deferred.take();
    return out;
}

// Takes the outcomes in list order and reports them once their batch is on disk.
class BatchReporter
{
public:
    BatchReporter(ExportSummary &summary, const ExportItemDone &done)
        : m_Summary(summary)
        , m_Done(done)
    {
    }

    void add(Outcome outcome)
    {
        Held held{std::move(outcome.item), {}};
        for (PendingFile &file : outcome.files)
            held.positions.push_back(m_Batch.add(std::move(file)));
        m_Held.push_back(std::move(held));
        // Failures hold no file, but they wait for the files before them to keep the order.
        if (m_Batch.full() || int(m_Held.size()) >= DurableBatch::kFiles)
            commit();
    }

    void commit()
    {
        const std::vector<QString> results = m_Batch.commit();
        for (Held &held : m_Held) {
            for (const int position : held.positions) {
                if (held.item.ok && !results[size_t(position)].isEmpty()) {
                    held.item.ok = false;
                    held.item.error = results[size_t(position)];
                }
            }
            finish(m_Summary, held.item, m_Done);
        }
        m_Held.clear();
    }

private:
    struct Held
    {
        ExportItem item;
        std::vector<int> positions;
    };
    ExportSummary &m_Summary;
    const ExportItemDone &m_Done;
    DurableBatch m_Batch;
    std::vector<Held> m_Held;
};

// Worker threads that export the resources handed to them, each with its own writer; the thread
// that runs the loop hands them out in list order and takes their outcomes back in that order.
class ExportPool
{
public:
    ExportPool(const BundleFile &bundle, const QString &prefix, const ItemWriterFactory &makeWriter, int workers)
    {
        // Writers are made here, on the loop's thread, in case a factory is not safe to call from several.
        for (int i = 0; i < workers; ++i)
            m_Writers.push_back(makeWriter());
        for (int i = 0; i < workers; ++i) {
            m_Threads.emplace_back([this, &bundle, prefix, writer = m_Writers[size_t(i)].get()] {
                work(bundle, prefix, *writer);
            });
        }
    }

    ~ExportPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
        }
        m_WorkReady.notify_all();
        for (std::thread &t : m_Threads)
            t.join();
    }

    void submit(size_t position, int index)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Queue.push_back({position, index});
        }
        m_WorkReady.notify_one();
    }

    Outcome take(size_t position)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_OutcomeReady.wait(lock, [&] { return m_Outcomes.count(position) != 0; });
        Outcome outcome = std::move(m_Outcomes[position]);
        m_Outcomes.erase(position);
        return outcome;
    }

private:
    void work(const BundleFile &bundle, const QString &prefix, ItemWriter &writer)
    {
        for (;;) {
            std::pair<size_t, int> job;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_WorkReady.wait(lock, [&] { return m_Stopping || !m_Queue.empty(); });
                if (m_Queue.empty())
                    return;
                job = m_Queue.front();
                m_Queue.pop_front();
            }
            Outcome outcome = exportOne(bundle, prefix, job.second, writer);
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Outcomes.emplace(job.first, std::move(outcome));
            }
            m_OutcomeReady.notify_all();
        }
    }

    std::vector<std::unique_ptr<ItemWriter>> m_Writers;
    std::vector<std::thread> m_Threads;
    std::mutex m_Mutex;
    std::condition_variable m_WorkReady;
    std::condition_variable m_OutcomeReady;
    std::deque<std::pair<size_t, int>> m_Queue;
    std::map<size_t, Outcome> m_Outcomes;
    bool m_Stopping = false;
};

} // namespace

int exportWorkerCount(const ExportOptions &options)
{
    if (options.workers > 0)
        return options.workers;
    return std::max(1, int(std::thread::hardware_concurrency()));
}

ExportSummary exportItems(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                          const ItemWriterFactory &makeWriter, const ExportItemDone &done,
                          const ExportProceed &proceed, const ExportOptions &options)
{
    const QString prefix = exportPrefix(dir);
    const FolderClaim claim(dir, [&prefix] { removeLeftoverTemporaries(prefix); });
    ExportSummary summary;
    BatchReporter reporter(summary, done);
    const int workers = std::min<int>(exportWorkerCount(options), std::max<int>(1, int(indices.size())));

    if (workers == 1) {
        const std::unique_ptr<ItemWriter> writer = makeWriter();
        int handled = 0;
        for (const int index : indices) {
            if (stopsBefore(summary, proceed, handled++, index))
                break;
            reporter.add(exportOne(bundle, prefix, index, *writer));
        }
        reporter.commit();
        return summary;
    }

    // Resources handed out ahead of the one reported next: enough that the workers go on while this
    // thread waits for a batch to reach the disk. A finished resource waits as a file name, not as
    // its bytes, so memory stays bounded by the workers' reused buffers rather than by the bundle.
    const size_t window = size_t(workers) * kAheadPerWorker;
    ExportPool pool(bundle, prefix, makeWriter, workers);
    size_t submitted = 0;
    size_t taken = 0;
    while (taken < submitted || (submitted < indices.size() && !summary.cancelled)) {
        while (submitted < indices.size() && submitted - taken < window && !summary.cancelled) {
            if (stopsBefore(summary, proceed, int(submitted), indices[submitted]))
                break;
            pool.submit(submitted, indices[submitted]);
            ++submitted;
        }
        if (taken < submitted)
            reporter.add(pool.take(taken++));
    }
    reporter.commit();
    return summary;
}

ExportSummary exportRawResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                                 const ExportItemDone &done, const ExportProceed &proceed,
                                 const ExportOptions &options)
{
    return exportItems(
        bundle, dir, indices, [&bundle] { return std::make_unique<RawWriter>(bundle); }, done, proceed, options);
}

ExportSummary exportResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                              const ExportItemDone &done, const ExportProceed &proceed,
                              const ExportOptions &options)
{
    return exportItems(
        bundle, dir, indices, [&bundle] { return std::make_unique<TextureModelWriter>(bundle); }, done, proceed,
        options);
}

} // namespace vrz
