#pragma once
// Decimal text to double, exactly as strtod reads it under the C locale: plain decimals
// that fit a 64-bit mantissa and an exact power of ten take one correctly rounded
// operation, the rest from_chars or strtod itself.

#include <charconv>
#include <cstddef>
#include <cstdint>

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
