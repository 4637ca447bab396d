#include "csv/value_classifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ostra {
namespace {

bool is_null(const std::string& s) { return is_null_token(s.data(), s.size()); }
ValueKind classify(const std::string& s) { return classify_value(s.data(), s.size()); }

TEST(IsNullToken, NullTexts) {
    for (const char* text : {"", "?", "NA", "N/A", "nan", "NaN", "NAN", "nAn", "naN", "NAn", "Nan", "nAN", "null",
                             "NULL", "None", "none", "#N/A"}) {
        EXPECT_TRUE(is_null(text)) << '"' << text << '"';
    }
}

TEST(IsNullToken, TextsThatAreNotNull) {
    for (const char* text : {"n/a", "Null", "NONE", "nil", "-", " ", "na", "Na", "nA", "??", "N/a", "#n/a", "NA ",
                             " NA", "nana", "nulls", "0", "NAN!", "#N/", "n\xE1n"}) {
        EXPECT_FALSE(is_null(text)) << '"' << text << '"';
    }
}

TEST(IsNullToken, FieldViewOverloadUsesLength) {
    const char* line = "NA,x";
    EXPECT_TRUE(is_null_token(FieldView{line, 2}));
    EXPECT_FALSE(is_null_token(FieldView{line, 3}));
    EXPECT_TRUE(is_null_token(FieldView{line, 0}));
}

TEST(BoolValue, Table) {
    for (const char* text : {"true", "True", "TRUE", "yes", "Yes", "YES"}) {
        const auto v = bool_value(text, std::char_traits<char>::length(text));
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, 1.0) << text;
    }
    for (const char* text : {"false", "False", "FALSE", "no", "No", "NO"}) {
        const auto v = bool_value(text, std::char_traits<char>::length(text));
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, 0.0) << text;
    }
    for (const char* text : {"", "t", "f", "Y", "N", "y", "n", "1", "0", "tRUE", "fALSE", "nO", "yES", "TRUE ",
                             " no", "truee", "yess", "on", "off"}) {
        EXPECT_FALSE(bool_value(text, std::char_traits<char>::length(text)).has_value()) << '"' << text << '"';
    }
}

TEST(ClassifyValue, Table) {
    struct Case {
        std::string text;
        ValueKind kind;
    };
    const Case cases[] = {
        {"true", KIND_BOOL},     {"False", KIND_BOOL},   {"YES", KIND_BOOL},      {"no", KIND_BOOL},
        {"TRUE", KIND_BOOL},     {"tRUE", KIND_STR},     {"Y", KIND_STR},         {"1", KIND_INT},
        {"0", KIND_INT},         {"+7", KIND_INT},       {"-0", KIND_INT},        {"007", KIND_INT},
        {"-12345", KIND_INT},    {"+", KIND_STR},        {"-", KIND_STR},         {"+-1", KIND_STR},
        {"1.5", KIND_FLOAT},     {"1e5", KIND_FLOAT},    {"0x10", KIND_FLOAT},    {"inf", KIND_FLOAT},
        {"-nan", KIND_FLOAT},    {"-inf", KIND_FLOAT},   {"Infinity", KIND_FLOAT}, {".5", KIND_FLOAT},
        {"5.", KIND_FLOAT},      {" 42", KIND_FLOAT},    {"42 ", KIND_STR},       {"1e999", KIND_FLOAT},
        {"1e", KIND_STR},        {"abc", KIND_STR},      {"12abc", KIND_STR},     {"1,5", KIND_STR},
        {"2024-01-05", KIND_STR}, {"\xEF\xBC\x91", KIND_STR},
        // A number's text has at most 63 bytes: longer runs of digits are text.
        {std::string(63, '7'), KIND_INT},
        {std::string(64, '7'), KIND_STR},
        {"-" + std::string(200, '9'), KIND_STR},
        {std::string(61, '1') + ".5", KIND_FLOAT},
        {std::string(62, '1') + ".5", KIND_STR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify(c.text), c.kind) << '"' << c.text << '"';
    }
}

TEST(ParseNumber, AcceptanceAndLengthLimit) {
    double v = 0;
    EXPECT_TRUE(parse_number("1e999", 5, v));
    EXPECT_TRUE(std::isinf(v) && v > 0);
    const std::string digits64(64, '1');
    EXPECT_FALSE(parse_number(digits64.data(), digits64.size(), v));
    EXPECT_TRUE(parse_number(digits64.data(), 63, v));
    EXPECT_FALSE(parse_number("", 0, v));
    EXPECT_FALSE(parse_number("42 ", 3, v));
    EXPECT_FALSE(parse_number("true", 4, v));
    // The view's bytes past its length are not read.
    EXPECT_TRUE(parse_number("12x", 2, v));
    EXPECT_EQ(v, 12.0);
    const auto parsed = parse_number(FieldView{"3.25,7", 4});
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, 3.25);
    EXPECT_FALSE(parse_number(FieldView{"abc", 3}).has_value());
}

}  // namespace
}  // namespace ostra
