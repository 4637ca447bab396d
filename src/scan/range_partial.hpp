#pragma once
#include <cstdint>
#include <vector>

#include "csv/column_kind.hpp"
#include "stats/partial_profile.hpp"

namespace ostra {

/// What one scanner produces for its byte range: the partial profile of the range's rows,
/// whose evidence holds the SAW_* classes of each column's fields, and what the range
/// learned of the file. Written by that scanner only.
struct RangePartial : PartialProfile {
    int64_t short_rows = 0;           // rows with fewer fields than the header (the rest are nulls)
    int64_t long_rows = 0;            // rows with more fields than the header (the extra ones unread)
    std::vector<uint8_t> used_paths;  // per column, the path_bit of every way its values went
    bool read_failed = false;        // the file could not be opened or read
    bool ended_early = false;        // the file ended before the range did: it shrank
    bool stopped = false;            // a stop request ended the range early: the partial is incomplete
    bool quoted_line_break = false;  // a record it read went on past a line end inside a quoted field
    int64_t first_record = -1;       // file offset where the range's first record started
    int64_t next_record = -1;        // where the first record at or past the range's end starts
                                     // (the file size at its end); -1 when a row limit stopped it
};

}  // namespace ostra
