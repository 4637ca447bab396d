/*
 * Checks the parsing of ISO dates and times into UTC microseconds, and the extra facts gathered
 * per column: whether its texts are all dates, zero and negative counts, quantiles, a histogram
 * and frequent values. Values enter ColumnExtras together with their hash, singly or in blocks;
 * parts can be merged, and report_extras() turns the collected state into a report that depends on
 * the column's kind. The block route is held to the same serialised state as single adds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "stats/column_extras.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/iso_instant.hpp"

namespace ostra {
namespace {

// micros and has_time are compared only for texts that parse; in the rejected rows they are mere
// fillers.
struct InstantCase {
    const char* text;
    bool ok;
    int64_t micros;  // from Python's datetime.fromisoformat, moved to UTC
    bool has_time;
};

TEST(IsoInstant, ReadsDatesAndTimestampsAsUtcMicroseconds) {
    // Offsets are subtracted to reach UTC: 08:00+05:30 is 02:30, and 00:00-0130 is 01:30. Times
    // before 1970 are negative, so the last microsecond of 1969 is -1. The rejected rows include
    // days that do not exist, year 0, hour 24, half-written fields, trailing characters and a zone
    // without a time.
    const InstantCase cases[] = {
        {"1970-01-01", true, 0, false},
        {"2024-02-29T12:34:56.789", true, 1709210096789000, true},
        {"1969-12-31T23:59:59.999999", true, -1, true},
        {"0001-01-01", true, -62135596800000000, false},
        {"9999-12-31T23:59:59.999999", true, 253402300799999999, true},
        {"2024-03-01T08:00:00+05:30", true, 1709260200000000, true},
        {"2000-01-01 00:00-0130", true, 946690200000000, true},
        {"2001-09-09T01:46:40,25Z", true, 1000000000250000, true},
        {"2024-06-01T10+02", true, 1717228800000000, true},
        {"2024-02-29T12:34:56.7891239", true, 1709210096789123, true},  // digits past the sixth dropped
        {"2023-02-29", false, 0, false},
        {"2024-04-31", false, 0, false},
        {"0000-01-01", false, 0, false},
        {"2024-01-01T24:00", false, 0, false},
        {"2024-01-01T", false, 0, false},
        {"2024-01-01T1", false, 0, false},
        {"2024-01-01T10:5", false, 0, false},
        {"2024-01-01T10:00:00.", false, 0, false},
        {"2024-01-01T10:00+2", false, 0, false},
        {"2024-01-01T10:00+02:3", false, 0, false},
        {"2024-01-01T10:00Zx", false, 0, false},
        {"2024-01-01Z", false, 0, false},
        {"2024/01/01", false, 0, false},
        {"20240101", false, 0, false},
        {"2024-01-0a", false, 0, false},
        {"", false, 0, false},
    };
    for (const InstantCase& c : cases) {
        // Created afresh for each case, so a field the parser failed to set cannot pass on the
        // strength of the previous result.
        IsoInstant got;
        ASSERT_EQ(parse_iso_instant(c.text, std::strlen(c.text), got), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(got.micros, c.micros) << c.text;
        EXPECT_EQ(got.has_time, c.has_time) << c.text;
    }
}

TEST(IsoInstant, ReadsNothingPastTheGivenLength) {
    // The date's bytes are followed by a time that is not part of the field.
    const std::string text = "2024-05-06T07:08:09";
    IsoInstant got;
    ASSERT_TRUE(parse_iso_instant(text.data(), 10, got));
    EXPECT_FALSE(got.has_time);
    // Twelve bytes end at "2024-05-06T0", an hour with one digit, which must be refused. A parser
    // that looked past the length would find the 7 and accept it.
    EXPECT_FALSE(parse_iso_instant(text.data(), 12, got));
}

// Hashes the same bytes it adds, so equal texts carry equal hashes.
void add_text(ColumnExtras& e, const std::string& s) { e.add_text(s.data(), s.size(), hash_bytes(s.data(), s.size())); }

TEST(ColumnExtras, OneTextThatIsNotADateSettlesTheColumnWhereverItComes) {
    const std::vector<std::string> values = {"2024-01-02", "2024-01-03T04:00", "soon", "2023-12-31"};
    // "soon" has index 2, so it lands in b for cuts 0 to 2 and in a for cuts 3 and 4. Cuts 0 and 4
    // leave one side empty, and an empty side must not turn the verdict back to dates.
    for (size_t cut = 0; cut <= values.size(); ++cut) {
        ColumnExtras a, b;
        for (size_t i = 0; i < values.size(); ++i) add_text(i < cut ? a : b, values[i]);
        a.merge(b);
        EXPECT_FALSE(a.all_dates) << cut;
        EXPECT_FALSE(report_extras(a, ValueKind::STR).is_dates) << cut;
        // Losing the date status does not stop the count of frequent values: the four different
        // texts are still there after the merge.
        EXPECT_EQ(a.frequent.size(), values.size());
    }
    ColumnExtras dates;
    for (const char* v : {"2024-01-02", "2023-12-31", "2024-01-03T04:00"}) add_text(dates, v);
    const ColumnExtrasReport r = report_extras(dates, ValueKind::STR);
    EXPECT_TRUE(r.is_dates);
    // One text with a time is enough to set this, although the other two are plain dates.
    EXPECT_TRUE(r.dates_have_time);
    EXPECT_EQ(r.date_min, 1703980800000000);  // 2023-12-31
    EXPECT_EQ(r.date_max, 1704254400000000);  // 2024-01-03T04:00
    EXPECT_FALSE(report_extras(dates, ValueKind::INT).is_dates);
}

TEST(ColumnExtras, HistogramBinsFollowThePublishedEdges) {
    ColumnExtras e;
    // 0..99 and the largest value once more: the last bin is closed on the right.
    for (int i = 0; i < 100; ++i) e.add_number(i, hash_number(i));
    e.add_number(99, hash_number(99));
    const ColumnExtrasReport r = report_extras(e, ValueKind::INT);
    ASSERT_EQ(r.histogram_edges.size(), HISTOGRAM_BINS + 1);
    ASSERT_EQ(r.histogram_counts.size(), HISTOGRAM_BINS);
    EXPECT_EQ(r.histogram_edges.front(), 0.0);
    EXPECT_EQ(r.histogram_edges.back(), 99.0);
    int64_t total = 0;
    // Recounts the values from the reported edges instead of a width formula, so a value lying
    // next to a rounded edge must be in the bin those edges give it.
    for (size_t b = 0; b < HISTOGRAM_BINS; ++b) {
        int64_t expected = 0;
        for (int i = 0; i < 100; ++i) {
            const bool last = b + 1 == HISTOGRAM_BINS;
            expected += i >= r.histogram_edges[b] && (i < r.histogram_edges[b + 1] || (last && i == 99));
        }
        expected += b + 1 == HISTOGRAM_BINS;  // the second 99
        EXPECT_EQ(r.histogram_counts[b], expected) << b;
        total += r.histogram_counts[b];
    }
    EXPECT_EQ(total, 101);
    // A constant column has no histogram; a str column has neither quantiles nor histogram.
    ColumnExtras constant;
    for (int i = 0; i < 5; ++i) constant.add_number(3.5, hash_number(3.5));
    EXPECT_TRUE(report_extras(constant, ValueKind::FLOAT).histogram_counts.empty());
    // Five equal values leave a histogram without width, but quantiles are still well defined and
    // come one per requested share.
    EXPECT_EQ(report_extras(constant, ValueKind::FLOAT).quantiles.size(), std::size(QUANTILE_SHARES));
    EXPECT_TRUE(report_extras(e, ValueKind::STR).quantiles.empty());
}

TEST(ColumnExtras, ZerosNegativesAndNonFiniteNumbers) {
    ColumnExtras e;
    const double inf = __builtin_inf();
    for (double x : {0.0, -0.0, -2.0, 3.0, inf, -inf, __builtin_nan("")}) e.add_number(x, hash_number(x));
    // -0.0 compares equal to 0.0, so it counts as a zero and not as a negative. NaN is in neither
    // count, yet it is among the seven entries of the frequent values.
    EXPECT_EQ(e.zeros, 2);
    EXPECT_EQ(e.negatives, 2);  // -2 and -inf
    EXPECT_EQ(e.numbers.count(), 4u);  // the finite ones
    EXPECT_EQ(e.frequent.total(), 7);
}

TEST(ColumnExtras, NumbersInBlocksGiveWhatOneAtATimeGives) {
    // Past the sketch's exact limit, with values that are not finite, zeros of both signs
    // (first among the extremes) and negatives spread through the blocks.
    const double inf = __builtin_inf(), nan = __builtin_nan("");
    std::vector<double> values;
    for (size_t i = 0; i < 9000; ++i) {
        const double special[] = {0.0, -0.0, inf, -inf, nan, -3.5};
        // Every seventh value, from i = 3 on, is a special taken in turn: 0.0 at 3, -0.0 at 10,
        // inf at 17. The rest lie between -20 and 992, so ordinary zeros and negatives occur as
        // well.
        values.push_back(i % 7 == 3 ? special[(i / 7) % 6] : static_cast<double>((i * 7919) % 1013) - 20.0);
    }
    // The counts as std::fpclassify and std::signbit see them; the sketch of the finite ones.
    int64_t zeros = 0, negatives = 0;
    QuantileSketch finite;
    for (double x : values) {
        zeros += std::fpclassify(x) == FP_ZERO;
        // The sign bit is also set on -0.0 and can be set on a NaN, so both are excluded; -inf
        // stays in.
        negatives += std::signbit(x) && !std::isnan(x) && std::fpclassify(x) != FP_ZERO;
        if (std::isfinite(x)) finite.add(x);
    }
    // Serialising a sketch lets its written state be compared, not just a few results drawn from
    // it.
    const auto bytes = [](const auto& part) {
        std::vector<uint8_t> out;
        part.write(out);
        return out;
    };
    ColumnExtras one_at_a_time;
    for (double x : values) one_at_a_time.add_number(x, hash_number(x));
    std::vector<uint64_t> hashes;
    for (double x : values) hashes.push_back(hash_number(x));
    for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{16}, size_t{255}, size_t{256}, size_t{257}, values.size()}) {
        SCOPED_TRACE(block);
        ColumnExtras e;
        for (size_t at = 0; at < values.size(); at += block) {
            e.add_numbers(values.data() + at, hashes.data() + at, std::min(block, values.size() - at));
        }
        EXPECT_EQ(e.zeros, zeros);
        EXPECT_EQ(e.negatives, negatives);
        EXPECT_EQ(bytes(e.numbers), bytes(finite));
        EXPECT_EQ(bytes(e.numbers), bytes(one_at_a_time.numbers));
        EXPECT_EQ(bytes(e.frequent), bytes(one_at_a_time.frequent));
    }
    // The single adds are also held to the independent counts, so both routes being wrong in the
    // same way would not go unnoticed.
    EXPECT_EQ(one_at_a_time.zeros, zeros);
    EXPECT_EQ(one_at_a_time.negatives, negatives);
}

}  // namespace
}  // namespace ostra
