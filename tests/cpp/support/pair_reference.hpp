#pragma once
// The Pearson coefficient of two columns over the rows where both have a value,
// two-pass in long double: the yardstick for the pair sums and the pair table.

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace ostra_test {

using Column = std::vector<std::optional<double>>;

struct ExactPair {
    long count = 0;
    bool finite = true;    // no NaN or infinity on a shared row
    bool constant = false;  // x or y takes one value on all shared rows
    long double mean_x = 0, mean_y = 0, c_xx = 0, c_yy = 0, c_xy = 0;

    /// NaN below two rows or with a non-finite shared value, 0 for a constant side, else r.
    double r() const {
        if (count < 2 || !finite) return std::numeric_limits<double>::quiet_NaN();
        if (constant) return 0.0;
        return static_cast<double>(c_xy / std::sqrt(c_xx * c_yy));
    }
};

inline ExactPair exact_pair(const Column& xs, const Column& ys) {
    ExactPair e;
    std::vector<long double> x, y;
    for (size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
        if (!xs[i] || !ys[i]) continue;
        x.push_back(*xs[i]);
        y.push_back(*ys[i]);
        e.finite = e.finite && std::isfinite(*xs[i]) && std::isfinite(*ys[i]);
    }
    e.count = static_cast<long>(x.size());
    if (x.empty() || !e.finite) return e;
    bool same_x = true, same_y = true;
    for (size_t i = 0; i < x.size(); ++i) {
        same_x = same_x && x[i] == x[0];
        same_y = same_y && y[i] == y[0];
        e.mean_x += x[i];
        e.mean_y += y[i];
    }
    e.constant = same_x || same_y;
    e.mean_x /= x.size();
    e.mean_y /= y.size();
    for (size_t i = 0; i < x.size(); ++i) {
        e.c_xx += (x[i] - e.mean_x) * (x[i] - e.mean_x);
        e.c_yy += (y[i] - e.mean_y) * (y[i] - e.mean_y);
        e.c_xy += (x[i] - e.mean_x) * (y[i] - e.mean_y);
    }
    return e;
}

}  // namespace ostra_test
