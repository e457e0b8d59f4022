#pragma once

#include "settings/reg_format.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sonvero {

// Raised with the store's own messages: "Failed to set data for 'x'", "Invalid data type for
// 'x'", "Failed to get data for 'x'".
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The per-user key "Software\Sonvero", kept in a registry-export text file. One instance per
// routine: open, read or write, close. Nothing is cached between instances; writes reach the
// file at close, by atomic replace, under an advisory lock held from a creating open to close.
// A symbolic link at the file's name stays: the file it leads to is replaced in its own folder.
class SettingsKey {
  public:
    explicit SettingsKey(std::filesystem::path file);
    // A subkey of ours ("Songs\\ab12"), in its own section of the same file.
    SettingsKey(std::filesystem::path file, std::string subkey);
    ~SettingsKey(); // closes; a pending write that fails here is lost silently
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;

    // Open without creating: false when there is no regular file to read (a FIFO, device or
    // folder is never opened for reading) or no section. Never throws. A file that cannot be
    // parsed is kept aside and replaced by the part that could be read (see takeNotice).
    // Opening again drops what an earlier open held, pending writes included.
    [[nodiscard]] bool open();
    // As open(), but a file that cannot be parsed is left as it is, with no notice: a look
    // ahead of the program's own open().
    [[nodiscard]] bool peek();
    // Open for writing, creating the folder, file and section as needed: false when that
    // cannot be done (nothing is reported then; see createFailure). Never throws.
    [[nodiscard]] bool create();

    // Why the last create() failed. NoFolder: no folder can hold the file, the key cannot be
    // created. Refused: the folder is there but the file cannot be locked, read or replaced.
    enum class CreateFailure { None, NoFolder, Refused };
    CreateFailure createFailure() const { return failure_; }

    // Empty when absent or without data; throws StoreError for another type.
    std::string readString(std::string_view name);
    // nullopt when absent; non-zero is true; throws StoreError (type, or data over 4 bytes).
    std::optional<bool> readFlag(std::string_view name);
    bool hasValue(std::string_view name);
    // A DWORD; nullopt when absent; throws StoreError (type, or data over 4 bytes).
    std::optional<std::uint32_t> readNumber(std::string_view name);

    // Only after create(). Throw StoreError("Failed to set data for 'name'") when refused.
    void writeString(std::string_view name, const std::string& value);
    void writeFlag(std::string_view name, bool value);
    void writeNumber(std::string_view name, std::uint32_t value);
    // Only after create(); nothing happens when there is no such value.
    void removeValue(std::string_view name);

    // Writes pending values (atomic replace) and releases the lock. Throws StoreError with
    // the "Failed to set data" message of the first pending value when the file cannot be
    // replaced.
    void close();

    // A message to show once when open()/create() found a file that could not be parsed and
    // kept it aside; empty otherwise. Still available after close().
    std::string takeNotice();

  private:
    struct State;
    std::filesystem::path file_;
    std::string subkey_;
    std::unique_ptr<State> state_;
    std::string notice_;
    CreateFailure failure_ = CreateFailure::None;
};

// $XDG_CONFIG_HOME/sonvero/settings.reg, with ~/.config when XDG_CONFIG_HOME is unset or not
// absolute.
std::filesystem::path defaultSettingsFile();

} // namespace sonvero
