#include "stats/distinct_sketch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace ostra {
namespace {

// A sketch that owns its registers.
struct OwnedSketch {
    std::vector<uint8_t> registers = std::vector<uint8_t>(SKETCH_REGISTERS, 0);
    DistinctSketch view() { return DistinctSketch{registers.data()}; }
};

int nonzero_registers(const OwnedSketch& s) {
    int n = 0;
    for (uint8_t r : s.registers) n += r != 0;
    return n;
}

TEST(DistinctSketchHash, KnownValues) {
    EXPECT_EQ(hash_bytes("abc", 3), 0x33EBAF9927CBC5BDull);
    EXPECT_EQ(hash_bytes("", 0), 0xEFD01F60BA992926ull);
    EXPECT_EQ(hash_number(0.0), 0ull);
    EXPECT_EQ(hash_number(1.0), 0xAE98EBE19CCEB2B2ull);
    // The bit pattern is hashed: the two zeros differ.
    EXPECT_NE(hash_number(-0.0), hash_number(0.0));
}

TEST(DistinctSketchHash, RegisterAndRank) {
    struct Case {
        uint64_t hash;
        size_t index;
        uint8_t rank;
    };
    const Case cases[] = {
        {hash_bytes("abc", 3), 3322, 1},
        {hash_number(1.0), 11174, 3},
        {hash_number(0.0), 0, 51},                        // low 50 bits all zero
        {uint64_t{1}, 0, 50},                             // only the lowest bit set
        {(uint64_t{16383} << 50) | (uint64_t{1} << 49), 16383, 1},
        {~uint64_t{0}, 16383, 1},
    };
    for (const Case& c : cases) {
        OwnedSketch s;
        s.view().add_hash(c.hash);
        EXPECT_EQ(nonzero_registers(s), 1) << std::hex << c.hash;
        EXPECT_EQ(s.registers[c.index], c.rank) << std::hex << c.hash;
    }
}

TEST(DistinctSketch, RegistersOnlyGrow) {
    OwnedSketch s;
    s.view().add_hash(uint64_t{1});  // rank 50 in register 0
    s.view().add_hash(uint64_t{1} << 49);  // rank 1 in register 0
    EXPECT_EQ(s.registers[0], 50);
}

TEST(DistinctSketchEstimate, EmptyAndOneValue) {
    OwnedSketch empty;
    EXPECT_EQ(empty.view().estimate(), 0.0);

    for (double value : {0.0, 1.0, -3.5}) {
        OwnedSketch s;
        for (int i = 0; i < 100; ++i) s.view().add_number(value);
        EXPECT_DOUBLE_EQ(s.view().estimate(), 1.0000305188197178) << value;
    }
    OwnedSketch text;
    text.view().add_bytes("abc", 3);
    text.view().add_bytes("abc", 3);
    EXPECT_DOUBLE_EQ(text.view().estimate(), 1.0000305188197178);
}

TEST(DistinctSketchEstimate, DecimalTexts) {
    OwnedSketch s;
    for (int i = 0; i < 10000; ++i) {
        const std::string text = std::to_string(i);
        s.view().add_bytes(text.data(), text.size());
    }
    EXPECT_DOUBLE_EQ(s.view().estimate(), 10046.334499231818);
    for (int i = 10000; i < 1000000; ++i) {
        const std::string text = std::to_string(i);
        s.view().add_bytes(text.data(), text.size());
    }
    EXPECT_DOUBLE_EQ(s.view().estimate(), 998961.4044043839);
}

TEST(DistinctSketchEstimate, Branches) {
    // Every register set: linear counting is skipped although E <= 40960.
    OwnedSketch full;
    std::memset(full.registers.data(), 1, SKETCH_REGISTERS);
    EXPECT_DOUBLE_EQ(full.view().estimate(), 193609743.86875492 / 8192.0);

    // One register left at zero: linear counting.
    full.registers[5] = 0;
    EXPECT_DOUBLE_EQ(full.view().estimate(), 16384.0 * std::log(16384.0));

    // Past 2^32 / 30 the large-range correction applies.
    OwnedSketch large;
    std::memset(large.registers.data(), 16, SKETCH_REGISTERS);
    const double e = 193609743.86875492 / 0.25;
    EXPECT_DOUBLE_EQ(large.view().estimate(), -4294967296.0 * std::log(1.0 - e / 4294967296.0));

    // In between, the raw estimate.
    OwnedSketch middle;
    std::memset(middle.registers.data(), 8, SKETCH_REGISTERS);
    EXPECT_DOUBLE_EQ(middle.view().estimate(), 193609743.86875492 / 64.0);
}

// The raw estimate is alpha m^2 over the sum of 2^-register taken register by register.
// That sum is the same double however it is ordered while the ranks stay low; with high
// ranks first, where their bits still count, it is not, and the estimate must still be the
// register-by-register one. (Low ranks keep the sum near 2^12, where 2^-51 is lost.)
TEST(DistinctSketchEstimate, RawEstimateSumsRegistersInOrder) {
    auto in_order = [](const OwnedSketch& s) {
        double sum = 0.0;
        for (uint8_t r : s.registers) sum += std::ldexp(1.0, -static_cast<int>(r));
        return 193609743.86875492 / sum;
    };
    auto by_rank = [](const OwnedSketch& s) {
        double sum = 0.0;
        for (int k = 0; k < 256; ++k) {
            double count = 0;
            for (uint8_t r : s.registers) count += r == k;
            sum += count * std::ldexp(1.0, -k);
        }
        return 193609743.86875492 / sum;
    };
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] { return state = fmix64(state + 0x9E3779B97F4A7C15ull); };
    for (uint8_t top : {uint8_t{20}, uint8_t{38}, uint8_t{39}, uint8_t{51}}) {
        OwnedSketch s;
        for (uint8_t& r : s.registers) r = static_cast<uint8_t>(1 + next() % 4);
        // The highest ranks come first, before the sum has grown past their bits.
        for (size_t i = 0; i < 300; ++i) s.registers[i] = static_cast<uint8_t>(top - next() % 3);
        EXPECT_EQ(s.view().estimate(), in_order(s)) << int(top);
        if (top == 51) EXPECT_NE(in_order(s), by_rank(s)) << "the case must tell the two orders apart";
    }
}

