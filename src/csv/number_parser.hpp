#pragma once
// Decimal text to double, exactly as strtod reads it under the C locale: plain decimals
// that fit a 64-bit mantissa and an exact power of ten take one correctly rounded
// operation, the rest from_chars or strtod itself.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostra {

inline constexpr size_t MAX_NUMBER_TEXT = 63;

/// The field as strtod reads it under the C locale, accepted only when the whole field is
/// consumed and it has 1 to MAX_NUMBER_TEXT bytes. Gives strtod's exact value. Does not
/// allocate.
bool parse_number(const char* s, size_t n, double& out);

namespace number_detail {

inline constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// strtod on a NUL-terminated copy of the n (at most MAX_NUMBER_TEXT) bytes; false unless
/// all of them are consumed.
bool parse_with_strtod(const char* s, size_t n, double& out);

/// An optional sign, then one or more digits and nothing else.
bool is_int_text(const char* s, size_t n);

}  // namespace number_detail

/// Bytes parse_short_decimal reads up to a field's end, before the field when it is shorter.
inline constexpr size_t SHORT_DECIMAL_BYTES = 16;

/// A field of at most SHORT_DECIMAL_BYTES bytes that ends at `end` and is an optional '-',
/// then 1 to 15 digits with at most one '.' among or around them, read without a branch per
/// byte: its value and whether it is int text, exactly as parse_number_text gives them.
/// False for any other field, which parse_number_text then reads. Reads the
/// SHORT_DECIMAL_BYTES bytes before `end` whatever `n` is: the caller vouches that they are
/// readable. Does not allocate.
__attribute__((always_inline)) inline bool parse_short_decimal(const char* end, size_t n, double& out,
                                                               bool& int_text) {
#if defined(__SSE2__)
    if (n == 0 || n > SHORT_DECIMAL_BYTES) return false;
    // The field's bytes lie at the top of the vector, its last digit in byte 15, so its digits
    // are already in their places below; the bytes before it are masked off.
    const size_t lead = SHORT_DECIMAL_BYTES - n;  // vector bytes before the field
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - SHORT_DECIMAL_BYTES));
    const __m128i in_field = _mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(lead - 1)));
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values), in_field);
    const uint32_t digit_bits = static_cast<uint32_t>(_mm_movemask_epi8(is_digit));
    const uint32_t point_bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    const uint32_t negative = end[-static_cast<ptrdiff_t>(n)] == '-';
    const uint32_t body = (0xFFFFu << lead) & ~(negative << lead) & 0xFFFFu;  // the field less its sign
    const uint32_t other = body & ~digit_bits;                                  // the point, if any
    // Digits: the field less its sign and its point, when those are all it holds besides.
    const size_t digits = n - negative - (other != 0);
    if ((other & ~point_bits) != 0 || (other & (other - 1)) != 0 || digits - 1 >= 15) return false;

    // The digits' values; the sign, the point and the bytes before the field read 0.
    __m128i kept = _mm_and_si128(values, is_digit);
    int exponent = 0;
    if (other != 0) {
        // The point leaves: the digits before it move up a place.
        const int point = __builtin_ctz(other);
        const __m128i after = _mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(point)));
        kept = _mm_or_si128(_mm_and_si128(after, kept), _mm_andnot_si128(after, _mm_slli_si128(kept, 1)));
        exponent = point + 1 - static_cast<int>(SHORT_DECIMAL_BYTES);
    }
    // Sixteen digit places, the most significant in byte 0: eight digits at a time, pairwise.
    auto eight_digits = [](uint64_t v) {
        v = (v * 2561) >> 8 & 0x00FF00FF00FF00FFull;
        v = (v * 6553601) >> 16 & 0x0000FFFF0000FFFFull;
        return (v * 42949672960001ull) >> 32;
    };
    const uint64_t high = static_cast<uint64_t>(_mm_cvtsi128_si64(kept));
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(kept, kept)));
    const uint64_t mantissa = eight_digits(high) * 100000000 + eight_digits(low);
    // Below 2^53 and divided by an exact power of ten: one correctly rounded operation, the
    // value parse_number_text's fast path gives (it multiplies by 1 where this divides).
    double v = static_cast<double>(mantissa) / number_detail::EXACT_POWERS_OF_TEN[-exponent];
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    b ^= static_cast<uint64_t>(negative) << 63;
    std::memcpy(&out, &b, sizeof b);
    int_text = other == 0;
    return true;
