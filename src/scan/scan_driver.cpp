#include "scan/scan_driver.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/error_messages.hpp"
#include "csv/column_kind.hpp"
#include "csv/csv_source.hpp"
#include "csv/read_watch.hpp"
#include "csv/record_start.hpp"
#include "parallel/process_pool.hpp"
#include "parallel/worker_pool.hpp"
#include "scan/range_scanner.hpp"
#include "scan/range_merge.hpp"
#include "stats/dataset_summary.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

int range_count_for(unsigned hardware_threads) {
    if (hardware_threads < 1) return 4;
    return hardware_threads > static_cast<unsigned>(MAX_WORKERS) ? MAX_WORKERS : static_cast<int>(hardware_threads);
}

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e6;
}

void check_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        // open() would stop at the NUL and silently open another file.
        throw errors::path_has_nul(path.substr(0, path.find('\0')));
    }
}

// Cuts [0, size) into `ranges` equal byte ranges, the first starting where the header
// ends; size 0 means unknown, read to the end. A sample is shared by the ranges that hold
// bytes (a file smaller than the range count leaves all but the last empty); a sample
// smaller than their number takes one row from each of the first ones.
std::vector<ByteRange> plan_ranges(int64_t size, int64_t header_end, int ranges, bool is_sampled,
                                    int64_t sample_size) {
    const int count = ranges < 1 ? 1 : ranges;
    const int64_t stride = size / count;
    std::vector<ByteRange> plan(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        ByteRange& r = plan[static_cast<size_t>(i)];
        r.start = i * stride;
        r.end = i == count - 1 ? (size == 0 ? UNTIL_EOF : size) : (i + 1) * stride;
    }
    plan[0].start = header_end;
    plan[0].exact_start = true;
    if (is_sampled) {
        int64_t holding = 0;
        for (const ByteRange& r : plan) holding += r.end > r.start;
        int64_t seen = 0;
        for (ByteRange& r : plan) {
            if (r.end <= r.start) {
                r.max_rows = 0;
                continue;
            }
            r.max_rows = sample_size >= holding ? sample_size / holding : (seen < sample_size ? 1 : 0);
            ++seen;
        }
    }
    return plan;
}

// The caller's side of one scan's reads: what its control is told, and its answers.
struct Watching {
    const ScanControl* control = nullptr;  // null or without keep_going: nothing is asked
    ReadWatch reads;
    int64_t size = 0;         // the file's size when the scan began; 0 when not known
    int64_t total_bytes = 0;  // the size plus the bytes of ranges read again; 0 when not known
    std::exception_ptr failure;  // what keep_going threw

    bool asks() const { return control && control->keep_going; }
};

// Asks the control whether to go on; a no, or a throw, asks every range to stop. Reads may
// run past a range's end, so the bytes read are held at the total until the end, when done
// and total are the same.
void ask_control(Watching& w, bool finished) {
    const int64_t read = w.reads.bytes_read.load(std::memory_order_relaxed);
    int64_t total = w.total_bytes;
    int64_t done = total > 0 ? std::min(read, total) : read;
    if (finished) done = total = total > 0 ? total : read;
    bool go = false;
    try {
        go = w.control->keep_going(done, total);
    } catch (...) {
        w.failure = std::current_exception();
    }
    if (!go) w.reads.request_stop();
}

// Throws what stopped the scan, if anything did: keep_going's exception, else ScanCancelled.
void throw_if_stopped(const Watching& w) {
    if (!w.reads.stop_requested()) return;
    if (w.failure) std::rethrow_exception(w.failure);
    throw ScanCancelled();
}

// Adds the ranges about to be read again to the total the control is told.
void expect_again(Watching& w, const std::vector<ByteRange>& plan, const std::vector<size_t>& to_read) {
    if (w.total_bytes <= 0) return;
    for (size_t i : to_read) {
        const int64_t end = std::min(plan[i].end, w.size);
        w.total_bytes += std::max<int64_t>(0, end - plan[i].start);
    }
}

