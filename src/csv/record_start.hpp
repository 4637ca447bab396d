#pragma once
// Where the first record at or after a byte offset starts, by the rule of
// record_boundary.hpp, without reading the file from its start when the bytes
// just before the offset tell.
//
// A line start is one of two things: a record starts there, or a quoted section
// opened at a field start holds the line end before it. Each line maps each of
// the two to one of the two, so a walk from a line start whose state is not
// known can follow both at once; once they meet, the state is known whichever
// it was, and record ends follow as from the start of the file. A line with a
// quoted field that closes on it usually makes them meet; lines without a
// quote never do. So the walk starts a little before the offset and, when the
// two have not met by the offset, starts again further back, until it starts at
// a place known to start a record (the end of the header) and reads records from
// there.

#include <cstdint>

#include "csv/line_reader.hpp"
#include "csv/read_watch.hpp"

namespace ostra {

/// How far before the offset the first walk starts: one block of the reader, so the first
/// walk costs one read. Each next walk starts RECORD_START_REACH_GROWTH times further back.
inline constexpr int64_t RECORD_START_FIRST_REACH = static_cast<int64_t>(LineReader::BLOCK_SIZE);
inline constexpr int64_t RECORD_START_REACH_GROWTH = 8;

/// The file offset where the first record that starts at or after `at` starts (the end of
/// the file when none does), in the file open at `fd` whose records split by `delimiter`
/// and `quote` and whose lines end at `line_end`. `known` is a record start at or before
/// which the answer is certain (the end of the header); the walks go back no further.
/// With a `watch`, every block read adds its bytes to it, and a stop it requests ends
/// the walk. Returns -1 when a read failed or a stop ended the walk. `first_reach` (at least
/// 1) is where the first walk starts, that many bytes before `at`.
int64_t first_record_at_or_after(int fd, int64_t at, int64_t known, char delimiter, char quote, char line_end,
                                 ReadWatch* watch = nullptr, int64_t first_reach = RECORD_START_FIRST_REACH);

}  // namespace ostra
