#include "stats/distinct_sketch.hpp"

#include <array>
#include <cmath>

namespace ostra {

namespace {

// Flajolet et al., "HyperLogLog: the analysis of a near-optimal cardinality estimation
// algorithm" (2007), for m = 2^14 registers and 32-bit range corrections.
constexpr double M = static_cast<double>(SKETCH_REGISTERS);
// alpha_m * m^2 with alpha_m = 0.7213 / (1 + 1.079 / m): the raw estimate's scale
// (193609743.86875492 for m = 2^14).
constexpr double ALPHA_M_SQUARED = 0.7213 / (1.0 + 1.079 / M) * M * M;
// Below 5m/2 the raw estimate is biased; linear counting over the empty registers is used
// while there are any.
constexpr double SMALL_RANGE_LIMIT = 2.5 * M;
// Above 2^32 / 30 hash collisions in a 32-bit space would be corrected for.
constexpr double TWO_POW_32 = 4294967296.0;
constexpr double LARGE_RANGE_LIMIT = TWO_POW_32 / 30.0;
// Estimates stored or compared elsewhere were made with these exact doubles.
static_assert(ALPHA_M_SQUARED == 193609743.86875492 && LARGE_RANGE_LIMIT == 143165576.53333333);

// 1 / 2^rank for every register value, the doubles std::ldexp gives: a wide profile
// estimates 16384 registers per column.
const std::array<double, 256> INVERSE_POWERS = [] {
    std::array<double, 256> inverse{};
    for (size_t k = 0; k < inverse.size(); ++k) inverse[k] = 1.0 / std::ldexp(1.0, static_cast<int>(k));
    return inverse;
}();

// The highest rank whose sums stay exact: 2^14 registers of at most 1 each sum below 2^15,
// and 15 + 38 bits fit a double's 53.
constexpr size_t EXACT_SUM_RANK = 38;
static_assert(SKETCH_INDEX_BITS + 1 + EXACT_SUM_RANK <= 53);

}  // namespace

void DistinctSketch::merge(const DistinctSketch& other) const {
    if (other.registers == registers) return;
    // Distinct arrays: the loop is a vector maximum.
    uint8_t* __restrict mine = registers;
    const uint8_t* __restrict theirs = other.registers;
    for (size_t i = 0; i < SKETCH_REGISTERS; ++i) mine[i] = mine[i] < theirs[i] ? theirs[i] : mine[i];
}

double DistinctSketch::estimate() const {
    // The registers counted by value. While no register passes EXACT_SUM_RANK, every sum of
    // their 2^-rank is a multiple of 2^-EXACT_SUM_RANK below 2^15 and so exact in a double:
    // the sum taken by value equals the sum register by register, in any order, and costs
    // a pass over bytes instead of a chain of 16,384 dependent additions.
    uint32_t counts[4][256] = {};
    for (size_t i = 0; i < SKETCH_REGISTERS; i += 4) {
        ++counts[0][registers[i]];
        ++counts[1][registers[i + 1]];
        ++counts[2][registers[i + 2]];
        ++counts[3][registers[i + 3]];
    }
    double sum = 0.0;
    bool exact = true;
    for (size_t k = 0; k < 256; ++k) {
        const uint32_t count = counts[0][k] + counts[1][k] + counts[2][k] + counts[3][k];
        if (count == 0) continue;
        exact = exact && k <= EXACT_SUM_RANK;
        sum += static_cast<double>(count) * INVERSE_POWERS[k];
    }
    const int64_t zeros = counts[0][0] + counts[1][0] + counts[2][0] + counts[3][0];
    if (!exact) {
        sum = 0.0;
        for (size_t i = 0; i < SKETCH_REGISTERS; ++i) sum += INVERSE_POWERS[registers[i]];
    }
    const double e = ALPHA_M_SQUARED / sum;
    if (e <= SMALL_RANGE_LIMIT && zeros > 0) return M * std::log(M / static_cast<double>(zeros));
    if (e > LARGE_RANGE_LIMIT) return -TWO_POW_32 * std::log(1.0 - e / TWO_POW_32);
    return e;
}

}  // namespace ostra
