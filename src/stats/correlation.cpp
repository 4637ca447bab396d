#include "stats/correlation.hpp"

#include <algorithm>
#include <cmath>

#include "stats/pair_table.hpp"

namespace ostra {

PairSumsMatrix PairSumsMatrix::over(const std::vector<bool>& take, size_t ncols) {
    PairSumsMatrix m;
    m.member_of.assign(ncols, -1);
    for (size_t c = 0; c < ncols; ++c) {
        if (!take[c]) continue;
        m.member_of[c] = static_cast<int32_t>(m.columns.size());
        m.columns.push_back(static_cast<int32_t>(c));
    }
    const size_t k = m.columns.size();
    m.sums.assign(k < 2 ? 0 : k * (k - 1) / 2, PairSums{});
    return m;
}

PairSums& PairSumsMatrix::at(size_t a, size_t b) { return sums[PairTable::pair_index(columns.size(), a, b)]; }
const PairSums& PairSumsMatrix::at(size_t a, size_t b) const {
    return sums[PairTable::pair_index(columns.size(), a, b)];
}

bool is_correlatable(const std::string& type_str) { return type_str == "int" || type_str == "float"; }

std::vector<CorrelationResult> select_correlations(const std::vector<ColumnProfile>& profiles,
                                                   const PairSumsMatrix& matrix, std::vector<int64_t>* pair_rows) {
    struct Selected {
        CorrelationResult result;
        int64_t rows;
    };
    std::vector<Selected> selected;
    const size_t k = matrix.size();
    for (size_t a = 0; a < k; ++a) {
        const ColumnProfile& pa = profiles[static_cast<size_t>(matrix.columns[a])];
        if (!is_correlatable(pa.type_str)) continue;
        for (size_t b = a + 1; b < k; ++b) {
            const ColumnProfile& pb = profiles[static_cast<size_t>(matrix.columns[b])];
            if (!is_correlatable(pb.type_str)) continue;
            const PairSums& sums = matrix.at(a, b);
            const double r = pearson(sums);
            if (std::isnan(r) || std::fabs(r) < CORRELATION_THRESHOLD) continue;
            selected.push_back({CorrelationResult{pa.name, pb.name, r, direction_label(r), strength_label(r)},
                                sums.count});
        }
    }
    std::stable_sort(selected.begin(), selected.end(), [](const Selected& x, const Selected& y) {
        return std::fabs(x.result.r) > std::fabs(y.result.r);
    });
    std::vector<CorrelationResult> out;
    out.reserve(selected.size());
    if (pair_rows) pair_rows->clear();
    for (Selected& s : selected) {
        out.push_back(std::move(s.result));
        if (pair_rows) pair_rows->push_back(s.rows);
    }
    return out;
}

}  // namespace ostra
