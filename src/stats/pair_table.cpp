#include "stats/pair_table.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ostra {

void PairTable::FreeDeleter::operator()(void* p) const { std::free(p); }

template <typename T>
PairTable::Buffer<T> PairTable::zeroed(size_t n) {
    // calloc hands out untouched zero pages, so only the pairs of columns that
    // really have values cost memory.
    void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return Buffer<T>(static_cast<T*>(p));
}

PairTable::PairTable(size_t ncols)
    : capacity_(ncols),
      stride_(ncols + RUN_SLACK),
      slot_of_column_(ncols, -1),
      scratch_(4 * stride_, 0.0) {
    column_of_slot_.reserve(ncols);
    const size_t pairs = stride_ * (stride_ - 1) / 2;
    count_ = zeroed<double>(pairs);
    centre_x_ = zeroed<double>(pairs);
    centre_y_ = zeroed<double>(pairs);
    offset_x_ = zeroed<double>(pairs);
    offset_y_ = zeroed<double>(pairs);
    c_xx_ = zeroed<double>(pairs);
    c_yy_ = zeroed<double>(pairs);
    c_xy_ = zeroed<double>(pairs);
    staged_ = zeroed<double>(BLOCK_ROWS * stride_);
    present_ = zeroed<uint64_t>(BLOCK_ROWS * stride_);
}

int32_t PairTable::add_column(size_t column, double /*first_value*/) {
    // Rows already staged have no value for the new slot.
    if (row_in_block_ > 0) block_dense_ = false;
    const size_t slot_index = used_++;
    // Vector runs may have computed on the slot's pairs while it was past the last
    // slot; they start from an empty state.
    for (size_t a = 0; a < slot_index; ++a) {
        const size_t p = pair_index(stride_, a, slot_index);
        count_[p] = centre_x_[p] = centre_y_[p] = offset_x_[p] = offset_y_[p] = 0.0;
        c_xx_[p] = c_yy_[p] = c_xy_[p] = 0.0;
    }
    const int32_t slot = static_cast<int32_t>(slot_index);
    slot_of_column_[column] = slot;
    column_of_slot_.push_back(static_cast<int32_t>(column));
    return slot;
}

namespace {

// Where one flush reads and writes. Rows are `stride` apart in the staging block;
// the column arrays hold what centre_columns computes for a dense block.
struct FlushArgs {
    size_t rows, used, stride;
    double* staged;  // the dense road centres it in place
    const uint64_t* present;
    double *n, *cx, *cy, *ox, *oy, *cxx, *cyy, *cxy;  // the PairSums fields over the triangle
    double *col_sum, *col_gap, *col_centre, *col_comoment;
};

inline double masked(double v, uint64_t mask) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & mask); }

// A masked block is summed per pair over the rows the pair shares in it, about
// the pair's running mean rounded, b = centre + offset (a pair without rows first
// takes its first shared row of the block as centre): the count nb and the sums
// su, sv, suu, svv, suv of u = x - bx and v = y - by. Around a point this close
// to the values the corrected co-moments suu - su*gx (gx = su/nb) keep their
// digits; around a far point they would cancel as a far shift does. The block's
// mean lies rx + gx from the pair's centre, rx = bx - centre being exact or no
// larger than the pair's spread.
inline void fold_block(double& n, double& ox, double& oy, double& cxx, double& cyy, double& cxy, double nb,
                       double rx, double ry, double su, double sv, double suu, double svv, double suv) {
    const double gx = su / nb;
    const double gy = sv / nb;
    merge_comoments(n, ox, oy, cxx, cyy, cxy, nb, rx + gx, ry + gy, suu - su * gx, svv - sv * gy, suv - su * gy);
}

