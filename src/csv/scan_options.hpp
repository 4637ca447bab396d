#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace ostra {

/// Settings of one CSV profile run; read-only once built.
struct ScanOptions {
    std::string path;  // bytes handed unchanged to the platform's open
    char delimiter = ',';
    char quote = '"';
    bool has_header = true;
    std::function<void(int64_t)> progress_callback;  // called once with the row total when set
    // Most numeric columns whose pairs are correlated: -1 every one, 0 none. Past it no pair
    // is computed and the profile says so (DatasetProfile::pairs_computed).
    int64_t max_pair_columns = -1;
    bool extended = false;  // keep each column's extras (see stats/column_extras.hpp)
};

}  // namespace ostra
