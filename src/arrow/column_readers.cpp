#include "arrow/column_readers.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostra {

namespace {

// Rows of a batch gathered per column before they are staged row by row into the pair table.
constexpr size_t PAIR_GATHER_ROWS = 64;

// Numbers go to the accumulator, and the extras' counts and quantile sketch, a block at a
// time (no division per value; the sketch appends a block in one go).
constexpr size_t NUMBER_BLOCK = 256;

template <ValueReader R, bool HAS_VALIDITY>
void number_loop(ColumnAccumulator& acc, DistinctSketch sketch, ColumnExtras* extras, const uint8_t* validity,
                 const void* values, int64_t start, int64_t rows) {
    double block[NUMBER_BLOCK];
    uint64_t hashes[NUMBER_BLOCK];
    size_t filled = 0;
    int64_t nulls = 0;
    for (int64_t j = start; j < start + rows; ++j) {
        if (HAS_VALIDITY && !bit_set(validity, j)) {
            ++nulls;
            continue;
        }
        const double x = number_at<R>(values, j);
        const uint64_t hash = hash_number(x);
        sketch.add_hash(hash);
        hashes[filled] = hash;
        block[filled++] = x;
        if (filled == NUMBER_BLOCK) {
            acc.add_numbers(block, filled);
            if (extras) extras->add_numbers(block, hashes, filled);
            filled = 0;
        }
    }
    if (filled > 0) {
        acc.add_numbers(block, filled);
        if (extras) extras->add_numbers(block, hashes, filled);
    }
    acc.add_nulls(nulls);
}

// Feeds byte strings to a sketch two at a time (see hash_bytes_2): the two hash
// chains run side by side. A string must stay readable until the next one arrives.
class PairedHasher {
public:
    PairedHasher(DistinctSketch sketch, ColumnExtras* extras) : sketch_(sketch), extras_(extras) {}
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
        if (extras_) {
            extras_->add_text(data_, length_, first);
            extras_->add_text(data, length, second);
        }
        pending_ = false;
    }
    void finish() {
        if (pending_) {
            const uint64_t hash = hash_bytes(data_, length_);
            sketch_.add_hash(hash);
            if (extras_) extras_->add_text(data_, length_, hash);
        }
        pending_ = false;
    }

private:
    DistinctSketch sketch_;
    ColumnExtras* extras_;
    const char* data_ = nullptr;
    size_t length_ = 0;
    bool pending_ = false;
};

// Feeds the byte string that `text_of(j, length)` gives for each valid row j to the
// column's length tally and sketch; the other rows are nulls.
template <bool HAS_VALIDITY, typename TextOf>
void string_loop(ColumnAccumulator& acc, DistinctSketch sketch, ColumnExtras* extras, const uint8_t* validity,
                 int64_t start, int64_t rows, TextOf&& text_of) {
    StringLengthTally lengths;
    PairedHasher hasher(sketch, extras);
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
    acc.add_nulls(nulls);
}

