#pragma once
// The kernels that fold one staged block of rows into a pair state, a band of panels
// of columns at a time, and the rounding bound that says when their result may stand.
//
// For each column c of the block, let t_c be its shift (a robust value of its own
// present values), u = x - t_c its shifted values (0 where absent), and L_c a list of
// rows: those where c is absent, or those where it is present when they are fewer. For
// a pair (a, b) over the rows S they share (n of them):
//
//   sum_S u_a   = sum of u_a over b's list           (b lists present rows)
//               = colsum_a - sum of u_a over b's list (b lists absent rows)
//   sum_S u_a^2   likewise, n likewise from a's presence
//   sum_S u_a u_b = sum over all rows of u_a u_b      (u is 0 where absent)
//
// The last is the product of the block's shifted values with themselves, a matrix
// product; the others are short sums over the lists. The pair's own co-moments follow
// as C_xx = sum u_a^2 - (sum u_a)^2 / n, C_xy = sum u_a u_b - sum u_a sum u_b / n, and
// its block mean as t_a + sum u_a / n: the shift never enters beyond rounding.
//
// The rounding bound. Let u = 2^-53, n the pair's shared rows in the block, c the
// larger present count of its two columns and A_x the sum of u_a^2 over every present
// row of a (the column's `square`). The matrix product and the column sums are summed
// in chunks of CHUNK_ROWS rows whose totals are then added, so each has an error of at
// most g0 = (CHUNK_ROWS + chunks + 8) u times the sum of its terms' magnitudes; a list
// sum of len terms adds len u. With g = g0 + max(len_a, len_b) u, and as
// sum |u_a| <= sqrt(c A_x) and |sum_S u_a| <= sqrt(n A_x) (Cauchy-Schwarz):
//   |err sum_S u_a|     <= g sqrt(c A_x)
//   |err sum_S u_a^2|   <= g A_x
//   |err sum_S u_a u_b| <= g sqrt(A_x A_y)
//   |err C_xx| <= g A_x + 2 sqrt(n A_x) g sqrt(c A_x) / n + (g^2 c / n + 3u) A_x
//             <= 5 g sqrt(c / n) A_x,  and likewise |err C_xy| <= 5 g sqrt(c / n) sqrt(A_x A_y)
//   |err block mean of x| <= g sqrt(c A_x) / n + u |sum_S u_a / n|.
// A pair stands when 12 g sqrt(c / n) A_x <= TAU C_xx and the same holds for y (the 12
// leaves room for the second-order terms, and for the rounding of the shifted values
// themselves, relative u each, which moves C_xx by at most 2u sqrt(C_xx A_x): a few ulps
// of C_xx under the condition). Then C_xx is within 5/12 TAU of exact relative to itself
// and C_xy within 5/12 TAU sqrt(C_xx C_yy). The mean's error e moves a merge's term
// f dx^2 (merge_comoments, f <= n) by 2 sqrt(f dx^2) sqrt(f) e, and sqrt(f) e <=
// TAU/8 sqrt(C_xx) under the condition, so by 2 sqrt(XY) <= X + Y by at most TAU/8 of
// that term plus the block's C_xx; summed over every merge, at most TAU/8 of the total;
// the cross term likewise (Cauchy-Schwarz) by TAU/4 sqrt(C_xx C_yy). Over any number of
// blocks and merges the co-moments stay within TAU of exact, relative to C_xx, C_yy and
// sqrt(C_xx C_yy), so r stays within 2 TAU + O(u) = 1.2e-10 of the exact r of the shared
// rows. Underflow adds at most 4 * rows * 2^-1075 to any sum, which TINY covers. A
// column whose shifted values are all exactly 0 (its present values equal its shift)
// has exact sums and always stands: constant columns stay exactly constant. Every other
// pair, and every pair of a column with a value that is not finite or lies more than
// SHIFTED_LIMIT from its shift, is summed again by exact_pair about its own running
// mean over the rows it shares, as the state's centres require.

#include <cstddef>
#include <cstdint>

#include "stats/pair_pass.hpp"

