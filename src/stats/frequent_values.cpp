#include "stats/frequent_values.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

#include "stats/distinct_sketch.hpp"

namespace ostra {

namespace {

// Maps a number's bits to an unsigned key whose order is the numbers' order: negatives
// reversed below the positives, -0.0 just below +0.0, NaNs with the sign bit below everything
// and the other NaNs above.
uint64_t number_order_key(uint64_t bits) { return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63); }

void put_le(std::vector<uint8_t>& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Takes little-endian numbers from a run of bytes, refusing to read past its end.
struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool has(size_t n) const { return size - at >= n; }
    uint64_t le(size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t{data[at + i]} << (8 * i);
        at += n;
        return v;
    }
};

}  // namespace

uint64_t FrequentValues::hash_of(size_t e) const {
    return is_text_[e] != 0 ? text_hash(held_[e].value) : hash_number(std::bit_cast<double>(held_[e].value));
}

FrequentValues::FrequentValues()
    : held_(MIN_BUCKETS / 2, Held{0, 0}),
      is_text_(MIN_BUCKETS / 2, 0),
      tags_(MIN_BUCKETS, 0),
      entries_(MIN_BUCKETS, 0),
      group_mask_(MIN_BUCKETS / GROUP - 1),
      group_shift_(64 - std::countr_zero(MIN_BUCKETS / GROUP)) {}

void FrequentValues::clear() {
    empty_index();
    arena_used_ = 0;
    size_ = 0;
    total_ = 0;
    offset_ = 0;
}

void FrequentValues::rebuild_index() {
    empty_index();
    for (size_t e = 0; e < size_; ++e) {
        const uint64_t hash = hash_of(e);
        set_bucket(free_bucket(hash), tag_of(hash, is_text_[e] != 0), e);
    }
}

size_t FrequentValues::grow(uint64_t hash) {
    // Called only when the held values fill their room, which is below CAPACITY + 1 only
    // while the index is below MAX_BUCKETS: at most half full after the add.
    const size_t buckets = tags_.size() * 2;
    const size_t room = buckets < MAX_BUCKETS ? buckets / 2 : CAPACITY + 1;
    held_.resize(room, Held{0, 0});
    is_text_.resize(room, 0);
    tags_.assign(buckets, 0);
    entries_.assign(buckets, 0);
    group_mask_ = buckets / GROUP - 1;
    group_shift_ = static_cast<unsigned>(64 - std::countr_zero(buckets / GROUP));
    rebuild_index();
    return free_bucket(hash);
}

void FrequentValues::add_numbers(const uint64_t* hashes, const double* values, size_t n) {
    total_ += static_cast<int64_t>(n);
    // The table's fields live in locals between the rare inserts that grow or purge it, so a
    // count's increment is the only store a held value costs and nothing waits on the last
    // value's stores.
    size_t i = 0;
    while (i < n) {
        Held* const held = held_.data();
        uint8_t* const is_text = is_text_.data();
        const size_t room = held_.size();
        size_t size = size_;
        for (; i < n; ++i) {
            const uint64_t hash = hashes[i];
            uint64_t bits;
            std::memcpy(&bits, values + i, sizeof bits);
            const uint16_t tag = tag_of(hash, false);
            size_t bucket;
            const size_t entry = probe(hash, tag, [&](size_t e) { return held[e].value == bits; }, bucket);
            if (entry != NOT_HELD) {
                ++held[entry].count;
                continue;
            }
            if (size == room || size == CAPACITY) break;  // the insert grows or purges
            set_bucket(bucket, tag, size);
            held[size] = Held{bits, 1};
            is_text[size] = 0;
            ++size;
        }
        size_ = size;
        if (i == n) return;
        // Value i is new and the table must grow, or a purge follows its insert.
        uint64_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        insert_number(free_bucket(hashes[i]), hashes[i], bits, 1);
        ++i;
    }
}

