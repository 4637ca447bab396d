/*
 * Compares the search for the first record starting at or after a byte offset with a plain
 * reference reader. Each comparing test builds a text, takes the record starts from the reference
 * reader, writes the text to a temporary file and runs the search on its descriptor. The expected
 * answer is the lowest reference start not below the offset, or the file size when there is none.
 * One test walks small texts offset by offset with several first reaches; another uses a file of
 * several megabytes with chosen offsets.
 */
#include "csv/record_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_reference.hpp"
#include "support/temp_dir.hpp"

namespace ostra {
namespace {

// Where each record of `data` starts, by the plain reference reader.
std::vector<int64_t> reference_starts(const std::string& data, char line_end) {
    std::vector<int64_t> starts;
    for (const std::string_view record : reference::records(data, 0, ',', line_end)) {
        // The subtraction is an offset only because the reference reader's views point into `data`
        // itself; views of a copy would make it meaningless.
        starts.push_back(record.data() - data.data());
    }
    return starts;
}

// `starts` must be ascending for the binary search. With starts 0, 4, 8 and size 12, offset 4
// gives 4, offset 5 gives 8, and offset 9 gives 12.
int64_t expected_start(const std::vector<int64_t>& starts, int64_t at, int64_t size) {
    const auto it = std::lower_bound(starts.begin(), starts.end(), at);
    return it == starts.end() ? size : *it;
}

// Holds a descriptor for one scope. A failed open leaves -1, which the destructor skips, so tests
// assert on fd() before using it.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Every offset of small texts, the header's end as the known record start.
TEST(RecordStart, FirstRecordAtOrAfterEveryOffset) {
    struct Case {
        const char* name;
        std::string text;
        char line_end;
    };
    // The text with a zero byte is built with an explicit length, since a string made from the
    // bare literal would stop at that byte.
    const Case cases[] = {
        {"no quotes", "h,v\n1,a\n2,b\n\n3,c\n4,d", '\n'},
        {"a break in every record", "h,v\n1,\"first\nsecond\",x\n2,\"first\nsecond\",y\n3,\"a\nb\nc\",z\n", '\n'},
        {"doubled quotes", "h,v\n1,\"a\"\"\nb\",2\n3,\"\"\"\",4\n5,\"c\"\"\"\nd\n6,e\n", '\n'},
        {"opened mid-field", "h,v\n1,a\"b\n2,c\"\n3,\"d\ne\"\n", '\n'},
        {"never closed", "h,v\n1,a\n2,\"a\n3,b\",c,\"d\n4,e\n5,f\n", '\n'},  // cut after "d
        {"never closed, one line", "h,v\n1,a\n2,\"open\n3,b\n4,c", '\n'},
        {"crlf", "h,v\r\n1,\"a\r\nb\",2\r\n3,c\r\n", '\n'},
        {"cr only", "h,v\r1,\"a\rb\",2\r3,c\r4,\"d\n\re\"\r", '\r'},
        {"header with a break", "\"h\nx\",v\n1,\"a\nb\"\n2,c\n", '\n'},
        {"a zero byte is an ordinary byte", std::string("h,v\n1,\"a\0\nb\",2\n3,c\n", 20), '\n'},
    };
    ostra_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("records.csv", c.text);
        OpenFile file(path);
        ASSERT_GE(file.fd(), 0);
        const std::vector<int64_t> starts = reference_starts(c.text, c.line_end);
        ASSERT_GE(starts.size(), 2u);
        // The second start is where the header record ends, which need not be the first line end:
        // for the header with a break it is 8, past the line feed at 2.
        const int64_t header_end = starts[1];
        const int64_t size = static_cast<int64_t>(c.text.size());
        // Short first reaches make the walks start between the header and the offset, where
        // neither state is known.
        for (int64_t reach : {int64_t{1}, int64_t{2}, int64_t{5}, RECORD_START_FIRST_REACH}) {
            for (int64_t at = 0; at <= size + 1; ++at) {
                // Offsets inside the header are raised to its end: in the first case 0 expects 4.
                // The offsets size and size + 1 both expect size.
                EXPECT_EQ(first_record_at_or_after(file.fd(), at, header_end, ',', '"', c.line_end, nullptr, reach),
                          expected_start(starts, std::max(at, header_end), size))
                    << "at " << at << ", first reach " << reach;
            }
        }
    }
}

// Offsets far from the header's end, where the bytes just before them decide, and where
// only bytes further back do: inside a quoted field whose lines hold no quote.
TEST(RecordStart, FirstRecordInsideLongFields) {
    std::string text = "id,note\n";
    for (int i = 0; i < 200'000; ++i) text += std::to_string(i) + ",\"first\nsecond " + std::to_string(i) + "\"\n";
    const size_t long_start = text.size();
    text += "x,\"";
    for (int i = 0; i < 60'000; ++i) text += "a line of a long field " + std::to_string(i) + "\n";
    text += "end\"\n";
    const size_t long_end = text.size();
    for (int i = 0; i < 1'000; ++i) text += std::to_string(i) + ",plain\n";
    text += "y,\"open to the end\nz,1\n";
    ostra_test::TempDir dir;
    const std::string path = dir.write("long.csv", text);
    OpenFile file(path);
    ASSERT_GE(file.fd(), 0);
    const std::vector<int64_t> starts = reference_starts(text, '\n');
    const int64_t size = static_cast<int64_t>(text.size());
    // These keep the text large enough for its purpose: the long record begins past 4 MiB and runs
    // for more than 1 MiB, so an offset can be far from both the header and the quote that opened
    // the field.
    ASSERT_GT(long_start, size_t{4} << 20);
    ASSERT_GT(long_end - long_start, size_t{1} << 20);
    std::vector<int64_t> offsets = {9, 1'000'000, 1'000'001, 3'333'333};
    // Offset 0 into the long record expects that record itself; the others, up to 1,200,000 of its
    // roughly 1.7 million bytes, expect the record at `long_end`.
    for (int64_t into : {0, 1, 2, 3, 100'000, 600'000, 1'200'000}) offsets.push_back(static_cast<int64_t>(long_start) + into);
    for (int64_t back = 0; back < 40; ++back) offsets.push_back(size - back);
    offsets.push_back(static_cast<int64_t>(long_end) - 1);
    offsets.push_back(static_cast<int64_t>(long_end));
    for (int64_t at : offsets) {
        // The offsets lie past the 8-byte header, so none needs raising. Offset 9 is inside the
        // first data record, which takes 19 bytes, and expects 27.
        EXPECT_EQ(first_record_at_or_after(file.fd(), at, starts[1], ',', '"', '\n'), expected_start(starts, at, size))
            << "at " << at;
    }
}

// Reads on descriptor -1 fail, and the result must be -1, which cannot be mistaken for an offset.
// The two calls put the offset close to the known start and 5 MiB beyond it.
TEST(RecordStart, AFailedReadIsReported) {
    EXPECT_EQ(first_record_at_or_after(-1, 5, 0, ',', '"', '\n'), -1);
    EXPECT_EQ(first_record_at_or_after(-1, 5 << 20, 0, ',', '"', '\n'), -1);
}

}  // namespace
}  // namespace ostra
