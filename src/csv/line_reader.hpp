#pragma once
// Whole lines from a byte offset of a file, read in large blocks with pread:
// one system call per block, not per line, and positions kept by arithmetic.
// A line can be completed into its record when a quoted field in it holds line
// breaks (see record_boundary.hpp). The same reader walks bytes already in
// memory (a segment of a stream), which then stand for the whole file.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "csv/read_watch.hpp"
#include "csv/record_boundary.hpp"

namespace ostra {

class LineReader {
public:
    static constexpr size_t BLOCK_SIZE = 1 << 19;

    /// Reads from `fd` (not owned) starting at byte `offset`; lines end at `line_end`
    /// ('\n', or '\r' for files written with carriage returns only). With a `watch` (not
    /// owned, outliving the reader), every block read adds its bytes to it, and a stop it
    /// requests ends the reading at the next block read as the end of the file would.
    LineReader(int fd, int64_t offset, char line_end = '\n', ReadWatch* watch = nullptr);

    /// Reads `size` bytes at `data` (not owned, unchanged, alive as long as the reader), as if
    /// they were a file whose byte `offset` is data[0] and that ends after them.
    LineReader(const char* data, size_t size, int64_t offset, char line_end = '\n');

    /// Next line without its '\n' (it may end in '\r'); `offset` is the file offset of its
    /// first byte. The view stays valid until the next call. False at end of file or on
    /// a read error (see failed()).
    bool next_line(const char*& line, size_t& length, int64_t& offset);

    /// Lengthens the line last returned, at whose end a quoted section opened at a field
    /// start is still open (`state`, with its `opened` pointing into the line), into its whole
    /// record: the lines after it join until the section closes; when it never does, the
    /// record ends with the line where the last such section opened, and reading goes on
    /// after that line. A record still open after RECORD_LOOKAHEAD_BYTES is first checked by
    /// reading ahead, so a quote that never closes costs a read of the rest of the file,
    /// not the rest of the file in memory. `offset` is the record's file offset.
    void complete_record(const char*& line, size_t& length, int64_t offset, QuoteState state, char delimiter,
                         char quote);

    /// Drops bytes up to and including the next '\n' without keeping them; false if none.
    bool skip_line();

    /// File offset of the next byte to read: where the line after the current one starts.
    int64_t position() const { return buffer_offset_ + static_cast<int64_t>(head_); }

    /// Whether a zero byte has been read so far; lines then need cutting at it.
    bool saw_nul() const { return saw_nul_; }
    bool failed() const { return failed_; }
    /// Whether reading ended because the watch asked to stop: what was read is incomplete.
    bool stopped() const { return stopped_; }

    static constexpr size_t RECORD_LOOKAHEAD_BYTES = size_t{8} << 20;

private:
    bool fill();  // reads more after the kept bytes; false at end of file, error or stop
    bool stop_requested();  // true, ending the reading, when the watch asks to stop

    // Lengthens the current line by the next one; false at end of file, changing nothing.
    bool extend_line(const char*& line, size_t& length);
    // Ends the current line at the first line end at or after file offset `offset` inside it.
    void cut_line_at_newline_after(int64_t offset, const char*& line, size_t& length);
    // Whether a record still open at the end of the current line closes before the end of
    // the file, read ahead without keeping it; `last_open` becomes the offset of the last
    // section opened at a field start ahead, if any.
    bool record_closes_ahead(char delimiter, char quote, int64_t& last_open);

    int fd_;  // -1 for bytes in memory
    char line_end_;
    ReadWatch* watch_;
    // Grown by copying into a fresh, uninitialised block: a long line costs its bytes
    // (twice while it moves), never a zero-fill of the larger block. Empty for bytes in memory.
    std::unique_ptr<char[]> buffer_;
    const char* data_;  // what the lines are cut from: buffer_, or the bytes in memory
    size_t capacity_;
    size_t line_start_ = 0;  // the current line, kept whole while it may be lengthened
    size_t head_ = 0;
    size_t tail_ = 0;
    int64_t buffer_offset_;  // file offset of buffer_[0]
    bool eof_ = false;
    bool failed_ = false;
    bool saw_nul_ = false;
    bool stopped_ = false;
};

}  // namespace ostra
