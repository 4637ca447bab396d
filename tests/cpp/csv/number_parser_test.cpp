// parse_number must give exactly what strtod gives (C locale), bit for bit,
// and accept exactly the texts that strtod consumes whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "csv/number_parser.hpp"

namespace ostra {
namespace {

// The answer strtod gives for one text. The defaults mean refused, and value counts only when
// accepted is true.
struct Reference {
    bool accepted = false;
    double value = 0.0;
};

// Applies the parser's length limit before asking strtod, which has no such limit and would accept
// longer texts. The empty text needs its own exit as well: strtod would consume nothing, end would
// equal the end of the text, and it would pass as accepted.
Reference reference_parse(const std::string& text) {
    Reference ref;
    if (text.empty() || text.size() > MAX_NUMBER_TEXT) return ref;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // Acceptance means that strtod stopped exactly at the end of the text. Leading blanks are
    // skipped by strtod and so pass, while "42 " stops one byte short and does not. Overflow is no
    // refusal: "1e999" is consumed whole and gives infinity.
    ref.accepted = end == text.c_str() + text.size();
    ref.value = v;
    return ref;
}

// Copies the bytes instead of converting the number, so failure messages show the exact pattern,
// down to the last bit and the sign of a zero.
uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

::testing::AssertionResult same_as_strtod(const std::string& text) {
    const Reference ref = reference_parse(text);
    // A start value unlikely to match a test text, so a parser that accepts without writing its
    // result shows up as a mismatch.
    double got = 12345.678;
    const bool accepted = parse_number(text.data(), text.size(), got);
    if (accepted != ref.accepted) {
        return ::testing::AssertionFailure()
               << '"' << text << "\" accepted=" << accepted << ", strtod consumed whole=" << ref.accepted;
    }
    // Compares bytes because == would be wrong twice: it takes -0.0 and 0.0 for equal, and it
    // never finds a NaN equal to itself.
    if (accepted && std::memcmp(&got, &ref.value, sizeof got) != 0) {
        return ::testing::AssertionFailure() << '"' << text << "\" gives bits 0x" << std::hex << bits_of(got)
                                             << ", strtod 0x" << bits_of(ref.value);
    }
    return ::testing::AssertionSuccess();
}

// Several entries sit on rounding ties. 9007199254740993 is 2^53 + 1, halfway between two doubles,
// and rounds to the even one, 9007199254740992. The long 1.000...125 is exactly 1 + 2^-53 and
// rounds down to 1.0, while the same text ending in 126 is just above the tie and rounds up.
TEST(ParseNumberVsStrtod, Table) {
    std::vector<std::string> inputs = {
        // plain values and signs
        "0", "-0", "+0", "0.0", "-0.0", "00", "007", "1", "-1", "+7", "42", " 42", "\t42", "\n42", "42 ", "-+1", "+-1",
        "1.5", "-1.5", ".5", "-.5", "5.", "-5.", ".", "-", "+", "-.", "..5", "1..5", "1.5.", "0.1", "0.2", "0.3",
        "3.14159", "123456789", "-123456789.987654321",
        // exponents
        "1e", "1e+", "1e-", "1E5", "1e5", "1e+5", "1e-5", "1e05", "1e0", "1e-0", "e5", ".e5", ".5e1", "5.e1", "1e5.",
        "1e5e5", "1.5E-3", "2.5e+10", "1e0000000000000000000000000000000000000000000000000000005",
        "0e999999999", "-0e-999999999", "1e99999999999999", "1e-99999999999999",
        // exact powers of ten and the edge of the fast path
        "1e22", "1e23", "-1e22", "-1e23", "1e-22", "1e-23", "9007199254740992", "9007199254740993",
        "9007199254740994", "9007199254740995", "9007199254740993e0", "9007199254740993.0", "4503599627370497.5",
        "123456789012345678", "1234567890123456789", "12345678901234567890", "18446744073709551615",
        "18446744073709551616", "99999999999999999999", "0.1e23", "1e308", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "2e308", "1e999", "-1e999", "1e-999", "-1e-999",
        // denormals and the smallest values
        "4.9406564584124654e-324", "5e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "3e-324",
        "1e-323", "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308",
        "2.225073858507201136057409796709131975934819546351645648e-308", "1e-310", "-1e-310", "1e-320",
        // 17 significant digits and round-trip values
        "0.10000000000000001", "0.30000000000000004", "1.0000000000000002", "0.99999999999999989",
        "9.9999999999999995e-1", "3.1415926535897931", "2.7182818284590451", "1.2345678901234567e89",
        "8.9884656743115795e307", "4.4501477170144023e-308", "7.2057594037927933e16",
        // long mantissas, more than 19 digits, ties
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.00000000000000011102230246251565404236316680908203126",
        "9007199254740993.00000000000000000000000000000000000000001",
        "0.000000000000000000000000000000000000000000000000000000001",
        "00000000000000000000000000000000000000000000000000000000000001",
        "123456789012345678901234567890123456789012345678901234567890",
        "1234567890123456789012345678901234567890e-30",
        "0.1234567890123456789012345678901234567890123456789012345678",
        // hexadecimal floats, infinities and not-a-numbers
        "0x1p-3", "0x10", "-0x1.8p1", "0X1P+2", "0x", "0x1p", "0xg", "0x.8", "0x1.fffffffffffffp1023", "0x1p-1074",
        "0x1p-1075", "inf", "-inf", "+inf", "INF", "Inf", "infinity", "-Infinity", "INFINITY", "infin", "nan", "-nan",
        "+nan", "NaN", "NAN", "nan()", "nan(123)", "-nan(0x7)", "nan(", "nan)", " inf", " -nan",
        // not numbers
        "abc", "1,5", "1 000", "1_000", "12abc", "0b101", "--1", "1e5 ", "1f", "1d", "1e5f", "\xEF\xBC\x91",
    };
    // 63 and 64 bytes: the parser's limit.
    inputs.push_back(std::string(63, '9'));
    inputs.push_back(std::string(64, '9'));
    // Two bytes for "0." and 61 digits make 63 bytes, the longest accepted length; the next line
    // has one digit more and must be refused.
    inputs.push_back("0." + std::string(61, '3'));
    inputs.push_back("0." + std::string(62, '3'));
    // One digit, 57 zeros and the five bytes of the exponent again make 63. The value, 1e-243,
    // depends on the last bytes being read.
    inputs.push_back("1" + std::string(57, '0') + "e-300");
    inputs.push_back("1" + std::string(58, '0') + "e-300");
    inputs.push_back("-" + std::string(62, '1'));
    // Leading blanks count towards the limit: 60 of them and "1.5" make 63 bytes, and one more
    // blank turns a valid number into a refused text.
    inputs.push_back(std::string(60, ' ') + "1.5");
    inputs.push_back(std::string(61, ' ') + "1.5");

    for (const std::string& text : inputs) EXPECT_TRUE(same_as_strtod(text));
}

// reference_parse takes its limit from MAX_NUMBER_TEXT, so the table would go on agreeing if that
// constant changed. This test ties the limit to 64 bytes itself, with a text that is a valid
// number apart from its length.
TEST(ParseNumberVsStrtod, SixtyFourBytesAreRefused) {
    double v;
    const std::string valid64 = "0." + std::string(62, '5');
    ASSERT_EQ(valid64.size(), 64u);
    EXPECT_FALSE(parse_number(valid64.data(), valid64.size(), v));
}

TEST(ParseNumberVsStrtod, NaNSignIsKept) {
    double positive, negative;
    ASSERT_TRUE(parse_number("nan", 3, positive));
    ASSERT_TRUE(parse_number("-nan", 4, negative));
    EXPECT_FALSE(std::signbit(positive));
    EXPECT_TRUE(std::signbit(negative));
}

// Decimal texts built from random pieces: sign, integer digits, fraction,
// exponent. Digit runs are long enough to pass 19 and 53-bit limits, and
// exponents reach overflow and the denormal range.
std::string random_decimal(std::mt19937_64& rng) {
    // Gives 0 to n - 1. Taking the remainder of the raw generator output, instead of using a
    // standard distribution, makes a seed give the same texts with different standard libraries.
    auto pick = [&](uint64_t n) { return rng() % n; };
    auto digits = [&](size_t count) {
        std::string s;
        for (size_t i = 0; i < count; ++i) s.push_back(static_cast<char>('0' + pick(10)));
        return s;
    };
    std::string s;
    // One text in eight gets a minus, one in eight a plus, and the rest have no sign.
    switch (pick(8)) {
        case 0: s += '-'; break;
        case 1: s += '+'; break;
        default: break;
    }
    const uint64_t shape = pick(10);
    // Shapes 0 to 3 give up to 3 integer digits, 4 to 7 up to 19, and 8 and 9 up to 39. Zero
    // digits is a valid draw, so texts such as "." or "-e5" occur and test refusal, and the
    // longest ones run past the length limit.
    size_t int_digits = shape < 4 ? pick(4) : shape < 8 ? pick(20) : pick(40);
    if (pick(6) == 0) s += std::string(pick(5), '0');  // leading zeros
    s += digits(int_digits);
    // Two texts in three have a point. The fraction after it may be empty, as in "5.".
    if (pick(3) != 0) {
        s += '.';
        s += digits(shape < 8 ? pick(18) : pick(40));
    }
    if (pick(2) == 0) {
        s += pick(2) ? 'e' : 'E';
        switch (pick(3)) {
            case 0: s += '-'; break;
            case 1: s += '+'; break;
            default: break;
        }
        const uint64_t e_shape = pick(4);
        // The four ranges are 0 to 22, 0 to 399, 0 to 29 and 300 to 329. The first stays within
        // the powers of ten that a double holds exactly, and the last reaches overflow, or the
        // denormals when the sign is negative.
        const uint64_t e = e_shape == 0 ? pick(23) : e_shape == 1 ? pick(400) : e_shape == 2 ? pick(30) : 300 + pick(30);
        s += std::to_string(e);
    }
    if (pick(200) == 0) s += 'x';  // an occasional tail that strtod does not consume
    return s;
}

// Texts that print doubles exactly and then nudge the last digit, so the
// rounding decision sits right next to a halfway point.
std::string random_near_halfway(std::mt19937_64& rng) {
    uint64_t bits = rng();
    // Clears the sign bit, so these texts are positive; signs are covered by random_decimal.
    bits &= ~(uint64_t{1} << 63);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Random bits with a full exponent field are infinity or NaN, which would print without the
    // digits and the 'e' that the steps below rely on. A whole number from 1 to 1000 takes their
    // place.
    if (!std::isfinite(v)) v = 1.0 + static_cast<double>(rng() % 1000);
    char text[64];
    // A precision of 15 to 19 gives 16 to 20 significant digits, on both sides of the 17 that
    // identify a double. The longest text is 26 characters, well within the buffer.
    std::snprintf(text, sizeof text, "%.*e", static_cast<int>(15 + rng() % 5), v);
    std::string s = text;
    const size_t e = s.find('e');
    char& last = s[e - 1];
    // Adds 1 to 9 modulo 10, so the digit always changes and stays a digit: a 7 with a draw of 4
    // becomes (7 + 1 + 4) % 10 = 2. There is no carry into the digits before it.
    last = static_cast<char>('0' + (last - '0' + 1 + rng() % 9) % 10);
    return s;
}

TEST(ParseNumberVsStrtod, RandomDecimalsBitForBit) {
    std::mt19937_64 rng(20240611);
    int mismatches = 0;
    // Every fourth text comes from the near-halfway generator, 75,000 in a full run. The loop
    // gives up after 20 mismatches so that a broken parser does not flood the log, and the fixed
    // seed makes a failure repeatable.
    for (int i = 0; i < 300000 && mismatches < 20; ++i) {
        const std::string text = (i % 4 == 3) ? random_near_halfway(rng) : random_decimal(rng);
        const ::testing::AssertionResult result = same_as_strtod(text);
        if (!result) {
            ++mismatches;
            ADD_FAILURE() << result.message();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// parse_short_decimal reads the 16 bytes up to the field's end whatever its length: each
// field follows bytes that would change its value, were they read as part of it. What it
// accepts must be what strtod gives bit for bit, with the int-text answer of
// parse_number_text; it must take the short plain decimals it is there for.
::testing::AssertionResult short_decimal_as_strtod(const std::string& text, const std::string& head, bool& accepted) {
    std::string buffer = head;
    // Guarantees 16 readable bytes before the field even when the text is empty. The filler goes
    // in front of head, so head still touches the field: "x," becomes fourteen sevens and then
    // "x,". Sevens are digits, so reading them by mistake changes the value.
    if (buffer.size() < SHORT_DECIMAL_BYTES) buffer.insert(0, SHORT_DECIMAL_BYTES - buffer.size(), '7');
    buffer += text;
    buffer += "12.5";  // bytes after the field are not its own either
    double got = 12345.678;
    bool int_text = false;
    // The pointer passed is the end of the field, not its start: the buffer's end less the four
    // bytes of "12.5".
    accepted = parse_short_decimal(buffer.data() + buffer.size() - 4, text.size(), got, int_text);
    // A refusal counts as success here, since the parser may decline a valid number. Callers that
    // expect a certain answer check accepted themselves.
    if (!accepted) return ::testing::AssertionSuccess();
    const Reference ref = reference_parse(text);
    if (!ref.accepted) return ::testing::AssertionFailure() << '"' << text << "\" accepted, strtod refuses it";
    if (std::memcmp(&got, &ref.value, sizeof got) != 0) {
        return ::testing::AssertionFailure() << '"' << head << "\" + \"" << text << "\" gives bits 0x" << std::hex
                                             << bits_of(got) << ", strtod 0x" << bits_of(ref.value);
    }
    // Int text: an optional '-' and digits only.
    const bool expected_int = text.find_first_not_of("0123456789", text[0] == '-' ? 1 : 0) == std::string::npos;
    // Leading zeros still count as int text, so "007" is one, while "5." is not, although its
    // value is whole.
    if (int_text != expected_int) return ::testing::AssertionFailure() << '"' << text << "\" int_text " << int_text;
    return ::testing::AssertionSuccess();
}

TEST(ParseShortDecimal, AsStrtodWhateverComesBeforeTheField) {
    // The limits are 16 bytes and 15 digits together: "-12345678901234." fills the 16 bytes with a
    // sign, 14 digits and a point. Fifteen digits always stay below 2^53, so as an integer they
    // fit a double exactly.
    const std::string must_take[] = {"0", "-0", "0.0", "-0.0", "007", "1", "-1", "42", "1.5", "-1.5", ".5", "-.5",
                                     "5.", "-5.", "0.1", "0.3", "3.14159", "-55.50608", "123456789012345",
                                     "-1234567890123.5", "-12345678901234.", "0.00000000000001", "999999999999999.", ".999999999999999"};
    // Many of these are numbers to strtod, such as "+7", " 42", "1e5" and "nan"; they are refused
    // for not being short plain decimals. "1234567890123456" fits the 16 bytes but has one digit
    // too many.
    const std::string must_refuse[] = {"", "-", ".", "-.", "+7", " 42", "42 ", "1e5", "1..5", "1.5.", "--1", "nan",
                                       "inf", "0x10", "1234567890123456", "1234567890123456.", "12345678901234567",
                                       "-1234567890123456", "true", "1,5", "\xEF\xBC\x91"};
    // Digits, points and signs placed right before the field would each join the number if the
    // parser read past the field's start.
    const std::string heads[] = {"", "9999999999999999", "................", "----------------", "1.5,2.5,-3.25,7,",
                                 "x,", "0000000000000000000"};
    for (const std::string& head : heads) {
        for (const std::string& text : must_take) {
            bool accepted;
            EXPECT_TRUE(short_decimal_as_strtod(text, head, accepted));
            EXPECT_TRUE(accepted) << '"' << head << "\" + \"" << text << '"';
        }
        for (const std::string& text : must_refuse) {
            bool accepted;
            EXPECT_TRUE(short_decimal_as_strtod(text, head, accepted));
            EXPECT_FALSE(accepted) << '"' << head << "\" + \"" << text << '"';
        }
    }
    std::mt19937_64 rng(20251217);
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 20; ++i) {
        std::string text = random_decimal(rng);
        // Cuts long texts to between 0 and 16 bytes, so the field is never longer than the bytes
        // that are read. A cut can fall anywhere, leaving a bare sign or an unfinished exponent.
        if (text.size() > SHORT_DECIMAL_BYTES) text.resize(rng() % (SHORT_DECIMAL_BYTES + 1));
        bool accepted;
        const ::testing::AssertionResult result = short_decimal_as_strtod(text, heads[rng() % std::size(heads)], accepted);
        // The value of accepted is not checked for random texts; what counts is that an accepted
        // one matches strtod and has the right int-text answer.
        if (!result) {
            ++mismatches;
            ADD_FAILURE() << result.message();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace ostra
