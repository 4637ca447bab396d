/*
 * Checks that a CSV text fed to a stream scan piece by piece gives the same profile as the same
 * text scanned from a file. One helper writes the text to a temporary file and profiles it.
 * Another feeds it to a fresh scan, and feeds it again from the start whenever the scan finishes
 * without a profile. The two results then go through one comparison, while the tests vary piece
 * size, segment size, hold, sample size and pair cap. The last tests cover when feeding stops and
 * which inputs are refused.
 */
#include "scan/stream_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv/csv_source.hpp"
#include "scan/scan_driver.hpp"
#include "support/core_messages.hpp"
#include "support/temp_dir.hpp"

namespace ostra {
namespace {

// The temporary directory is a local, so the file exists until the profile has been computed and
// is gone once the function returns.
DatasetProfile file_profile(const std::string& text, int ranges = 1, bool is_sampled = false, int64_t sample = 0,
                            int64_t max_pair_columns = EVERY_PAIR_COLUMN) {
    ostra_test::TempDir dir;
    ScanOptions options;
    options.path = dir.write("data.csv", text);
    options.max_pair_columns = max_pair_columns;
    return profile_csv_ranges(options, is_sampled, sample, ranges);
}

struct Streamed {
    std::optional<DatasetProfile> first;  // what the first reading gave: nothing when it asked for another
    // Counts every scan that was run, including the one that gave the profile, so 1 means the
    // first reading was enough.
    int readings = 0;
    DatasetProfile profile;
};

// Stops early once the scan wants no more bytes. The last piece may be shorter than the others,
// and an empty text makes no call to feed at all. The piece size must be above zero, or the loop
// would not advance.
void feed_in_pieces(CsvStreamScan& scan, const std::string& text, size_t piece) {
    for (size_t at = 0; at < text.size(); at += piece) {
        if (!scan.feed(text.data() + at, std::min(piece, text.size() - at))) return;
    }
}

// Plays the part of a caller who can replay the stream: each round builds a new scan and feeds the
// whole text from its first byte. Only the settings carry over from one round to the next.
Streamed stream_profile(const std::string& text, size_t piece, size_t segment, bool is_sampled = false,
                        int64_t sample = 0, size_t hold = 0, int64_t max_pair_columns = EVERY_PAIR_COLUMN) {
    StreamSettings settings;
    settings.name = "stream.csv";
    settings.segment_bytes = segment;
    settings.is_sampled = is_sampled;
    settings.sample_size = sample;
    settings.hold_bytes = hold;
    settings.max_pair_columns = max_pair_columns;
    Streamed out;
    for (;;) {
        CsvStreamScan scan(settings);
        feed_in_pieces(scan, text, piece);
        std::optional<DatasetProfile> p = scan.finish();
        if (++out.readings == 1) out.first = p;
        if (p) {
            out.profile = *p;
            return out;
        }
        // A scan that kept asking for another reading would hang the test; this turns it into a
        // failure after 21 fruitless readings.
        if (out.readings > 20) throw std::logic_error("readings without end");
        // The finished scan hands over the settings for the next one, so it has to be asked before
        // it goes out of scope at the end of this round.
        settings = scan.second_reading();
    }
}

::testing::AssertionResult near(double a, double b) {
    // The tolerance is absolute for values up to 1 and relative above: 2000 and 2000.000001 differ
    // by 1e-6, within the allowed 2e-6. Two NaNs need their own test because every comparison with
    // NaN is false.
    if ((std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)})) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << a << " vs " << b;
}

