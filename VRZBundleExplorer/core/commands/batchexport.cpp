#include "commands/batchexport.h"

#include "commands/resourceexport.h"
#include "container/bundlefile.h"
#include "container/durablebatch.h"
#include "container/workerpool.h"
#include "content/model.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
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
    // A model that carries a texture also decodes that texture into a picture and encodes its PNG,
    // as the PNG writer does: the most any of the carried textures needs is added to each model.
    for (const auto &carried : m_Models.textures) {
        if (m_Bundle.hasResource(carried.second)) {
            const ResourceInfo &texture = m_Bundle.resource(carried.second);
            m_TextureNeed = std::max(m_TextureNeed, ItemWriter::memoryNeed(texture) + quint64(texture.bodySize) * 8);
        }
    }
}

TextureModelWriter::~TextureModelWriter() = default;

QString TextureModelWriter::extension(quint32 type, QString *why) const
{
    const QString extension = ResourceExporter::exportExtension(type, m_Models.format);
    if (extension.isEmpty() && why)
        *why = wrongTypeReason(type, QStringLiteral("a texture or a model"));
    return extension;
}

bool TextureModelWriter::write(int index, const QString &path, DeferredCommits *deferred, QString *error)
{
    m_Note.clear();
    if (m_Bundle.resource(index).type == ResourceTexture)
        return m_Exporter->exportTexture(index, path, error, deferred);
    ModelExport how;
    how.format = m_Models.format;
    const auto texture = m_Models.textures.find(index);
    if (texture != m_Models.textures.end()) {
        how.texture = texture->second;
        // Made when first needed, and again after releaseMemory let the last one go.
        if (!m_Pictures && m_Models.makePictures)
            m_Pictures = m_Models.makePictures();
        how.pictures = m_Pictures.get();
    }
    ModelRepairs repairs;
    const bool written = m_Exporter->exportModel(index, path, how, &repairs, error, deferred);
    if (written && repairs.any())
        m_Note = QStringLiteral("changed for export: ") + repairs.text();
    return written;
}

QString TextureModelWriter::takeNote()
{
    return std::exchange(m_Note, QString());
}

void TextureModelWriter::releaseMemory()
{
    m_Exporter->releaseBuffers();
    m_Pictures.reset();
}

quint64 TextureModelWriter::memoryNeed(const ResourceInfo &info) const
{
    const quint64 own = ItemWriter::memoryNeed(info);
    return info.type == ResourceTexture ? own : own + m_TextureNeed;
}

quint64 ItemWriter::memoryNeed(const ResourceInfo &info) const
{
    return quint64(info.headerSize) + info.bodySize + info.headerPackedSize + info.bodyPackedSize;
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

bool RawWriter::write(int index, const QString &path, DeferredCommits *deferred, QString *error)
{
    return m_Exporter->saveRaw(index, path, error, &m_Note, deferred);
}

QString RawWriter::takeNote()
{
    return std::exchange(m_Note, QString());
}

void RawWriter::releaseMemory()
{
    m_Exporter->releaseBuffers();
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
    return writer.write(index, path, nullptr, error);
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
    try {
        out.item.error = bundle.entryProblem(index);
        if (!out.item.error.isEmpty())
            return out;
        const QString extension = writer.extension(bundle.resource(index).type, &out.item.error);
        if (extension.isEmpty())
            return out;
        out.item.path = prefix + resourceFileName(index, extension);
        DeferredCommits deferred;
        out.item.ok = writer.write(index, out.item.path, &deferred, &out.item.error);
        out.item.note = writer.takeNote();
        if (out.item.ok)
            out.files = deferred.take();
    } catch (const std::bad_alloc &) {
        // One resource that cannot get its memory fails; its buffers are let go so the next one can.
        out.item.ok = false;
        out.item.error = QStringLiteral("out of memory");
        out.item.note.clear();
        writer.takeNote();
        out.files.clear();
        writer.releaseMemory();
        BundleFile::releaseThreadBuffers();
    }
    return out;
}

// Resources whose writing needs more than this hold part of the pool's memory budget while they
// are written, and their buffers are let go afterwards; smaller ones run freely on their worker's buffers.
constexpr quint64 kFreeShare = quint64(1) << 20;

// keep: the most a worker's buffers may go on holding once a resource is done, the pool's cap
// shared among its workers, so that what they keep stays within the cap too while a pool of two
// keeps the buffers of large resources from one to the next.
Outcome exportWithin(const BundleFile &bundle, const QString &prefix, int index, ItemWriter &writer,
                     MemoryBudget &budget, quint64 keep)
{
    const quint64 need = bundle.hasResource(index) ? writer.memoryNeed(bundle.resource(index)) : 0;
    if (need <= kFreeShare)
        return exportOne(bundle, prefix, index, writer);
    const MemoryBudget::Hold hold(budget, need);
    Outcome outcome = exportOne(bundle, prefix, index, writer);
    if (need > keep) {
        writer.releaseMemory();
        BundleFile::releaseThreadBuffers();
    }
    return outcome;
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
    // Writers are made on the loop's thread, one before each thread starts, in case a factory is not
    // safe to call from several. Where the system gives fewer threads than asked, the pool works with
    // those it got; with none, the loop's own thread does the work.
    ExportPool(const BundleFile &bundle, const QString &prefix, const ItemWriterFactory &makeWriter, int workers,
               quint64 memoryCap)
        : m_Bundle(bundle)
        , m_Prefix(prefix)
        , m_Pool(workers, memoryCap, [this, &makeWriter] { m_Writers.push_back(makeWriter()); })
    {
        m_Writers.resize(size_t(m_Pool.threadCount()));
        // Each thread takes one of these and serves the queue with its own writer until the pool stops.
        for (int i = 0; i < m_Pool.threadCount(); ++i) {
            try {
                m_Pool.post([this](int thread) { work(*m_Writers[size_t(thread)]); });
                ++m_Workers;
            } catch (const std::bad_alloc &) {
                break;
            }
        }
        m_Keep = memoryCap / std::max<quint64>(1, quint64(m_Workers));
        // Outcomes wait in slots made now, so that a worker hands one back without allocating.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Slots.resize(window());
    }

    // Resources handed out ahead of the one reported next: enough that the workers go on while the
    // loop's thread waits for a batch to reach the disk.
    size_t window() const { return std::max<size_t>(1, size_t(m_Workers)) * kAheadPerWorker; }

    int threadCount() const { return m_Workers; }

    ~ExportPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
        }
        m_WorkReady.notify_all();
    }

    // Takes back the resources handed out but not yet started, so that a cancelled run stops at
    // once; returns the first position taken back (the end of those handed out when none was).
    size_t dropQueued(size_t submitted)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const size_t first = m_Queue.empty() ? submitted : m_Queue.front().first;
        m_Queue.clear();
        return first;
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
        Slot &slot = m_Slots[position % m_Slots.size()];
        m_OutcomeReady.wait(lock, [&] { return slot.filled; });
        slot.filled = false;
        return std::move(slot.outcome);
    }

