#include "scan/range_scanner.hpp"

#include <cstring>

#include "csv/field_tokenizer.hpp"
#include "csv/line_reader.hpp"
#include "csv/record_boundary.hpp"
#include "scan/range_state.hpp"

namespace ostra {

void shape_partial(RangePartial& partial, size_t ncols, bool from_scratch) {
    reset_partial(partial, ncols, from_scratch);
    partial.used_paths.assign(ncols, 0);
    partial.short_rows = 0;
    partial.long_rows = 0;
    partial.read_failed = false;
    partial.ended_early = false;
    partial.stopped = false;
    partial.quoted_line_break = false;
}

namespace {

// The records the reader yields from where it stands, until the range end, the row limit or
// the end of the bytes. Shared by the file's byte ranges and the stream's segments.
// `first_read`: no column starts on a preset path, so bool tokens are staged for the pairs.
// EXTENDED: the partial keeps its columns' extras (see RangeState).
template <bool EXTENDED>
void scan_records_of(LineReader& reader, const ByteRange& range, char delimiter, char quote, RangePartial& partial,
                     std::vector<ValuePath>& column_paths, bool first_read) {
    const size_t ncols = column_paths.size();
    // One field more than the header has: a row that fills it is a long row. Splitting stops
    // there, so the fields past it cost what they did before.
    const size_t max_fields = ncols + 1;
    std::vector<FieldView> fields(max_fields);
    RangeState<EXTENDED> state(partial, column_paths, first_read);
    int64_t rows = 0;
    int64_t short_rows = 0;
    int64_t long_rows = 0;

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
        QuoteState quotes;
        size_t nfields = split_row(line, text, delimiter, quote, fields.data(), max_fields, &quotes);
        if (reader.saw_nul() && std::memchr(line, 0, length)) {
            // The text stops at the zero byte, the record's end does not.
            quotes = QuoteState{};
            advance_quotes(line, line + length, delimiter, quote, true, quotes);
        }
        if (quotes.record_goes_on()) {
            // A quoted field holds a line break: the record takes the lines after it.
            partial.quoted_line_break = true;
            reader.complete_record(line, length, offset, quotes, delimiter, quote);
            text = text_length(line, length);
            nfields = split_row(line, text, delimiter, quote, fields.data(), max_fields);
        }
        if (text == 0) continue;
        short_rows += nfields < ncols;
        long_rows += nfields > ncols;
        for (; nfields < ncols; ++nfields) fields[nfields] = FieldView{line, 0};

        for (size_t c = 0; c < ncols; ++c) state.add_field(c, fields[c], line);
        state.end_record(fields.data());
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
    state.finish();
    partial.rows = rows;
    partial.short_rows = short_rows;
    partial.long_rows = long_rows;
    if (reader.failed()) partial.read_failed = true;
    if (reader.stopped()) partial.stopped = true;
}

void scan_records(LineReader& reader, const ByteRange& range, char delimiter, char quote, RangePartial& partial,
                  std::vector<ValuePath>& column_paths, bool first_read) {
    if (partial.extras.size() == column_paths.size() && !column_paths.empty()) {
        scan_records_of<true>(reader, range, delimiter, quote, partial, column_paths, first_read);
    } else {
        scan_records_of<false>(reader, range, delimiter, quote, partial, column_paths, first_read);
    }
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