namespace ostra {

/// Rows summed in registers before their total is added to the running sum.
inline constexpr size_t CHUNK_ROWS = 64;
/// Shifted values beyond this magnitude send their column's pairs to exact_pair, so no
/// product or sum of up to MAX_BLOCK_ROWS of them overflows.
inline constexpr double SHIFTED_LIMIT = 1e150;
/// The relative error a pair's block co-moments may carry (2^-34).
inline constexpr double PAIR_TAU = 0x1p-34;
/// The factor of the bound above.
inline constexpr double PAIR_BOUND_FACTOR = 12.0;
/// Underflow's share of the bound (2^-1040 > 4 * 2048 * 2^-1075).
inline constexpr double PAIR_TINY = 0x1p-1040;
inline constexpr double UNIT_ROUNDOFF = 0x1p-53;

/// Cell of column c, row r in a staged block: groups of 8 rows follow each other, and
/// within a group, panels of 8 columns, each 8 rows of 8 cells. The 8 columns of a panel
/// over 8 rows are one run of 64 cells, and a group is one run over every column, so a
/// scanner staging row after row writes within one group at a time.
inline size_t staged_cell(size_t c, size_t r, size_t group_stride) {
    return (r / 8) * group_stride + (c / 8) * 64 + (r % 8) * 8 + c % 8;
}

/// One staged block, prepared for the kernels. Values and presence are staged as
/// staged_cell lays them out; the kernels read the shifted copies, laid out panel after
/// panel (column c, row r at (c / 8) * panel_stride + r * 8 + c % 8), so a panel's rows are
/// one run of memory. Column arrays are indexed by slot and padded past `slots` far enough
/// for a whole panel.
struct FoldBlock {
    size_t rows = 0;          // staged rows
    size_t slots = 0;         // the columns folded are slots [0, slots)
    size_t group_stride = 0;  // staged cells per group of 8 rows: 64 per panel of 8 columns
    size_t panel_stride = 0;  // shifted cells per panel: 8 per row
    const double* values = nullptr;   // as staged; stale where absent
    const uint8_t* present = nullptr;  // as staged, 1 where present
    const double* shifted = nullptr;  // value - shift where present, else 0
    const uint8_t* shifted_present = nullptr;  // presence in the shifted layout
    const double* shift = nullptr;
    const double* count = nullptr;       // present rows
    const double* sum = nullptr;         // of the shifted values
    const double* square = nullptr;      // of their squares
    const double* magnitude = nullptr;   // of their magnitudes: 0 exactly when all are 0
    const double* list_length = nullptr;
    const double* lists_present = nullptr;  // 1: the list holds the present rows; 0: the absent ones
    const double* dirty = nullptr;       // 1: a value not finite or shifted past SHIFTED_LIMIT
    const uint32_t* list_begin = nullptr;  // slots + 1 offsets into list_rows
    const uint32_t* list_rows = nullptr;
    double gamma0 = 0.0;  // g0 of the bound above
};

struct PairKernelSet {
    size_t tile_width;                             // columns a per tile
    size_t panel_width;                            // columns b per panel
    size_t band_panels;                            // panels per band
    size_t (*scratch_doubles)(size_t slots);       // scratch one fold_band call needs
    // Folds the panels of band `band` (panels band * band_panels ..) against every column
    // a < b; the caller makes them ready first.
    void (*fold_band)(const FoldBlock& block, PairState& state, size_t band, double* scratch);
    // Fills the shifted layout and the column sums from the block's values, presence and shifts.
    void (*shift_columns)(const FoldBlock& block, double* shifted, uint8_t* shifted_present, double* count,
                          double* sum, double* square, double* magnitude, double* dirty);
    // Of the tile_width pairs at entries entry .. of `count` states laid out with this set's
    // tile and panel, merged in order: bit i set unless pair entry + i is in no state or
    // its Pearson r, as pearson() computes it, lies below `threshold` in magnitude. A
    // cleared bit is exact; a set one may still be NaN, constant or below (pearson decides).
    unsigned (*screen_tile)(const PairState* const* states, size_t count, size_t entry, double threshold);
};

/// The kernels picked for this processor, as capped by cap_pair_kernels.
const PairKernelSet& pair_kernels();

/// Folds pair (a, b), a < b, of the block into the state over the rows both have, about the
/// pair's running mean (a pair without rows takes its first shared row as centre).
void exact_pair(const FoldBlock& block, PairState& state, size_t a, size_t b);

}  // namespace ostra
