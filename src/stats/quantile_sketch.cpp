#include "stats/quantile_sketch.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "stats/distinct_sketch.hpp"

namespace ostra {

namespace {

using Sketch = QuantileSketch;

// Capacity of an upper level by its depth below the top: max(8, ceil(K (2/3)^depth)),
// in integers so every build agrees. Past depth 30 the bound is far below 8.
constexpr std::array<uint32_t, Sketch::MAX_HEIGHT> CAPACITY_BY_DEPTH = [] {
    std::array<uint32_t, Sketch::MAX_HEIGHT> caps{};
    for (uint32_t d = 0; d < caps.size(); ++d) {
        uint64_t c = 8;
        if (d <= 30) {
            uint64_t num = uint64_t{Sketch::K} << d, den = 1;
            for (uint32_t i = 0; i < d; ++i) den *= 3;
            c = std::max<uint64_t>(c, (num + den - 1) / den);
        }
        caps[d] = static_cast<uint32_t>(c);
    }
    return caps;
}();

// The capacities' sum for a height: the upper region is compacted while it holds more.
constexpr std::array<uint32_t, Sketch::MAX_HEIGHT + 1> TOTAL_CAPACITY = [] {
    std::array<uint32_t, Sketch::MAX_HEIGHT + 1> totals{};
    for (uint32_t h = 1; h <= Sketch::MAX_HEIGHT; ++h) totals[h] = totals[h - 1] + CAPACITY_BY_DEPTH[h - 1];
    return totals;
}();

static_assert(TOTAL_CAPACITY[Sketch::MAX_HEIGHT] + Sketch::LEVEL0_CAPACITY / 2 == Sketch::UPPER_CAPACITY);
static_assert(Sketch::UPPER_CAPACITY >= Sketch::LEVEL0_CAPACITY);

// splitmix64's step; the top bit of the mixed state is the coin.
uint32_t next_coin(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(fmix64(state) >> 63);
}

// The place of the kept value in a block of 2^shift (shift >= 1): the mixed state's top bits.
uint32_t next_offset(uint64_t& state, uint32_t shift) {
    state += 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(fmix64(state) >> (64 - shift));
}

// The shift for blocks that start after `seen` values: blocks of at most seen / 2^SAMPLE_BITS.
uint32_t target_shift(uint64_t seen) {
    const int top = static_cast<int>(std::bit_width(seen)) - 1 - static_cast<int>(Sketch::SAMPLE_BITS);
    return top <= 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(top), Sketch::MAX_SHIFT);
}

// An order-preserving map of finite doubles to unsigned integers (-0.0 just below +0.0).
constexpr uint64_t SIGN = uint64_t{1} << 63;
uint64_t key_of(double x) {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    return b ^ (static_cast<uint64_t>(static_cast<int64_t>(b) >> 63) | SIGN);
}
double value_of(uint64_t key) {
    return std::bit_cast<double>(key ^ (static_cast<uint64_t>(static_cast<int64_t>(key ^ SIGN) >> 63) | SIGN));
}

// Ascending sort of keys[0, n) (spare: as many for scratch). A least-significant-digit
// radix sort, a byte at a time, over at most 24 bits: the highest below the bits every key
// shares, down to the lowest bit any key differs in. Each pass costs a scattered store per
// key, so three passes rather than eight (a usual column's values differ in every mantissa
// bit) cut the sort to well under half. 24 bits tell apart nearly all of a level 0's
// values; keys that tie on them and still differ are runs of neighbours afterwards, and
// each such run is sorted the same way on the bits below (its keys share 24 more bits).
//
// A pass's keys are taken as GROUPS runs of consecutive places, one key of each in turn,
// every run with its own counters: the high digits of a column's values fall in few
// buckets, and one set of counters would make each key wait for the previous key's
// increment of the same counter. Runs earlier in the order take the lower places of a
// bucket, so each pass stays stable.
//
// The sorted keys end in keys or in spare, whichever the returned pointer is.
uint64_t* sort_keys(uint64_t* keys, uint64_t* spare, size_t n) {
    if (n < 64) {
        std::sort(keys, keys + n);
        return keys;
    }
    uint64_t diff = 0;
    const uint64_t first = keys[0];
    for (size_t i = 0; i < n; ++i) diff |= keys[i] ^ first;
    if (diff == 0) return keys;
    const int width = 64 - std::countl_zero(diff);  // bits [width, 64) are the same in every key
    constexpr int PASSES = 3, GROUPS = 4;
    const int low = std::max(std::countr_zero(diff), width - 8 * PASSES);
    const size_t run = n / GROUPS, tail = GROUPS * run;  // keys [tail, n) count with the last run
    uint64_t* from = keys;
    uint64_t* to = spare;
    for (int d = 0; d < PASSES && low + 8 * d < width; ++d) {
        const int shift = low + 8 * d;
        const auto digit = [shift](uint64_t k) { return static_cast<uint32_t>(k >> shift) & 0xFF; };
        uint32_t c[GROUPS][256] = {};
        for (size_t i = 0; i < run; ++i) {
            for (int g = 0; g < GROUPS; ++g) ++c[g][digit(from[g * run + i])];
        }
        for (size_t i = tail; i < n; ++i) ++c[GROUPS - 1][digit(from[i])];
        uint32_t sum = 0, same = 0;
        for (int g = 0; g < GROUPS; ++g) same += c[g][digit(from[0])];
        if (same == n) continue;  // one bucket: the pass would move nothing
        for (int b = 0; b < 256; ++b) {
            for (int g = 0; g < GROUPS; ++g) {
                const uint32_t here = c[g][b];
                c[g][b] = sum;
                sum += here;
            }
        }
        for (size_t i = 0; i < run; ++i) {
            uint64_t k[GROUPS];
            for (int g = 0; g < GROUPS; ++g) k[g] = from[g * run + i];
            for (int g = 0; g < GROUPS; ++g) to[c[g][digit(k[g])]++] = k[g];
        }
        for (size_t i = tail; i < n; ++i) to[c[GROUPS - 1][digit(from[i])]++] = from[i];
        std::swap(from, to);
    }
    if (low == std::countr_zero(diff)) return from;  // the passes saw every bit that differs
    to = from == keys ? spare : keys;
    for (size_t i = 0; i < n;) {
        const uint64_t prefix = from[i] >> low;
        size_t j = i + 1;
        while (j < n && from[j] >> low == prefix) ++j;
        if (j - i > 1) {
            const uint64_t* run = sort_keys(from + i, to + i, j - i);
            if (run != from + i) std::memcpy(from + i, run, (j - i) * sizeof(uint64_t));
        }
        i = j;
    }
    return from;
}

// Sorts a level 0 v[0, n) and keeps half of it, every other item from place odd + coin
// (odd = n & 1), in v[odd, odd + n / 2), and when n is odd the smallest item in v[0]. The
// sort is on order-preserving keys: a comparison sort pays for ten mispredicted branches
// per value at this size, the radix sort for a few counted passes; only the kept half
// goes back to values.
void sort_and_halve_level0(double* v, uint32_t n, uint32_t coin) {
    const uint32_t odd = n & 1, half = (n - odd) / 2;
    if (n < 64) {
        std::sort(v, v + n);
        for (uint32_t i = 0; i < half; ++i) v[odd + i] = v[odd + coin + 2 * i];
        return;
    }
    uint64_t keys[Sketch::LEVEL0_CAPACITY], spare[Sketch::LEVEL0_CAPACITY];
    for (uint32_t i = 0; i < n; ++i) keys[i] = key_of(v[i]);
    const uint64_t* sorted = sort_keys(keys, spare, n);
    if (odd) v[0] = value_of(sorted[0]);
    for (uint32_t i = 0; i < half; ++i) v[odd + i] = value_of(sorted[odd + coin + 2 * i]);
}

// Merges the ascending runs a[0, na) and b[0, nb) into dst[0, na + nb), where dst + na == b
// and a lies outside dst: the write position never passes b's unread items. Ties take a
// first.
void merge_forward(const double* a, size_t na, const double* b, size_t nb, double* dst) {
    size_t i = 0, j = 0, w = 0;
    while (i < na && j < nb) {
        if (b[j] < a[i]) {
            dst[w++] = b[j++];
        } else {
            dst[w++] = a[i++];
        }
    }
    while (i < na) dst[w++] = a[i++];
}

// The upper levels of a sketch in some region: level h is base[start[h], start[h + 1]),
// the region ends at start[height + 1], free space lies below start[1].
struct Upper {
    double* base;
    uint32_t* start;
    uint32_t& height;
    uint64_t& coin_state;

