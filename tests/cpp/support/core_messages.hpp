#pragma once
// The core's messages about a file as the tests expect them, each written once for every
// test. Written out here, not built by common/error_messages, so a changed text fails the
// tests. `path` is the path or name the message names.

#include <string>

namespace ostra_test {

inline std::string cannot_open(const std::string& path) {
    return "Cannot open file: '" + path + "'\nCheck: file exists, readable permissions, valid path";
}

inline std::string not_regular(const std::string& path) { return "[ostra] Not a regular file: " + path; }

/// `path` up to its NUL.
inline std::string path_has_nul(const std::string& path) { return "[ostra] Path contains a NUL character: " + path; }

inline std::string no_header(const std::string& path) { return "[ostra] Failed to read header from: " + path; }

inline std::string binary(const std::string& path) {
    return "File appears to be binary (contains NULL bytes), not CSV: " + path;
}

/// `encoding` as the byte-order mark names it, such as "UTF-16 (little-endian)".
inline std::string wide(const std::string& encoding, const std::string& path) {
    return "[ostra] File is " + encoding + " text (it starts with that byte-order mark); the CSV reader reads UTF-8: " +
           path;
}

}  // namespace ostra_test