// Slot a against slot b over a masked block, one pair at a time.
inline void masked_pair(const FlushArgs& f, size_t a, size_t b, size_t p) {
    double cx = f.cx[p], cy = f.cy[p];
    if (f.n[p] == 0.0) {
        for (size_t r = 0; r < f.rows; ++r) {
            if (f.present[r * f.stride + a] & f.present[r * f.stride + b]) {
                cx = f.staged[r * f.stride + a];
                cy = f.staged[r * f.stride + b];
                break;
            }
        }
    }
    const double bx = cx + f.ox[p], by = cy + f.oy[p];
    double nb = 0.0, su = 0.0, sv = 0.0, suu = 0.0, svv = 0.0, suv = 0.0;
    for (size_t r = 0; r < f.rows; ++r) {
        const uint64_t both = f.present[r * f.stride + a] & f.present[r * f.stride + b];
        const double u = masked(f.staged[r * f.stride + a] - bx, both);
        const double v = masked(f.staged[r * f.stride + b] - by, both);
        nb += masked(1.0, both);
        su += u;
        sv += v;
        suu += u * u;
        svv += v * v;
        suv += u * v;
    }
    if (nb == 0.0) return;
    f.cx[p] = cx;
    f.cy[p] = cy;
    fold_block(f.n[p], f.ox[p], f.oy[p], f.cxx[p], f.cyy[p], f.cxy[p], nb, bx - cx, by - cy, su, sv, suu, svv, suv);
}

// A block in which every row has every column: every pair shares every row, so one
// centring per column serves all its pairs. Each column is centred in place on its
// rounded block mean m; its sum of centred values s and g = s/rows correct m to the
// exact mean, and its co-moment is sum d^2 - s*g. Per pair only the dot product of
// the centred values is left. A pair without rows takes the block means as centre.
// The loops run over contiguous columns and vectorise.
__attribute__((always_inline)) inline void centre_columns(const FlushArgs& f) {
    const size_t k = f.used, rows = f.rows, stride = f.stride;
    const double nb = static_cast<double>(rows);
    double* __restrict centre = f.col_centre;
    double* __restrict sum = f.col_sum;
    double* __restrict gap = f.col_gap;
    double* __restrict comoment = f.col_comoment;
    for (size_t c = 0; c < k; ++c) centre[c] = 0.0;
    for (size_t r = 0; r < rows; ++r) {
        const double* __restrict u = f.staged + r * stride;
        for (size_t c = 0; c < k; ++c) centre[c] += u[c];
    }
    for (size_t c = 0; c < k; ++c) {
        centre[c] /= nb;
        sum[c] = 0.0;
        comoment[c] = 0.0;
    }
    for (size_t r = 0; r < rows; ++r) {
        double* __restrict u = f.staged + r * stride;
        for (size_t c = 0; c < k; ++c) {
            const double d = u[c] - centre[c];
            u[c] = d;
            sum[c] += d;
            comoment[c] += d * d;
        }
    }
    for (size_t c = 0; c < k; ++c) {
        gap[c] = sum[c] / nb;
        comoment[c] -= sum[c] * gap[c];
    }
}

// Slot a against slot b over a dense block centred by centre_columns.
inline void dense_pair(const FlushArgs& f, size_t a, size_t b, size_t p) {
    double dot = 0.0;
    for (size_t r = 0; r < f.rows; ++r) dot += f.staged[r * f.stride + a] * f.staged[r * f.stride + b];
    if (f.n[p] == 0.0) {
        f.cx[p] = f.col_centre[a];
        f.cy[p] = f.col_centre[b];
    }
    merge_comoments(f.n[p], f.ox[p], f.oy[p], f.cxx[p], f.cyy[p], f.cxy[p], static_cast<double>(f.rows),
                    (f.col_centre[a] - f.cx[p]) + f.col_gap[a], (f.col_centre[b] - f.cy[p]) + f.col_gap[b],
                    f.col_comoment[a], f.col_comoment[b], dot - f.col_sum[a] * f.col_gap[b]);
}

void flush_masked_generic(const FlushArgs& f) {
    for (size_t a = 0; a + 1 < f.used; ++a) {
        const size_t base = PairTable::pair_index(f.stride, a, a + 1);
        for (size_t b = a + 1; b < f.used; ++b) masked_pair(f, a, b, base + (b - a - 1));
    }
}

