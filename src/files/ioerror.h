#pragma once

#include <stdexcept>
#include <string>

namespace sonvero {

// A failed file or folder operation, carrying the program's I/O error code.
class IoError : public std::runtime_error {
  public:
    // The message is the table's message for `code`.
    explicit IoError(int code);
    IoError(int code, const std::string& message);
    int code() const { return code_; }

  private:
    int code_;
};

// "File not found", "Disk full", ... or "I/O error N".
std::string ioErrorMessage(int code);

// errno to the program's code. ENOENT gives 3 instead of 2 when a folder on the way to `path`
// is missing. An errno without a code of its own is returned as it is.
int ioCodeFromErrno(int err, const std::string& path = {});

[[noreturn]] void throwIoError(int err, const std::string& path = {});

} // namespace sonvero
