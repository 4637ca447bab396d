// What each Arrow format string is profiled as, and what each numeric reader
// makes of the bytes of a values buffer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "arrow/format_plan.hpp"
#include "stats/value_kind.hpp"

namespace ostra {
namespace {

using Shape = TemporalFormat::Shape;

struct PlanRow {
    const char* format;
    ValueKind kind;
    ValueReader reader;
    bool pairs;
};

// Formats from the C Data Interface's table; every one not listed as read must read as
// nulls (reader NONE), keeping the kind where the format says what it is.
constexpr PlanRow PLAN_ROWS[] = {
    {"c", ValueKind::INT, ValueReader::INT8, true},
    {"C", ValueKind::INT, ValueReader::UINT8, true},
    {"s", ValueKind::INT, ValueReader::INT16, true},
    {"S", ValueKind::INT, ValueReader::UINT16, true},
    {"i", ValueKind::INT, ValueReader::INT32, true},
    {"I", ValueKind::INT, ValueReader::UINT32, true},
    {"l", ValueKind::INT, ValueReader::INT64, true},
    {"L", ValueKind::INT, ValueReader::UINT64, true},
    {"e", ValueKind::FLOAT, ValueReader::FLOAT16, true},
    {"f", ValueKind::FLOAT, ValueReader::FLOAT32, true},
    {"g", ValueKind::FLOAT, ValueReader::FLOAT64, true},
    {"b", ValueKind::BOOL, ValueReader::BOOL, false},
    {"u", ValueKind::STR, ValueReader::TEXT32, false},
    {"z", ValueKind::STR, ValueReader::TEXT32, false},
    {"U", ValueKind::STR, ValueReader::TEXT64, false},
    {"Z", ValueKind::STR, ValueReader::TEXT64, false},
    {"tdD", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    {"tdm", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    {"tts", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    {"ttm", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    {"ttu", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    {"ttn", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    {"tss:", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    {"tsm:UTC", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    {"tsu:+05:30", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    {"tsn:Europe/Paris", ValueKind::DATETIME, ValueReader::TEMPORAL, false},
    // A date, time or timestamp of an unknown unit or layout is a datetime column of nulls.
    {"tdX", ValueKind::DATETIME, ValueReader::NONE, false},
    {"ttX", ValueKind::DATETIME, ValueReader::NONE, false},
    {"tsx:", ValueKind::DATETIME, ValueReader::NONE, false},
    {"tss", ValueKind::DATETIME, ValueReader::NONE, false},
    {"tdDx", ValueKind::DATETIME, ValueReader::NONE, false},
    // Durations, intervals and every other layout are not read and have no kind.
    {"tDs", ValueKind::UNSET, ValueReader::NONE, false},
    {"tiM", ValueKind::UNSET, ValueReader::NONE, false},
    {"n", ValueKind::UNSET, ValueReader::NONE, false},
    {"w:4", ValueKind::UNSET, ValueReader::NONE, false},
    {"d:10,2", ValueKind::UNSET, ValueReader::NONE, false},
    {"vu", ValueKind::UNSET, ValueReader::NONE, false},
    {"+s", ValueKind::UNSET, ValueReader::NONE, false},
    {"+l", ValueKind::UNSET, ValueReader::NONE, false},
    {"+w:2", ValueKind::UNSET, ValueReader::NONE, false},
    {"+m", ValueKind::UNSET, ValueReader::NONE, false},
    {"t", ValueKind::UNSET, ValueReader::NONE, false},
    {"x", ValueKind::UNSET, ValueReader::NONE, false},
    {"ii", ValueKind::UNSET, ValueReader::NONE, false},
    {"", ValueKind::UNSET, ValueReader::NONE, false},
};

TEST(FormatPlan, EachFormatGivesItsKindAndReader) {
    for (const PlanRow& row : PLAN_ROWS) {
        const ColumnPlan plan = plan_for_format(row.format);
        EXPECT_EQ(plan.kind, row.kind) << "'" << row.format << "'";
        EXPECT_EQ(plan.reader, row.reader) << "'" << row.format << "'";
        EXPECT_EQ(plan.pairs(), row.pairs) << "'" << row.format << "'";
    }
}

TEST(FormatPlan, NullFormatReadsAsEmpty) {
    const ColumnPlan plan = plan_for_format(nullptr);
    EXPECT_EQ(plan.kind, ValueKind::UNSET);
    EXPECT_EQ(plan.reader, ValueReader::NONE);
}

struct TemporalRow {
    const char* format;
    Shape shape;
    int64_t units_per_second;
    bool is_32_bit;
    const char* suffix;
};

// The value width decides how the buffer is read: date32 and time32 are 32-bit, the rest 64-bit.
constexpr TemporalRow TEMPORAL_ROWS[] = {
    {"tdD", Shape::DATE32, 1, true, ""},
    {"tdm", Shape::DATE64, 1, false, ""},
    {"tts", Shape::TIME32, 1, true, ""},
    {"ttm", Shape::TIME32, 1000, true, ""},
    {"ttu", Shape::TIME64, 1000000, false, ""},
    {"ttn", Shape::TIME64, 1000000000, false, ""},
    {"tss:", Shape::TIMESTAMP, 1, false, ""},
    {"tsm:UTC", Shape::TIMESTAMP, 1000, false, "Z"},
    {"tsu:+05:30", Shape::TIMESTAMP, 1000000, false, "+0530"},
    {"tsn:Europe/Paris", Shape::TIMESTAMP, 1000000000, false, "+0000"},
};

TEST(FormatPlan, TemporalFormatsCarryTheirLayout) {
    for (const TemporalRow& row : TEMPORAL_ROWS) {
        const ColumnPlan plan = plan_for_format(row.format);
        ASSERT_EQ(plan.reader, ValueReader::TEMPORAL) << row.format;
        EXPECT_EQ(plan.temporal.shape, row.shape) << row.format;
        EXPECT_EQ(plan.temporal.units_per_second, row.units_per_second) << row.format;
        EXPECT_EQ(plan.temporal.is_32_bit(), row.is_32_bit) << row.format;
        EXPECT_EQ(std::string(plan.temporal.suffix, plan.temporal.suffix_length), row.suffix) << row.format;
    }
}

struct HalfRow {
    uint16_t bits;
    double value;
};

// Values from the binary16 layout: sign, 5 exponent bits biased by 15, 10 fraction bits.
constexpr HalfRow HALF_ROWS[] = {
    {0x0000, 0.0},
    {0x3C00, 1.0},
    {0xC000, -2.0},
    {0x3555, 0.333251953125},            // 1365 / 4096
    {0x7BFF, 65504.0},                   // largest finite
    {0xFBFF, -65504.0},
    {0x0400, 0x1p-14},                   // smallest normal
    {0x03FF, 1023 * 0x1p-24},            // largest subnormal
    {0x0001, 0x1p-24},                   // smallest subnormal
    {0x8001, -0x1p-24},
    {0x7C00, std::numeric_limits<double>::infinity()},
    {0xFC00, -std::numeric_limits<double>::infinity()},
};

TEST(FormatPlan, HalfFloatsDecodeExactly) {
    for (const HalfRow& row : HALF_ROWS) EXPECT_EQ(half_to_double(row.bits), row.value) << std::hex << row.bits;
    EXPECT_TRUE(std::signbit(half_to_double(0x8000)));
    EXPECT_EQ(half_to_double(0x8000), 0.0);
    for (uint16_t nan : {0x7C01, 0x7E00, 0xFE00, 0x7FFF}) EXPECT_TRUE(std::isnan(half_to_double(nan))) << std::hex << nan;
#if defined(__FLT16_MANT_DIG__)
    // Every one of the 65,536 values against the compiler's own half type.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const double expected = static_cast<double>(std::bit_cast<_Float16>(static_cast<uint16_t>(h)));
        const double got = half_to_double(static_cast<uint16_t>(h));
        if (std::isnan(expected)) ASSERT_TRUE(std::isnan(got)) << std::hex << h;
        else ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected)) << std::hex << h;
    }
#endif
}

struct ReaderRow {
    ValueReader reader;
    int64_t slot;
    double value;
};

// One buffer read by every numeric reader: slot j of a reader of width w is bytes
// [j*w, (j+1)*w), little-endian; bool slot j is bit j, least significant first.
alignas(8) constexpr uint8_t BYTES[16] = {0xFF, 0x80, 0x01, 0x00, 0x00, 0x3C, 0x00, 0xC0,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};

constexpr ReaderRow READER_ROWS[] = {
    {ValueReader::INT8, 0, -1.0},
    {ValueReader::INT8, 1, -128.0},
    {ValueReader::UINT8, 0, 255.0},
    {ValueReader::UINT8, 1, 128.0},
    {ValueReader::INT16, 0, -32513.0},  // 0x80FF
    {ValueReader::UINT16, 0, 33023.0},
    {ValueReader::INT16, 1, 1.0},
    {ValueReader::INT32, 0, 98559.0},  // 0x000180FF
    {ValueReader::INT32, 1, -1073726464.0},  // 0xC0003C00
    {ValueReader::UINT32, 1, 3221240832.0},
    {ValueReader::INT64, 1, 4607182418800017408.0},  // 0x3FF0000000000000
    {ValueReader::UINT64, 1, 4607182418800017408.0},
    {ValueReader::FLOAT16, 2, 1.0},  // 0x3C00
    {ValueReader::FLOAT16, 3, -2.0},  // 0xC000
    {ValueReader::FLOAT32, 1, -2.003662109375},  // 0xC0003C00: -(2 + 15360 * 2^-22)
    {ValueReader::FLOAT32, 3, 1.875},  // 0x3FF00000
    {ValueReader::FLOAT64, 1, 1.0},
    {ValueReader::BOOL, 0, 1.0},
    {ValueReader::BOOL, 14, 0.0},
    {ValueReader::BOOL, 15, 1.0},
    {ValueReader::BOOL, 16, 1.0},
    {ValueReader::BOOL, 17, 0.0},
};

TEST(FormatPlan, NumericReadersReadTheirSlot) {
    for (const ReaderRow& row : READER_ROWS) {
        double got = -12345.0;
        const bool numeric = with_numeric_reader(row.reader, [&](auto tag) {
            got = number_at<decltype(tag)::value>(BYTES, row.slot);
        });
        EXPECT_TRUE(numeric) << static_cast<int>(row.reader);
        EXPECT_EQ(got, row.value) << "reader " << static_cast<int>(row.reader) << ", slot " << row.slot;
    }
}

TEST(FormatPlan, OtherReadersAreNotNumeric) {
    for (ValueReader reader : {ValueReader::NONE, ValueReader::TEXT32, ValueReader::TEXT64, ValueReader::TEMPORAL}) {
        bool called = false;
        EXPECT_FALSE(with_numeric_reader(reader, [&](auto) { called = true; })) << static_cast<int>(reader);
        EXPECT_FALSE(called);
    }
}

}  // namespace
}  // namespace ostra
