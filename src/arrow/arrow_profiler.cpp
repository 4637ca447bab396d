#include "arrow/arrow_profiler.hpp"

#include <future>

#include "parallel/process_pool.hpp"
#include "parallel/worker_pool.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "stats/dataset_summary.hpp"
#include "stats/correlation.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

namespace {

// Below this many cells a batch is read on the calling thread: handing it to the
// pool would cost more than it saves.
constexpr uint64_t PARALLEL_CELLS = uint64_t{1} << 16;

}  // namespace

ArrowProfiler::ArrowProfiler(std::string file_name, int64_t total_rows)
    : ArrowProfiler(ArrowSource{file_name, file_name, total_rows, false}) {}

ArrowProfiler::ArrowProfiler(ArrowSource source) : source_(std::move(source)) {}

void ArrowProfiler::set_max_pair_columns(int64_t max_pair_columns) {
    if (max_pair_columns < EVERY_PAIR_COLUMN) {
        throw std::invalid_argument("[ostra] max_pair_columns expected -1 (every column) or more, found " +
                                    std::to_string(max_pair_columns));
    }
    if (schema_ready_) {
        throw std::invalid_argument("[ostra] max_pair_columns must be set before the first batch is consumed");
    }
    max_pair_columns_ = max_pair_columns;
}

void ArrowProfiler::init_from_schema(const ArrowSchema& schema) {
    // Built aside and moved in, so a failed allocation leaves no half-made profiler.
    const size_t columns = static_cast<size_t>(schema.n_children);
    // The pair table grows with the square of the numeric column count: it goes first,
    // so a schema too wide for it fails before the sketches are zero-filled.
    size_t numeric = 0;
    for (size_t c = 0; c < columns; ++c) numeric += plan_for_format(schema.children[c]->format).pairs();
    PairTable pairs(PairPass::create(columns, numeric, max_pair_columns_, 1));
    std::vector<ColumnAccumulator> accumulators(columns);
    std::vector<uint8_t> sketches(columns * SKETCH_REGISTERS, 0);
    SchemaColumns first_columns = columns_of(schema);
    std::vector<ColumnPlan> plans(columns);
    for (size_t c = 0; c < columns; ++c) {
        accumulators[c].name = first_columns.names[c];
        plans[c] = plan_for_format(schema.children[c]->format);
        accumulators[c].kind = plans[c].kind;
    }
    PairGatherScratch pair_scratch = pair_gather_scratch(columns);

    accumulators_ = std::move(accumulators);
    sketches_ = std::move(sketches);
    first_columns_ = std::move(first_columns);
    plans_ = std::move(plans);
    pairs_ = std::move(pairs);
    pair_scratch_ = std::move(pair_scratch);
    schema_ready_ = true;
}

void ArrowProfiler::consume_batch(const ArrowSchema& schema, const ArrowArray& array) {
    validate_batch(schema, array, schema_ready_ ? &first_columns_ : nullptr);
    if (!schema_ready_) init_from_schema(schema);
    read_batch(array);
    // Held at the limit rather than wrapped: a batch without columns, or with every
    // column all null, has no buffer to bound the length it declares.
    if (__builtin_add_overflow(rows_consumed_, array.length, &rows_consumed_)) {
        rows_consumed_ = std::numeric_limits<int64_t>::max();
    }
}

void ArrowProfiler::read_batch(const ArrowArray& array) {
    const int64_t rows = array.length;
    if (rows == 0) return;
    const size_t ncols = accumulators_.size();
    WorkerPool& pool = global_pool();
    if (static_cast<uint64_t>(rows) * ncols < PARALLEL_CELLS || pool.thread_count() < 2) {
        for (size_t c = 0; c < ncols; ++c) read_column_at(c, array);
        read_pairs(array);
        return;
    }
    // Each column's state and the pair sums are written by one task alone, so a large
    // batch is read by the worker pool, the pairs first as the longest task; the state
    // ends up exactly as reading the columns one after another leaves it.
    std::vector<std::future<void>> tasks;
    tasks.reserve(ncols + 1);
    std::exception_ptr failure;
    try {
        tasks.push_back(pool.submit([this, &array] { read_pairs(array); }));
        for (size_t c = 0; c < ncols; ++c) {
            tasks.push_back(pool.submit([this, &array, c] { read_column_at(c, array); }));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    wait_for_all(tasks, failure);
}

void ArrowProfiler::read_column_at(size_t column, const ArrowArray& array) {
    const ArrowArray& child = *array.children[column];
    read_column(accumulators_[column], DistinctSketch{sketches_.data() + column * SKETCH_REGISTERS}, plans_[column],
                child, array.offset + child.offset, array.length);
}

void ArrowProfiler::read_pairs(const ArrowArray& array) { gather_pairs(pairs_, pair_scratch_, plans_, array); }

DatasetProfile ArrowProfiler::finalize(ScanDetails* details) const {
    DatasetProfile profile;
    profile.file_path = source_.file_path;
    profile.file_name = source_.file_name;
    profile.num_rows = source_.total_rows.value_or(rows_consumed_);
    profile.is_sampled = source_.is_sampled;
    profile.num_cols = static_cast<int64_t>(accumulators_.size());

    std::vector<ColumnAccumulator> finished = accumulators_;
    for (ColumnAccumulator& acc : finished) acc.finish();
    std::vector<bool> correlatable(finished.size());
    for (size_t c = 0; c < finished.size(); ++c) {
        correlatable[c] = finished[c].kind == KIND_INT || finished[c].kind == KIND_FLOAT;
    }
    if (details) *details = ScanDetails{};
    std::vector<int64_t>* pair_rows = details ? &details->pair_rows : nullptr;
    if (pairs_.pass()) {
        summarize_columns(profile, finished, sketches_.data(), *pairs_.pass(), pair_rows);
    } else {
        summarize_columns(profile, finished, sketches_.data(), PairSumsMatrix::over(correlatable, finished.size()),
                          pair_rows);
    }
    set_cell_totals(profile);
    return profile;
}

}  // namespace ostra
