/*
 * Builds the same pair kernels three times, for AVX-512, AVX2 and plain x86-64, and picks one
 * build at run time. Each namespace supplies a vector type Wide, a one-double type Narrow and the
 * constants TA and NV, then includes the shared kernel source, which compiles against those names.
 * The results go into one table per set, and a static pointer, chosen from the CPU's features at
 * start-up and movable by a later cap, leads callers to one of them. exact_pair stands apart: it
 * is scalar code that folds a block into one pair's running co-moments without going through a
 * table.
 */
#include "stats/pair_kernels.hpp"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "stats/pair_table.hpp"

// Each instruction set compiles pair_kernels.inc in its own target region, so one build
// runs on any x86-64 and picks its kernels at run time (no ifunc: its resolver would run
// before a sanitizer runtime is up). Only the explicit fused multiply-adds of the product
// and list sums differ between sets; the bound of pair_kernels.hpp holds for all.
#if defined(__clang__)
#define OSTRA_TARGET_BEGIN(features) \
    _Pragma(OSTRA_PRAGMA_TEXT(clang attribute push(__attribute__((target(features))), apply_to = function)))
// Each begin needs its end: a region left open would compile the code after it, the generic
// kernels included, for instructions the CPU may lack.
#define OSTRA_TARGET_END _Pragma("clang attribute pop")
#else
#define OSTRA_TARGET_BEGIN(features) _Pragma("GCC push_options") _Pragma(OSTRA_PRAGMA_TEXT(GCC target(features)))
#define OSTRA_TARGET_END _Pragma("GCC pop_options")
#endif
#define OSTRA_PRAGMA_TEXT(x) #x

