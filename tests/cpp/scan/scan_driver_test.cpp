#include "scan/scan_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/core_messages.hpp"
#include "support/temp_dir.hpp"

namespace ostra {
namespace {

const int RANGE_COUNTS[] = {1, 2, 3, 8};

std::string number_text(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

DatasetProfile profile_ranges(const std::string& path, int ranges, bool is_sampled = false, int64_t sample_size = 0) {
    ScanOptions options;
    options.path = path;
    return profile_csv_ranges(options, is_sampled, sample_size, ranges);
}

// Within 1e-9 relative. Skewness, kurtosis and r are shape figures of order 1
// that cancel to near 0 for symmetric data, so for them the bound is never
// below 1e-9 absolute (scale 1).
::testing::AssertionResult near_rel(double a, double b, double scale = 0.0) {
    if (std::isnan(a) && std::isnan(b)) return ::testing::AssertionSuccess();
    if (std::fabs(a - b) <= 1e-9 * std::max({scale, std::fabs(a), std::fabs(b)})) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b;
}

void expect_same_profile(const DatasetProfile& a, const DatasetProfile& b) {
    EXPECT_EQ(a.num_rows, b.num_rows);
    EXPECT_EQ(a.num_cols, b.num_cols);
    EXPECT_EQ(a.num_numeric, b.num_numeric);
    EXPECT_EQ(a.num_string, b.num_string);
    EXPECT_EQ(a.total_null_cells, b.total_null_cells);
    EXPECT_EQ(a.total_cells, b.total_cells);
    EXPECT_EQ(a.overall_null_pct, b.overall_null_pct);
    ASSERT_EQ(a.columns.size(), b.columns.size());
    for (size_t c = 0; c < a.columns.size(); ++c) {
        const ColumnProfile& x = a.columns[c];
        const ColumnProfile& y = b.columns[c];
        SCOPED_TRACE("column " + x.name.substr(0, 20));
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.type_str, y.type_str);
        EXPECT_EQ(x.total_count, y.total_count);
        EXPECT_EQ(x.null_count, y.null_count);
        EXPECT_EQ(x.non_null_count, y.non_null_count);
        EXPECT_EQ(x.unique_approx, y.unique_approx);
        EXPECT_EQ(x.null_pct, y.null_pct);
        EXPECT_EQ(x.unique_pct, y.unique_pct);
        EXPECT_TRUE(near_rel(x.mean, y.mean));
        EXPECT_TRUE(near_rel(x.stddev, y.stddev));
        EXPECT_TRUE(near_rel(x.variance, y.variance));
        EXPECT_TRUE(near_rel(x.skewness, y.skewness, 1.0));
        EXPECT_TRUE(near_rel(x.kurtosis, y.kurtosis, 1.0));
        EXPECT_EQ(x.val_min, y.val_min);
        EXPECT_EQ(x.val_max, y.val_max);
        EXPECT_EQ(x.range, y.range);
        EXPECT_EQ(x.min_str_len, y.min_str_len);
        EXPECT_EQ(x.max_str_len, y.max_str_len);
        EXPECT_TRUE(near_rel(x.mean_str_len, y.mean_str_len));
        EXPECT_EQ(x.has_high_nulls, y.has_high_nulls);
        EXPECT_EQ(x.is_constant, y.is_constant);
        EXPECT_EQ(x.is_high_cardinality, y.is_high_cardinality);
    }
    ASSERT_EQ(a.correlations.size(), b.correlations.size());
    for (size_t k = 0; k < a.correlations.size(); ++k) {
        EXPECT_EQ(a.correlations[k].col_a, b.correlations[k].col_a);
        EXPECT_EQ(a.correlations[k].col_b, b.correlations[k].col_b);
        EXPECT_TRUE(near_rel(a.correlations[k].r, b.correlations[k].r, 1.0));
        EXPECT_EQ(a.correlations[k].direction, b.correlations[k].direction);
        EXPECT_EQ(a.correlations[k].strength, b.correlations[k].strength);
    }
}

const ColumnProfile& column_named(const DatasetProfile& p, const std::string& name) {
    for (const ColumnProfile& c : p.columns) {
        if (c.name == name) return c;
    }
    throw std::logic_error("no column " + name);
}

// A file of every kind, with nulls, quoted delimiters, CRLF ends, empty lines
// and two lines over 70000 bytes. Columns late, code and ok hold one value on
// row 0 and three on the last rows, of other classes than the first, so their
// kinds are settled only by the last range.
constexpr int MIXED_ROWS = 3000;

std::string mixed_file() {
    std::string out = "id,x,y,name,flag,late,code,ok,note\n";
    const std::string long_note(70500, 'n');
    for (int i = 0; i < MIXED_ROWS; ++i) {
        const double x = 1e4 + ((i * 37) % 101 + 0.5) * 1e-3;
        const double y = 2.0 * x + ((i * 53) % 89) * 1e-4;
        std::string row = std::to_string(i);
        row += ',' + (i % 13 == 5 ? std::string() : i % 29 == 3 ? std::string("NA") : number_text(x));
        row += ',' + (i % 17 == 0 ? std::string("null") : number_text(y));
        switch (i % 4) {
            case 0: row += ",alpha"; break;
            case 1: row += ",\"Smith, J\""; break;
            case 2: row += ",\"say \"\"hi\"\"\""; break;
            default: row += ",b" + std::to_string(i % 50); break;
        }
        row += i % 7 == 0 ? ",NA" : i % 3 ? ",true" : ",no";
        const int tail = MIXED_ROWS - i;  // 3, 2, 1 on the last three rows
        row += i == 0 ? ",5" : tail == 3 ? ",abc" : tail == 2 ? ",6" : tail == 1 ? ",7" : ",";
        row += i == 0 ? ",A1" : tail == 3 ? ",42" : tail == 2 ? ",B7" : tail == 1 ? ",NA" : ",";
        row += i == 0 ? ",true" : tail == 3 ? ",1" : tail == 2 ? ",false" : tail == 1 ? ",yes" : ",";
        row += ',' + (i == MIXED_ROWS / 3 || i == 2 * MIXED_ROWS / 3 ? long_note : std::string("n"));
        out += row + (i % 4 == 0 ? "\r\n" : "\n");
        if (i % 100 == 99) out += i % 200 == 99 ? "\n" : "\r\n";
    }
    return out;
}

TEST(ProfileCsvRanges, MixedFileIsTheSameForAnyRangeCount) {
    ostra_test::TempDir dir;
    const std::string path = dir.write("mixed.csv", mixed_file());
    const DatasetProfile one = profile_ranges(path, 1);

    // The one-range profile against what the generator wrote.
    EXPECT_EQ(one.num_rows, MIXED_ROWS);
    EXPECT_EQ(one.num_cols, 9);
    EXPECT_EQ(one.file_name, "mixed.csv");
    const ColumnProfile& id = column_named(one, "id");
    EXPECT_EQ(id.type_str, "int");
    EXPECT_DOUBLE_EQ(id.mean, (MIXED_ROWS - 1) / 2.0);
    EXPECT_EQ(id.val_max, MIXED_ROWS - 1);
    EXPECT_EQ(column_named(one, "x").type_str, "float");
    EXPECT_EQ(column_named(one, "name").type_str, "str");
    EXPECT_EQ(column_named(one, "name").min_str_len, 2);   // "b0"
    EXPECT_EQ(column_named(one, "name").max_str_len, 10);  // say ""hi"" keeps its doubled quotes
    EXPECT_EQ(column_named(one, "flag").type_str, "bool");
    const ColumnProfile& late = column_named(one, "late");
    EXPECT_EQ(late.type_str, "str");  // "abc" makes 5, 6 and 7 strings too
    EXPECT_EQ(late.non_null_count, 4);
    EXPECT_EQ(late.min_str_len, 1);
    EXPECT_EQ(late.max_str_len, 3);
    EXPECT_EQ(late.mean, 0.0);
    const ColumnProfile& code = column_named(one, "code");
    EXPECT_EQ(code.type_str, "str");
    EXPECT_EQ(code.non_null_count, 3);  // "42" is a string here
    EXPECT_EQ(code.max_str_len, 2);
    const ColumnProfile& ok = column_named(one, "ok");
    EXPECT_EQ(ok.type_str, "int");  // bool tokens and the int "1"
    EXPECT_EQ(ok.non_null_count, 4);
    EXPECT_DOUBLE_EQ(ok.mean, 3.0 / 4.0);
    EXPECT_EQ(column_named(one, "note").max_str_len, 70500);
    // x and y are the strong pair; the four rows of ok may pair by chance, bool columns never.
    bool saw_xy = false;
    for (const CorrelationResult& c : one.correlations) {
        if (c.col_a == "x" && c.col_b == "y") {
            saw_xy = true;
            EXPECT_GT(c.r, 0.99);
        }
        EXPECT_NE(c.col_a, "flag");
        EXPECT_NE(c.col_b, "flag");
    }
    EXPECT_TRUE(saw_xy);

    for (int ranges : RANGE_COUNTS) {
        SCOPED_TRACE(::testing::Message() << ranges << " ranges");
        expect_same_profile(profile_ranges(path, ranges), one);
    }
}

// Columns whose fields are of several classes, each switching at a row that the
// range plans put in every possible range: the kind must fit every value, and the
// values must be read the way that kind takes them, at any range count.
TEST(ProfileCsvRanges, KindFitsEveryValue) {
    constexpr int ROWS = 2000;
    std::string content = "code,dec,bi,px,allb,bf,bt,none,long,sp\n";
    std::vector<double> bi_values, px_values;
    long double dec_sum = 0;
    for (int i = 0; i < ROWS; ++i) {
        const bool upper = i >= ROWS / 2;
        const int bit = (i * 7) % 3 == 0;
        const double px = 3.0 * bit + ((i * 31) % 17) * 0.01;
        bi_values.push_back(bit);
        px_values.push_back(px);
        const double dec = i == ROWS - 1 ? 2.5 : i;
        dec_sum += dec;
        content += i == 0 ? "1" : "A" + std::to_string(i);                          // code
        content += "," + (i == ROWS - 1 ? std::string("2.5") : std::to_string(i));  // dec
        content += "," + (upper ? std::to_string(bit) : std::string(bit ? "true" : "false"));  // bi
        content += "," + number_text(px);
        content += std::string(",") + (i % 2 ? "yes" : "No");                      // allb
        content += "," + (i == ROWS - 1 ? std::string("0.5") : std::string("TRUE"));  // bf
        content += "," + (i == ROWS - 2 ? std::string("maybe") : std::string("true"));  // bt
        content += std::string(",") + (i % 3 ? "NA" : "");                         // none
        content += "," + (i == ROWS / 3 ? std::string(64, '9') : std::to_string(i % 10));  // long
        content += "," + (i == 5 ? std::string(" 42") : std::to_string(-i));        // sp
        content += "\n";
    }
    ostra_test::TempDir dir;
    const std::string path = dir.write("kinds.csv", content);

    long double sx = 0, sy = 0;
    for (int i = 0; i < ROWS; ++i) {
        sx += bi_values[i];
        sy += px_values[i];
    }
    long double cxx = 0, cyy = 0, cxy = 0;
    for (int i = 0; i < ROWS; ++i) {
        const long double dx = bi_values[i] - sx / ROWS, dy = px_values[i] - sy / ROWS;
        cxx += dx * dx;
        cyy += dy * dy;
        cxy += dx * dy;
    }
    const double exact_r = static_cast<double>(cxy / std::sqrt(cxx * cyy));

    for (int ranges : RANGE_COUNTS) {
        SCOPED_TRACE(::testing::Message() << ranges << " ranges");
        const DatasetProfile p = profile_ranges(path, ranges);
        ASSERT_EQ(p.num_rows, ROWS);
        struct Expect {
            const char* name;
            const char* type;
            int64_t non_null;
        };
        const Expect expects[] = {
            {"code", "str", ROWS}, {"dec", "float", ROWS}, {"bi", "int", ROWS},  {"px", "float", ROWS},
            {"allb", "bool", ROWS}, {"bf", "float", ROWS}, {"bt", "str", ROWS},  {"none", "unknown", 0},
            {"long", "str", ROWS}, {"sp", "float", ROWS},
        };
        for (const Expect& e : expects) {
            const ColumnProfile& c = column_named(p, e.name);
            EXPECT_EQ(c.type_str, e.type) << e.name;
            EXPECT_EQ(c.non_null_count, e.non_null) << e.name;
            EXPECT_EQ(c.null_count, ROWS - e.non_null) << e.name;
        }
        EXPECT_EQ(column_named(p, "code").min_str_len, 1);  // "1" is a string of the str column
        EXPECT_EQ(column_named(p, "code").max_str_len, 5);
        EXPECT_TRUE(near_rel(column_named(p, "dec").mean, static_cast<double>(dec_sum / ROWS)));
        EXPECT_EQ(column_named(p, "dec").val_max, ROWS - 2);
        EXPECT_DOUBLE_EQ(column_named(p, "bf").mean, (ROWS - 1 + 0.5) / ROWS);  // TRUE reads as 1.0
        EXPECT_EQ(column_named(p, "bt").max_str_len, 5);
        EXPECT_EQ(column_named(p, "long").max_str_len, 64);
        EXPECT_EQ(column_named(p, "sp").val_max, 42.0);
        EXPECT_DOUBLE_EQ(column_named(p, "allb").mean, 0.5);

        // bi's bool tokens of the first half count as 1.0 / 0.0 in its pair with px.
        bool saw_pair = false;
        for (const CorrelationResult& c : p.correlations) {
            EXPECT_NE(c.col_a, std::string("allb"));
            EXPECT_NE(c.col_b, std::string("allb"));
            if (c.col_a == "bi" && c.col_b == "px") {
                saw_pair = true;
                EXPECT_TRUE(near_rel(c.r, exact_r, 1.0));
            }
        }
        EXPECT_TRUE(saw_pair);
    }
}

TEST(ProfileCsvRanges, SmallFilesForManyRangeCounts) {
    ostra_test::TempDir dir;
    const std::string files[] = {
        "a\n1\n",  // fewer bytes than ranges
        "a,b\n1,x\n",
        "n,s\r\n1,\"p,q\"\r\n\r\n2,\"r\"\"s\"\r\n3.5,t\r\n",
        "v,w\nabc,1\n2,true\n\n3,4\nx,5",
    };
    int index = 0;
    for (const std::string& content : files) {
        const std::string path = dir.write("small" + std::to_string(index++) + ".csv", content);
        const DatasetProfile one = profile_ranges(path, 1);
        EXPECT_GT(one.num_rows, 0);
        for (int ranges = 2; ranges <= 20; ++ranges) {
            SCOPED_TRACE(::testing::Message() << content << " with " << ranges << " ranges");
            expect_same_profile(profile_ranges(path, ranges), one);
        }
    }
}

// Records whose quoted fields hold line breaks, with the note field each one gives. The
// header's padding moves every record across every range boundary.
TEST(ProfileCsvRanges, QuotedLineBreaksAtEveryRangeBoundary) {
    struct Record {
        const char* text;
        const char* note;  // null: no record
    };
    const Record records[] = {
        {"1,\"a\nb\",10\n", "a\nb"},
        {"2,\"\n\",20\r\n", "\n"},
        {"3,\"x\"\"\ny\",30\n", "x\"\"\ny"},  // a doubled quote does not close the section
        {"4,plain,40\n", "plain"},
        {"5,\"c\r\nd\",\n", "c\r\nd"},         // the '\r' inside stays in the field
        {"\n", nullptr},                       // an empty line is no record
        {"6,a\"b\n", "b"},                     // opened mid-field: the section ends with its line
        {"7,\"p,\nq\",\"r\ns\"\n", "p,\nq"},   // v holds "r\ns": a str column
        {"8,z,80\n", "z"},
        {"9,\"never closed,90\n", "never closed,90"},  // ends with the line where it opened
        {"10,last,100", "last"},
    };
    std::string body;
    std::vector<const Record*> rows;
    for (const Record& r : records) {
        body += r.text;
        if (r.note) rows.push_back(&r);
    }
    ostra_test::TempDir dir;
    for (int pad = 0; pad <= 24; ++pad) {
        const std::string note_name = "no\nte" + std::string(static_cast<size_t>(pad), 'h');
        const std::string path = dir.write("breaks.csv", "id,\"" + note_name + "\",v\n" + body);
        const DatasetProfile one = profile_ranges(path, 1);
        ASSERT_EQ(one.num_rows, static_cast<int64_t>(rows.size())) << pad;
        ASSERT_EQ(one.num_cols, 3);
        EXPECT_EQ(one.columns[1].name, note_name);
        const ColumnProfile& id = one.columns[0];
        EXPECT_EQ(id.type_str, "int");
        EXPECT_EQ(id.null_count, 0);
        EXPECT_DOUBLE_EQ(id.mean, 55.0 / 10.0);
        const ColumnProfile& note = one.columns[1];
        int64_t shortest = INT64_MAX, longest = 0, total = 0;
        for (const Record* r : rows) {
            const int64_t len = static_cast<int64_t>(std::string(r->note).size());
            shortest = std::min(shortest, len);
            longest = std::max(longest, len);
            total += len;
        }
        EXPECT_EQ(note.type_str, "str");
        EXPECT_EQ(note.null_count, 0);
        EXPECT_EQ(note.min_str_len, shortest);
        EXPECT_EQ(note.max_str_len, longest);
        EXPECT_DOUBLE_EQ(note.mean_str_len, static_cast<double>(total) / static_cast<double>(rows.size()));
        const ColumnProfile& v = one.columns[2];
        EXPECT_EQ(v.type_str, "str");
        EXPECT_EQ(v.null_count, 3);  // records 5, 6 and 9
        EXPECT_EQ(v.min_str_len, 2);
        EXPECT_EQ(v.max_str_len, 3);
        for (int ranges : {2, 3, 8}) {
            SCOPED_TRACE(::testing::Message() << "pad " << pad << ", " << ranges << " ranges");
            expect_same_profile(profile_ranges(path, ranges), one);
        }
    }
}

TEST(ProfileCsvRanges, LongHeaderLine) {
    ostra_test::TempDir dir;
    const std::string long_name(70000, 'h');
    std::string content = "id," + long_name + ",v\r\n";
    for (int i = 0; i < 200; ++i) content += std::to_string(i) + ",x" + std::to_string(i % 7) + "," + std::to_string(i * 2) + "\n";
    const std::string path = dir.write("long_header.csv", content);
    const DatasetProfile one = profile_ranges(path, 1);
    EXPECT_EQ(one.num_rows, 200);
    ASSERT_EQ(one.num_cols, 3);
    EXPECT_EQ(one.columns[1].name, long_name);
    EXPECT_EQ(one.columns[0].val_min, 0.0);
    for (int ranges : RANGE_COUNTS) expect_same_profile(profile_ranges(path, ranges), one);
}

TEST(ProfileCsvRanges, OffsetColumnsCorrelateExactly) {
    // x near 1e4 with a spread of 1e-3: r must not depend on the offset or on the ranges.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::string content = "x,y,c,z\n";
    std::vector<double> xs, ys;
    for (int i = 0; i < 5000; ++i) {
        const double x = 1e4 + 1e-3 * unit(rng);
        const double y = 2.0 * x + 5e-4 * unit(rng);
        xs.push_back(x);
        ys.push_back(y);
        content += number_text(x) + "," + number_text(y) + ",7.1," + number_text(-x) + "\n";
    }
    long double mx = 0, my = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        mx += xs[i];
        my += ys[i];
    }
    mx /= xs.size();
    my /= ys.size();
    long double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        sxy += (xs[i] - mx) * (ys[i] - my);
        sxx += (xs[i] - mx) * (xs[i] - mx);
        syy += (ys[i] - my) * (ys[i] - my);
    }
    const double exact = static_cast<double>(sxy / std::sqrt(sxx * syy));
    ASSERT_GT(exact, 0.7);
    ASSERT_LT(exact, 0.99);