// Counts, kinds, extremes, lengths and sketches exactly; moments and r up to rounding.
void expect_same(const DatasetProfile& got, const DatasetProfile& expected) {
    EXPECT_EQ(got.num_rows, expected.num_rows);
    EXPECT_EQ(got.total_null_cells, expected.total_null_cells);
    // ASSERT leaves this function on a mismatch, which keeps the loop below from indexing past the
    // shorter list. The caller carries on.
    ASSERT_EQ(got.columns.size(), expected.columns.size());
    for (size_t c = 0; c < got.columns.size(); ++c) {
        const ColumnProfile& x = got.columns[c];
        const ColumnProfile& y = expected.columns[c];
        SCOPED_TRACE("column " + y.name);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.type_str, y.type_str);
        EXPECT_EQ(x.total_count, y.total_count);
        EXPECT_EQ(x.null_count, y.null_count);
        EXPECT_EQ(x.unique_approx, y.unique_approx);
        EXPECT_EQ(x.val_min, y.val_min);
        EXPECT_EQ(x.val_max, y.val_max);
        EXPECT_EQ(x.min_str_len, y.min_str_len);
        EXPECT_EQ(x.max_str_len, y.max_str_len);
        EXPECT_TRUE(near(x.mean, y.mean));
        EXPECT_TRUE(near(x.variance, y.variance));
        EXPECT_TRUE(near(x.skewness, y.skewness));
        EXPECT_TRUE(near(x.kurtosis, y.kurtosis));
        EXPECT_TRUE(near(x.mean_str_len, y.mean_str_len));
    }
    // Pairs are matched by position, so both profiles must list their correlations in the same
    // order as well as with the same values.
    ASSERT_EQ(got.correlations.size(), expected.correlations.size());
    for (size_t k = 0; k < got.correlations.size(); ++k) {
        EXPECT_EQ(got.correlations[k].col_a, expected.correlations[k].col_a);
        EXPECT_EQ(got.correlations[k].col_b, expected.correlations[k].col_b);
        EXPECT_TRUE(near(got.correlations[k].r, expected.correlations[k].r));
    }
}

// Each row passes an int, a double and an int, in that order, so a format must take them as such
// but may leave out trailing ones. With "%d,%g,%d\n" row 3 becomes "3,1.5,3". A row longer than
// the buffer would be cut.
std::string numbered(const std::string& header, int rows, const char* format) {
    std::string text = header;
    char line[128];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line, format, i, i * 0.5, i % 7);
        text += line;
    }
    return text;
}

struct Text {
    const char* id;
    std::string text;
};

// Inputs whose records are hard to cut when the bytes arrive in parts. In the NUL case the header
// line and "1," take 6 bytes and the filler 506, so the NUL sits at offset 512, just past the
// first 512 bytes. Moving it earlier would change what the case tests.
std::vector<Text> texts() {
    return {
        {"quoted line breaks", "id,note,x\n" + numbered("", 60, "%d,\"a\nb,\"\"%g\"\"\r\nc\",%d\n")},
        {"cr only", numbered("a,b\r", 80, "%d,\"x\r%g\"\r")},
        {"crlf and empty lines", numbered("a,b,c\r\n", 80, "%d,%g,t%d\r\n\r\n")},
        {"no final line end", "k,v\n1,a\n2,b\n3,c"},
        {"header only", "a,b,c\n"},
        {"header without line end", "a,b"},
        {"stray quote", numbered("a,b\n0,\"stray\n", 40, "%d,%g\n")},
        {"quote reopening after a stray one", numbered("a,b\n0,\"stray\n", 20, "%d,%g\n") + "7\",8,\"z\n1,2\n"},
        {"nul after the first 512 bytes", "a,b\n1," + std::string(506, 'y') + std::string(1, '\0') + "zz\n2,8\n3,q\n"},
        {"kinds move late", numbered("n,flag,x\n", 100, "%d,true,%g\n") + "text,4,1\n"},
        {"correlated", numbered("a,b,c\n", 200, "%d,%g,%d\n")},
    };
}

TEST(CsvStreamScan, FeedsAndSegmentsOfAnySizeGiveTheFileProfile) {
    for (const Text& t : texts()) {
        SCOPED_TRACE(t.id);
        const DatasetProfile expected = file_profile(t.text);
        for (size_t segment : {size_t{1}, size_t{64}, size_t{0}}) {
            // One-byte pieces split every CR LF and every doubled quote across two calls; the full
            // size delivers the text in a single call.
            for (size_t piece : {size_t{1}, size_t{7}, t.text.size()}) {
                SCOPED_TRACE("segment " + std::to_string(segment) + ", pieces of " + std::to_string(piece));
                const DatasetProfile got = stream_profile(t.text, piece, segment).profile;
                expect_same(got, expected);
                EXPECT_EQ(got.file_path, "stream.csv");
            }
        }
    }
}

