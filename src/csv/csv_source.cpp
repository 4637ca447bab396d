#include "csv/csv_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/error_messages.hpp"
#include "csv/line_reader.hpp"
#include "csv/record_boundary.hpp"

namespace ostra {

namespace {

void trim_in_place(std::string& field) {
    auto is_trim = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
    size_t first = 0;
    while (first < field.size() && is_trim(field[first])) ++first;
    if (first == field.size()) return;
    size_t last = field.size() - 1;
    while (is_trim(field[last])) --last;
    field.erase(last + 1);
    field.erase(0, first);
}

// The encoding named by a UTF-16 or UTF-32 byte-order mark at the start, or null.
const char* wide_encoding(const unsigned char* p, size_t n) {
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0) return "UTF-32 (little-endian)";
    if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) return "UTF-32 (big-endian)";
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return "UTF-16 (little-endian)";
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return "UTF-16 (big-endian)";
    return nullptr;
}

}  // namespace

CsvSource::CsvSource(const ScanOptions& options)
    : path_(options.path),
      delimiter_(options.delimiter),
      quote_(options.quote),
      has_header_(options.has_header) {}

void CsvSource::open() {
    file_ = CsvFile(path_);
    if (!file_.is_open() && !exists_but_not_regular(path_)) {
        throw errors::cannot_open_file(path_);
    }
    if (!file_.is_regular()) throw errors::not_a_regular_file(path_);
    std::vector<unsigned char> block(LINE_END_PROBE_SIZE);
    size_t got = 0;
    while (got < block.size()) {
        const ssize_t n = ::pread(file_.fd(), block.data() + got, block.size() - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    line_end_ = check_first_block(block.data(), got, path_);
    if (has_header_ && !read_header()) {
        throw errors::no_header(path_);
    }
}

bool CsvSource::read_header() {
    LineReader reader(file_.fd(), 0, line_end_);
    HeaderRecord header;
    if (!read_header_record(reader, delimiter_, quote_, header)) return false;
    header_end_ = header.end;
    header_line_ = std::move(header.line);
    column_names_ = std::move(header.names);
    return !column_names_.empty();
}

char check_first_block(const unsigned char* probe, size_t got, const std::string& name) {
    if (const char* encoding = wide_encoding(probe, got)) {
        throw errors::wide_encoding(encoding, name);
    }
    if (std::memchr(probe, 0, std::min(got, NUL_PROBE_SIZE)) != nullptr) {
        throw errors::binary_file(name);
    }
    // Old spreadsheet exports end lines with a carriage return alone.
    if (!std::memchr(probe, '\n', got) && std::memchr(probe, '\r', got)) return '\r';
    return '\n';
}

bool read_header_record(LineReader& reader, char delimiter, char quote, HeaderRecord& header) {
    // The header is the first record, read whole whatever its length: a cut header would
    // lose column names and leave its tail to be read as a data row. Its quoted names may
    // hold line breaks, by the same rule as data records.
    const char* line;
    size_t length;
    int64_t offset;
    if (!reader.next_line(line, length, offset)) return false;
    QuoteState state;
    advance_quotes(line, line + length, delimiter, quote, true, state);
    if (state.record_goes_on()) reader.complete_record(line, length, offset, state, delimiter, quote);
    header.end = reader.position();
    std::string record(line, length);
    // A zero byte ends the text, as it ends a data record's.
    const size_t nul = record.find('\0');
    if (nul != std::string::npos) record.resize(nul);
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
    // Spreadsheet exports start the file with a UTF-8 byte-order mark; it is not part of the first name.
    if (record.compare(0, 3, "\xEF\xBB\xBF") == 0) record.erase(0, 3);
    // Names are trimmed in place and the record is moved, not copied: a header of one
    // huge line must cost a small multiple of its length, not one copy per step.
    std::vector<std::string> fields = split_header_line(record, delimiter, quote);
    for (std::string& f : fields) trim_in_place(f);
    header.line = std::move(record);
    header.names = std::move(fields);
    return true;
}

std::vector<std::string> split_header_line(const std::string& line, char delimiter, char quote) {
    std::vector<std::string> fields;
    std::string field;
    field.reserve(64);
    bool in_quotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_quotes) {
            if (c == quote) {
                if (i + 1 < line.size() && line[i + 1] == quote) {
                    field.push_back(quote);
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                field.push_back(c);
            }
        } else if (c == quote) {
            in_quotes = true;
        } else if (c == delimiter) {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

std::string trim_header_field(const std::string& field) {
    std::string trimmed = field;
    trim_in_place(trimmed);
    return trimmed;
}

}  // namespace ostra
