// The whole CSV scan on arbitrary bytes written to a file, with 1, 2, 3 and 7
// byte ranges, and the same bytes fed as a stream in small pieces and cut into
// tiny segments, which must give the 1-range profile (or the same refusal), its
// sample included. Checks, for every range count, that each column counts every
// row once (total_count == num_rows, null_count <= total) and that rows,
// kinds, counts, extremes, string lengths and distinct estimates do not depend
// on where the ranges fall. A file that is refused must be refused the same
// way whatever the range count. On plain files (short lines, no NUL byte) each
// column's kind and null count are also checked against a reader written from
// the rules: a field is null only as a null token or when missing, and the
// kind is the one that fits every other field.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "csv/field_tokenizer.hpp"
#include "csv/scan_options.hpp"
#include "csv/value_classifier.hpp"
#include "stats/result_records.hpp"
#include "scan/scan_driver.hpp"
#include "scan/stream_scan.hpp"
#include "support/record_reference.hpp"

namespace {

// Wide headers cost ncols x 16 KiB of sketch registers per range; past this the
// fuzzer would spend its time allocating rather than scanning.
constexpr size_t MAX_COLUMNS = 256;
constexpr int RANGE_COUNTS[] = {1, 2, 3, 7};

std::string scratch_path;

void remove_scratch() { std::remove(scratch_path.c_str()); }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_csv_scan: %s\n", what.c_str());
    std::abort();
}

bool same_double(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Moments are merged in a different order for each range count, so they agree only up
// to rounding; compared when every value is finite, relative to the largest magnitude.
bool close_mean(const ostra::ColumnProfile& a, const ostra::ColumnProfile& b) {
    if (!std::isfinite(a.val_min) || !std::isfinite(a.val_max) || !std::isfinite(a.mean) || !std::isfinite(b.mean)) {
        return true;
    }
    const double scale = std::fmax(1.0, std::fmax(std::fabs(a.val_min), std::fabs(a.val_max)));
    return std::fabs(a.mean - b.mean) <= 1e-9 * scale;
}

void check_consistent(const ostra::DatasetProfile& p, int ranges) {
    const std::string where = " (" + std::to_string(ranges) + " ranges)";
    if (p.num_rows < 0) fail("negative row count" + where);
    if (p.num_cols != static_cast<int64_t>(p.columns.size())) fail("num_cols differs from the column list" + where);
    int64_t nulls = 0;
    for (const ostra::ColumnProfile& c : p.columns) {
        if (c.total_count != p.num_rows) {
            fail("column '" + c.name + "' counts " + std::to_string(c.total_count) + " cells of " +
                 std::to_string(p.num_rows) + " rows" + where);
        }
        if (c.null_count < 0 || c.null_count > c.total_count) fail("null_count out of [0, total]" + where);
        if (c.non_null_count != c.total_count - c.null_count) fail("non_null_count != total - null" + where);
        if (c.unique_approx < 0) fail("negative unique_approx" + where);
        if (c.min_str_len > c.max_str_len) fail("min_str_len > max_str_len" + where);
        nulls += c.null_count;
    }
    if (p.total_null_cells != nulls) fail("total_null_cells is not the sum of null counts" + where);
    for (const ostra::CorrelationResult& r : p.correlations) {
        if (!(std::fabs(r.r) >= 0.7 && std::fabs(r.r) <= 1.0)) fail("reported r outside 0.7..1" + where);
    }
}

void check_same(const ostra::DatasetProfile& a, const ostra::DatasetProfile& b, const std::string& where) {
    if (a.num_rows != b.num_rows) {
        fail("row count " + std::to_string(a.num_rows) + " vs " + std::to_string(b.num_rows) + where);
    }
    if (a.columns.size() != b.columns.size()) fail("column count differs" + where);
    for (size_t i = 0; i < a.columns.size(); ++i) {
        const ostra::ColumnProfile& x = a.columns[i];
        const ostra::ColumnProfile& y = b.columns[i];
        const std::string col = "column " + std::to_string(i) + ": ";
        if (x.name != y.name) fail(col + "name differs" + where);
        if (x.type_str != y.type_str) fail(col + "kind " + x.type_str + " vs " + y.type_str + where);
        if (x.null_count != y.null_count) fail(col + "null_count differs" + where);
        if (x.unique_approx != y.unique_approx) fail(col + "unique_approx differs" + where);
        if (!same_double(x.val_min, y.val_min) || !same_double(x.val_max, y.val_max)) {
            fail(col + "min or max differs" + where);
        }
        if (x.min_str_len != y.min_str_len || x.max_str_len != y.max_str_len) fail(col + "string lengths differ" + where);
        if (!close_mean(x, y)) fail(col + "mean differs beyond rounding" + where);
    }
}

struct ReferenceColumn {
    int64_t nulls = 0;
    bool text = false, boolean = false, integer = false, decimal = false;

    const char* kind() const {
        if (text) return "str";
        if (boolean && !integer && !decimal) return "bool";
        if (decimal) return "float";
        if (integer) return "int";
        return "unknown";
    }
};

bool plain_file(std::string_view data) {
    if (data.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string_view::npos) end = data.size();
        if (end - start > 60000) return false;
        start = end + 1;
    }
    return true;
}

