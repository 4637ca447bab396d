#pragma once
// The validated CSV file: opened once before any scanner starts, to refuse missing,
// non-regular and binary files and to read the column names from the first record. The
// ranges then read the same open file.

#include <cstdint>
#include <string>
#include <vector>

#include "csv/csv_file.hpp"
#include "csv/scan_options.hpp"

namespace ostra {

inline constexpr size_t NUL_PROBE_SIZE = 512;
inline constexpr size_t LINE_END_PROBE_SIZE = 65536;  // a file without '\n' here ends lines with '\r'

inline constexpr size_t LINE_BUFFER_SIZE = 65536;  // initial line buffer; it grows for longer lines

class CsvSource {
public:
    explicit CsvSource(const ScanOptions& options);

    /// Opens and checks the file and reads the header; throws std::runtime_error with the path.
    void open();
    /// Reads the first record into column names; false when no line can be read.
    bool read_header();

    /// The open file (after open()).
    const CsvFile& file() const { return file_; }
    const std::string& path() const { return path_; }
    const std::vector<std::string>& column_names() const { return column_names_; }
    const std::string& header_line() const { return header_line_; }
    /// File offset where the first data record starts (0 without a header).
    int64_t header_end() const { return header_end_; }
    /// The byte that ends lines: '\n', or '\r' when the first block has no '\n' but a '\r'.
    char line_end() const { return line_end_; }

private:
    std::string path_;
    char delimiter_;
    char quote_;
    bool has_header_;
    CsvFile file_;
    std::vector<std::string> column_names_;
    std::string header_line_;
    int64_t header_end_ = 0;
    char line_end_ = '\n';
};

class LineReader;

/// Checks the first bytes of a CSV text (LINE_END_PROBE_SIZE of them, or all when it is
/// shorter): throws std::runtime_error naming `name` for a UTF-16 or UTF-32 byte-order mark
/// and for a zero byte in the first NUL_PROBE_SIZE. Returns the byte that ends lines: '\r'
/// when the bytes hold a '\r' and no '\n', else '\n'.
char check_first_block(const unsigned char* probe, size_t got, const std::string& name);

/// The first record of a CSV text: its column names and where the next record starts.
struct HeaderRecord {
    std::vector<std::string> names;  // split, unquoted and trimmed; at least one
    std::string line;                // the record's text without its line end
    int64_t end = 0;                 // offset of the byte after the record
};

/// Reads the header, the first record, with `reader` set at the start of the text; false when
/// there is no line at all.
bool read_header_record(LineReader& reader, char delimiter, char quote, HeaderRecord& header);

/// Splits a header line: quotes removed (doubled quotes collapse), no trimming. At least one field.
std::vector<std::string> split_header_line(const std::string& line, char delimiter, char quote);

/// Strips spaces, tabs and quotes from both ends, unless the field is made only of them.
std::string trim_header_field(const std::string& field);

}  // namespace ostra
