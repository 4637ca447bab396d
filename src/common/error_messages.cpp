/*
 * Turns each fault into a finished message and hands it back as an exception object, or as a plain
 * string for the pair-memory text. Nothing is thrown or checked here: the caller has already found
 * the fault and throws what it gets. The private helpers at the top hold the wording that several
 * faults share. Text for the Arrow structures runs from column_label through released, below,
 * null_children or end_overflows into refused, which adds the prefix and picks
 * std::invalid_argument. Callers can tell faults apart by exception type, so changing a return
 * type changes which handlers catch it.
 */
#include "common/error_messages.hpp"

#include <cstdio>

namespace ostra::errors {

namespace {

// A std::string rather than a char pointer, so that PREFIX + "literal" concatenates; the trailing
// space separates it from the text.
const std::string PREFIX = "[ostra] ";

// Casting to double before dividing keeps the fraction: 1610612736 bytes give "1.5 GiB". Amounts
// under about 0.05 GiB print as "0.0 GiB". The largest uint64_t gives "17179869184.0 GiB", 17
// characters, so 32 bytes are enough.
std::string gib(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / static_cast<double>(uint64_t{1} << 30));
    return text;
}

// `what` must come without the prefix, since it is added here; a text built with PREFIX would
// carry it twice.
std::invalid_argument refused(const std::string& what) { return std::invalid_argument(PREFIX + what); }

// Building a std::string from a null pointer is undefined, so a NULL name is replaced first; it
// then reads the same as an empty one, "column ''".
std::string column_label(const char* column) { return std::string("column '") + (column ? column : "") + "'"; }

// `owner` is a finished label, either an argument name such as "schema_ptr" or the result of
// column_label. In Arrow's C data interface a NULL release callback marks a structure as released.
std::string released(const std::string& owner, const char* structure) {
    return owner + ": expected a live " + structure + ", found a released one (release is NULL)";
}

// For example, below("batch", "length", 0, -5) gives "batch: length expected >= 0, found -5".
// `least` itself is an accepted value.
std::string below(const std::string& owner, const char* field, int64_t least, int64_t found) {
    return owner + ": " + field + " expected >= " + std::to_string(least) + ", found " + std::to_string(found);
}

std::string null_children(const char* owner, int64_t children) {
    return std::string(owner) + ": expected " + std::to_string(children) + " children, found a NULL children pointer";
}

// Shows the two operands and not their sum: a signed addition that overflows is undefined in C++,
// so there is no end value to print.
std::string end_overflows(const std::string& owner, int64_t offset, int64_t length) {
    return owner + ": offset + length overflows, found offset " + std::to_string(offset) + " and length " +
           std::to_string(length);
}

}  // namespace

// Takes only the part before the NUL because what() is read as a C string, which would stop at
// that byte anyway.
std::invalid_argument path_has_nul(const std::string& path_before_nul) {
    return std::invalid_argument(PREFIX + "Path contains a NUL character: " + path_before_nul);
}

// One of the two texts without PREFIX; the line break is part of the message, so it prints as two
// lines.
std::runtime_error cannot_open_file(const std::string& path) {
    return std::runtime_error("Cannot open file: '" + path + "'\nCheck: file exists, readable permissions, valid path");
}

std::runtime_error not_a_regular_file(const std::string& path) {
    return std::runtime_error(PREFIX + "Not a regular file: " + path);
}

// The other text without PREFIX.
std::runtime_error binary_file(const std::string& name) {
    return std::runtime_error("File appears to be binary (contains NULL bytes), not CSV: " + name);
}

// `encoding` is a phrase that fits the sentence, such as "UTF-16 (little-endian)".
// check_first_block tests for this before it looks for zero bytes, because plain ASCII text in
// UTF-16 is full of them and would be reported as binary.
std::runtime_error wide_encoding(const std::string& encoding, const std::string& name) {
    return std::runtime_error(PREFIX + "File is " + encoding +
                              " text (it starts with that byte-order mark); the CSV reader reads UTF-8: " + name);
}

std::runtime_error no_header(const std::string& name) {
    return std::runtime_error(PREFIX + "Failed to read header from: " + name);
}

std::runtime_error no_columns(const std::string& path) {
    return std::runtime_error(PREFIX + "No columns found in: " + path);
}

std::runtime_error failed_to_read_file(const std::string& path) {
    return std::runtime_error(PREFIX + "Failed to read file: " + path);
}

std::runtime_error failed_to_read(const std::string& name) {
    return std::runtime_error(PREFIX + "Failed to read: " + name);
}

std::runtime_error file_changed(const std::string& path, int64_t size_before, int64_t size_after) {
    return std::runtime_error(PREFIX + "File changed while it was read (it had " + std::to_string(size_before) +
                              " bytes when the scan began and " + std::to_string(size_after) + " at its end): " + path);
}