private:
    void work(ItemWriter &writer)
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
            Outcome outcome = exportWithin(m_Bundle, m_Prefix, job.second, writer, m_Pool.budget(), m_Keep);
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                Slot &slot = m_Slots[job.first % m_Slots.size()];
                slot.outcome = std::move(outcome);
                slot.filled = true;
            }
            m_OutcomeReady.notify_all();
        }
    }

    const BundleFile &m_Bundle;
    const QString m_Prefix;
    int m_Workers = 0;
    quint64 m_Keep = 0;
    std::vector<std::unique_ptr<ItemWriter>> m_Writers;
    std::mutex m_Mutex;
    std::condition_variable m_WorkReady;
    std::condition_variable m_OutcomeReady;
    std::deque<std::pair<size_t, int>> m_Queue;
    struct Slot
    {
        Outcome outcome;
        bool filled = false;
    };
    // Position p waits in slot p modulo their count; no more than that many are handed out at once.
    std::vector<Slot> m_Slots;
    bool m_Stopping = false;
    // Last, so that its threads are joined (once the destructor has told them to stop) before
    // anything they use goes.
    WorkerPool m_Pool;
};

} // namespace

int exportWorkerCount(const ExportOptions &options)
{
    return workerThreadCount(options.workers);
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

    // The loop's own thread writes every resource when one worker is asked for or no thread can be had.
    const auto runHere = [&]() {
        std::unique_ptr<ItemWriter> writer;
        try {
            writer = makeWriter();
        } catch (const std::bad_alloc &) {
        }
        MemoryBudget budget(options.memoryCap);
        for (size_t k = 0; k < indices.size(); ++k) {
            if (stopsBefore(summary, proceed, int(k), indices[k]))
                break;
            if (!writer) {
                Outcome failed;
                failed.item.index = indices[k];
                failed.item.error = QStringLiteral("out of memory");
                reporter.add(std::move(failed));
                continue;
            }
            reporter.add(exportWithin(bundle, prefix, indices[k], *writer, budget, options.memoryCap));
        }
        reporter.commit();
        return summary;
    };
    if (workers == 1)
        return runHere();

    // A finished resource waits as a file name, not as its bytes, so memory stays bounded by the
    // workers' reused buffers rather than by the bundle.
    ExportPool pool(bundle, prefix, makeWriter, workers, options.memoryCap);
    if (pool.threadCount() == 0)
        return runHere();
    const size_t window = pool.window();
    size_t submitted = 0;
    size_t taken = 0;
    while (taken < indices.size()) {
        while (submitted < indices.size() && submitted - taken < window) {
            pool.submit(submitted, indices[submitted]);
            ++submitted;
        }
        // Asked as each resource is taken back, not as it is handed out: the workers are handed up
        // to a window ahead, often the whole list at once, and asking only then would leave a long
        // batch without progress or a way to cancel from its first moment to its end.
        if (stopsBefore(summary, proceed, int(taken), indices[taken])) {
            // What the workers already began is waited for and thrown away with its files.
            const size_t started = pool.dropQueued(submitted);
            DurableBatch discarded;
            while (taken < started) {
                for (PendingFile &file : pool.take(taken++).files)
                    discarded.add(std::move(file));
            }
            break;
        }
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
