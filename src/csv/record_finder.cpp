/*
 * Finds the offset just past the last closed record in a buffer that grows between calls.
 * Quote-free stretches are settled by one backward search for a line end, while a line with a
 * quote, or inside an open record, goes to take_line, which moves the shared offsets. These count
 * from the buffer's front, so drop must follow when bytes leave it.
 */
#include "csv/record_finder.hpp"

#include <cstring>

#include "csv/record_boundary.hpp"

namespace ostra {

RecordFinder::RecordFinder(char delimiter, char quote, char line_end)
    : delimiter_(delimiter), quote_(quote), line_end_(line_end) {}

size_t RecordFinder::advance(const char* data, size_t size) {
    for (;;) {
        if (!in_record_) {
            // At a record start every line end before the next quote ends a record; only the
            // last of them is worth knowing.
            const size_t quote_from = line_start_ > quote_free_until_ ? line_start_ : quote_free_until_;
            // take_line can move line_start_ past quote_free_until_, hence the larger of the two.
            const void* q = std::memchr(data + quote_from, quote_, size - quote_from);
            const size_t stop = q ? static_cast<size_t>(static_cast<const char*>(q) - data) : size;
            quote_free_until_ = stop;
            const size_t line_from = line_start_ > checked_ ? line_start_ : checked_;
            if (stop > line_from) {
                if (const void* nl = ::memrchr(data + line_from, line_end_, stop - line_from)) {
                    line_start_ = last_end_ = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
                }
                checked_ = stop;
            }
            if (!q) return last_end_;
        }
        // The line at line_start_ holds a quote or goes on with an open record: it is looked
        // at whole, once its end is there.
        const size_t from = line_start_ > checked_ ? line_start_ : checked_;
        const void* found = std::memchr(data + from, line_end_, size - from);
        if (!found) {
            // The next call then searches only the appended bytes for this line's end.
            checked_ = size;
            return last_end_;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(found) - data);
        take_line(data, end, end + 1);
    }
}

size_t RecordFinder::advance_record(const char* data, size_t size) {
    while (in_record_) {
        const size_t from = line_start_ > checked_ ? line_start_ : checked_;
        const void* found = std::memchr(data + from, line_end_, size - from);
        if (!found) {
            checked_ = size;
            return 0;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(found) - data);
        take_line(data, end, end + 1);
    }
    return last_end_;
}

// With a comma and double quotes, take a,"x then y" as two lines: the first (bytes 0 to 4) leaves
// opened_ at 2 and line_start_ at 5, the second (5 to 7) closes the record and sets last_end_ to
// 8.
void RecordFinder::take_line(const char* data, size_t end, size_t next) {
    QuoteState state;
    if (in_record_) state.mode = QuoteState::IN_FIELD_START;
    advance_quotes(data + line_start_, data + end, delimiter_, quote_, !in_record_, state);
    line_start_ = checked_ = next;
    in_record_ = state.record_goes_on();
    if (!in_record_) {
        last_end_ = next;
    } else if (state.opened) {
        // A section carried over from an earlier line leaves opened null and keeps its older
        // offsets.
        opened_ = state.opened - data;
        opened_line_end_ = static_cast<int64_t>(next);
    }
}

void RecordFinder::end_of_input(const char* data, size_t size) {
    // Input that stops right after a line end adds no empty record.
    if (line_start_ < size) take_line(data, size, size);
}

void RecordFinder::drop(size_t n) {
    auto down = [n](size_t& offset) { offset = offset > n ? offset - n : 0; };
    down(line_start_);
    down(checked_);
    down(quote_free_until_);
    down(last_end_);
    // Signed and not clamped: dropping 10 bytes turns 4 into -6.
    opened_ -= static_cast<int64_t>(n);
    opened_line_end_ -= static_cast<int64_t>(n);
}

}  // namespace ostra
