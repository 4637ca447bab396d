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

FrequentValues::FrequentValues() : slots_(MIN_SLOTS, Slot{0, 0, 0}), is_text_(MIN_SLOTS, 0), mask_(MIN_SLOTS - 1) {}

void FrequentValues::clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{0, 0, 0});
    std::fill(is_text_.begin(), is_text_.end(), 0);
    arena_.clear();
    size_ = 0;
    total_ = 0;
    offset_ = 0;
}

bool FrequentValues::grow_for_one_more() {
    if ((size_ + 1) * 2 <= slots_.size() || slots_.size() >= MAX_SLOTS) return false;
    rehash(slots_.size() * 2);
    return true;
}

void FrequentValues::place(uint64_t hash, uint64_t value, bool is_text, int64_t count) {
    size_t i = hash & mask_;
    while (slots_[i].count != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{hash, value, count};
    is_text_[i] = is_text ? 1 : 0;
    ++size_;
}

void FrequentValues::rehash(size_t slot_count) {
    std::vector<Slot> old_slots(slot_count, Slot{0, 0, 0});
    std::vector<uint8_t> old_is_text(slot_count, 0);
    old_slots.swap(slots_);
    old_is_text.swap(is_text_);
    mask_ = slot_count - 1;
    size_ = 0;
    for (size_t i = 0; i < old_slots.size(); ++i) {
        if (old_slots[i].count != 0) place(old_slots[i].hash, old_slots[i].value, old_is_text[i] != 0, old_slots[i].count);
    }
}

void FrequentValues::add_new_number(size_t slot, uint64_t hash, uint64_t bits, int64_t count) {
    if (grow_for_one_more()) slot = find_number(hash, bits);
    slots_[slot] = Slot{hash, bits, count};
    is_text_[slot] = 0;
    ++size_;
    if (size_ > CAPACITY) purge();
}

void FrequentValues::add_new_text(size_t slot, uint64_t hash, const char* data, size_t length, int64_t count) {
    if (grow_for_one_more()) slot = find_text(hash, data, length);
    const size_t kept = kept_bytes(length);
    const size_t offset = arena_.size();
    arena_.resize(offset + TEXT_HEADER_BYTES + kept);
    const int64_t stored_length = static_cast<int64_t>(length);
    std::memcpy(arena_.data() + offset, &stored_length, sizeof stored_length);
    if (kept != 0) std::memcpy(arena_.data() + offset + TEXT_HEADER_BYTES, data, kept);
    slots_[slot] = Slot{hash, offset, count};
    is_text_[slot] = 1;
    ++size_;
    if (size_ > CAPACITY) purge();
}

void FrequentValues::purge() {
    std::vector<int64_t> counts;
    counts.reserve(size_);
    for (const Slot& s : slots_) {
        if (s.count != 0) counts.push_back(s.count);
    }
    // With CAPACITY + 1 counts the median has PURGE_KEEPS counts at or above it (each loses
    // all of it) and as many at or below it (each dropped): the bound and the room.
    const size_t middle = counts.size() / 2;
    std::nth_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(middle), counts.end());
    const int64_t median = counts[middle];
    offset_ += median;

    struct Kept {
        Slot slot;
        bool is_text;
    };
    std::vector<Kept> kept;
    kept.reserve(size_ - middle);
    std::vector<char> arena;
    arena.reserve(arena_.capacity());
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot s = slots_[i];
        if (s.count <= median) continue;
        s.count -= median;
        if (is_text_[i] != 0) {
            const size_t record = TEXT_HEADER_BYTES + kept_bytes(static_cast<size_t>(text_length(s.value)));
            const char* from = arena_.data() + s.value;
            s.value = arena.size();
            arena.insert(arena.end(), from, from + record);
        }
        kept.push_back(Kept{s, is_text_[i] != 0});
    }
    arena_.swap(arena);
    std::fill(slots_.begin(), slots_.end(), Slot{0, 0, 0});
    std::fill(is_text_.begin(), is_text_.end(), 0);
    size_ = 0;
    for (const Kept& k : kept) place(k.slot.hash, k.slot.value, k.is_text, k.slot.count);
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
    // In the other's canonical order (that of top()), not its slots': where a value sits in
    // a table depends on the table's history, and a purge in the middle of the merge keeps
    // what came before it, so slot order would make a sketch read back from its bytes merge
    // differently from the one that wrote them.
    for (const size_t j : other.ordered_slots()) {
        const Slot& s = other.slots_[j];
        if (other.is_text_[j] != 0) {
            const char* data = other.arena_.data() + s.value + TEXT_HEADER_BYTES;
            const size_t length = static_cast<size_t>(other.text_length(s.value));
            const size_t i = find_text(s.hash, data, length);
            if (slots_[i].count != 0) {
                slots_[i].count += s.count;
            } else {
                add_new_text(i, s.hash, data, length, s.count);
            }
        } else {
            const size_t i = find_number(s.hash, s.value);
            if (slots_[i].count != 0) {
                slots_[i].count += s.count;
            } else {
                add_new_number(i, s.hash, s.value, s.count);
            }
        }
    }
}

std::vector<size_t> FrequentValues::ordered_slots() const {
    std::vector<size_t> order;
    order.reserve(size_);
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].count != 0) order.push_back(i);
    }
    const auto kept_text = [this](uint64_t offset) {
        return std::string_view(arena_.data() + offset + TEXT_HEADER_BYTES,
                                kept_bytes(static_cast<size_t>(text_length(offset))));
    };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Slot& x = slots_[a];
        const Slot& y = slots_[b];
        if (x.count != y.count) return x.count > y.count;
        if (is_text_[a] != is_text_[b]) return is_text_[a] < is_text_[b];
        // Distinct numbers have distinct bits, so their keys never tie.
        if (is_text_[a] == 0) return number_order_key(x.value) < number_order_key(y.value);
        // char_traits<char> compares as unsigned char.
        const int bytes = kept_text(x.value).compare(kept_text(y.value));
        if (bytes != 0) return bytes < 0;
        if (text_length(x.value) != text_length(y.value)) return text_length(x.value) < text_length(y.value);
        return x.hash < y.hash;
    });
    return order;
}

std::vector<FrequentValues::Entry> FrequentValues::top(size_t n) const {
    std::vector<size_t> order = ordered_slots();
    if (order.size() > n) order.resize(n);
    std::vector<Entry> entries;
    entries.reserve(order.size());
    for (size_t i : order) {
        const Slot& s = slots_[i];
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
    for (size_t i : ordered_slots()) {
        const Slot& s = slots_[i];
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
        if (static_cast<size_t>(length) > MAX_TEXT_BYTES) put_le(out, s.hash, 8);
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
            const size_t i = v.find_number(hash, first);
            if (v.slots_[i].count != 0) return refuse("a value twice");
            v.add_new_number(i, hash, first, count);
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
        const size_t i = v.find_text(hash, bytes, static_cast<size_t>(length));
        if (v.slots_[i].count != 0) return refuse("a value twice");
        v.add_new_text(i, hash, bytes, static_cast<size_t>(length), count);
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
