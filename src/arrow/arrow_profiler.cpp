#include "arrow/arrow_profiler.hpp"

#include <future>

#include "parallel/process_pool.hpp"
#include "parallel/worker_pool.hpp"

#include <algorithm>
#include <cstring>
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
// Rows of a batch gathered per column before they are staged row by row into the pair table.
constexpr size_t PAIR_GATHER_ROWS = 64;

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("[ostra] " + what); }

void add_nulls(ColumnAccumulator& acc, int64_t n) {
    acc.count += n;
    acc.null_count += n;
}

// Numbers go to the accumulator a block at a time (no division per value).
constexpr size_t NUMBER_BLOCK = 256;

template <ValueReader R, bool HAS_VALIDITY>
void read_numbers(ColumnAccumulator& acc, DistinctSketch sketch, const uint8_t* validity, const void* values,
                  int64_t start, int64_t rows) {
    double block[NUMBER_BLOCK];
    size_t filled = 0;
    int64_t nulls = 0;
    for (int64_t j = start; j < start + rows; ++j) {
        if (HAS_VALIDITY && !bit_set(validity, j)) {
            ++nulls;
            continue;
        }
        const double x = number_at<R>(values, j);
        sketch.add_number(x);
        block[filled++] = x;
        if (filled == NUMBER_BLOCK) {
            acc.add_numbers(block, filled);
            filled = 0;
        }
    }
    acc.add_numbers(block, filled);
    add_nulls(acc, nulls);
}

struct LengthTally {
    int64_t count = 0;
    int64_t total = 0;
    int64_t shortest = std::numeric_limits<int64_t>::max();
    int64_t longest = std::numeric_limits<int64_t>::min();

    void add(int64_t length) {
        ++count;
        total += length;
        shortest = std::min(shortest, length);
        longest = std::max(longest, length);
    }
    void hand_to(ColumnAccumulator& acc) const { acc.add_string_lengths(count, total, shortest, longest); }
};

// Feeds byte strings to a sketch two at a time (see hash_bytes_2): the two hash
// chains run side by side. A string must stay readable until the next one arrives.
class PairedHasher {
public:
    explicit PairedHasher(DistinctSketch sketch) : sketch_(sketch) {}
    void add(const char* data, size_t length) {
        if (!pending_) {
            data_ = data;
            length_ = length;
            pending_ = true;
            return;
        }
        uint64_t first, second;
        hash_bytes_2(data_, length_, data, length, first, second);
        sketch_.add_hash(first);
        sketch_.add_hash(second);
        pending_ = false;
    }
    void finish() {
        if (pending_) sketch_.add_hash(hash_bytes(data_, length_));
        pending_ = false;
    }

private:
    DistinctSketch sketch_;
    const char* data_ = nullptr;
    size_t length_ = 0;
    bool pending_ = false;
};

// Feeds the byte string that `text_of(j, length)` gives for each valid row j to the
// column's length tally and sketch; the other rows are nulls.
template <bool HAS_VALIDITY, typename TextOf>
void read_strings(ColumnAccumulator& acc, DistinctSketch sketch, const uint8_t* validity, int64_t start, int64_t rows,
                  TextOf&& text_of) {
    LengthTally lengths;
    PairedHasher hasher(sketch);
    int64_t nulls = 0;
    for (int64_t j = start; j < start + rows; ++j) {
        if (HAS_VALIDITY && !bit_set(validity, j)) {
            ++nulls;
            continue;
        }
        size_t length;
        const char* text = text_of(j, length);
        lengths.add(static_cast<int64_t>(length));
        hasher.add(text, length);
    }
    hasher.finish();
    lengths.hand_to(acc);
    add_nulls(acc, nulls);
}

template <typename Offset, bool HAS_VALIDITY>
void read_texts(ColumnAccumulator& acc, DistinctSketch sketch, const uint8_t* validity, const Offset* offsets,
                const char* data, int64_t start, int64_t rows) {
    read_strings<HAS_VALIDITY>(acc, sketch, validity, start, rows, [&](int64_t j, size_t& length) {
        const int64_t begin = offsets[j];
        const int64_t size = static_cast<int64_t>(offsets[j + 1]) - begin;
        // A decreasing pair of offsets, or one before the data, reads as an empty value.
        if (data && size > 0 && begin >= 0) {
            length = static_cast<size_t>(size);
            return data + begin;
        }
        length = 0;
        return data;
    });
}

template <typename T, bool HAS_VALIDITY>
void read_temporals(ColumnAccumulator& acc, DistinctSketch sketch, const uint8_t* validity, const T* values,
                    const TemporalFormat& format, int64_t start, int64_t rows) {
    // Two buffers, as the hasher holds on to the previous text until the next one.
    char text[2][TEMPORAL_TEXT_MAX];
    unsigned which = 0;
    read_strings<HAS_VALIDITY>(acc, sketch, validity, start, rows, [&](int64_t j, size_t& length) {
        char* out = text[which];
        which ^= 1;
        length = format_temporal(format, static_cast<int64_t>(values[j]), out);
        return static_cast<const char*>(out);
    });
}