    uint32_t size(uint32_t h) const { return start[h + 1] - start[h]; }
    uint32_t total() const { return start[height + 1] - start[1]; }

    // Empty levels on top up to level h; the region's end stays where it is.
    void reach(uint32_t h) {
        while (height < h) {
            ++height;
            start[height + 1] = start[height];
        }
    }

    // Merges the ascending a[0, n), which lies outside the region, into level h; the levels
    // below move down into the free space to make room.
    void merge_in(uint32_t h, const double* a, uint32_t n) {
        reach(h);
        const uint32_t low = start[1], at = start[h];
        std::memmove(base + low - n, base + low, (at - low) * sizeof(double));
        for (uint32_t j = 1; j < h; ++j) start[j] -= n;
        merge_forward(a, n, base + at, start[h + 1] - at, base + at - n);
        start[h] = at - n;
    }

    // Halves level h into level h + 1 (a new level when h is the top), keeping back the
    // smallest item when the level is odd; the levels below move up into the space freed.
    void compact(uint32_t h) {
        const uint32_t a = start[h], b = start[h + 1];
        const uint32_t odd = (b - a) & 1, a2 = a + odd, half = (b - a2) / 2;
        if (h == height) {
            ++height;
            start[height + 1] = start[height];
        }
        const uint32_t c = start[h + 2];
        const uint32_t coin = next_coin(coin_state);
        for (uint32_t i = 0; i < half; ++i) base[a2 + i] = base[a2 + coin + 2 * i];
        merge_forward(base + a2, half, base + b, c - b, base + a2 + half);
        const uint32_t low = start[1];
        std::memmove(base + low + half, base + low, (a2 - low) * sizeof(double));
        for (uint32_t j = 1; j <= h; ++j) start[j] += half;
        start[h + 1] = a2 + half;
    }

