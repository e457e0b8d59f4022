#pragma once

#include <stdexcept>
#include <string>

namespace sonvero {

// A failed file or folder operation, carrying the program's I/O error code.
class IoError : public std::runtime_error {
  public:
    explicit IoError(int code);
    int code() const { return code_; }

  private:
    int code_;
};

// "File not found", "Disk full", ... or "I/O error N".
std::string ioErrorMessage(int code);

// errno to the program's code. ENOENT gives 3 instead of 2 when a folder on the way to `path`
// is missing.
int ioCodeFromErrno(int err, const std::string& path = {});

[[noreturn]] void throwIoError(int err, const std::string& path = {});

} // namespace sonvero
