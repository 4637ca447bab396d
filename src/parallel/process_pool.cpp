#include "parallel/process_pool.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "parallel/worker_pool.hpp"

namespace ostra {

namespace {

// The pool of this process. A child made by fork() (multiprocessing's default on Linux)
// inherits the pool object but none of its threads, and perhaps a mutex some thread held:
// it builds a pool of its own and never touches, nor frees, its parent's.
struct ProcessPool {
    std::mutex creating;
    std::atomic<WorkerPool*> pool{nullptr};
    std::atomic<pid_t> owner{0};

    ~ProcessPool() {
        if (owner.load() == ::getpid()) delete pool.load();
    }
};

ProcessPool& process_pool() {
    static ProcessPool holder;
    return holder;
}

void reset_after_fork() {
    ProcessPool& p = process_pool();
    new (&p.creating) std::mutex();  // whoever held it is gone
    p.pool.store(nullptr);
    p.owner.store(0);
}

}  // namespace

WorkerPool& global_pool() {
    ProcessPool& p = process_pool();
    const pid_t self = ::getpid();
    if (p.owner.load(std::memory_order_acquire) == self) return *p.pool.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(p.creating);
    if (p.owner.load() != self) {
        static const int registered = ::pthread_atfork(nullptr, nullptr, reset_after_fork);
        (void)registered;
        p.pool.store(new WorkerPool(0), std::memory_order_release);
        p.owner.store(self, std::memory_order_release);
    }
    return *p.pool.load();
}

}  // namespace ostra