void FrequentValues::insert_text(size_t bucket, uint64_t hash, const char* data, size_t length, int64_t count) {
    if (size_ == held_.size()) bucket = grow(hash);
    // The arena grows by doubling and keeps its room through purges: no byte is zeroed twice.
    const size_t end = arena_used_ + TEXT_HEADER_BYTES + kept_bytes(length);
    if (end > arena_.size()) arena_.resize(std::max(end, 2 * arena_.size()));
    append_text(bucket, hash, data, length, count);
    if (size_ > CAPACITY) purge();
}

int64_t FrequentValues::median_count(bool& drops_all) const {
    // The middle one of the counts in ascending order. Where purges come often, the counts are
    // mostly 1 and 2: a histogram finds it in one pass; larger counts go to a selection.
    // Four histograms in turn, as counting into one would wait on its own last store.
    constexpr size_t SMALL = 64, WAYS = 4;
    uint32_t below[WAYS][SMALL] = {};
    for (size_t e = 0; e < size_; ++e) {
        const int64_t c = held_[e].count;
        ++below[e % WAYS][c < static_cast<int64_t>(SMALL) ? c : 0];
    }
    const size_t middle = size_ / 2;
    size_t seen = 0;
    for (size_t c = 1; c < SMALL; ++c) {
        seen += below[0][c] + below[1][c] + below[2][c] + below[3][c];
        if (seen > middle) {
            drops_all = seen == size_;
            return static_cast<int64_t>(c);
        }
    }
    drops_all = false;
    int64_t large[CAPACITY + 1];
    size_t n = 0;
    for (size_t e = 0; e < size_; ++e) {
        if (held_[e].count >= static_cast<int64_t>(SMALL)) large[n++] = held_[e].count;
    }
    const size_t at = middle - seen;
    std::nth_element(large, large + at, large + n);
    return large[at];
}

void FrequentValues::purge() {
    // With CAPACITY + 1 counts the median has PURGE_KEEPS counts at or above it (each loses
    // all of it) and as many at or below it (each dropped): the bound and the room.
    bool drops_all;
    const int64_t median = median_count(drops_all);
    if (!drops_all) {
        purge_by(median);
        return;
    }
    // Every count is the median (a run of values each seen as often, as in a column of keys):
    // nothing is kept, so nothing moves.
    offset_ += median;
    size_ = 0;
    arena_used_ = 0;
    empty_index();
}

void FrequentValues::purge_by(int64_t median) {
    offset_ += median;
    // Kept values and their texts move down in the order they came: a text's record never
    // moves up, so one sweep compacts the arena in place.
    size_t kept = 0;
    size_t arena_end = 0;
    for (size_t e = 0; e < size_; ++e) {
        Held h = held_[e];
        if (h.count <= median) continue;
        h.count -= median;
        const uint8_t is_text = is_text_[e];
        if (is_text != 0) {
            const size_t record = TEXT_HEADER_BYTES + kept_bytes(static_cast<size_t>(text_length(h.value)));
            if (h.value != arena_end) std::memmove(arena_.data() + arena_end, arena_.data() + h.value, record);
            h.value = arena_end;
            arena_end += record;
        }
        held_[kept] = h;
        is_text_[kept] = is_text;
        ++kept;
    }
    arena_used_ = arena_end;
    size_ = kept;
    rebuild_index();
}

