#pragma once
// Quantiles of a column's finite numbers in bounded memory, mergeable across the rows of
// a file read in pieces.
//
// Up to EXACT_LIMIT values are kept as they came and quantiles are numpy's default
// (linear interpolation). Past that the values go through a KLL sketch (Karnin, Lang,
// Liberty, "Optimal Quantile Approximation in Streams", 2016) with lazy compaction:
//
//   level 0    an unsorted buffer of LEVEL0_CAPACITY values of weight 1; when full it is
//              sorted and every other value (odd or even places, by a coin) goes up
//   level h    a sorted run of items of weight 2^h, h = 1..height
//
// On long streams sorting level 0 would cost most of the time per value, so the lowest
// levels give way to sampling (as the KLL paper does for its smallest compactors): once
// the sketch has seen 2^(SAMPLE_BITS + 1) values, of each block of m = 2^shift consecutive
// values one, at a place drawn from the coin state, is kept with weight m, where shift =
// floor(log2(values seen)) - SAMPLE_BITS (at most MAX_SHIFT) is raised when level 0 is
// empty. Values still wait unsampled behind level 0 in its buffer, so add() stays a store;
// level 0 then holds up to SAMPLED_LEVEL0 items of weight 2^shift and goes up to level
// shift + 1 when full. Every block is whole when sampled, so the weights always sum to the
// count.
//
// The rank error at 99 % confidence, for one quantile, both parts taken as independent:
//   KLL        the levels' compactions: measured on random orders of 10^6 and 4 10^6
//              distinct values (the order that makes every compaction's error count), the
//              standard deviation at the worst of q = 0.01..0.99 is 0.17 % of the count,
//              taken as 0.18 % (99th percentile 0.46 %; the published fit 2.296 / K^0.9723
//              = 0.84 % is for the general case and is larger).
//   sampling   a block of m values moves a rank by m (1[kept <= x] - its share <= x):
//              variance at most m^2 / 4 whatever the values and their order, so at most
//              m / 4 per value. A value that comes after i others is in a block of
//              m <= 2^(floor(log2 i) - S), S = SAMPLE_BITS; over the octaves up to N values
//              the m add up to at most 3 N^2 / (8 2^S) (the worst N is 4/3 of a power of
//              two), a variance of at most 3 N^2 / (32 2^S): a normalised standard
//              deviation of at most sqrt(3 / (32 2^S)) = 0.169 % for S = 15. Merged pieces
//              add up to no more than one stream as long.
//   together   2.576 sqrt(0.18^2 + 0.169^2) % = 0.64 %, under the 0.9 % aimed at. Measured
//              with sampling (random orders of 10^6 and 4 10^6 values): standard deviation
//              at most 0.24 %, 99th percentile at most 0.62 %, at the worst q.
//
// Items of the upper levels share one region with its free space at the bottom, so a
// compaction merges upward in place. The region is compacted only when it holds more
// than the capacities' sum, and then at its lowest level that is at or over its own
// capacity, max(8, ceil(K (2/3)^depth)) for depth = height - h.
//
// The coin comes from a splitmix64 state carried (and written) with the sketch: a fixed
// constant, mixed with a hash of the first EXACT_LIMIT values when the sketch leaves the
// exact mode and with the other state on a merge. The same values in the same order
// therefore always give the same sketch, bit for bit, and pieces of one column do not
// flip their coins alike.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostra {

struct QuantileSketch {
    /// Values held as they are: the sketch is exact while count() <= this.
    static constexpr size_t EXACT_LIMIT = 4000;
    /// The top level's capacity. KLL with capacities shrinking by 2/3 per level down has a
    /// normalised rank error of about 2.296 / K^0.9723 at 99 % confidence for one quantile
    /// (the empirical fit published with Apache DataSketches' KLL sketch): 0.84 % for
    /// K = 320, under the 1 % this sketch promises. The large level 0 only lowers it.
    static constexpr uint32_t K = 320;
    static constexpr uint32_t LEVEL0_CAPACITY = 1024;
    /// Levels above 0. A compaction of level h needs at least 8 items of weight 2^h, so a
    /// count below 2^64 never reaches a level above 62.
    static constexpr uint32_t MAX_HEIGHT = 62;
    /// Items the upper region can hold: the capacities' sum at MAX_HEIGHT plus room for
    /// one level-0 compaction.
    static constexpr uint32_t UPPER_CAPACITY = 1365 + LEVEL0_CAPACITY / 2;
    /// Sampling starts at 2^(SAMPLE_BITS + 1) values; blocks hold at most seen / 2^SAMPLE_BITS.
    static constexpr uint32_t SAMPLE_BITS = 15;
    /// Items of weight 2^shift a sampled level 0 holds before it goes up: most of the
    /// buffer, as each compaction has a cost of its own besides its items'.
    static constexpr uint32_t SAMPLED_LEVEL0 = LEVEL0_CAPACITY * 3 / 4;
    /// Blocks of at most 2^MAX_SHIFT values, so one always fits behind a sampled level 0.
    static constexpr uint32_t MAX_SHIFT = 8;
    static_assert(SAMPLED_LEVEL0 + (uint32_t{1} << MAX_SHIFT) <= LEVEL0_CAPACITY);

