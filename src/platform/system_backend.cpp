#include "platform/system_backend.h"

#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/stdio_file.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramFolder = "Velkoran";

// Handlers that do nothing: the call that raised the signal fails with its error instead, and a program
// started from here begins with the signal's default again, as exec resets a handled signal (an ignored
// one would stay ignored in it).
void on_broken_pipe(int) {}
void on_file_too_large(int) {}

// A variable counts as set only when it exists and is non-empty.
std::optional<std::string> set_variable(const char* name) {
    std::string value = getenv_string(name);
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

NativeSystemBackend::NativeSystemBackend() : start_(std::chrono::steady_clock::now()) {
    std::error_code ec;
    start_folder_ = fs::current_path(ec);
    if (ec) start_folder_ = ".";
}

void NativeSystemBackend::init() {
    // A write past the file-size limit fails with EFBIG. A handler rather than SIG_IGN: the programs the
    // program starts (the URL opener, the folder picker) begin with the default.
    struct sigaction file_too_large {};
    file_too_large.sa_handler = &on_file_too_large;
    sigemptyset(&file_too_large.sa_mask);
    file_too_large.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &file_too_large, nullptr);
    // A write to a pipe or a socket whose other end is gone fails with EPIPE instead of ending the program
    // without a word: Xlib writing to an X server that went away then reaches the program's handler of a lost
    // connection, which says so. A handler rather than SIG_IGN, so the programs it starts begin with the
    // default again.
    struct sigaction broken_pipe {};
    broken_pipe.sa_handler = &on_broken_pipe;
    sigemptyset(&broken_pipe.sa_mask);
    broken_pipe.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &broken_pipe, nullptr);
}

std::string NativeSystemBackend::getenv(const char* name) const {
    return getenv_string(name);
}

std::uint64_t NativeSystemBackend::ticks_ms() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return static_cast<std::uint64_t>(ns / 1'000'000);
}

fs::path NativeSystemBackend::config_dir() const {
    if (auto xdg = set_variable("XDG_CONFIG_HOME")) return fs::path(*xdg) / kProgramFolder;
    if (auto home = set_variable("HOME")) return fs::path(*home) / ".config" / kProgramFolder;
    return start_folder_ / kProgramFolder / "config";
}

fs::path NativeSystemBackend::cache_dir() const {
    if (auto xdg = set_variable("XDG_CACHE_HOME")) return fs::path(*xdg) / kProgramFolder;
    if (auto home = set_variable("HOME")) return fs::path(*home) / ".cache" / kProgramFolder;
    return start_folder_ / kProgramFolder / "cache";
}

fs::path NativeSystemBackend::saves_dir() const {
    if (auto xdg = set_variable("XDG_DATA_HOME")) return fs::path(*xdg) / kProgramFolder / "saves";
    if (auto home = set_variable("HOME"))
        return fs::path(*home) / ".local" / "share" / kProgramFolder / "saves";
    return start_folder_ / kProgramFolder / "saves";
}

std::uint64_t NativeSystemBackend::resident_memory_bytes() const {
    const StdioFile statm = open_stdio_file("/proc/self/statm", "r");
    unsigned long long total_pages = 0;
    unsigned long long resident_pages = 0;
    if (!statm || std::fscanf(statm.get(), "%llu %llu", &total_pages, &resident_pages) != 2) return 0;
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return 0;
    return resident_pages * static_cast<std::uint64_t>(page_size);
}

std::string getenv_string(const char* name) {
    if (name == nullptr || name[0] == '\0') return {};
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::filesystem::path kept_files_folder(std::string_view name) {
    const std::string xdg = getenv_string("XDG_CACHE_HOME");
    if (!xdg.empty()) return std::filesystem::path(xdg) / "Velkoran" / name;
    const std::string home = getenv_string("HOME");
    if (!home.empty()) return std::filesystem::path(home) / ".cache" / "Velkoran" / name;
    return {};
}

bool platform_forces_debug() {
    return false;
}

fs::path executable_path() {
    std::error_code ec;
    fs::path target = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : target;
}

std::tm local_time(std::time_t seconds) {
    std::tm result{};
    std::tm converted{};
    if (::localtime_r(&seconds, &converted) != nullptr) result = converted;
    return result;
}

fs::path home_folder() {
    if (auto home = set_variable("HOME")) return fs::path(*home);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path() : cwd;
}

std::vector<fs::path> browse_roots() {
    return {fs::path("/")};
}

}  // namespace velkoran
