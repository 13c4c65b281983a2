/*
 * Checks the native system backend and the free platform functions beside it against the process
 * environment. It covers which folders come from XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME
 * and HOME, how environment lookups treat unset and empty values, the clock, memory and fixed
 * platform answers, and what init does to SIGPIPE and SIGXFSZ. Environment and working folder
 * change only through EnvGuard and CurrentDirGuard objects scoped to a case. The signal and
 * size-limit tests fork, so a limit or a self-sent signal lands in a child and not in the test
 * runner.
 */
#include "platform/system_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::CurrentDirGuard;
using test::EnvGuard;
using test::TempDir;

using MaybeValue = std::optional<std::string>;

// Each row gives XDG_CONFIG_HOME and HOME (nullopt means unset) and the expected folder. A
// non-empty XDG value wins even when it is relative or ends in a separator. An empty one counts as
// unset. HOME adds .config, and with neither usable the folder falls back to the working folder
// plus a config subfolder.
TEST(NativeSystemBackendTest, ConfigAndSettingsFoldersFollowTheXdgRules) {
    struct Case {
        MaybeValue xdg_config_home;
        MaybeValue home;
        fs::path expected;
    };
    const Case cases[] = {
        {"/xdg/config", "/home/u", "/xdg/config/Velkoran"},
        {"/xdg/config/", "/home/u", "/xdg/config/Velkoran"},
        {"relative", std::nullopt, "relative/Velkoran"},
        {"", "/home/u", "/home/u/.config/Velkoran"},
        {std::nullopt, "/home/u", "/home/u/.config/Velkoran"},
        {std::nullopt, std::nullopt, fs::current_path() / "Velkoran" / "config"},
        {"", "", fs::current_path() / "Velkoran" / "config"},
    };
    // One backend serves every row, so the environment is read at each query, not when the backend
    // is built.
    NativeSystemBackend backend;
    for (const Case& c : cases) {
        // Labels each failure with the row's values, printing <unset> for nullopt.
        SCOPED_TRACE(testing::Message() << "XDG_CONFIG_HOME=" << c.xdg_config_home.value_or("<unset>")
                                        << " HOME=" << c.home.value_or("<unset>"));
        EnvGuard xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        EnvGuard home("HOME", c.home);
        EXPECT_EQ(backend.config_dir(), c.expected);
        // config_dir and settings_dir must name the same folder in every row.
        EXPECT_EQ(backend.settings_dir(), c.expected);
    }
}

// One table drives two getters through a pointer to member function. Saves sit at name/saves below
// the data home. The cache folder under XDG_CACHE_HOME or HOME/.cache has no cache subfolder; only
// the working-folder fallback adds one. A trailing separator on HOME changes nothing.
TEST(NativeSystemBackendTest, SavesAndCacheFoldersFollowTheXdgRules) {
    using Folder = fs::path (NativeSystemBackend::*)() const;
    struct Case {
        const char* variable;
        Folder folder;
        MaybeValue xdg_home;
        MaybeValue home;
        fs::path expected;
    };
    const Folder saves = &NativeSystemBackend::saves_dir;
    const Folder cache = &NativeSystemBackend::cache_dir;
    const Case cases[] = {
        {"XDG_DATA_HOME", saves, "/xdg/data", "/home/u", "/xdg/data/Velkoran/saves"},
        {"XDG_DATA_HOME", saves, "/xdg/data", std::nullopt, "/xdg/data/Velkoran/saves"},
        {"XDG_DATA_HOME", saves, "", "/home/u", "/home/u/.local/share/Velkoran/saves"},
        {"XDG_DATA_HOME", saves, std::nullopt, "/home/u/", "/home/u/.local/share/Velkoran/saves"},
        {"XDG_DATA_HOME", saves, std::nullopt, std::nullopt, fs::current_path() / "Velkoran" / "saves"},
        {"XDG_DATA_HOME", saves, "", "", fs::current_path() / "Velkoran" / "saves"},
        {"XDG_CACHE_HOME", cache, "/xdg/cache", "/home/u", "/xdg/cache/Velkoran"},
        {"XDG_CACHE_HOME", cache, "", "/home/u", "/home/u/.cache/Velkoran"},
        {"XDG_CACHE_HOME", cache, std::nullopt, "/home/u/", "/home/u/.cache/Velkoran"},
        {"XDG_CACHE_HOME", cache, std::nullopt, std::nullopt, fs::current_path() / "Velkoran" / "cache"},
    };
    NativeSystemBackend backend;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variable << "=" << c.xdg_home.value_or("<unset>")
                                        << " HOME=" << c.home.value_or("<unset>"));
        // Only the row's own variable is guarded, so a saves row leaves XDG_CACHE_HOME as the
        // process had it, and the reverse.
        EnvGuard xdg(c.variable, c.xdg_home);
        EnvGuard home("HOME", c.home);
        // With folder = saves this is backend.saves_dir().
        EXPECT_EQ((backend.*c.folder)(), c.expected);
    }
}