TEST(CsvStreamScan, AKindThatMovesAfterFoldedSegmentsAsksForASecondReading) {
    // Column n is int for 100 rows and str at the end; flag is bool and then int.
    const std::string text = numbered("n,flag,x\n", 100, "%d,true,%g\n") + "text,4,1\n";
    // Rows here are about ten bytes long, so many 64-byte segments have been folded with n as int
    // before the last row brings "text".
    const Streamed small = stream_profile(text, 7, 64);
    EXPECT_FALSE(small.first.has_value());
    ASSERT_EQ(small.profile.columns.size(), 3u);
    EXPECT_EQ(small.profile.columns[0].type_str, "str");
    EXPECT_EQ(small.profile.columns[1].type_str, "int");
    // In one segment the move is settled before the segment is folded: one reading.
    const Streamed whole = stream_profile(text, 7, 0);
    EXPECT_TRUE(whole.first.has_value());
    expect_same(small.profile, whole.profile);
    // Columns that keep their kind never ask, however small the segments.
    EXPECT_TRUE(stream_profile(numbered("a,b,c\n", 200, "%d,%g,%d\n"), 7, 64).first.has_value());
}

TEST(CsvStreamScan, ARecordHeldOpenLongIsTakenToNeverCloseAndReadAgainWhenItDoes) {
    struct Case {
        const char* id;
        std::string text;
        // Checked only for a hold of 1; with a hold of 5 just the profile is compared.
        int readings;  // with a hold of a few bytes
    };
    const std::string rows = numbered("", 40, "%d,%g\n");
    const Case cases[] = {
        // A stray quote: the guess holds, one reading.
        {"never closes", "a,b\n0,\"stray\n" + rows, 1},
        {"never closes, cr line ends", "a,b\r0,\"stray\r1,2\r3,4\r", 1},
        {"never closes, last line", "a,b\n" + numbered("", 40, "%d,t%g\n") + "9,\"open", 1},
        // The section closes further on: the record runs to there, learned by a second reading.
        {"closes later", "a,b\n0,\"x\n" + rows + "5,y\"\n6,7\n" + rows, 2},
        {"closes on the last line", "a,b\n0,\"x\n" + rows + "5,y\"", 2},
        // It closes and another section opens at a field start and never closes: the record
        // ends after that section's line.
        {"reopens", "a,b\n0,\"stray\n" + rows + "7\",8,\"z\n1,2\n3,4\n", 2},
        // Two stray quotes far apart: the second closes the first's section.
        {"two stray quotes", "a,b\n0,\"one\n" + rows + "1,\"two\n" + rows, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const DatasetProfile expected = file_profile(c.text);
        for (size_t hold : {size_t{1}, size_t{5}, size_t{0}}) {
            for (size_t segment : {size_t{1}, size_t{64}}) {
                SCOPED_TRACE("hold " + std::to_string(hold) + ", segment " + std::to_string(segment));
                const Streamed got = stream_profile(c.text, 7, segment, false, 0, hold);
                expect_same(got.profile, expected);
                if (hold == 1) {
                    EXPECT_EQ(got.readings, c.readings);
                } else if (hold == 0) {
                    EXPECT_EQ(got.readings, 1);  // 8 MiB: these records are held
                }
                // A sample complete while the guess is followed reads on to the end to check it.
                for (int64_t sample : {3, 1000}) {
                    // In "closes later", taking the quote as never closing would make the first
                    // three rows end at "1,0.5", whereas the true ones are the long record, "6,7"
                    // and "0,0". A sample of 1000 exceeds the rows of every case.
                    SCOPED_TRACE("sample " + std::to_string(sample));
                    expect_same(stream_profile(c.text, 7, segment, true, sample, hold).profile,
                                file_profile(c.text, 1, true, sample));
                }
            }
        }
    }
}

TEST(CsvStreamScan, ThePairCapActsAsOnAFile) {
    // a and b have values on the first 100 rows, c and d on the last 100, so small segments
    // each see two numeric columns and only their union is past a cap of 2 or 3; flag is bool
    // and code holds numbers before its text, so neither counts against the cap.
    std::string text = "a,b,flag,code,c,d\n";
    char line[160];
    char code[16];
    for (int i = 0; i < 200; ++i) {
        // The first 20 rows hold plain numbers and later ones such as "x20", so the column looks
        // numeric at first and ends as text.
        std::snprintf(code, sizeof code, i < 20 ? "%d" : "x%d", i < 20 ? i * 7 % 11 : i);
        if (i < 100) {
            std::snprintf(line, sizeof line, "%d,%g,%s,%s,,\n", i, i * 0.5 + i % 3, i % 3 ? "true" : "false", code);
        } else {
            // The rows of c and d leave a and b empty, and the other way round above. Row 125
            // gives c = 8 and d = 17.
            std::snprintf(line, sizeof line, ",,%s,%s,%d,%d\n", i % 3 ? "true" : "false", code, i % 13,
                          2 * (i % 13) + i % 2);
        }
        text += line;
    }
    for (int64_t cap : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{6}}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        const DatasetProfile expected = file_profile(text, 1, false, 0, cap);
        // Four columns end up numeric, so a cap of 4 still admits them and 3 does not; -1 sets no
        // limit.
        ASSERT_EQ(expected.pairs_computed, cap == -1 || cap >= 4);
        // Of the six pairs among a, b, c and d, only a with b and c with d have rows where both
        // hold values.
        EXPECT_EQ(expected.correlations.size(), expected.pairs_computed ? 2u : 0u);
        for (size_t segment : {size_t{1}, size_t{64}, size_t{0}}) {
            SCOPED_TRACE("segment " + std::to_string(segment));
            const DatasetProfile got = stream_profile(text, 7, segment, false, 0, 0, cap).profile;
            expect_same(got, expected);
            EXPECT_EQ(got.pairs_computed, expected.pairs_computed);
        }
    }
}