    ostra_test::TempDir dir;
    const std::string path = dir.write("offset.csv", content);
    for (int ranges : RANGE_COUNTS) {
        SCOPED_TRACE(::testing::Message() << ranges << " ranges");
        const DatasetProfile p = profile_ranges(path, ranges);
        ASSERT_EQ(p.correlations.size(), 3u);  // the constant column c takes part in none
        EXPECT_EQ(p.correlations[0].col_a, "x");
        EXPECT_EQ(p.correlations[0].col_b, "z");
        EXPECT_NEAR(p.correlations[0].r, -1.0, 1e-12);
        EXPECT_EQ(p.correlations[0].direction, "negative");
        // (x, y) and (y, z) have the same |r| up to rounding: either may come first.
        const bool xy_first = p.correlations[1].col_a == "x";
        const CorrelationResult& xy = p.correlations[xy_first ? 1 : 2];
        const CorrelationResult& yz = p.correlations[xy_first ? 2 : 1];
        EXPECT_EQ(xy.col_a + xy.col_b, "xy");
        EXPECT_EQ(yz.col_a + yz.col_b, "yz");
        EXPECT_NEAR(xy.r, exact, 1e-9);
        EXPECT_NEAR(yz.r, -exact, 1e-9);
        EXPECT_TRUE(column_named(p, "c").is_constant);
    }
}

