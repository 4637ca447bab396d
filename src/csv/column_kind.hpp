#pragma once
// A CSV column's kind from the classes of all its non-null fields: str if any
// field is text; else bool if every field is a bool token; else float if any
// field is a non-int number; else int. What each range saw is a few bits that
// combine by OR, so the kind does not depend on which value comes first or on
// where ranges begin.
//
// While scanning, a column's values go one of three ways, and a range notes
// every way it used, so the driver can tell which ranges fed a column the way
// the whole file's kind does not take and must be read again.

#include <cstdint>

#include "csv/value_classifier.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

/// Bits of the field classes seen in a column.
enum : uint8_t {
    SAW_BOOL = 1u << static_cast<unsigned>(FieldClass::BOOL),
    SAW_INT = 1u << static_cast<unsigned>(FieldClass::INT),
    SAW_FLOAT = 1u << static_cast<unsigned>(FieldClass::FLOAT),
    SAW_TEXT = 1u << static_cast<unsigned>(FieldClass::TEXT),
};

/// How a column's values are taken in: not yet decided; as numbers outside the pair sums
/// (bool tokens only so far); as numbers that also enter the pair sums; as text.
enum class ValuePath : uint8_t { UNSET, BOOL, NUMBER, TEXT };

inline constexpr uint8_t path_bit(ValuePath path) { return static_cast<uint8_t>(1u << static_cast<unsigned>(path)); }

/// The kind of a column whose fields had the classes in `seen`; ValueKind::UNSET when it had none.
inline ValueKind kind_from_evidence(uint8_t seen) {
    if (seen & SAW_TEXT) return ValueKind::STR;
    if (seen == SAW_BOOL) return ValueKind::BOOL;
    if (seen & SAW_FLOAT) return ValueKind::FLOAT;
    if (seen & SAW_INT) return ValueKind::INT;
    return ValueKind::UNSET;
}

/// The way a column of that kind takes its values in.
inline ValuePath path_for_kind(ValueKind kind) {
    switch (kind) {
        case ValueKind::STR: return ValuePath::TEXT;
        case ValueKind::BOOL: return ValuePath::BOOL;
        case ValueKind::INT:
        case ValueKind::FLOAT: return ValuePath::NUMBER;
        default: return ValuePath::UNSET;
    }
}

}  // namespace ostra
