#pragma once
// Where a record ends. A record ends at a line feed, unless that line feed lies
// inside a quoted section that opened at the start of a field (the record's
// first byte, or the byte after a delimiter outside quotes): such a field may
// hold line breaks. A section opened in the middle of a field ends with its
// line, as it always has. Quotes follow the tokenizer: a quote outside quotes
// opens a section, a doubled quote inside stays inside, a single one closes.
//
// The state is carried line by line, so a reader can find record ends with the
// lines it already cuts at line feeds and look at quotes only where a line has
// one.

#include <cstddef>
#include <cstdint>

namespace ostra {

struct QuoteState {
    enum Mode : uint8_t { OUTSIDE, IN_FIELD_START, IN_MID_FIELD };
    Mode mode = OUTSIDE;
    /// The quote that opened the current IN_FIELD_START section.
    const char* opened = nullptr;

    /// Whether the line feed after the bytes seen so far belongs to the record.
    bool record_goes_on() const { return mode == IN_FIELD_START; }
};

/// Advances `state` over bytes [p, end) of one line, without its line feed. `at_field_start`
/// says whether p starts a field (the record's first byte, or the byte after a delimiter outside
/// quotes) when the state is OUTSIDE; a line that continues a record
/// starts inside the section that carried it over. Does not allocate.
void advance_quotes(const char* p, const char* end, char delimiter, char quote, bool at_field_start,
                    QuoteState& state);

}  // namespace ostra
