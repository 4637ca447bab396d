#pragma once
// The bytes of a PortableProfile, to be stored or sent to another machine and merged
// there. Every number is little-endian whatever the machine; every variable part comes
// after its length; the body is a list of tagged sections, so statistics added later
// travel as new sections that older readers skip.
//
//   header   magic "OSTRAPRF" (8 bytes), format version (u32), section count (u32)
//   section  tag (u16), flags (u16; bit 0: a reader that does not know the tag must
//            refuse the profile, the other bits 0), payload length (u64), payload
//   end      nothing after the last section
//
// Sections of format version 1, each once, written in this order (a reader takes any):
//
//   1 TABLE          has_table (u8: 0 or 1), rows (i64), column count n (u32), then per
//                    column: name length (u32), name bytes, kind (u8, ValueKind), evidence (u8);
//                    a profile of no table has no rows and no columns
//   2 COLUMN_STATS   n records of 120 bytes: count, null_count, nan_count, pos_inf_count,
//                    neg_inf_count (i64); mean, mean_low, m2, m3, m4, min_value, max_value
//                    (f64); min_len, max_len (i64); mean_len (f64)
//   3 SKETCHES       index bits (u8, 14), then per column an encoding (u8) and its registers:
//                    0 all zero; 1 dense, the 16384 registers; 2 sparse, an entry count (u16)
//                    and per entry the register index (u16, ascending) and its rank (u8, not 0)
//   4 PAIRS          pairs_computed (u8: 0 or 1; 1 without a table), member count k (u32; 0
//                    when not computed), k column indices (u32, ascending, each an int or
//                    float column), then k(k-1)/2 records of 64 bytes in PairTable::pair_index
//                    order: count (i64); centre_x, centre_y, offset_x, offset_y, c_xx, c_yy,
//                    c_xy (f64)
//   5 EXTRAS         present only when the profile keeps its columns' extras, and not marked
//                    required (a reader without it reads the profile without them); per
//                    column: zeros, negatives (i64), date flags (u8: bit 0 all values dates,
//                    bit 1 one has a time of day), date count, earliest and latest date in
//                    microseconds (i64), then three blobs, each a length (u64) and the bytes
//                    their own writers make: the quantile sketch of the finite numbers, the
//                    frequent values, the quantile sketch of the dates
//   6 CSV_RANGES     present only when the rows came from byte ranges of a CSV file, not
//                    marked required (a reader without it takes the rows unchecked): header
//                    end, file size, pair cap (i64), range count r (u32, at least 1), then per
//                    range: start, end, first record, next record, short rows, long rows (i64),
//                    flags (u8: bit 0 read from an exact start, bit 1 its pairs passed the
//                    cap), and per column the path bits its values took (u8, bits 1 to 3)
//
// A double is its IEEE-754 bit pattern, so every value, NaN payloads included, comes back
// exactly. The writer keeps a column's registers in the shorter of its encodings.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stats/portable_profile.hpp"

namespace ostra {

inline constexpr char PROFILE_MAGIC[8] = {'O', 'S', 'T', 'R', 'A', 'P', 'R', 'F'};
/// The format version this build writes, and the last it reads.
inline constexpr uint32_t PROFILE_FORMAT_VERSION = 1;

/// Section tags of format version 1.
enum ProfileSection : uint16_t {
    SECTION_TABLE = 1,
    SECTION_COLUMN_STATS = 2,
    SECTION_SKETCHES = 3,
    SECTION_PAIRS = 4,
    SECTION_EXTRAS = 5,
    SECTION_CSV_RANGES = 6,
};
/// A section a reader must understand to read the profile.
inline constexpr uint16_t SECTION_REQUIRED = 1;

/// Sizes of the fixed records.
inline constexpr size_t PROFILE_HEADER_BYTES = 16;
inline constexpr size_t SECTION_HEADER_BYTES = 12;
inline constexpr size_t COLUMN_STATS_BYTES = 120;
inline constexpr size_t PAIR_RECORD_BYTES = 64;

/// The bytes of `value`; the same value always gives the same bytes.
std::vector<uint8_t> profile_to_bytes(const PortableProfile& value);

/// The value `size` bytes at `data` hold. Throws std::invalid_argument saying why for
/// anything but a whole, consistent profile: input cut short, another magic, a later
/// version, an unknown section marked required, a repeated or missing section, lengths
/// that disagree with the counts, a kind out of range, a negative or inconsistent count,
/// a NaN extreme, a register above the highest rank, pairs over columns that cannot have
/// them, bytes left over. Reads nothing outside the `size` bytes; what it allocates is
/// bounded by them (a column's 16 KiB of registers comes with its 120-byte record).
PortableProfile profile_from_bytes(const uint8_t* data, size_t size);

}  // namespace ostra