// Buffer i of a child, or null when the child has fewer buffers or none at all.
const void* buffer_of(const ArrowArray& child, int64_t i) {
    return child.buffers && child.n_buffers > i ? child.buffers[i] : nullptr;
}

// The bitmap to test, or null when every row is valid. A null_count of 0 says
// so without the bitmap; -1 (not computed) leaves it to the bitmap.
const uint8_t* validity_of(const ArrowArray& child) {
    return child.null_count == 0 ? nullptr : static_cast<const uint8_t*>(buffer_of(child, 0));
}

// True when null_count says every row of the child is null. It counts over the
// child's whole length, which may run past the batch's window (a sliced struct
// keeps its children whole), so only a child null throughout says the window is.
bool all_null(const ArrowArray& child) {
    return child.null_count == child.length;
}

}  // namespace

ArrowProfiler::ArrowProfiler(std::string file_name, int64_t total_rows)
    : file_name_(std::move(file_name)), total_rows_(total_rows) {}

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
    std::vector<uint32_t> takers(columns);
    std::vector<int32_t> taker_slots(columns);
    std::vector<double> block_values(columns * PAIR_GATHER_ROWS);
    std::vector<uint8_t> block_valid(columns * PAIR_GATHER_ROWS);

    accumulators_ = std::move(accumulators);
    sketches_ = std::move(sketches);
    first_columns_ = std::move(first_columns);
    plans_ = std::move(plans);
    pairs_ = std::move(pairs);
    takers_ = std::move(takers);
    taker_slots_ = std::move(taker_slots);
    block_values_ = std::move(block_values);
    block_valid_ = std::move(block_valid);
    schema_ready_ = true;
}

