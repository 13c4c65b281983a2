#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velkoran::test {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "velkoran-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes `bytes` to `relative` (parent folders created) and returns the full path.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;

  private:
    std::filesystem::path path_;
};

// Changes the working directory for the guard's lifetime.
class CurrentDirGuard {
  public:
    explicit CurrentDirGuard(const std::filesystem::path& dir);
    ~CurrentDirGuard();
    CurrentDirGuard(const CurrentDirGuard&) = delete;
    CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

  private:
    std::filesystem::path previous_;
};

}  // namespace velkoran::test
