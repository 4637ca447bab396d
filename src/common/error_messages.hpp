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
