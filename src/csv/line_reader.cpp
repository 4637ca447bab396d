/*
 * Cuts lines out of one buffer with three indexes: the current line starts at line_start_, the
 * next one at head_, and the bytes read end at tail_. next_line() moves line_start_ up to head_
 * and lets extend_line() find the line end, with fill() reading more when the buffered bytes run
 * out. complete_record() calls extend_line() again with the line start kept, so joined lines stay
 * contiguous. Since fill() may move or replace the buffer, positions that must survive it are held
 * as file offsets or distances from line_start_.
 */
#include "csv/line_reader.hpp"

#include <string>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ostra {

LineReader::LineReader(int fd, int64_t offset, char line_end, ReadWatch* watch)
    : fd_(fd),
      line_end_(line_end),
      watch_(watch),
      buffer_(new char[BLOCK_SIZE]),
      data_(buffer_.get()),
      capacity_(BLOCK_SIZE),
      buffer_offset_(offset) {}

// With eof_ set from the start, fill() returns before it touches buffer_, which is null here, so
// the caller's bytes are never moved or written.
LineReader::LineReader(const char* data, size_t size, int64_t offset, char line_end)
    : fd_(-1),
      line_end_(line_end),
      watch_(nullptr),
      data_(data),
      capacity_(size),
      tail_(size),
      buffer_offset_(offset),
      eof_(true),  // everything there is to read is there already
      saw_nul_(std::memchr(data, 0, size) != nullptr) {}

bool LineReader::stop_requested() {
    if (!watch_ || !watch_->stop_requested()) return false;
    // eof_ makes later fill() calls fail at once, while stopped_ lets extend_line() tell this from
    // a real end and withhold a partial line.
    stopped_ = true;
    eof_ = true;
    return true;
}

bool LineReader::fill() {
    if (eof_ || stop_requested()) return false;
    // Bytes before the current line are dropped to make room. buffer_offset_ gains what head_ and
    // tail_ lose, so position() and the pread offset stay the same: with line_start_ 100 and tail_
    // 500, 400 bytes move to the front and buffer_offset_ grows by 100.
    if (line_start_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + line_start_, tail_ - line_start_);
        buffer_offset_ += static_cast<int64_t>(line_start_);
        tail_ -= line_start_;
        head_ -= line_start_;
        line_start_ = 0;
    }
    // A line longer than the buffer makes it grow: the line is kept whole.
    if (tail_ == capacity_) {
        std::unique_ptr<char[]> grown(new char[capacity_ * 2]);
        std::memcpy(grown.get(), buffer_.get(), tail_);
        buffer_ = std::move(grown);
        data_ = buffer_.get();
        capacity_ *= 2;
    }
    for (;;) {
        const ssize_t got = ::pread(fd_, buffer_.get() + tail_, capacity_ - tail_,
                                    static_cast<off_t>(buffer_offset_ + static_cast<int64_t>(tail_)));
        if (got < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            eof_ = true;
            return false;
        }
        if (got == 0) {
            eof_ = true;
            return false;
        }
        if (!saw_nul_ && std::memchr(buffer_.get() + tail_, 0, static_cast<size_t>(got))) saw_nul_ = true;
        tail_ += static_cast<size_t>(got);
        if (watch_) watch_->add_bytes(got);
        return true;
    }
}

bool LineReader::next_line(const char*& line, size_t& length, int64_t& offset) {
    line_start_ = head_;
    if (!extend_line(line, length)) return false;
    offset = buffer_offset_ + static_cast<int64_t>(line_start_);
    return true;
}

bool LineReader::extend_line(const char*& line, size_t& length) {
    size_t searched = head_;
    for (;;) {
        const void* nl = std::memchr(data_ + searched, line_end_, tail_ - searched);
        if (nl) {
            const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - data_);
            line = data_ + line_start_;
            length = end - line_start_;
            head_ = end + 1;
            return true;
        }
        // A distance from line_start_ survives the move, so the search resumes at the first new
        // byte and a long line is not scanned again after each block.
        const size_t searched_from_start = tail_ - line_start_;  // fill() moves the kept bytes
        if (!fill()) {
            // When head_ == tail_ no bytes follow the current line, so a file that ends with a
            // line end yields no extra empty line.
            if (failed_ || stopped_ || head_ == tail_) return false;  // a stopped reader's last bytes are no line
            line = data_ + line_start_;  // last line, without a '\n'
            length = tail_ - line_start_;
            head_ = tail_;
            return true;
        }
        searched = line_start_ + searched_from_start;
    }
}