// What the program keeps to be quicker next time goes under the user's cache, and nowhere without one.
TEST(NativeSystemBackendTest, KeptFilesGoUnderTheUsersCacheOrNowhere) {
    // Unlike the folder getters there is no working-folder fallback: with no usable XDG_CACHE_HOME
    // or HOME the result is an empty path. Otherwise it is the cache home, the program folder and
    // the subfolder, e.g. HOME=/home/u gives /home/u/.cache/.../icons.
    const struct {
        MaybeValue xdg_cache;
        MaybeValue home;
        fs::path expected;
    } cases[] = {
        {"/xdg/cache", "/home/u", "/xdg/cache/Velkoran/icons"},
        {"", "/home/u", "/home/u/.cache/Velkoran/icons"},
        {std::nullopt, "/home/u", "/home/u/.cache/Velkoran/icons"},
        {std::nullopt, std::nullopt, ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "XDG_CACHE_HOME=" << c.xdg_cache.value_or("<unset>")
                                        << " HOME=" << c.home.value_or("<unset>"));
        EnvGuard xdg("XDG_CACHE_HOME", c.xdg_cache);
        EnvGuard home("HOME", c.home);
        EXPECT_EQ(kept_files_folder("icons"), c.expected);
    }
}

// A game's scripts work in the game's folder; the program's own folders stay where it started.
TEST(NativeSystemBackendTest, FallbackFoldersStayInTheStartFolder) {
    // The backend is built in start and queried from later, so a result under later would mean the
    // working folder is read at query time.
    TempDir start;
    TempDir later;
    // With every XDG variable and HOME unset, all three getters must take the working-folder
    // fallback.
    EnvGuard xdg_config("XDG_CONFIG_HOME", std::nullopt);
    EnvGuard xdg_data("XDG_DATA_HOME", std::nullopt);
    EnvGuard xdg_cache("XDG_CACHE_HOME", std::nullopt);
    EnvGuard home("HOME", std::nullopt);
    // The optional lets the backend be built inside the block where the working folder is start,
    // yet outlive the guard that leaves it.
    std::optional<NativeSystemBackend> backend;
    {
        const CurrentDirGuard in_start(start.path());
        backend.emplace();
    }
    const CurrentDirGuard in_later(later.path());
    // canonical resolves symbolic links in the temporary path, because the working folder is
    // reported with them resolved.
    EXPECT_EQ(backend->config_dir(), fs::canonical(start.path()) / "Velkoran" / "config");
    EXPECT_EQ(backend->saves_dir(), fs::canonical(start.path()) / "Velkoran" / "saves");
    EXPECT_EQ(backend->cache_dir(), fs::canonical(start.path()) / "Velkoran" / "cache");
}

// All three variables name one empty folder, which must still be empty after the queries: they
// build paths and create nothing.
TEST(NativeSystemBackendTest, FolderQueriesCreateNothing) {
    TempDir dir;
    EnvGuard xdg_config("XDG_CONFIG_HOME", dir.path().string());
    EnvGuard xdg_data("XDG_DATA_HOME", dir.path().string());
    EnvGuard xdg_cache("XDG_CACHE_HOME", dir.path().string());
    NativeSystemBackend backend;
    backend.config_dir();
    backend.saves_dir();
    backend.cache_dir();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(NativeSystemBackendTest, EnvironmentLookup) {
    // The non-ASCII value must come back byte for byte. An empty value, an unset name, an empty
    // name and a null name must all read as an empty string.
    EnvGuard set("VELKORAN_TEST_VALUE", "значение");
    EnvGuard empty("VELKORAN_TEST_EMPTY", "");
    EnvGuard unset("VELKORAN_TEST_UNSET", std::nullopt);
    // Unary + turns each captureless lambda into a function pointer, giving both list elements one
    // type so the same checks run on the free function and the member.
    for (const auto& get : {+[](const char* name) { return getenv_string(name); },
                            +[](const char* name) { return NativeSystemBackend().getenv(name); }}) {
        EXPECT_EQ(get("VELKORAN_TEST_VALUE"), "значение");
        EXPECT_EQ(get("VELKORAN_TEST_EMPTY"), "");
        EXPECT_EQ(get("VELKORAN_TEST_UNSET"), "");
        EXPECT_EQ(get(""), "");
        EXPECT_EQ(get(nullptr), "");
    }
}

TEST(NativeSystemBackendTest, TicksStartNearZeroAndNeverDecrease) {
    NativeSystemBackend backend;
    // The first reading must be under 1000 ms, so ticks count from about the backend's
    // construction rather than from an earlier fixed point.
    std::uint64_t previous = backend.ticks_ms();
    EXPECT_LT(previous, 1000u);
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = backend.ticks_ms();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(NativeSystemBackendTest, ResidentMemoryIsWholePages) {
    NativeSystemBackend backend;
    const std::uint64_t bytes = backend.resident_memory_bytes();
    EXPECT_GT(bytes, 0u);
    // A nonzero multiple of the page size sysconf reports.
    EXPECT_EQ(bytes % static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)), 0u);
}

