#pragma once
// How one column of a batch is read, decided once from its Arrow format string:
// the kind it is profiled as and the reader of its values buffer. What each
// numeric reader makes of a slot (number_at, half floats and bits included) is
// defined here beside the readers, so the loops that use them only pick one.

#include <bit>
#include <cstdint>
#include <type_traits>

#include "arrow/temporal_text.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

/// What the values buffer of a column holds, as far as the profiler reads it.
enum class ValueReader : uint8_t {
    NONE,  // not read: every row counts as null
    INT8, UINT8, INT16, UINT16, INT32, UINT32, INT64, UINT64,
    FLOAT16, FLOAT32, FLOAT64,
    BOOL,                 // bit-packed, read as 1.0 / 0.0
    TEXT32, TEXT64,       // offsets + bytes ("u", "z" / "U", "Z")
    TEMPORAL,             // written as text, see temporal_text.hpp
};

/// Kind and reader of an Arrow format string, with the temporal layout where it applies.
struct ColumnPlan {
    ValueKind kind = ValueKind::UNSET;
    ValueReader reader = ValueReader::NONE;
    TemporalFormat temporal;

    /// Numbers that take part in the pair sums: every numeric reader but bool.
    bool pairs() const { return reader >= ValueReader::INT8 && reader <= ValueReader::FLOAT64; }
};

/// The plan for one format string (NULL reads as ""); unknown formats give kind 0 and
/// no reader. Only the format is read: a dictionary-encoded column is planned by its
/// indices' format.
ColumnPlan plan_for_format(const char* format);

/// Bit j of an Arrow bitmap (least significant bit first). Does not check bounds.
inline bool bit_set(const uint8_t* bits, int64_t j) { return (bits[j >> 3] >> (j & 7)) & 1; }

/// IEEE half precision to double; every half value is exact in a double.
inline double half_to_double(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t mantissa = h & 0x3FFu;
    if (exponent == 0) {
        const double magnitude = static_cast<double>(mantissa) * 0x1p-24;
        return sign ? -magnitude : magnitude;
    }
    const uint32_t bits = exponent == 0x1F ? sign | 0x7F800000u | (mantissa << 13)
                                           : sign | ((exponent + 112) << 23) | (mantissa << 13);
    return static_cast<double>(std::bit_cast<float>(bits));
}

/// Slot j of a values buffer read by the numeric reader R, as a double. Does not check bounds.
template <ValueReader R>
inline double number_at(const void* values, int64_t j) {
    if constexpr (R == ValueReader::INT8) return static_cast<const int8_t*>(values)[j];
    else if constexpr (R == ValueReader::UINT8) return static_cast<const uint8_t*>(values)[j];
    else if constexpr (R == ValueReader::INT16) return static_cast<const int16_t*>(values)[j];
    else if constexpr (R == ValueReader::UINT16) return static_cast<const uint16_t*>(values)[j];
    else if constexpr (R == ValueReader::INT32) return static_cast<const int32_t*>(values)[j];
    else if constexpr (R == ValueReader::UINT32) return static_cast<const uint32_t*>(values)[j];
    else if constexpr (R == ValueReader::INT64) return static_cast<double>(static_cast<const int64_t*>(values)[j]);
    else if constexpr (R == ValueReader::UINT64) return static_cast<double>(static_cast<const uint64_t*>(values)[j]);
    else if constexpr (R == ValueReader::FLOAT16) return half_to_double(static_cast<const uint16_t*>(values)[j]);
    else if constexpr (R == ValueReader::FLOAT32) return static_cast<const float*>(values)[j];
    else if constexpr (R == ValueReader::FLOAT64) return static_cast<const double*>(values)[j];
    else if constexpr (R == ValueReader::BOOL) return bit_set(static_cast<const uint8_t*>(values), j) ? 1.0 : 0.0;
    else static_assert(R == ValueReader::BOOL, "not a numeric reader");
}

template <ValueReader R>
using ReaderTag = std::integral_constant<ValueReader, R>;

/// Calls f with the reader as a compile-time tag, so each numeric loop is compiled
/// once per value type. Returns false, without calling f, for the non-numeric readers.
template <typename F>
bool with_numeric_reader(ValueReader reader, F&& f) {
    switch (reader) {
        case ValueReader::INT8: f(ReaderTag<ValueReader::INT8>{}); return true;
        case ValueReader::UINT8: f(ReaderTag<ValueReader::UINT8>{}); return true;
        case ValueReader::INT16: f(ReaderTag<ValueReader::INT16>{}); return true;
        case ValueReader::UINT16: f(ReaderTag<ValueReader::UINT16>{}); return true;
        case ValueReader::INT32: f(ReaderTag<ValueReader::INT32>{}); return true;
        case ValueReader::UINT32: f(ReaderTag<ValueReader::UINT32>{}); return true;
        case ValueReader::INT64: f(ReaderTag<ValueReader::INT64>{}); return true;
        case ValueReader::UINT64: f(ReaderTag<ValueReader::UINT64>{}); return true;
        case ValueReader::FLOAT16: f(ReaderTag<ValueReader::FLOAT16>{}); return true;
        case ValueReader::FLOAT32: f(ReaderTag<ValueReader::FLOAT32>{}); return true;
        case ValueReader::FLOAT64: f(ReaderTag<ValueReader::FLOAT64>{}); return true;
        case ValueReader::BOOL: f(ReaderTag<ValueReader::BOOL>{}); return true;
        default: return false;
    }
}

}  // namespace ostra