void LineReader::cut_line_at_newline_after(int64_t offset, const char*& line, size_t& length) {
    if (offset < buffer_offset_ + static_cast<int64_t>(line_start_) || offset >= buffer_offset_ + static_cast<int64_t>(head_)) {
        return;  // not inside the current line
    }
    const size_t from = static_cast<size_t>(offset - buffer_offset_);
    const void* nl = std::memchr(data_ + from, line_end_, head_ - from);
    if (!nl) return;
    const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - data_);
    // The view is set again because a fill() that met the end of the file may have moved the bytes
    // under it. Pulling head_ back hands the lines after the cut to the next read.
    line = data_ + line_start_;
    length = end - line_start_;
    head_ = end + 1;
}

void LineReader::complete_record(const char*& line, size_t& length, int64_t offset, QuoteState state,
                                 char delimiter, char quote) {
    int64_t opened = offset + (state.opened - line);
    bool looked_ahead = false;
    for (;;) {
        const size_t before = length;
        if (!looked_ahead && length > RECORD_LOOKAHEAD_BYTES) {
            looked_ahead = true;
            int64_t last_open = opened;
            // Giving up early needs both: no close ahead and no later section opened at a field
            // start. If one did open later, the record must reach that line, so joining goes on
            // and the cut comes at the end of the file.
            if (!record_closes_ahead(delimiter, quote, last_open) && last_open == opened) break;
        }
        if (!extend_line(line, length)) break;
        // The buffer may have moved: only a section that opens on the new line has a fresh pointer.
        state.opened = nullptr;
        // The + 1 steps over the line end byte between the old line and the joined one.
        advance_quotes(line + before + 1, line + length, delimiter, quote, false, state);
        if (!state.record_goes_on()) return;
        if (state.opened) opened = offset + (state.opened - line);
    }
    cut_line_at_newline_after(opened, line, length);
}

// Reads with its own block and offset, leaving the buffer and its indexes untouched for
// complete_record(), which calls it only while a section opened at a field start is open.
bool LineReader::record_closes_ahead(char delimiter, char quote, int64_t& last_open) {
    QuoteState state;
    state.mode = QuoteState::IN_FIELD_START;
    std::unique_ptr<char[]> block(fd_ < 0 ? nullptr : new char[BLOCK_SIZE]);
    std::string line;  // the part of a line that a block boundary cut
    int64_t at = position();
    int64_t line_offset = at;
    auto close_line = [&](const char* text, size_t n) {
        state.opened = nullptr;
        advance_quotes(text, text + n, delimiter, quote, false, state);
        if (state.opened) last_open = line_offset + (state.opened - text);
        return !state.record_goes_on();
    };
    for (;;) {
        // A stop ends the look-ahead too, which may read the rest of the file; the answer no
        // longer matters, as the reads after it fail at once.
        if (stop_requested()) return true;
        const char* p;
        ssize_t got;
        if (fd_ < 0) {
            // Bytes in memory: the rest of them is one block, and the end of them the end of the file.
            p = data_ + head_;
            got = at == position() ? static_cast<ssize_t>(tail_ - head_) : 0;
        } else {
            got = ::pread(fd_, block.get(), BLOCK_SIZE, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            p = block.get();
        }
        // A last line without a line end still counts, as its quotes may close the section.
        if (got <= 0) return !line.empty() && close_line(line.data(), line.size());
        if (watch_ && fd_ >= 0) watch_->add_bytes(got);
        const char* const block_start = p;
        const char* const end = p + got;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, line_end_, static_cast<size_t>(end - p)));
            if (!nl) {
                // A line cut by a block boundary is gathered whole before it is scanned:
                // advance_quotes() looks at the bytes beside a quote and would misjudge a pair
                // split between blocks.
                line.append(p, static_cast<size_t>(end - p));
                break;
            }
            bool closed;
            if (line.empty()) {
                closed = close_line(p, static_cast<size_t>(nl - p));
            } else {
                line.append(p, static_cast<size_t>(nl - p));
                closed = close_line(line.data(), line.size());
                line.clear();
            }
            if (closed) return true;
            line_offset = at + (nl + 1 - block_start);
            p = nl + 1;
        }
        at += got;
    }
}

bool LineReader::skip_line() {
    for (;;) {
        const void* nl = std::memchr(data_ + head_, line_end_, tail_ - head_);
        if (nl) {
            head_ = static_cast<size_t>(static_cast<const char*>(nl) - data_) + 1;
            return true;
        }
        head_ = tail_;  // nothing here is needed: no growth while skipping
        // With line_start_ at tail_, fill() keeps nothing and reads the next block into an empty
        // buffer.
        line_start_ = head_;
        if (!fill()) return false;
    }
}

}  // namespace ostra
