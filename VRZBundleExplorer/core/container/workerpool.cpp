#include "container/workerpool.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vrz {

namespace {

// Address space a new thread may take before the pool stops adding threads: its stack, the heap
// arena the allocator may give it, and room for the work it would do. Under a limit on address
// space a thread that is created but then cannot allocate is worse than none: the system library
// ends the process when a thread's first thread-local object cannot be registered.
constexpr quint64 kThreadAddressSpace = quint64(128) << 20;

bool roomForAnotherThread()
{
#ifdef Q_OS_UNIX
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return true;
    unsigned long long pages = 0;
    const int got = std::fscanf(statm, "%llu", &pages);
    std::fclose(statm);
    const quint64 mapped = quint64(pages) * quint64(::sysconf(_SC_PAGESIZE));
    return got != 1 || mapped + kThreadAddressSpace <= quint64(limit.rlim_cur);
#else
    return true;
#endif
}

// One run's items, shared with the threads that help with it: a helper that starts after the
// items are all taken finds none left and touches nothing of the caller's.
struct Items
{
    Items(int count, const std::function<bool(int)> &work)
        : count(count)
        , work(work)
    {
    }

    void drain()
    {
        for (int i = next++; i < count; i = next++) {
            if (ok) {
                try {
                    if (!work(i))
                        ok = false;
                } catch (const std::bad_alloc &) {
                    ok = false;
                }
            }
            if (++finished == count) {
                // Under the lock, so that the wait cannot miss it between its check and its sleep.
                std::lock_guard<std::mutex> lock(mutex);
                allFinished.notify_all();
            }
        }
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        allFinished.wait(lock, [this] { return finished.load() == count; });
    }

    const int count;
    const std::function<bool(int)> &work;
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    std::mutex mutex;
    std::condition_variable allFinished;
    std::atomic<int> finished{0};
};

} // namespace

int workerThreadCount(int requested)
{
    if (requested > 0)
        return requested;
    return std::max(1, int(std::thread::hardware_concurrency()));
}

MemoryBudget::MemoryBudget(quint64 total)
    : m_Total(std::max<quint64>(total, 1))
{
}

quint64 MemoryBudget::acquire(quint64 need)
{
    need = std::min(need, m_Total);
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Freed.wait(lock, [&] { return m_Held + need <= m_Total; });
    m_Held += need;
    return need;
}

void MemoryBudget::release(quint64 held)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held -= held;
    }
    m_Freed.notify_all();
}

WorkerPool::WorkerPool(int threads, quint64 memoryBudget, const std::function<void()> &beforeEachThread)
    : m_Budget(memoryBudget)
{
    for (int i = 0; i < threads && roomForAnotherThread(); ++i) {
        try {
            if (beforeEachThread)
                beforeEachThread();
            m_Threads.emplace_back([this, i] { serve(i); });
        } catch (const std::system_error &) {
            break;
        } catch (const std::bad_alloc &) {
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    m_JobReady.notify_all();
    for (std::thread &t : m_Threads)
        t.join();
}

void WorkerPool::post(std::function<void(int)> job)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Jobs.push_back(std::move(job));
    }
    m_JobReady.notify_one();
}

void WorkerPool::serve(int thread)
{
    for (;;) {
        std::function<void(int)> job;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_JobReady.wait(lock, [&] { return m_Stopping || !m_Jobs.empty(); });
            if (m_Jobs.empty())
                return;
            job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
        }
        job(thread);
    }
}

bool WorkerPool::run(int count, const std::function<bool(int)> &work)
{
    if (count <= 0)
        return true;
    const auto items = std::make_shared<Items>(count, work);
    const int helpers = std::min(threadCount(), count - 1);
    for (int i = 0; i < helpers; ++i) {
        try {
            post([items](int) { items->drain(); });
        } catch (const std::bad_alloc &) {
            break; // fewer helpers then; the calling thread still finishes every item
        }
    }
    items->drain();
    items->wait();
    return items->ok;
}

bool WorkerPool::runInChunks(int count, const std::function<int(int)> &chunkEnd,
                             const std::function<bool(int)> &before, const std::function<bool(int)> &work)
{
    int first = 0;
    while (first < count) {
        const int end = std::clamp(chunkEnd(first), first + 1, count);
        if (before && !before(first))
            return false;
        const bool done = run(end - first, [&](int k) { return work(first + k); });
        if (!done)
            return false;
        first = end;
    }
    return true;
}

} // namespace vrz