void FrequentValues::merge(const FrequentValues& other) {
    if (&other == this) {
        const FrequentValues copy = other;
        merge(copy);
        return;
    }
    // Both error terms carry over; a purge below adds its own.
    total_ += other.total_;
    offset_ += other.offset_;
    // The other's values this one holds take their counts; the others wait in `fresh`.
    std::vector<uint32_t> fresh;
    for (size_t j = 0; j < other.size_; ++j) {
        const Held& h = other.held_[j];
        const uint64_t hash = other.hash_of(j);
        size_t bucket;
        const size_t e = other.is_text_[j] != 0
                             ? find_text(hash, other.arena_.data() + h.value + TEXT_HEADER_BYTES,
                                         static_cast<size_t>(other.text_length(h.value)), bucket)
                             : find_number(hash, h.value, bucket);
        if (e != NOT_HELD) {
            held_[e].count += h.count;
        } else {
            fresh.push_back(static_cast<uint32_t>(j));
        }
    }
    // Past CAPACITY, one purge of the union by the median of all its counts: u > CAPACITY
    // counts have u - u / 2 >= PURGE_KEEPS at or above it (the bound holds) and leave at most
    // u / 2 <= CAPACITY (the room holds). It depends on the values and counts only, so neither
    // side's history (the order values came in, or bytes read back) changes the result.
    int64_t median = 0;
    if (size_ + fresh.size() > CAPACITY) {
        std::vector<int64_t> counts;
        counts.reserve(size_ + fresh.size());
        for (size_t e = 0; e < size_; ++e) counts.push_back(held_[e].count);
        for (const uint32_t j : fresh) counts.push_back(other.held_[j].count);
        const auto middle = counts.begin() + static_cast<std::ptrdiff_t>(counts.size() / 2);
        std::nth_element(counts.begin(), middle, counts.end());
        median = *middle;
        purge_by(median);
    }
    for (const uint32_t j : fresh) {
        const Held& h = other.held_[j];
        if (h.count <= median) continue;
        const uint64_t hash = other.hash_of(j);
        if (other.is_text_[j] != 0) {
            insert_text(free_bucket(hash), hash, other.arena_.data() + h.value + TEXT_HEADER_BYTES,
                        static_cast<size_t>(other.text_length(h.value)), h.count - median);
        } else {
            insert_number(free_bucket(hash), hash, h.value, h.count - median);
        }
    }
}

bool FrequentValues::before(size_t a, size_t b) const {
    const Held& x = held_[a];
    const Held& y = held_[b];
    if (x.count != y.count) return x.count > y.count;
    if (is_text_[a] != is_text_[b]) return is_text_[a] < is_text_[b];
    // Distinct numbers have distinct bits, so their keys never tie.
    if (is_text_[a] == 0) return number_order_key(x.value) < number_order_key(y.value);
    const auto kept_text = [this](uint64_t offset) {
        return std::string_view(arena_.data() + offset + TEXT_HEADER_BYTES,
                                kept_bytes(static_cast<size_t>(text_length(offset))));
    };
    // char_traits<char> compares as unsigned char.
    const int bytes = kept_text(x.value).compare(kept_text(y.value));
    if (bytes != 0) return bytes < 0;
    if (text_length(x.value) != text_length(y.value)) return text_length(x.value) < text_length(y.value);
    return text_hash(x.value) < text_hash(y.value);
}

std::vector<size_t> FrequentValues::ordered_entries() const {
    std::vector<size_t> order(size_);
    for (size_t e = 0; e < size_; ++e) order[e] = e;
    std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return before(a, b); });
    return order;
}

