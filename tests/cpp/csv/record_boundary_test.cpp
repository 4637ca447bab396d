#include "csv/record_boundary.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "csv/field_tokenizer.hpp"

namespace ostra {
namespace {

QuoteState after(const std::string& line, QuoteState state = {}, bool at_field_start = true) {
    advance_quotes(line.data(), line.data() + line.size(), ',', '"', at_field_start, state);
    return state;
}

TEST(RecordBoundary, WhetherALineFeedAfterTheLineBelongsToTheRecord) {
    struct Case {
        const char* line;
        bool goes_on;
        int opened;  // index of the quote that keeps the record open, or -1
    };
    const Case cases[] = {
        {"a,b", false, -1},    {"\"a", true, 0},      {"a,\"b", true, 2},   {"\"", true, 0},
        {",\"", true, 1},      {"a,,\"", true, 3},    {"\"a\"\"b", true, 0},  // a doubled quote stays inside
        {"a\"b", false, -1},   {"a,b\"c", false, -1},  // opened mid-field: ends with the line
        {"\"a\"", false, -1},  {"\"a\"\"\"", false, -1}, {"\"a\",", false, -1},
        {"\"a\"b\"c", false, -1},  // reopened after a close is mid-field
        {"\"a\",\"b", true, 4},    {"\"a,\"b", false, -1},  // the second quote closes, b is mid-field
        {"", false, -1},
    };
    for (const Case& c : cases) {
        const std::string line = c.line;
        const QuoteState s = after(line);
        EXPECT_EQ(s.record_goes_on(), c.goes_on) << line;
        EXPECT_EQ(s.opened ? static_cast<int>(s.opened - line.data()) : -1, c.opened) << line;
    }
}

TEST(RecordBoundary, ContinuationLinesStartInsideTheSection) {
    QuoteState open;
    open.mode = QuoteState::IN_FIELD_START;
    struct Case {
        const char* line;
        bool goes_on;
    };
    const Case cases[] = {
        {"b", true}, {"", true}, {"b\"", false}, {"b\"\",", true}, {"b\",\"c", true}, {"b\",x\"c", false},
        {"\"", false}, {"\"\"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(after(c.line, open, false).record_goes_on(), c.goes_on) << c.line;
}

// split_row reports the same end state as the plain walk, whatever its cap on fields and
// whether its sixteen-byte path or its byte path meets the quotes.
TEST(RecordBoundary, SplitRowEndStateMatchesTheWalk) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', ',', '"', 'b', ','};
    std::vector<FieldView> fields(8);
    for (int trial = 0; trial < 20000; ++trial) {
        std::string line(rng() % 48, ' ');
        for (char& ch : line) ch = alphabet[rng() % sizeof alphabet];
        const QuoteState want = after(line);
        for (size_t cap = 1; cap <= 6; ++cap) {
            QuoteState got;
            got.mode = QuoteState::IN_MID_FIELD;  // must be overwritten
            split_row(line.data(), line.size(), ',', '"', fields.data(), cap, &got);
            ASSERT_EQ(got.mode, want.mode) << line << " cap " << cap;
            ASSERT_EQ(got.opened, want.opened) << line << " cap " << cap;
        }
    }
}

}  // namespace
}  // namespace ostra
