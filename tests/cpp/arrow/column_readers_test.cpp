// One column's window read into its accumulator and sketch: which rows count as
// null, which values and lengths arrive, for each kind of reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "arrow/column_readers.hpp"
#include "support/hand_batch.hpp"

namespace ostra {
namespace {

using ostra_test::release_array;

// The three values buffers of a hand-made column, and its array.
struct Column {
    // In the order Arrow gives them: validity bitmap, then values or offsets, then the bytes of
    // texts. A column without one of them passes null.
    const void* buffers[3];
    ArrowArray array;

    // The array offset stays 0, so the windows of these tests come only from the start and rows
    // given to read_column. The release callback is set because a null one marks an array as
    // released.
    Column(const void* validity, const void* values, const void* data, int64_t length, int64_t null_count,
           int64_t n_buffers)
        : buffers{validity, values, data},
          array{length, null_count, 0, n_buffers, 0, buffers, nullptr, nullptr, release_array, nullptr} {}
    Column(const Column&) = delete;  // points into itself
};

// What one read leaves behind, in a form both numbers and texts fit. count includes the null rows.
struct Read {
    int64_t count;
    int64_t null_count;
    double min_value;  // numbers: the extremes; texts: the shortest and longest lengths
    double max_value;
    int64_t distinct;
};

Read read(const char* format, const Column& column, int64_t start, int64_t rows) {
    ColumnAccumulator acc;
    // Zeroed registers are an empty sketch; with fresh ones for each read, distinct counts this
    // window alone.
    std::vector<uint8_t> registers(SKETCH_REGISTERS, 0);
    const DistinctSketch sketch{registers.data()};
    read_column(acc, sketch, plan_for_format(format), column.array, start, rows);
    // Texts are told from numbers by the lengths: unless a length has arrived, min_len lies above
    // max_len.
    const bool texts = acc.min_len <= acc.max_len;
    // The sketch gives an estimate as a double; for the few values used here it rounds to the
    // exact count.
    return {acc.count, acc.null_count, texts ? static_cast<double>(acc.min_len) : acc.min_value,
            texts ? static_cast<double>(acc.max_len) : acc.max_value, std::llround(sketch.estimate())};
}

void expect_read(const Read& got, const Read& want, const char* what) {
    EXPECT_EQ(got.count, want.count) << what;
    EXPECT_EQ(got.null_count, want.null_count) << what;
    // Without a single value there are no extremes to compare, so the zeros given for such reads
    // are not checked.
    if (got.count > got.null_count) {
        EXPECT_EQ(got.min_value, want.min_value) << what;
        EXPECT_EQ(got.max_value, want.max_value) << what;
    }
    EXPECT_EQ(got.distinct, want.distinct) << what;
}

// 7 stands twice, so five rows hold four distinct values.
const int32_t INTS[5] = {7, -2, 7, 40, 5};
// Arrow bitmaps start at the lowest bit: bits 0, 2 and 4 are set, which leaves the values 7, 7 and
// 5.
const uint8_t ROWS_0_2_4[1] = {0b10101};  // rows 1 and 3 null
const uint8_t BITS[1] = {0b01101};        // true, false, true, true, false

TEST(ColumnReaders, NumbersOfAWindow) {
    const Column plain(nullptr, INTS, nullptr, 5, 0, 2);
    expect_read(read("i", plain, 0, 5), {5, 0, -2, 40, 4}, "every row");
    expect_read(read("i", plain, 1, 3), {3, 0, -2, 40, 3}, "rows 1 to 3");
    expect_read(read("i", plain, 2, 0), {0, 0, 0, 0, 0}, "no row");

    const Column masked(ROWS_0_2_4, INTS, nullptr, 5, 2, 2);
    expect_read(read("i", masked, 0, 5), {5, 2, 5, 7, 2}, "the bitmap's nulls");
    const Column uncounted(ROWS_0_2_4, INTS, nullptr, 5, -1, 2);
    expect_read(read("i", uncounted, 1, 4), {4, 2, 5, 7, 2}, "null_count -1 leaves it to the bitmap");
    // The declared count wins over the bitmap: with 0 nulls the bitmap is not consulted, and rows
    // 1 and 3 bring in -2 and 40.
    const Column said_none(ROWS_0_2_4, INTS, nullptr, 5, 0, 2);
    expect_read(read("i", said_none, 0, 5), {5, 0, -2, 40, 4}, "null_count 0 says no row is null");

    const Column flags(nullptr, BITS, nullptr, 5, 0, 2);
    expect_read(read("b", flags, 0, 5), {5, 0, 0, 1, 2}, "bools as 1 and 0");
    expect_read(read("b", flags, 2, 2), {2, 0, 1, 1, 1}, "bools of a window");
}

TEST(ColumnReaders, RowsWithoutValuesToReadAreNull) {
    // The null count is held against the column's length of 5, not the window's 3 rows. The values
    // buffer is there but must not be read.
    const Column all_null(nullptr, INTS, nullptr, 5, 5, 2);  // null_count says all, no bitmap
    expect_read(read("i", all_null, 1, 3), {3, 3, 0, 0, 0}, "null_count equal to the length");
    // The pointer is set, but n_buffers declares only the validity buffer, so the values do not
    // count as present.
    const Column no_values(nullptr, INTS, nullptr, 5, 0, 1);
    expect_read(read("i", no_values, 0, 5), {5, 5, 0, 0, 0}, "no values buffer");
    const Column unread(nullptr, INTS, nullptr, 5, 0, 2);
    expect_read(read("d:10,2", unread, 0, 4), {4, 4, 0, 0, 0}, "a format without a reader");
}

// Lengths 1, 0, 2, -1 and 3: the fourth value would start at 3 and end at 2.
const int32_t OFFSETS[6] = {0, 1, 1, 3, 2, 5};  // "x", "", "zz", (decreasing), "zzy"
const char DATA[5] = {'x', 'z', 'z', 'z', 'y'};
const int64_t LARGE_OFFSETS[4] = {0, 1, 1, 3};

TEST(ColumnReaders, TextsByTheirLengthsAndBytes) {
    const Column text(nullptr, OFFSETS, DATA, 5, 0, 3);
    expect_read(read("u", text, 0, 3), {3, 0, 0, 2, 3}, "utf8");
    expect_read(read("u", text, 3, 2), {2, 0, 0, 3, 2}, "decreasing offsets read as an empty value");
    const Column masked(ROWS_0_2_4, OFFSETS, DATA, 5, 2, 3);
    expect_read(read("z", masked, 0, 3), {3, 1, 1, 2, 2}, "binary with its nulls");
    // Lengths are not taken from the offsets when there are no bytes behind them: three empty
    // values, one distinct.
    const Column no_data(nullptr, OFFSETS, nullptr, 5, 0, 2);
    expect_read(read("u", no_data, 0, 3), {3, 0, 0, 0, 1}, "no data buffer: every value empty");
    // The format "U" has 64-bit offsets, so it needs an offsets array of its own; the values equal
    // those of the first utf8 read.
    const Column large(nullptr, LARGE_OFFSETS, DATA, 3, 0, 3);
    expect_read(read("U", large, 0, 3), {3, 0, 0, 2, 3}, "large utf8");
}

const int32_t DAYS[3] = {0, 19753, 0};
// -1 is the last millisecond of 1969; its text is as long as that of the later time, 24
// characters.
const int64_t MILLIS[2] = {1706702400123, -1};

TEST(ColumnReaders, TemporalsByTheirText) {
    const Column dates(nullptr, DAYS, nullptr, 3, 0, 2);
    expect_read(read("tdD", dates, 0, 3), {3, 0, 10, 10, 2}, "date32: 1970-01-01, 2024-01-31");
    const Column stamps(nullptr, MILLIS, nullptr, 2, 0, 2);
    expect_read(read("tsm:UTC", stamps, 0, 2), {2, 0, 24, 24, 2}, "timestamp[ms, UTC]: 2024-01-31 12:00:00.123Z");
    // The values are readable integers, but without a known unit they have no text, so the rows
    // count as null.
    const Column unknown(nullptr, DAYS, nullptr, 3, 0, 2);
    expect_read(read("tdX", unknown, 0, 3), {3, 3, 0, 0, 0}, "a date of an unknown unit");
}

}  // namespace
}  // namespace ostra
