#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stats/column_accumulator.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/pair_table.hpp"

namespace ostra {

/// Everything one scanner produces for its byte range. Written by that scanner only.
struct ChunkPartial {
    std::vector<ColumnAccumulator> accumulators;
    std::vector<uint8_t> sketches;  // ncols x SKETCH_REGISTERS, column after column
    PairTable pairs;                // int/float columns only
    int64_t rows = 0;
    std::vector<uint32_t> kinds;    // the kind each column took in this range, 0 if it saw no value
    bool read_failed = false;       // the file could not be opened or read

    DistinctSketch sketch(size_t column) { return {sketches.data() + column * SKETCH_REGISTERS}; }
};

}  // namespace ostra