TEST(CsvStreamScan, ASampleIsTheFirstRowsOfTheStream) {
    const std::string text = numbered("a,b,c\n", 300, "%d,%g,%d\n");
    for (int64_t sample : {1, 9, 300, 1000}) {
        // The expected profile comes from a file holding just the sampled rows, scanned without
        // sampling. Each row is one line, so this text is an exact prefix of the full one; a
        // sample of 1000 is cut to the 300 rows there are.
        const std::string head = numbered("a,b,c\n", static_cast<int>(std::min<int64_t>(sample, 300)), "%d,%g,%d\n");
        const DatasetProfile expected = file_profile(head);
        for (size_t segment : {size_t{1}, size_t{64}, size_t{0}}) {
            SCOPED_TRACE("sample " + std::to_string(sample) + ", segment " + std::to_string(segment));
            const DatasetProfile got = stream_profile(text, 7, segment, true, sample).profile;
            expect_same(got, expected);
            // Holds for the sample of 1000 too, although it covers the whole stream.
            EXPECT_TRUE(got.is_sampled);
        }
    }
}

TEST(CsvStreamScan, TakesNothingOnceTheSampleIsComplete) {
    StreamSettings settings;
    settings.name = "s";
    settings.segment_bytes = 8;
    settings.is_sampled = true;
    settings.sample_size = 2;
    CsvStreamScan scan(settings);
    // Past the first block, which is held until the line end is known.
    const std::string text = numbered("a\n", 30000, "%d\n");
    ASSERT_GT(text.size(), 2 * LINE_END_PROBE_SIZE);
    bool more = true;
    size_t fed = 0;
    // Feeding single bytes makes the count exact: it includes the byte whose call returned false.
    for (; more && fed < text.size(); ++fed) more = scan.feed(text.data() + fed, 1);
    EXPECT_FALSE(more);
    // The first block has to arrive before any row can be counted, so the bound is that block plus
    // a small margin, far below the full text.
    EXPECT_LT(fed, LINE_END_PROBE_SIZE + 64);
    EXPECT_EQ(scan.finish()->num_rows, 2);
}

TEST(CsvStreamScan, RefusesWhatTheFileScanRefuses) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Texts with NUL bytes need an explicit length, since a plain literal would end at the first
    // NUL. The UTF-16 literal is written in two parts because the "a" after "\xfe" would otherwise
    // be read as another hex digit.
    const Case cases[] = {
        {"", ostra_test::no_header("s")},
        {std::string("\xff\xfe" "a\0,\0b\0", 8), ostra_test::wide("UTF-16 (little-endian)", "s")},
        {std::string("a,b\n1,\0\n", 8), ostra_test::binary("s")},
    };
    for (const Case& c : cases) {
        StreamSettings settings;
        settings.name = "s";
        CsvStreamScan scan(settings);
        try {
            // The refusal may come from feed or from finish, so both are inside the try. The empty
            // text is never fed, which leaves finish to refuse it.
            feed_in_pieces(scan, c.text, 3);
            scan.finish();
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_THROW(scan.finish(), std::runtime_error);  // and stays refused
    }
}

}  // namespace
}  // namespace ostra