// Waits until every future is ready, asking the control every poll interval while some are
// not; after a stop the tasks end at their next block read, and are still waited for.
void await_tasks(std::vector<std::future<void>>& futures, Watching& w) {
    size_t next = 0;
    while (next < futures.size()) {
        if (!w.asks()) {
            futures[next++].wait();
            continue;
        }
        const auto deadline = Clock::now() + w.control->poll_interval;
        while (next < futures.size() && futures[next].wait_until(deadline) == std::future_status::ready) ++next;
        if (next < futures.size() && !w.reads.stop_requested()) ask_control(w, false);
    }
}

// What every range task of one call reads: the file, its format and the plan.
struct ScanJob {
    const ScanOptions& options;
    int fd;  // the file, open for the whole scan
    size_t ncols;
    char line_end;
    std::vector<ByteRange>& plan;
    std::vector<RangePartial>& partials;
    Watching& watching;
};

// Runs `task(i)` for every i in `indices` on the pool and waits for all. Returns the first
// failure, if any, or what stopped the scan, only after every task has finished: the
// tasks write into this call's partials.
template <class Task>
void run_each(WorkerPool& pool, const ScanJob& job, const std::vector<size_t>& indices, const Task& task) {
    std::vector<std::future<void>> futures;
    futures.reserve(indices.size());
    std::exception_ptr failure;
    try {
        for (size_t i : indices) futures.push_back(pool.submit([&task, i] { task(i); }));
    } catch (...) {
        failure = std::current_exception();
    }
    await_tasks(futures, job.watching);
    throw_if_stopped(job.watching);
    try {
        wait_for_all(futures, failure);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw errors::scan_failed(job.options.path, e.what());
    }
}

// Runs one scan task per range in `to_read` and waits for all (see run_each).
void run_ranges(WorkerPool& pool, const ScanJob& job, const std::vector<ValuePath>& presets,
                const std::vector<size_t>& to_read) {
    run_each(pool, job, to_read, [&job, &presets](size_t i) {
        scan_range(job.fd, job.plan[i], job.ncols, job.options.delimiter, job.options.quote, job.partials[i],
                   presets, job.line_end, &job.watching.reads);
    });
}

// Each range but the first guessed where its first record starts. The range before it
// knows where that record really starts, so a wrong guess (a quoted line break just
// after the range's start) shows, and that range is read again from the right place.
// Only ranges whose predecessor stands are read again in one round, so no range is read
// from a place that is itself a guess; the rounds end when every range agrees. Returns
// true when some range was read again.
bool check_record_starts(WorkerPool& pool, const ScanJob& job) {
    std::vector<ByteRange>& plan = job.plan;
    const std::vector<RangePartial>& partials = job.partials;
    bool read_again = false;
    for (;;) {
        std::vector<size_t> again;
        bool previous_stands = true;  // range 0 starts where the header ends
        for (size_t i = 1; i < partials.size(); ++i) {
            if (partials[i - 1].read_failed) return read_again;  // reported by the caller
            const int64_t expected = partials[i - 1].next_record;
            const bool stands = partials[i].first_record == expected;
            if (!stands && previous_stands) {
                plan[i].start = expected;
                plan[i].exact_start = true;
                again.push_back(i);
            }
            previous_stands = previous_stands && stands;
        }
        if (again.empty()) return read_again;
        expect_again(job.watching, plan, again);
        run_ranges(pool, job, {}, again);
        read_again = true;
    }
}

