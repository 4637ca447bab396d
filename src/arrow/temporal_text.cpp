/*
 * Turns Arrow temporal values into text in a buffer the caller supplies. parse_temporal_format
 * runs once per format string and fills a TemporalFormat with shape, unit, offset and a ready-made
 * zone suffix; format_temporal then needs only that struct and the raw value. Values outside the
 * supported range become a marker text holding the raw number. The text has no terminating NUL, so
 * the returned length is the only sign of where it ends.
 */
#include "arrow/temporal_text.hpp"

#include <charconv>
#include <cstring>
#include <type_traits>

namespace ostra {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back: Howard
// Hinnant's civil-calendar algorithms (eras of 400 years, March-based years).
constexpr int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February belong to the previous March-based year, which puts the leap day last.
    // 1970-01-01 becomes year 1969 with doy 306, and the sum below comes to 719468 - 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years: -1 gives era -1 and
    // yoe 399, never a negative yoe.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days so that 365 divides evenly. The last term matters only on
    // the final day of an era: doe 146096 gives 145999 / 365 = 399, where without it the result
    // would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// The years Arrow's formatter accepts.
constexpr int64_t MIN_DAY = days_from_civil(-32767, 1, 1);
// Both bounds are inclusive days; format_timestamp uses MAX_DAY + 1 to reach the last unit of this
// one.
constexpr int64_t MAX_DAY = days_from_civil(32767, 12, 31);
constexpr int64_t SECONDS_PER_DAY = 86400;

// Pads with zeros to at least `width` digits and writes more when the value needs them. The
// 20-byte array fits the largest uint64, and the do-while makes 0 yield one digit.
char* put_digits(char* out, uint64_t value, int width) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

// Two decimal digits of 0..99.
inline char* put_two(char* out, unsigned value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// Exactly `WIDTH` digits of 0 <= value < 10^WIDTH; constant divisors only.
template <int WIDTH>
inline char* put_fixed(char* out, uint64_t value) {
    for (int i = WIDTH - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + WIDTH;
}

char* put_date(char* out, int64_t days) {
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    // The sign goes in front of the padding, so year -5 reads "-0005".
    if (y < 0) *out++ = '-';
    const uint64_t year = static_cast<uint64_t>(y < 0 ? -y : y);
    out = year < 10000 ? put_fixed<4>(out, year) : put_digits(out, year, 4);
    *out++ = '-';
    out = put_two(out, m);
    *out++ = '-';
    return put_two(out, d);
}

// hh:mm:ss[.fraction] of `units` since midnight, 0 <= units < one day. UPS (units
// per second) is a constant so that every division here becomes a multiplication.
template <int64_t UPS>
char* put_time(char* out, int64_t units) {
    const auto seconds = static_cast<uint32_t>(units / UPS);
    out = put_two(out, seconds / 3600);
    *out++ = ':';
    out = put_two(out, seconds / 60 % 60);
    *out++ = ':';
    out = put_two(out, seconds % 60);
    if constexpr (UPS > 1) {
        *out++ = '.';
        // With UPS 1000, 3723004 units are 3723 seconds and fraction 4, written as 01:02:03.004.
        const auto fraction = static_cast<uint64_t>(units - static_cast<int64_t>(seconds) * UPS);
        if constexpr (UPS == 1000) out = put_fixed<3>(out, fraction);
        else if constexpr (UPS == 1000000) out = put_fixed<6>(out, fraction);
        else out = put_fixed<9>(out, fraction);
    }
    return out;
}

size_t out_of_range(int64_t value, char* buffer) {
    static constexpr char HEAD[] = "<value out of range: ";
    std::memcpy(buffer, HEAD, sizeof HEAD - 1);
    char* out = buffer + (sizeof HEAD - 1);
    // The end bound keeps one byte free for the closing '>', so the buffer must hold
    // TEMPORAL_TEXT_MAX bytes.
    out = std::to_chars(out, buffer + TEMPORAL_TEXT_MAX - 1, value).ptr;
    *out++ = '>';
    return static_cast<size_t>(out - buffer);
}

bool unit_of(char code, TemporalFormat& out) {
    switch (code) {
        case 's': out.units_per_second = 1; return true;
        case 'm': out.units_per_second = 1000; return true;
        case 'u': out.units_per_second = 1000000; return true;
        case 'n': out.units_per_second = 1000000000; return true;
        default: return false;
    }
}

// Reads s[at] and s[at + 1] unchecked, so the caller checks the length first; `value` is written
// only on success.
bool two_digits(std::string_view s, size_t at, int& value) {
    if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    value = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// "+HH:MM" or "+HHMM" (either sign) in minutes; false for anything else.
bool fixed_offset(std::string_view zone, int& minutes) {
    if (zone.size() != 5 && zone.size() != 6) return false;
    if (zone[0] != '+' && zone[0] != '-') return false;
    if (zone.size() == 6 && zone[3] != ':') return false;
    int hours, mins;
    // Counting the minutes from the end serves both lengths, with or without the colon.
    if (!two_digits(zone, 1, hours) || !two_digits(zone, zone.size() - 2, mins)) return false;
    if (hours > 23 || mins > 59) return false;
    minutes = (hours * 60 + mins) * (zone[0] == '-' ? -1 : 1);
    return true;
}

void set_zone(std::string_view zone, TemporalFormat& out) {
    out.offset_seconds = 0;
    out.suffix_length = 0;
    if (zone.empty()) return;
    if (zone == "UTC") {
        out.suffix[0] = 'Z';
        out.suffix_length = 1;
        return;
    }
    int minutes = 0;
    if (!fixed_offset(zone, minutes)) minutes = 0;  // a named zone: written at UTC, see the header
    // An offset of "-05:30" gives -330 minutes, so -19800 seconds, and the suffix "-0530" from 330
    // / 60 * 100 + 330 % 60 = 530. A named zone gives "+0000".
    out.offset_seconds = int64_t{minutes} * 60;
    const int magnitude = minutes < 0 ? -minutes : minutes;
    out.suffix[0] = minutes < 0 ? '-' : '+';
    put_digits(out.suffix + 1, static_cast<uint64_t>(magnitude / 60 * 100 + magnitude % 60), 4);
    out.suffix_length = 5;
}

}  // namespace

bool parse_temporal_format(std::string_view format, TemporalFormat& out) {
    // Clears what an earlier parse left, so a reused struct carries over no offset or suffix.
    out = TemporalFormat{};
    if (format.size() < 3 || format[0] != 't') return false;
    const char unit = format[2];
    if (format[1] == 'd' && format.size() == 3) {
        if (unit == 'D') out.shape = TemporalFormat::Shape::DATE32;
        else if (unit == 'm') out.shape = TemporalFormat::Shape::DATE64;
        else return false;
        return true;
    }
    if (format[1] == 't' && format.size() == 3) {
        if (!unit_of(unit, out)) return false;
        out.shape = unit == 's' || unit == 'm' ? TemporalFormat::Shape::TIME32 : TemporalFormat::Shape::TIME64;
        return true;
    }
    // The colon is required even without a zone: "tss:" is accepted and gets no suffix.
    if (format[1] == 's' && format.size() >= 4 && format[3] == ':') {
        if (!unit_of(unit, out)) return false;
        out.shape = TemporalFormat::Shape::TIMESTAMP;
        set_zone(format.substr(4), out);
        return true;
    }
    return false;
}

namespace {

template <int64_t UPS>
size_t format_time(int64_t value, char* buffer) {
    // The upper bound is exclusive, so exactly 24:00:00 is reported as out of range.
    if (value < 0 || value >= SECONDS_PER_DAY * UPS) return out_of_range(value, buffer);
    return static_cast<size_t>(put_time<UPS>(buffer, value) - buffer);
}

template <int64_t UPS>
size_t format_timestamp(const TemporalFormat& f, int64_t value, char* buffer) {
    constexpr int64_t UNITS_PER_DAY = SECONDS_PER_DAY * UPS;
    // The instant must lie in years -32767..32767; for nanoseconds every int64 does.
    constexpr __int128 LOWEST = static_cast<__int128>(MIN_DAY) * UNITS_PER_DAY;
    constexpr __int128 HIGHEST = static_cast<__int128>(MAX_DAY + 1) * UNITS_PER_DAY - 1;
    // The bounds are 128-bit because in nanoseconds they exceed int64. The check applies to the
    // value before the zone offset is added, so the local date may lie a day beyond them.
    if (value < LOWEST || value > HIGHEST) return out_of_range(value, buffer);
    int64_t local;
    int64_t days;
    int64_t rest;
    if (!__builtin_add_overflow(value, f.offset_seconds * UPS, &local)) {
        days = local / UNITS_PER_DAY;
        rest = local % UNITS_PER_DAY;
    } else {
        // Only nanoseconds within a day of the int64 limits get here.
        const __int128 wide = static_cast<__int128>(value) + f.offset_seconds * UPS;
        days = static_cast<int64_t>(wide / UNITS_PER_DAY);
        rest = static_cast<int64_t>(wide % UNITS_PER_DAY);
    }
    // Division truncates toward zero, so times before 1970 leave a negative rest. One second
    // before the epoch gives day 0, rest -1, which becomes day -1, rest 86399: 1969-12-31
    // 23:59:59. put_time needs a rest that is not negative.
    if (rest < 0) {
        rest += UNITS_PER_DAY;
        --days;
    }
    char* out = put_date(buffer, days);
    *out++ = ' ';
    out = put_time<UPS>(out, rest);
    std::memcpy(out, f.suffix, f.suffix_length);
    return static_cast<size_t>(out + f.suffix_length - buffer);
}

// Turns the run-time unit into a compile-time constant, so the formatters divide by constants.
// Nanoseconds are the default case, as unit_of sets no other value than these four.
template <typename F>
size_t by_unit(int64_t units_per_second, F&& f) {
    switch (units_per_second) {
        case 1: return f(std::integral_constant<int64_t, 1>{});
        case 1000: return f(std::integral_constant<int64_t, 1000>{});
        case 1000000: return f(std::integral_constant<int64_t, 1000000>{});
        default: return f(std::integral_constant<int64_t, 1000000000>{});
    }
}

}  // namespace

size_t format_temporal(const TemporalFormat& f, int64_t value, char* buffer) {
    switch (f.shape) {
        case TemporalFormat::Shape::DATE32:
        case TemporalFormat::Shape::DATE64: {
            // date64 is cut toward zero to whole days, as Arrow's formatter does.
            const int64_t days = f.shape == TemporalFormat::Shape::DATE32 ? value : value / (SECONDS_PER_DAY * 1000);
            // Compares whole days but reports the raw value, which for DATE64 is in milliseconds.
            if (days < MIN_DAY || days > MAX_DAY) return out_of_range(value, buffer);
            return static_cast<size_t>(put_date(buffer, days) - buffer);
        }
        case TemporalFormat::Shape::TIME32:
        case TemporalFormat::Shape::TIME64:
            return by_unit(f.units_per_second, [&](auto ups) { return format_time<decltype(ups)::value>(value, buffer); });
        case TemporalFormat::Shape::TIMESTAMP:
            return by_unit(f.units_per_second,
                           [&](auto ups) { return format_timestamp<decltype(ups)::value>(f, value, buffer); });
    }
    // Reached only for a shape the switch does not list; nothing is written and the length is 0.
    return 0;
}

}  // namespace ostra
