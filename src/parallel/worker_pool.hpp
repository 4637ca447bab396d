#pragma once
// A fixed set of worker threads running move-only tasks in FIFO order. The
// scan driver keeps one for the process; its destruction drains the queue,
// then stops and joins the workers.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel/move_only_function.hpp"

namespace ostra {

class WorkerPool {
public:
    using Task = move_only_function<void()>;
    using Hook = move_only_function<void(uint64_t)>;

    /// `requested` 0 takes the hardware thread count (1 when not reported).
    /// Throws std::system_error when a thread cannot be started; started ones are joined.
    explicit WorkerPool(uint64_t requested = 0, Hook start_hook = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Runs `callable` on a worker; the future is ready when it has run, holding its exception if it threw.
    template <typename F>
    std::future<void> submit(F callable) {
        std::promise<void> promise;
        std::future<void> future = promise.get_future();
        enqueue([callable = std::move(callable), promise = std::move(promise)]() mutable {
            try {
                callable();
                promise.set_value();
            } catch (...) {
                try {
                    promise.set_exception(std::current_exception());
                } catch (...) {
                }
            }
        });
        return future;
    }

    /// Queues a task with no future; an exception escaping it is discarded.
    void enqueue(Task task);

    /// Blocks until the queue is empty and every worker is parked. Not for use from a task.
    void wait_all();

    uint64_t thread_count() const { return thread_count_; }

    /// Thread count the pool takes for `requested`, given the hardware's report (0 = unknown).
    static uint64_t resolve_thread_count(uint64_t requested, uint64_t hardware);

private:
    void worker_loop(uint64_t index);

    std::mutex queue_mutex_;
    std::condition_variable work_available_;
    std::condition_variable all_idle_;
    Hook thread_start_hook_;
    std::deque<Task> queue_;
    uint64_t active_count_ = 0;
    uint64_t thread_count_ = 0;
    std::unique_ptr<std::thread[]> threads_;
    bool waiter_present_ = false;
    bool running_ = false;
};

/// Waits for every future, then rethrows the first failure: `failure` when set (a submit
/// that failed part way), else the first exception a task stored. Nothing is left running.
void wait_for_all(std::vector<std::future<void>>& futures, std::exception_ptr failure = nullptr);

/// Runs `task(i)` for every i in [0, count) on `pool`, in that order, and returns once all
/// have run, rethrowing as wait_for_all does.
template <typename Task>
void run_all(WorkerPool& pool, size_t count, const Task& task) {
    std::vector<std::future<void>> futures;
    std::exception_ptr failure;
    try {
        futures.reserve(count);
        for (size_t i = 0; i < count; ++i) futures.push_back(pool.submit([&task, i] { task(i); }));
    } catch (...) {
        failure = std::current_exception();
    }
    wait_for_all(futures, failure);
}

/// Runs `task(begin, end)` over [0, count) in blocks of `block`: on the calling thread when
/// one block holds it all, else as run_all on `pool`.
template <typename Task>
void run_in_blocks(WorkerPool& pool, size_t count, size_t block, const Task& task) {
    if (count <= block) {
        task(size_t{0}, count);
        return;
    }
    run_all(pool, (count + block - 1) / block,
            [&](size_t k) { task(k * block, count - k * block < block ? count : (k + 1) * block); });
}

}  // namespace ostra