    // Compacts the lowest level at or over its capacity until the region holds no more
    // than the capacities' sum.
    void compress() {
        while (total() > TOTAL_CAPACITY[height]) {
            uint32_t h = 1;
            while (h < height && size(h) < CAPACITY_BY_DEPTH[height - h]) ++h;
            // Only a count past 2^64 could ask for a level above the last.
            if (h == height && height == Sketch::MAX_HEIGHT) return;
            compact(h);
        }
    }
};

// numpy's linear interpolation at the virtual index h = (n - 1) q between the sorted
// neighbours a = v[floor(h)] and b = v[floor(h) + 1], written as numpy's _lerp writes it:
// from the nearer end, so that gamma = 1 - tiny gives b's neighbourhood exactly.
double interpolate(double a, double b, double gamma) {
    const double diff = b - a;
    return gamma >= 0.5 ? b - diff * (1.0 - gamma) : a + diff * gamma;
}

double clamp_q(double q) { return q > 0.0 ? (q < 1.0 ? q : 1.0) : 0.0; }

// Little-endian fields.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_f64(std::vector<uint8_t>& out, double v) { put_u64(out, std::bit_cast<uint64_t>(v)); }
uint64_t get_le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

constexpr char MAGIC[8] = {'O', 'S', 'T', 'R', 'A', 'Q', 'S', 'K'};
constexpr uint32_t LAYOUT_VERSION = 2;
// Layout 1, written before level 0 could be sampled, lacks the shift and sampled items.
constexpr uint32_t LAYOUT_VERSION_UNSAMPLED = 1;
constexpr size_t HEADER_BYTES = 68;
constexpr size_t HEADER_BYTES_UNSAMPLED = 60;

}  // namespace

