/*
 * Exercises how a CSV source opens a file, finds its header record and turns it into column names,
 * plus the errors it raises for files it refuses. Most tests write a small file into a temporary
 * directory, point ScanOptions at it, construct a CsvSource and call open(); names, header line
 * and header end are read after that call. Two groups check the splitting and trimming steps on
 * their own, without a file. Failures are compared by their exact message.
 */
#include "csv/csv_source.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/core_messages.hpp"
#include "support/temp_dir.hpp"

namespace ostra {
namespace {

using Names = std::vector<std::string>;

// Runs the usual sequence with default options apart from the path. The file name is fixed, so
// repeated calls with one directory reuse the same file, and the names are returned by value
// because the source ends with the call.
Names header_names(const ostra_test::TempDir& dir, const std::string& content) {
    ScanOptions options;
    options.path = dir.write("header.csv", content);
    CsvSource source(options);
    source.open();
    return source.column_names();
}

TEST(CsvSourceHeader, SplitsAndTrims) {
    struct Case {
        std::string content;
        Names names;
    };
    // A quote hides delimiters even when it opens mid-field: ab"c,d"e is one field, abc,de.
    // Carriage returns before the line feed go, however many there are. A field of blanks alone
    // keeps them, while blanks around other text are trimmed, and an empty first line still gives
    // one empty name.
    const Case cases[] = {
        {"a,b,c\n1,2,3\n", {"a", "b", "c"}},
        {"a,b,c\r\n1,2,3\r\n", {"a", "b", "c"}},
        {"a,b,c\r\r\n", {"a", "b", "c"}},
        {"a,b,c", {"a", "b", "c"}},
        {"\"x\", \"y\" ,z\n", {"x", "y", "z"}},
        {"a,,b\n", {"a", "", "b"}},
        {"a,   ,b\n", {"a", "   ", "b"}},
        {"\t a \t,b\n", {"a", "b"}},
        {"\"say \"\"hi\"\"\"\n", {"say \"hi"}},
        {"ab\"c,d\"e,f\n", {"abc,de", "f"}},
        {"\"a,b\",c\n", {"a,b", "c"}},
        {"a,b,\n", {"a", "b", ""}},
        {"\n1\n", {""}},
        {"\r\n1\n", {""}},
        {"only\n", {"only"}},
        // A UTF-8 byte-order mark before the header is not part of the first name.
        {"\xEF\xBB\xBFid,name\n", {"id", "name"}},
        {"\xEF\xBB\xBF\"id\",name\n", {"id", "name"}},
        // Only a mark at the very start is dropped.
        {"id,\xEF\xBB\xBFname\n", {"id", "\xEF\xBB\xBFname"}},
    };
    ostra_test::TempDir dir;
    for (const Case& c : cases) {
        EXPECT_EQ(header_names(dir, c.content), c.names) << "header: " << c.content;
    }
}

// The raw line keeps its quotes, unlike the names, and loses the line feed along with both
// carriage returns before it.
TEST(CsvSourceHeader, KeepsHeaderLineWithoutLineEnd) {
    ostra_test::TempDir dir;
    ScanOptions options;
    options.path = dir.write("h.csv", "\"a\",b\r\r\n1,2\n");
    CsvSource source(options);
    source.open();
    EXPECT_EQ(source.header_line(), "\"a\",b");
}

// The header is the first record: a quoted name may hold a line break, and the data
// starts after the record's end.
TEST(CsvSourceHeader, IsTheFirstRecord) {
    struct Case {
        std::string content;
        Names names;
        // Byte offset just past the header record, its line end included, or the file size when
        // there is no line end.
        int64_t header_end;
    };
    // In the second case the quoted line break belongs to the name, so the record runs over a,
    // comma, the five bytes of the quoted part, comma, d and the line feed: 10 bytes. In the
    // fourth the quote opens after b, so it cannot carry the record on, and the end is 6, just
    // past the first line feed.
    const Case cases[] = {
        {"a,b\n1,2\n", {"a", "b"}, 4},
        {"a,\"b\nc\",d\n1,2,3\n", {"a", "b\nc", "d"}, 10},
        {"\"x\r\ny\",z\r\n1,2\r\n", {"x\r\ny", "z"}, 10},
        {"a,b\"c\nd\n", {"a", "bc"}, 6},                        // opened mid-field: ends with its line
        {"\"open,e\n1,2\n3,4", {"open,e"}, 8},                  // never closed: ends with its line
        {"p,\"q\n\"\"r\n1,\"s\n", {"p", "q\n\"r\n1,s"}, 14},     // a doubled quote stays inside
        {"p,\"q\n\",\"r\n1,2\n", {"p", "q\n", "r"}, 10},           // the section still open decides
        {"p,\"q\n\",\"r", {"p", "q\n", "r"}, 9},                     // ... also on the last line
        {"only\nheader", {"only"}, 5},
        {"no line end", {"no line end"}, 11},
    };
    ostra_test::TempDir dir;
    for (const Case& c : cases) {
        ScanOptions options;
        options.path = dir.write("record.csv", c.content);
        CsvSource source(options);
        source.open();
        EXPECT_EQ(source.column_names(), c.names) << c.content;
        EXPECT_EQ(source.header_end(), c.header_end) << c.content;
    }
}

TEST(CsvSourceHeader, LongHeaderIsReadWhole) {
    // Lengths around the 65536-byte line buffer, where a read comes back in pieces.
    ostra_test::TempDir dir;
    // The ",z" adds two bytes, so 65533 gives a header of 65535 bytes before its line end and
    // 65536 with a plain line feed. The steps up from there move the line end across the buffer
    // edge byte by byte, and the larger lengths need further pieces.
    for (size_t length : {size_t{65533}, size_t{65534}, size_t{65535}, size_t{65536}, size_t{65537},
                          size_t{131071}, size_t{131072}, size_t{200000}}) {
        const std::string first(length, 'a');
        for (const char* end : {"\n", "\r\n", ""}) {
            // Without a line end the header is the whole file.
            const Names names = header_names(dir, first + ",z" + end + (*end ? "1,2\n" : ""));
            // Stops before the indexing below if the header was cut or split wrongly.
            ASSERT_EQ(names.size(), 2u) << "length " << length;
            EXPECT_EQ(names[0].size(), length);
            EXPECT_EQ(names[1], "z");
        }
    }
}

// The names and commas come to 144,889 bytes, so many names and delimiters lie beyond the first
// buffer, and a piece boundary can fall inside a name.
TEST(CsvSourceHeader, ManyColumnsPastTheLineBuffer) {
    std::string header;
    Names expected;
    for (int i = 0; i < 12000; ++i) {
        expected.push_back("column_" + std::to_string(i));
        header += (i ? "," : "") + expected.back();
    }
    // Guards the test itself: with shorter names or fewer columns the header would fit in one
    // buffer and prove nothing.
    ASSERT_GT(header.size(), 65535u);
    ostra_test::TempDir dir;
    EXPECT_EQ(header_names(dir, header + "\n1\n"), expected);
}

// The first line looks like a header, but with has_header off open() must succeed and leave the
// names empty.
TEST(CsvSourceHeader, NoHeaderReadsNoNames) {
    ostra_test::TempDir dir;
    ScanOptions options;
    options.path = dir.write("h.csv", "a,b\n");
    options.has_header = false;
    CsvSource source(options);
    source.open();
    EXPECT_TRUE(source.column_names().empty());
}

// Both bytes come from the options: the semicolon inside single quotes stays in the name, and the
// blank before 'd' is still trimmed.
TEST(CsvSourceHeader, OtherDelimiterAndQuote) {
    ostra_test::TempDir dir;
    ScanOptions options;
    options.path = dir.write("h.csv", "'a;b';c; 'd'\n");
    options.delimiter = ';';
    options.quote = '\'';
    CsvSource source(options);
    source.open();
    EXPECT_EQ(source.column_names(), (Names{"a;b", "c", "d"}));
}

// Splitting removes quotes and halves doubled ones but leaves blanks alone, so the quoted x keeps
// a blank on either side. An empty line is one empty field, not zero fields.
TEST(SplitHeaderLine, RawFieldsBeforeTrimming) {
    EXPECT_EQ(split_header_line("", ',', '"'), Names{""});
    EXPECT_EQ(split_header_line(" \"x\" ,y", ',', '"'), (Names{" x ", "y"}));
    EXPECT_EQ(split_header_line("\"a\"\"b\",c", ',', '"'), (Names{"a\"b", "c"}));
    EXPECT_EQ(split_header_line("\"open,ended", ',', '"'), Names{"open,ended"});
}

// Blanks go first, then a quote left at either end. Where that would leave nothing, as with blanks
// alone or a bare pair of quotes, the field comes back unchanged. A quote inside the text stays.
TEST(TrimHeaderField, Table) {
    EXPECT_EQ(trim_header_field(""), "");
    EXPECT_EQ(trim_header_field("   "), "   ");
    EXPECT_EQ(trim_header_field(" \t\"\" "), " \t\"\" ");
    EXPECT_EQ(trim_header_field(" \"a b\" "), "a b");
    EXPECT_EQ(trim_header_field("say \"hi"), "say \"hi");
    EXPECT_EQ(trim_header_field("x\""), "x");
}

// Passes only if fn throws a std::runtime_error with exactly this message. An exception of an
// unrelated type is not caught here and fails the test through the framework.
template <typename Fn>
void expect_runtime_error(Fn fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Construction and open() share one call, so the error checks hold whichever of the two throws.
void open_source(const std::string& path) {
    ScanOptions options;
    options.path = path;
    CsvSource source(options);
    source.open();
}

TEST(CsvSourceErrors, MissingFile) {
    ostra_test::TempDir dir;
    const std::string path = dir.path("missing.csv");
    expect_runtime_error([&] { open_source(path); }, ostra_test::cannot_open(path));
}

// A file of zero bytes is an error, unlike a file whose first line is empty, which has one unnamed
// column.
TEST(CsvSourceErrors, EmptyFileHasNoHeader) {
    ostra_test::TempDir dir;
    const std::string path = dir.write("empty.csv", "");
    expect_runtime_error([&] { open_source(path); }, ostra_test::no_header(path));
}

TEST(CsvSourceErrors, ZeroByteInFirst512BytesIsRefused) {
    ostra_test::TempDir dir;
    // The first byte, one in the data row and the last byte of the probed range. The content is
    // 605 bytes long, so offset 511 exists.
    for (size_t offset : {size_t{0}, size_t{5}, size_t{511}}) {
        std::string content = "a,b\n" + std::string(600, 'x') + "\n";
        content[offset] = '\0';
        const std::string path = dir.write("binary.csv", content);
        expect_runtime_error([&] { open_source(path); }, ostra_test::binary(path));
    }
    // A short file is probed over the bytes it has.
    const std::string short_path = dir.write("short.csv", std::string("a\n\0", 3));
    // The explicit length of 3 above keeps the zero byte in the string; without it the literal
    // would end at "a\n".
    expect_runtime_error([&] { open_source(short_path); }, ostra_test::binary(short_path));
}

TEST(CsvSourceErrors, ZeroByteAtOffset512IsNotSeen) {
    ostra_test::TempDir dir;
    std::string content = "a,b\n" + std::string(600, 'x') + "\n";
    // One byte past the probed range, inside the data row, so the header is still read normally.
    content[512] = '\0';
    ScanOptions options;
    options.path = dir.write("late_nul.csv", content);
    CsvSource source(options);
    EXPECT_NO_THROW(source.open());
    EXPECT_EQ(source.column_names(), (Names{"a", "b"}));
}

TEST(CsvFile, SizeKindAndMissingFile) {
    ostra_test::TempDir dir;
    EXPECT_EQ(CsvFile(dir.write("f.csv", std::string(1003, 'x'))).size(), 1003);
    EXPECT_EQ(CsvFile(dir.write("e.csv", "")).size(), 0);
    // A missing file reports -1, which keeps it apart from an empty file with size 0.
    EXPECT_EQ(CsvFile(dir.path("missing.csv")).size(), -1);
    EXPECT_FALSE(CsvFile(dir.path("missing.csv")).is_open());
    // Reopens the file written by the first check, so that line has to stay above this one.
    EXPECT_TRUE(CsvFile(dir.path("f.csv")).is_regular());
    EXPECT_FALSE(CsvFile(dir.path()).is_regular());  // a directory opens, but is no file to read
}

}  // namespace
}  // namespace ostra