std::string uniform_file(int rows) {
    std::string content = "id,v\n";
    char line[32];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line, "%06d,%06d\n", i, (i * 7) % 1000);
        content += line;
    }
    return content;
}

TEST(ProfileCsvRanges, Sampling) {
    ostra_test::TempDir dir;
    const std::string path = dir.write("uniform.csv", uniform_file(4000));

    const DatasetProfile eight = profile_ranges(path, 8, true, 1000);
    EXPECT_TRUE(eight.is_sampled);
    EXPECT_EQ(eight.num_rows, 1000);  // 125 rows from each of 8 ranges of about 500 lines
    EXPECT_EQ(eight.columns[0].val_min, 0.0);
    EXPECT_GT(eight.columns[0].val_max, 3500.0);  // the last range's first lines

    const DatasetProfile one = profile_ranges(path, 1, true, 1000);
    EXPECT_EQ(one.num_rows, 1000);
    EXPECT_EQ(one.columns[0].val_max, 999.0);  // the first lines of the file

    EXPECT_EQ(profile_ranges(path, 8, true, 3).num_rows, 3);
    EXPECT_EQ(profile_ranges(path, 8, true, 1).num_rows, 1);
    EXPECT_EQ(profile_ranges(path, 8, true, 1001).num_rows, 1000);  // 1001 / 8 = 125 per range
    EXPECT_EQ(profile_ranges(path, 3, true, 100000).num_rows, 4000);

    // A file smaller than the range count leaves all ranges but the last empty:
    // the sample goes to the range that holds the lines.
    const std::string tiny = dir.write("tiny.csv", "a\n1\n2\n");
    for (int64_t size : {int64_t{1}, int64_t{3}, int64_t{7}, int64_t{1000}})
        EXPECT_EQ(profile_ranges(tiny, 8, true, size).num_rows, size == 1 ? 1 : 2) << size;

    const DatasetProfile whole = profile_ranges(path, 8, false, 0);
    EXPECT_FALSE(whole.is_sampled);
    EXPECT_EQ(whole.num_rows, 4000);

    for (int64_t bad : {int64_t{0}, int64_t{-5}}) {
        try {
            profile_ranges(path, 8, true, bad);
            ADD_FAILURE() << "no exception for sample_size " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "[ostra] sample_size must be at least 1 when is_sampled is true, got " + std::to_string(bad));
        }
    }
}

