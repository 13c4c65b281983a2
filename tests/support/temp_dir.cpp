#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velkoran::test {

namespace {

// The test program's own process: a fork of it (a death test's child, the fast way) is another.
const pid_t g_program_pid = ::getpid();

// What the folders of a process the test program started for a death test have in their names: that
// process may end without its destructors (its test's _Exit, a crash, a failed check), and the test
// program removes them once the test is over.
std::string child_mark(pid_t parent) {
    return "-child" + std::to_string(parent) + "-";
}

// Whether this process is a death test's child, and then its test program's pid.
std::optional<pid_t> death_test_parent() {
    if (::getpid() != g_program_pid) return g_program_pid;
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return ::getppid();
    return std::nullopt;
}

// Removes, after each test, the folders its death tests' processes made and left.
class ChildFolderSweeper : public ::testing::EmptyTestEventListener {
  public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (death_test_parent()) return;
        const std::string mark = child_mark(::getpid());
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        std::vector<std::filesystem::path> left;
        for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().find(mark) != std::string::npos) left.push_back(it->path());
        }
        for (const std::filesystem::path& folder : left)
            std::filesystem::remove_all(folder, ec);
    }
};

const bool kSweeperInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildFolderSweeper);
    return true;
}();

}  // namespace

TempDir::TempDir(std::string_view prefix) {
    (void)kSweeperInstalled;
    const std::optional<pid_t> parent = death_test_parent();
    const std::string mark = parent ? child_mark(*parent) : std::string("-");
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + mark + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view bytes) const {
    std::filesystem::path target = path_ / relative;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << target;
    return target;
}

CurrentDirGuard::CurrentDirGuard(const std::filesystem::path& dir) {
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec);
    std::filesystem::current_path(dir, ec);
    if (ec) ADD_FAILURE() << "cannot change to " << dir;
}

CurrentDirGuard::~CurrentDirGuard() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

}  // namespace velkoran::test