// A sampled range stops at its row limit, so the range before another does not learn where
// that one's first record starts, as check_record_starts needs. When the sample met a
// quoted line break (in a record, or in the header), each range past the first finds its
// first record from the bytes before its start (see first_record_at_or_after), and one
// that guessed it wrong is read again from there, with the same row limit, as a whole-file
// scan reads it again. A sample that met none is taken to be of a file without them, and
// nothing past it is read. Returns true when some range was read again.
bool check_sampled_record_starts(WorkerPool& pool, const ScanJob& job, const CsvSource& source) {
    std::vector<ByteRange>& plan = job.plan;
    std::vector<RangePartial>& partials = job.partials;
    bool met_break = source.header_line().find(job.line_end) != std::string::npos;
    for (const RangePartial& p : partials) met_break = met_break || p.quoted_line_break;
    if (!met_break) return false;
    std::vector<size_t> reading;  // ranges past the first that read rows
    for (size_t i = 1; i < plan.size(); ++i) {
        if (plan[i].max_rows > 0 && !partials[i].read_failed) reading.push_back(i);
    }
    std::vector<int64_t> starts(plan.size(), -1);
    run_each(pool, job, reading, [&job, &plan, &starts, &source](size_t i) {
        starts[i] = first_record_at_or_after(job.fd, plan[i].start, source.header_end(), job.options.delimiter,
                                             job.options.quote, job.line_end, &job.watching.reads);
    });
    std::vector<size_t> again;
    for (size_t i : reading) {
        if (starts[i] < 0) {
            partials[i].read_failed = true;  // reported by the caller
        } else if (starts[i] != partials[i].first_record) {
            plan[i].start = starts[i];
            plan[i].exact_start = true;
            again.push_back(i);
        }
    }
    if (again.empty()) return false;
    expect_again(job.watching, plan, again);
    run_ranges(pool, job, {}, again);
    return true;
}

}  // namespace

DatasetProfile profile_csv(const ScanOptions& options, bool is_sampled, int64_t sample_size, ScanTiming* timing) {
    // A sample is the first rows of each range, so sampled scans always take MAX_WORKERS
    // ranges and read the same rows on every machine. A whole-file scan gives the same
    // profile for any range count, so it takes one range per thread: fewer partial states
    // to fill and merge.
    const int threads = range_count_for(std::thread::hardware_concurrency());
    ScanTiming spent;
    DatasetProfile profile =
        profile_csv_ranges(options, is_sampled, sample_size, is_sampled ? MAX_WORKERS : threads, &spent);
    spent.threads = threads;
    if (timing) *timing = spent;
    if (options.progress_callback) options.progress_callback(profile.num_rows);
    return profile;
}

DatasetProfile profile_csv_ranges(const ScanOptions& options, bool is_sampled, int64_t sample_size, int ranges,
                                  ScanTiming* timing) {
    CsvScan scan = scan_csv(options, is_sampled, sample_size, ranges);
    if (timing) *timing = scan.timing;
    return std::move(scan.profile);
}