std::runtime_error scan_failed(const std::string& path, const std::string& cause) {
    return std::runtime_error(PREFIX + "Scan failed for " + path + ": " + cause);
}

// The only function here that returns bare text, leaving the exception type to the caller. Both
// sizes are rounded to one decimal, so a need just above the budget can print as the same number.
std::string pairs_do_not_fit(uint64_t columns, uint64_t bytes, uint64_t pair_bytes, uint64_t pairs, uint64_t staging,
                             uint64_t budget) {
    return PREFIX + "Correlating every pair of up to " + std::to_string(columns) + " numeric columns needs " +
           gib(bytes) + " of memory (" + std::to_string(pair_bytes) + " bytes for each of " + std::to_string(pairs) +
           " pairs, and " + gib(staging) + " of staged rows), more than the " + gib(budget) +
           " this machine can spare: profile fewer columns, or turn the pairs off";
}

std::invalid_argument sample_size_below_one(int64_t sample_size) {
    return std::invalid_argument(PREFIX + "sample_size must be at least 1 when is_sampled is true, got " +
                                 std::to_string(sample_size));
}

// Zero is within the accepted range; -2 is the first value refused.
std::invalid_argument max_pair_columns_below_minus_one(int64_t max_pair_columns) {
    return std::invalid_argument(PREFIX + "max_pair_columns expected -1 (every column) or more, found " +
                                 std::to_string(max_pair_columns));
}

std::invalid_argument max_pair_columns_after_first_batch() {
    return std::invalid_argument(PREFIX + "max_pair_columns must be set before the first batch is consumed");
}

// Reports the byte count and not the delimiter itself: an empty one reads "found 0 bytes", a
// two-byte UTF-8 character "found 2 bytes", and a single forbidden byte such as a quote "found 1
// bytes".
std::invalid_argument bad_delimiter(size_t bytes) {
    return std::invalid_argument(PREFIX + "delimiter expected one byte other than a quote, a line end or NUL, found " +
                                 std::to_string(bytes) + " bytes");
}

std::invalid_argument ranges_out_of_bounds(int ranges, int most) {
    return std::invalid_argument(PREFIX + "ranges expected 1 to " + std::to_string(most) + ", found " +
                                 std::to_string(ranges));
}

std::invalid_argument negative_size(const std::string& what, int64_t value) {
    return std::invalid_argument(PREFIX + what + " expected 0 (the default) or more, found " + std::to_string(value));
}

std::invalid_argument schema_address_zero() {
    return refused("schema_ptr is 0: expected the address of an ArrowSchema");
}

std::invalid_argument array_address_zero() { return refused("array_ptr is 0: expected the address of an ArrowArray"); }

std::invalid_argument released_root_schema() { return refused(released("schema_ptr", "ArrowSchema")); }

std::invalid_argument released_root_array() { return refused(released("array_ptr", "ArrowArray")); }

std::invalid_argument negative_schema_children(int64_t n_children) {
    return refused(below("schema", "n_children", 0, n_children));
}

std::invalid_argument null_schema_children(int64_t n_children) { return refused(null_children("schema", n_children)); }

// Names the child by its index, since the column's name would have to come from the very structure
// that is NULL.
std::invalid_argument null_schema_child(int64_t index) {
    return refused("schema: child " + std::to_string(index) + " expected an ArrowSchema, found NULL");
}

std::invalid_argument released_column_schema(const char* column) {
    return refused(released(column_label(column), "ArrowSchema"));
}

std::invalid_argument schema_column_count_changed(int64_t first_columns, int64_t n_children) {
    return refused("schema: column count expected " + std::to_string(first_columns) + " (the first schema's), found " +
                   std::to_string(n_children));
}

// A NULL `format` is shown as ''. A change from days to milliseconds reads "format expected 'tdD'
// (the first schema's), found 'tdm'".
std::invalid_argument column_format_changed(const char* column, const std::string& first_format, const char* format) {
    return refused(column_label(column) + ": format expected '" + first_format + "' (the first schema's), found '" +
                   (format ? format : "") + "'");
}

// The bound is a parameter because the fields do not share one: Arrow lets null_count be -1 for a
// count not yet computed, while a length cannot be negative.
std::invalid_argument batch_field_below(const char* field, int64_t least, int64_t found) {
    return refused(below("batch", field, least, found));
}

// `first_schema` only changes the wording, "(the first schema's)" against "(the schema's)".
std::invalid_argument batch_children_count(int64_t columns, bool first_schema, int64_t n_children) {
    return refused("batch: column count expected " + std::to_string(columns) + " (the " +
                   (first_schema ? "first " : "") + "schema's), found " + std::to_string(n_children) +
                   " children in the array");
}