void flush_dense_generic(const FlushArgs& f) {
    centre_columns(f);
    for (size_t a = 0; a + 1 < f.used; ++a) {
        const size_t base = PairTable::pair_index(f.stride, a, a + 1);
        for (size_t b = a + 1; b < f.used; ++b) dense_pair(f, a, b, base + (b - a - 1));
    }
}

// The vector kernels hold a run of pairs (a, b), (a, b + 1), ... in the lanes of V
// vectors, one pair per lane, and do in each lane what masked_pair and dense_pair
// do, in the same order, so every instruction set gives the same bits. A row the
// pair does not share adds +0.0, which leaves a sum unchanged; a lane without
// shared rows keeps its state. Lanes past the last slot compute on nothing and
// are cleared when their slot is given (see add_column).

// Stores centres (cx, cy) and merge_comoments's result in the lanes set in `keep`.
__attribute__((target("avx512f"), always_inline)) inline void merge_avx512(const FlushArgs& f, size_t p, __mmask8 keep,
                                                                            __m512d cx, __m512d cy, __m512d nb,
                                                                            __m512d px, __m512d py, __m512d bxx,
                                                                            __m512d byy, __m512d bxy) {
    const __m512d n = _mm512_loadu_pd(f.n + p), ox = _mm512_loadu_pd(f.ox + p), oy = _mm512_loadu_pd(f.oy + p);
    const __m512d total = _mm512_add_pd(n, nb);
    const __m512d dx = _mm512_sub_pd(px, ox);
    const __m512d dy = _mm512_sub_pd(py, oy);
    const __m512d w = _mm512_div_pd(nb, total);
    const __m512d fw = _mm512_mul_pd(n, w);
    _mm512_mask_storeu_pd(f.cx + p, keep, cx);
    _mm512_mask_storeu_pd(f.cy + p, keep, cy);
    _mm512_mask_storeu_pd(f.ox + p, keep, _mm512_add_pd(ox, _mm512_mul_pd(dx, w)));
    _mm512_mask_storeu_pd(f.oy + p, keep, _mm512_add_pd(oy, _mm512_mul_pd(dy, w)));
    const __m512d cxx = _mm512_add_pd(bxx, _mm512_mul_pd(_mm512_mul_pd(dx, dx), fw));
    const __m512d cyy = _mm512_add_pd(byy, _mm512_mul_pd(_mm512_mul_pd(dy, dy), fw));
    const __m512d cxy = _mm512_add_pd(bxy, _mm512_mul_pd(_mm512_mul_pd(dx, dy), fw));
    _mm512_mask_storeu_pd(f.cxx + p, keep, _mm512_add_pd(_mm512_loadu_pd(f.cxx + p), cxx));
    _mm512_mask_storeu_pd(f.cyy + p, keep, _mm512_add_pd(_mm512_loadu_pd(f.cyy + p), cyy));
    _mm512_mask_storeu_pd(f.cxy + p, keep, _mm512_add_pd(_mm512_loadu_pd(f.cxy + p), cxy));
    _mm512_mask_storeu_pd(f.n + p, keep, total);
}

