#ifndef VRZ_WORKAHEAD_H
#define VRZ_WORKAHEAD_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace vrz {

class WorkerPool;

// Work on items 0 to count - 1 done ahead, on a pool's threads, of a caller that takes the results
// in order: while the caller deals with item i (asks the user, reports it, writes it), the pool
// works on the next ones, at most ahead items past the one the caller last waited for, so that
// what is held in memory stays bounded. The caller alone reports progress and decides to stop, at
// the items it takes, so neither depends on which thread finished first. Each item's work must
// touch only its own inputs and results.
class WorkAhead
{
public:
    WorkAhead(WorkerPool &pool, int count, int ahead, std::function<void(int)> work);
    // Starts no further item and waits for those begun.
    ~WorkAhead();
    WorkAhead(const WorkAhead &) = delete;
    WorkAhead &operator=(const WorkAhead &) = delete;

    // Returns once item's work is done: by a pool thread, or here when none had begun it (with any
    // before it that none had begun). Items are waited for in increasing order.
    void wait(int item);

private:
    void serve();
    bool takeNext(std::unique_lock<std::mutex> &lock, int &item);

    const int m_Count;
    const int m_Ahead;
    const std::function<void(int)> m_Work;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<char> m_Done;
    int m_Next = 0;      // the next item to begin
    int m_Waited = 0;    // the item the caller waits for, or took last
    int m_Running = 0;   // pool threads inside serve
    bool m_Stopping = false;
};

} // namespace vrz

#endif
