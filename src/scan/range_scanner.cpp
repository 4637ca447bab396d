#include "scan/range_scanner.hpp"

#include <cstring>

#include "csv/field_tokenizer.hpp"
#include "csv/record_boundary.hpp"
#include "csv/value_classifier.hpp"
#include "csv/line_reader.hpp"

namespace ostra {

void shape_partial(RangePartial& partial, size_t ncols, bool from_scratch) {
    reset_partial(partial, ncols, from_scratch);
    partial.used_paths.assign(ncols, 0);
    partial.short_rows = 0;
    partial.long_rows = 0;
    partial.read_failed = false;
    partial.ended_early = false;
    partial.stopped = false;
}

namespace {

// The records the reader yields from where it stands, until the range end, the row limit or
// the end of the bytes. Shared by the file's byte ranges and the stream's segments.
// `first_read`: no column starts on a preset path, so bool tokens are staged for the pairs.
void scan_records(LineReader& reader, const ByteRange& range, char delimiter, char quote, RangePartial& partial,
                  std::vector<ValuePath>& column_paths, bool first_read) {
    const size_t ncols = column_paths.size();
    // Plain pointers, held in registers across the out-of-line calls of the loop.
    ValuePath* const paths = column_paths.data();
    // One field more than the header has: a row that fills it is a long row. Splitting stops
    // there, so the fields past it cost what they did before.
    const size_t max_fields = ncols + 1;
    std::vector<FieldView> fields(max_fields);
    std::vector<uint32_t> text_columns(ncols);
    ColumnAccumulator* const acc = partial.columns.data();
    uint8_t* const registers = partial.sketches.data();
    PairTable& pairs = partial.pairs;
    uint8_t* const seen = partial.evidence.data();
    uint8_t* const used = partial.used_paths.data();
    int64_t rows = 0;
    int64_t short_rows = 0;
    int64_t long_rows = 0;
    // Numbers reach the accumulators a block at a time (see add_numbers).
    constexpr size_t STAGE = 16;
    std::vector<double> staged(ncols * STAGE);
    std::vector<uint32_t> staged_count(ncols, 0);
    // String lengths are summed per column and handed over once at the end.
    std::vector<StringLengthTally> lengths(ncols);
    // A column's register update waits one row: its cache line is prefetched when the
    // hash is known and written when the column's next value comes. With many columns
    // the sketches outgrow the caches and a miss per value would stall every field.
    // The maximum is order-free, so the registers end up the same.
    struct PendingRegister {
        uint8_t* reg;
        uint8_t rank;
    };
    uint8_t sink = 0;
    std::vector<PendingRegister> pending(ncols, PendingRegister{&sink, 0});
    auto sketch_hash = [&](size_t c, uint64_t h) {
        PendingRegister& p = pending[c];
        if (p.rank > *p.reg) *p.reg = p.rank;
        p.reg = registers + c * SKETCH_REGISTERS + DistinctSketch::register_of(h);
        p.rank = DistinctSketch::rank_of(h);
        __builtin_prefetch(p.reg, 1);
    };
    auto add_number = [&](size_t c, double v) {
        double* stage = staged.data() + c * STAGE;
        stage[staged_count[c]] = v;
        if (++staged_count[c] == STAGE) {
            acc[c].add_numbers(stage, STAGE);
            staged_count[c] = 0;
        }
    };

    const char* line;
    size_t length;
    int64_t offset;
    // A record's text: up to its first zero byte, without trailing line-end bytes.
    auto text_length = [&](const char* record, size_t n) {
        if (reader.saw_nul()) {
            if (const void* nul = std::memchr(record, 0, n)) n = static_cast<size_t>(static_cast<const char*>(nul) - record);
        }
        while (n > 0 && (record[n - 1] == '\r' || record[n - 1] == '\n')) --n;
        return n;
    };
    partial.next_record = -1;
    bool at_end = true;  // the loop ran out of records, rather than meeting the range end or the row limit
    while (reader.next_line(line, length, offset)) {
        if (offset >= range.end) {
            partial.next_record = offset;
            at_end = false;
            break;
        }
        size_t text = text_length(line, length);
        QuoteState state;
        size_t nfields = split_row(line, text, delimiter, quote, fields.data(), max_fields, &state);
        if (reader.saw_nul() && std::memchr(line, 0, length)) {
            // The text stops at the zero byte, the record's end does not.
            state = QuoteState{};
            advance_quotes(line, line + length, delimiter, quote, true, state);
        }
        if (state.record_goes_on()) {
            // A quoted field holds a line break: the record takes the lines after it.
            reader.complete_record(line, length, offset, state, delimiter, quote);
            text = text_length(line, length);
            nfields = split_row(line, text, delimiter, quote, fields.data(), max_fields);
        }
        if (text == 0) continue;
        short_rows += nfields < ncols;
        long_rows += nfields > ncols;
        for (; nfields < ncols; ++nfields) fields[nfields] = FieldView{line, 0};

        size_t texts = 0;
        for (size_t c = 0; c < ncols; ++c) {
            const FieldView f = fields[c];
            ColumnAccumulator& a = acc[c];
            if (is_null_token(f.data, f.length)) {
                a.add_null();
                continue;
            }
            ValuePath path = paths[c];
            if (path != ValuePath::TEXT) {
                double v;
                const FieldClass cls = classify_field(f.data, f.length, v);
                if (cls != FieldClass::TEXT) {
                    seen[c] |= static_cast<uint8_t>(1u << static_cast<unsigned>(cls));
                    if (path != ValuePath::NUMBER) {
                        // bool -> number is the only move between numeric paths. Paths are noted as
                        // they are taken, so a preset path notes nothing.
                        const ValuePath next = cls == FieldClass::BOOL ? ValuePath::BOOL : ValuePath::NUMBER;
                        if (next != path) {
                            path = next;
                            paths[c] = path;
                            used[c] |= path_bit(path);
                        }
                    }
                    add_number(c, v);
                    sketch_hash(c, hash_number(v));
                    // Bool tokens of a first read go to the pairs too: a column of them may turn
                    // out int or float (from a number later or in another range), and its pairs
                    // are then complete without reading the range again. A read with preset
                    // paths knows the column is bool and leaves it out.
                    if (path == ValuePath::NUMBER || (path == ValuePath::BOOL && first_read)) {
                        int32_t slot = pairs.slot_of(c);
                        if (slot < 0) slot = pairs.add_column(c, v);
                        pairs.set_value(slot, v);
                    }
                    continue;
                }
                // Text makes the column str: this range's numbers of it are read again later.
                paths[c] = ValuePath::TEXT;
                seen[c] |= SAW_TEXT;
                used[c] |= path_bit(ValuePath::TEXT);
            }
            lengths[c].add(static_cast<int64_t>(f.length));
            text_columns[texts++] = static_cast<uint32_t>(c);
        }
        // String fields are hashed two at a time (see hash_bytes_2).
        size_t t = 0;
        for (; t + 1 < texts; t += 2) {
            const size_t ca = text_columns[t], cb = text_columns[t + 1];
            uint64_t ha, hb;
            hash_bytes_2(fields[ca].data, fields[ca].length, fields[cb].data, fields[cb].length, ha, hb);
            sketch_hash(ca, ha);
            sketch_hash(cb, hb);
        }
        if (t < texts) sketch_hash(text_columns[t], hash_bytes(fields[text_columns[t]].data, fields[text_columns[t]].length));
        pairs.end_row();
        if (++rows >= range.max_rows) {
            at_end = false;
            break;
        }
    }
    if (at_end) {
        partial.next_record = reader.position();
        // A file that ends before the range does shrank since its size was taken.
        partial.ended_early = !reader.failed() && reader.position() < range.end && range.end != UNTIL_EOF;
    }
    pairs.finish();
    for (size_t c = 0; c < ncols; ++c) {
        if (pending[c].rank > *pending[c].reg) *pending[c].reg = pending[c].rank;
        acc[c].add_numbers(staged.data() + c * STAGE, staged_count[c]);
        lengths[c].hand_to(acc[c]);
    }
    partial.rows = rows;
    partial.short_rows = short_rows;
    partial.long_rows = long_rows;
    if (reader.failed()) partial.read_failed = true;
    if (reader.stopped()) partial.stopped = true;
}

// Each column starts on its preset path, if it has one.
std::vector<ValuePath> starting_paths(size_t ncols, const std::vector<ValuePath>& preset_paths) {
    std::vector<ValuePath> paths(ncols, ValuePath::UNSET);
    for (size_t c = 0; c < preset_paths.size() && c < ncols; ++c) paths[c] = preset_paths[c];
    return paths;
}

}  // namespace

void scan_range(int fd, const ByteRange& range, size_t ncols,
                char delimiter, char quote, RangePartial& partial, const std::vector<ValuePath>& preset_paths,
                char line_end, ReadWatch* watch) {
    shape_partial(partial, ncols, preset_paths.empty());
    std::vector<ValuePath> paths = starting_paths(ncols, preset_paths);
    if (range.max_rows <= 0) return;

    if (fd < 0) {
        partial.read_failed = true;
        return;
    }
    // Unless told where a record starts, guess that the range's first record starts after
    // the first line end at or after start - 1 (range 0: after the first line).
    LineReader reader(fd, range.exact_start ? range.start : range.start > 0 ? range.start - 1 : 0, line_end,
                      watch);
    if (!range.exact_start && !reader.skip_line()) {
        partial.read_failed = reader.failed();
        partial.stopped = reader.stopped();
        partial.first_record = partial.next_record = reader.position();
        partial.ended_early = !reader.failed() && reader.position() < range.end && range.end != UNTIL_EOF;
        return;
    }
    partial.first_record = reader.position();
    scan_records(reader, range, delimiter, quote, partial, paths, preset_paths.empty());
}

void scan_segment(const char* data, size_t size, int64_t offset, int64_t max_rows,
                  size_t ncols, char delimiter, char quote, RangePartial& partial,
                  const std::vector<ValuePath>& preset_paths, char line_end) {
    shape_partial(partial, ncols);
    std::vector<ValuePath> paths = starting_paths(ncols, preset_paths);
    if (max_rows <= 0) return;
    LineReader reader(data, size, offset, line_end);
    partial.first_record = offset;
    scan_records(reader, ByteRange{offset, UNTIL_EOF, max_rows, true}, delimiter, quote, partial, paths,
                 preset_paths.empty());
}

}  // namespace ostra