// Init and shutdown only need to run without failing. The picker returns nullopt for any title,
// empty or not, and says it is unavailable.
TEST(NativeSystemBackendTest, FixedAnswersOfThisPlatform) {
    NativeSystemBackend backend;
    EXPECT_TRUE(backend.is_available());
    EXPECT_STREQ(backend.platform_name(), "linux");
    EXPECT_EQ(backend.platform_kind(), 1);
    backend.init();
    backend.shutdown();
    EXPECT_FALSE(platform_forces_debug());
    EXPECT_EQ(browse_roots(), std::vector<fs::path>{"/"});
    NativeFolderPicker picker;
    EXPECT_EQ(picker.pick_folder(""), std::nullopt);
    EXPECT_EQ(picker.pick_folder("Выберите папку с игрой"), std::nullopt);
    EXPECT_FALSE(picker.available()) << "callers use their own browser instead";
}

// A write to a pipe nobody reads (Xlib's to an X server that went away) fails instead of ending the program
// by SIGPIPE.
TEST(NativeSystemBackendTest, AWriteToAPipeWithoutReaderFails) {
    NativeSystemBackend backend;
    backend.init();
    int ends[2];
    // The read end is closed at once, leaving the write end with no reader; without the backend's
    // init such a write raises SIGPIPE, whose default ends the process.
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const char byte = 'x';
    errno = 0;
    EXPECT_EQ(::write(ends[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
}

// A write past the file-size limit fails with EFBIG instead of ending the program by SIGXFSZ. Tried in a
// child of the test, whose limit goes with it.
TEST(NativeSystemBackendTest, AWritePastTheFileSizeLimitFails) {
    TempDir dir("velkoran-fsize");
    const std::string file = (dir.path() / "big").string();
    // The handlers go with the fork; the child makes only calls a forked child may.
    NativeSystemBackend backend;
    backend.init();
    // The child ends with _exit, which skips the test framework's exit handlers. Exit codes 3 to 6
    // name the step that failed; 0 means the second write was refused.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Limit of 4 bytes: the first 4-byte write fills it exactly and must succeed, and the
        // second would make 8 bytes and must fail.
        const rlimit small{4, 4};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(3);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) ::_exit(4);
        const char bytes[8] = {};
        if (::write(fd, bytes, 4) != 4) ::_exit(5);
        errno = 0;
        const bool refused = ::write(fd, bytes, 4) == -1 && errno == EFBIG;
        ::_exit(refused ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only a normal exit with 0 passes; death by SIGXFSZ shows as a signalled status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The programs the program starts (the URL opener, the folder picker) begin with the default of the signals
// it handles for itself: the signal ends them, as it would have ended them without us.
TEST(NativeSystemBackendTest, ChildrenKeepTheDefaultOfTheSignalsHandledHere) {
    NativeSystemBackend backend;
    backend.init();
    const struct {
        const char* name;
        int number;
    } cases[] = {{"PIPE", SIGPIPE}, {"XFSZ", SIGXFSZ}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // $$ is the shell's own id, so the shell signals itself, and exit 0 runs only if that did
        // not end it. An ignored disposition survives exec while a handler does not, so this fails
        // if a signal stays ignored for children.
        const std::string command = std::string("kill -") + c.name + " $$; exit 0";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // 127 comes only from the child's fallback after execl failed.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "no /bin/sh to start";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.number) << "status " << status;
    }
}

TEST(SystemFunctionsTest, ExecutablePathNamesThisProgram) {
    const fs::path path = executable_path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "velkoran_platform_tests");
}

TEST(SystemFunctionsTest, LocalTimeConvertsOrStaysZero) {
    // tzset makes the C library take up the new TZ, so the local fields are UTC.
    EnvGuard tz("TZ", "UTC");
    ::tzset();
    // 365 days cover all of 1970, so 31536000 s is 1971-01-01 00:00:00, and adding 3600 + 61 gives
    // 01:01:01. tm_year counts from 1900 (71) and tm_mon from 0 (January).
    const std::tm t = local_time(365 * 86400 + 3600 + 61);
    EXPECT_EQ(t.tm_year, 71);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour, 1);
    EXPECT_EQ(t.tm_min, 1);
    EXPECT_EQ(t.tm_sec, 1);

    // Beyond what a year in std::tm can hold: the conversion fails.
    const std::tm failed = local_time(std::numeric_limits<std::time_t>::max());
    // A failed conversion leaves a zeroed tm; even tm_mday is 0, which no real date has.
    EXPECT_EQ(failed.tm_year, 0);
    EXPECT_EQ(failed.tm_mday, 0);
    EXPECT_EQ(failed.tm_sec, 0);
}

TEST(SystemFunctionsTest, HomeFolderFallsBackToTheWorkingDirectory) {
    TempDir dir;
    // A temporary working folder, so the fallback cannot be mistaken for any HOME value.
    CurrentDirGuard cwd(dir.path());
    {
        EnvGuard home("HOME", "/home/someone");
        EXPECT_EQ(home_folder(), "/home/someone");
    }
    // Unset and empty HOME are both taken as no home.
    for (const MaybeValue& value : {MaybeValue(std::nullopt), MaybeValue("")}) {
        EnvGuard home("HOME", value);
        EXPECT_EQ(home_folder(), fs::current_path());
    }
}

}  // namespace
}  // namespace velkoran
