/*
 * Pins down the byte form of a PortableProfile: what profile_to_bytes writes, and what
 * profile_from_bytes accepts or refuses. small_value supplies a profile to save; sections_of takes
 * its bytes apart by a separate reading of the layout, a test edits, reorders or adds sections,
 * and bytes_of joins them again under a matching header. Loading and saving once more must then
 * give the bytes of the original value, or load_error must return the expected message.
 */
#include "stats/profile_bytes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "stats/distinct_sketch.hpp"
#include "stats/pair_sums.hpp"

namespace {

using namespace ostra;
using Bytes = std::vector<uint8_t>;

// A value of three columns, every kind of statistic set: x (float, with a NaN and both
// infinities among its values), y (int), s (str), five rows, and the pair x-y.
PortableProfile small_value() {
    PortableProfile v;
    v.has_table = true;
    // The third name ends in a two-byte UTF-8 letter, so its length in bytes, 3, is not its length
    // in characters.
    v.names = {"x", "y", "s\xc3\xa9"};
    v.columns.assign(3, ColumnAccumulator{});
    v.columns[0].kind = ValueKind::FLOAT;
    v.columns[1].kind = ValueKind::INT;
    v.columns[2].kind = ValueKind::STR;
    v.sketches.assign(3 * SKETCH_REGISTERS, 0);
    v.evidence = {0x4, 0x2, 0x8};
    const double inf = std::numeric_limits<double>::infinity();
    const double xs[] = {1.5, std::nan(""), inf, -inf, -2.25};
    const double ys[] = {3, 4, 5, 6, 7};
    const char* ss[] = {"a", "bb", nullptr, "", "dddd"};
    PairSums xy;
    for (size_t i = 0; i < 5; ++i) {
        v.columns[0].add_number(xs[i]);
        DistinctSketch{v.sketches.data()}.add_number(xs[i]);
        v.columns[1].add_number(ys[i]);
        DistinctSketch{v.sketches.data() + SKETCH_REGISTERS}.add_number(ys[i]);
        if (ss[i]) {
            v.columns[2].add_string_length(static_cast<int64_t>(std::strlen(ss[i])));
            DistinctSketch{v.sketches.data() + 2 * SKETCH_REGISTERS}.add_bytes(ss[i], std::strlen(ss[i]));
        } else {
            v.columns[2].add_null();
        }
        xy.add_pair(xs[i], ys[i]);
    }
    v.pairs = PairSumsMatrix::over({true, true, false}, 3);
    v.pairs.at(0, 1) = xy;
    v.rows = 5;
    return v;
}

Bytes load_and_save(const Bytes& bytes) {
    return profile_to_bytes(profile_from_bytes(bytes.data(), bytes.size()));
}

std::string load_error(const Bytes& bytes) {
    try {
        profile_from_bytes(bytes.data(), bytes.size());
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // Returned when the bytes load, so a search for an error text in it fails. Exceptions of other
    // types pass through and fail the test.
    return "(loaded)";
}

// The bytes' sections, read by the layout written out in profile_bytes.hpp.
struct Section {
    uint16_t tag, flags;
    Bytes payload;
};

uint64_t read_le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    // Byte i has the weight 256^i: {8, 7} with n = 2 gives 8 + 7 * 256 = 1800. The cast comes
    // before the shift because a promoted byte is only an int, too narrow for shifts up to 56.
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}
void put_le(Bytes& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<Section> sections_of(const Bytes& bytes) {
    std::vector<Section> out;
    // The header is 16 bytes: 8 of magic, 4 of version, 4 for the number of sections. Each section
    // then has 12 bytes of its own, tag (2), flags (2) and length (8), before its payload. Counts
    // and lengths are taken as read, so the bytes must be well formed.
    const size_t count = read_le(bytes.data() + 12, 4);
    size_t at = 16;
    for (size_t i = 0; i < count; ++i) {
        Section s{static_cast<uint16_t>(read_le(&bytes[at], 2)), static_cast<uint16_t>(read_le(&bytes[at + 2], 2)), {}};
        const size_t length = read_le(&bytes[at + 4], 8);
        s.payload.assign(bytes.begin() + static_cast<long>(at + 12), bytes.begin() + static_cast<long>(at + 12 + length));
        out.push_back(std::move(s));
        at += 12 + length;
    }
    return out;
}

Bytes bytes_of(const std::vector<Section>& sections, uint32_t version = PROFILE_FORMAT_VERSION) {
    // Count and lengths are worked out from the sections given, so an edited payload still fits
    // its frame and a refusal comes from the content or the version.
    Bytes out(PROFILE_MAGIC, PROFILE_MAGIC + 8);
    put_le(out, version, 4);
    put_le(out, sections.size(), 4);
    for (const Section& s : sections) {
        put_le(out, s.tag, 2);
        put_le(out, s.flags, 2);
        put_le(out, s.payload.size(), 8);
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    return out;
}

TEST(ProfileBytes, ARoundTripKeepsEveryFieldAndTheBytes) {
    const PortableProfile v = small_value();
    const Bytes bytes = profile_to_bytes(v);
    const PortableProfile back = profile_from_bytes(bytes.data(), bytes.size());
    EXPECT_EQ(profile_to_bytes(back), bytes);
    EXPECT_TRUE(back.has_table);
    EXPECT_EQ(back.rows, 5);
    EXPECT_EQ(back.names, v.names);
    EXPECT_EQ(back.evidence, v.evidence);
    EXPECT_EQ(back.sketches, v.sketches);
    for (size_t c = 0; c < 3; ++c) {
        const ColumnAccumulator &a = back.columns[c], &b = v.columns[c];
        EXPECT_EQ(a.kind, b.kind);
        for (auto field : {&ColumnAccumulator::count, &ColumnAccumulator::null_count, &ColumnAccumulator::nan_count,
                           &ColumnAccumulator::pos_inf_count, &ColumnAccumulator::neg_inf_count,
                           &ColumnAccumulator::min_len, &ColumnAccumulator::max_len}) {
            EXPECT_EQ(a.*field, b.*field);
        }
        for (auto field : {&ColumnAccumulator::mean, &ColumnAccumulator::mean_low, &ColumnAccumulator::m2,
                           &ColumnAccumulator::m3, &ColumnAccumulator::m4, &ColumnAccumulator::min_value,
                           &ColumnAccumulator::max_value, &ColumnAccumulator::mean_len}) {
            // Bit patterns are compared because == would fail on a NaN with itself and would let
            // -0.0 pass for +0.0.
            EXPECT_EQ(std::bit_cast<uint64_t>(a.*field), std::bit_cast<uint64_t>(b.*field));
        }
    }
    EXPECT_EQ(back.pairs.columns, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(back.pairs.member_of, (std::vector<int32_t>{0, 1, -1}));
    // Compared by bytes, since x holds a NaN and infinities and a NaN among the sums would not
    // equal itself.
    EXPECT_EQ(0, std::memcmp(&back.pairs.at(0, 1), &v.pairs.at(0, 1), sizeof(PairSums)));
    // The records it finishes into are those of the value it came from.
    const DatasetProfile a = finish_portable(back, ProfileOrigin{}), b = finish_portable(v, ProfileOrigin{});
    ASSERT_EQ(a.columns.size(), 3u);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(a.columns[c].unique_approx, b.columns[c].unique_approx);
        EXPECT_EQ(a.columns[c].val_min, b.columns[c].val_min);
        EXPECT_EQ(a.columns[c].mean_str_len, b.columns[c].mean_str_len);
    }
}

TEST(ProfileBytes, NoTableHasBytesToo) {
    const Bytes bytes = profile_to_bytes(PortableProfile{});
    const PortableProfile back = profile_from_bytes(bytes.data(), bytes.size());
    EXPECT_FALSE(back.has_table);
    EXPECT_EQ(back.column_count(), 0u);
    EXPECT_EQ(profile_to_bytes(back), bytes);
}

TEST(ProfileBytes, EveryNumberIsLittleEndianAtItsPlace) {
    PortableProfile v = small_value();
    v.rows = 0x0102030405060708;
    v.columns[0].count = 0x0102030405060708 - 1;  // still within the rows
    const Bytes bytes = profile_to_bytes(v);
    const Bytes header(bytes.begin(), bytes.begin() + 16);
    EXPECT_EQ(header, (Bytes{'O', 'S', 'T', 'R', 'A', 'P', 'R', 'F', 1, 0, 0, 0, 4, 0, 0, 0}));
    // The table section: tag 1, flags 1 (required), then its length; has_table, rows, columns.
    EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 20), (Bytes{1, 0, 1, 0}));
    // The first section starts at 16 and its payload at 16 + 12 = 28. has_table takes byte 28,
    // rows bytes 29 to 36, the column count 37 to 40, and the first column begins at 41.
    EXPECT_EQ(Bytes(bytes.begin() + 29, bytes.begin() + 37), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Bytes(bytes.begin() + 37, bytes.begin() + 41), (Bytes{3, 0, 0, 0}));
    // The first column: name length 1, "x", kind 2 (float), evidence 4.
    EXPECT_EQ(Bytes(bytes.begin() + 41, bytes.begin() + 48), (Bytes{1, 0, 0, 0, 'x', 2, 4}));
    const std::vector<Section> sections = sections_of(bytes);
    ASSERT_EQ(sections.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sections[i].tag, i + 1);
        EXPECT_EQ(sections[i].flags, SECTION_REQUIRED);
    }
    // The column statistics: count first, then after five counts the mean's bit pattern.
    const Bytes& stats = sections[1].payload;
    ASSERT_EQ(stats.size(), 3 * COLUMN_STATS_BYTES);
    EXPECT_EQ(read_le(stats.data(), 8), static_cast<uint64_t>(v.columns[0].count));
    // Five counts of 8 bytes put the mean at 5 * 8 = 40; the mean and four more numbers of 8 bytes
    // then put min_value at 80.
    EXPECT_EQ(read_le(stats.data() + 40, 8), std::bit_cast<uint64_t>(v.columns[0].mean));
    EXPECT_EQ(read_le(stats.data() + 80, 8), std::bit_cast<uint64_t>(v.columns[0].min_value));
}

