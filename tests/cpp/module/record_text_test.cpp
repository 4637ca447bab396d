/*
 * Checks the one-line text form of dataset, column and correlation records by exact comparison,
 * from default-constructed records to extreme numbers. The huge correlation is the exception:
 * there the ending and the total length are checked instead.
 */
#include "module/record_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ostra {
namespace {

TEST(ResultRecordsRepr, DefaultRecords) {
    // Empty strings still leave their quotes or parentheses in the text, so the layout does not
    // depend on which members are set.
    EXPECT_EQ(repr_text(DatasetProfile{}), "<DatasetProfile '' 0 rows x 0 cols>");
    EXPECT_EQ(repr_text(ColumnProfile{}), "<ColumnProfile '' ()>");
    EXPECT_EQ(repr_text(CorrelationResult{}), "<Correlation '' <-> '' r=0.000000>");
}

TEST(ResultRecordsRepr, ColumnInsertsNameAndKindUnescaped) {
    ColumnProfile column;
    column.name = "age";
    column.type_str = "int";
    EXPECT_EQ(repr_text(column), "<ColumnProfile 'age' (int)>");
    column.name = "it's";
    column.type_str = "str";
    EXPECT_EQ(repr_text(column), "<ColumnProfile 'it's' (str)>");
}

TEST(ResultRecordsRepr, CorrelationFormatsRWithSixDecimals) {
    struct Case {
        double r;
        const char* text;
    };
    const Case cases[] = {
        {0.9123456, "<Correlation 'height' <-> 'weight' r=0.912346>"},
        {-0.9123456, "<Correlation 'height' <-> 'weight' r=-0.912346>"},
        {-1.0, "<Correlation 'height' <-> 'weight' r=-1.000000>"},
        {1.0, "<Correlation 'height' <-> 'weight' r=1.000000>"},
        {0.7, "<Correlation 'height' <-> 'weight' r=0.700000>"},
        {0.8, "<Correlation 'height' <-> 'weight' r=0.800000>"},
    };
    for (const Case& c : cases) {
        // The last two strings do not appear in the expected texts. The value is rounded, not cut:
        // 0.9123456 gives 0.912346.
        CorrelationResult correlation{"height", "weight", c.r, "positive", "strong"};
        EXPECT_EQ(repr_text(correlation), c.text) << c.r;
    }
}

TEST(ResultRecordsRepr, CorrelationWithHugeRDoesNotTruncate) {
    // "%f" of the largest double has 309 integer digits.
    CorrelationResult correlation{"a", "b", std::numeric_limits<double>::max(), "", ""};
    const std::string text = repr_text(correlation);
    EXPECT_EQ(text.rfind(".000000>"), text.size() - 8);
    // After the 27-character prefix come 309 integer digits, 7 characters for the point and six
    // decimals, and the closing bracket: 344 in total. A fixed buffer sized for ordinary values
    // would cut this short.
    EXPECT_EQ(text.size(), std::string("<Correlation 'a' <-> 'b' r=").size() + 309 + 7 + 1);
}

TEST(ResultRecordsRepr, DatasetShowsFileNameAndCounts) {
    DatasetProfile dataset;
    dataset.file_path = "data/sales.csv";
    dataset.file_name = "sales.csv";
    dataset.num_rows = 1000;
    dataset.num_cols = 12;
    EXPECT_EQ(repr_text(dataset), "<DatasetProfile 'sales.csv' 1000 rows x 12 cols>");
    // Negative counts are printed as they are. The lowest int64_t has no positive counterpart in
    // its type, so formatting by negating first would overflow.
    dataset.num_rows = -5;
    EXPECT_EQ(repr_text(dataset), "<DatasetProfile 'sales.csv' -5 rows x 12 cols>");
    dataset.num_rows = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(repr_text(dataset), "<DatasetProfile 'sales.csv' -9223372036854775808 rows x 12 cols>");
}

}  // namespace
}  // namespace ostra
