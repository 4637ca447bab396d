#pragma once
// Where CSV records end, byte by byte from the rules, written plainly as a reference for the
// tests and the scan fuzzer: a record ends at a line end outside a quoted section opened at a
// field start; a section opened mid-field ends with its line; inside quotes a doubled quote
// does not close the section; a section still open at the end of the data ends its record
// with the line where the last such section opened, and records go on after that line.

#include <cstddef>
#include <string_view>
#include <vector>

namespace ostra::reference {

/// The records of `data` from byte `from` on, each with its line end when it has one.
inline std::vector<std::string_view> records(std::string_view data, size_t from, char delimiter, char line_end) {
    std::vector<std::string_view> out;
    size_t start = from;
    while (start < data.size()) {
        enum { OUT, IN_START, IN_MID } mode = OUT;
        bool field_start = true;
        size_t opened_line_end = std::string_view::npos;
        size_t i = start;
        for (; i < data.size(); ++i) {
            const char c = data[i];
            if (mode == OUT) {
                if (c == line_end) break;
                if (c == '"') {
                    mode = field_start ? IN_START : IN_MID;
                    if (mode == IN_START) opened_line_end = data.find(line_end, i);
                } else {
                    field_start = c == delimiter;
                }
            } else if (c == '"') {
                if (i + 1 < data.size() && data[i + 1] == '"') {
                    ++i;
                } else {
                    mode = OUT;
                    field_start = false;
                }
            } else if (c == line_end && mode == IN_MID) {
                break;
            }
        }
        size_t end = i;
        if (i == data.size() && mode == IN_START && opened_line_end != std::string_view::npos) end = opened_line_end;
        out.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace ostra::reference
