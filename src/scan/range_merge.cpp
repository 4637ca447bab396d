#include "scan/range_merge.hpp"

#include "stats/dataset_summary.hpp"
#include "stats/pair_sums.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

SettledKinds settle_kinds(const std::vector<ChunkPartial>& partials, size_t ncols) {
    std::vector<uint8_t> seen(ncols, 0);
    for (const ChunkPartial& p : partials) {
        for (size_t c = 0; c < ncols; ++c) seen[c] |= p.seen[c];
    }
    SettledKinds settled{std::vector<ValueKind>(ncols), std::vector<ValuePath>(ncols)};
    for (size_t c = 0; c < ncols; ++c) {
        settled.kinds[c] = kind_from_evidence(seen[c]);
        settled.paths[c] = path_for_kind(settled.kinds[c]);
    }
    return settled;
}

bool took_other_paths(const ChunkPartial& partial, const std::vector<ValuePath>& settled_paths) {
    for (size_t c = 0; c < settled_paths.size(); ++c) {
        if (partial.used_paths[c] & ~path_bit(settled_paths[c])) return true;
    }
    return false;
}

DatasetProfile summarise_partials(const std::string& path, std::vector<ChunkPartial>& partials,
                                  const SettledKinds& settled, bool is_sampled, double scan_time_ms) {
    const size_t ncols = settled.kinds.size();
    for (ChunkPartial& p : partials) {
        for (size_t c = 0; c < ncols; ++c) p.accumulators[c].kind = settled.kinds[c];
    }
    ChunkPartial& merged = partials[0];
    int64_t total_rows = merged.rows;
    for (size_t k = 1; k < partials.size(); ++k) {
        total_rows += partials[k].rows;
        for (size_t c = 0; c < ncols; ++c) {
            merged.accumulators[c].merge(partials[k].accumulators[c]);
            merged.sketch(c).merge(partials[k].sketch(c));
        }
    }
    for (ColumnAccumulator& a : merged.accumulators) a.finish();
    // Ranges that share one pair pass hold their pairs there, merged; others are merged here.
    const std::shared_ptr<PairPass>& pass = merged.pairs.pass();
    bool shared = pass != nullptr;
    for (const ChunkPartial& p : partials) shared = shared && p.pairs.pass() == pass;
    if (shared) {
        return assemble_summary(path, merged.accumulators, merged.sketches.data(), *pass, total_rows, scan_time_ms,
                                is_sampled);
    }
    std::vector<bool> numeric(ncols);
    for (size_t c = 0; c < ncols; ++c) numeric[c] = settled.kinds[c] == KIND_INT || settled.kinds[c] == KIND_FLOAT;
    PairSumsMatrix pair_sums = PairSumsMatrix::over(numeric, ncols);
    for (ChunkPartial& p : partials) p.pairs.merge_into(pair_sums);
    return assemble_summary(path, merged.accumulators, merged.sketches.data(), pair_sums, total_rows, scan_time_ms,
                            is_sampled);
}

}  // namespace ostra
