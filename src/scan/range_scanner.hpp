#pragma once
// Scanning one byte range of a CSV file, or one segment of a stream held in
// memory, into a RangePartial; both go through the same record loop. A record belongs
// to the range that holds its first byte. A range's first record is guessed to
// start after the first line feed in it; the partial says where its records
// really started and where the next range's first record starts, so the
// driver can check each guess against the range before and read a range
// again when a quoted line break fooled it.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "csv/read_watch.hpp"
#include "scan/range_partial.hpp"

namespace ostra {

inline constexpr int64_t NO_ROW_LIMIT = std::numeric_limits<int64_t>::max();
/// A range end for a file whose size is not known up front: read to its end.
inline constexpr int64_t UNTIL_EOF = std::numeric_limits<int64_t>::max();

struct ByteRange {
    int64_t start = 0;
    int64_t end = 0;
    int64_t max_rows = NO_ROW_LIMIT;  // 0 reads no row
    bool exact_start = false;         // a record starts at `start`: no line is skipped first
};

/// Shapes `partial` for `ncols` columns: every state empty. `from_scratch`: an earlier
/// reading of the range into it does not stand (see reset_partial).
void shape_partial(RangePartial& partial, size_t ncols, bool from_scratch = false);

/// Scans `range` of the file open at `fd` (read with pread, so ranges may share it), whose
/// header has `ncols` columns, into `partial`, which it shapes first. A column's values take
/// the path its first non-null field in the range suggests and move on (bool to number to
/// text) as later fields require; `preset_paths`, when not empty, starts every column whose
/// entry is set on that path instead, so a range read again treats each column as the whole
/// file does; a range read again without them is read from a corrected start, and what it
/// staged for the pairs before is replaced where the pass allows (see PairTable::begin_range). Lines end at `line_end`. Never throws for file content; a read failure (or an
/// `fd` below 0) sets partial.read_failed. With a `watch`, every block read adds its bytes to it, and a stop
/// it requests ends the range at the next block read with partial.stopped set.
void scan_range(int fd, const ByteRange& range, size_t ncols,
                char delimiter, char quote, RangePartial& partial, const std::vector<ValuePath>& preset_paths = {},
                char line_end = '\n', ReadWatch* watch = nullptr);

/// Scans the records of `size` bytes at `data`, a segment of a stream whose byte `offset` is
/// data[0], into `partial`, as scan_range scans a file holding just these bytes from a record
/// start: at most `max_rows` rows, columns on `preset_paths` when given, lines ending at
/// `line_end`. The segment must start at a record start; it ends as a file does.
void scan_segment(const char* data, size_t size, int64_t offset, int64_t max_rows,
                  size_t ncols, char delimiter, char quote, RangePartial& partial,
                  const std::vector<ValuePath>& preset_paths = {}, char line_end = '\n');

}  // namespace ostra