template <typename Offset, bool HAS_VALIDITY>
void text_loop(ColumnAccumulator& acc, DistinctSketch sketch, ColumnExtras* extras, const uint8_t* validity,
               const Offset* offsets, const char* data, int64_t start, int64_t rows) {
    string_loop<HAS_VALIDITY>(acc, sketch, extras, validity, start, rows, [&](int64_t j, size_t& length) {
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
void temporal_loop(ColumnAccumulator& acc, DistinctSketch sketch, ColumnExtras* extras, const uint8_t* validity,
                   const T* values, const TemporalFormat& format, int64_t start, int64_t rows) {
    // Two buffers, as the hasher holds on to the previous text until the next one: each
    // text goes to the one it does not hold.
    char text[2][TEMPORAL_TEXT_MAX];
    unsigned free_buffer = 0;
    string_loop<HAS_VALIDITY>(acc, sketch, extras, validity, start, rows, [&](int64_t j, size_t& length) {
        char* out = text[free_buffer];
        free_buffer ^= 1;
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

void read_numbers(ColumnAccumulator& acc, DistinctSketch sketch, ValueReader reader, const ArrowArray& child,
                  int64_t start, int64_t rows, ColumnExtras* extras) {
    const uint8_t* validity = validity_of(child);
    const void* values = buffer_of(child, 1);
    with_numeric_reader(reader, [&](auto tag) {
        constexpr ValueReader R = decltype(tag)::value;
        if (validity) number_loop<R, true>(acc, sketch, extras, validity, values, start, rows);
        else number_loop<R, false>(acc, sketch, extras, validity, values, start, rows);
    });
}

void read_texts(ColumnAccumulator& acc, DistinctSketch sketch, ValueReader reader, const ArrowArray& child,
                int64_t start, int64_t rows, ColumnExtras* extras) {
    const uint8_t* validity = validity_of(child);
    const void* values = buffer_of(child, 1);
    const char* data = static_cast<const char*>(buffer_of(child, 2));
    if (reader == ValueReader::TEXT32) {
        const auto* offsets = static_cast<const int32_t*>(values);
        if (validity) text_loop<int32_t, true>(acc, sketch, extras, validity, offsets, data, start, rows);
        else text_loop<int32_t, false>(acc, sketch, extras, validity, offsets, data, start, rows);
    } else {
        const auto* offsets = static_cast<const int64_t*>(values);
        if (validity) text_loop<int64_t, true>(acc, sketch, extras, validity, offsets, data, start, rows);
        else text_loop<int64_t, false>(acc, sketch, extras, validity, offsets, data, start, rows);
    }
}

void read_temporals(ColumnAccumulator& acc, DistinctSketch sketch, const TemporalFormat& format,
                    const ArrowArray& child, int64_t start, int64_t rows, ColumnExtras* extras) {
    const uint8_t* validity = validity_of(child);
    const void* values = buffer_of(child, 1);
    if (format.is_32_bit()) {
        const auto* v = static_cast<const int32_t*>(values);
        if (validity) temporal_loop<int32_t, true>(acc, sketch, extras, validity, v, format, start, rows);
        else temporal_loop<int32_t, false>(acc, sketch, extras, validity, v, format, start, rows);
    } else {
        const auto* v = static_cast<const int64_t*>(values);
        if (validity) temporal_loop<int64_t, true>(acc, sketch, extras, validity, v, format, start, rows);
        else temporal_loop<int64_t, false>(acc, sketch, extras, validity, v, format, start, rows);
    }
}

void read_column(ColumnAccumulator& acc, DistinctSketch sketch, const ColumnPlan& plan, const ArrowArray& child,
                 int64_t start, int64_t rows, ColumnExtras* extras) {
    if (all_null(child) || !buffer_of(child, 1) || plan.reader == ValueReader::NONE) {
        acc.add_nulls(rows);
        return;
    }
    if (plan.reader == ValueReader::TEXT32 || plan.reader == ValueReader::TEXT64) {
        read_texts(acc, sketch, plan.reader, child, start, rows, extras);
    } else if (plan.reader == ValueReader::TEMPORAL) {
        read_temporals(acc, sketch, plan.temporal, child, start, rows, extras);
    } else {
        read_numbers(acc, sketch, plan.reader, child, start, rows, extras);
    }
}

PairGatherScratch pair_gather_scratch(size_t columns) {
    PairGatherScratch scratch;
    scratch.paired_columns.resize(columns);
    scratch.paired_slots.resize(columns);
    scratch.block_values.resize(columns * PAIR_GATHER_ROWS);
    scratch.block_valid.resize(columns * PAIR_GATHER_ROWS);
    return scratch;
}

void gather_pairs(PairTable& pairs, PairGatherScratch& scratch, std::span<const ColumnPlan> plans,
                  const ArrowArray& array) {
    const int64_t rows = array.length;
    // The columns with numbers in this batch. One whose null_count says it has
    // none stays out, as it does in the column pass, whatever its bitmap holds.
    size_t paired = 0;
    for (size_t c = 0; c < plans.size(); ++c) {
        const ArrowArray& child = *array.children[c];
        if (plans[c].pairs() && !all_null(child) && buffer_of(child, 1)) {
            scratch.paired_columns[paired++] = static_cast<uint32_t>(c);
        }
    }
    if (paired < 2) return;
    int32_t* const slots = scratch.paired_slots.data();
    for (size_t k = 0; k < paired; ++k) slots[k] = pairs.slot_of(scratch.paired_columns[k]);

    constexpr int64_t BLOCK = static_cast<int64_t>(PAIR_GATHER_ROWS);
    double* const values = scratch.block_values.data();
    uint8_t* const valid = scratch.block_valid.data();
    bool any_bitmap = false;
    for (size_t k = 0; k < paired; ++k) {
        any_bitmap |= validity_of(*array.children[scratch.paired_columns[k]]) != nullptr;
    }
    for (int64_t base = 0; base < rows; base += BLOCK) {
        const int64_t block_rows = std::min(BLOCK, rows - base);
        // Gather one block per column (one type dispatch per column and block), then
        // hand it to the pair table row by row.
        bool all_slots = true;
        for (size_t k = 0; k < paired; ++k) {
            const ArrowArray& child = *array.children[scratch.paired_columns[k]];
            const int64_t start = array.offset + child.offset + base;
            const uint8_t* validity = validity_of(child);
            const void* buffer = buffer_of(child, 1);
            double* out = values + k * BLOCK;
            uint8_t* ok = valid + k * BLOCK;
            with_numeric_reader(plans[scratch.paired_columns[k]].reader, [&](auto tag) {
                constexpr ValueReader R = decltype(tag)::value;
                for (int64_t i = 0; i < block_rows; ++i) out[i] = number_at<R>(buffer, start + i);
            });
            if (validity) {
                for (int64_t i = 0; i < block_rows; ++i) ok[i] = bit_set(validity, start + i);
            } else if (any_bitmap) {
                std::memset(ok, 1, static_cast<size_t>(block_rows));
            }
            all_slots &= slots[k] >= 0;
        }
        if (all_slots && !any_bitmap) {
            // Every value present and every column placed: no test per value.
            for (int64_t i = 0; i < block_rows; ++i) {
                for (size_t k = 0; k < paired; ++k) pairs.set_value(slots[k], values[k * BLOCK + i]);
                pairs.end_row();
            }
            continue;
        }
        for (int64_t i = 0; i < block_rows; ++i) {
            for (size_t k = 0; k < paired; ++k) {
                if (any_bitmap && !valid[k * BLOCK + i]) continue;
                const double v = values[k * BLOCK + i];
                if (slots[k] < 0) slots[k] = pairs.add_column(scratch.paired_columns[k], v);
                pairs.set_value(slots[k], v);
            }
            pairs.end_row();
        }
    }
    // Flushed at the end of every batch, so finalize reads complete sums.
    pairs.flush();
}

}  // namespace ostra
