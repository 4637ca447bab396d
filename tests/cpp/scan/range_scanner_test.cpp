#include "scan/range_scanner.hpp"

#include "csv/csv_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "csv/csv_file.hpp"
#include "csv/line_reader.hpp"
#include "csv/read_watch.hpp"
#include "stats/correlation.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/sketch_stage.hpp"
#include "stats/value_kind.hpp"
#include "support/temp_dir.hpp"

namespace ostra {
namespace {

using Names = std::vector<std::string>;

RangePartial scan(const std::string& path, const Names& names, int64_t start, int64_t end,
                  int64_t max_rows = NO_ROW_LIMIT, const std::vector<ValuePath>& preset = {}) {
    RangePartial partial;
    const CsvFile file(path);
    scan_range(file.fd(), ByteRange{start, end, max_rows}, names.size(), ',', '"', partial, preset);
    return partial;
}

// Small file with CRLF and LF ends, empty lines, quoted delimiters and a last
// line without a line end. Column id holds 1..9 on the nine data lines.
const char SMALL_FILE[] =
    "id,name,v\n"
    "1,\"a,b\",10\r\n"
    "2,plain,20\n"
    "\n"
    "3,\"say \"\"x\"\"\",30\r\n"
    "\r\n"
    "4,,40\n"
    "5,\"\",\n"
    "6,\"q,\",60\n"
    "\n\n"
    "7,x,70\r\n"
    "8,\"long,long,long\",80\n"
    "9,end,90";

struct Totals {
    int64_t rows = 0;
    ColumnAccumulator id;
    ColumnAccumulator v;
};

Totals& operator+=(Totals& t, const RangePartial& p) {
    t.rows += p.rows;
    t.id.merge(p.columns[0]);
    t.v.merge(p.columns[2]);
    return t;
}

void expect_small_file(const Totals& t) {
    EXPECT_EQ(t.rows, 9);
    EXPECT_EQ(t.id.count, 9);
    EXPECT_EQ(t.id.null_count, 0);
    EXPECT_DOUBLE_EQ(t.id.mean, 5.0);
    EXPECT_EQ(t.id.min_value, 1.0);
    EXPECT_EQ(t.id.max_value, 9.0);
    EXPECT_EQ(t.v.count, 9);
    EXPECT_EQ(t.v.null_count, 1);
}

TEST(ScanRange, EveryTwoAndThreeRangeCutReadsEachLineOnce) {
    ostra_test::TempDir dir;
    const std::string content = SMALL_FILE;
    const std::string path = dir.write("small.csv", content);
    const Names names = {"id", "name", "v"};
    const int64_t size = static_cast<int64_t>(content.size());
    for (int64_t cut = 0; cut <= size; ++cut) {
        SCOPED_TRACE(::testing::Message() << "cut at " << cut);
        Totals t;
        t += scan(path, names, 0, cut);
        t += scan(path, names, cut, size);
        expect_small_file(t);
    }
    for (int64_t a = 0; a <= size; a += 3) {
        for (int64_t b = a; b <= size; b += 2) {
            SCOPED_TRACE(::testing::Message() << "cuts at " << a << ", " << b);
            Totals t;
            t += scan(path, names, 0, a);
            t += scan(path, names, a, b);
            t += scan(path, names, b, size);
            expect_small_file(t);
        }
    }
}

// A table wide enough that its sketches' writes are held back and applied a column at a
// time (see SketchStage), for more rows than a column holds: each column's values all land
// on one register with ranks in turn rising and falling, and some cells are null. Every
// range's registers are those of its rows' hashes added one by one, at 1, 2, 3 and 8 ranges.
TEST(ScanRange, HeldSketchWritesGiveTheRegistersOfOneByOneAdds) {
    const size_t ncols = SketchStage::CACHED_SKETCH_BYTES / SKETCH_REGISTERS + 3;
    ASSERT_GT(SketchStage::rows_for(ncols), 0u);
    const size_t nrows = 3 * SketchStage::rows_for(ncols) + 17;
    auto is_text = [](size_t c) { return c % 5 == 4; };
    auto hash_of = [&](size_t c, const std::string& field) {
        return is_text(c) ? hash_bytes(field.data(), field.size()) : hash_number(std::strtod(field.c_str(), nullptr));
    };
    // Per column, 8 fields whose hashes share a register.
    std::vector<std::vector<std::string>> pools(ncols);
    for (size_t c = 0; c < ncols; ++c) {
        const size_t target = (c * 397 + 11) % SKETCH_REGISTERS;
        for (int k = 1; pools[c].size() < 8; ++k) {
            std::string field = is_text(c) ? "w" : "";
            field += std::to_string(k);
            if (DistinctSketch::register_of(hash_of(c, field)) == target) pools[c].push_back(field);
        }
    }
    std::string content;
    for (size_t c = 0; c < ncols; ++c) content += (c ? ",c" : "c") + std::to_string(c);
    content += "\n";
    std::vector<int64_t> row_offsets;
    std::vector<std::vector<std::string>> cells(nrows, std::vector<std::string>(ncols));
    for (size_t r = 0; r < nrows; ++r) {
        row_offsets.push_back(static_cast<int64_t>(content.size()));
        for (size_t c = 0; c < ncols; ++c) {
            if ((r * 7 + c) % 23 != 0) cells[r][c] = pools[c][(r * 5 + c) % pools[c].size()];
            content += (c ? "," : "") + cells[r][c];
        }
        content += "\n";
    }
    ostra_test::TempDir dir;
    const std::string path = dir.write("collide.csv", content);
    const Names names(ncols, "c");
    const int64_t header_end = row_offsets[0], size = static_cast<int64_t>(content.size());

    for (int ranges : {1, 2, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << ranges << " ranges");
        int64_t rows = 0;
        for (int k = 0; k < ranges; ++k) {
            const int64_t start = k == 0 ? header_end : header_end + (size - header_end) * k / ranges;
            const RangePartial p = scan(path, names, start, header_end + (size - header_end) * (k + 1) / ranges);
            std::vector<uint8_t> expected(ncols * SKETCH_REGISTERS, 0);
            for (size_t r = 0; r < nrows; ++r) {
                if (row_offsets[r] < p.first_record || row_offsets[r] >= p.next_record) continue;
                for (size_t c = 0; c < ncols; ++c) {
                    if (!cells[r][c].empty()) DistinctSketch{expected.data() + c * SKETCH_REGISTERS}.add_hash(hash_of(c, cells[r][c]));
                }
            }
            EXPECT_EQ(p.sketches, expected) << "range " << k;
            rows += p.rows;
        }
        EXPECT_EQ(rows, static_cast<int64_t>(nrows));
    }
}

TEST(ScanRange, FieldClassesAndPathsPerColumn) {
    ostra_test::TempDir dir;
    const std::string path = dir.write("rules.csv",
                                       "n,s,b,x\n"
                                       "12,abc,true,1\n"
                                       "3.5,12,no,NA\n"
                                       "abc,,1,3\n"
                                       "NA,\"q\"\"q\",yes,5,extra\n"
                                       "7,x\n");
    const RangePartial p = scan(path, {"n", "s", "b", "x"}, 0, 1000);
    ASSERT_EQ(p.rows, 5);
    EXPECT_FALSE(p.read_failed);
    for (const ColumnAccumulator& a : p.columns) EXPECT_EQ(a.count, 5);

    // n: numbers until "abc", which sends the rest of the range down the text path and
    // tells the driver that this range's numbers of n were taken the wrong way.
    EXPECT_EQ(p.evidence[0], SAW_INT | SAW_FLOAT | SAW_TEXT);
    EXPECT_EQ(p.used_paths[0], path_bit(ValuePath::NUMBER) | path_bit(ValuePath::TEXT));
    EXPECT_EQ(p.columns[0].null_count, 1);  // only "NA": nothing else is a null

    // s: text from its first field on; "12" is a string of length 2.
    const ColumnAccumulator& s = p.columns[1];
    EXPECT_EQ(p.evidence[1], SAW_TEXT);
    EXPECT_EQ(p.used_paths[1], path_bit(ValuePath::TEXT));
    EXPECT_EQ(s.null_count, 1);
    EXPECT_EQ(s.min_len, 1);
    EXPECT_EQ(s.max_len, 4);  // q""q keeps its doubled quote
    EXPECT_DOUBLE_EQ(s.mean_len, (3 + 2 + 4 + 1) / 4.0);

    // b: bool tokens until "1" moves the column to numbers; the tokens count as 1 and 0.
    const ColumnAccumulator& b = p.columns[2];
    EXPECT_EQ(p.evidence[2], SAW_BOOL | SAW_INT);
    EXPECT_EQ(p.used_paths[2], path_bit(ValuePath::BOOL) | path_bit(ValuePath::NUMBER));
    EXPECT_EQ(b.null_count, 1);  // the missing field of the last line
    EXPECT_DOUBLE_EQ(b.mean, 3.0 / 4.0);
    EXPECT_EQ(b.min_value, 0.0);
    EXPECT_EQ(b.max_value, 1.0);

    EXPECT_EQ(p.evidence[3], SAW_INT);
    EXPECT_EQ(p.used_paths[3], path_bit(ValuePath::NUMBER));
    EXPECT_EQ(p.columns[3].null_count, 2);

    PairSumsMatrix matrix = PairSumsMatrix::over({true, false, true, true}, 4);
    p.pairs.merge_into(matrix);
    // A first read stages bool tokens into the pairs too, so b's pairs are whole should b
    // turn out int, and the range need not be read again for them.
    EXPECT_EQ(matrix.at(0, 2).count, 1);  // n and x: row 1 only, while n was numbers
    EXPECT_EQ(matrix.at(1, 2).count, 3);  // b and x: rows 1, 3 and 4
    EXPECT_EQ(matrix.at(0, 1).count, 2);  // n and b: rows 1 and 2
    EXPECT_EQ(matrix.at(1, 2).mean_x(), 1.0);  // true, 1 and yes
    EXPECT_EQ(matrix.at(1, 2).mean_y(), 3.0);
    EXPECT_EQ(matrix.at(0, 1).mean_y(), 0.5);  // true and no
}

TEST(ScanRange, RowLimitAndPresetPaths) {
    ostra_test::TempDir dir;
    std::string content = "a,b\n";
    for (int i = 0; i < 30; ++i) content += std::to_string(i) + ",v" + std::to_string(i) + "\n\n";
    const std::string path = dir.write("limit.csv", content);
    const int64_t size = static_cast<int64_t>(content.size());
    EXPECT_EQ(scan(path, {"a", "b"}, 0, size, 10).rows, 10);  // empty lines are not counted
    EXPECT_EQ(scan(path, {"a", "b"}, 0, size, 0).rows, 0);
    EXPECT_EQ(scan(path, {"a", "b"}, 0, size).rows, 30);

    // A range read again with a column set to text takes its numbers as strings.
    const RangePartial preset = scan(path, {"a", "b"}, 0, size, NO_ROW_LIMIT, {ValuePath::TEXT, ValuePath::UNSET});
    EXPECT_EQ(preset.used_paths[0], 0);  // a path set up front is not one the range had to take
    EXPECT_EQ(preset.columns[0].max_len, 2);
    EXPECT_EQ(preset.columns[0].null_count, 0);
    EXPECT_EQ(preset.columns[0].max_value, ColumnAccumulator{}.max_value);  // no number recorded
    const RangePartial plain = scan(path, {"a", "b"}, 0, size);
    EXPECT_EQ(plain.used_paths[0], path_bit(ValuePath::NUMBER));
    EXPECT_EQ(plain.columns[0].max_value, 29.0);
}

TEST(ScanRange, AFileThatEndsBeforeTheRangeSaysSo) {
    ostra_test::TempDir dir;
    const std::string path = dir.write("short.csv", "a\n1\n22\n333\n");  // 11 bytes
    EXPECT_FALSE(scan(path, {"a"}, 0, 11).ended_early);
    EXPECT_FALSE(scan(path, {"a"}, 5, 11).ended_early);
    const RangePartial cut = scan(path, {"a"}, 5, 40);  // planned when the file was longer
    EXPECT_TRUE(cut.ended_early);
    EXPECT_EQ(cut.rows, 1);
    EXPECT_TRUE(scan(path, {"a"}, 20, 40).ended_early);  // the range lies past the end
}

TEST(ScanRange, LongLinesAreOneRow) {
    ostra_test::TempDir dir;
    const std::string long_text(70000, 'x');
    const std::string head = "id,text\n1,short\n";
    const std::string content = head + "2," + long_text + "\n3,\"" + long_text + "," + long_text + "\"\n4,end\n";
    const std::string path = dir.write("long.csv", content);
    const int64_t size = static_cast<int64_t>(content.size());
    const RangePartial whole = scan(path, {"id", "text"}, 0, size);
    EXPECT_EQ(whole.rows, 4);
    EXPECT_EQ(whole.columns[1].max_len, 140001);
    EXPECT_EQ(whole.columns[0].null_count, 0);

    // A range that lies inside one long line reads nothing; the one where the line starts reads it whole.
    const int64_t inside = static_cast<int64_t>(head.size()) + 100;
    EXPECT_EQ(scan(path, {"id", "text"}, inside, inside + 1000).rows, 0);
    const RangePartial first = scan(path, {"id", "text"}, 0, inside);
    EXPECT_EQ(first.rows, 2);
    EXPECT_EQ(first.columns[1].max_len, 70000);
}

TEST(ScanRange, RangeStartingRightAfterALineEnd) {
    ostra_test::TempDir dir;
    const std::string content = "a\n1\n2\n3\n";
    const std::string path = dir.write("lines.csv", content);
    // Line "2" starts at offset 4: a range starting there begins with it.
    const RangePartial tail = scan(path, {"a"}, 4, 8);
    EXPECT_EQ(tail.rows, 2);
    EXPECT_EQ(tail.columns[0].min_value, 2.0);
    const RangePartial head = scan(path, {"a"}, 0, 4);
    EXPECT_EQ(head.rows, 1);
    EXPECT_EQ(head.columns[0].max_value, 1.0);
}

TEST(ScanRange, UnreadableFileLeavesAShapedEmptyPartial) {
    ostra_test::TempDir dir;
    const RangePartial p = scan(dir.path("missing.csv"), {"a", "b"}, 0, 100);
    EXPECT_TRUE(p.read_failed);
    EXPECT_EQ(p.rows, 0);
    ASSERT_EQ(p.columns.size(), 2u);
    EXPECT_EQ(p.sketches.size(), 2 * SKETCH_REGISTERS);
    EXPECT_EQ(p.evidence.size(), 2u);
    EXPECT_EQ(p.used_paths.size(), 2u);
}

// Lines of about 30 bytes, enough for `blocks` of the reader's blocks.
std::string lines_for_blocks(size_t blocks) {
    std::string content = "id,name\n";
    for (int i = 0; content.size() < blocks * LineReader::BLOCK_SIZE; ++i) {
        content += std::to_string(i) + ",name number " + std::to_string(i % 1000) + "\n";
    }
    return content;
}

TEST(ScanRange, WatchCountsEveryByteReadAndAStopEndsTheRangeBeforeItsNextBlock) {
    ostra_test::TempDir dir;
    const std::string content = lines_for_blocks(5);
    const std::string path = dir.write("blocks.csv", content);
    const int64_t size = static_cast<int64_t>(content.size());
    const Names names{"id", "name"};

    ReadWatch counting;
    RangePartial whole;
    scan_range(CsvFile(path).fd(), ByteRange{0, size, NO_ROW_LIMIT}, names.size(), ',', '"', whole, {}, '\n', &counting);
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(counting.bytes_read.load(), size);  // read to its end once, nothing twice
    EXPECT_EQ(whole.rows, scan(path, names, 0, size).rows);

    ReadWatch stopped;
    stopped.request_stop();
    for (const int64_t start : {int64_t{0}, size / 2}) {
        RangePartial partial;
        scan_range(CsvFile(path).fd(), ByteRange{start, size, NO_ROW_LIMIT}, names.size(), ',', '"', partial, {}, '\n', &stopped);
        EXPECT_TRUE(partial.stopped) << start;
        EXPECT_FALSE(partial.read_failed) << start;
        EXPECT_EQ(partial.rows, 0) << start;
    }
    EXPECT_EQ(stopped.bytes_read.load(), 0);
}

TEST(ScanRange, ReaderStoppedMidFileReadsNoFurtherBlock) {
    ostra_test::TempDir dir;
    const std::string content = lines_for_blocks(4);
    const std::string path = dir.write("blocks.csv", content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReadWatch watch;
    LineReader reader(fd, 0, '\n', &watch);
    const char* line;
    size_t length;
    int64_t offset;
    while (reader.next_line(line, length, offset) && watch.bytes_read.load() == 0) {
    }
    const int64_t after_first_block = watch.bytes_read.load();
    ASSERT_GT(after_first_block, 0);
    watch.request_stop();
    // The lines left in the block already read still come; then reading ends.
    int64_t last_end = offset + static_cast<int64_t>(length);
    while (reader.next_line(line, length, offset)) last_end = offset + static_cast<int64_t>(length);
    EXPECT_TRUE(reader.stopped());
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(watch.bytes_read.load(), after_first_block);
    EXPECT_LE(last_end, after_first_block);
    EXPECT_LT(last_end, static_cast<int64_t>(content.size()));
    ::close(fd);
}

}  // namespace
}  // namespace ostra
