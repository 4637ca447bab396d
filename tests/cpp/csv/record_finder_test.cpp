#include "csv/record_finder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace ostra {
namespace {

// Record ends from the rule, byte by byte: a line end ends a record outside quotes and in a
// section opened mid-field; a section opened at a field start holds it.
std::vector<size_t> reference_ends(const std::string& text, char delimiter, char line_end) {
    std::vector<size_t> ends;
    enum { OUT, IN_START, IN_MID } mode = OUT;
    bool field_start = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (mode == OUT) {
            if (c == line_end) {
                ends.push_back(i + 1);
                field_start = true;
            } else if (c == '"') {
                mode = field_start ? IN_START : IN_MID;
            } else {
                field_start = c == delimiter;
            }
        } else if (c == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"' ) {
                ++i;
            } else {
                mode = OUT;
                field_start = false;
            }
        } else if (c == line_end && mode == IN_MID) {
            ends.push_back(i + 1);
            mode = OUT;
            field_start = true;
        }
    }
    return ends;
}

// Every record end the finder reports while `text` arrives in pieces of the given sizes
// (cycled), the front dropped at a reported end now and then, as a stream driver does.
std::vector<size_t> found_ends(const std::string& text, const std::vector<size_t>& pieces, char line_end,
                               bool drop) {
    RecordFinder finder(',', '"', line_end);
    std::string held;
    size_t base = 0;  // offset of held[0] in the text
    size_t at = 0;
    std::vector<size_t> ends;
    for (size_t k = 0; at < text.size(); ++k) {
        const size_t n = std::min(pieces[k % pieces.size()], text.size() - at);
        held.append(text, at, n);
        at += n;
        const size_t end = finder.advance(held.data(), held.size());
        if (end > 0 && (ends.empty() || base + end != ends.back())) ends.push_back(base + end);
        if (drop && end > 0 && k % 3 == 0) {
            finder.drop(end);
            held.erase(0, end);
            base += end;
        }
    }
    return ends;
}

TEST(RecordFinder, ReportsTheRecordEndsOfTheRuleHoweverTheBytesArrive) {
    std::mt19937 rng(12345);
    const std::string alphabet[] = {"a", ",", "\"", "\"\"", "\n", "\r", "x\"y", ",\"", "\r\n", "1.5"};
    for (int trial = 0; trial < 300; ++trial) {
        std::string text;
        const int parts = 1 + static_cast<int>(rng() % 80);
        for (int p = 0; p < parts; ++p) text += alphabet[rng() % 10];
        for (char line_end : {'\n', '\r'}) {
            const std::vector<size_t> expected = reference_ends(text, ',', line_end);
            // One byte at a time the finder reports each end as its line end arrives; in larger
            // pieces only the last end of each piece shows, so those must be among the expected.
            EXPECT_EQ(found_ends(text, {1}, line_end, false), expected) << text;
            EXPECT_EQ(found_ends(text, {1}, line_end, true), expected) << text;
            for (bool drop : {false, true}) {
                const std::vector<size_t> sizes = {1 + rng() % 7, 1 + rng() % 13, 1 + rng() % 40};
                for (size_t end : found_ends(text, sizes, line_end, drop)) {
                    EXPECT_TRUE(std::find(expected.begin(), expected.end(), end) != expected.end()) << text;
                }
                const std::vector<size_t> whole = found_ends(text, {text.size() + 1}, line_end, drop);
                EXPECT_EQ(whole.empty() ? 0 : whole.back(), expected.empty() ? 0 : expected.back()) << text;
            }
        }
    }
}

TEST(RecordFinder, AQuotedSectionHoldsItsRecordAcrossPieces) {
    // Lines without a quote are passed over by the search for the next quote; the line with
    // one is looked at whole once its end has come.
    const std::string text = "h1,h2\n1,2\n3,\"a\nb\nc\"\n4,x\"y\n5,6\n\"open";
    RecordFinder finder(',', '"', '\n');
    EXPECT_EQ(finder.advance(text.data(), 13), 10u);  // "3,\"a" has no end yet
    EXPECT_EQ(finder.advance(text.data(), 19), 10u);  // inside the section
    EXPECT_EQ(finder.advance(text.data(), 20), 20u);  // the section closed on this line
    EXPECT_EQ(finder.advance(text.data(), text.size()), 30u);  // a mid-field quote ends with its line
    finder.drop(20);
    EXPECT_EQ(finder.last_end(), 10u);
    EXPECT_EQ(finder.advance(text.data() + 20, text.size() - 20), 10u);  // the open section at the end waits
}

}  // namespace
}  // namespace ostra
