/*
 * Fills the data set level of a profile from finished per-column state. Columns are described in
 * parallel blocks, then totalled on the calling thread, and the correlations are selected from
 * either source of pair sums. set_cell_totals reads total_null_cells, so it has to run after
 * summarize_columns, with num_rows and num_cols already set.
 */
#include "stats/dataset_summary.hpp"

#include <algorithm>
#include <limits>

#include "parallel/process_pool.hpp"
#include "parallel/worker_pool.hpp"
#include "stats/column_profile.hpp"
#include "stats/pair_pass.hpp"

namespace ostra {

namespace {

// Columns per task when a wide table's columns are described on the pool: each estimate
// reads its 16 KB of registers.
constexpr size_t COLUMNS_PER_TASK = 64;

void describe_columns(DatasetProfile& profile, const std::vector<std::string>& names,
                      const std::vector<ColumnAccumulator>& accumulators, const uint8_t* sketches) {
    const size_t ncols = accumulators.size();
    std::vector<ColumnProfile> columns(ncols);
    auto describe = [&](size_t first, size_t last) {
        for (size_t c = first; c < last; ++c) {
            // Column c's registers start at c * 16384, so column 3 begins at byte 49152. The cast
            // is needed because the view holds a non-const pointer; estimate only reads through
            // it.
            const DistinctSketch sketch{const_cast<uint8_t*>(sketches + c * SKETCH_REGISTERS)};
            columns[c] = derive_profile(names[c], accumulators[c], sketch);
        }
    };
    // Each task writes only its own elements of the presized vector, so the blocks need no lock.
    run_in_blocks(global_pool(), ncols, COLUMNS_PER_TASK, describe);
    profile.columns.reserve(ncols);
    for (size_t c = 0; c < ncols; ++c) {
        // Totals are added to what the profile already holds, and columns are appended: pass a
        // profile whose counters start at zero.
        profile.total_null_cells += columns[c].null_count;
        if (is_numeric_kind(accumulators[c].kind))
            ++profile.num_numeric;
        else
            ++profile.num_string;
        // Moves the column out, so its null_count has to be read first.
        profile.columns.push_back(std::move(columns[c]));
    }
}

std::vector<ValueKind> kinds_of(const std::vector<ColumnAccumulator>& accumulators) {
    std::vector<ValueKind> kinds(accumulators.size());
    for (size_t c = 0; c < accumulators.size(); ++c) kinds[c] = accumulators[c].kind;
    return kinds;
}

}  // namespace

// Leaves pairs_computed as the caller set it; only the PairPass overload writes it.
void summarize_columns(DatasetProfile& profile, const std::vector<std::string>& names,
                       const std::vector<ColumnAccumulator>& accumulators, const uint8_t* sketches,
                       const PairSumsMatrix& pairs, std::vector<int64_t>* pair_rows) {
    describe_columns(profile, names, accumulators, sketches);
    profile.correlations = select_correlations(names, kinds_of(accumulators), pairs, pair_rows);
}

void summarize_columns(DatasetProfile& profile, const std::vector<std::string>& names,
                       const std::vector<ColumnAccumulator>& accumulators, const uint8_t* sketches,
                       const PairPass& pairs, std::vector<int64_t>* pair_rows) {
    describe_columns(profile, names, accumulators, sketches);
    profile.correlations = select_correlations(names, kinds_of(accumulators), pairs, pair_rows);
    // Lets a reader tell an empty correlation list with no strong pairs from one whose pairs were
    // not computed.
    profile.pairs_computed = pairs.computed();
}

void set_cell_totals(DatasetProfile& profile) {
    // On the Arrow path num_rows is whatever the caller declared: a product past the
    // 64-bit range is held at the limit instead of wrapping.
    if (__builtin_mul_overflow(profile.num_rows, profile.num_cols, &profile.total_cells)) {
        // A product that overflows has no zero factor, so with a positive num_cols its sign is
        // that of num_rows.
        profile.total_cells = profile.num_rows < 0 ? std::numeric_limits<int64_t>::min()
                                                   : std::numeric_limits<int64_t>::max();
    }
    // Zero or negative totals give 0.0 instead of a division; 5 nulls in 200 cells give 2.5.
    profile.overall_null_pct = profile.total_cells > 0 ? static_cast<double>(profile.total_null_cells) * 100.0 /
                                                             static_cast<double>(profile.total_cells)
                                                       : 0.0;
}

std::string file_name_of(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    // A path ending in a separator yields an empty name, as substr accepts a start equal to the
    // length.
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace ostra
