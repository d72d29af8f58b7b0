#ifndef VRZ_WORKERPOOL_H
#define VRZ_WORKERPOOL_H

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace vrz {

// The threads a request for requested threads means on this machine: requested when positive,
// otherwise one per processor core.
int workerThreadCount(int requested);

// Memory that work on several threads may hold at once: work that needs much waits until what the
// others hold leaves room, so that a bundle whose entries declare large parts is worked by fewer
// threads at a time instead of by all of them with their buffers at full size.
class MemoryBudget
{
public:
    explicit MemoryBudget(quint64 total);
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    quint64 total() const { return m_Total; }
    // Waits until need fits beside what is held, then holds it; need beyond the whole budget counts
    // as all of it, so such work waits until nothing else holds any, then runs alone. Gives what is
    // held, for release.
    quint64 acquire(quint64 need);
    void release(quint64 held);

    // Holds need for as long as it lives.
    class Hold
    {
    public:
        Hold(MemoryBudget &budget, quint64 need)
            : m_Budget(budget)
            , m_Held(budget.acquire(need))
        {
        }
        ~Hold() { m_Budget.release(m_Held); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        MemoryBudget &m_Budget;
        quint64 m_Held;
    };

private:
    const quint64 m_Total;
    quint64 m_Held = 0;
    std::mutex m_Mutex;
    std::condition_variable m_Freed;
};

// Threads that run the jobs handed to them, with a memory budget their work shares. The program's
// one place where threads are made: the exports, the mip filter and the block encoder all run on
// one of these.
class WorkerPool
{
public:
    static constexpr quint64 kNoBudget = std::numeric_limits<quint64>::max();

    // Starts threads threads (workerThreadCount tells how many a request means), fewer where the
    // system gives fewer (a process limit, little address space left): the work then runs on those
    // it got, and with none on the calling thread alone. beforeEachThread, when given, runs on the
    // calling thread before each thread is started, to make what that thread will use; its throwing
    // std::bad_alloc stops adding threads as well.
    explicit WorkerPool(int threads, quint64 memoryBudget = kNoBudget,
                        const std::function<void()> &beforeEachThread = {});
    // Waits for the jobs handed out to finish.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // The threads started, not counting the calling one.
    int threadCount() const { return int(m_Threads.size()); }
    MemoryBudget &budget() { return m_Budget; }

    // Hands job to the next thread free; it is told which of the pool's threads runs it (0 to
    // threadCount() - 1). A pool without threads never runs it.
    void post(std::function<void(int thread)> job);

    // Runs work(0) to work(count - 1) on the pool's threads and the calling one, each taking the next
    // item when done, and returns once every item is done. False when an item answers false or cannot
    // get its memory (std::bad_alloc); the items not yet started are then skipped. Every item must
    // depend only on its own inputs, so that no result depends on the number of threads. A job of
    // this pool may call it too: the calling thread always works, so it never waits on a busy pool.
    bool run(int count, const std::function<bool(int)> &work);

    // run over the items in chunks: chunkEnd(first) tells where the chunk that starts at first ends
    // (past first; a function of the items alone, so that the chunks are the same on any machine),
    // and before(first), asked on the calling thread before each chunk, whether to go on. Progress
    // reported from before, and where a cancel takes effect, then follow the items rather than which
    // thread finished first. False when before stopped it or an item failed.
    bool runInChunks(int count, const std::function<int(int first)> &chunkEnd,
                     const std::function<bool(int first)> &before, const std::function<bool(int)> &work);

private:
    void serve(int thread);

    MemoryBudget m_Budget;
    std::mutex m_Mutex;
    std::condition_variable m_JobReady;
    std::deque<std::function<void(int)>> m_Jobs;
    bool m_Stopping = false;
    std::vector<std::thread> m_Threads;
};

} // namespace vrz

#endif
