/*
 * Runs numbered items on pool threads slightly ahead of a caller that waits for them in order.
 * Each thread loops in serve, claiming items through takeNext, while wait moves the window forward
 * and runs unclaimed items itself. One mutex guards the counters and done flags.
 */
#include "container/workahead.h"

#include "container/workerpool.h"

#include <algorithm>

namespace vrz {

WorkAhead::WorkAhead(WorkerPool &pool, int count, int ahead, std::function<void(int)> work)
    : m_Count(count)
    , m_Ahead(std::max(ahead, 1))
    , m_Work(std::move(work))
    , m_Done(size_t(std::max(count, 0)), 0)
{
    const int threads = std::min(pool.threadCount(), count);
    // Set before posting, so the destructor also waits for serve jobs still queued, which hold
    // this.
    m_Running = threads;
    for (int i = 0; i < threads; ++i)
        pool.post([this](int) { serve(); });
}

WorkAhead::~WorkAhead()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Stopping = true;
    m_Changed.notify_all();
    m_Changed.wait(lock, [this] { return m_Running == 0; });
}

bool WorkAhead::takeNext(std::unique_lock<std::mutex> &lock, int &item)
{
    // With m_Ahead 4 and m_Waited 5, items up to 8 may begin.
    m_Changed.wait(lock, [this] { return m_Stopping || m_Next >= m_Count || m_Next < m_Waited + m_Ahead; });
    if (m_Stopping || m_Next >= m_Count)
        return false;
    item = m_Next++;
    return true;
}

void WorkAhead::serve()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    int item = 0;
    while (takeNext(lock, item)) {
        lock.unlock();
        m_Work(item);
        lock.lock();
        m_Done[size_t(item)] = 1;
        m_Changed.notify_all();
    }
    --m_Running;
    m_Changed.notify_all();
}

void WorkAhead::wait(int item)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Waited = std::max(m_Waited, item);
    m_Changed.notify_all();
    // Nobody has begun it (no threads, or all of them busy with earlier items): here, then, with
    // any before it that nobody has begun either.
    while (m_Next <= item) {
        // Claimed under the lock, so no pool thread takes the same item.
        const int mine = m_Next++;
        lock.unlock();
        m_Work(mine);
        lock.lock();
        m_Done[size_t(mine)] = 1;
        m_Changed.notify_all();
    }
    m_Changed.wait(lock, [this, item] { return m_Done[size_t(item)] != 0; });
}

} // namespace vrz
