#pragma once
// Whole lines from a byte offset of a file, read in large blocks with pread:
// one system call per block, not per line, and positions kept by arithmetic.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ostra {

class LineReader {
public:
    static constexpr size_t BLOCK_SIZE = 1 << 19;

    /// Reads from `fd` (not owned) starting at byte `offset`.
    LineReader(int fd, int64_t offset);

    /// Next line without its '\n' (it may end in '\r'); `offset` is the file offset of its
    /// first byte. The view stays valid until the next call. False at end of file or on
    /// a read error (see failed()).
    bool next_line(const char*& line, size_t& length, int64_t& offset);

    /// Drops bytes up to and including the next '\n' without keeping them; false if none.
    bool skip_line();

    /// Whether a zero byte has been read so far; lines then need cutting at it.
    bool saw_nul() const { return saw_nul_; }
    bool failed() const { return failed_; }

private:
    bool fill();  // reads more after the kept bytes; false at end of file or error

    int fd_;
    // Grown by copying into a fresh, uninitialised block: a long line costs its bytes
    // (twice while it moves), never a zero-fill of the larger block.
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    size_t head_ = 0;
    size_t tail_ = 0;
    int64_t buffer_offset_;  // file offset of buffer_[0]
    bool eof_ = false;
    bool failed_ = false;
    bool saw_nul_ = false;
};

}  // namespace ostra
