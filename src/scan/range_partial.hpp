#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "csv/column_kind.hpp"
#include "stats/column_accumulator.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/pair_table.hpp"

namespace ostra {

/// Everything one scanner produces for its byte range. Written by that scanner only.
struct RangePartial {
    std::vector<ColumnAccumulator> accumulators;
    std::vector<uint8_t> sketches;  // ncols x SKETCH_REGISTERS, column after column
    PairTable pairs;                // columns on the NUMBER path only
    int64_t rows = 0;
    int64_t short_rows = 0;           // rows with fewer fields than the header (the rest are nulls)
    int64_t long_rows = 0;            // rows with more fields than the header (the extra ones unread)
    std::vector<uint8_t> seen;        // per column, the SAW_* classes of its fields in this range
    std::vector<uint8_t> used_paths;  // per column, the path_bit of every way its values went
    bool read_failed = false;       // the file could not be opened or read
    bool ended_early = false;       // the file ended before the range did: it shrank
    bool stopped = false;           // a stop request ended the range early: the partial is incomplete
    int64_t first_record = -1;      // file offset where the range's first record started
    int64_t next_record = -1;       // where the first record at or past the range's end starts
                                    // (the file size at its end); -1 when a row limit stopped it

    DistinctSketch sketch(size_t column) { return {sketches.data() + column * SKETCH_REGISTERS}; }
};

}  // namespace ostra
