#pragma once
// profile_csv: validate the file, cut it into byte ranges, scan them on the
// process-wide worker pool, merge the partial states and summarise them.

#include <cstdint>

#include "csv/scan_options.hpp"
#include "scan/scan_control.hpp"
#include "stats/result_records.hpp"
#include "stats/scan_details.hpp"

namespace ostra {

inline constexpr int MAX_WORKERS = 8;

/// Ranges for a hardware thread count: 4 when unknown (0), else the count capped at MAX_WORKERS.
int range_count_for(unsigned hardware_threads);

/// Wall-clock split of one scan: opening, planning and scanning, then merging and finishing;
/// and the threads the machine offers a scan (range_count_for the hardware threads).
struct ScanTiming {
    double range_ms = 0.0;
    double merge_ms = 0.0;
    int threads = 0;
};

/// Profiles a CSV file: a sample as MAX_WORKERS byte ranges whatever the machine, so it is the
/// same everywhere; the whole file as one range per hardware thread (at most MAX_WORKERS), which
/// gives the same profile. Calls the progress callback and fills `timing` when given. Throws
/// std::runtime_error (unreadable or invalid file), std::invalid_argument (a path with a NUL byte,
/// a sample size below 1) or std::bad_alloc.
DatasetProfile profile_csv(const ScanOptions& options, bool is_sampled, int64_t sample_size,
                           ScanTiming* timing = nullptr);

/// The same with a chosen number of ranges (at least 1), silently: no timing line, no
/// progress callback. Fills `timing` when given.
DatasetProfile profile_csv_ranges(const ScanOptions& options, bool is_sampled, int64_t sample_size, int ranges,
                                  ScanTiming* timing = nullptr);

/// A finished scan: the profile, what it tells beyond it, and where the time went.
struct CsvScan {
    DatasetProfile profile;
    ScanDetails details;
    ScanTiming timing;
};

/// profile_csv_ranges with the scan's details, watched by `control` when given (see
/// ScanControl): throws ScanCancelled, or what keep_going threw, when it stopped the scan,
/// and only once every range task has finished. Safe to call from several threads at once.
CsvScan scan_csv(const ScanOptions& options, bool is_sampled, int64_t sample_size, int ranges,
                 const ScanControl* control = nullptr);

}  // namespace ostra
