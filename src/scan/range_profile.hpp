#pragma once
// One byte range of a CSV file profiled on its own, as a PortableProfile that leaves the
// process (to be merged with the other ranges' on any machine), and the check that the
// ranges merged into one profile make the profile the file scan makes: each record read
// once, from the right start, each column's values taken the way the file's kind takes
// them. A range's kinds are only its own view: the merge settles every column's kind from
// the evidence of all the ranges, as the file scan does, and the check names the ranges
// that must be read again (from an exact start, or with the settled paths) when the ranges
// read apart could not know what the others saw.

#include <cstdint>
#include <string>
#include <vector>

#include "csv/column_kind.hpp"
#include "stats/pair_pass.hpp"
#include "stats/portable_profile.hpp"

namespace ostra {

/// Which bytes of which file to read, and how.
struct CsvRangeRequest {
    std::string path;
    char delimiter = ',';
    char quote = '"';
    /// The records that start in [start, end) are read; a start of 0 (without exact_start) is
    /// the first range, whose records start where the header ends.
    int64_t start = 0;
    int64_t end = 0;
    /// A record starts at `start` (a range read again from where the range before ends);
    /// else the first record is guessed to start after the first line end at or after start - 1.
    bool exact_start = false;
    /// Per column the path its values take from the first (a second reading); empty: found as read.
    std::vector<ValuePath> paths;
    int64_t max_pair_columns = EVERY_PAIR_COLUMN;
    bool extended = false;
};

/// The profile of the range's records, its one CsvRangeNote in value.csv. Throws
/// std::invalid_argument for a path with a NUL byte, presets not one per column, or an
/// exact start inside the header; std::runtime_error for a file that cannot be read, has
/// no header, or shrank while read.
PortableProfile profile_csv_range(const CsvRangeRequest& request);

/// Sets every CSV column's kind from its evidence (the OR of every range merged in) and
/// keeps the pairs of only the int and float columns, as the file scan reads them; a cap
/// on the pair columns that the settled numeric columns pass turns the pairs off. Other
/// profiles are left as they are.
void settle_csv_kinds(PortableProfile& value);

/// merge_portable, with the kinds of CSV ranges settled from the evidence of both sides
/// first (a column that is int in one range and text in another is text in both).
void merge_range_profiles(PortableProfile& into, const PortableProfile& from);

/// A range to read again, and how.
struct RangeReread {
    size_t note = 0;  // its index in value.csv.ranges
    int64_t start = 0;
    int64_t end = 0;
    bool exact_start = false;
    std::vector<ValuePath> paths;  // empty: read as found (a corrected start)
    std::string why;
};

/// What check_csv_ranges found: a problem no reading fixes (ranges that overlap, records in
/// none), else the ranges to read again (empty when the profile is final).
struct RangeCheck {
    std::string problem;
    std::vector<RangeReread> again;
};

/// Checks the CSV ranges `value` holds, in the order of their ends: the first record is the
/// one after the header, each range's first record is where the one before ends its last,
/// the last reaches the file's end. A range whose guess of its first record was wrong is
/// read again from the right place, once the range before stands; only when every start
/// stands are the paths checked against the kinds settled from all the evidence (and the
/// pair passes that met their cap, when the settled numeric columns are within it). Nothing
/// to check for a profile of no CSV ranges.
RangeCheck check_csv_ranges(const PortableProfile& value);

}  // namespace ostra
