// The one pool every threaded step runs on: each item done once whatever the threads, a failure
// or a cancel stops what has not started, chunks fall where the items say, and a job of the pool may
// run items on it without waiting on itself.
#include "container/workahead.h"
#include "container/workerpool.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

using namespace vrz;

class TestWorkerPool : public QObject
{
    Q_OBJECT
private slots:
    void everyItemOnce_data();
    void everyItemOnce();
    void failureStopsTheRest_data();
    void failureStopsTheRest();
    void chunksAndCancel();
    void runFromAJobOfThePool();
    void budgetHoldsAtMostItsTotal();
    void workAhead_data();
    void workAhead();
};

void TestWorkerPool::everyItemOnce_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("count");
    QTest::newRow("no thread: the caller does all") << 0 << 100;
    QTest::newRow("more threads than items") << 8 << 3;
    QTest::newRow("many items") << 3 << 10000;
    QTest::newRow("one item") << 2 << 1;
    QTest::newRow("no item") << 2 << 0;
}

void TestWorkerPool::everyItemOnce()
{
    QFETCH(int, threads);
    QFETCH(int, count);
    WorkerPool pool(threads);
    QVERIFY(pool.threadCount() <= threads);
    for (int round = 0; round < 3; ++round) { // the same threads serve one run after another
        std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
        QVERIFY(pool.run(count, [&](int i) {
            ++seen[size_t(i)];
            return true;
        }));
        for (int i = 0; i < count; ++i)
            QCOMPARE(seen[size_t(i)].load(), 1);
    }
}

void TestWorkerPool::failureStopsTheRest_data()
{
    QTest::addColumn<bool>("outOfMemory"); // the item throws std::bad_alloc rather than answering false
    QTest::newRow("an item answers false") << false;
    QTest::newRow("an item cannot get its memory") << true;
}

void TestWorkerPool::failureStopsTheRest()
{
    QFETCH(bool, outOfMemory);
    // On the calling thread alone the order is the items' own, so what is skipped is known.
    WorkerPool pool(0);
    std::vector<int> ran;
    const bool ok = pool.run(10, [&](int i) {
        ran.push_back(i);
        if (i == 3 && outOfMemory)
            throw std::bad_alloc();
        return i != 3;
    });
    QVERIFY(!ok);
    QCOMPARE(ran, (std::vector<int>{0, 1, 2, 3}));

    WorkerPool threads(4);
    QVERIFY(!threads.run(1000, [&](int i) {
        if (i == 0 && outOfMemory)
            throw std::bad_alloc();
        return i != 0;
    }));
    QVERIFY(threads.run(1, [](int) { return true; })); // a failed run leaves the pool as it was
}

void TestWorkerPool::chunksAndCancel()
{
    WorkerPool pool(3);
    // Chunks of three that never cross a multiple of five: 0-2, 3-4, 5-7, 8-9, 10-11.
    const auto chunkEnd = [](int first) { return std::min(first + 3, (first / 5 + 1) * 5); };
    std::vector<int> starts;
    std::vector<std::atomic<int>> seen(12);
    QVERIFY(pool.runInChunks(
        12, chunkEnd,
        [&](int first) {
            // Before a chunk every item of the ones before it is done, and none of its own has begun.
            for (int i = 0; i < 12; ++i)
                if (seen[size_t(i)].load() != (i < first ? 1 : 0))
                    return false;
            starts.push_back(first);
            return true;
        },
        [&](int i) {
            ++seen[size_t(i)];
            return true;
        }));
    QCOMPARE(starts, (std::vector<int>{0, 3, 5, 8, 10}));

    // Cancelled before the third chunk: the first two are done, nothing after them is.
    starts.clear();
    std::vector<std::atomic<int>> done(12);
    QVERIFY(!pool.runInChunks(
        12, chunkEnd,
        [&](int first) {
            starts.push_back(first);
            return first < 5;
        },
        [&](int i) {
            ++done[size_t(i)];
            return true;
        }));
    QCOMPARE(starts, (std::vector<int>{0, 3, 5}));
    for (int i = 0; i < 12; ++i)
        QCOMPARE(done[size_t(i)].load(), i < 5 ? 1 : 0);
}

void TestWorkerPool::runFromAJobOfThePool()
{
    // Every thread of the pool busy with a job that itself runs items on the pool: each job's own
    // thread does its items, so none waits for a thread that is waiting too.
    WorkerPool pool(2);
    if (pool.threadCount() == 0)
        QSKIP("the system gave no thread");
    std::atomic<int> items{0};
    std::atomic<int> jobs{0};
    std::mutex mutex;
    std::condition_variable finished;
    for (int j = 0; j < pool.threadCount(); ++j) {
        pool.post([&](int) {
            pool.run(50, [&](int) {
                ++items;
                return true;
            });
            std::lock_guard<std::mutex> lock(mutex);
            ++jobs;
            finished.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return jobs == pool.threadCount(); });
    QCOMPARE(items.load(), 50 * pool.threadCount());
}

void TestWorkerPool::budgetHoldsAtMostItsTotal()
{
    MemoryBudget budget(100);
    // Work that needs more than the whole budget holds all of it, and so runs alone.
    const quint64 all = budget.acquire(1000);
    QCOMPARE(all, quint64(100));
    budget.release(all);
    {
        const MemoryBudget::Hold a(budget, 60);
        const MemoryBudget::Hold b(budget, 40); // fits beside a: does not wait
    }
    QCOMPARE(budget.acquire(100), quint64(100)); // the holds gave everything back
}

void TestWorkerPool::workAhead_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("ahead");
    QTest::newRow("no threads: the caller does each") << 0 << 5 << 3;
    QTest::newRow("one thread, one ahead") << 1 << 20 << 1;
    QTest::newRow("more threads than items") << 6 << 3 << 8;
    QTest::newRow("many items, a short window") << 3 << 60 << 4;
}

// Each item is made once, is made when wait returns, and none is begun more than ahead items past the
// last one waited for, whatever the threads do; items left when it goes are never begun.
void TestWorkerPool::workAhead()
{
    QFETCH(int, threads);
    QFETCH(int, count);
    QFETCH(int, ahead);
    WorkerPool pool(threads);
    std::vector<std::atomic<int>> made(static_cast<size_t>(count));
    std::atomic<int> waited{0};
    std::atomic<int> beyond{0}; // items begun too far ahead
    {
        WorkAhead work(pool, count, ahead, [&](int i) {
            if (i >= waited.load() + ahead)
                ++beyond;
            ++made[size_t(i)];
        });
        for (int i = 0; i < count / 2; ++i) {
            waited = i;
            work.wait(i);
            QCOMPARE(made[size_t(i)].load(), 1);
        }
    }
    QCOMPARE(beyond.load(), 0);
    for (int i = 0; i < count; ++i)
        QVERIFY(made[size_t(i)].load() <= 1);
    for (int i = count / 2 + ahead; i < count; ++i)
        QCOMPARE(made[size_t(i)].load(), 0);
}

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "test_workerpool.moc"