template <size_t V>
__attribute__((target("avx512f"), always_inline)) inline void masked_run_avx512(const FlushArgs& f, size_t a, size_t b,
                                                                                 size_t p) {
    constexpr size_t L = 8;
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const size_t real = f.used - b;  // lanes before the last slot
    __m512d cx[V], cy[V];
    __mmask8 open[V];
    __mmask8 any_open = 0;
    for (size_t v = 0; v < V; ++v) {
        cx[v] = _mm512_loadu_pd(f.cx + p + L * v);
        cy[v] = _mm512_loadu_pd(f.cy + p + L * v);
        const __mmask8 lanes = real >= L * (v + 1) ? 0xFF : static_cast<__mmask8>((1u << (real - L * v)) - 1);
        open[v] = lanes & _mm512_cmp_pd_mask(_mm512_loadu_pd(f.n + p + L * v), zero, _CMP_EQ_OQ);
        any_open |= open[v];
    }
    if (any_open) {
        // Pairs without rows take their first shared row of the block as centre.
        for (size_t r = 0; r < f.rows; ++r) {
            const double* u = f.staged + r * f.stride;
            const uint64_t* m = f.present + r * f.stride;
            const __m512d ua = _mm512_set1_pd(u[a]);
            const __m512i ma = _mm512_set1_epi64(static_cast<int64_t>(m[a]));
            for (size_t v = 0; v < V; ++v) {
                const __mmask8 take = open[v] & _mm512_test_epi64_mask(ma, _mm512_loadu_si512(m + b + L * v));
                cx[v] = _mm512_mask_mov_pd(cx[v], take, ua);
                cy[v] = _mm512_mask_loadu_pd(cy[v], take, u + b + L * v);
                open[v] &= static_cast<__mmask8>(~take);
            }
        }
    }
    __m512d bx[V], by[V];
    for (size_t v = 0; v < V; ++v) {
        bx[v] = _mm512_add_pd(cx[v], _mm512_loadu_pd(f.ox + p + L * v));
        by[v] = _mm512_add_pd(cy[v], _mm512_loadu_pd(f.oy + p + L * v));
    }
    __m512d nb[V], su[V], sv[V], suu[V], svv[V], suv[V];
    for (size_t v = 0; v < V; ++v) nb[v] = su[v] = sv[v] = suu[v] = svv[v] = suv[v] = zero;
    for (size_t r = 0; r < f.rows; ++r) {
        const double* u = f.staged + r * f.stride;
        const uint64_t* m = f.present + r * f.stride;
        const __m512d ua = _mm512_set1_pd(u[a]);
        const __m512i ma = _mm512_set1_epi64(static_cast<int64_t>(m[a]));
        for (size_t v = 0; v < V; ++v) {
            const __mmask8 both = _mm512_test_epi64_mask(ma, _mm512_loadu_si512(m + b + L * v));
            const __m512d x = _mm512_maskz_sub_pd(both, ua, bx[v]);
            const __m512d y = _mm512_maskz_sub_pd(both, _mm512_loadu_pd(u + b + L * v), by[v]);
            nb[v] = _mm512_mask_add_pd(nb[v], both, nb[v], one);
            su[v] = _mm512_add_pd(su[v], x);
            sv[v] = _mm512_add_pd(sv[v], y);
            suu[v] = _mm512_add_pd(suu[v], _mm512_mul_pd(x, x));
            svv[v] = _mm512_add_pd(svv[v], _mm512_mul_pd(y, y));
            suv[v] = _mm512_add_pd(suv[v], _mm512_mul_pd(x, y));
        }
    }
    for (size_t v = 0; v < V; ++v) {
        const __mmask8 seen = _mm512_cmp_pd_mask(nb[v], zero, _CMP_GT_OQ);
        if (!seen) continue;
        // fold_block, lane by lane.
        const __m512d gx = _mm512_div_pd(su[v], nb[v]);
        const __m512d gy = _mm512_div_pd(sv[v], nb[v]);
        merge_avx512(f, p + L * v, seen, cx[v], cy[v], nb[v], _mm512_add_pd(_mm512_sub_pd(bx[v], cx[v]), gx),
                     _mm512_add_pd(_mm512_sub_pd(by[v], cy[v]), gy), _mm512_sub_pd(suu[v], _mm512_mul_pd(su[v], gx)),
                     _mm512_sub_pd(svv[v], _mm512_mul_pd(sv[v], gy)), _mm512_sub_pd(suv[v], _mm512_mul_pd(su[v], gy)));
    }
}

