/*
 * Resets, merges and finishes the running statistics of a set of rows. The reset sizes the
 * statistics, sketches and evidence to one column count, and the merges then index both sides by
 * that count. Both finish_profile overloads work on a finished copy of the accumulators, which
 * summarize_columns turns into records with the sketches and one source of pair sums, before the
 * cell totals are set.
 */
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
    // Cleared before the resize so that each column starts from newly made extras; a resize alone
    // would keep what the last range left in them.
    partial.extras.clear();
    if (partial.extended) partial.extras.resize(ncols);
}

void merge_partial(PartialProfile& into, const PartialProfile& from) {
    into.rows += from.rows;
    // A side that keeps no extras has size 0, so for a table with columns one such side is enough
    // to make this false.
    const bool extras = into.extras.size() == into.columns.size() && from.extras.size() == into.columns.size();
    merge_partial_columns(into, from, 0, into.columns.size(), extras);
    // Extras that cover only one side's rows would be reported as if they covered the sum, so they
    // are dropped.
    if (!extras) into.extras.clear();
}

void merge_partial_columns(PartialProfile& into, const PartialProfile& from, size_t begin, size_t end, bool extras) {
    for (size_t c = begin; c < end; ++c) {
        into.columns[c].merge(from.columns[c]);
        // DistinctSketch wraps a mutable pointer, hence the cast; `from` is the side being added.
        into.sketch(c).merge(DistinctSketch{const_cast<uint8_t*>(from.registers(c))});
        into.evidence[c] |= from.evidence[c];
        if (extras) into.extras[c].merge(from.extras[c]);
    }
}

std::vector<ColumnExtrasReport> report_partial_extras(const PartialProfile& partial) {
    return report_columns_extras(partial.columns, partial.extras);
}

namespace {

// The records' totals from `origin` and the column count; the rest is the caller's.
DatasetProfile records_from(const ProfileOrigin& origin, size_t columns) {
    DatasetProfile profile;
    profile.file_path = origin.path;
    profile.file_name = origin.name;
    profile.num_rows = origin.rows;
    profile.num_cols = static_cast<int64_t>(columns);
    profile.scan_time_ms = origin.scan_time_ms;
    profile.is_sampled = origin.is_sampled;
    return profile;
}

std::vector<ColumnAccumulator> finished(const std::vector<ColumnAccumulator>& columns) {
    // finish() changes an accumulator, so it runs on copies and the caller's columns can go on
    // merging.
    std::vector<ColumnAccumulator> out = columns;
    for (ColumnAccumulator& column : out) column.finish();
    return out;
}

}  // namespace

DatasetProfile finish_profile(const PartialProfile& partial, const std::vector<std::string>& names,
                              const ProfileOrigin& origin, const PairSumsMatrix* pair_sums,
                              std::vector<int64_t>* pair_rows) {
    if (pair_sums) return finish_profile(partial.columns, partial.sketches, names, origin, *pair_sums, pair_rows);
    // Without a pass there are no sums to read: a matrix over no column puts every column in no
    // pair.
    if (!partial.pairs.pass()) {
        const std::vector<bool> none(partial.columns.size(), false);
        return finish_profile(partial.columns, partial.sketches, names, origin,
                              PairSumsMatrix::over(none, none.size()), pair_rows);
    }
    DatasetProfile profile = records_from(origin, partial.columns.size());
    summarize_columns(profile, names, finished(partial.columns), partial.sketches.data(), *partial.pairs.pass(),
                      pair_rows);
    set_cell_totals(profile);
    return profile;
}

DatasetProfile finish_profile(const std::vector<ColumnAccumulator>& columns, const std::vector<uint8_t>& sketches,
                              const std::vector<std::string>& names, const ProfileOrigin& origin,
                              const PairSumsMatrix& pair_sums, std::vector<int64_t>* pair_rows) {
    DatasetProfile profile = records_from(origin, columns.size());
    summarize_columns(profile, names, finished(columns), sketches.data(), pair_sums, pair_rows);
    set_cell_totals(profile);
    return profile;
}

}  // namespace ostra