// Kind and null count of each column, from the records above and fields classified by the
// field layer (checked against strtod and the token tables in fuzz_fields).
void check_kinds(std::string_view data, char delimiter, const ostra::DatasetProfile& p) {
    std::vector<ReferenceColumn> columns(p.columns.size());
    // Lines end at '\r' in a file whose first 64 KiB hold a '\r' and no '\n'.
    const std::string_view first_block = data.substr(0, 65536);
    const char line_end = first_block.find('\n') == std::string_view::npos && first_block.find('\r') != std::string_view::npos
                              ? '\r'
                              : '\n';
    const std::vector<std::string_view> all = ostra::reference::records(data, 0, delimiter, line_end);
    if (all.empty()) return;
    int64_t rows = 0;
    for (size_t r = 1; r < all.size(); ++r) {
        std::string_view line = all[r];
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty()) continue;
        ++rows;
        const std::vector<ostra::FieldView> fields = ostra::split_row(line.data(), line.size(), delimiter, '"');
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string_view f = c < fields.size() ? fields[c].view() : std::string_view();
            if (ostra::is_null_token(f.data(), f.size())) {
                ++columns[c].nulls;
                continue;
            }
            switch (ostra::classify_value(f.data(), f.size())) {
                case ostra::ValueKind::BOOL: columns[c].boolean = true; break;
                case ostra::ValueKind::INT: columns[c].integer = true; break;
                case ostra::ValueKind::FLOAT: columns[c].decimal = true; break;
                default: columns[c].text = true; break;
            }
        }
    }
    if (rows != p.num_rows) fail("the reader counts " + std::to_string(rows) + " rows, the scan " + std::to_string(p.num_rows));
    for (size_t c = 0; c < columns.size(); ++c) {
        const ostra::ColumnProfile& got = p.columns[c];
        const std::string col = "column " + std::to_string(c) + ": ";
        if (got.type_str != columns[c].kind()) fail(col + "kind " + got.type_str + ", expected " + columns[c].kind());
        if (got.null_count != columns[c].nulls) {
            fail(col + std::to_string(got.null_count) + " nulls, expected " + std::to_string(columns[c].nulls));
        }
        if (got.unique_approx > got.non_null_count) fail(col + "more distinct values than values");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    scratch_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostra_fuzz_csv_scan_" + std::to_string(::getpid()) + ".csv";
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks the delimiter (and sampling, below): a comma mostly, or ';' or a tab.
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    const char delimiter = (last & 0x60) == 0x60 ? ';' : (last & 0x60) == 0x40 ? '\t' : ',';
    size_t columns = 1;
    for (size_t i = 0; i < size && data[i] != '\n'; ++i) columns += data[i] == delimiter;
    if (columns > MAX_COLUMNS) return 0;

    std::FILE* f = std::fopen(scratch_path.c_str(), "wb");
    if (!f) fail("cannot write " + scratch_path);
    if (size > 0 && std::fwrite(data, 1, size, f) != size) fail("short write to " + scratch_path);
    std::fclose(f);

    ostra::ScanOptions options;
    options.path = scratch_path;
    options.delimiter = delimiter;
    const bool sampled = size > 0 && (data[size - 1] & 0x80);
    const int64_t sample_size = sampled ? 1 + data[0] % 9 : 0;

    ostra::DatasetProfile first;
    std::string first_error;
    for (int ranges : RANGE_COUNTS) {
        std::string error;
        ostra::DatasetProfile p;
        try {
            // A sample takes the first rows of each range, so it differs between range
            // counts; sampled runs are checked for consistency only.
            p = ostra::profile_csv_ranges(options, sampled, sample_size, ranges);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        if (ranges == 1) first_error = error;
        if (error != first_error) {
            fail("1 range: '" + first_error + "', " + std::to_string(ranges) + " ranges: '" + error + "'");
        }
        if (!error.empty()) continue;
        check_consistent(p, ranges);
        if (sampled && p.num_rows > sample_size) fail("a sample of " + std::to_string(sample_size) + " read more rows");
        if (ranges == 1) {
            if (!sampled && plain_file(std::string_view(reinterpret_cast<const char*>(data), size))) {
                check_kinds(std::string_view(reinterpret_cast<const char*>(data), size), delimiter, p);
            }
            first = std::move(p);
        } else if (!sampled) {
            check_same(first, p, " between 1 and " + std::to_string(ranges) + " ranges");
        }
    }
    // The stream road: pieces of 1 to 16 bytes, segments of 1 to 64 bytes, records held open
    // by a quote taken to never close after 1 to 32 bytes, all picked by the first bytes, and
    // the further readings the stream asks for.
    const size_t piece = size > 0 ? 1 + data[0] % 16 : 1;
    const size_t segment = size > 1 ? 1 + data[1] % 64 : 1;
    ostra::StreamSettings settings;
    settings.name = scratch_path;
    settings.delimiter = delimiter;
    settings.segment_bytes = segment;
    settings.hold_bytes = size > 2 ? 1 + data[2] % 32 : 1;
    // A stream's sample is its first rows, as a 1-range file scan's is.
    settings.is_sampled = sampled;
    settings.sample_size = sample_size;
    auto stream = [&](ostra::CsvStreamScan& scan) {
        for (size_t at = 0; at < size; at += piece) {
            scan.feed(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
        }
        return scan.finish();
    };
    std::string stream_error;
    ostra::DatasetProfile streamed;
    try {
        for (int reading = 1;; ++reading) {
            ostra::CsvStreamScan scan(settings);
            std::optional<ostra::DatasetProfile> p = stream(scan);
            if (p) {
                streamed = std::move(*p);
                break;
            }
            // Each reading learns one record end or the kinds: never more than the records.
            if (reading > 2 + static_cast<int>(size)) fail("the stream asks for readings without end");
            settings = scan.second_reading();
        }
    } catch (const std::runtime_error& e) {
        stream_error = e.what();
    }
    if (stream_error != first_error) fail("file: '" + first_error + "', stream: '" + stream_error + "'");
    if (first_error.empty()) {
        check_consistent(streamed, 0);
        check_same(first, streamed, " between the file and the stream");
    }
    return 0;
}