template <size_t V>
__attribute__((target("avx512f"), always_inline)) inline void dense_run_avx512(const FlushArgs& f, size_t a, size_t b,
                                                                                size_t p) {
    constexpr size_t L = 8;
    __m512d dot[V];
    for (size_t v = 0; v < V; ++v) dot[v] = _mm512_setzero_pd();
    for (size_t r = 0; r < f.rows; ++r) {
        const double* u = f.staged + r * f.stride;
        const __m512d ua = _mm512_set1_pd(u[a]);
        for (size_t v = 0; v < V; ++v) {
            dot[v] = _mm512_add_pd(dot[v], _mm512_mul_pd(ua, _mm512_loadu_pd(u + b + L * v)));
        }
    }
    // dense_pair's merge, lane by lane.
    const __m512d zero = _mm512_setzero_pd();
    const __m512d nb = _mm512_set1_pd(static_cast<double>(f.rows));
    const __m512d ma = _mm512_set1_pd(f.col_centre[a]), ga = _mm512_set1_pd(f.col_gap[a]);
    const __m512d ca = _mm512_set1_pd(f.col_comoment[a]), sa = _mm512_set1_pd(f.col_sum[a]);
    for (size_t v = 0; v < V; ++v) {
        const size_t q = p + L * v, c = b + L * v;
        const __m512d mb = _mm512_loadu_pd(f.col_centre + c);
        const __mmask8 fresh = _mm512_cmp_pd_mask(_mm512_loadu_pd(f.n + q), zero, _CMP_EQ_OQ);
        const __m512d cx = _mm512_mask_mov_pd(_mm512_loadu_pd(f.cx + q), fresh, ma);
        const __m512d cy = _mm512_mask_mov_pd(_mm512_loadu_pd(f.cy + q), fresh, mb);
        merge_avx512(f, q, 0xFF, cx, cy, nb, _mm512_add_pd(_mm512_sub_pd(ma, cx), ga),
                     _mm512_add_pd(_mm512_sub_pd(mb, cy), _mm512_loadu_pd(f.col_gap + c)), ca,
                     _mm512_loadu_pd(f.col_comoment + c),
                     _mm512_sub_pd(dot[v], _mm512_mul_pd(sa, _mm512_loadu_pd(f.col_gap + c))));
    }
}

// Stores centres (cx, cy) and merge_comoments's result in the lanes whose `keep` bits are all ones.
__attribute__((target("avx2"), always_inline)) inline void merge_avx2(const FlushArgs& f, size_t p, __m256d keep,
                                                                      __m256d cx, __m256d cy, __m256d nb, __m256d px,
                                                                      __m256d py, __m256d bxx, __m256d byy,
                                                                      __m256d bxy) {
    const __m256d n = _mm256_loadu_pd(f.n + p), ox = _mm256_loadu_pd(f.ox + p), oy = _mm256_loadu_pd(f.oy + p);
    const __m256d total = _mm256_add_pd(n, nb);
    const __m256d dx = _mm256_sub_pd(px, ox);
    const __m256d dy = _mm256_sub_pd(py, oy);
    const __m256d w = _mm256_div_pd(nb, total);
    const __m256d fw = _mm256_mul_pd(n, w);
    _mm256_storeu_pd(f.cx + p, _mm256_blendv_pd(_mm256_loadu_pd(f.cx + p), cx, keep));
    _mm256_storeu_pd(f.cy + p, _mm256_blendv_pd(_mm256_loadu_pd(f.cy + p), cy, keep));
    _mm256_storeu_pd(f.ox + p, _mm256_blendv_pd(ox, _mm256_add_pd(ox, _mm256_mul_pd(dx, w)), keep));
    _mm256_storeu_pd(f.oy + p, _mm256_blendv_pd(oy, _mm256_add_pd(oy, _mm256_mul_pd(dy, w)), keep));
    const __m256d cxx = _mm256_add_pd(bxx, _mm256_mul_pd(_mm256_mul_pd(dx, dx), fw));
    const __m256d cyy = _mm256_add_pd(byy, _mm256_mul_pd(_mm256_mul_pd(dy, dy), fw));
    const __m256d cxy = _mm256_add_pd(bxy, _mm256_mul_pd(_mm256_mul_pd(dx, dy), fw));
    const __m256d oxx = _mm256_loadu_pd(f.cxx + p), oyy = _mm256_loadu_pd(f.cyy + p), oxy = _mm256_loadu_pd(f.cxy + p);
    _mm256_storeu_pd(f.cxx + p, _mm256_blendv_pd(oxx, _mm256_add_pd(oxx, cxx), keep));
    _mm256_storeu_pd(f.cyy + p, _mm256_blendv_pd(oyy, _mm256_add_pd(oyy, cyy), keep));
    _mm256_storeu_pd(f.cxy + p, _mm256_blendv_pd(oxy, _mm256_add_pd(oxy, cxy), keep));
    _mm256_storeu_pd(f.n + p, _mm256_blendv_pd(n, total, keep));
}

