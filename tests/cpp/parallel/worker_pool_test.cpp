// Its own executable so that CI can run it under ThreadSanitizer.

#include "parallel/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostra {
namespace {

// A type of its own, so that catching it shows the task's exception came through the future with
// its type intact.
struct TaskFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(WorkerPool, ResolveThreadCount) {
    // The first argument wins when it is not 0, then the second; with both 0 the result is 1, so a
    // pool is never sized to no workers.
    EXPECT_EQ(WorkerPool::resolve_thread_count(0, 0), 1u);
    EXPECT_EQ(WorkerPool::resolve_thread_count(0, 12), 12u);
    EXPECT_EQ(WorkerPool::resolve_thread_count(3, 0), 3u);
    EXPECT_EQ(WorkerPool::resolve_thread_count(3, 12), 3u);
    WorkerPool pool(2);
    EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(WorkerPool, BlocksCoverEveryIndexOnce) {
    WorkerPool pool(2);
    // Sizes around the block length of 64: none, one, exactly one block, one index over, and 150,
    // which makes three blocks with at most 64 indices each.
    for (size_t count : {size_t{0}, size_t{1}, size_t{64}, size_t{65}, size_t{150}}) {
        std::vector<std::atomic<int>> seen(count);
        std::atomic<size_t> calls{0};
        run_in_blocks(pool, count, 64, [&](size_t begin, size_t end) {
            // A count of 0 still makes one call, with an empty range. The added 1 lets begin equal
            // end in that case alone.
            EXPECT_LT(begin, end + (count == 0 ? 1 : 0)) << count;
            EXPECT_LE(end - begin, 64u) << count;
            for (size_t i = begin; i < end; ++i) ++seen[i];
            ++calls;
        });
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << count << " " << i;
        // Rounding up gives 2 calls for 65 and 3 for 150. It would give 0 for a count of 0, hence
        // the separate branch.
        EXPECT_EQ(calls.load(), count <= 64 ? 1u : (count + 63) / 64) << count;
    }
}

TEST(WorkerPool, OneWorkerRunsTasksInOrder) {
    WorkerPool pool(1);
    std::vector<int> order;  // touched only by the single worker until wait_all
    for (int i = 0; i < 200; ++i) pool.enqueue([&order, i] { order.push_back(i); });
    // Besides waiting, this orders the worker's writes before the reads below, so the plain vector
    // needs no lock.
    pool.wait_all();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(WorkerPool, WaitAllOnFreshPoolWaitsForEveryWorkerToStart) {
    // Declared before the pool, so it outlives the workers whose start hook refers to it.
    std::atomic<int> started{0};
    WorkerPool pool(4, [&started](uint64_t) { started.fetch_add(1); });
    pool.wait_all();
    EXPECT_EQ(started.load(), 4);
}

TEST(WorkerPool, StartHookSeesEveryIndexOnce) {
    std::vector<std::atomic<int>> seen(6);
    WorkerPool pool(6, [&seen](uint64_t index) { seen[index].fetch_add(1); });
    pool.wait_all();
    for (const auto& s : seen) EXPECT_EQ(s.load(), 1);
}

TEST(WorkerPool, SubmittedExceptionIsKeptInItsFuture) {
    WorkerPool pool(1);
    // Held as a shared_future until the worker has dropped its promise (wait_all),
    // so the exception is freed on this thread: its reference count lives in the
    // uninstrumented runtime, where ThreadSanitizer cannot see the ordering.
    std::shared_future<void> failed = pool.submit([] { throw TaskFailure("task broke"); }).share();
    failed.wait();  // returns normally
    try {
        failed.get();
        ADD_FAILURE() << "get did not rethrow";
    } catch (const TaskFailure& e) {
        EXPECT_EQ(std::string(e.what()), "task broke");
    }
    pool.wait_all();
    // The same, only worker goes on with later tasks.
    std::atomic<bool> ran{false};
    std::future<void> next = pool.submit([&ran] { ran = true; });
    // get() waits for the task, so `ran` is settled before it is read.
    EXPECT_NO_THROW(next.get());
    EXPECT_TRUE(ran.load());
}

TEST(WorkerPool, EnqueuedExceptionDoesNotEndTheWorker) {
    WorkerPool pool(1);
    pool.enqueue([] { throw TaskFailure("discarded"); });
    // An int is not a std::exception, so a handler for that type alone would miss it, and an
    // exception leaving a thread's function ends the process. With one worker, the ten tasks below
    // run only if it survived both throws.
    pool.enqueue([] { throw 42; });
    std::atomic<int> after{0};
    for (int i = 0; i < 10; ++i) pool.enqueue([&after] { after.fetch_add(1); });
    pool.wait_all();
    EXPECT_EQ(after.load(), 10);
    std::future<void> f = pool.submit([] {});
    EXPECT_NO_THROW(f.get());
}

TEST(WorkerPool, DestructionRunsEveryQueuedTask) {
    std::atomic<int> ran{0};
    std::vector<std::future<void>> futures;
    std::promise<void> gate;
    std::shared_future<void> gate_open = gate.get_future().share();
    std::thread opener;
    {
        // The inner block destroys the pool while tasks are still queued. The counter, futures and
        // gate are declared outside it because tasks use them during destruction and the checks
        // read them afterwards.
        WorkerPool pool(1);
        // The worker is held by the first task until the opener lets it go;
        // the opener's pause only makes it near certain that the other tasks
        // are still queued when destruction begins.
        pool.enqueue([gate_open] { gate_open.wait(); });
        for (int i = 0; i < 500; ++i) futures.push_back(pool.submit([&ran] { ran.fetch_add(1); }));
        // The gate has to be opened from another thread: this one is blocked in the pool's
        // destructor, which waits for the first task, which waits for the gate.
        opener = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.set_value();
        });
    }
    opener.join();
    EXPECT_EQ(ran.load(), 500);
    for (auto& f : futures) {
        // A zero wait only asks whether the result is there. The pool is gone, so nothing could
        // still complete a future that is not ready.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_NO_THROW(f.get());  // no broken promise
    }
}

TEST(WorkerPool, TaskCapturesAreReleasedAfterRunning) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    WorkerPool pool(2);
    // Moving the token in leaves the task's capture as the sole owner, so `watch` expires exactly
    // when the callable is destroyed.
    std::future<void> f = pool.submit([held = std::move(token)] { (void)held; });
    f.get();
    // The future can become ready before the worker has destroyed the callable, so get() alone
    // would leave a race with the check below.
    pool.wait_all();
    EXPECT_TRUE(watch.expired());
}