void QuantileSketch::add_many(const double* x, size_t n) {
    while (n > 0) {
        if (fill_ == fill_end_) {
            add(*x++);
            --n;
            continue;
        }
        const size_t take = std::min<size_t>(n, fill_end_ - fill_);
        double* to = data_.data() + fill_;
        // Two lanes at a time; minpd and maxpd keep a lane's value on a tie as add() does. Only
        // -0.0 and +0.0 tie without being the same bits, and which of them add() keeps depends
        // on their order across lanes: an extreme of zero is found again value by value.
        __m128d low = _mm_set1_pd(min_), high = _mm_set1_pd(max_);
        size_t i = 0;
        for (; i + 2 <= take; i += 2) {
            const __m128d v = _mm_loadu_pd(x + i);
            _mm_storeu_pd(to + i, v);
            low = _mm_min_pd(v, low);
            high = _mm_max_pd(v, high);
        }
        double lo = std::min(_mm_cvtsd_f64(low), _mm_cvtsd_f64(_mm_unpackhi_pd(low, low)));
        double hi = std::max(_mm_cvtsd_f64(high), _mm_cvtsd_f64(_mm_unpackhi_pd(high, high)));
        for (; i < take; ++i) {
            const double v = x[i];
            to[i] = v;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        if (lo == 0.0 || hi == 0.0) {
            lo = min_;
            hi = max_;
            for (size_t j = 0; j < take; ++j) {
                lo = x[j] < lo ? x[j] : lo;
                hi = x[j] > hi ? x[j] : hi;
            }
        }
        min_ = lo;
        max_ = hi;
        count_ += take;
        fill_ += static_cast<uint32_t>(take);
        x += take;
        n -= take;
    }
}

void QuantileSketch::add_slow(double x) {
    if (height_ == EXACT_MODE) {
        if (fill_ < EXACT_LIMIT) {
            // Doubling up to exactly EXACT_LIMIT values: a vector's own growth would
            // overshoot it.
            const size_t target = std::min<size_t>(
                EXACT_LIMIT, std::max<size_t>({64, 2 * data_.size(), data_.capacity()}));
            data_.reserve(target);
            data_.resize(target);
            fill_end_ = static_cast<uint32_t>(target);
            data_[fill_++] = x;
            return;
        }
        leave_exact_mode();
        if (fill_ < fill_end_) {
            data_[fill_++] = x;
            return;
        }
    }
    flush_level0();
    data_[fill_++] = x;
}

void QuantileSketch::leave_exact_mode() {
    std::vector<double> values;
    values.swap(data_);
    const uint32_t n = fill_;
    uint64_t h = 0;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ std::bit_cast<uint64_t>(values[i])) * 0x100000001B3ull;
    coin_state_ = fmix64(COIN_SEED ^ h);
    data_.reserve(LEVEL0_CAPACITY + UPPER_CAPACITY);
    data_.resize(LEVEL0_CAPACITY + UPPER_CAPACITY);
    height_ = 0;
    start_[1] = UPPER_CAPACITY;
    fill_ = 0;
    fill_end_ = LEVEL0_CAPACITY;
    // The values go through level 0 as add() would take them; count and extremes are
    // already theirs.
    for (uint32_t i = 0; i < n;) {
        if (fill_ == fill_end_) flush_level0();
        const uint32_t take = std::min(n - i, fill_end_ - fill_);
        std::memcpy(data_.data() + fill_, values.data() + i, take * sizeof(double));
        fill_ += take;
        i += take;
    }
}

void QuantileSketch::flush_level0() {
    if (shift_ == 0) {
        compact_level0(count_);
        set_fill_end();
    } else {
        sample_level0();
    }
}

void QuantileSketch::set_fill_end() {
    // With shift_ > 0 only whole blocks are sampled: the values waiting end a block exactly.
    fill_end_ = shift_ == 0 ? LEVEL0_CAPACITY : level0_ + (((LEVEL0_CAPACITY - level0_) >> shift_) << shift_);
}

// Sorts level 0 and sends every other item up to level shift_ + 1; `seen` values have come
// so far. With level 0 left empty, blocks may grow from here on.
void QuantileSketch::compact_level0(uint64_t seen) {
    double* v = data_.data();
    const uint32_t n = shift_ == 0 ? fill_ : level0_;
    const uint32_t odd = n & 1, half = (n - odd) / 2;
    sort_and_halve_level0(v, n, next_coin(coin_state_));
    // The upper region holds at most the capacities' sum, so half a level 0 fits below it.
    Upper upper{v + LEVEL0_CAPACITY, start_, height_, coin_state_};
    upper.merge_in(shift_ + 1, v + odd, half);
    upper.compress();
    (shift_ == 0 ? fill_ : level0_) = odd;
    if (odd == 0) shift_ = std::max(shift_, target_shift(seen));
}

// Keeps one value of each whole block waiting behind level 0, at a place drawn from the
// coin state, with weight 2^shift_; level 0 goes up whenever it fills. Values of a last,
// partial block move down to wait for the rest of it.
void QuantileSketch::sample_level0() {
    double* v = data_.data();
    const uint32_t end = fill_;
    uint32_t w = level0_, b = level0_;
    while (end - b >= (uint32_t{1} << shift_)) {
        v[w++] = v[b + next_offset(coin_state_, shift_)];
        b += uint32_t{1} << shift_;
        if (w == SAMPLED_LEVEL0) {
            level0_ = w;
            compact_level0(count_ - (end - b));
            w = level0_;
        }
    }
    std::memmove(v + w, v + b, (end - b) * sizeof(double));
    level0_ = w;
    fill_ = w + (end - b);
    set_fill_end();
}