// A sampled range that starts inside a record with a quoted line break reads from the
// record after it, as a whole-file scan does: the sample holds no made-up record, so every
// column keeps the whole file's kind and its lack of nulls.
TEST(ProfileCsvRanges, SampledRangesReadOnlyRecordsThatStartInThem) {
    std::string breaks = "id,note,x\n";
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        breaks += n;
        breaks += ",\"first line\nsecond line ";
        breaks += n;
        breaks += "\",";
        breaks += n;
        breaks += ".5\n";
    }
    struct Case {
        const char* name;
        std::string text;
        int64_t sample_size;
        int64_t rows;
    };
    const Case cases[] = {
        {"a break in every record", breaks, 100, 96},  // 12 from each of 8 ranges
        {"a break in every record, a small sample", breaks, 3, 3},
        // The header's break is the only one; the ranges that hold bytes start inside the header.
        {"a break in the header", "id,\"no\nte\",v\n1,a,2\n3,b,4\n", 100, 2},
    };
    ostra_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("sampled.csv", c.text);
        const DatasetProfile whole = profile_ranges(path, 1);
        const DatasetProfile sample = profile_ranges(path, 8, true, c.sample_size);
        EXPECT_EQ(sample.num_rows, c.rows);
        ASSERT_EQ(sample.columns.size(), whole.columns.size());
        for (size_t k = 0; k < whole.columns.size(); ++k) {
            EXPECT_EQ(whole.columns[k].null_count, 0);
            EXPECT_EQ(sample.columns[k].type_str, whole.columns[k].type_str) << k;
            EXPECT_EQ(sample.columns[k].null_count, 0) << k;
        }
    }
}

