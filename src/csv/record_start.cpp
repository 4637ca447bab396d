#include "csv/record_start.hpp"

#include <cstddef>

#include "csv/line_reader.hpp"
#include "csv/record_boundary.hpp"

namespace ostra {

namespace {

constexpr int64_t FAILED = -1;
constexpr int64_t UNDECIDED = -2;

// What a line start is: a record's start, or a place inside a quoted section opened at a
// field start on an earlier line.
enum class LineStart : bool { RECORD, IN_SECTION };

// What the line after `line` starts as, given what `line` (without its line end) started as.
LineStart after_line(const char* line, size_t length, LineStart start, char delimiter, char quote) {
    QuoteState state;
    if (start == LineStart::IN_SECTION) state.mode = QuoteState::IN_FIELD_START;
    advance_quotes(line, line + length, delimiter, quote, start == LineStart::RECORD, state);
    return state.record_goes_on() ? LineStart::IN_SECTION : LineStart::RECORD;
}

// Records from `from`, where one starts, until the first that starts at or after `at`:
// the records' own rule, so a section that never closes ends where the scan ends it.
int64_t walk_records(int fd, int64_t from, int64_t at, char delimiter, char quote, char line_end, ReadWatch* watch) {
    LineReader reader(fd, from, line_end, watch);
    const char* line;
    size_t length;
    int64_t offset;
    while (reader.next_line(line, length, offset)) {
        if (offset >= at) return offset;
        QuoteState state;
        advance_quotes(line, line + length, delimiter, quote, true, state);
        if (state.record_goes_on()) reader.complete_record(line, length, offset, state, delimiter, quote);
    }
    return reader.failed() || reader.stopped() ? FAILED : reader.position();
}

// From the first line start at or after `from`, both states at once until they meet: where
// they meet (or the end of the file when no line starts after `from`); UNDECIDED when they
// have not met by `at` or by the end of the file. They meet only at a record start: at
// every byte one of the two walks is inside a quoted section and the other is not (a run
// of quotes turns each by its length, in pairs or not), so both can end a line inside one
// only if neither does; the one inside ends the line in a mid-field section, which the
// line end closes.
int64_t meeting_place(int fd, int64_t from, int64_t at, char delimiter, char quote, char line_end,
                      ReadWatch* watch) {
    LineReader reader(fd, from - 1, line_end, watch);
    if (!reader.skip_line()) return reader.failed() || reader.stopped() ? FAILED : reader.position();
    LineStart if_record = LineStart::RECORD;
    LineStart if_inside = LineStart::IN_SECTION;
    const char* line;
    size_t length;
    int64_t offset;
    while (if_record != if_inside) {
        if (reader.position() >= at) return UNDECIDED;
        if (!reader.next_line(line, length, offset)) return reader.failed() || reader.stopped() ? FAILED : UNDECIDED;
        if_record = after_line(line, length, if_record, delimiter, quote);
        if_inside = after_line(line, length, if_inside, delimiter, quote);
    }
    return reader.position();
}

}  // namespace

int64_t first_record_at_or_after(int fd, int64_t at, int64_t known, char delimiter, char quote, char line_end,
                                 ReadWatch* watch, int64_t first_reach) {
    for (int64_t reach = first_reach < 1 ? 1 : first_reach;; reach *= RECORD_START_REACH_GROWTH) {
        const int64_t from = at - reach;
        if (from <= known) return walk_records(fd, known, at, delimiter, quote, line_end, watch);
        const int64_t met = meeting_place(fd, from, at, delimiter, quote, line_end, watch);
        if (met == FAILED) return FAILED;
        if (met != UNDECIDED) return walk_records(fd, met, at, delimiter, quote, line_end, watch);
    }
}

}  // namespace ostra