__attribute__((target("avx2"), always_inline)) inline void masked_run_avx2(const FlushArgs& f, size_t a, size_t b,
                                                                           size_t p) {
    constexpr size_t V = 2, L = 4;
    const double* mask_bits = reinterpret_cast<const double*>(f.present);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    const __m256d real = _mm256_set1_pd(static_cast<double>(f.used - b));  // lanes before the last slot
    __m256d cx[V], cy[V], open[V];
    bool any_open = false;
    for (size_t v = 0; v < V; ++v) {
        cx[v] = _mm256_loadu_pd(f.cx + p + L * v);
        cy[v] = _mm256_loadu_pd(f.cy + p + L * v);
        const __m256d lanes =
            _mm256_cmp_pd(_mm256_add_pd(lane, _mm256_set1_pd(static_cast<double>(L * v))), real, _CMP_LT_OQ);
        open[v] = _mm256_and_pd(lanes, _mm256_cmp_pd(_mm256_loadu_pd(f.n + p + L * v), zero, _CMP_EQ_OQ));
        any_open |= _mm256_movemask_pd(open[v]) != 0;
    }
    if (any_open) {
        // Pairs without rows take their first shared row of the block as centre.
        for (size_t r = 0; r < f.rows; ++r) {
            const double* u = f.staged + r * f.stride;
            const double* m = mask_bits + r * f.stride;
            const __m256d ua = _mm256_broadcast_sd(u + a);
            const __m256d ma = _mm256_broadcast_sd(m + a);
            for (size_t v = 0; v < V; ++v) {
                const __m256d take = _mm256_and_pd(open[v], _mm256_and_pd(ma, _mm256_loadu_pd(m + b + L * v)));
                cx[v] = _mm256_blendv_pd(cx[v], ua, take);
                cy[v] = _mm256_blendv_pd(cy[v], _mm256_loadu_pd(u + b + L * v), take);
                open[v] = _mm256_andnot_pd(take, open[v]);
            }
        }
    }
    __m256d bx[V], by[V];
    for (size_t v = 0; v < V; ++v) {
        bx[v] = _mm256_add_pd(cx[v], _mm256_loadu_pd(f.ox + p + L * v));
        by[v] = _mm256_add_pd(cy[v], _mm256_loadu_pd(f.oy + p + L * v));
    }
    __m256d nb[V], su[V], sv[V], suu[V], svv[V], suv[V];
    for (size_t v = 0; v < V; ++v) nb[v] = su[v] = sv[v] = suu[v] = svv[v] = suv[v] = zero;
    for (size_t r = 0; r < f.rows; ++r) {
        const double* u = f.staged + r * f.stride;
        const double* m = mask_bits + r * f.stride;
        const __m256d ua = _mm256_broadcast_sd(u + a);
        const __m256d ma = _mm256_broadcast_sd(m + a);
        for (size_t v = 0; v < V; ++v) {
            const __m256d both = _mm256_and_pd(ma, _mm256_loadu_pd(m + b + L * v));
            const __m256d x = _mm256_and_pd(_mm256_sub_pd(ua, bx[v]), both);
            const __m256d y = _mm256_and_pd(_mm256_sub_pd(_mm256_loadu_pd(u + b + L * v), by[v]), both);
            nb[v] = _mm256_add_pd(nb[v], _mm256_and_pd(one, both));
            su[v] = _mm256_add_pd(su[v], x);
            sv[v] = _mm256_add_pd(sv[v], y);
            suu[v] = _mm256_add_pd(suu[v], _mm256_mul_pd(x, x));
            svv[v] = _mm256_add_pd(svv[v], _mm256_mul_pd(y, y));
            suv[v] = _mm256_add_pd(suv[v], _mm256_mul_pd(x, y));
        }
    }
    for (size_t v = 0; v < V; ++v) {
        const __m256d seen = _mm256_cmp_pd(nb[v], zero, _CMP_GT_OQ);
        if (_mm256_movemask_pd(seen) == 0) continue;
        // fold_block, lane by lane.
        const __m256d gx = _mm256_div_pd(su[v], nb[v]);
        const __m256d gy = _mm256_div_pd(sv[v], nb[v]);
        merge_avx2(f, p + L * v, seen, cx[v], cy[v], nb[v], _mm256_add_pd(_mm256_sub_pd(bx[v], cx[v]), gx),
                   _mm256_add_pd(_mm256_sub_pd(by[v], cy[v]), gy), _mm256_sub_pd(suu[v], _mm256_mul_pd(su[v], gx)),
                   _mm256_sub_pd(svv[v], _mm256_mul_pd(sv[v], gy)), _mm256_sub_pd(suv[v], _mm256_mul_pd(su[v], gy)));
    }
}

