#include "csv/value_classifier.hpp"

#include <charconv>
#include <cstdlib>

namespace ostra {

std::optional<double> bool_value(const char* s, size_t n) {
    auto is = [&](const char* word) { return std::memcmp(s, word, n) == 0; };
    switch (n) {
        case 2:
            if (is("no") || is("No") || is("NO")) return 0.0;
            break;
        case 3:
            if (is("yes") || is("Yes") || is("YES")) return 1.0;
            break;
        case 4:
            if (is("true") || is("True") || is("TRUE")) return 1.0;
            break;
        case 5:
            if (is("false") || is("False") || is("FALSE")) return 0.0;
            break;
        default: break;
    }
    return std::nullopt;
}

ValueKind classify_value(const char* s, size_t n) {
    if (bool_value(s, n)) return KIND_BOOL;
    size_t i = (n > 0 && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i < n) {
        size_t j = i;
        while (j < n && static_cast<unsigned char>(s[j] - '0') < 10) ++j;
        if (j == n) return KIND_INT;
    }
    double v;
    if (parse_number(s, n, v)) return KIND_FLOAT;
    return KIND_STR;
}

namespace {

constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool parse_with_strtod(const char* s, size_t n, double& out) {
    char buffer[MAX_NUMBER_TEXT + 1];
    std::memcpy(buffer, s, n);
    buffer[n] = '\0';
    char* end = nullptr;
    const double v = std::strtod(buffer, &end);
    if (end != buffer + n) return false;
    out = v;
    return true;
}

}  // namespace

bool parse_number(const char* s, size_t n, double& out) {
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
    if (digits == 0) return parse_with_strtod(s, n, out);
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool exp_negative = false;
        if (q < end && (*q == '+' || *q == '-')) exp_negative = *q++ == '-';
        if (q == end || !is_digit(*q)) return parse_with_strtod(s, n, out);
        int e = 0;
        for (; q < end && is_digit(*q); ++q) {
            if (e < 100000) e = e * 10 + (*q - '0');
        }
        exponent += exp_negative ? -e : e;
        p = q;
    }
    if (p != end) return parse_with_strtod(s, n, out);

    if (digits <= 19) {
        // Exact fast path: a mantissa below 2^53 and a power of ten that is exact in
        // a double give a single correctly rounded operation, as strtod would.
        if (mantissa < (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
            double v = static_cast<double>(mantissa);
            v = exponent < 0 ? v / EXACT_POWERS_OF_TEN[-exponent] : v * EXACT_POWERS_OF_TEN[exponent];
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
    return parse_with_strtod(s, n, out);
}

}  // namespace ostra