std::invalid_argument null_batch_children(int64_t columns) { return refused(null_children("batch", columns)); }

std::invalid_argument batch_end_overflows(int64_t offset, int64_t length) {
    return refused(end_overflows("batch", offset, length));
}

std::invalid_argument null_column_array(const char* column) {
    return refused(column_label(column) + ": expected an ArrowArray, found NULL");
}

std::invalid_argument released_column_array(const char* column) {
    return refused(released(column_label(column), "ArrowArray"));
}

std::invalid_argument column_field_below(const char* column, const char* field, int64_t least, int64_t found) {
    return refused(below(column_label(column), field, least, found));
}

// `rows_needed` is the sum already made, so the batch's end must be known not to overflow before
// this is built. A batch with offset 2 and length 10 needs 12 rows, and a column of length 8 is
// too short.
std::invalid_argument column_shorter_than_batch(const char* column, int64_t rows_needed, int64_t length) {
    return refused(column_label(column) + ": length expected at least " + std::to_string(rows_needed) +
                   " (the batch's offset + length), found " + std::to_string(length));
}

std::invalid_argument column_end_overflows(const char* column, int64_t offset, int64_t length) {
    return refused(end_overflows(column_label(column), offset, length));
}

// The 0 to 3 in the text are the values of ValuePath, UNSET to TEXT; adding a path there means
// changing this text too.
std::invalid_argument value_path_out_of_range(int path) {
    return refused("a path is " + std::to_string(path) + ", not 0 to 3");
}

std::invalid_argument paths_for_other_columns(size_t paths, size_t columns) {
    return refused("paths gives " + std::to_string(paths) + " columns' paths for a file of " +
                   std::to_string(columns) + " columns");
}

// `header_end` is the offset just after the header, so with a header ending at 20 a start of 19
// lies inside it and 20 does not.
std::invalid_argument exact_start_in_header(int64_t start, int64_t header_end) {
    return refused("a range's exact start (" + std::to_string(start) + ") lies inside the header, which ends at byte " +
                   std::to_string(header_end));
}

std::runtime_error stream_used_from_two_threads() {
    return std::runtime_error(PREFIX + "A stream scan takes its bytes from one thread at a time");
}

std::runtime_error stream_failed_earlier(const std::string& name) {
    return std::runtime_error(PREFIX + "The scan of " + name + " failed earlier");
}

std::runtime_error stream_finished(const std::string& name) {
    return std::runtime_error(PREFIX + "The scan of " + name + " is finished");
}

std::runtime_error stream_changed_between_readings(const std::string& name) {
    return std::runtime_error(PREFIX + "The stream changed between its two readings: " + name);
}

// A std::logic_error, because the order of calls is at fault; a handler for std::runtime_error,
// which catches the other stream errors, does not catch it.
std::logic_error no_second_reading_asked() {
    return std::logic_error(PREFIX + "Another reading follows a finish() that asked for it");
}

std::invalid_argument bad_profile_bytes(const std::string& reason) {
    return std::invalid_argument(PREFIX + "Not a valid ostra profile: " + reason);
}

// The wording holds only for a version above `newest`; a version of 0 is not from a later writer
// and does not fit this text.
std::invalid_argument later_profile_format(uint32_t version, uint32_t newest) {
    return std::invalid_argument(PREFIX + "The profile is in format version " + std::to_string(version) +
                                 ", written by a later ostra; this one reads versions 1 to " + std::to_string(newest) +
                                 ": upgrade ostra to load it");
}

std::invalid_argument unknown_required_section(uint32_t tag) {
    return std::invalid_argument(PREFIX + "The profile holds a section (tag " + std::to_string(tag) +
                                 ") that a later ostra wrote and this one cannot read: upgrade ostra to load it");
}

// The limit is the largest uint32_t, written into the text by hand, so it must change along with
// the width of the stored counts. `what` is a plural that ends the sentence, such as "columns".
std::invalid_argument profile_count_too_large(const std::string& what) {
    return std::invalid_argument(PREFIX + "A profile's bytes hold at most 2^32 - 1 " + what);
}

std::invalid_argument profiles_differ(const std::string& reason) {
    return std::invalid_argument(PREFIX + "Cannot merge profiles of different columns: " + reason);
}

// Gives both counts and not their total, which would not fit in int64_t: two profiles of 5 * 10^18
// rows make 10^19, past the limit of about 9.22 * 10^18.
std::invalid_argument merged_rows_overflow(int64_t rows_a, int64_t rows_b) {
    return std::invalid_argument(PREFIX + "Cannot merge profiles of " + std::to_string(rows_a) + " and " +
                                 std::to_string(rows_b) + " rows: together they pass the 64-bit row count");
}

}  // namespace ostra::errors