__attribute__((target("avx2"), always_inline)) inline void dense_run_avx2(const FlushArgs& f, size_t a, size_t b,
                                                                          size_t p) {
    constexpr size_t V = 2, L = 4;
    __m256d dot[V];
    for (size_t v = 0; v < V; ++v) dot[v] = _mm256_setzero_pd();
    for (size_t r = 0; r < f.rows; ++r) {
        const double* u = f.staged + r * f.stride;
        const __m256d ua = _mm256_broadcast_sd(u + a);
        for (size_t v = 0; v < V; ++v) {
            dot[v] = _mm256_add_pd(dot[v], _mm256_mul_pd(ua, _mm256_loadu_pd(u + b + L * v)));
        }
    }
    // dense_pair's merge, lane by lane.
    const __m256d zero = _mm256_setzero_pd();
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d nb = _mm256_set1_pd(static_cast<double>(f.rows));
    const __m256d ma = _mm256_set1_pd(f.col_centre[a]), ga = _mm256_set1_pd(f.col_gap[a]);
    const __m256d ca = _mm256_set1_pd(f.col_comoment[a]), sa = _mm256_set1_pd(f.col_sum[a]);
    for (size_t v = 0; v < V; ++v) {
        const size_t q = p + L * v, c = b + L * v;
        const __m256d mb = _mm256_loadu_pd(f.col_centre + c);
        const __m256d fresh = _mm256_cmp_pd(_mm256_loadu_pd(f.n + q), zero, _CMP_EQ_OQ);
        const __m256d cx = _mm256_blendv_pd(_mm256_loadu_pd(f.cx + q), ma, fresh);
        const __m256d cy = _mm256_blendv_pd(_mm256_loadu_pd(f.cy + q), mb, fresh);
        merge_avx2(f, q, all, cx, cy, nb, _mm256_add_pd(_mm256_sub_pd(ma, cx), ga),
                   _mm256_add_pd(_mm256_sub_pd(mb, cy), _mm256_loadu_pd(f.col_gap + c)), ca,
                   _mm256_loadu_pd(f.col_comoment + c),
                   _mm256_sub_pd(dot[v], _mm256_mul_pd(sa, _mm256_loadu_pd(f.col_gap + c))));
    }
}

__attribute__((target("avx512f"))) void flush_masked_avx512(const FlushArgs& f) {
    for (size_t a = 0; a + 1 < f.used; ++a) {
        const size_t base = PairTable::pair_index(f.stride, a, a + 1) - (a + 1);
        size_t b = a + 1;
        for (; b + 32 <= f.used; b += 32) masked_run_avx512<4>(f, a, b, base + b);
        for (; b < f.used; b += 8) masked_run_avx512<1>(f, a, b, base + b);
    }
}

__attribute__((target("avx512f"))) void flush_dense_avx512(const FlushArgs& f) {
    centre_columns(f);
    for (size_t a = 0; a + 1 < f.used; ++a) {
        const size_t base = PairTable::pair_index(f.stride, a, a + 1) - (a + 1);
        size_t b = a + 1;
        for (; b + 32 <= f.used; b += 32) dense_run_avx512<4>(f, a, b, base + b);
        for (; b < f.used; b += 8) dense_run_avx512<1>(f, a, b, base + b);
    }
}

