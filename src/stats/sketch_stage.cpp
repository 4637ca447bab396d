#include "stats/sketch_stage.hpp"

#include <algorithm>

namespace ostra {

namespace {

// Bytes the held writes of all columns stay near: a few MB, a small part of what a wide
// table stages for its pairs. The more writes a column holds, the fewer times its
// registers travel from memory and back.
constexpr size_t STAGE_BYTES = size_t{8} << 20;
constexpr size_t LINE = 64;

}  // namespace

size_t SketchStage::writes_for(size_t columns) {
    if (columns * SKETCH_REGISTERS <= CACHED_SKETCH_BYTES) return 0;
    const size_t writes = STAGE_BYTES / sizeof(uint32_t) / (columns == 0 ? 1 : columns);
    return std::clamp(writes, MIN_WRITES, MAX_WRITES);
}

SketchStage::SketchStage(uint8_t* registers, size_t columns, size_t writes)
    : registers_(registers),
      columns_(columns),
      writes_per_column_(writes),
      writes_(std::make_unique_for_overwrite<uint32_t[]>(columns * writes)),
      held_(std::make_unique<uint32_t[]>(writes > 0 ? columns : 0)) {}

void SketchStage::apply(size_t column) {
    if (writes_per_column_ == 0) return;
    const size_t held = held_[column];
    held_[column] = 0;
    uint8_t* const reg = registers_ + column * SKETCH_REGISTERS;
    const uint32_t* const writes = writes_.get() + column * writes_per_column_;
    if (held >= SKETCH_REGISTERS / LINE) {
        // Enough writes to touch most lines: the sketch's lines are asked for in order first,
        // so they come from memory together instead of one miss at a time.
        for (size_t at = 0; at < SKETCH_REGISTERS; at += LINE) __builtin_prefetch(reg + at, 1, 3);
    }
    for (size_t k = 0; k < held; ++k) {
        const uint32_t w = writes[k];
        const uint8_t rank = static_cast<uint8_t>(w);
        const uint8_t was = reg[w >> 8];
        reg[w >> 8] = rank > was ? rank : was;
    }
}

void SketchStage::apply_all() {
    for (size_t c = 0; c < columns_; ++c) apply(c);
}

}  // namespace ostra