TEST(WorkerPool, ManyProducersManyWorkers) {
    WorkerPool pool(4);
    constexpr int PRODUCERS = 4;
    constexpr int TASKS = 500;
    // Plain ints suffice since no two tasks share an element. The zeros make a task that never ran
    // visible, as each task writes its index plus 1: producer 2, task 7 writes 1008 to slot 1007.
    std::vector<int> slots(PRODUCERS * TASKS, 0);
    std::atomic<int> total{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            std::vector<std::future<void>> futures;
            for (int i = 0; i < TASKS; ++i) {
                futures.push_back(pool.submit([&slots, &total, index = p * TASKS + i] {
                    slots[static_cast<size_t>(index)] = index + 1;  // each task writes its own slot
                    // Relaxed order is enough for a bare count; the final reads are ordered by the
                    // futures, the joins and wait_all.
                    total.fetch_add(1, std::memory_order_relaxed);
                }));
            }
            for (auto& f : futures) f.get();
        });
    }
    for (auto& t : producers) t.join();
    pool.wait_all();
    EXPECT_EQ(total.load(), PRODUCERS * TASKS);
    for (int i = 0; i < PRODUCERS * TASKS; ++i) ASSERT_EQ(slots[static_cast<size_t>(i)], i + 1);
}

TEST(WorkerPool, WaitAllAfterEachBatch) {
    WorkerPool pool(3);
    std::atomic<int> done{0};
    // The pool must be reusable after wait_all. The counter is not reset, so batch 3 must end at
    // exactly 30, which also shows that no task of a batch is left for the next.
    for (int batch = 1; batch <= 20; ++batch) {
        for (int i = 0; i < 10; ++i) pool.enqueue([&done] { done.fetch_add(1); });
        pool.wait_all();
        ASSERT_EQ(done.load(), batch * 10);
    }
}

TEST(MoveOnlyFunction, HoldsMoveOnlyCallables) {
    auto owned = std::make_unique<int>(41);
    // The captured unique_ptr makes the lambda impossible to copy, so std::function would refuse
    // it.
    move_only_function<int(int)> f = [p = std::move(owned)](int add) { return *p + add; };
    ASSERT_TRUE(static_cast<bool>(f));
    EXPECT_EQ(f(1), 42);
    move_only_function<int(int)> g = std::move(f);
    // Moving out must leave the source empty, not just unspecified. The target then owns the
    // pointer: 41 + 2 is 43.
    EXPECT_FALSE(static_cast<bool>(f));
    EXPECT_EQ(g(2), 43);
    EXPECT_FALSE(static_cast<bool>(move_only_function<void()>{}));
}

}  // namespace
}  // namespace ostra