namespace {

// The file opened and its header read, after the arguments are checked.
CsvSource open_source(const ScanOptions& options, bool is_sampled, int64_t sample_size) {
    check_path(options.path);
    if (is_sampled && sample_size <= 0) throw errors::sample_size_below_one(sample_size);
    CsvSource source(options);
    source.open();
    if (source.column_names().empty()) throw errors::no_columns(options.path);
    return source;
}

// One pair pass for every range, refused here when the header is too wide for it. Its
// stagers fold at most one block each at a time, one per thread.
std::vector<RangePartial> partials_sharing_one_pass(const ScanOptions& options, size_t ncols, size_t ranges,
                                                    WorkerPool& pool) {
    const unsigned flushers =
        static_cast<unsigned>(std::min<uint64_t>(ranges, std::max<uint64_t>(1, pool.thread_count())));
    const std::shared_ptr<PairPass> pass = PairPass::create(ncols, ncols, options.max_pair_columns, flushers, ranges);
    std::vector<RangePartial> partials(ranges);
    for (RangePartial& p : partials) {
        p.pairs = PairTable(pass);
        p.extended = options.extended;
    }
    return partials;
}

// Each column's kind follows from every field the ranges saw. A range that sent some of a
// column's values another way than that kind takes (numbers of a column that turned out
// str, bool tokens of an int column) is read again with every column set on its final
// path; the other ranges stand as they are (a range read again folds no pairs: its first
// read holds them). Every range is read again, pairs and all, when a misplaced first
// reading could not be taken out of the pass (`restarted`), or when columns that turned
// out bool or str took the pair pass past its cap.
SettledKinds settle_and_read_again(WorkerPool& pool, const ScanJob& job, bool restarted) {
    std::vector<RangePartial>& partials = job.partials;
    const SettledKinds settled = settle_kinds(partials, job.ncols);
    const std::shared_ptr<PairPass> pass = partials[0].pairs.pass();
    size_t numeric = 0;
    for (ValueKind kind : settled.kinds) numeric += is_correlatable_kind(kind);
    const bool pairs_again = (restarted && !pass->stagers_have_own_states()) ||
                             (pass->over_capacity() && numeric <= pass->capacity());
    std::vector<size_t> rescan;
    for (size_t i = 0; i < partials.size(); ++i) {
        if (pairs_again || took_other_paths(partials[i], settled.paths)) rescan.push_back(i);
    }
    if (pairs_again) {
        pass->reset();
        for (RangePartial& p : partials) p.pairs = PairTable(pass);
    }
    if (!rescan.empty()) {
        expect_again(job.watching, job.plan, rescan);
        run_ranges(pool, job, settled.paths, rescan);
    }
    return settled;
}

// Throws for a range that could not be read, or that met the end of a file that shrank.
void check_ranges_read(const std::vector<RangePartial>& partials, const CsvSource& source, int64_t size_at_start) {
    for (const RangePartial& p : partials) {
        if (p.read_failed) throw errors::failed_to_read_file(source.path());
        if (p.ended_early) throw errors::file_changed(source.path(), size_at_start, source.file().size());
    }
}

}  // namespace

CsvScan scan_csv(const ScanOptions& options, bool is_sampled, int64_t sample_size, int ranges,
                 const ScanControl* control) {
    const auto t0 = Clock::now();
    const CsvSource source = open_source(options, is_sampled, sample_size);
    const int64_t size = std::max<int64_t>(0, source.file().size());
    const size_t ncols = source.column_names().size();

    // A regular file that reports size 0 yet had a header (a /proc file) is read to its end
    // as one range.
    std::vector<ByteRange> plan =
        plan_ranges(size, source.header_end(), size == 0 ? 1 : ranges, is_sampled, sample_size);
    WorkerPool& pool = global_pool();
    std::vector<RangePartial> partials = partials_sharing_one_pass(options, ncols, plan.size(), pool);
    Watching watching;
    watching.control = control;
    watching.size = size;
    watching.total_bytes = size;
    watching.reads.add_bytes(source.header_end());
    const ScanJob job{options, source.file().fd(), ncols, source.line_end(), plan, partials, watching};

    std::vector<size_t> every_range(plan.size());
    for (size_t i = 0; i < every_range.size(); ++i) every_range[i] = i;
    run_ranges(pool, job, {}, every_range);
    // A range read again from its corrected start stages its pairs again into a state of
    // its own, when the ranges have them (see PairTable::begin_range).
    const bool restarted =
        is_sampled ? check_sampled_record_starts(pool, job, source) : check_record_starts(pool, job);
    const SettledKinds settled = settle_and_read_again(pool, job, restarted);
    check_ranges_read(partials, source, size);
    if (watching.asks()) {
        ask_control(watching, true);
        throw_if_stopped(watching);
    }
    const auto t1 = Clock::now();

    CsvScan scan;
    scan.profile =
        summarise_partials(options.path, source.column_names(), partials, settled, is_sampled, 0.0, &scan.details);
    const auto t2 = Clock::now();
    scan.timing = ScanTiming{ms_between(t0, t1), ms_between(t1, t2)};
    scan.profile.scan_time_ms = scan.timing.range_ms + scan.timing.merge_ms;
    return scan;
}

}  // namespace ostra