TEST(ProfileBytes, RegistersTakeTheShorterEncoding) {
    // Zero registers: the encoding byte alone; up to 5460 set: sparse, 2 + 3 bytes each;
    // from 5461 on, sparse would be no shorter than the 16384 registers as they are.
    struct Case {
        size_t set;
        size_t column_bytes;
    };
    // The switch follows from the sizes: 2 + 3 * 5460 = 16382 is below 16384, while 2 + 3 * 5461 =
    // 16385 is above it. The leading 1 is the encoding byte.
    for (const Case& c : {Case{0, 1}, Case{1, 1 + 2 + 3}, Case{5460, 1 + 2 + 3 * 5460}, Case{5461, 1 + SKETCH_REGISTERS},
                          Case{SKETCH_REGISTERS, 1 + SKETCH_REGISTERS}}) {
        SCOPED_TRACE(c.set);
        PortableProfile v = small_value();
        std::fill(v.sketches.begin(), v.sketches.end(), 0);
        // 7919 is odd and the register count a power of two, so the indices do not repeat and
        // exactly c.set registers are filled. The rank runs from 1 to SKETCH_MAX_RANK, never 0,
        // which would count as unset.
        for (size_t i = 0; i < c.set; ++i) v.sketches[(i * 7919) % SKETCH_REGISTERS] = static_cast<uint8_t>(1 + i % SKETCH_MAX_RANK);
        const Bytes bytes = profile_to_bytes(v);
        EXPECT_EQ(sections_of(bytes)[2].payload.size(), 1 + c.column_bytes + 2);  // index bits, x, two empty columns
        EXPECT_EQ(profile_from_bytes(bytes.data(), bytes.size()).sketches, v.sketches);
    }
}

