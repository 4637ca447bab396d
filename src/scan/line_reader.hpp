#pragma once
// Whole lines from a byte offset of a file, read in large blocks with pread:
// one system call per block, not per line, and positions kept by arithmetic.
// A line can be lengthened by the lines after it, for records whose quoted
// fields hold line breaks.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ostra {

class LineReader {
public:
    static constexpr size_t BLOCK_SIZE = 1 << 19;

    /// Reads from `fd` (not owned) starting at byte `offset`; lines end at `line_end`
    /// ('\n', or '\r' for files written with carriage returns only).
    LineReader(int fd, int64_t offset, char line_end = '\n');

    /// Next line without its '\n' (it may end in '\r'); `offset` is the file offset of its
    /// first byte. The view stays valid until the next call. False at end of file or on
    /// a read error (see failed()).
    bool next_line(const char*& line, size_t& length, int64_t& offset);

    /// Lengthens the line last returned by the next one: `line` and `length` then span both,
    /// with the '\n' between them. False at end of file or on a read error, changing nothing.
    bool extend_line(const char*& line, size_t& length);

    /// Ends the current (lengthened) line at the first '\n' at or after file offset `offset`
    /// inside it, or keeps it whole when there is none; reading goes on after that '\n'.
    void cut_line_at_newline_after(int64_t offset, const char*& line, size_t& length);

    /// Whether a record whose quoted section (opened at a field start) is still open at the
    /// end of the current line closes before the end of the file, found by reading ahead
    /// without keeping what is read. When it never closes, `last_open` becomes the file
    /// offset of the last section that opened at a field start (it stays as given when none
    /// opens ahead). Reading goes on from the current line either way.
    bool record_closes_ahead(char delimiter, char quote, int64_t& last_open);

    /// Drops bytes up to and including the next '\n' without keeping them; false if none.
    bool skip_line();

    /// File offset of the next byte to read: where the line after the current one starts.
    int64_t position() const { return buffer_offset_ + static_cast<int64_t>(head_); }

    /// Whether a zero byte has been read so far; lines then need cutting at it.
    bool saw_nul() const { return saw_nul_; }
    bool failed() const { return failed_; }

private:
    bool fill();  // reads more after the kept bytes; false at end of file or error

    int fd_;
    char line_end_;
    // Grown by copying into a fresh, uninitialised block: a long line costs its bytes
    // (twice while it moves), never a zero-fill of the larger block.
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    size_t line_start_ = 0;  // the current line, kept whole while it may be lengthened
    size_t head_ = 0;
    size_t tail_ = 0;
    int64_t buffer_offset_;  // file offset of buffer_[0]
    bool eof_ = false;
    bool failed_ = false;
    bool saw_nul_ = false;
};

}  // namespace ostra