__attribute__((target("avx2"))) void flush_masked_avx2(const FlushArgs& f) {
    for (size_t a = 0; a + 1 < f.used; ++a) {
        const size_t base = PairTable::pair_index(f.stride, a, a + 1) - (a + 1);
        for (size_t b = a + 1; b < f.used; b += 8) masked_run_avx2(f, a, b, base + b);
    }
}

__attribute__((target("avx2"))) void flush_dense_avx2(const FlushArgs& f) {
    centre_columns(f);
    for (size_t a = 0; a + 1 < f.used; ++a) {
        const size_t base = PairTable::pair_index(f.stride, a, a + 1) - (a + 1);
        for (size_t b = a + 1; b < f.used; b += 8) dense_run_avx2(f, a, b, base + b);
    }
}

// Kernels are chosen once at run time, so one build runs on any x86-64 (no ifunc:
// its resolver would run before a sanitizer runtime is up).
template <typename Kernel>
Kernel pick_kernel(PairKernels widest, Kernel avx512, Kernel avx2, Kernel generic) {
    __builtin_cpu_init();
    if (widest == PairKernels::GENERIC) return generic;
    if (widest == PairKernels::BEST && __builtin_cpu_supports("avx512f")) return avx512;
    if (__builtin_cpu_supports("avx2")) return avx2;
    return generic;
}

using FlushKernel = void (*)(const FlushArgs&);
FlushKernel flush_masked =
    pick_kernel<FlushKernel>(PairKernels::BEST, flush_masked_avx512, flush_masked_avx2, flush_masked_generic);
FlushKernel flush_dense =
    pick_kernel<FlushKernel>(PairKernels::BEST, flush_dense_avx512, flush_dense_avx2, flush_dense_generic);

}  // namespace

void cap_pair_kernels(PairKernels widest) {
    flush_masked = pick_kernel<FlushKernel>(widest, flush_masked_avx512, flush_masked_avx2, flush_masked_generic);
    flush_dense = pick_kernel<FlushKernel>(widest, flush_dense_avx512, flush_dense_avx2, flush_dense_generic);
}

void PairTable::flush() {
    if (row_in_block_ == 0) return;
    double* const col = scratch_.data();
    const FlushArgs args{row_in_block_,   used_,          stride_,         staged_.get(), present_.get(),
                         count_.get(),    centre_x_.get(), centre_y_.get(), offset_x_.get(), offset_y_.get(),
                         c_xx_.get(),     c_yy_.get(),     c_xy_.get(),     col,             col + stride_,
                         col + 2 * stride_, col + 3 * stride_};
    if (block_dense_)
        flush_dense(args);
    else
        flush_masked(args);
    block_dense_ = true;
    // Staged values of absent cells are masked out, so only the presence bits are reset.
    std::fill(present_.get(), present_.get() + row_in_block_ * stride_, 0);
    row_in_block_ = 0;
}

void PairTable::merge_into(PairSumsMatrix& matrix) const {
    for (size_t a = 0; a < used_; ++a) {
        for (size_t b = a + 1; b < used_; ++b) {
            const size_t p = pair_index(stride_, a, b);
            if (count_[p] == 0.0) continue;
            const PairSums s{static_cast<int64_t>(count_[p]), centre_x_[p], centre_y_[p], offset_x_[p], offset_y_[p],
                             c_xx_[p],   c_yy_[p],   c_xy_[p]};
            const int32_t ma = matrix.member_of[static_cast<size_t>(column_of_slot_[a])];
            const int32_t mb = matrix.member_of[static_cast<size_t>(column_of_slot_[b])];
            if (ma < 0 || mb < 0) continue;
            if (ma < mb)
                matrix.at(static_cast<size_t>(ma), static_cast<size_t>(mb)).merge(s);
            else
                matrix.at(static_cast<size_t>(mb), static_cast<size_t>(ma)).merge(s.swapped());
        }
    }
}

}  // namespace ostra
