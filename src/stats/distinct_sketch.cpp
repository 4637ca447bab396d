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

}  // namespace

void DistinctSketch::merge(const DistinctSketch& other) const {
    if (other.registers == registers) return;
    // Distinct arrays: the loop is a vector maximum.
    uint8_t* __restrict mine = registers;
    const uint8_t* __restrict theirs = other.registers;
    for (size_t i = 0; i < SKETCH_REGISTERS; ++i) mine[i] = mine[i] < theirs[i] ? theirs[i] : mine[i];
}

double DistinctSketch::estimate() const {
    double sum = 0.0;
    int64_t zeros = 0;
    for (size_t i = 0; i < SKETCH_REGISTERS; ++i) {
        sum += INVERSE_POWERS[registers[i]];
        zeros += registers[i] == 0;
    }
    const double e = ALPHA_M_SQUARED / sum;
    if (e <= SMALL_RANGE_LIMIT && zeros > 0) return M * std::log(M / static_cast<double>(zeros));
    if (e > LARGE_RANGE_LIMIT) return -TWO_POW_32 * std::log(1.0 - e / TWO_POW_32);
    return e;
}

}  // namespace ostra
