#pragma once
#include <cstdint>

namespace ostra {

/// Inferred kind of a column; its text ("int", ...) is made only for the records.
enum class ValueKind : uint8_t { UNSET, INT, FLOAT, STR, BOOL, DATETIME };

/// Kinds whose values are numbers: moments and extremes apply.
inline bool is_numeric_kind(ValueKind kind) {
    return kind == ValueKind::INT || kind == ValueKind::FLOAT || kind == ValueKind::BOOL;
}
/// Kinds whose values are text: string lengths apply.
inline bool is_string_kind(ValueKind kind) { return kind == ValueKind::STR || kind == ValueKind::DATETIME; }
/// Kinds that take part in correlations.
inline bool is_correlatable_kind(ValueKind kind) { return kind == ValueKind::INT || kind == ValueKind::FLOAT; }

}  // namespace ostra