namespace ostra {

// Folds the rows of block f where both a and b are present into the state of pair (a, b). One pass
// sums the deviations from a fixed point near the mean, and the block's moments are then merged
// with those of the earlier blocks.
void exact_pair(const FoldBlock& f, PairState& st, size_t a, size_t b) {
    const size_t p = st.index(a, b);
    const size_t at = staged_cell(a, 0, f.group_stride), bt = staged_cell(b, 0, f.group_stride);
    const double* xa = f.values + at;
    const double* xb = f.values + bt;
    const uint8_t* pa = f.present + at;
    const uint8_t* pb = f.present + bt;
    double cx = st.cx[p], cy = st.cy[p];
    // A pair with no rows yet has no centre, so the first row with both values supplies it. The
    // choice stays in locals until the block is known to have such a row.
    if (st.n[p] == 0.0) {
        for (size_t k = 0; k < f.rows; ++k) {
            const size_t r = staged_cell(0, k, f.group_stride);
            if (pa[r] & pb[r]) {
                cx = xa[r];
                cy = xb[r];
                break;
            }
        }
    }
    // About the pair's running mean, rounded: the corrected co-moments keep their digits
    // (see PairSums), and the block's mean lies (bx - cx) + su / nb from the centre.
    const double bx = cx + st.ox[p], by = cy + st.oy[p];
    double nb = 0.0, su = 0.0, sv = 0.0, suu = 0.0, svv = 0.0, suv = 0.0;
    for (size_t k = 0; k < f.rows; ++k) {
        const size_t r = staged_cell(0, k, f.group_stride);
        if (!(pa[r] & pb[r])) continue;
        const double u = xa[r] - bx;
        const double v = xb[r] - by;
        nb += 1.0;
        su += u;
        sv += v;
        suu += u * u;
        svv += v * v;
        suv += u * v;
    }
    // With no shared row the divisions below would be 0 / 0; returning here also leaves the pair's
    // state as it was.
    if (nb == 0.0) return;
    st.cx[p] = cx;
    st.cy[p] = cy;
    // The block's means relative to (bx, by). They also correct the sums, so the base point need
    // not be the mean: deviations 0, 1 and 5 give su 6, suu 26 and gx 2, and 26 - 6 * 2 = 14 is
    // the sum of squares about their mean.
    const double gx = su / nb;
    const double gy = sv / nb;
    // The block's mean is passed as a distance from the centre cx. It uses bx - cx, not st.ox[p],
    // because the deviations were taken from bx after its rounding.
    merge_comoments(st.n[p], st.ox[p], st.oy[p], st.cxx[p], st.cyy[p], st.cxy[p], nb, (bx - cx) + gx,
                    (by - cy) + gy, suu - su * gx, svv - sv * gy, suv - su * gy);
}

namespace {

// One double: the lanes after the last whole vector, and the generic kernels.
#define OSTRA_NARROW_OPS(fused)                                                              \
    struct Narrow {                                                                          \
        using T = double;                                                                    \
        using K = bool;                                                                      \
        [[maybe_unused]] static constexpr size_t L = 1;                                      \
        static T load(const double* p) { return *p; }                                        \
        static void store(double* p, T v) { *p = v; }                                        \
        static T set1(double x) { return x; }                                                \
        static T zero() { return 0.0; }                                                      \
        static T add(T a, T b) { return a + b; }                                             \
        static T sub(T a, T b) { return a - b; }                                             \
        static T mul(T a, T b) { return a * b; }                                             \
        static T div(T a, T b) { return a / b; }                                             \
        static T sqrt(T a) { return __builtin_sqrt(a); }                                     \
        static T max(T a, T b) { return a > b ? a : b; }                                     \
        static T abs(T a) { return __builtin_fabs(a); }                                      \
        static T fma(T a, T b, T c) { return fused; }                                        \
        static K le(T a, T b) { return a <= b; }                                             \
        static K gt(T a, T b) { return a > b; }                                              \
        static K eq(T a, T b) { return a == b; }                                             \
        static K both(K a, K b) { return a && b; }                                           \
        static K either(K a, K b) { return a || b; }                                         \
        static K but_not(K a, K b) { return a && !b; }                                       \
        static T select(K k, T yes, T no) { return k ? yes : no; }                           \
        static unsigned bits(K k) { return k ? 1u : 0u; }                                    \
        static T bytes(const uint8_t* p) { return static_cast<double>(*p); }                 \
    };

// GCC 12 takes the undefined pass-through operand of its AVX-512 intrinsics
// (_mm512_undefined_pd) for an uninitialised read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace avx512 {
// The region opens before Wide, since the intrinsics can be inlined only into functions compiled
// for the same features. The namespace keeps this build's functions distinct from the same-named
// ones of the other two.
OSTRA_TARGET_BEGIN("avx512f,avx2,fma")
struct Wide {
    using T = __m512d;
    using K = __mmask8;
    static constexpr size_t L = 8;
    static T load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, T v) { _mm512_storeu_pd(p, v); }
    static T set1(double x) { return _mm512_set1_pd(x); }
    static T zero() { return _mm512_setzero_pd(); }
    static T add(T a, T b) { return _mm512_add_pd(a, b); }
    static T sub(T a, T b) { return _mm512_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm512_mul_pd(a, b); }
    static T div(T a, T b) { return _mm512_div_pd(a, b); }
    static T sqrt(T a) { return _mm512_sqrt_pd(a); }
    // When either operand is NaN the instruction returns b, as does a > b ? a : b in Narrow, so
    // the operand order matters and whole vectors agree with the leftover lanes.
    static T max(T a, T b) { return _mm512_max_pd(a, b); }
    static T abs(T a) { return _mm512_abs_pd(a); }
    static T fma(T a, T b, T c) { return _mm512_fmadd_pd(a, b, c); }
    // The ordered compares are false when a lane is NaN, like the scalar operators in Narrow.
    static K le(T a, T b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static K gt(T a, T b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static K eq(T a, T b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static K both(K a, K b) { return static_cast<K>(a & b); }
    static K either(K a, K b) { return static_cast<K>(a | b); }
    static K but_not(K a, K b) { return static_cast<K>(a & ~b); }
    // The blend takes its last operand where the mask bit is set, hence no before yes.
    static T select(K k, T yes, T no) { return _mm512_mask_blend_pd(k, no, yes); }
    static unsigned bits(K k) { return k; }
    // Reads exactly 8 bytes, one a lane, and widens them unsigned through 32-bit integers to
    // doubles.
    static T bytes(const uint8_t* p) {
        return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
};
// The leftover lanes fuse as the whole vectors do, so a column's rounding does not depend on which
// of the two handles it.
OSTRA_NARROW_OPS(__builtin_fma(a, b, c))
constexpr size_t TA = 8, NV = 3;
#include "stats/pair_kernels.inc"
OSTRA_TARGET_END
}  // namespace avx512
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace avx2 {
OSTRA_TARGET_BEGIN("avx2,fma")
struct Wide {
    using T = __m256d;
    using K = __m256d;
    // Masks here are whole vectors, with every bit of a lane set or clear, where the AVX-512 set
    // has one bit a lane; the kernels reach both through the same K operations.
    static constexpr size_t L = 4;
    static T load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, T v) { _mm256_storeu_pd(p, v); }
    static T set1(double x) { return _mm256_set1_pd(x); }
    static T zero() { return _mm256_setzero_pd(); }
    static T add(T a, T b) { return _mm256_add_pd(a, b); }
    static T sub(T a, T b) { return _mm256_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm256_mul_pd(a, b); }
    static T div(T a, T b) { return _mm256_div_pd(a, b); }
    static T sqrt(T a) { return _mm256_sqrt_pd(a); }
    static T max(T a, T b) { return _mm256_max_pd(a, b); }
    // -0.0 has only the sign bit set, and andnot clears that bit in a.
    static T abs(T a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static T fma(T a, T b, T c) { return _mm256_fmadd_pd(a, b, c); }
    static K le(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static K gt(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static K eq(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static K both(K a, K b) { return _mm256_and_pd(a, b); }
    static K either(K a, K b) { return _mm256_or_pd(a, b); }
    // andnot inverts its first operand, so b goes first to give a and not b.
    static K but_not(K a, K b) { return _mm256_andnot_pd(b, a); }
    static T select(K k, T yes, T no) { return _mm256_blendv_pd(no, yes, k); }
    // Gathers the lanes' sign bits, lane 0 in bit 0, giving the same layout as the AVX-512 mask.
    static unsigned bits(K k) { return static_cast<unsigned>(_mm256_movemask_pd(k)); }
    static T bytes(const uint8_t* p) {
        // Four bytes are copied out, so nothing past the fourth lane is read and p needs no
        // alignment.
        int32_t four;
        std::memcpy(&four, p, sizeof four);
        return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
    }
};
OSTRA_NARROW_OPS(__builtin_fma(a, b, c))
constexpr size_t TA = 4, NV = 3;
#include "stats/pair_kernels.inc"
OSTRA_TARGET_END
}  // namespace avx2

namespace generic {
// Without fused multiply-adds: a multiply and an add, as -ffp-contract=off leaves them.
OSTRA_NARROW_OPS(a * b + c)
using Wide = Narrow;
// Wide is Narrow here, so a vector is a single lane, and this set passes its own NV of 8 where the
// other two pass 3.
constexpr size_t TA = 4, NV = 8;
#include "stats/pair_kernels.inc"
}  // namespace generic

// The initialisers are positional: the three tables must keep the same order, that of
// PairKernelSet's members. Sizes and functions travel together, so a caller should take both from
// one table.
const PairKernelSet AVX512_KERNELS{avx512::TA,          avx512::PW,        avx512::BAND,
                                   avx512::scratch_doubles, avx512::fold_band, avx512::shift_columns,
                                   avx512::screen_tile};
const PairKernelSet AVX2_KERNELS{avx2::TA,        avx2::PW,          avx2::BAND,       avx2::scratch_doubles,
                                 avx2::fold_band, avx2::shift_columns, avx2::screen_tile};
const PairKernelSet GENERIC_KERNELS{generic::TA,        generic::PW,            generic::BAND,
                                    generic::scratch_doubles, generic::fold_band, generic::shift_columns,
                                    generic::screen_tile};

// Gives the widest set that is within the cap and that the CPU supports. A cap above the CPU's
// means falls through to the next test: on a CPU without AVX-512, BEST gives AVX2, or the generic
// set if AVX2 or FMA is missing. The explicit init is needed because the first call runs during
// static initialisation, perhaps before the runtime has filled in the CPU's features.
const PairKernelSet* pick_kernels(PairKernels widest) {
    __builtin_cpu_init();
    if (widest == PairKernels::GENERIC) return &GENERIC_KERNELS;
    if (widest == PairKernels::BEST && __builtin_cpu_supports("avx512f")) return &AVX512_KERNELS;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &AVX2_KERNELS;
    return &GENERIC_KERNELS;
}

// Set during this unit's static initialisation and null before it, so initialisers in other units
// must not rely on pair_kernels().
const PairKernelSet* picked = pick_kernels(PairKernels::BEST);

}  // namespace

// The tables live as long as the program, so a reference kept across a later cap stays valid and
// still names the earlier set.
const PairKernelSet& pair_kernels() { return *picked; }

// Picks afresh from the CPU's features, so a later call with BEST lifts an earlier cap. The
// pointer is a plain variable: call this while no other thread is asking for the kernels.
void cap_pair_kernels(PairKernels widest) { picked = pick_kernels(widest); }

}  // namespace ostra
