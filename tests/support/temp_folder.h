#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sonvero::test {

// A fresh folder under the system's temporary folder, removed with all it holds (mounts
// first, read-only folders opened) when it goes. `label` shows in its name.
class TempFolder {
  public:
    explicit TempFolder(const std::string& label = "test");
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Mounts a tmpfs on `folder` (created when missing); the reason when the system refuses.
    std::optional<std::string> mountTmpfs(const std::string& folder,
                                          const std::string& options = "size=1m");
    // Shows `from` a second time at `folder`: same device, another mount.
    std::optional<std::string> bindMount(const std::string& from, const std::string& folder);
    static std::optional<std::string> remountReadOnly(const std::string& folder);

  private:
    std::string path_;
    std::vector<std::string> mounts_;
};

} // namespace sonvero::test