void QuantileSketch::merge(const QuantileSketch& other) {
    if (other.count_ == 0) return;
    if (&other == this) {
        const QuantileSketch copy(other);
        merge(copy);
        return;
    }
    if (other.is_exact()) {
        add_many(other.data_.data(), other.fill_);
        return;
    }
    if (is_exact()) {
        QuantileSketch result(other);
        result.add_many(data_.data(), fill_);
        *this = std::move(result);
        return;
    }
    merge_sketch(other);
}

void QuantileSketch::merge_sketch(const QuantileSketch& other) {
    // Each side's coins were drawn from its own values; the merged state follows both.
    coin_state_ = fmix64(coin_state_ ^ fmix64(other.coin_state_ + 0x9E3779B97F4A7C15ull));
    const double* mine = data_.data() + LEVEL0_CAPACITY;
    const double* theirs = other.data_.data() + LEVEL0_CAPACITY;
    // The other's sampled items weigh as much as its level `other.shift_` items and join
    // that level; its values still waiting are added as values.
    const uint32_t sampled = other.level0_;
    std::vector<double> their_level0(other.data_.begin(), other.data_.begin() + sampled);
    std::sort(their_level0.begin(), their_level0.end());
    uint32_t height = std::max({height_, other.height_, sampled > 0 ? other.shift_ : 0});
    const uint32_t total = (UPPER_CAPACITY - start_[1]) + (UPPER_CAPACITY - other.start_[1]) + sampled;
    // Both regions' levels side by side, level by level, then compacted back to size.
    std::vector<double> joined(total);
    uint32_t js[MAX_HEIGHT + 2] = {};
    uint32_t at = total;
    js[height + 1] = total;
    for (uint32_t h = height; h >= 1; --h) {
        const uint32_t na = h <= height_ ? start_[h + 1] - start_[h] : 0;
        const uint32_t nb = h <= other.height_ ? other.start_[h + 1] - other.start_[h] : 0;
        const uint32_t nc = h == other.shift_ ? sampled : 0;
        at -= na + nb + nc;
        const double* a = na ? mine + start_[h] : nullptr;
        const double* b = nb ? theirs + other.start_[h] : nullptr;
        double* to = joined.data() + at;
        if (nc == 0) {
            std::merge(a, a + na, b, b + nb, to);
        } else {
            // The level's items go first to the end of their room, then meet the sampled ones.
            std::merge(a, a + na, b, b + nb, to + nc);
            std::merge(to + nc, to + nc + na + nb, their_level0.data(), their_level0.data() + nc, to);
        }
        js[h] = at;
    }
    Upper{joined.data(), js, height, coin_state_}.compress();
    const uint32_t kept = total - js[1];
    const uint32_t base = UPPER_CAPACITY - kept;
    std::memcpy(data_.data() + LEVEL0_CAPACITY + base, joined.data() + js[1], kept * sizeof(double));
    const uint32_t shift = js[1];
    for (uint32_t h = 1; h <= height + 1; ++h) start_[h] = js[h] - shift + base;
    height_ = height;
    count_ += other.count_ - (other.fill_ - sampled);
    min_ = other.min_ < min_ ? other.min_ : min_;
    max_ = other.max_ > max_ ? other.max_ : max_;
    add_many(other.data_.data() + sampled, other.fill_ - sampled);
}

void QuantileSketch::sorted_items(std::vector<std::pair<double, uint64_t>>& out) const {
    out.clear();
    out.reserve(is_exact() ? fill_ : fill_ + (UPPER_CAPACITY - start_[1]));
    for (uint32_t i = 0; i < fill_; ++i) out.emplace_back(data_[i], i < level0_ ? uint64_t{1} << shift_ : 1);
    const auto by_value = [](const std::pair<double, uint64_t>& a, const std::pair<double, uint64_t>& b) {
        return a.first < b.first;
    };
    std::sort(out.begin(), out.end(), by_value);
    if (is_exact()) return;
    std::vector<std::pair<double, uint64_t>> level, joined;
    for (uint32_t h = 1; h <= height_; ++h) {
        const auto [items, n] = this->level(h);
        if (n == 0) continue;
        level.clear();
        for (size_t i = 0; i < n; ++i) level.emplace_back(items[i], uint64_t{1} << h);
        joined.resize(out.size() + n);
        std::merge(out.begin(), out.end(), level.begin(), level.end(), joined.begin(), by_value);
        out.swap(joined);
    }
}

