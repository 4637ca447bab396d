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

TEST(ArrowProfiler, CountsTheRowsOfTheBatchesItConsumes) {
    ArrowProfiler profiler(ArrowSource{"data/in.arrow", "in.arrow", std::nullopt, true});
    EXPECT_EQ(profiler.finalize().num_rows, 0);
    HandBatch whole;
    profiler.consume_batch(whole.schema, whole.array);
    HandBatch window;  // rows 1 and 2 of the same columns
    window.array.offset = 1;
    window.array.length = 2;
    profiler.consume_batch(window.schema, window.array);
    HandBatch empty;
    empty.array.length = 0;
    profiler.consume_batch(empty.schema, empty.array);
    HandBatch refused;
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

TEST(ArrowProfiler, ReportsAGivenRowCountWhateverItConsumes) {
    for (const int64_t given : {int64_t{0}, int64_t{2}, int64_t{1000}, int64_t{-3}}) {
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
    profiler.consume_batch(huge.schema, huge.array);
    profiler.consume_batch(huge.schema, huge.array);
    const DatasetProfile p = profiler.finalize();
    EXPECT_EQ(p.num_rows, MAX);
    EXPECT_EQ(p.num_cols, 0);
    EXPECT_EQ(p.total_cells, 0);
}

}  // namespace
}  // namespace ostra
