#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkoran {

// The few services that differ between operating systems. Every operation answers with a value, never
// throws and never creates a folder.
class SystemBackend {
  public:
    virtual ~SystemBackend() = default;

    virtual bool is_available() const = 0;
    // Static text, such as "linux".
    virtual const char* platform_name() const = 0;
    // Empty for a null or empty name and for an unset variable.
    virtual std::string getenv(const char* name) const = 0;
    // Milliseconds since the backend was constructed, from the monotonic clock.
    virtual std::uint64_t ticks_ms() const = 0;
    virtual std::filesystem::path saves_dir() const = 0;
    virtual std::filesystem::path config_dir() const = 0;
    // Where "velkoran.ini" and the cover cache live; the configuration folder.
    virtual std::filesystem::path settings_dir() const = 0;
    // The player's cache folder: what the program makes again when it is gone (the translated scripts of
    // a game whose folder cannot be written).
    virtual std::filesystem::path cache_dir() const = 0;
    // 0 when it cannot be read.
    virtual std::uint64_t resident_memory_bytes() const = 0;
    virtual void init() = 0;
    virtual void shutdown() = 0;
    // Platform number: 1 Linux (3 is the OpenGL ES device look of the user interface).
    virtual std::int32_t platform_kind() const = 0;
};

// Linux: XDG folders with fallbacks under HOME, then relative to the working directory.
class NativeSystemBackend final : public SystemBackend {
  public:
    NativeSystemBackend();

    bool is_available() const override { return true; }
    const char* platform_name() const override { return "linux"; }
    std::string getenv(const char* name) const override;
    std::uint64_t ticks_ms() const override;
    std::filesystem::path saves_dir() const override;
    std::filesystem::path config_dir() const override;
    std::filesystem::path settings_dir() const override { return config_dir(); }
    std::filesystem::path cache_dir() const override;
    std::uint64_t resident_memory_bytes() const override;
    // The process's start: a write past the file-size limit (RLIMIT_FSIZE) fails with EFBIG, which its
    // writer reports, instead of ending the program with SIGXFSZ. Process-wide, for every thread and for
    // the libraries' own writes (the GL driver's shader cache) too.
    void init() override;
    void shutdown() override {}
    std::int32_t platform_kind() const override { return 1; }

  private:
    std::chrono::steady_clock::time_point start_;
    // The working folder at start-up: the fallback folders stay there when a game's scripts later work
    // in the game's folder.
    std::filesystem::path start_folder_;
};

// Asks the user for a folder.
class FolderPicker {
  public:
    virtual ~FolderPicker() = default;
    virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
    // Whether the platform has a picker at all; callers without one fall back to their own browser.
    virtual bool available() const = 0;
};

// Linux has no native folder dialog here: always none.
class NativeFolderPicker final : public FolderPicker {
  public:
    std::optional<std::filesystem::path> pick_folder(const std::string&) override { return std::nullopt; }
    bool available() const override { return false; }
};

// Empty for a null or empty name and for an unset (or empty) variable.
std::string getenv_string(const char* name);
// "Velkoran/<name>" in XDG_CACHE_HOME, else in ~/.cache; empty without either (nothing is kept then).
std::filesystem::path kept_files_folder(std::string_view name);
// Whether the platform turns the debug tools on regardless of options; false on Linux.
bool platform_forces_debug();
// The target of /proc/self/exe; empty on error.
std::filesystem::path executable_path();
// Broken-down local time; all zero when the conversion fails.
std::tm local_time(std::time_t seconds);
// HOME when set and non-empty, else the working directory, else an empty path.
std::filesystem::path home_folder();
// The folder browser's top level: "/".
std::vector<std::filesystem::path> browse_roots();

}  // namespace velkoran
