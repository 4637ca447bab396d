#pragma once
// How the caller of a scan watches it while the worker threads read: a question asked on
// the waiting thread every poll interval, which reports progress and may stop the scan.
// The scan driver knows nothing of who asks (the Python binding reports progress and
// checks for Ctrl-C there); a scan without a control waits without asking.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>

#include "common/error_messages.hpp"

namespace ostra {

struct ScanControl {
    /// Called on the thread that started the scan, every `poll_interval` while ranges are
    /// read, and once more with done_bytes == total_bytes when every range is read. Bytes
    /// count from the start of the file; total_bytes is the file's size plus the bytes of
    /// ranges read again, or 0 when the size is not known, and done_bytes never decreases.
    /// Returning false (or throwing) stops the scan: every range stops at its next block read.
    std::function<bool(int64_t done_bytes, int64_t total_bytes)> keep_going;
    std::chrono::milliseconds poll_interval{50};
};

/// Thrown by a scan that its control stopped, once every range task has finished.
class ScanCancelled : public std::exception {
public:
    const char* what() const noexcept override { return errors::SCAN_CANCELLED; }
};

}  // namespace ostra
