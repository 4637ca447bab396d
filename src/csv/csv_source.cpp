#include "csv/csv_source.hpp"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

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

}  // namespace

CsvSource::CsvSource(const ScanOptions& options)
    : path_(options.path), delimiter_(options.delimiter), quote_(options.quote), has_header_(options.has_header) {}

CsvSource::~CsvSource() { close(); }

void CsvSource::close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void CsvSource::open() {
    file_ = std::fopen(path_.c_str(), "r");
    if (!file_) {
        throw std::runtime_error("Cannot open file: '" + path_ +
                                 "'\nCheck: file exists, readable permissions, valid path");
    }
    unsigned char probe[NUL_PROBE_SIZE];
    const size_t got = std::fread(probe, 1, sizeof probe, file_);
    std::rewind(file_);
    if (std::memchr(probe, 0, got) != nullptr) {
        throw std::runtime_error("File appears to be binary (contains NULL bytes), not CSV: " + path_);
    }
    if (has_header_ && !read_header()) {
        throw std::runtime_error("[ostra] Failed to read header from: " + path_);
    }
}

bool CsvSource::read_header() {
    // The header is the first record, read whole whatever its length: a cut header would
    // lose column names and leave its tail to be read as a data row. Its quoted names may
    // hold line breaks, by the same rule as data records.
    std::string record;
    char* raw = nullptr;
    size_t raw_capacity = 0;
    QuoteState state;
    int64_t opened = -1;  // index in `record` of the quote of a section still open
    bool got_any = false;
    bool complete = false;
    for (;;) {
        const ssize_t got = ::getline(&raw, &raw_capacity, file_);
        if (got <= 0) break;
        got_any = true;
        size_t n = static_cast<size_t>(got);
        const bool has_newline = raw[n - 1] == '\n';
        if (has_newline) --n;
        const size_t line_begin = record.size();
        record.append(raw, n);
        state.opened = nullptr;  // the append may have moved the text; a fresh opening sets it again
        advance_quotes(record.data() + line_begin, record.data() + record.size(), delimiter_, quote_,
                       line_begin == 0, state);
        if (!has_newline || !state.record_goes_on()) {
            complete = !state.record_goes_on();
            header_end_ += static_cast<int64_t>(got);
            break;
        }
        if (state.opened) opened = state.opened - record.data();
        header_end_ += static_cast<int64_t>(got);
        record.push_back('\n');
    }
    std::free(raw);
    if (!got_any) return false;
    if (!complete && opened >= 0) {
        // A section that never closes ends the header with the line where it opened.
        const size_t newline = record.find('\n', static_cast<size_t>(opened));
        if (newline != std::string::npos) {
            header_end_ = static_cast<int64_t>(newline) + 1;
            record.resize(newline);
        }
    }
    // A zero byte ends the text, as it ends a data record's.
    const size_t nul = record.find('\0');
    if (nul != std::string::npos) record.resize(nul);
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
    // Spreadsheet exports start the file with a UTF-8 byte-order mark; it is not part of the first name.
    if (record.compare(0, 3, "\xEF\xBB\xBF") == 0) record.erase(0, 3);
    // Names are trimmed in place and the record is moved, not copied: a header of one
    // huge line must cost a small multiple of its length, not one copy per step.
    std::vector<std::string> fields = split_header_line(record, delimiter_, quote_);
    for (std::string& f : fields) trim_in_place(f);
    header_line_ = std::move(record);
    column_names_ = std::move(fields);
    return !column_names_.empty();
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

int64_t probe_file_size(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("[ostra] Cannot probe file: " + path);
    fseeko(f, 0, SEEK_END);
    const int64_t size = static_cast<int64_t>(ftello(f));
    std::fclose(f);
    return size;
}

}  // namespace ostra
