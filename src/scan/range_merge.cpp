#include "scan/range_merge.hpp"

#include <memory>

#include "stats/dataset_summary.hpp"
#include "stats/pair_pass.hpp"
#include "stats/pair_sums.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

SettledKinds settle_kinds(const std::vector<RangePartial>& partials, size_t ncols) {
    std::vector<uint8_t> seen(ncols, 0);
    for (const RangePartial& p : partials) {
        for (size_t c = 0; c < ncols; ++c) seen[c] |= p.seen[c];
    }
    SettledKinds settled{std::vector<ValueKind>(ncols), std::vector<ValuePath>(ncols)};
    for (size_t c = 0; c < ncols; ++c) {
        settled.kinds[c] = kind_from_evidence(seen[c]);
        settled.paths[c] = path_for_kind(settled.kinds[c]);
    }
    return settled;
}

bool took_other_paths(const RangePartial& partial, const std::vector<ValuePath>& settled_paths) {
    for (size_t c = 0; c < settled_paths.size(); ++c) {
        if (partial.used_paths[c] & ~path_bit(settled_paths[c])) return true;
    }
    return false;
}

void set_kinds(RangePartial& partial, const std::vector<ValueKind>& kinds) {
    for (size_t c = 0; c < kinds.size(); ++c) partial.accumulators[c].kind = kinds[c];
}

void fold_partial(RangePartial& into, const RangePartial& from) {
    into.rows += from.rows;
    into.short_rows += from.short_rows;
    into.long_rows += from.long_rows;
    for (size_t c = 0; c < into.accumulators.size(); ++c) {
        into.accumulators[c].merge(from.accumulators[c]);
        into.sketch(c).merge(DistinctSketch{const_cast<uint8_t*>(from.sketches.data()) + c * SKETCH_REGISTERS});
        into.seen[c] |= from.seen[c];
        into.used_paths[c] |= from.used_paths[c];
    }
}

PairSumsMatrix numeric_pair_sums(const SettledKinds& settled) {
    const size_t ncols = settled.kinds.size();
    std::vector<bool> numeric(ncols);
    for (size_t c = 0; c < ncols; ++c) numeric[c] = settled.kinds[c] == KIND_INT || settled.kinds[c] == KIND_FLOAT;
    return PairSumsMatrix::over(numeric, ncols);
}

DatasetProfile summarise_folded(const std::string& path, RangePartial& merged, const PairSumsMatrix& pair_sums,
                                const SettledKinds& settled, bool is_sampled, double scan_time_ms,
                                ScanDetails* details) {
    set_kinds(merged, settled.kinds);
    for (ColumnAccumulator& a : merged.accumulators) a.finish();
    if (details) {
        details->short_rows = merged.short_rows;
        details->long_rows = merged.long_rows;
    }
    return assemble_summary(path, merged.accumulators, merged.sketches.data(), pair_sums, merged.rows, scan_time_ms,
                            is_sampled, details ? &details->pair_rows : nullptr);
}

DatasetProfile summarise_partials(const std::string& path, std::vector<RangePartial>& partials,
                                  const SettledKinds& settled, bool is_sampled, double scan_time_ms,
                                  ScanDetails* details) {
    for (RangePartial& p : partials) set_kinds(p, settled.kinds);
    RangePartial& merged = partials[0];
    for (size_t k = 1; k < partials.size(); ++k) fold_partial(merged, partials[k]);
    // Ranges that share one pair pass hold their pairs there, merged; others are merged here.
    const std::shared_ptr<PairPass>& pass = merged.pairs.pass();
    bool shared = pass != nullptr;
    for (const RangePartial& p : partials) shared = shared && p.pairs.pass() == pass;
    if (shared) {
        for (ColumnAccumulator& a : merged.accumulators) a.finish();
        if (details) {
            details->short_rows = merged.short_rows;
            details->long_rows = merged.long_rows;
        }
        return assemble_summary(path, merged.accumulators, merged.sketches.data(), *pass, merged.rows, scan_time_ms,
                                is_sampled, details ? &details->pair_rows : nullptr);
    }
    PairSumsMatrix pair_sums = numeric_pair_sums(settled);
    for (RangePartial& p : partials) p.pairs.merge_into(pair_sums);
    return summarise_folded(path, merged, pair_sums, settled, is_sampled, scan_time_ms, details);
}

}  // namespace ostra
