#pragma once
// What a field holds: null, bool, int, float or string, and its number.
// Every test looks at the length first and then at a few bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "csv/field_tokenizer.hpp"
#include "csv/number_parser.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

/// "", "?", "NA", "N/A", any case of "nan", "null", "NULL", "None", "none", "#N/A".
inline bool is_null_token(const char* s, size_t n) {
    switch (n) {
        case 0: return true;
        case 1: return s[0] == '?';
        case 2: return s[0] == 'N' && s[1] == 'A';
        case 3:
            if (s[0] == 'N' && s[1] == '/' && s[2] == 'A') return true;
            return (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'a' && (s[2] | 0x20) == 'n';
        case 4:
            return std::memcmp(s, "null", 4) == 0 || std::memcmp(s, "NULL", 4) == 0 ||
                   std::memcmp(s, "None", 4) == 0 || std::memcmp(s, "none", 4) == 0 ||
                   std::memcmp(s, "#N/A", 4) == 0;
        default: return false;
    }
}
inline bool is_null_token(FieldView f) { return is_null_token(f.data, f.length); }

/// 1.0 for true/True/TRUE/yes/Yes/YES, 0.0 for false/False/FALSE/no/No/NO, nothing otherwise.
std::optional<double> bool_value(const char* s, size_t n);

/// Kind of one non-null field on its own: bool, int, float or str. A column's kind follows
/// from the kinds of all its fields (see column_kind.hpp).
ValueKind classify_value(const char* s, size_t n);
inline ValueKind classify_value(FieldView f) { return classify_value(f.data, f.length); }

/// What a non-null field reads as: one of the twelve bool tokens, a number written as int
/// text (an optional sign and digits only), another number, or text. The same answer as
/// classify_value, with the field's number in `value` (1.0 / 0.0 for bool tokens) unless
/// it is text. Does not allocate.
enum class FieldClass : uint8_t { BOOL, INT, FLOAT, TEXT };
FieldClass classify_field(const char* s, size_t n, double& value);

/// classify_field of a field in a record that starts at `record`, whose bytes from there on
/// may be read: a short decimal with SHORT_DECIMAL_BYTES of them up to its end is read in one
/// go (parse_short_decimal).
inline FieldClass classify_field(const char* s, size_t n, double& value, const char* record) {
    bool int_text;
    const char* const end = s + n;
    if (end - record >= static_cast<ptrdiff_t>(SHORT_DECIMAL_BYTES) && parse_short_decimal(end, n, value, int_text)) {
        return int_text ? FieldClass::INT : FieldClass::FLOAT;
    }
    return classify_field(s, n, value);
}

/// parse_number of a field.
inline std::optional<double> parse_number(FieldView f) {
    double v;
    if (parse_number(f.data, f.length, v)) return v;
    return std::nullopt;
}

}  // namespace ostra
