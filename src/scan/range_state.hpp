#pragma once
// What one range's records add to their columns, in named steps: each field of a record
// (add_field), the record's end (end_record), the range's end (finish). Per column the
// state stages what the partial takes in blocks: numbers for the accumulator, string
// lengths, the distinct sketch's register writes; numeric values go to the pair table
// row by row. finish() hands everything still staged to the partial.
//
// The steps are inline: the record loop runs them once per field.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "csv/column_kind.hpp"
#include "csv/field_tokenizer.hpp"
#include "csv/value_classifier.hpp"
#include "scan/range_partial.hpp"
#include "stats/column_accumulator.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/pair_table.hpp"
#include "stats/sketch_stage.hpp"

namespace ostra {

/// EXTENDED: the partial keeps its columns' extras, fed with every value; without, none of
/// their code is in the record loop, which then runs as it does with no extras at all.
template <bool EXTENDED>
class RangeState {
public:
    /// A state that adds to `partial`, shaped for as many columns as `column_paths` holds.
    /// Each column's values take the path `column_paths` holds for it and move on (bool to
    /// number to text) as fields require; the moves are written back there. `first_read`:
    /// no column starts on a preset path, so bool tokens are staged for the pairs.
    RangeState(RangePartial& partial, std::vector<ValuePath>& column_paths, bool first_read)
        : ncols_(column_paths.size()),
          first_read_(first_read),
          paths_(column_paths.data()),
          acc_(partial.columns.data()),
          extras_(EXTENDED ? partial.extras.data() : nullptr),
          seen_(partial.evidence.data()),
          used_(partial.used_paths.data()),
          pairs_(partial.pairs),
          staged_(ncols_ * STAGE),
          staged_hashes_(EXTENDED ? ncols_ * STAGE : 0),
          staged_count_(ncols_, 0),
          lengths_(ncols_),
          sketches_(partial.sketches.data(), ncols_,
                    SketchStage::rows_for(ncols_, EXTENDED ? SketchStage::CACHED_SKETCH_BYTES_BESIDE_EXTRAS
                                                           : SketchStage::CACHED_SKETCH_BYTES)),
          text_columns_(ncols_) {}

    RangeState(const RangeState&) = delete;
    RangeState& operator=(const RangeState&) = delete;

    /// Adds field `f` of column `c` to the current record, which starts at `record` (the
    /// record's bytes before the field may be read). A null token counts as a null; a number
    /// or bool token (unless the column already took text) goes to the column's moments,
    /// sketch and pairs; anything else is text, which turns the column's path to text: its
    /// length is tallied and its hash waits for end_record.
    [[gnu::always_inline]] void add_field(size_t c, FieldView f, const char* record) {
        if (is_null_token(f.data, f.length)) {
            acc_[c].add_null();
            return;
        }
        ValuePath path = paths_[c];
        if (path != ValuePath::TEXT) {
            double v;
            const FieldClass cls = classify_field(f.data, f.length, v, record);
            if (cls != FieldClass::TEXT) {
                seen_[c] |= static_cast<uint8_t>(1u << static_cast<unsigned>(cls));
                if (path != ValuePath::NUMBER) {
                    // bool -> number is the only move between numeric paths. Paths are noted as
                    // they are taken, so a preset path notes nothing.
                    const ValuePath next = cls == FieldClass::BOOL ? ValuePath::BOOL : ValuePath::NUMBER;
                    if (next != path) {
                        path = next;
                        paths_[c] = path;
                        used_[c] |= path_bit(path);
                    }
                }
                if constexpr (EXTENDED) {
                    // The hash waits beside the number for the extras' frequent values.
                    const uint64_t hash = hash_number(v);
                    staged_hashes_[c * STAGE + staged_count_[c]] = hash;
                    add_number(c, v);
                    add_hash(c, hash);
                } else {
                    add_number(c, v);
                    add_hash(c, hash_number(v));
                }
                // Bool tokens of a first read go to the pairs too: a column of them may turn
                // out int or float (from a number later or in another range), and its pairs
                // are then complete without reading the range again. A read with preset
                // paths knows the column is bool and leaves it out.
                if (path == ValuePath::NUMBER || (path == ValuePath::BOOL && first_read_)) {
                    int32_t slot = pairs_.slot_of(c);
                    if (slot < 0) slot = pairs_.add_column(c, v);
                    pairs_.set_value(slot, v);
                }
                return;
            }
            // Text makes the column str: this range's numbers of it are read again later.
            paths_[c] = ValuePath::TEXT;
            seen_[c] |= SAW_TEXT;
            used_[c] |= path_bit(ValuePath::TEXT);
        }
        lengths_[c].add(static_cast<int64_t>(f.length));
        text_columns_[texts_++] = static_cast<uint32_t>(c);
    }

