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
// section opened. That last decision is the line reader's (see
// LineReader::complete_record), which reads the tail as a file's end.

#include <algorithm>
#include <cstddef>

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

private:
    char delimiter_;
    char quote_;
    char line_end_;
    size_t line_start_ = 0;        // the next line to look at
    size_t checked_ = 0;           // [line_start_, checked_) holds no line end
    size_t quote_free_until_ = 0;  // [line_start_, quote_free_until_) holds no quote
    size_t last_end_ = 0;
    bool in_record_ = false;       // the line at line_start_ goes on with a record a quote holds open
};

}  // namespace ostra
