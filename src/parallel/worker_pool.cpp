/*
 * Runs queued tasks on a fixed set of threads and tracks when all are idle. enqueue appends to a
 * deque, and worker_loop takes tasks from its front and runs them outside the lock. The queue,
 * running_ and active_count_ share queue_mutex_, which lets wait_all test for a drained pool in
 * one step.
 */
#include "parallel/worker_pool.hpp"

namespace ostra {

uint64_t WorkerPool::resolve_thread_count(uint64_t requested, uint64_t hardware) {
    if (requested > 0) return requested;
    return hardware > 0 ? hardware : 1;
}

WorkerPool::WorkerPool(uint64_t requested, Hook start_hook) {
    thread_start_hook_ = start_hook ? std::move(start_hook) : Hook([](uint64_t) {});
    thread_count_ = resolve_thread_count(requested, std::thread::hardware_concurrency());
    threads_ = std::make_unique<std::thread[]>(thread_count_);
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // Workers count as active before they start, because worker_loop begins by decrementing;
        // from zero the unsigned count would wrap.
        active_count_ = thread_count_;
        running_ = true;
    }
    uint64_t started = 0;
    try {
        for (; started < thread_count_; ++started) threads_[started] = std::thread([this, started] { worker_loop(started); });
    } catch (...) {
        // Workers that never started will never park: take them off the count,
        // then stop and join the ones that did.
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            active_count_ -= thread_count_ - started;
            running_ = false;
        }
        work_available_.notify_all();
        for (uint64_t i = 0; i < started; ++i) threads_[i].join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    try {
        // Draining comes first because workers leave once running_ is false, even with tasks still
        // queued.
        wait_all();
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            running_ = false;
        }
        work_available_.notify_all();
        for (uint64_t i = 0; i < thread_count_; ++i) {
            if (threads_[i].joinable()) threads_[i].join();
        }
    } catch (...) {
    }
}

void WorkerPool::worker_loop(uint64_t index) {
    thread_start_hook_(index);
    for (;;) {
        // Declared inside the loop so that a finished task and its captures are destroyed before
        // the worker counts itself idle.
        Task task;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            --active_count_;
            if (waiter_present_ && active_count_ == 0 && queue_.empty()) all_idle_.notify_all();
            work_available_.wait(lock, [this] { return !queue_.empty() || !running_; });
            if (!running_) break;
            task = std::move(queue_.front());
            queue_.pop_front();
            // Raised under the same lock as the pop, so wait_all cannot see an empty queue and a
            // zero count while this task is pending.
            ++active_count_;
        }
        try {
            task();
        } catch (...) {
        }
    }
}

void WorkerPool::enqueue(Task task) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.push_back(std::move(task));
    }
    work_available_.notify_one();
}

void WorkerPool::wait_all() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    waiter_present_ = true;
    all_idle_.wait(lock, [this] { return active_count_ == 0 && queue_.empty(); });
    waiter_present_ = false;
}

void wait_for_all(std::vector<std::future<void>>& futures, std::exception_ptr failure) {
    // Waiting for every future before the first rethrow matters to run_all, whose queued lambdas
    // hold a reference to the caller's task.
    for (auto& f : futures) f.wait();
    for (auto& f : futures) {
        try {
            f.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ostra