TEST(ProfileBytes, ADenseSketchOfFewRegistersLoadsAndSavesSparse) {
    const PortableProfile v = small_value();
    std::vector<Section> sections = sections_of(profile_to_bytes(v));
    Bytes dense{static_cast<uint8_t>(SKETCH_INDEX_BITS)};
    for (size_t c = 0; c < 3; ++c) {
        // Encoding byte 1 announces all registers as they are, however many of them are zero.
        dense.push_back(1);
        dense.insert(dense.end(), v.registers(c), v.registers(c) + SKETCH_REGISTERS);
    }
    sections[2].payload = dense;
    const Bytes spelled_out = bytes_of(sections);
    // The saved form depends on the registers alone, not on the encoding they were read from.
    EXPECT_EQ(load_and_save(spelled_out), profile_to_bytes(v));
}

TEST(ProfileBytes, SectionsLoadInAnyOrderAndUnknownOptionalOnesAreSkipped) {
    const Bytes bytes = profile_to_bytes(small_value());
    std::vector<Section> sections = sections_of(bytes);
    std::swap(sections[0], sections[3]);
    std::swap(sections[1], sections[2]);
    // The swaps have reversed the order to tags 4, 3, 2, 1. Flags 0 make tag 77 optional, so it is
    // skipped on loading and does not come back on saving.
    sections.insert(sections.begin() + 2, Section{77, 0, {'l', 'a', 't', 'e', 'r'}});
    sections.push_back(Section{78, 0, {}});
    EXPECT_EQ(load_and_save(bytes_of(sections)), bytes);
}

TEST(ProfileBytes, WhatALaterVersionNeedsIsRefused) {
    const std::vector<Section> sections = sections_of(profile_to_bytes(small_value()));
    EXPECT_NE(load_error(bytes_of(sections, PROFILE_FORMAT_VERSION + 1)).find("format version 2, written by a later ostra"),
              std::string::npos);
    std::vector<Section> required = sections;
    // The same unknown tag as in the optional case, but with the required flag: skipping it could
    // lose something the value depends on, so loading must stop.
    required.push_back(Section{77, SECTION_REQUIRED, {1, 2, 3}});
    EXPECT_NE(load_error(bytes_of(required)).find("section (tag 77) that a later ostra wrote"), std::string::npos);
}

TEST(ProfileBytes, EveryTruncationIsRefused) {
    for (const PortableProfile& v : {small_value(), PortableProfile{}}) {
        const Bytes bytes = profile_to_bytes(v);
        // Every shorter length is tried, from no bytes at all to one short of the end. A cut
        // between two sections must be refused as well, since the header still promises all of
        // them.
        for (size_t length = 0; length < bytes.size(); ++length) {
            // Exactly `length` bytes, so AddressSanitizer sees any read past them.
            const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
            EXPECT_THROW(profile_from_bytes(cut.data(), cut.size()), std::invalid_argument) << length;
        }
    }
}

}  // namespace