std::vector<FrequentValues::Entry> FrequentValues::top(size_t n) const {
    std::vector<size_t> order = ordered_entries();
    if (order.size() > n) order.resize(n);
    std::vector<Entry> entries;
    entries.reserve(order.size());
    for (size_t i : order) {
        const Held& s = held_[i];
        Entry e{false, 0.0, std::string(), false, 0, s.count};
        if (is_text_[i] != 0) {
            e.is_text = true;
            e.length = text_length(s.value);
            e.truncated = static_cast<size_t>(e.length) > MAX_TEXT_BYTES;
            e.text.assign(arena_.data() + s.value + TEXT_HEADER_BYTES, kept_bytes(static_cast<size_t>(e.length)));
        } else {
            e.number = std::bit_cast<double>(s.value);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

void FrequentValues::write(std::vector<uint8_t>& out) const {
    put_le(out, FORMAT_VERSION, 4);
    put_le(out, CAPACITY, 4);
    put_le(out, MAX_TEXT_BYTES, 4);
    put_le(out, static_cast<uint64_t>(total_), 8);
    put_le(out, static_cast<uint64_t>(offset_), 8);
    put_le(out, size_, 4);
    for (size_t i : ordered_entries()) {
        const Held& s = held_[i];
        if (is_text_[i] == 0) {
            out.push_back(0);
            put_le(out, s.value, 8);
            put_le(out, static_cast<uint64_t>(s.count), 8);
            continue;
        }
        const int64_t length = text_length(s.value);
        const size_t kept = kept_bytes(static_cast<size_t>(length));
        out.push_back(1);
        put_le(out, static_cast<uint64_t>(length), 8);
        put_le(out, static_cast<uint64_t>(s.count), 8);
        if (static_cast<size_t>(length) > MAX_TEXT_BYTES) put_le(out, text_hash(s.value), 8);
        const char* bytes = arena_.data() + s.value + TEXT_HEADER_BYTES;
        out.insert(out.end(), bytes, bytes + kept);
    }
}

bool FrequentValues::read(const uint8_t* data, size_t size, FrequentValues& into, std::string& why) {
    const auto refuse = [&why](const char* reason) {
        why = std::string("frequent values: ") + reason;
        return false;
    };
    ByteReader r{data, size};
    constexpr size_t HEADER_BYTES = 4 + 4 + 4 + 8 + 8 + 4;
    if (!r.has(HEADER_BYTES)) return refuse("cut short in the header");
    if (r.le(4) != FORMAT_VERSION) return refuse("another format version");
    if (r.le(4) != CAPACITY) return refuse("another capacity");
    if (r.le(4) != MAX_TEXT_BYTES) return refuse("another number of text bytes kept");
    const int64_t total = static_cast<int64_t>(r.le(8));
    const int64_t offset = static_cast<int64_t>(r.le(8));
    const uint64_t n = r.le(4);
    if (total < 0) return refuse("a negative total");
    if (offset < 0) return refuse("a negative error bound");
    if (n > CAPACITY) return refuse("more values than the capacity");

    FrequentValues v;
    __int128 held = 0;
    for (uint64_t k = 0; k < n; ++k) {
        if (!r.has(1 + 8 + 8)) return refuse("cut short in a value");
        const uint8_t kind = static_cast<uint8_t>(r.le(1));
        if (kind > 1) return refuse("a value of unknown kind");
        const uint64_t first = r.le(8);
        const int64_t count = static_cast<int64_t>(r.le(8));
        if (count < 1) return refuse("a count below 1");
        held += count;
        if (kind == 0) {
            const uint64_t hash = hash_number(std::bit_cast<double>(first));
            size_t bucket;
            if (v.find_number(hash, first, bucket) != NOT_HELD) return refuse("a value twice");
            v.insert_number(bucket, hash, first, count);
            continue;
        }
        const int64_t length = static_cast<int64_t>(first);
        if (length < 0) return refuse("a negative text length");
        const bool truncated = static_cast<uint64_t>(length) > MAX_TEXT_BYTES;
        const size_t kept = kept_bytes(static_cast<size_t>(length));
        if (!r.has((truncated ? 8 : 0) + kept)) return refuse("cut short in a text");
        const uint64_t stored_hash = truncated ? r.le(8) : 0;
        const char* bytes = reinterpret_cast<const char*>(data + r.at);
        r.at += kept;
        // A short text's hash follows from its bytes; a long one's had all of them.
        const uint64_t hash = truncated ? stored_hash : hash_bytes(bytes, kept);
        size_t bucket;
        if (v.find_text(hash, bytes, static_cast<size_t>(length), bucket) != NOT_HELD) return refuse("a value twice");
        v.insert_text(bucket, hash, bytes, static_cast<size_t>(length), count);
    }
    if (r.at != size) return refuse("bytes left over");
    // What adds, purges and merges keep: the held counts and PURGE_KEEPS times the bound
    // fit in the total, and with no purge the held counts are the total.
    if (held + static_cast<__int128>(offset) * PURGE_KEEPS > total) return refuse("counts above the total");
    if (offset == 0 && held != total) return refuse("exact counts that do not sum to the total");
    v.total_ = total;
    v.offset_ = offset;
    into = std::move(v);
    return true;
}

}  // namespace ostra