TEST(ProfileCsvRanges, HeaderOnlyFile) {
    ostra_test::TempDir dir;
    for (const char* content : {"a,b,c\n", "a,b,c", "a,b,c\r\n\r\n\n"}) {
        const std::string path = dir.write("header_only.csv", content);
        for (int ranges : RANGE_COUNTS) {
            const DatasetProfile p = profile_ranges(path, ranges);
            EXPECT_EQ(p.num_rows, 0);
            EXPECT_EQ(p.num_cols, 3);
            EXPECT_EQ(p.num_string, 3);
            EXPECT_EQ(p.num_numeric, 0);
            EXPECT_EQ(p.total_cells, 0);
            EXPECT_EQ(p.overall_null_pct, 0.0);
            EXPECT_TRUE(p.correlations.empty());
            ASSERT_EQ(p.columns.size(), 3u);
            for (const ColumnProfile& c : p.columns) EXPECT_EQ(c.type_str, "unknown");
            EXPECT_EQ(p.columns[2].name, "c");
        }
    }
}

CsvScan scan_ranges(const std::string& path, int ranges) {
    ScanOptions options;
    options.path = path;
    return scan_csv(options, false, 0, ranges);
}

TEST(ProfileCsvRanges, ShortAndLongRows) {
    // content, rows, rows with fewer fields than the header, rows with more
    struct Case {
        const char* content;
        int64_t rows, short_rows, long_rows;
    };
    const Case cases[] = {
        {"a,b,c\n", 0, 0, 0},                                  // header only
        {"a,b,c\n1,2,3\n\n4,5,6\n\n", 2, 0, 0},                // an empty line is no row
        {"a,b,c\n1,2\n1\n \n,\n", 4, 4, 0},                    // a blank or a lone delimiter is a short row
        {"a,b,c\n1,2,3,4\n1,2,3,\n1,2,3\n", 3, 0, 2},          // a trailing delimiter adds a field
        {"a,b,c\n\"x,y\",2,3\n\"x,y,z\",2\n1,\"2,3\"\n", 3, 2, 0},  // quoted delimiters split nothing
        {"a,b\n1,2,\"x\ny\"\n3,4\n", 2, 0, 1},                 // a line break inside an extra field
        {"a,b,c\n\"x\ny,z\"\n1,2,3\n", 2, 1, 0},               // a line break inside a short row
        {"a,b\r\n1,2\r\n3\r\n\r\n4,5,6\r\n", 3, 1, 1},         // CRLF line ends
        {"a\n1\n2,3\n\n\"4,5\"\n", 3, 0, 1},                   // one column
        {"a,b\n1,2,3", 1, 0, 1},                               // no final line end
        {"\"a,b\",c\n1,2\n1,2,3\n", 2, 0, 1},                   // a quoted delimiter in the header
    };
    ostra_test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.write("rows.csv", c.content);
        for (int ranges : RANGE_COUNTS) {
            SCOPED_TRACE(testing::Message() << "'" << c.content << "' at " << ranges << " ranges");
            const CsvScan scan = scan_ranges(path, ranges);
            EXPECT_EQ(scan.profile.num_rows, c.rows);
            EXPECT_EQ(scan.details.short_rows, c.short_rows);
            EXPECT_EQ(scan.details.long_rows, c.long_rows);
        }
    }
}

