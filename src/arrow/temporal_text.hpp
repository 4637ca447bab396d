#pragma once
// Dates, times and timestamps as the text Arrow's own cast to string writes
// for them: "2024-01-31", "12:00:00.000", "2024-01-31 12:00:00.000+0530".
// A datetime column is profiled as that text (its length and its bytes), so
// the numbers agree with what a user sees when they print the column.
//
// Zones: none, "UTC" (suffix "Z") and fixed offsets "+HH:MM" / "+HHMM" are
// written exactly. A zone named from the tz database would need that database
// to find its offset; the value is then written as UTC wall-clock time with the
// suffix "+0000". That is Arrow's exact text for the zones at offset 0
// ("Etc/UTC", "GMT", ...) and, for the others, a text of the same length that
// is distinct for distinct instants.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostra {

/// Room for the longest text format_temporal writes.
inline constexpr size_t TEMPORAL_TEXT_MAX = 64;

/// How one temporal column is written; decided once per column from its format.
struct TemporalFormat {
    enum class Shape : uint8_t { DATE32, DATE64, TIME32, TIME64, TIMESTAMP };
    Shape shape = Shape::DATE32;
    int64_t units_per_second = 1;  // of a time or timestamp: 1, 10^3, 10^6 or 10^9
    int64_t offset_seconds = 0;    // added to a timestamp before it is written
    char suffix[6] = {};           // "", "Z" or "+HHMM"
    uint8_t suffix_length = 0;

    /// True when the values are 32-bit (date32, time32), else 64-bit.
    bool is_32_bit() const { return shape == Shape::DATE32 || shape == Shape::TIME32; }
};

/// Reads a date ("tdD", "tdm"), time ("tts", "ttm", "ttu", "ttn") or timestamp
/// ("tss:ZONE" ... "tsn:ZONE", ZONE possibly empty) format. False for anything else.
bool parse_temporal_format(std::string_view format, TemporalFormat& out);

/// Writes the text of `value` into `buffer` (at least TEMPORAL_TEXT_MAX bytes) and
/// returns its length. Values outside years -32767..32767, or times outside one day,
/// give "<value out of range: VALUE>" as Arrow writes them. Does not allocate.
size_t format_temporal(const TemporalFormat& format, int64_t value, char* buffer);

}  // namespace ostra
