/*
 * Folds the partials of a scan's ranges into one profile. Evidence bits are ORed over the partials
 * to settle one kind and one path for each column, and a partial's own path bits are compared with
 * that result to tell whether it must be read again. Summarising writes the settled kinds into the
 * partials before it folds them, then folds in place into partials[0]. The pairs come either from
 * a pass that the partials share or from a matrix filled here.
 */
#include "scan/range_merge.hpp"

#include <memory>

#include "parallel/process_pool.hpp"
#include "parallel/worker_pool.hpp"
#include "stats/dataset_summary.hpp"
#include "stats/partial_profile.hpp"
#include "stats/pair_pass.hpp"
#include "stats/pair_sums.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

namespace {

// The short and long rows and the paths taken of `from` added to `into`'s.
void fold_range_counts(RangePartial& into, const RangePartial& from) {
    // Just these two counts and the path bits are added here; the failure flags and record offsets
    // stay as `into` had them.
    into.short_rows += from.short_rows;
    into.long_rows += from.long_rows;
    for (size_t c = 0; c < into.used_paths.size(); ++c) into.used_paths[c] |= from.used_paths[c];
}

// Columns a task folds: a few MB of distinct sketches over the partials.
constexpr size_t COLUMNS_PER_TASK = 64;

// Folds partials 1.. into partials[0], as fold_partial one after another would: each
// column takes the partials in the same order, the columns in blocks on the worker pool.
void fold_partials(std::vector<RangePartial>& partials) {
    RangePartial& merged = partials[0];
    const size_t ncols = merged.columns.size();
    // Extras survive only if every partial has one per column, since merged extras would otherwise
    // miss some ranges' rows.
    bool extras = merged.extras.size() == ncols;
    for (size_t k = 1; k < partials.size(); ++k) {
        merged.rows += partials[k].rows;
        fold_range_counts(merged, partials[k]);
        extras = extras && partials[k].extras.size() == ncols;
    }
    // Reads `extras` by reference, so the loop above must have settled it before a block starts.
    const auto fold_columns = [&](size_t begin, size_t end) {
        for (size_t k = 1; k < partials.size(); ++k) merge_partial_columns(merged, partials[k], begin, end, extras);
    };
    if (partials.size() > 1) run_in_blocks(global_pool(), ncols, COLUMNS_PER_TASK, fold_columns);
    // Without this, partials[0] would keep extras that cover its own rows only.
    if (!extras) merged.extras.clear();
}

}  // namespace

SettledKinds settle_kinds(const std::vector<uint8_t>& evidence) {
    SettledKinds settled{std::vector<ValueKind>(evidence.size()), std::vector<ValuePath>(evidence.size())};
    for (size_t c = 0; c < evidence.size(); ++c) {
        settled.kinds[c] = kind_from_evidence(evidence[c]);
        settled.paths[c] = path_for_kind(settled.kinds[c]);
    }
    return settled;
}

SettledKinds settle_kinds(const std::vector<RangePartial>& partials, size_t ncols) {
    std::vector<uint8_t> evidence(ncols, 0);
    for (const RangePartial& p : partials) {
        // If one range saw only ints and another text, the union holds both bits, and the kind is
        // chosen from that. Each partial needs at least ncols entries.
        for (size_t c = 0; c < ncols; ++c) evidence[c] |= p.evidence[c];
    }
    return settle_kinds(evidence);
}

bool took_other_paths(const RangePartial& partial, const std::vector<ValuePath>& settled_paths) {
    for (size_t c = 0; c < settled_paths.size(); ++c) {
        // With NUMBER and TEXT used and TEXT settled, the mask leaves the NUMBER bit, so the
        // answer is true. A column that used no path leaves zero and asks for nothing.
        if (partial.used_paths[c] & ~path_bit(settled_paths[c])) return true;
    }
    return false;
}

void set_kinds(PartialProfile& partial, const std::vector<ValueKind>& kinds) {
    for (size_t c = 0; c < kinds.size(); ++c) partial.columns[c].kind = kinds[c];
}

void fold_partial(RangePartial& into, const RangePartial& from) {
    merge_partial(into, from);
    fold_range_counts(into, from);
}

PairSumsMatrix numeric_pair_sums(const SettledKinds& settled) {
    const size_t ncols = settled.kinds.size();
    std::vector<bool> numeric(ncols);
    // Bool, str and unset columns are left out of the matrix, so no sums are kept for them.
    for (size_t c = 0; c < ncols; ++c) numeric[c] = settled.kinds[c] == ValueKind::INT || settled.kinds[c] == ValueKind::FLOAT;
    return PairSumsMatrix::over(numeric, ncols);
}

DatasetProfile summarise_folded(const std::string& path, const std::vector<std::string>& names, RangePartial& merged,
                                const SettledKinds& settled, bool is_sampled, double scan_time_ms,
                                const PairSumsMatrix* pair_sums, ScanDetails* details) {
    // Repeats what summarise_partials did before its fold, but a caller that folded the partials
    // itself comes straight here.
    set_kinds(merged, settled.kinds);
    if (details) {
        details->short_rows = merged.short_rows;
        details->long_rows = merged.long_rows;
        details->extras = report_partial_extras(merged);
    }
    return finish_profile(merged, names, ProfileOrigin{path, file_name_of(path), merged.rows, is_sampled, scan_time_ms},
                          pair_sums, details ? &details->pair_rows : nullptr);
}

DatasetProfile summarise_partials(const std::string& path, const std::vector<std::string>& names,
                                  std::vector<RangePartial>& partials, const SettledKinds& settled, bool is_sampled,
                                  double scan_time_ms, ScanDetails* details) {
    for (RangePartial& p : partials) set_kinds(p, settled.kinds);
    RangePartial& merged = partials[0];
    fold_partials(partials);
    // Ranges that share one pair pass hold their pairs there, merged; others are merged here.
    const std::shared_ptr<PairPass>& pass = merged.pairs.pass();
    // A lone partial with a pass counts as shared. One partial with a different pass, or none,
    // sends them all through the merge below.
    bool shared = pass != nullptr;
    for (const RangePartial& p : partials) shared = shared && p.pairs.pass() == pass;
    if (shared) return summarise_folded(path, names, merged, settled, is_sampled, scan_time_ms, nullptr, details);
    PairSumsMatrix pair_sums = numeric_pair_sums(settled);
    // partials[0] is included, because the matrix starts at zero and holds nobody's pairs yet.
    for (RangePartial& p : partials) p.pairs.merge_into(pair_sums);
    return summarise_folded(path, names, merged, settled, is_sampled, scan_time_ms, &pair_sums, details);
}

}  // namespace ostra
