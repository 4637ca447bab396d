/*
 * Sorts a field's text into bool, int, float or text and yields its number. classify_field tries
 * the number parser, then bool_value; classify_value takes the same path and discards the number.
 * Null tokens are not tested for here, so callers must sort them out first.
 */
#include "csv/value_classifier.hpp"

#include "csv/number_parser.hpp"


namespace ostra {

std::optional<double> bool_value(const char* s, size_t n) {
    // Compares n bytes, so each word tried must be n long, as the switch ensures; a mixed case
    // such as tRUE matches nothing.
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
        case FieldClass::BOOL: return ValueKind::BOOL;
        case FieldClass::INT: return ValueKind::INT;
        case FieldClass::FLOAT: return ValueKind::FLOAT;
        default: return ValueKind::STR;
    }
}

FieldClass classify_field(const char* s, size_t n, double& value) {
    // Numbers first: no bool token parses as a number, and numbers are what numeric
    // columns hold on almost every row.
    bool int_text;
    // int_text is read only after a successful parse.
    if (parse_number_text(s, n, value, int_text)) return int_text ? FieldClass::INT : FieldClass::FLOAT;
    if (const auto b = bool_value(s, n)) {
        value = *b;
        return FieldClass::BOOL;
    }
    return FieldClass::TEXT;
}

}  // namespace ostra
