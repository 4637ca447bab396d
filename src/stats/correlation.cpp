/*
 * Turns merged pair sums into the list of reported correlations, strongest first. Pair sums come
 * either from a PairSumsMatrix, walked pair by pair on the calling thread, or from a PairPass,
 * whose per-state sums are merged here and whose panels are shared out to the global pool. Both
 * routes compute r with pearson, drop NaN and weak values, and break ties in column order. Each
 * selected pair carries its shared row count through the sort, so that pair_rows stays aligned
 * with the results.
 */
#include "stats/correlation.hpp"

#include <algorithm>
#include <cmath>

#include "parallel/process_pool.hpp"
#include "parallel/worker_pool.hpp"
#include "stats/pair_kernels.hpp"
#include "stats/pair_pass.hpp"
#include "stats/pair_table.hpp"

namespace ostra {

PairSumsMatrix PairSumsMatrix::over(const std::vector<bool>& take, size_t ncols) {
    PairSumsMatrix m;
    // Stays -1 for columns left out; the loop overwrites it with the member index for those taken.
    m.member_of.assign(ncols, -1);
    for (size_t c = 0; c < ncols; ++c) {
        if (!take[c]) continue;
        m.member_of[c] = static_cast<int32_t>(m.columns.size());
        m.columns.push_back(static_cast<int32_t>(c));
    }
    const size_t k = m.columns.size();
    // One entry per unordered pair: 4 members give 4 * 3 / 2 = 6 sums.
    m.sums.assign(k < 2 ? 0 : k * (k - 1) / 2, PairSums{});
    return m;
}

// Takes member indices, not column indices; member_of translates. The selection below calls it
// with a < b.
PairSums& PairSumsMatrix::at(size_t a, size_t b) { return sums[PairTable::pair_index(columns.size(), a, b)]; }
const PairSums& PairSumsMatrix::at(size_t a, size_t b) const {
    return sums[PairTable::pair_index(columns.size(), a, b)];
}

namespace {

CorrelationResult reported(const std::vector<std::string>& names, int32_t a, int32_t b, double r) {
    return CorrelationResult{names[static_cast<size_t>(a)], names[static_cast<size_t>(b)], r,
                             direction_label(r), strength_label(r)};
}

}  // namespace

std::vector<CorrelationResult> select_correlations(const std::vector<std::string>& names,
                                                   const std::vector<ValueKind>& kinds, const PairSumsMatrix& matrix,
                                                   std::vector<int64_t>* pair_rows) {
    // Keeps the row count beside its result while sorting, so the two cannot come apart.
    struct Selected {
        CorrelationResult result;
        int64_t rows;
    };
    std::vector<Selected> selected;
    const size_t k = matrix.size();
    for (size_t a = 0; a < k; ++a) {
        const auto ca = static_cast<size_t>(matrix.columns[a]);
        if (!is_correlatable_kind(kinds[ca])) continue;
        for (size_t b = a + 1; b < k; ++b) {
            const auto cb = static_cast<size_t>(matrix.columns[b]);
            if (!is_correlatable_kind(kinds[cb])) continue;
            const PairSums& sums = matrix.at(a, b);
            const double r = pearson(sums);
            // The NaN test has to be explicit: NaN compares false with the threshold and would
            // pass, and then break the ordering the sort relies on.
            if (std::isnan(r) || std::fabs(r) < CORRELATION_THRESHOLD) continue;
            selected.push_back({CorrelationResult{names[ca], names[cb], r, direction_label(r), strength_label(r)},
                                sums.count});
        }
    }
    // Pairs were pushed in ascending (a, b) order and members ascend by column, so stability
    // leaves equal |r| in column order.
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

namespace ostra {

std::vector<CorrelationResult> select_correlations(const std::vector<std::string>& names,
                                                   const std::vector<ValueKind>& kinds, const PairPass& pass,
                                                   std::vector<int64_t>* pair_rows) {
    // Cleared before the early return, so a caller's old rows do not survive when no pairs were
    // computed.
    if (pair_rows) pair_rows->clear();
    const std::vector<std::unique_ptr<PairState>>& states = pass.states();
    if (!pass.computed() || states.empty()) return {};
    struct Found {
        int32_t a, b;  // columns, a < b
        double r;
        int64_t rows;  // the rows the two columns share
    };
    const size_t used = pass.slots_used();
    std::vector<int32_t> columns(used);
    std::vector<uint8_t> takes_part(used);
    for (size_t s = 0; s < used; ++s) {
        // The pass numbers its pairs by slot. Below, a and b are slots, and columns[] leads back
        // to the data set's column indices.
        columns[s] = pass.column_of(s);
        takes_part[s] = is_correlatable_kind(kinds[static_cast<size_t>(columns[s])]);
    }
    // Panel after panel, as the states lie in memory; panels are shared out to the pool.
    const PairState& layout = *states.front();
    // Rounded up, so a partly filled last panel counts: 17 slots in panels of 8 give (17 + 7) / 8
    // = 3.
    const size_t panels = (used + layout.panel - 1) / layout.panel;
    // The pairs of a tile are screened together first: the kernels merge their states and
    // take their r as pearson does, and only pairs whose r may reach the threshold are
    // merged and taken again one by one.
    const PairKernelSet& kernels = pair_kernels();
    // The kernels can read the states only if both widths match the layout; otherwise each
    // participating pair goes through select_pair without screening.
    const bool screened = kernels.tile_width == layout.tile && kernels.panel_width == layout.panel;
    std::vector<const PairState*> state_list;
    for (const std::unique_ptr<PairState>& s : states) state_list.push_back(s.get());
    // Merges one pair's sums over all states and applies the final threshold test. The position p
    // is computed from the first state's layout and used for each of them.
    auto select_pair = [&](size_t a, size_t b, std::vector<Found>& found) {
        const size_t p = layout.index(a, b);
        PairSums sums;
        for (const std::unique_ptr<PairState>& s : states) {
            // Skips a state whose ready range ends before this pair or that counted no rows for
            // it.
            if (p >= s->ready || s->n[p] == 0.0) continue;
            sums.merge(PairSums{static_cast<int64_t>(s->n[p]), s->cx[p], s->cy[p], s->ox[p], s->oy[p], s->cxx[p],
                                s->cyy[p], s->cxy[p]});
        }
        const double r = pearson(sums);
        if (std::isnan(r) || std::fabs(r) < CORRELATION_THRESHOLD) return;
        // Slot order need not be column order, so the pair is turned to put the lower column
        // first.
        found.push_back(columns[a] < columns[b] ? Found{columns[a], columns[b], r, sums.count}
                                                : Found{columns[b], columns[a], r, sums.count});
    };
    auto select_panels = [&](size_t first, size_t last, std::vector<Found>& found) {
        for (size_t panel = first; panel < last; ++panel) {
            for (size_t b = panel * layout.panel; b < used && b < (panel + 1) * layout.panel; ++b) {
                if (!takes_part[b]) continue;
                if (!screened) {
                    for (size_t a = 0; a < b; ++a) {
                        if (takes_part[a]) select_pair(a, b, found);
                    }
                    continue;
                }
                // Walks the partners of slot b one tile at a time; bit i of the returned mask
                // stands for slot a0 + i.
                for (size_t a0 = 0; a0 < b; a0 += layout.tile) {
                    unsigned bits = kernels.screen_tile(state_list.data(), state_list.size(), layout.index(a0, b),
                                                        CORRELATION_THRESHOLD);
                    // Clears the lowest set bit each round: 0b0110 yields offsets 1 and 2, then
                    // ends.
                    for (; bits != 0; bits &= bits - 1) {
                        const size_t a = a0 + static_cast<size_t>(__builtin_ctz(bits));
                        // The last tile can reach b or beyond: with b = 5 and tiles of 4, the tile
                        // at 4 covers slots 4 to 7, and only 4 is a partner.
                        if (a < b && takes_part[a]) select_pair(a, b, found);
                    }
                }
            }
        }
    };
    // Later panels hold more pairs: the shares are cut by pairs, not by panels.
    WorkerPool& pool = global_pool();
    // Several shares per thread even out the load, but never more shares than panels.
    const size_t shares = panels < 2 ? 1 : std::min<size_t>(panels, 4 * pool.thread_count());
    std::vector<size_t> cuts{0};
    for (size_t k = 1; k < shares; ++k) {
        // The first x panels hold roughly x squared pairs, hence the root. With 16 panels and 4
        // shares the cuts are 0, 8, 11, 13, 16.
        const double reach = std::sqrt(static_cast<double>(k) / static_cast<double>(shares));
        // Rounding down can repeat a cut, which merely gives an empty share.
        cuts.push_back(std::max(cuts.back(), static_cast<size_t>(reach * static_cast<double>(panels))));
    }
    cuts.push_back(panels);
    // One list per share, so tasks append without locking; they are joined after run_all.
    std::vector<std::vector<Found>> found(shares);
    run_all(pool, shares, [&](size_t k) { select_panels(cuts[k], cuts[k + 1], found[k]); });
    std::vector<Found> all;
    for (std::vector<Found>& part : found) all.insert(all.end(), part.begin(), part.end());
    // Strongest first, ties in column order, as from a matrix.
    std::sort(all.begin(), all.end(), [](const Found& x, const Found& y) {
        // Column order settles equal strengths, so the result does not depend on how panels were
        // shared out.
        if (std::fabs(x.r) != std::fabs(y.r)) return std::fabs(x.r) > std::fabs(y.r);
        return x.a != y.a ? x.a < y.a : x.b < y.b;
    });
    std::vector<CorrelationResult> out;
    out.reserve(all.size());
    for (const Found& f : all) {
        out.push_back(reported(names, f.a, f.b, f.r));
        if (pair_rows) pair_rows->push_back(f.rows);
    }
    return out;
}

}  // namespace ostra
