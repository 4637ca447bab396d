#include "csv/field_tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostra {
namespace {

using Fields = std::vector<std::string>;

Fields split(const std::string& line, char delimiter, char quote = '"') {
    Fields out;
    for (const FieldView& f : split_row(line.data(), line.size(), delimiter, quote)) out.emplace_back(f.view());
    return out;
}

std::string with_delimiter(std::string text, char delimiter) {
    for (char& c : text) {
        if (c == ',') c = delimiter;
    }
    return text;
}

struct SplitCase {
    std::string line;
    Fields fields;
};

const SplitCase SPLIT_CASES[] = {
    {"", {""}},
    {"a", {"a"}},
    {"a,b,c", {"a", "b", "c"}},
    {"a,b,", {"a", "b", ""}},
    {",", {"", ""}},
    {",,", {"", "", ""}},
    {"\"a,b\",c", {"a,b", "c"}},
    {"\"a\"\"b\"", {"a\"\"b"}},
    {"ab\"cd\",x", {"cd", "x"}},
    {"x,abc\"", {"x", ""}},
    {"\"abc\" ,y", {"abc\" ", "y"}},
    {"\"\"", {""}},
    {"\"\",\"\"", {"", ""}},
    {"abc\",d", {",d"}},  // bytes before an opening quote are dropped; the section swallows the delimiter
    {"abc\"", {""}},      // a stray quote at the end opens an empty section
    {" a , b ", {" a ", " b "}},  // nothing is trimmed
    {"\"a,b", {"a,b"}},          // an unterminated quote runs to the end of the line
    {"1,\"x,\"\"y\"\",z\",3", {"1", "x,\"\"y\"\",z", "3"}},
    {"\"a\"x,b", {"a\"x", "b"}},  // text after a closing quote stays in the field
};

TEST(SplitRow, TableOverDelimiters) {
    for (char delimiter : {',', ';', '\t', '|'}) {
        for (const SplitCase& c : SPLIT_CASES) {
            Fields expected;
            for (const std::string& f : c.fields) expected.push_back(with_delimiter(f, delimiter));
            EXPECT_EQ(split(with_delimiter(c.line, delimiter), delimiter), expected)
                << "line: " << c.line << " delimiter: " << int(delimiter);
        }
    }
}

TEST(SplitRow, OtherQuoteByte) {
    EXPECT_EQ(split("'a,b',\"c\"", ',', '\''), (Fields{"a,b", "\"c\""}));
}

TEST(SplitRow, FieldsPointIntoTheLine) {
    const std::string line = "ab,\"cd\"";
    const std::vector<FieldView> fields = split_row(line.data(), line.size(), ',', '"');
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].data, line.data());
    EXPECT_EQ(fields[1].data, line.data() + 4);
}

TEST(SplitRow, BoundedSplitStopsAtMaxFields) {
    const std::string line = "1,\"2,x\",3,4";
    FieldView out[4];
    ASSERT_EQ(split_row(line.data(), line.size(), ',', '"', out, 3), 3u);
    EXPECT_EQ(out[0].view(), "1");
    EXPECT_EQ(out[1].view(), "2,x");
    EXPECT_EQ(out[2].view(), "3");
    ASSERT_EQ(split_row(line.data(), line.size(), ',', '"', out, 4), 4u);
    EXPECT_EQ(out[3].view(), "4");
    EXPECT_EQ(split_row(line.data(), line.size(), ',', '"', out, 0), 0u);
    // Fewer fields than room: only the line's own fields are written.
    ASSERT_EQ(split_row("a", 1, ',', '"', out, 4), 1u);
    EXPECT_EQ(out[0].view(), "a");
}

}  // namespace
}  // namespace ostra
