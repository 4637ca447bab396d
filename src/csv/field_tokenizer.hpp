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

/// Splits a line without line-end bytes into at most `max_fields` fields written to `out`;
/// returns how many were written (at least 1 when max_fields > 0). Fields past
/// `max_fields` are not scanned. Quotes: an opening quote moves the field start past it,
/// a doubled quote inside quotes stays doubled, and one trailing quote byte is dropped.
/// Does not allocate.
size_t split_row(const char* text, size_t length, char delimiter, char quote, FieldView* out, size_t max_fields);

/// All fields of a line.
std::vector<FieldView> split_row(const char* text, size_t length, char delimiter, char quote);

}  // namespace ostra
