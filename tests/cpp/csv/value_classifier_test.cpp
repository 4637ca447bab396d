/*
 * Pins down which field texts count as null, bool, integer, float or plain text, and the values
 * that bools and numbers yield. The tests are mostly tables of accepted spellings beside near
 * misses. The classification table also runs each text through classify_field twice, alone and
 * inside a longer record, and requires the same class and value both times. The number tests cover
 * overflow, the length limit and views that end before their buffer does.
 */
#include "csv/value_classifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace ostra {
namespace {

bool is_null(const std::string& s) { return is_null_token(s.data(), s.size()); }
ValueKind classify(const std::string& s) { return classify_value(s.data(), s.size()); }

TEST(IsNullToken, NullTexts) {
    // The eight casings of "nan" are all null, but the longer words are accepted only in certain
    // spellings: "null" and "NULL" pass, while "Null" is rejected in the next test.
    for (const char* text : {"", "?", "NA", "N/A", "nan", "NaN", "NAN", "nAn", "naN", "NAn", "Nan", "nAN", "null",
                             "NULL", "None", "none", "#N/A"}) {
        EXPECT_TRUE(is_null(text)) << '"' << text << '"';
    }
}

TEST(IsNullToken, TextsThatAreNotNull) {
    // The byte 0xE1 is 0x61, the letter a, with its top bit set. A case fold that drops that bit
    // would take the last text for "nan".
    for (const char* text : {"n/a", "Null", "NONE", "nil", "-", " ", "na", "Na", "nA", "??", "N/a", "#n/a", "NA ",
                             " NA", "nana", "nulls", "0", "NAN!", "#N/", "n\xE1n"}) {
        EXPECT_FALSE(is_null(text)) << '"' << text << '"';
    }
}

TEST(IsNullToken, FieldViewOverloadUsesLength) {
    // One pointer with three lengths: 2 reads "NA", 3 reads "NA," and 0 is the empty field, which
    // is null whatever the pointer shows.
    const char* line = "NA,x";
    EXPECT_TRUE(is_null_token(FieldView{line, 2}));
    EXPECT_FALSE(is_null_token(FieldView{line, 3}));
    EXPECT_TRUE(is_null_token(FieldView{line, 0}));
}

TEST(BoolValue, Table) {
    for (const char* text : {"true", "True", "TRUE", "yes", "Yes", "YES"}) {
        const auto v = bool_value(text, std::char_traits<char>::length(text));
        // A fatal check, because the next line dereferences the optional.
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, 1.0) << text;
    }
    for (const char* text : {"false", "False", "FALSE", "no", "No", "NO"}) {
        const auto v = bool_value(text, std::char_traits<char>::length(text));
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, 0.0) << text;
    }
    // Single letters and digits are not bools, nor are mixed casings, padded words or words with a
    // letter too many.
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
    // An integer is an optional sign and digits, so "007" and "-0" qualify. A leading blank makes
    // " 42" a float, while a trailing one makes "42 " text. The limit counts the whole text: 61
    // digits and ".5" are 63 bytes and a float, one digit more is text.
    const Case cases[] = {
        {"true", ValueKind::BOOL},     {"False", ValueKind::BOOL},   {"YES", ValueKind::BOOL},      {"no", ValueKind::BOOL},
        {"TRUE", ValueKind::BOOL},     {"tRUE", ValueKind::STR},     {"Y", ValueKind::STR},         {"1", ValueKind::INT},
        {"0", ValueKind::INT},         {"+7", ValueKind::INT},       {"-0", ValueKind::INT},        {"007", ValueKind::INT},
        {"-12345", ValueKind::INT},    {"+", ValueKind::STR},        {"-", ValueKind::STR},         {"+-1", ValueKind::STR},
        {"1.5", ValueKind::FLOAT},     {"1e5", ValueKind::FLOAT},    {"0x10", ValueKind::FLOAT},    {"inf", ValueKind::FLOAT},
        {"-nan", ValueKind::FLOAT},    {"-inf", ValueKind::FLOAT},   {"Infinity", ValueKind::FLOAT}, {".5", ValueKind::FLOAT},
        {"5.", ValueKind::FLOAT},      {" 42", ValueKind::FLOAT},    {"42 ", ValueKind::STR},       {"1e999", ValueKind::FLOAT},
        {"1e", ValueKind::STR},        {"abc", ValueKind::STR},      {"12abc", ValueKind::STR},     {"1,5", ValueKind::STR},
        {"2024-01-05", ValueKind::STR}, {"\xEF\xBC\x91", ValueKind::STR},
        // A number's text has at most 63 bytes: longer runs of digits are text.
        {std::string(63, '7'), ValueKind::INT},
        {std::string(64, '7'), ValueKind::STR},
        {"-" + std::string(200, '9'), ValueKind::STR},
        {std::string(61, '1') + ".5", ValueKind::FLOAT},
        {std::string(62, '1') + ".5", ValueKind::STR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify(c.text), c.kind) << '"' << c.text << '"';
        // A field of a record may be read with the record's bytes before it: the same class
        // and value, whatever those bytes are.
        double alone = 0.0;
        const FieldClass cls = classify_field(c.text.data(), c.text.size(), alone);
        // The third head ends in digits with no delimiter. With the text "1" the record holds
        // "12345678901", and the field must still read as 1.
        for (const std::string head : {"8.5,x,", "99999999999999999,", "-.5e3,1234567890", ""}) {
            const std::string record = head + c.text + ",7";
            // Starts from another value than `alone`, so a number left unwritten by both calls
            // would show as a difference.
            double read = -1.0;
            EXPECT_EQ(classify_field(record.data() + head.size(), c.text.size(), read, record.data()), cls)
                << '"' << head << "\" + \"" << c.text << '"';
            if (cls != FieldClass::TEXT) {
                // Compares bits, since == would call two NaNs different ("-nan") and would not
                // tell -0.0 from 0.0 ("-0").
                EXPECT_TRUE(std::memcmp(&read, &alone, sizeof read) == 0) << '"' << head << "\" + \"" << c.text << '"';
            }
        }
    }
}

TEST(ParseNumber, AcceptanceAndLengthLimit) {
    double v = 0;
    // Overflow is not a failure: the number is accepted and becomes positive infinity.
    EXPECT_TRUE(parse_number("1e999", 5, v));
    EXPECT_TRUE(std::isinf(v) && v > 0);
    const std::string digits64(64, '1');
    EXPECT_FALSE(parse_number(digits64.data(), digits64.size(), v));
    // The same buffer passes at 63 bytes and fails at 64, so the length alone decides.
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