TEST(ProfileCsvRanges, ShortAndLongRowsOfAFileWhoseRecordsCrossRangeEnds) {
    // Rows of 1 to 6 fields under a 4-column header, with quoted delimiters and quoted
    // line breaks in any field, so range ends fall inside records of every shape.
    std::mt19937 random(20240517);
    std::string content = "a,b,c,d\n";
    int64_t rows = 0, short_rows = 0, long_rows = 0;
    for (int i = 0; i < 4000; ++i) {
        const int fields = 1 + static_cast<int>(random() % 6);
        std::string row;
        for (int f = 0; f < fields; ++f) {
            if (f > 0) row += ',';
            switch (random() % 5) {
                case 0: row += "\"x,y\""; break;
                case 1: row += "\"line\nbreak, and more\""; break;
                case 2: row += std::to_string(random() % 1000); break;
                case 3: break;
                default: row += "word"; break;
            }
        }
        content += row + (i % 9 == 0 ? "\r\n" : "\n");
        if (i % 50 == 0) content += "\n";
        if (row.empty()) continue;  // an empty line is no row
        ++rows;
        short_rows += fields < 4;
        long_rows += fields > 4;
    }
    ostra_test::TempDir dir;
    const std::string path = dir.write("shapes.csv", content);
    for (int ranges : RANGE_COUNTS) {
        SCOPED_TRACE(testing::Message() << ranges << " ranges");
        const CsvScan scan = scan_ranges(path, ranges);
        EXPECT_EQ(scan.profile.num_rows, rows);
        EXPECT_EQ(scan.details.short_rows, short_rows);
        EXPECT_EQ(scan.details.long_rows, long_rows);
    }
}

