// What the profile of a stream of batches says of the stream itself: its names,
// its row count (given, or counted from the batches consumed) and its cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "arrow/arrow_profiler.hpp"
#include "support/hand_batch.hpp"

namespace ostra {
namespace {

using ostra_test::HandBatch;

// A refused batch must leave the totals alone: 3 rows, a window of 2 and an empty batch make 5,
// and the batch that throws adds nothing. With two columns that gives 10 cells.
TEST(ArrowProfiler, CountsTheRowsOfTheBatchesItConsumes) {
    ArrowProfiler profiler(ArrowSource{"data/in.arrow", "in.arrow", std::nullopt, true});
    // A profile can be taken before the first batch and again later; taking it does not end the
    // stream.
    EXPECT_EQ(profiler.finalize().num_rows, 0);
    HandBatch whole;
    profiler.consume_batch(whole.schema, whole.array);
    HandBatch window;  // rows 1 and 2 of the same columns
    // The window moves on the batch itself while its columns stay 3 rows long, so offset 1 +
    // length 2 just fits.
    window.array.offset = 1;
    window.array.length = 2;
    profiler.consume_batch(window.schema, window.array);
    HandBatch empty;
    empty.array.length = 0;
    profiler.consume_batch(empty.schema, empty.array);
    HandBatch refused;
    // Only the second column is too short. The total_count of 5 checked below for the first column
    // shows that it was not read before the refusal.
    refused.child_arrays[1].length = 1;
    EXPECT_THROW(profiler.consume_batch(refused.schema, refused.array), std::invalid_argument);

    const DatasetProfile p = profiler.finalize();
    EXPECT_EQ(p.num_rows, 5);
    EXPECT_EQ(p.num_cols, 2);
    EXPECT_EQ(p.total_cells, 10);
    EXPECT_EQ(p.columns[0].total_count, 5);
    EXPECT_EQ(p.file_path, "data/in.arrow");
    EXPECT_EQ(p.file_name, "in.arrow");
    EXPECT_TRUE(p.is_sampled);
}

// A given count replaces only the reported num_rows. The columns still count the 3 rows they
// really read, so the two may disagree.
TEST(ArrowProfiler, ReportsAGivenRowCountWhateverItConsumes) {
    // A given 0 must not be taken for an absent count, and -3 comes back as given, not clamped.
    for (const int64_t given : {int64_t{0}, int64_t{2}, int64_t{1000}, int64_t{-3}}) {
        // The constructor taking a name and a count uses the name as both path and file name, and
        // marks the profile as not sampled.
        ArrowProfiler profiler("dir/name", given);
        HandBatch b;
        profiler.consume_batch(b.schema, b.array);
        const DatasetProfile p = profiler.finalize();
        EXPECT_EQ(p.num_rows, given);
        EXPECT_EQ(p.columns[0].total_count, 3);
        EXPECT_EQ(p.file_name, "dir/name");
        EXPECT_EQ(p.file_path, "dir/name");
        EXPECT_FALSE(p.is_sampled);

        ArrowProfiler sourced(ArrowSource{"f", "f", given, false});
        HandBatch again;
        sourced.consume_batch(again.schema, again.array);
        EXPECT_EQ(sourced.finalize().num_rows, given);
    }
}

TEST(ArrowProfiler, CountsRowsOfBatchesWithoutColumns) {
    // A batch without columns has rows and no buffer to read: its declared length is all
    // there is, and a count past the 64-bit range is held at the limit.
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    ArrowProfiler profiler(ArrowSource{"t", "t", std::nullopt, false});
    HandBatch four;
    four.drop_columns(4);
    profiler.consume_batch(four.schema, four.array);
    EXPECT_EQ(profiler.finalize().num_rows, 4);
    HandBatch huge;
    huge.drop_columns(MAX);
    // 4 + MAX already passes the 64-bit range; the second huge batch then adds to a total held at
    // the limit.
    profiler.consume_batch(huge.schema, huge.array);
    profiler.consume_batch(huge.schema, huge.array);
    const DatasetProfile p = profiler.finalize();
    EXPECT_EQ(p.num_rows, MAX);
    EXPECT_EQ(p.num_cols, 0);
    EXPECT_EQ(p.total_cells, 0);
}

}  // namespace
}  // namespace ostra

namespace ostra {
namespace {

// The portable value, once finished, must agree with what the profiler reports itself. Both are
// taken from the same profiler, so portable() must leave its state usable for finalize().
TEST(ArrowProfiler, ItsPortableValueFinishesIntoItsProfile) {
    ArrowProfiler profiler(ArrowSource{"in.arrow", "in.arrow", std::nullopt, false});
    const PortableProfile before = profiler.portable();
    EXPECT_FALSE(before.has_table);
    HandBatch whole;
    profiler.consume_batch(whole.schema, whole.array);
    HandBatch window;  // rows 1 and 2 again
    window.array.offset = 1;
    window.array.length = 2;
    profiler.consume_batch(window.schema, window.array);

    const PortableProfile value = profiler.portable();
    EXPECT_TRUE(value.has_table);
    EXPECT_EQ(value.rows, 5);
    EXPECT_EQ(value.names, (std::vector<std::string>{"a", "s"}));
    EXPECT_EQ(value.columns[0].kind, ValueKind::INT);
    EXPECT_EQ(value.columns[1].kind, ValueKind::STR);
    EXPECT_TRUE(value.pairs_computed);
    // The row count comes from the value itself, since the origin supplies the num_rows compared
    // below.
    const DatasetProfile finished = finish_portable(value, ProfileOrigin{"in.arrow", "in.arrow", value.rows, false, 0.0});
    const DatasetProfile direct = profiler.finalize();
    // Stops the test here on a wrong column count, because the loop indexes both columns.
    ASSERT_EQ(finished.columns.size(), 2u);
    EXPECT_EQ(finished.num_rows, direct.num_rows);
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(finished.columns[c].type_str, direct.columns[c].type_str);
        EXPECT_EQ(finished.columns[c].total_count, direct.columns[c].total_count);
        EXPECT_EQ(finished.columns[c].unique_approx, direct.columns[c].unique_approx);
        // Compared exactly, not within a tolerance: both ways must arrive at the same double.
        EXPECT_EQ(finished.columns[c].mean, direct.columns[c].mean);
        EXPECT_EQ(finished.columns[c].max_str_len, direct.columns[c].max_str_len);
    }
    // The values 1, 2, 3, 2, 3 and the texts "x", "", "zz", "", "zz".
    EXPECT_DOUBLE_EQ(finished.columns[0].mean, 11.0 / 5.0);
    EXPECT_EQ(finished.columns[0].unique_approx, 3);
    // The lengths 1, 0, 2, 0, 2 add up to 5 over 5 rows; empty texts count as values, not as
    // nulls.
    EXPECT_DOUBLE_EQ(finished.columns[1].mean_str_len, 5.0 / 5.0);
}

}  // namespace
}  // namespace ostra
