#pragma once
// Text that is an ISO-8601 calendar date or timestamp, read as an instant: what lets a text
// column of dates be summarised over time (earliest, latest, a histogram) while it stays a
// text column.

#include <cstddef>
#include <cstdint>

namespace ostra {

/// An instant read from text: microseconds since 1970-01-01T00:00:00 UTC (a timestamp with
/// an offset is moved to UTC; one without is taken as written), and whether the text held
/// a time of day.
struct IsoInstant {
    int64_t micros = 0;
    bool has_time = false;
};

/// Reads `text` as YYYY-MM-DD, optionally followed by 'T', 't' or ' ' and HH, HH:MM or
/// HH:MM:SS with a fraction of any length after '.' or ',' (digits past the sixth are
/// dropped), then optionally 'Z' or an offset +HH, +HH:MM or +HHMM (or with '-'). Years
/// 0001 to 9999; the day must exist in its month. False for anything else, and `out` is
/// then unspecified. Does not allocate.
bool parse_iso_instant(const char* text, size_t length, IsoInstant& out);

}  // namespace ostra