TEST(ProfileCsvRanges, PairRowsCountTheRowsBothColumnsShare) {
    // x, y and z follow i, with nulls in different rows and rows too short for z.
    std::string content = "x,y,z,label\n";
    int64_t xy = 0, xz = 0, yz = 0;
    for (int i = 0; i < 3000; ++i) {
        const bool has_x = i % 5 != 0, has_y = i % 7 != 0, cut = i % 13 == 0, has_z = i % 11 != 0 && !cut;
        content += has_x ? std::to_string(i) : "";
        content += ',' + (has_y ? std::to_string(2 * i + i % 3) : std::string("NA"));
        if (!cut) content += ',' + (has_z ? std::to_string(-i) : std::string("null")) + ",t";
        content += '\n';
        xy += has_x && has_y;
        xz += has_x && has_z;
        yz += has_y && has_z;
    }
    ostra_test::TempDir dir;
    const std::string path = dir.write("pairs.csv", content);
    for (int ranges : RANGE_COUNTS) {
        SCOPED_TRACE(testing::Message() << ranges << " ranges");
        const CsvScan scan = scan_ranges(path, ranges);
        ASSERT_EQ(scan.profile.correlations.size(), 3u);
        ASSERT_EQ(scan.details.pair_rows.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            const CorrelationResult& c = scan.profile.correlations[k];
            const int64_t expected = c.col_a == "x" ? (c.col_b == "y" ? xy : xz) : yz;
            EXPECT_EQ(scan.details.pair_rows[k], expected) << c.col_a << " " << c.col_b;
        }
        EXPECT_EQ(scan.details.short_rows, 3000 / 13 + 1);
        EXPECT_EQ(scan.details.long_rows, 0);
    }
}

