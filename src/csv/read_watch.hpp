#pragma once
// What the readers of one scan share with the thread that waits for them: the bytes read
// so far, for a progress report, and a request to stop, which every reader obeys at its
// next block read. Readers on several threads update one watch; relaxed atomics suffice,
// as nothing else is published through it.

#include <atomic>
#include <cstdint>

namespace ostra {

struct ReadWatch {
    std::atomic<int64_t> bytes_read{0};
    std::atomic<bool> stop{false};

    void request_stop() { stop.store(true, std::memory_order_relaxed); }
    bool stop_requested() const { return stop.load(std::memory_order_relaxed); }
    void add_bytes(int64_t n) { bytes_read.fetch_add(n, std::memory_order_relaxed); }
};

}  // namespace ostra
