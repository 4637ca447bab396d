#pragma once
// Where records end in bytes that arrive in pieces, such as a decompressed stream,
// by the rule of record_boundary.hpp: a line end ends a record unless a quoted
// section opened at a field start holds it. Each byte is looked at once however
// the pieces fall; a line whose end has not arrived yet waits for it. Lines without
// a quote, most of them in most files, are passed over by searching for the next
// quote and the last line end before it.
//
// Only records that close are reported: one still open when the bytes stop may
// close later, or, at the end of the input, end at the line where its last open
// section opened (see LineReader::complete_record). The finder tells where that
// section opened, so a reader can guess that the record never closes and go on
// without holding it, while a copy of the finder follows the record to learn
// whether the guess holds.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ostra {

class RecordFinder {
public:
    RecordFinder(char delimiter, char quote, char line_end);

    /// Looks at `data`, `size` bytes whose first part it saw before (the caller only appends,
    /// and drops whole records from the front with drop()). Returns the offset just past the
    /// last record end found so far; 0 while none was found.
    size_t advance(const char* data, size_t size);

    /// The first `n` bytes, which end at a record end the finder reported, are gone: every
    /// offset moves down by `n`.
    void drop(size_t n);

    /// Offset just past the last record end found; 0 while none was found.
    size_t last_end() const { return last_end_; }

    /// How many bytes from the front it has looked at: the next advance must show at least these.
    size_t looked_at() const { return std::max({line_start_, checked_, quote_free_until_}); }

    /// Where the line it has not seen the end of starts.
    size_t line_start() const { return line_start_; }

    /// Whether the bytes looked at end inside a record that a quoted section holds open.
    bool in_record() const { return in_record_; }

    /// While in_record(): where the quote that opened the section holding the record open is,
    /// and where the line after that quote's line starts (the bytes' end when it is the last
    /// line). Offsets as the others; negative once dropped.
    int64_t opened() const { return opened_; }
    int64_t opened_line_end() const { return opened_line_end_; }

    /// Like advance() for a finder in_record(): follows that record only, and returns the offset
    /// just past its end once it closes, 0 while it is open.
    size_t advance_record(const char* data, size_t size);

    /// The bytes end here, after the `size` given: their last line, which has no line end,
    /// counts as a whole line (closing the record, or opening a section at a field start that
    /// holds it open to the end).
    void end_of_input(const char* data, size_t size);

private:
    char delimiter_;
    char quote_;
    char line_end_;
    size_t line_start_ = 0;        // the next line to look at
    size_t checked_ = 0;           // [line_start_, checked_) holds no line end
    size_t quote_free_until_ = 0;  // [line_start_, quote_free_until_) holds no quote
    size_t last_end_ = 0;
    bool in_record_ = false;       // the line at line_start_ goes on with a record a quote holds open
    int64_t opened_ = 0;
    int64_t opened_line_end_ = 0;

    // Moves past the line [line_start_, end) and its line end at `end` (or none, at the end of input).
    void take_line(const char* data, size_t end, size_t next);
};

}  // namespace ostra