void QuantileSketch::weighted_items(std::vector<std::pair<double, uint64_t>>& out) const { sorted_items(out); }

double QuantileSketch::quantile(double q) const {
    double out;
    quantiles(&q, 1, &out);
    return out;
}

void QuantileSketch::quantiles(const double* qs, size_t n, double* out) const {
    if (n == 0 || count_ == 0) return;
    if (is_exact()) {
        // One quantile needs two order statistics, found in linear time; several share a sort.
        std::vector<double> v(data_.begin(), data_.begin() + fill_);
        const size_t m = v.size();
        if (n > 1) std::sort(v.begin(), v.end());
        for (size_t i = 0; i < n; ++i) {
            const double q = clamp_q(qs[i]);
            const double h = static_cast<double>(m - 1) * q;
            if (q == 0.0 || q == 1.0 || h >= static_cast<double>(m - 1)) {
                out[i] = q == 0.0 ? min_ : max_;
                continue;
            }
            const size_t lo = static_cast<size_t>(std::floor(h));
            double a, b;
            if (n > 1) {
                a = v[lo];
                b = v[lo + 1];
            } else {
                std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
                a = v[lo];
                b = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
            }
            out[i] = interpolate(a, b, h - static_cast<double>(lo));
        }
        return;
    }
    std::vector<std::pair<double, uint64_t>> items;
    sorted_items(items);
    const double total = static_cast<double>(count_);
    for (size_t i = 0; i < n; ++i) {
        const double q = clamp_q(qs[i]);
        if (q == 0.0 || q == 1.0) {
            out[i] = q == 0.0 ? min_ : max_;
            continue;
        }
        const double target = q * total;
        uint64_t cumulative = 0;
        double found = max_;
        for (const auto& [value, weight] : items) {
            cumulative += weight;
            if (static_cast<double>(cumulative) >= target) {
                found = value;
                break;
            }
        }
        out[i] = found;
    }
}

std::pair<const double*, size_t> QuantileSketch::level(uint32_t h) const {
    if (h == 0) return {data_.data(), fill_};
    if (h > height()) return {nullptr, 0};
    return {data_.data() + LEVEL0_CAPACITY + start_[h], start_[h + 1] - start_[h]};
}

void QuantileSketch::clear() {
    fill_ = 0;
    fill_end_ = static_cast<uint32_t>(std::min<size_t>(data_.size(), EXACT_LIMIT));
    height_ = EXACT_MODE;
    count_ = 0;
    min_ = __builtin_inf();
    max_ = -__builtin_inf();
    coin_state_ = COIN_SEED;
    shift_ = 0;
    level0_ = 0;
    std::fill(std::begin(start_), std::end(start_), 0u);
}

void QuantileSketch::write(std::vector<uint8_t>& out) const {
    const uint32_t upper = is_exact() ? 0 : UPPER_CAPACITY - start_[1];
    out.reserve(out.size() + HEADER_BYTES + 4 * height() + 8 * (fill_ + upper));
    out.insert(out.end(), MAGIC, MAGIC + 8);
    put_u32(out, LAYOUT_VERSION);
    put_u32(out, K);
    put_u32(out, LEVEL0_CAPACITY);
    put_u64(out, count_);
    put_f64(out, min_);
    put_f64(out, max_);
    put_u64(out, coin_state_);
    put_u32(out, height_);
    put_u32(out, fill_);
    put_u32(out, shift_);
    put_u32(out, level0_);
    for (uint32_t h = 1; h <= height(); ++h) put_u32(out, start_[h + 1] - start_[h]);
    for (uint32_t i = 0; i < fill_; ++i) put_f64(out, data_[i]);
    for (uint32_t i = 0; i < upper; ++i) put_f64(out, data_[LEVEL0_CAPACITY + start_[1] + i]);
}