TEST(ProfileCsv, ProgressCallbackGetsTheRowTotal) {
    ostra_test::TempDir dir;
    ScanOptions options;
    options.path = dir.write("uniform.csv", uniform_file(777));
    int64_t reported = -1;
    int calls = 0;
    options.progress_callback = [&](int64_t rows) {
        reported = rows;
        ++calls;
    };
    const DatasetProfile p = profile_csv(options, false, 1000000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reported, 777);
    EXPECT_EQ(p.num_rows, 777);
    EXPECT_EQ(p.file_path, options.path);
}

template <typename Expected>
void expect_profile_error(const std::string& path, const std::string& message, bool has_header = true) {
    ScanOptions options;
    options.path = path;
    options.has_header = has_header;
    try {
        profile_csv(options, false, 1000);
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const std::exception& e) {
        EXPECT_EQ(typeid(e), typeid(Expected)) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(ProfileCsv, Errors) {
    ostra_test::TempDir dir;
    const std::string missing = dir.path("missing.csv");
    expect_profile_error<std::runtime_error>(missing, ostra_test::cannot_open(missing));
    expect_profile_error<std::runtime_error>(dir.path(), ostra_test::not_regular(dir.path()));

    const std::string good = dir.write("good.csv", "a\n1\n");
    expect_profile_error<std::invalid_argument>(good + std::string(1, '\0') + "tail", ostra_test::path_has_nul(good));

    const std::string empty = dir.write("empty.csv", "");
    expect_profile_error<std::runtime_error>(empty, ostra_test::no_header(empty));

    const std::string binary = dir.write("binary.csv", std::string("a,b\n1,\0\n", 8));
    expect_profile_error<std::runtime_error>(binary, ostra_test::binary(binary));

    expect_profile_error<std::runtime_error>(good, "[ostra] No columns found in: " + good, false);
}

TEST(RangeCountFor, HardwareThreads) {
    EXPECT_EQ(range_count_for(0), 4);
    EXPECT_EQ(range_count_for(1), 1);
    EXPECT_EQ(range_count_for(2), 2);
    EXPECT_EQ(range_count_for(8), 8);
    EXPECT_EQ(range_count_for(9), 8);
    EXPECT_EQ(range_count_for(16), 8);
}

}  // namespace
}  // namespace ostra
