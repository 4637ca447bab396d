#pragma once
#include <cstdint>

namespace ostra {

/// Inferred kind of a column. Stored as a 32-bit code; any code outside 1..5 reads as "unknown".
enum ValueKind : uint32_t {
    KIND_UNSET = 0,
    KIND_INT = 1,
    KIND_FLOAT = 2,
    KIND_STR = 3,
    KIND_BOOL = 4,
    KIND_DATETIME = 5,
};

inline bool is_numeric_kind(uint32_t kind) { return kind == KIND_INT || kind == KIND_FLOAT || kind == KIND_BOOL; }
inline bool is_string_kind(uint32_t kind) { return kind == KIND_STR || kind == KIND_DATETIME; }

}  // namespace ostra
