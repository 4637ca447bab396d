#include "stats/distinct_sketch.hpp"

#include <cmath>

namespace ostra {

void DistinctSketch::merge(const DistinctSketch& other) const {
    for (size_t i = 0; i < SKETCH_REGISTERS; ++i) {
        if (other.registers[i] > registers[i]) registers[i] = other.registers[i];
    }
}

double DistinctSketch::estimate() const {
    double sum = 0.0;
    int64_t zeros = 0;
    for (size_t i = 0; i < SKETCH_REGISTERS; ++i) {
        sum += 1.0 / std::ldexp(1.0, registers[i]);
        zeros += registers[i] == 0;
    }
    const double e = 193609743.86875492 / sum;
    if (e <= 40960.0 && zeros > 0) return 16384.0 * std::log(16384.0 / static_cast<double>(zeros));
    if (e > 143165576.53333333) return -4294967296.0 * std::log(1.0 - e * 2.3283064365386963e-10);
    return e;
}

}  // namespace ostra
