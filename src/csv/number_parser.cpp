/*
 * Holds the out-of-line parts of number parsing: the strtod fallback and sign-and-digits check
 * behind parse_number_text(), and a parse_number() that discards the int_text answer.
 */
#include "csv/number_parser.hpp"

#include <cstdlib>
#include <cstring>

namespace ostra {

namespace number_detail {

bool parse_with_strtod(const char* s, size_t n, double& out) {
    char buffer[MAX_NUMBER_TEXT + 1];
    std::memcpy(buffer, s, n);
    buffer[n] = '\0';
    char* end = nullptr;
    const double v = std::strtod(buffer, &end);
    // strtod stops at the first byte it cannot use: "12x" leaves end at buffer + 2, not buffer +
    // 3, and is refused.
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

}  // namespace number_detail

bool parse_number(const char* s, size_t n, double& out) {
    bool int_text;
    return parse_number_text(s, n, out, int_text);
}

}  // namespace ostra
