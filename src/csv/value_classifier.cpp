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
    double v;
    switch (classify_field(s, n, v)) {
        case FieldClass::BOOL: return KIND_BOOL;
        case FieldClass::INT: return KIND_INT;
        case FieldClass::FLOAT: return KIND_FLOAT;
        default: return KIND_STR;
    }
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

bool is_int_text(const char* s, size_t n) {
    size_t i = (n > 0 && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == n) return false;
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(s[i] - '0') >= 10) return false;
    }
    return true;
}

// parse_number, also telling whether the text is int text; `int_text` is only
// meaningful when the parse succeeds. Inlined into both callers: classify_field runs
// once per numeric field.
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
        int_text = is_int_text(s, n);  // "+7": a sign this loop does not take
        return parse_with_strtod(s, n, out);
    }
    const bool plain_integer = p == end && p - int_start == static_cast<ptrdiff_t>(digits);
    int_text = plain_integer;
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

}  // namespace

bool parse_number(const char* s, size_t n, double& out) {
    bool int_text;
    return parse_number_text(s, n, out, int_text);
}

FieldClass classify_field(const char* s, size_t n, double& value) {
    // Numbers first: no bool token parses as a number, and numbers are what numeric
    // columns hold on almost every row.
    bool int_text;
    if (parse_number_text(s, n, value, int_text)) return int_text ? FieldClass::INT : FieldClass::FLOAT;
    if (const auto b = bool_value(s, n)) {
        value = *b;
        return FieldClass::BOOL;
    }
    return FieldClass::TEXT;
}

}  // namespace ostra
