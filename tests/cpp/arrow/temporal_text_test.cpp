// Each row's text is what pyarrow 26's cast to string writes for the same value and type.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "arrow/temporal_text.hpp"

namespace ostra {
namespace {

// One case: value is a raw count in the unit that format names (days, seconds, milliseconds and so
// on), and text is the complete expected output.
struct Row {
    const char* format;
    int64_t value;
    const char* text;
};

// Negative values must round towards the past, not towards zero: -1 under "tsm:" is one
// millisecond before the epoch, so the text falls on 1969-12-31 and ends in .999. A fixed offset
// is added to the clock time before printing: 12:00:00 in UTC under +05:30 prints 17:30:00. A time
// of day stops one unit short of 24 hours, so 86399 seconds prints and 86400 is out of range.
constexpr Row ROWS[] = {
    {"tdD", 0, "1970-01-01"},
    {"tdD", -1, "1969-12-31"},
    {"tdD", 19753, "2024-01-31"},
    {"tdD", -719162, "0001-01-01"},
    {"tdD", 2932896, "9999-12-31"},
    {"tdD", 2147483647, "<value out of range: 2147483647>"},
    {"tdm", 0, "1970-01-01"},
    {"tdm", -86400000, "1969-12-31"},
    {"tdm", 1706659200000, "2024-01-31"},
    {"tts", 0, "00:00:00"},
    {"tts", 43200, "12:00:00"},
    {"tts", 86399, "23:59:59"},
    {"tts", 86400, "<value out of range: 86400>"},
    {"ttm", 0, "00:00:00.000"},
    {"ttm", 43200123, "12:00:00.123"},
    {"ttm", 86399999, "23:59:59.999"},
    {"ttu", 1, "00:00:00.000001"},
    {"ttu", 43200123456, "12:00:00.123456"},
    {"ttn", 1, "00:00:00.000000001"},
    {"ttn", 86399999999999, "23:59:59.999999999"},
    {"ttn", -1, "<value out of range: -1>"},
    {"tss:", 0, "1970-01-01 00:00:00"},
    {"tss:", -1, "1969-12-31 23:59:59"},
    {"tss:", 1706702400, "2024-01-31 12:00:00"},
    {"tss:", 4611686018427387904, "<value out of range: 4611686018427387904>"},
    {"tsm:", -1, "1969-12-31 23:59:59.999"},
    {"tsm:", 1706702400123, "2024-01-31 12:00:00.123"},
    {"tsu:UTC", 1706702400123456, "2024-01-31 12:00:00.123456Z"},
    {"tsu:UTC", -1, "1969-12-31 23:59:59.999999Z"},
    {"tsn:+05:30", 1706702400123456789, "2024-01-31 17:30:00.123456789+0530"},
    {"tsn:+05:30", 0, "1970-01-01 05:30:00.000000000+0530"},
    {"tss:-0800", 0, "1969-12-31 16:00:00-0800"},
    {"tss:Etc/UTC", 86400, "1970-01-02 00:00:00+0000"},
};

TEST(TemporalText, RowsMatchArrowsOwnText) {
    for (const Row& row : ROWS) {
        // parse_temporal_format fills this in, and format_temporal then relies on it, so a failed
        // parse has to end the test here.
        TemporalFormat format;
        ASSERT_TRUE(parse_temporal_format(row.format, format)) << row.format;
        char buffer[TEMPORAL_TEXT_MAX];
        const size_t length = format_temporal(format, row.value, buffer);
        // The returned length is the only mark of where the text ends, so it is checked against
        // the buffer before a view is built from it.
        ASSERT_LE(length, TEMPORAL_TEXT_MAX);
        EXPECT_EQ(std::string_view(buffer, length), row.text) << row.format << " " << row.value;
    }
}

// Near misses count as much as foreign formats here: "tsu" has a known unit but lacks the colon
// that a timestamp needs.
TEST(TemporalText, OtherFormatsAreNotTemporal) {
    for (const char* format : {"", "l", "u", "tD", "tdx", "ttx", "tsx:", "tsu", "tDs", "tin"}) {
        TemporalFormat parsed;
        EXPECT_FALSE(parse_temporal_format(format, parsed)) << format;
    }
}

TEST(TemporalText, AZoneFromTheDatabaseKeepsTheLengthOfAFixedOffset) {
    TemporalFormat named, fixed;
    ASSERT_TRUE(parse_temporal_format("tss:America/New_York", named));
    ASSERT_TRUE(parse_temporal_format("tss:+01:00", fixed));
    char a[TEMPORAL_TEXT_MAX], b[TEMPORAL_TEXT_MAX];
    const size_t la = format_temporal(named, 1706702400, a);
    EXPECT_EQ(std::string_view(a, la), "2024-01-31 12:00:00+0000");
    // The fixed-offset text is only measured, so b can be reused below for the text one second
    // later.
    EXPECT_EQ(la, format_temporal(fixed, 1706702400, b));
    // Distinct instants stay distinct texts.
    EXPECT_NE(std::string_view(a, la), std::string_view(b, format_temporal(named, 1706702401, b)));
}

}  // namespace
}  // namespace ostra