bool QuantileSketch::read(const uint8_t* data, size_t size, QuantileSketch& into, std::string& why) {
    const auto fail = [&why](std::string reason) {
        why = std::move(reason);
        return false;
    };
    // The magic and version come first in every layout.
    if (size < 12) {
        return fail("The quantile sketch bytes end after " + std::to_string(size) + " bytes, inside its " +
                    std::to_string(HEADER_BYTES) + "-byte header.");
    }
    if (std::memcmp(data, MAGIC, 8) != 0) return fail("The bytes do not start as a quantile sketch's do.");
    const uint32_t version = static_cast<uint32_t>(get_le(data + 8, 4));
    if (version != LAYOUT_VERSION && version != LAYOUT_VERSION_UNSAMPLED) {
        return fail("The quantile sketch bytes have layout version " + std::to_string(version) +
                    "; this build reads versions " + std::to_string(LAYOUT_VERSION_UNSAMPLED) + " and " +
                    std::to_string(LAYOUT_VERSION) + ".");
    }
    const size_t header = version == LAYOUT_VERSION ? HEADER_BYTES : HEADER_BYTES_UNSAMPLED;
    if (size < header) {
        return fail("The quantile sketch bytes end after " + std::to_string(size) + " bytes, inside its " +
                    std::to_string(header) + "-byte header.");
    }
    const uint32_t k = static_cast<uint32_t>(get_le(data + 12, 4));
    const uint32_t level0_capacity = static_cast<uint32_t>(get_le(data + 16, 4));
    if (k != K || level0_capacity != LEVEL0_CAPACITY) {
        return fail("The quantile sketch was made with K = " + std::to_string(k) + " and a level 0 of " +
                    std::to_string(level0_capacity) + " values; this build uses K = " + std::to_string(K) + " and " +
                    std::to_string(LEVEL0_CAPACITY) + ".");
    }
    QuantileSketch s;
    s.count_ = get_le(data + 20, 8);
    s.min_ = std::bit_cast<double>(get_le(data + 28, 8));
    s.max_ = std::bit_cast<double>(get_le(data + 36, 8));
    s.coin_state_ = get_le(data + 44, 8);
    s.height_ = static_cast<uint32_t>(get_le(data + 52, 4));
    s.fill_ = static_cast<uint32_t>(get_le(data + 56, 4));
    if (version == LAYOUT_VERSION) {
        s.shift_ = static_cast<uint32_t>(get_le(data + 60, 4));
        s.level0_ = static_cast<uint32_t>(get_le(data + 64, 4));
    }
    const bool exact = s.height_ == EXACT_MODE;
    if (!exact && (s.height_ < 1 || s.height_ > MAX_HEIGHT)) {
        return fail("The quantile sketch has " + std::to_string(s.height_) + " levels above level 0, not 1 to " +
                    std::to_string(MAX_HEIGHT) + ".");
    }
    if (s.fill_ > (exact ? EXACT_LIMIT : LEVEL0_CAPACITY)) {
        return fail("The quantile sketch's first level holds " + std::to_string(s.fill_) + " values, more than its " +
                    std::to_string(exact ? EXACT_LIMIT : LEVEL0_CAPACITY) + ".");
    }
    if (s.shift_ > (exact ? 0 : MAX_SHIFT)) {
        return fail("The quantile sketch samples blocks of 2^" + std::to_string(s.shift_) + " values; " +
                    (exact ? std::string("an exact one samples none.") :
                             "blocks hold at most 2^" + std::to_string(MAX_SHIFT) + "."));
    }
    if (s.shift_ == 0 ? s.level0_ != 0 : s.level0_ >= SAMPLED_LEVEL0 || s.level0_ > s.fill_) {
        return fail("The quantile sketch's level 0 holds " + std::to_string(s.level0_) + " sampled items; " +
                    (s.shift_ == 0 ? std::string("without sampling it holds none.") :
                                     "it holds fewer than " + std::to_string(SAMPLED_LEVEL0) +
                                         " and no more than its buffer's " + std::to_string(s.fill_) + "."));
    }
    if (s.shift_ > 0) {
        s.set_fill_end();
        if (s.fill_ > s.fill_end_) {
            return fail("The quantile sketch holds " + std::to_string(s.fill_ - s.level0_) +
                        " values waiting to be sampled, more than whole blocks of 2^" + std::to_string(s.shift_) +
                        " fit behind its level 0.");
        }
    }
    const uint32_t height = s.height();
    size_t at = header;
    if (size - at < size_t{4} * height) return fail("The quantile sketch bytes end inside its level sizes.");
    uint32_t sizes[MAX_HEIGHT + 1] = {};
    uint64_t upper = 0;
    for (uint32_t h = 1; h <= height; ++h, at += 4) {
        sizes[h] = static_cast<uint32_t>(get_le(data + at, 4));
        upper += sizes[h];
    }
    if (upper > TOTAL_CAPACITY[height]) {
        return fail("The quantile sketch's levels hold " + std::to_string(upper) + " items, more than the " +
                    std::to_string(TOTAL_CAPACITY[height]) + " their capacities allow.");
    }
    if (height > 0 && sizes[height] == 0) return fail("The quantile sketch's top level is empty.");
    const size_t items = s.fill_ + upper;
    if ((size - at) / 8 < items) return fail("The quantile sketch bytes end inside its items.");
    if (size - at != items * 8) {
        return fail("The quantile sketch bytes go on " + std::to_string(size - at - items * 8) +
                    " bytes past its last item.");
    }
    // Every item finite and, above level 0, ascending; the weights sum to the count.
    unsigned __int128 weight = (s.fill_ - s.level0_) + (static_cast<unsigned __int128>(s.level0_) << s.shift_);
    for (uint32_t h = 1; h <= height; ++h) weight += static_cast<unsigned __int128>(sizes[h]) << h;
    if (weight != s.count_) {
        return fail("The quantile sketch's item weights do not sum to its count of " + std::to_string(s.count_) + ".");
    }
    if (!exact && s.count_ <= EXACT_LIMIT) {
        return fail("The quantile sketch left its exact values behind at a count of " + std::to_string(s.count_) +
                    ", not above " + std::to_string(EXACT_LIMIT) + ".");
    }
    if (exact) {
        s.data_.reserve(s.fill_);
        s.data_.resize(s.fill_);
        s.fill_end_ = s.fill_;
    } else {
        s.data_.resize(LEVEL0_CAPACITY + UPPER_CAPACITY);
        s.set_fill_end();
        s.start_[height + 1] = UPPER_CAPACITY;
        for (uint32_t h = height; h >= 1; --h) s.start_[h] = s.start_[h + 1] - sizes[h];
    }
    for (uint32_t i = 0; i < s.fill_; ++i, at += 8) s.data_[i] = std::bit_cast<double>(get_le(data + at, 8));
    // Exact values have no levels above: their buffer may be empty, and no pointer is formed past it.
    double* up = exact ? nullptr : s.data_.data() + LEVEL0_CAPACITY;
    for (uint64_t i = 0; i < upper; ++i, at += 8) up[s.start_[1] + i] = std::bit_cast<double>(get_le(data + at, 8));
    double lo = __builtin_inf(), hi = -__builtin_inf();
    for (uint32_t i = 0; i < s.fill_; ++i) {
        const double v = s.data_[i];
        if (!std::isfinite(v)) return fail("The quantile sketch holds a value that is not a finite number.");
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    for (uint32_t h = 1; h <= height; ++h) {
        const double* level = up + s.start_[h];
        for (uint32_t i = 0; i < sizes[h]; ++i) {
            if (!std::isfinite(level[i])) return fail("The quantile sketch holds a value that is not a finite number.");
            if (i > 0 && level[i] < level[i - 1]) {
                return fail("Level " + std::to_string(h) + " of the quantile sketch is not in ascending order.");
            }
        }
        if (sizes[h] > 0) {
            lo = level[0] < lo ? level[0] : lo;
            hi = level[sizes[h] - 1] > hi ? level[sizes[h] - 1] : hi;
        }
    }
    if (exact) {
        // The extremes are those of the values in the order they came; nothing else is
        // carried while exact.
        if (std::bit_cast<uint64_t>(lo) != std::bit_cast<uint64_t>(s.min_) ||
            std::bit_cast<uint64_t>(hi) != std::bit_cast<uint64_t>(s.max_)) {
            return fail("The quantile sketch's minimum and maximum are not those of its values.");
        }
        if (s.coin_state_ != COIN_SEED) return fail("The exact quantile sketch carries a coin state it cannot have.");
    } else if (!std::isfinite(s.min_) || !std::isfinite(s.max_) || !(s.min_ <= lo) || !(hi <= s.max_)) {
        return fail("The quantile sketch's minimum and maximum do not bound its items.");
    }
    into = std::move(s);
    return true;
}

}  // namespace ostra
