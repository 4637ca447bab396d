/*
 * Owns one POSIX file descriptor, closed by its CsvFile's destructor, with -1 standing for no
 * file; a failed open throws nothing and leaves -1, so callers check is_open() or is_regular()
 * before reading.
 */
#include "csv/csv_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace ostra {

CsvFile::CsvFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    // Reads of a regular file never block; the flag only kept the open from waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
}

CsvFile::~CsvFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaving -1 in `other` keeps its destructor from closing the descriptor that moved here.
CsvFile::CsvFile(CsvFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

CsvFile& CsvFile::operator=(CsvFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool CsvFile::is_regular() const {
    struct stat st;
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t CsvFile::size() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// stat follows symbolic links, so a link to a regular file gives false, as does a path that cannot
// be examined.
bool exists_but_not_regular(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace ostra
