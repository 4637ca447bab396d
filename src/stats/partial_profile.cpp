#include "stats/partial_profile.hpp"

#include "stats/dataset_summary.hpp"
#include "stats/pair_pass.hpp"

namespace ostra {

void reset_partial(PartialProfile& partial, size_t ncols, bool from_scratch) {
    partial.pairs.begin_range(ncols, from_scratch);
    partial.columns.assign(ncols, ColumnAccumulator{});
    partial.sketches.assign(ncols * SKETCH_REGISTERS, 0);
    partial.evidence.assign(ncols, 0);
    partial.rows = 0;
}

void merge_partial(PartialProfile& into, const PartialProfile& from) {
    into.rows += from.rows;
    for (size_t c = 0; c < into.columns.size(); ++c) {
        into.columns[c].merge(from.columns[c]);
        into.sketch(c).merge(DistinctSketch{const_cast<uint8_t*>(from.registers(c))});
        into.evidence[c] |= from.evidence[c];
    }
}

DatasetProfile finish_profile(const PartialProfile& partial, const std::vector<std::string>& names,
                              const ProfileOrigin& origin, const PairSumsMatrix* pair_sums,
                              std::vector<int64_t>* pair_rows) {
    DatasetProfile profile;
    profile.file_path = origin.path;
    profile.file_name = origin.name;
    profile.num_rows = origin.rows;
    profile.num_cols = static_cast<int64_t>(partial.columns.size());
    profile.scan_time_ms = origin.scan_time_ms;
    profile.is_sampled = origin.is_sampled;
    std::vector<ColumnAccumulator> finished = partial.columns;
    for (ColumnAccumulator& column : finished) column.finish();
    if (pair_sums) {
        summarize_columns(profile, names, finished, partial.sketches.data(), *pair_sums, pair_rows);
    } else if (partial.pairs.pass()) {
        summarize_columns(profile, names, finished, partial.sketches.data(), *partial.pairs.pass(), pair_rows);
    } else {
        std::vector<bool> none(finished.size(), false);
        summarize_columns(profile, names, finished, partial.sketches.data(), PairSumsMatrix::over(none, none.size()),
                          pair_rows);
    }
    set_cell_totals(profile);
    return profile;
}

}  // namespace ostra
