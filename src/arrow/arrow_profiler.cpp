#include "arrow/arrow_profiler.hpp"


#include "parallel/process_pool.hpp"
#include "parallel/worker_pool.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "common/error_messages.hpp"
#include "stats/distinct_sketch.hpp"

namespace ostra {

namespace {

// Below this many cells a batch is read on the calling thread: handing it to the
// pool would cost more than it saves.
constexpr uint64_t PARALLEL_CELLS = uint64_t{1} << 16;

}  // namespace

ArrowProfiler::ArrowProfiler(std::string file_name, int64_t total_rows)
    : ArrowProfiler(ArrowSource{file_name, file_name, total_rows, false}) {}

ArrowProfiler::ArrowProfiler(ArrowSource source) : source_(std::move(source)) { state_.extended = source_.extended; }

void ArrowProfiler::set_max_pair_columns(int64_t max_pair_columns) {
    if (max_pair_columns < EVERY_PAIR_COLUMN) throw errors::max_pair_columns_below_minus_one(max_pair_columns);
    if (schema_ready_) throw errors::max_pair_columns_after_first_batch();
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
        plans[c] = plan_for_format(schema.children[c]->format);
        accumulators[c].kind = plans[c].kind;
    }
    PairGatherScratch pair_scratch = pair_gather_scratch(columns);

    state_.columns = std::move(accumulators);
    state_.sketches = std::move(sketches);
    state_.evidence.assign(columns, 0);
    state_.pairs = std::move(pairs);
    state_.extras.clear();
    if (state_.extended) state_.extras.resize(columns);
    first_columns_ = std::move(first_columns);
    plans_ = std::move(plans);
    pair_scratch_ = std::move(pair_scratch);
    schema_ready_ = true;
}

void ArrowProfiler::consume_batch(const ArrowSchema& schema, const ArrowArray& array) {
    validate_batch(schema, array, schema_ready_ ? &first_columns_ : nullptr);
    if (!schema_ready_) init_from_schema(schema);
    read_batch(array);
    // Held at the limit rather than wrapped: a batch without columns, or with every
    // column all null, has no buffer to bound the length it declares.
    if (__builtin_add_overflow(state_.rows, array.length, &state_.rows)) {
        state_.rows = std::numeric_limits<int64_t>::max();
    }
}

void ArrowProfiler::read_batch(const ArrowArray& array) {
    const int64_t rows = array.length;
    if (rows == 0) return;
    const size_t ncols = state_.columns.size();
    WorkerPool& pool = global_pool();
    if (static_cast<uint64_t>(rows) * ncols < PARALLEL_CELLS || pool.thread_count() < 2) {
        for (size_t c = 0; c < ncols; ++c) read_column_at(c, array);
        read_pairs(array);
        return;
    }
    // Each column's state and the pair sums are written by one task alone, so a large
    // batch is read by the worker pool, the pairs first as the longest task; the state
    // ends up exactly as reading the columns one after another leaves it.
    run_all(pool, ncols + 1, [&](size_t k) {
        if (k == 0)
            read_pairs(array);
        else
            read_column_at(k - 1, array);
    });
}

void ArrowProfiler::read_column_at(size_t column, const ArrowArray& array) {
    const ArrowArray& child = *array.children[column];
    read_column(state_.columns[column], state_.sketch(column), plans_[column], child, array.offset + child.offset,
                array.length, state_.extras.empty() ? nullptr : &state_.extras[column]);
}

void ArrowProfiler::read_pairs(const ArrowArray& array) { gather_pairs(state_.pairs, pair_scratch_, plans_, array); }

DatasetProfile ArrowProfiler::finalize(ScanDetails* details) const {
    if (details) *details = ScanDetails{};
    const ProfileOrigin origin{source_.file_path, source_.file_name, source_.total_rows.value_or(state_.rows),
                               source_.is_sampled, 0.0};
    if (details) details->extras = report_partial_extras(state_);
    return finish_profile(state_, first_columns_.names, origin, nullptr, details ? &details->pair_rows : nullptr);
}

PortableProfile ArrowProfiler::portable() const {
    if (!schema_ready_) return PortableProfile{};
    return portable_profile(state_, first_columns_.names);
}

}  // namespace ostra