    /// Ends the record whose fields are `fields`: hashes its text fields into their sketches
    /// and ends the sketches' and the pair table's row.
    [[gnu::always_inline]] void end_record(const FieldView* fields) {
        // String fields are hashed two at a time (see hash_bytes_2).
        size_t t = 0;
        for (; t + 1 < texts_; t += 2) {
            const size_t ca = text_columns_[t], cb = text_columns_[t + 1];
            uint64_t ha, hb;
            hash_bytes_2(fields[ca].data, fields[ca].length, fields[cb].data, fields[cb].length, ha, hb);
            add_hash(ca, ha);
            add_hash(cb, hb);
            if constexpr (EXTENDED) {
                extras_[ca].add_text(fields[ca].data, fields[ca].length, ha);
                extras_[cb].add_text(fields[cb].data, fields[cb].length, hb);
            }
        }
        if (t < texts_) {
            const FieldView& f = fields[text_columns_[t]];
            const uint64_t h = hash_bytes(f.data, f.length);
            add_hash(text_columns_[t], h);
            if constexpr (EXTENDED) extras_[text_columns_[t]].add_text(f.data, f.length, h);
        }
        texts_ = 0;
        sketches_.end_row();
        pairs_.end_row();
    }

    /// Hands everything staged to the partial: the pair table's last rows, register writes,
    /// numbers and string lengths.
    void finish() {
        pairs_.finish();
        sketches_.apply_all();
        for (size_t c = 0; c < ncols_; ++c) {
            acc_[c].add_numbers(staged_.data() + c * STAGE, staged_count_[c]);
            if constexpr (EXTENDED) {
                extras_[c].add_numbers(staged_.data() + c * STAGE, staged_hashes_.data() + c * STAGE, staged_count_[c]);
            }
            lengths_[c].hand_to(acc_[c]);
        }
    }

private:
    // Numbers reach the accumulators, and the extras with their hashes, a block at a time
    // (see add_numbers).
    static constexpr size_t STAGE = 16;

    void add_number(size_t c, double v) {
        double* stage = staged_.data() + c * STAGE;
        stage[staged_count_[c]] = v;
        if (++staged_count_[c] == STAGE) {
            acc_[c].add_numbers(stage, STAGE);
            if constexpr (EXTENDED) extras_[c].add_numbers(stage, staged_hashes_.data() + c * STAGE, STAGE);
            staged_count_[c] = 0;
        }
    }

    void add_hash(size_t c, uint64_t h) { sketches_.add(c, h); }

    const size_t ncols_;
    const bool first_read_;
    // Plain pointers into the partial and the paths.
    ValuePath* const paths_;
    ColumnAccumulator* const acc_;
    ColumnExtras* const extras_;  // the partial's, when EXTENDED
    uint8_t* const seen_;
    uint8_t* const used_;
    PairTable& pairs_;
    std::vector<double> staged_;
    std::vector<uint64_t> staged_hashes_;  // the staged numbers' hashes, when EXTENDED
    std::vector<uint32_t> staged_count_;
    // String lengths are summed per column and handed over once at the end.
    std::vector<StringLengthTally> lengths_;
    // Register writes wait for a batch of rows (see SketchStage).
    SketchStage sketches_;
    // The current record's text columns, in field order.
    std::vector<uint32_t> text_columns_;
    size_t texts_ = 0;
};

}  // namespace ostra
