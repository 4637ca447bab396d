#pragma once
// The most frequent values of one column, mergeable: Misra-Gries with a purge that subtracts
// the median count (the "frequent items" summary). Values are keyed by the 64-bit hash the
// distinct sketch computes for them (hash_number for numbers, hash_bytes for text) and checked
// by their stored value, so two values whose hashes collide stay two values.
//
// Exact while few: as long as at most CAPACITY distinct values have been added (in one pass or
// through merges), every count is exact, overflowed() is false and size() is the number of
// distinct values.
//
// Bounded when many: the CAPACITY + 1st distinct value triggers a purge. The purge subtracts m,
// the median of the CAPACITY + 1 counts, from every count, drops the counts that reach 0 or
// less and adds m to max_error(). A held value's count thus falls short of its true count by at
// most the sum of the subtracted medians, and a dropped value's true count is at most that sum:
//
//     true count in [count, count + max_error()]        (0 for a value not held)
//
// Every purge takes m from each of the PURGE_KEEPS = CAPACITY / 2 + 1 counts at or above the
// median, so PURGE_KEEPS * max_error() + (sum of the held counts) <= total() holds through adds,
// purges and merges (a merge adds both sides of it), hence
//
//     max_error() <= total() / PURGE_KEEPS   (total / 513)
//
// and any value with a true count above max_error() is held. A purge leaves at most CAPACITY / 2
// values, so the next one is at least CAPACITY / 2 + 1 new values away: its O(CAPACITY) cost is
// O(1) per added value.
//
// Identity of a value: a number is its IEEE-754 bits (+0.0 and -0.0 are two values, each NaN
// payload its own, as in the distinct sketch); a text up to MAX_TEXT_BYTES is its bytes; a longer
// text is its hash, its length and its first MAX_TEXT_BYTES bytes, as the rest is not kept (two
// long texts that agree on all three are counted as one). A number and a text never match.
//
// Memory: the held values in the order they came (16 bytes and a kind byte each), an index of
// 16 to 2 * CAPACITY buckets of 4 bytes over them (a tag of the hash and the value's place),
// both grown as distinct values come, at most 34 KiB; and one arena for the kept text bytes,
// each text taking 16 + min(length, MAX_TEXT_BYTES) bytes: at most (CAPACITY + 1) * 176 bytes
// held, 176 KiB, in a vector whose size may reach twice that. No allocation per value: the
// index and the held values grow by doubling up to their size, and a purge works in place.
//
// Cost per value: a probe of the index reads one line of 4-byte buckets and, only on a tag
// match, the held value; a new value is appended. Values and their texts are kept in the order
// they came, so a purge compacts both in one forward sweep and rebuilds the index; its median
// comes from a histogram of the counts, which are small where purges are frequent.

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ostra {

struct FrequentValues {
    /// Distinct values counted exactly.
    static constexpr size_t CAPACITY = 1024;
    /// A text value keeps at most its first MAX_TEXT_BYTES bytes.
    static constexpr size_t MAX_TEXT_BYTES = 160;
    /// Counts a purge takes the median from: max_error() <= total() / PURGE_KEEPS.
    static constexpr size_t PURGE_KEEPS = CAPACITY / 2 + 1;
    /// The format version write() gives and read() takes.
    static constexpr uint32_t FORMAT_VERSION = 1;

    FrequentValues();

    /// One value; `hash` is hash_number(value).
    void add_number(uint64_t hash, double value) { add_numbers(&hash, &value, 1); }
    /// add_number(hashes[i], values[i]) for i in [0, n), in that order.
    void add_numbers(const uint64_t* hashes, const double* values, size_t n);
    /// One text value; `hash` is hash_bytes(data, length) over all `length` bytes. Reads at
    /// most MAX_TEXT_BYTES of them.
    void add_text(uint64_t hash, const char* data, size_t length);
    /// Adds the values `other` counted, with their counts, purging as needed; error bounds add.
    /// When neither side overflowed and the union fits, the result is that of one pass over both
    /// streams, whatever the order of merges.
    void merge(const FrequentValues& other);

    /// False: every count is exact and size() is the exact distinct count.
    bool overflowed() const { return offset_ > 0; }
    /// A value's true count is within [count, count + max_error()].
    int64_t max_error() const { return offset_; }
    /// Values held.
    size_t size() const { return size_; }
    /// Values added, also those no longer held.
    int64_t total() const { return total_; }

    struct Entry {
        bool is_text;
        double number;     // a number's value; 0 for a text
        std::string text;  // a text's first min(length, MAX_TEXT_BYTES) bytes
        bool truncated;    // the text is longer than MAX_TEXT_BYTES
        int64_t length;    // a text's length in bytes; 0 for a number
        int64_t count;     // the lower end of the true count
    };
    /// The n values of the highest counts, by count descending. Ties: numbers before texts,
    /// numbers by value ascending (-0.0 before +0.0; NaNs by bits: those with the sign bit set
    /// before every other number, the others after), texts by their kept bytes ascending (as
    /// unsigned bytes), then by length. Only long texts that agree on kept bytes and length are
    /// left to their hash.
    std::vector<Entry> top(size_t n) const;

    /// Back to the state of a new sketch, keeping the table's memory.
    void clear();

    /// Appends the sketch, little-endian; equal sketches (same values and counts, in any table
    /// order) give the same bytes:
    ///   version (u32, 1), capacity (u32), text bytes kept (u32), total (i64), max error (i64),
    ///   value count n (u32), then n values in top() order, each
    ///     number  kind (u8, 0), bits (u64), count (i64)
    ///     text    kind (u8, 1), length (i64), count (i64), hash (u64) only when the length is
    ///             above the text bytes kept, then the kept bytes
    /// A number's hash and a short text's hash are computed again on reading.
    void write(std::vector<uint8_t>& out) const;
    /// Reads the `size` bytes write() gave into `into`. False, with the reason in `why` and
    /// `into` untouched, for anything but a whole consistent sketch: bytes cut short or left
    /// over, another version or capacity, a kind or count out of range, a value twice, more
    /// values than CAPACITY, counts that do not fit the total and the error bound. Reads nothing
    /// outside the `size` bytes.
    static bool read(const uint8_t* data, size_t size, FrequentValues& into, std::string& why);

private:
    // A held value: a number's `value` is its bits (its hash follows from them); a text's is
    // the offset of its record in `arena_`: the length (i64), the hash (u64), both in machine
    // order, and then the kept bytes. Texts' records lie in the arena in the order of their
    // entries in `held_`.
    struct Held {
        uint64_t value;
        int64_t count;
    };
    // The index: buckets in groups of GROUP, each a 16-bit tag (0: empty; else made from the
    // hash and kind of the value at `entries_` in the same place, a place in `held_`). A value
    // goes to the first empty bucket of the groups from its home group on, so one compare of a
    // group's tags finds it or its absence: at a load of at most one half the probe nearly
    // always ends in the home group.
    static constexpr size_t GROUP = 8;
    static constexpr size_t MIN_BUCKETS = 16;
    static constexpr size_t MAX_BUCKETS = 2 * CAPACITY;  // a load of at most (CAPACITY + 1) / MAX_BUCKETS
    static constexpr size_t TEXT_HEADER_BYTES = sizeof(int64_t) + sizeof(uint64_t);
    static constexpr size_t NOT_HELD = SIZE_MAX;
    static_assert(CAPACITY < UINT16_MAX, "a bucket's entry is 16 bits");

    // The home group takes the hash's high bits (FNV-1a mixes those best), the tag bits 18 to
    // 31 with the kind in bit 0 and bit 1 set, so that it is never 0.
    size_t home_group(uint64_t hash) const { return static_cast<size_t>(hash >> group_shift_); }
    static uint16_t tag_of(uint64_t hash, bool is_text) {
        return static_cast<uint16_t>(((hash >> 16) & 0xFFFC) | 2 | (is_text ? 1 : 0));
    }

    static size_t kept_bytes(size_t length) { return length < MAX_TEXT_BYTES ? length : MAX_TEXT_BYTES; }
    int64_t text_length(uint64_t offset) const {
        int64_t length;
        std::memcpy(&length, arena_.data() + offset, sizeof length);
        return length;
    }
    uint64_t text_hash(uint64_t offset) const {
        uint64_t hash;
        std::memcpy(&hash, arena_.data() + offset + sizeof(int64_t), sizeof hash);
        return hash;
    }
    // The hash of held value e.
    uint64_t hash_of(size_t e) const;
    bool text_equals(uint64_t offset, const char* data, size_t length) const {
        // An empty text may come as a null pointer, which memcmp must not see.
        return text_length(offset) == static_cast<int64_t>(length) &&
               (length == 0 || std::memcmp(arena_.data() + offset + TEXT_HEADER_BYTES, data, kept_bytes(length)) == 0);
    }

    // The place in `held_` of the first value along the probe of `hash` whose tag is `tag` and
    // that `same` accepts, or NOT_HELD with `bucket` the empty bucket where the value goes.
    template <typename Same>
    size_t probe(uint64_t hash, uint16_t tag, Same&& same, size_t& bucket) const {
        const __m128i want = _mm_set1_epi16(static_cast<short>(tag));
        const uint16_t* tags = tags_.data();
        for (size_t g = home_group(hash);; g = (g + 1) & group_mask_) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + g * GROUP));
            // Two mask bits a bucket; the even ones.
            unsigned match = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(t, want))) & 0x5555u;
            while (match != 0) {
                const size_t e = entries_[g * GROUP + static_cast<size_t>(std::countr_zero(match)) / 2];
                if (same(e)) return e;
                match &= match - 1;
            }
            const unsigned empty =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(t, _mm_setzero_si128()))) & 0x5555u;
            if (empty != 0) {
                bucket = g * GROUP + static_cast<size_t>(std::countr_zero(empty)) / 2;
                return NOT_HELD;
            }
        }
    }
    size_t find_number(uint64_t hash, uint64_t bits, size_t& bucket) const {
        // The tag says the entry is a number, whose bits are the value.
        return probe(hash, tag_of(hash, false), [&](size_t e) { return held_[e].value == bits; }, bucket);
    }
    size_t find_text(uint64_t hash, const char* data, size_t length, size_t& bucket) const {
        return probe(
            hash, tag_of(hash, true),
            [&](size_t e) { return text_hash(held_[e].value) == hash && text_equals(held_[e].value, data, length); },
            bucket);
    }
    // The empty bucket where a value not held goes.
    size_t free_bucket(uint64_t hash) const {
        size_t bucket;
        probe(hash, 0xFFFF, [](size_t) { return false; }, bucket);
        return bucket;
    }
    // Every bucket empty; entries are read only under a tag.
    void empty_index() { std::fill(tags_.begin(), tags_.end(), uint16_t{0}); }
    void set_bucket(size_t bucket, uint16_t tag, size_t entry) {
        tags_[bucket] = tag;
        entries_[bucket] = static_cast<uint16_t>(entry);
    }

    // A value not held, `count` times; `bucket` is where find_* said it goes. Grows or purges.
    void insert_number(size_t bucket, uint64_t hash, uint64_t bits, int64_t count) {
        if (size_ == held_.size()) bucket = grow(hash);
        set_bucket(bucket, tag_of(hash, false), size_);
        held_[size_] = Held{bits, count};
        is_text_[size_] = 0;
        if (++size_ > CAPACITY) purge();
    }
    void insert_text(size_t bucket, uint64_t hash, const char* data, size_t length, int64_t count);
    // insert_text once the room is there: the text's record at the arena's end, its entry
    // and its bucket; no purge.
    void append_text(size_t bucket, uint64_t hash, const char* data, size_t length, int64_t count) {
        const size_t kept = kept_bytes(length);
        char* record = arena_.data() + arena_used_;
        const int64_t stored_length = static_cast<int64_t>(length);
        std::memcpy(record, &stored_length, sizeof stored_length);
        std::memcpy(record + sizeof stored_length, &hash, sizeof hash);
        copy_kept(record + TEXT_HEADER_BYTES, data, kept);
        set_bucket(bucket, tag_of(hash, true), size_);
        held_[size_] = Held{arena_used_, count};
        is_text_[size_] = 1;
        ++size_;
        arena_used_ += TEXT_HEADER_BYTES + kept;
    }
    // Copies n <= MAX_TEXT_BYTES bytes in 16-byte moves, the last one overlapping the one
    // before (shorter texts in two overlapping moves of 8, 4 or 1): a text of a new value is
    // copied each time, and a general copy's start-up costs more than the moves at these
    // sizes. Reads and writes nothing outside the n bytes.
    // The first and the last sizeof(Word) of n >= sizeof(Word) bytes, which cover them all
    // when n <= 2 sizeof(Word).
    template <typename Word>
    static void copy_ends(char* to, const char* from, size_t n) {
        Word head, tail;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
    }
    static void copy_kept(char* to, const char* from, size_t n) {
        if (n >= 16) {
            for (size_t i = 0; i + 16 < n; i += 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
        } else if (n >= 8) {
            copy_ends<uint64_t>(to, from, n);
        } else if (n >= 4) {
            copy_ends<uint32_t>(to, from, n);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // Room for one more value: doubles the index and the held values' room (up to CAPACITY + 1)
    // and gives the bucket where a new value of `hash` goes.
    size_t grow(uint64_t hash);
    void rebuild_index();
    void purge();
    // Takes `median` from every count, drops those that reach 0 and adds it to the error.
    void purge_by(int64_t median);
    // The median of the held counts; `drops_all` when no count is above it.
    int64_t median_count(bool& drops_all) const;
    // Places in `held_` of the values, in top() order.
    std::vector<size_t> ordered_entries() const;
    // Whether held value a comes before b in top() order.
    bool before(size_t a, size_t b) const;

    std::vector<Held> held_;        // [0, size_) held; the rest room for more
    std::vector<uint8_t> is_text_;  // per entry of `held_`: 1 for a text
    std::vector<uint16_t> tags_;     // per bucket
    std::vector<uint16_t> entries_;  // per bucket
    // Text records in [0, arena_used_); the rest is room already made (and never zeroed again).
    std::vector<char> arena_;
    size_t arena_used_ = 0;
    size_t group_mask_ = 0;
    unsigned group_shift_ = 0;
    size_t size_ = 0;
    int64_t total_ = 0;
    int64_t offset_ = 0;
};

inline void FrequentValues::add_text(uint64_t hash, const char* data, size_t length) {
    ++total_;
    size_t bucket;
    const size_t entry = find_text(hash, data, length, bucket);
    if (entry != NOT_HELD) {
        ++held_[entry].count;
        return;
    }
    // A new value that needs no growth and no purge is inserted here: a column of keys
    // inserts nearly every value.
    if (size_ < held_.size() && size_ < CAPACITY && arena_used_ + TEXT_HEADER_BYTES + kept_bytes(length) <= arena_.size()) {
        append_text(bucket, hash, data, length, 1);
        return;
    }
    insert_text(bucket, hash, data, length, 1);
}

}  // namespace ostra
