/*
 * Reads a date or timestamp from text in one left-to-right pass and turns it into microseconds
 * since 1970. The fixed-width date is checked first and converted to a day count; the optional
 * time, fraction and UTC offset are then added to that sum as the cursor i moves on. Each optional
 * part is entered only when its separator is seen, and a length test comes before every read past
 * the date, so the text needs no terminating zero.
 */
#include "stats/iso_instant.hpp"

namespace ostra {
namespace {

// `count` digits at `p` as a number; false if one is not a digit.
bool digits(const char* p, int count, int& value) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        // A byte below '0' gives a negative difference that wraps to a huge unsigned value, so the
        // single compare rejects bytes on both sides of the digits.
        const unsigned d = static_cast<unsigned char>(p[i]) - '0';
        if (d > 9) return false;
        v = v * 10 + static_cast<int>(d);
    }
    value = v;
    return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be within 1 to 12, as it indexes DAYS; the caller's test order sees to
// that.
int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian), by the era-based civil-date formula.
int64_t days_from_civil(int year, int month, int day) {
    // The year is counted from March, so a leap day falls at its end and shifts no later month.
    // 1970-01-01 becomes y 1969, era 4, yoe 369, mp 10, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

constexpr int64_t MICROS_PER_SECOND = 1000000;

}  // namespace

bool parse_iso_instant(const char* text, size_t length, IsoInstant& out) {
    // The shortest form is the date alone; anything past it must start a time.
    if (length < 10 || text[4] != '-' || text[7] != '-') return false;
    int year, month, day;
    if (!digits(text, 4, year) || !digits(text + 5, 2, month) || !digits(text + 8, 2, day)) return false;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    int64_t micros = days_from_civil(year, month, day) * 86400 * MICROS_PER_SECOND;
    out.has_time = false;
    size_t i = 10;
    if (i < length) {
        const char sep = text[i];
        if (sep != 'T' && sep != 't' && sep != ' ') return false;
        ++i;
        int hour, minute = 0, second = 0;
        // i never passes length, so the unsigned subtraction cannot wrap. A separator with nothing
        // after it fails here.
        if (length - i < 2 || !digits(text + i, 2, hour) || hour > 23) return false;
        i += 2;
        if (i < length && text[i] == ':') {
            if (length - i < 3 || !digits(text + i + 1, 2, minute) || minute > 59) return false;
            i += 3;
            if (i < length && text[i] == ':') {
                if (length - i < 3 || !digits(text + i + 1, 2, second) || second > 59) return false;
                i += 3;
                if (i < length && (text[i] == '.' || text[i] == ',')) {
                    ++i;
                    const size_t start = i;
                    int64_t fraction = 0;
                    int kept = 0;
                    while (i < length && static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0') <= 9) {
                        // Later digits are skipped but must still be digits: .1234567 gives
                        // 123456, and .5 is scaled to 500000 below.
                        if (kept < 6) {
                            fraction = fraction * 10 + (text[i] - '0');
                            ++kept;
                        }
                        ++i;
                    }
                    if (i == start) return false;
                    for (; kept < 6; ++kept) fraction *= 10;
                    micros += fraction;
                }
            }
        }
        micros += (static_cast<int64_t>(hour) * 3600 + minute * 60 + second) * MICROS_PER_SECOND;
        out.has_time = true;
        if (i < length) {
            if (text[i] == 'Z' || text[i] == 'z') {
                ++i;
            } else if (text[i] == '+' || text[i] == '-') {
                const int sign = text[i] == '+' ? 1 : -1;
                ++i;
                int off_hour, off_minute = 0;
                if (length - i < 2 || !digits(text + i, 2, off_hour) || off_hour > 23) return false;
                i += 2;
                if (i < length) {
                    if (text[i] == ':') ++i;
                    if (length - i < 2 || !digits(text + i, 2, off_minute) || off_minute > 59) return false;
                    i += 2;
                }
                // Local time ahead of UTC is moved back: 12:00+02:00 becomes 10:00. The sign is
                // held apart from the hours so that -00:30 keeps it.
                micros -= sign * (static_cast<int64_t>(off_hour) * 3600 + off_minute * 60) * MICROS_PER_SECOND;
            } else {
                return false;
            }
            if (i != length) return false;
        }
    }
    out.micros = micros;
    return true;
}

}  // namespace ostra
