#pragma once
// One open file for a whole scan: the header is read from it and every range reads its
// bytes from it with pread, which needs no shared position. Opened without blocking, so a
// FIFO or a device is refused after fstat instead of waiting for a writer.

#include <cstdint>
#include <string>

namespace ostra {

class CsvFile {
public:
    /// No file.
    CsvFile() = default;
    /// Opens `path` for reading; is_open() tells whether that worked.
    explicit CsvFile(const std::string& path);
    ~CsvFile();
    CsvFile(CsvFile&& other) noexcept;
    CsvFile& operator=(CsvFile&& other) noexcept;
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    /// True for a regular file (not a directory, FIFO, socket or device).
    bool is_regular() const;
    /// The size in bytes now (fstat); -1 when it cannot be told.
    int64_t size() const;

private:
    int fd_ = -1;
};

/// True when `path` names something that exists and is not a regular file.
bool exists_but_not_regular(const std::string& path);

}  // namespace ostra
