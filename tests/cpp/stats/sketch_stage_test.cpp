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
using Row = std::vector<Write>;

// Rows of writes, at most one per column: each column's writes hit three registers (and one
// of its own) with ranks that rise, fall and repeat, so a register's last write is rarely
// its largest; some columns have no value in some rows.
std::vector<Row> colliding_rows(size_t columns, size_t rows) {
    const unsigned ranks[] = {2, 9, 1, 9, 4, 1, 7, 3, 12, 2, 5, 1};
    const size_t shared[] = {0, 5, SKETCH_REGISTERS - 1};
    std::vector<Row> out(rows);
    for (size_t k = 0; k < rows; ++k) {
        for (size_t c = 0; c < columns; ++c) {
            if ((k * 3 + c) % 7 == 6) continue;
            const size_t index = k % 4 == 3 ? 100 + c : shared[(k + c) % 3];
            out[k].push_back({c, index, ranks[(k * 5 + c) % std::size(ranks)]});
        }
    }
    return out;
}

TEST(SketchStage, HeldWritesGiveTheRegistersOfWritesAppliedOneByOne) {
    struct Case {
        size_t columns;  // past SketchStage::GROUP: groups of columns, the last one short
        size_t rows;     // not a multiple of the batch
        size_t batch;    // rows held; 0: writes applied as they come
    };
    const Case cases[] = {{1, 10, 0}, {3, 25, 0}, {1, 10, 1}, {3, 25, 1}, {3, 25, 3},
                          {SketchStage::GROUP + 1, 29, 8}, {2 * SketchStage::GROUP + 3, 71, 16}, {2, 7, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.columns << " columns, " << c.rows << " rows, batches of " << c.batch);
        const std::vector<Row> rows = colliding_rows(c.columns, c.rows);
        std::vector<uint8_t> expected(c.columns * SKETCH_REGISTERS, 0);
        for (const Row& row : rows) {
            for (const Write& w : row) {
                uint8_t& r = expected[w.column * SKETCH_REGISTERS + w.index];
                r = std::max<uint8_t>(r, static_cast<uint8_t>(w.rank));
            }
        }

        std::vector<uint8_t> registers(c.columns * SKETCH_REGISTERS, 0);
        SketchStage stage(registers.data(), c.columns, c.batch);
        for (const Row& row : rows) {
            for (const Write& w : row) stage.add(w.column, hash_of(w.index, w.rank));
            stage.end_row();
        }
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
        stage.end_row();
    }
    stage.apply_all();
    EXPECT_EQ(registers[7], 30);
    EXPECT_EQ(registers[SKETCH_REGISTERS + 7], 20);
}

}  // namespace
}  // namespace ostra