    /// Adds x, which must be finite.
    void add(double x) {
        min_ = x < min_ ? x : min_;
        max_ = x > max_ ? x : max_;
        ++count_;
        if (fill_ < fill_end_) [[likely]] {
            data_[fill_++] = x;
            return;
        }
        add_slow(x);
    }
    /// The same as n add() calls, with the same result.
    void add_many(const double* x, size_t n);
    /// Adds the values another sketch of the same column has seen.
    void merge(const QuantileSketch& other);

    uint64_t count() const { return count_; }
    bool is_exact() const { return height_ == EXACT_MODE; }
    /// The q-quantile, q in [0, 1] (clamped); count() must be > 0. Exact: numpy's
    /// np.quantile(values, q) to the bit. Otherwise the first item in value order whose
    /// cumulative weight reaches q * count(). q = 0 and q = 1 give the minimum and maximum.
    double quantile(double q) const;
    /// quantile() of each q in qs[0..n) into out[0..n), sorting the items once.
    void quantiles(const double* qs, size_t n, double* out) const;
    /// The held items with their weights (sum = count()), sorted by value.
    void weighted_items(std::vector<std::pair<double, uint64_t>>& out) const;
    /// Bytes held: the object and its buffer's capacity.
    size_t memory_bytes() const { return sizeof(*this) + data_.capacity() * sizeof(double); }
    /// Forgets every value; keeps the buffer.
    void clear();

    /// Appends the sketch's little-endian bytes to `out`:
    ///   magic "OSTRAQSK", layout version (u32, 2), K (u32), LEVEL0_CAPACITY (u32),
    ///   count (u64), min, max (f64), coin state (u64), height (u32; 0xFFFFFFFF while exact),
    ///   level-0 buffer size (u32), shift (u32), sampled items (u32; 0 while shift is 0),
    ///   height sizes of levels 1..height (u32), then the items (f64) of the level-0
    ///   buffer (the sampled items of weight 2^shift, then the values waiting, in arrival
    ///   order; with shift 0 all of them level 0's) and of levels 1..height (ascending).
    ///   Layout 1 is the same without shift and sampled items, and is still read.
    void write(std::vector<uint8_t>& out) const;
    /// Reads bytes write() made into `into`. On bytes cut short, of another layout or
    /// inconsistent, returns false, sets `why` to a sentence saying what is wrong and leaves
    /// `into` as it was. Reads only data[0..size); allocates at most one sketch's buffer.
    static bool read(const uint8_t* data, size_t size, QuantileSketch& into, std::string& why);

    /// The sketch's state as is, for tests that check its invariants.
    uint32_t height() const { return height_ == EXACT_MODE ? 0 : height_; }
    uint32_t sampled_level0() const { return level0_; }
    /// Level 0 items weigh 2^shift().
    uint32_t shift() const { return shift_; }
    /// Items at level h (0..height()); level 0 unsorted, and when shift() > 0 its first
    /// sampled_level0() items weigh 2^shift() and the rest, values waiting to be sampled, 1.
    std::pair<const double*, size_t> level(uint32_t h) const;

private:
    static constexpr uint32_t EXACT_MODE = 0xFFFFFFFFu;
    static constexpr uint64_t COIN_SEED = 0x6F73747261514B53ull;

    void add_slow(double x);
    void leave_exact_mode();
    void flush_level0();
    void compact_level0(uint64_t seen);
    void sample_level0();
    void set_fill_end();
    void merge_sketch(const QuantileSketch& other);
    void sorted_items(std::vector<std::pair<double, uint64_t>>& out) const;

    // Exact: the values in data_[0, fill_). Sketch: level 0 in data_[0, fill_), the upper
    // region at data_[LEVEL0_CAPACITY, LEVEL0_CAPACITY + UPPER_CAPACITY).
    std::vector<double> data_;
    uint32_t fill_ = 0;
    uint32_t fill_end_ = 0;  // add() appends below this without a check
    uint32_t height_ = EXACT_MODE;
    uint64_t count_ = 0;
    double min_ = __builtin_inf();
    double max_ = -__builtin_inf();
    uint64_t coin_state_ = COIN_SEED;
    // Level 0 items weigh 2^shift_. With shift_ > 0 they are data_[0, level0_) and
    // data_[level0_, fill_) wait to be sampled in blocks of 2^shift_; with shift_ = 0,
    // level0_ is 0 and all of data_[0, fill_) is level 0.
    uint32_t shift_ = 0;
    uint32_t level0_ = 0;
    // Level h (1..height_) is upper[start_[h], start_[h + 1]); start_[height_ + 1] is
    // UPPER_CAPACITY.
    uint32_t start_[MAX_HEIGHT + 2] = {};
};

}  // namespace ostra
