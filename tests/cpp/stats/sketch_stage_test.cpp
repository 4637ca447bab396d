#include "stats/sketch_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ostra {
namespace {

// A hash whose register is `index` and whose rank is `rank` (1 to 50): the low 50 bits
// start with rank - 1 zeros.
uint64_t hash_of(size_t index, unsigned rank) { return (uint64_t{index} << 50) | (uint64_t{1} << (50 - rank)); }

struct Write {
    size_t column;
    size_t index;
    unsigned rank;
};

// Columns take turns; each column's writes hit three registers (and one of its own) with
// ranks that rise, fall and repeat, so a register's last write is rarely its largest.
std::vector<Write> colliding_writes(size_t columns, size_t per_column) {
    const unsigned ranks[] = {2, 9, 1, 9, 4, 1, 7, 3, 12, 2, 5, 1};
    const size_t shared[] = {0, 5, SKETCH_REGISTERS - 1};
    std::vector<Write> writes;
    for (size_t k = 0; k < per_column; ++k) {
        for (size_t c = 0; c < columns; ++c) {
            const size_t index = k % 4 == 3 ? 100 + c : shared[(k + c) % 3];
            writes.push_back({c, index, ranks[(k * 5 + c) % std::size(ranks)]});
        }
    }
    return writes;
}

TEST(SketchStage, HeldWritesGiveTheRegistersOfWritesAppliedOneByOne) {
    struct Case {
        size_t columns;
        size_t per_column;  // writes per column, not a multiple of the held ones
        size_t held;        // 0: applied as they come
    };
    const Case cases[] = {{1, 10, 0}, {3, 25, 0}, {1, 10, 1}, {3, 25, 1}, {3, 25, 3}, {4, 29, 8}, {2, 7, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.columns << " columns, " << c.per_column << " writes, " << c.held
                                          << " held");
        const std::vector<Write> writes = colliding_writes(c.columns, c.per_column);
        std::vector<uint8_t> expected(c.columns * SKETCH_REGISTERS, 0);
        for (const Write& w : writes) {
            uint8_t& r = expected[w.column * SKETCH_REGISTERS + w.index];
            r = std::max<uint8_t>(r, static_cast<uint8_t>(w.rank));
        }

        std::vector<uint8_t> registers(c.columns * SKETCH_REGISTERS, 0);
        SketchStage stage(registers.data(), c.columns, c.held);
        for (const Write& w : writes) stage.add(w.column, hash_of(w.index, w.rank));
        stage.apply_all();
        EXPECT_EQ(registers, expected);

        // Applying again adds nothing: a held write is applied once.
        stage.apply_all();
        EXPECT_EQ(registers, expected);
    }
}

TEST(SketchStage, WritesLandOnRegistersThatAlreadyHoldRanks) {
    std::vector<uint8_t> registers(2 * SKETCH_REGISTERS, 0);
    registers[7] = 30;                     // column 0: above every write
    registers[SKETCH_REGISTERS + 7] = 1;   // column 1: below them
    SketchStage stage(registers.data(), 2, 4);
    for (unsigned rank : {5u, 3u, 20u, 2u, 6u}) {
        stage.add(0, hash_of(7, rank));
        stage.add(1, hash_of(7, rank));
    }
    stage.apply_all();
    EXPECT_EQ(registers[7], 30);
    EXPECT_EQ(registers[SKETCH_REGISTERS + 7], 20);
}

}  // namespace
}  // namespace ostra