#else
    (void)end, (void)n, (void)out, (void)int_text;
    return false;
#endif
}

/// parse_number, also telling whether the text is int text (an optional sign and digits
/// only); `int_text` is only meaningful when the parse succeeds. Inlined into its callers:
/// the value classifier runs it once per numeric field.
__attribute__((always_inline)) inline bool parse_number_text(const char* s, size_t n, double& out, bool& int_text) {
    int_text = false;
    if (n == 0 || n > MAX_NUMBER_TEXT) return false;
    // Plain decimals: [-]digits[.digits][(e|E)[+|-]digits] with at least one digit
    // in the mantissa. Anything else (white space, '+', hex, words) goes to strtod.
    auto is_digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    const char* p = s;
    const char* const end = s + n;
    const bool negative = *p == '-';
    p += negative;
    // Up to 19 digits fit in 64 bits; with more the mantissa wraps and is not used.
    uint64_t mantissa = 0;
    const char* const int_start = p;
    while (p < end && is_digit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    size_t digits = static_cast<size_t>(p - int_start);
    int exponent = 0;
    if (p < end && *p == '.') {
        const char* const frac_start = ++p;
        while (p < end && is_digit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        digits += static_cast<size_t>(p - frac_start);
        exponent = -static_cast<int>(p - frac_start);
    }
    if (digits == 0) {
        // strtod takes only white space, a sign, a digit, a point or the start of "inf" or
        // "nan" first; anything else (every bool token, most words) is refused here cheaply.
        switch (s[0]) {
            case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
            case '+': case '-': case '.': case 'i': case 'I': case 'n': case 'N':
                break;
            default:
                if (!is_digit(s[0])) return false;
        }
        int_text = number_detail::is_int_text(s, n);  // "+7": a sign this loop does not take
        return number_detail::parse_with_strtod(s, n, out);
    }
    const bool plain_integer = p == end && p - int_start == static_cast<ptrdiff_t>(digits);
    int_text = plain_integer;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool exp_negative = false;
        if (q < end && (*q == '+' || *q == '-')) exp_negative = *q++ == '-';
        if (q == end || !is_digit(*q)) return number_detail::parse_with_strtod(s, n, out);
        int e = 0;
        for (; q < end && is_digit(*q); ++q) {
            if (e < 100000) e = e * 10 + (*q - '0');
        }
        exponent += exp_negative ? -e : e;
        p = q;
    }
    if (p != end) return number_detail::parse_with_strtod(s, n, out);

    if (digits <= 19) {
        // Exact fast path: a mantissa below 2^53 and a power of ten that is exact in
        // a double give a single correctly rounded operation, as strtod would.
        if (mantissa < (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
            double v = static_cast<double>(mantissa);
            v = exponent < 0 ? v / number_detail::EXACT_POWERS_OF_TEN[-exponent] : v * number_detail::EXACT_POWERS_OF_TEN[exponent];
            out = negative ? -v : v;
            return true;
        }
        if (mantissa == 0) {
            out = negative ? -0.0 : 0.0;
            return true;
        }
    }
    double v;
    const auto result = std::from_chars(s, end, v);
    if (result.ec == std::errc() && result.ptr == end) {
        out = v;
        return true;
    }
    // Overflow to infinity and underflow to denormals or zero: strtod's own result.
    return number_detail::parse_with_strtod(s, n, out);
}


}  // namespace ostra