void ArrowProfiler::consume_batch(uint64_t schema_ptr, uint64_t array_ptr) {
    if (schema_ptr == 0) refuse("schema_ptr is 0: expected the address of an ArrowSchema");
    if (array_ptr == 0) refuse("array_ptr is 0: expected the address of an ArrowArray");
    const ArrowSchema& schema = *reinterpret_cast<const ArrowSchema*>(static_cast<uintptr_t>(schema_ptr));
    const ArrowArray& array = *reinterpret_cast<const ArrowArray*>(static_cast<uintptr_t>(array_ptr));
    validate_batch(schema, array, schema_ready_ ? &first_columns_ : nullptr);
    if (!schema_ready_) init_from_schema(schema);

    const int64_t rows = array.length;
    if (rows == 0) return;
    const size_t ncols = accumulators_.size();
    WorkerPool& pool = global_pool();
    if (static_cast<uint64_t>(rows) * ncols < PARALLEL_CELLS || pool.thread_count() < 2) {
        for (size_t c = 0; c < ncols; ++c) read_column(c, *array.children[c], array.offset + array.children[c]->offset, rows);
        read_pairs(array, rows);
        return;
    }
    // Each column's state and the pair sums are written by one task alone, so a large
    // batch is read by the worker pool, the pairs first as the longest task; the state
    // ends up exactly as reading the columns one after another leaves it.
    std::vector<std::future<void>> tasks;
    tasks.reserve(ncols + 1);
    std::exception_ptr failure;
    try {
        tasks.push_back(pool.submit([this, &array, rows] { read_pairs(array, rows); }));
        for (size_t c = 0; c < ncols; ++c) {
            tasks.push_back(pool.submit([this, &array, rows, c] {
                read_column(c, *array.children[c], array.offset + array.children[c]->offset, rows);
            }));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    wait_for_all(tasks, failure);
}

void ArrowProfiler::read_column(size_t column, const ArrowArray& child, int64_t start, int64_t rows) {
    ColumnAccumulator& acc = accumulators_[column];
    const DistinctSketch sketch{sketches_.data() + column * SKETCH_REGISTERS};
    const ColumnPlan& plan = plans_[column];
    if (all_null(child)) {
        add_nulls(acc, rows);
        return;
    }
    const uint8_t* validity = validity_of(child);
    const void* values = buffer_of(child, 1);
    if (!values || plan.reader == ValueReader::NONE) {
        add_nulls(acc, rows);
        return;
    }
    const bool numeric = with_numeric_reader(plan.reader, [&](auto tag) {
        constexpr ValueReader R = decltype(tag)::value;
        if (validity) read_numbers<R, true>(acc, sketch, validity, values, start, rows);
        else read_numbers<R, false>(acc, sketch, validity, values, start, rows);
    });
    if (numeric) return;

    if (plan.reader == ValueReader::TEXT32 || plan.reader == ValueReader::TEXT64) {
        const char* data = static_cast<const char*>(buffer_of(child, 2));
        if (plan.reader == ValueReader::TEXT32) {
            const auto* offsets = static_cast<const int32_t*>(values);
            if (validity) read_texts<int32_t, true>(acc, sketch, validity, offsets, data, start, rows);
            else read_texts<int32_t, false>(acc, sketch, validity, offsets, data, start, rows);
        } else {
            const auto* offsets = static_cast<const int64_t*>(values);
            if (validity) read_texts<int64_t, true>(acc, sketch, validity, offsets, data, start, rows);
            else read_texts<int64_t, false>(acc, sketch, validity, offsets, data, start, rows);
        }
        return;
    }

    const TemporalFormat& format = plan.temporal;
    if (format.is_32_bit()) {
        const auto* v = static_cast<const int32_t*>(values);
        if (validity) read_temporals<int32_t, true>(acc, sketch, validity, v, format, start, rows);
        else read_temporals<int32_t, false>(acc, sketch, validity, v, format, start, rows);
    } else {
        const auto* v = static_cast<const int64_t*>(values);
        if (validity) read_temporals<int64_t, true>(acc, sketch, validity, v, format, start, rows);
        else read_temporals<int64_t, false>(acc, sketch, validity, v, format, start, rows);
    }
}

void ArrowProfiler::read_pairs(const ArrowArray& array, int64_t rows) {
    // The columns with numbers in this batch. One whose null_count says it has
    // none stays out, as it does in the column pass, whatever its bitmap holds.
    size_t takers = 0;
    for (size_t c = 0; c < plans_.size(); ++c) {
        const ArrowArray& child = *array.children[c];
        if (plans_[c].pairs() && !all_null(child) && buffer_of(child, 1)) takers_[takers++] = static_cast<uint32_t>(c);
    }
    if (takers < 2) return;
    int32_t* const slots = taker_slots_.data();
    for (size_t t = 0; t < takers; ++t) slots[t] = pairs_.slot_of(takers_[t]);

    constexpr int64_t BLOCK = static_cast<int64_t>(PAIR_GATHER_ROWS);
    double* const values = block_values_.data();
    uint8_t* const valid = block_valid_.data();
    bool any_bitmap = false;
    for (size_t t = 0; t < takers; ++t) any_bitmap |= validity_of(*array.children[takers_[t]]) != nullptr;
    for (int64_t base = 0; base < rows; base += BLOCK) {
        const int64_t block_rows = std::min(BLOCK, rows - base);
        // Gather one block per column (one type dispatch per column and block), then
        // hand it to the pair table row by row.
        bool all_slots = true;
        for (size_t t = 0; t < takers; ++t) {
            const ArrowArray& child = *array.children[takers_[t]];
            const int64_t start = array.offset + child.offset + base;
            const uint8_t* validity = validity_of(child);
            const void* buffer = buffer_of(child, 1);
            double* out = values + t * BLOCK;
            uint8_t* ok = valid + t * BLOCK;
            with_numeric_reader(plans_[takers_[t]].reader, [&](auto tag) {
                constexpr ValueReader R = decltype(tag)::value;
                for (int64_t i = 0; i < block_rows; ++i) out[i] = number_at<R>(buffer, start + i);
            });
            if (validity) {
                for (int64_t i = 0; i < block_rows; ++i) ok[i] = bit_set(validity, start + i);
            } else if (any_bitmap) {
                std::memset(ok, 1, static_cast<size_t>(block_rows));
            }
            all_slots &= slots[t] >= 0;
        }
        if (all_slots && !any_bitmap) {
            // Every value present and every column placed: no test per value.
            for (int64_t i = 0; i < block_rows; ++i) {
                for (size_t t = 0; t < takers; ++t) pairs_.set_value(slots[t], values[t * BLOCK + i]);
                pairs_.end_row();
            }
            continue;
        }
        for (int64_t i = 0; i < block_rows; ++i) {
            for (size_t t = 0; t < takers; ++t) {
                if (any_bitmap && !valid[t * BLOCK + i]) continue;
                const double v = values[t * BLOCK + i];
                if (slots[t] < 0) slots[t] = pairs_.add_column(takers_[t], v);
                pairs_.set_value(slots[t], v);
            }
            pairs_.end_row();
        }
    }
    // Flushed at the end of every batch, so finalize reads complete sums.
    pairs_.flush();
}

DatasetProfile ArrowProfiler::finalize(ScanDetails* details) const {
    DatasetProfile profile;
    profile.file_path = file_name_;
    profile.file_name = file_name_;
    profile.num_rows = total_rows_;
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
