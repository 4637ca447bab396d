#pragma once
// Every error the core reports, built by one named function each, so a text is written
// once and every road that meets the same fault says the same thing. Texts start with
// "[ostra] ", except the two the bindings have always given without it.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ostra::errors {

// --- a path and its file ---
std::invalid_argument path_has_nul(const std::string& path_before_nul);
std::runtime_error cannot_open_file(const std::string& path);
std::runtime_error not_a_regular_file(const std::string& path);
std::runtime_error binary_file(const std::string& name);
std::runtime_error wide_encoding(const std::string& encoding, const std::string& name);
std::runtime_error no_header(const std::string& name);
std::runtime_error no_columns(const std::string& path);
std::runtime_error failed_to_read_file(const std::string& path);
std::runtime_error failed_to_read(const std::string& name);
std::runtime_error file_changed(const std::string& path, int64_t size_before, int64_t size_after);
std::runtime_error scan_failed(const std::string& path, const std::string& cause);

// --- memory and stops ---
/// The text of a pair pass too wide for the memory: `bytes` needed in all, of which `staging`
/// for staged rows, for `pairs` pairs of `columns` columns at `pair_bytes` each; `budget` spare.
std::string pairs_do_not_fit(uint64_t columns, uint64_t bytes, uint64_t pair_bytes, uint64_t pairs, uint64_t staging,
                             uint64_t budget);
/// The text of a scan its caller stopped.
inline constexpr const char* SCAN_CANCELLED = "[ostra] Scan cancelled";

// --- arguments ---
std::invalid_argument sample_size_below_one(int64_t sample_size);
std::invalid_argument max_pair_columns_below_minus_one(int64_t max_pair_columns);
std::invalid_argument max_pair_columns_after_first_batch();
std::invalid_argument bad_delimiter(size_t bytes);
std::invalid_argument ranges_out_of_bounds(int ranges, int most);
std::invalid_argument negative_size(const std::string& what, int64_t value);

// --- an Arrow batch's two structures, as their addresses and fields arrive ---
// `column` is a column's name as its schema gives it (NULL reads as ""); each text says
// what was expected and what was found.
std::invalid_argument schema_address_zero();
std::invalid_argument array_address_zero();
std::invalid_argument released_root_schema();
std::invalid_argument released_root_array();
std::invalid_argument negative_schema_children(int64_t n_children);
std::invalid_argument null_schema_children(int64_t n_children);
std::invalid_argument null_schema_child(int64_t index);
std::invalid_argument released_column_schema(const char* column);
std::invalid_argument schema_column_count_changed(int64_t first_columns, int64_t n_children);
std::invalid_argument column_format_changed(const char* column, const std::string& first_format,
                                            const char* format);
/// A field of the batch's array below its least value: `field` is length, offset or null_count.
std::invalid_argument batch_field_below(const char* field, int64_t least, int64_t found);
/// The array's children against the schema's `columns`; `first_schema`: those of the first schema.
std::invalid_argument batch_children_count(int64_t columns, bool first_schema, int64_t n_children);
std::invalid_argument null_batch_children(int64_t columns);
std::invalid_argument batch_end_overflows(int64_t offset, int64_t length);
std::invalid_argument null_column_array(const char* column);
std::invalid_argument released_column_array(const char* column);
/// A field of a column's array below its least value: length, offset, null_count or n_buffers.
std::invalid_argument column_field_below(const char* column, const char* field, int64_t least, int64_t found);
std::invalid_argument column_shorter_than_batch(const char* column, int64_t rows_needed, int64_t length);
std::invalid_argument column_end_overflows(const char* column, int64_t offset, int64_t length);

// --- a CSV byte range asked for on its own ---
/// A value path given as a number outside the four paths (0 unset, 1 bool, 2 number, 3 text).
std::invalid_argument value_path_out_of_range(int path);
std::invalid_argument paths_for_other_columns(size_t paths, size_t columns);
std::invalid_argument exact_start_in_header(int64_t start, int64_t header_end);

// --- a stream scan's calls ---
std::runtime_error stream_used_from_two_threads();
std::runtime_error stream_failed_earlier(const std::string& name);
std::runtime_error stream_finished(const std::string& name);
std::runtime_error stream_changed_between_readings(const std::string& name);
std::logic_error no_second_reading_asked();

// --- a profile's bytes, and merges of profiles ---
/// Bytes that are not a profile this version wrote or could have written; `reason` says where.
std::invalid_argument bad_profile_bytes(const std::string& reason);
/// Bytes of a later format version than `newest`, the last this version reads.
std::invalid_argument later_profile_format(uint32_t version, uint32_t newest);
/// Bytes with a section, tagged `tag`, that a reader must understand and this one does not.
std::invalid_argument unknown_required_section(uint32_t tag);
/// Two profiles of different columns; `reason` says which.
std::invalid_argument profiles_differ(const std::string& reason);
/// A profile with more `what` (columns, bytes of a name) than its bytes can count.
std::invalid_argument profile_count_too_large(const std::string& what);
/// Two profiles whose rows together pass the 64-bit count.
std::invalid_argument merged_rows_overflow(int64_t rows_a, int64_t rows_b);

}  // namespace ostra::errors
