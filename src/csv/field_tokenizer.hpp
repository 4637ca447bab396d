#pragma once
// Splitting one data line into fields. Fields are views into the line buffer;
// nothing is copied.

#include <cstddef>
#include <string_view>
#include <vector>

namespace ostra {

/// A field inside the current line buffer; valid until the next line is read.
struct FieldView {
    const char* data;
    size_t length;
    std::string_view view() const { return {data, length}; }
};

struct QuoteState;

/// Splits a record without its trailing line-end bytes into at most `max_fields` fields
/// written to `out`; returns how many were written (at least 1 when max_fields > 0). Fields
/// past `max_fields` are not split. Quotes: an opening quote moves the field start past it,
/// a doubled quote inside quotes stays doubled, and one trailing quote byte is dropped.
/// When `end_state` is given it receives the quote state after the last byte, the fields
/// past the cap included (see record_boundary.hpp). Does not allocate.
size_t split_row(const char* text, size_t length, char delimiter, char quote, FieldView* out, size_t max_fields,
                 QuoteState* end_state = nullptr);

/// All fields of a line.
std::vector<FieldView> split_row(const char* text, size_t length, char delimiter, char quote);

}  // namespace ostra