TEST(DistinctSketchMerge, SplitAndMergeEqualsOneSketch) {
    std::vector<std::string> values;
    for (int i = 0; i < 50000; ++i) values.push_back("v" + std::to_string(i * 7919 % 30011));
    OwnedSketch whole;
    for (const std::string& v : values) whole.view().add_bytes(v.data(), v.size());

    for (size_t ways : {size_t{2}, size_t{3}, size_t{8}}) {
        std::vector<OwnedSketch> parts(ways);
        for (size_t i = 0; i < values.size(); ++i) parts[i % ways].view().add_bytes(values[i].data(), values[i].size());
        OwnedSketch merged;
        for (OwnedSketch& p : parts) merged.view().merge(p.view());
        EXPECT_EQ(merged.registers, whole.registers) << ways << " parts";
        // Merging into a part rather than into an empty sketch gives the same.
        for (size_t k = 1; k < ways; ++k) parts[0].view().merge(parts[k].view());
        EXPECT_EQ(parts[0].registers, whole.registers);
        EXPECT_EQ(parts[0].view().estimate(), whole.view().estimate());
    }
}

TEST(DistinctSketchMerge, NumbersByBitPattern) {
    OwnedSketch s;
    for (double v : {5.0, 5.0, 0.0, -0.0}) s.view().add_number(v);
    EXPECT_EQ(static_cast<int64_t>(s.view().estimate() + 0.5), 3);
}

}  // namespace
}  // namespace ostra
