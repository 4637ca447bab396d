#include "stats/sketch_stage.hpp"

#include <algorithm>

namespace ostra {

namespace {

// Bytes the held writes of all columns stay near: tens of MB, a small part of what a wide
// table stages for its pairs. The more rows a batch holds, the fewer times the registers
// travel from memory and back: a batch of 2,000 columns holds 4,096 rows, 16 writes for
// each line of a column's registers each time it comes from memory.
constexpr size_t STAGE_BYTES = size_t{32} << 20;
constexpr size_t LINE = 64;

}  // namespace

size_t SketchStage::rows_for(size_t columns, size_t cached_bytes) {
    if (columns * SKETCH_REGISTERS <= cached_bytes) return 0;
    const size_t groups = (columns + GROUP - 1) / GROUP;
    const size_t most = columns * SKETCH_REGISTERS < FAR_PAST_CACHE_BYTES ? NEAR_CACHE_MAX_ROWS : MAX_ROWS;
    return std::clamp(STAGE_BYTES / sizeof(uint32_t) / (groups * GROUP), MIN_ROWS, most);
}

SketchStage::SketchStage(uint8_t* registers, size_t columns, size_t rows)
    : registers_(registers),
      columns_(columns),
      rows_(rows),
      group_stride_(rows * GROUP),
      writes_(std::make_unique<uint32_t[]>(rows > 0 ? (columns + GROUP - 1) / GROUP * group_stride_ : 0)) {}

void SketchStage::apply_all() {
    if (rows_ == 0 || row_ == 0) return;
    for (size_t first = 0; first < columns_; first += GROUP) {
        const uint32_t* const held = writes_.get() + first / GROUP * group_stride_;
        uint8_t* const reg = registers_ + first * SKETCH_REGISTERS;
        const size_t columns = std::min(GROUP, columns_ - first);
        // A column at a time: its registers stay in the first-level cache while its writes
        // land, read from the group's rows, which the second-level cache holds. With enough
        // writes to touch most of its lines, the column's lines are asked for in order first,
        // so they come from memory together instead of one miss at a time.
        for (size_t j = 0; j < columns; ++j) {
            uint8_t* const col = reg + j * SKETCH_REGISTERS;
            if (row_ * 2 >= SKETCH_REGISTERS / LINE) {
                for (size_t at = 0; at < SKETCH_REGISTERS; at += LINE) __builtin_prefetch(col + at, 1, 3);
            }
            for (size_t k = 0; k < row_; ++k) {
                const uint32_t w = held[k * GROUP + j];
                uint8_t* const r = col + (w >> 8);
                const uint8_t rank = static_cast<uint8_t>(w);
                *r = rank > *r ? rank : *r;
            }
        }
    }
    row_ = 0;
    row_offset_ = 0;
}

}  // namespace ostra
