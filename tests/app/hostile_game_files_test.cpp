// Game folders as a hostile copy would have them: a FIFO, a device or a 4 GiB sparse file where a game file
// should be. Each starts and ends as the same game with that file damaged does (reaching the same point of
// its start, ended by SIGTERM with the same exit code), says once in the log what it refused, and never
// hangs: a FIFO nobody writes to would block an open forever, a device or a sparse file would be read
// forever.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "format_writers/tamrel_demo_game.h"
#include "format_writers/vrlenk_demo_game.h"
#include "support/hostile_file.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::HostileFile;

struct FileCase {
    const char* family;  // the demo game's folder
    const char* file;    // inside it
    const char* kind;    // as the refusal names the bound
    // A line every start reaches whatever that file holds, damaged included; SIGTERM follows it.
    const char* reached;
};

constexpr const char* kTamrelStarted = "[INF] presenter: ";
constexpr const char* kVrlenkStarted = "[info] scene 1_1: RES catalog <SC1_.RES>";
// A first-family start goes on beside its window: it has ended one way or the other once it failed or
// its first scene started.
constexpr const char* kTamrelSettled[] = {"the game cannot start", "SceneHost: Start() for level"};

const FileCase kFiles[] = {
    {"tamrel", "init.py", "script", kTamrelStarted},
    {"tamrel", "Scripts/level1.py", "script", kTamrelStarted},
    {"tamrel", "arial.ttf", "font", kTamrelStarted},
    {"tamrel", "block0.rss", "archive", kTamrelStarted},
    {"vrlenk", "vrlenk.exe", "game executable", kVrlenkStarted},
    {"vrlenk", "AVI/INTRO.AVI", "video", kVrlenkStarted},
    {"vrlenk", "SC1_.RES", "file", kVrlenkStarted},
    {"vrlenk", "SOUNDS.RES", "file", kVrlenkStarted},
};

struct StartResult {
    bool reached = false;
    int exit_code = -1;
    std::string output;
};

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A child that has ended but is not yet waited for.
bool has_ended(pid_t pid) {
    const std::string stat = text_of("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

class HostileGameFilesTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        demos_ = new test::TempDir("velkoran-hostile");
        std::string error;
        written_ = test::tamrel_demo::write_demo_game(demos_->path() / "tamrel", &error) &&
                   test::vrlenk_demo::write_demo_game(demos_->path() / "vrlenk");
    }
    static void TearDownTestSuite() {
        delete demos_;
        demos_ = nullptr;
    }

    // The game started headless from a copy of its demo folder whose `file` is replaced by `make`; SIGTERM
    // once `reached` shows, SIGKILL (a failed run) after 60 s of neither that nor an end.
    static StartResult start_game(const FileCase& c, const std::string& name,
                                  const std::function<bool(const fs::path&)>& make) {
        const fs::path root = demos_->path() / "runs" / name;
        const fs::path game = root / c.family;
        std::error_code error;
        fs::create_directories(root / "cwd", error);
        fs::copy(demos_->path() / c.family, game, fs::copy_options::recursive, error);
        StartResult result;
        if (error || !make(game / c.file)) {
            ADD_FAILURE() << name << ": cannot prepare " << (game / c.file);
            return result;
        }
        const fs::path output = root / "output.txt";
        const test::ProgramOutcome outcome = test::run_program(
            VELKORAN_EXE, {"--game-dir", game.string()}, root / "cwd", output,
            {{"VELKORAN_GAME_DIR", std::nullopt},
             {"VELKORAN_RENDERER", std::nullopt},
             {"HOME", root.string()},
             {"XDG_CONFIG_HOME", std::nullopt},
             {"SDL_VIDEODRIVER", "offscreen"},
             {"SDL_AUDIODRIVER", "dummy"}},
            [&](pid_t pid) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (std::chrono::steady_clock::now() < deadline && !has_ended(pid)) {
                    result.reached = text_of(output).find(c.reached) != std::string::npos;
                    if (result.reached) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                // A start that ended between two looks has written all it will.
                result.reached = text_of(output).find(c.reached) != std::string::npos;
                const auto settled = [&] {
                    const std::string text = text_of(output);
                    return std::string_view(c.family) != "tamrel" ||
                           std::any_of(
                               std::begin(kTamrelSettled), std::end(kTamrelSettled),
                               [&](const char* line) { return text.find(line) != std::string::npos; });
                };
                while (result.reached && std::chrono::steady_clock::now() < deadline && !has_ended(pid) &&
                       !settled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // A start that failed ends by itself, with its own exit code: a SIGTERM then would race
                // its exit.
                if (result.reached && text_of(output).find("the game cannot start") != std::string::npos) {
                    while (std::chrono::steady_clock::now() < deadline && !has_ended(pid))
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (has_ended(pid)) return;
                }
                ::kill(pid, result.reached || has_ended(pid) ? SIGTERM : SIGKILL);
            });
        result.exit_code = outcome.exit_code;
        result.output = text_of(output);
        fs::remove_all(game, error);
        return result;
    }

    static test::TempDir* demos_;
    static bool written_;
};

test::TempDir* HostileGameFilesTest::demos_ = nullptr;
bool HostileGameFilesTest::written_ = false;

TEST_F(HostileGameFilesTest, EachStartsAndEndsAsADamagedFileDoes) {
    ASSERT_TRUE(written_) << "the demo games could not be written";
    const HostileFile kinds[] = {HostileFile::fifo, HostileFile::device, HostileFile::sparse_4gib};
    struct Job {
        const FileCase* file;
        std::optional<HostileFile> kind;  // none: the damaged file the others are held to
        StartResult run;
    };
    std::vector<Job> jobs;
    for (const FileCase& c : kFiles) {
        jobs.push_back({&c, std::nullopt, {}});
        for (HostileFile kind : kinds)
            jobs.push_back({&c, kind, {}});
    }
    // A few games at a time: each waits mostly for its start.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (std::size_t j = next++; j < jobs.size(); j = next++) {
                Job& job = jobs[j];
                const std::string name = "job" + std::to_string(j);
                job.run = start_game(*job.file, name, [&](const fs::path& path) {
                    if (job.kind) return test::put_hostile_file(path, *job.kind);
                    std::ofstream out(path, std::ios::binary | std::ios::trunc);
                    out << "damaged\x01\x02";
                    return static_cast<bool>(out);
                });
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    for (std::size_t j = 0; j < jobs.size(); j += 4) {
        const Job& damaged = jobs[j];
        const FileCase& c = *damaged.file;
        SCOPED_TRACE(std::string(c.family) + "/" + c.file);
        EXPECT_TRUE(damaged.run.reached) << damaged.run.output;
        for (std::size_t k = j + 1; k < j + 4; ++k) {
            const Job& hostile = jobs[k];
            SCOPED_TRACE(test::name_of(*hostile.kind));
            EXPECT_EQ(hostile.run.reached, damaged.run.reached) << hostile.run.output;
            EXPECT_EQ(hostile.run.exit_code, damaged.run.exit_code) << hostile.run.output;
            const std::string refused =
                *hostile.kind == HostileFile::sparse_4gib
                    ? std::string(" holds 4294967296 bytes, more than a ") + c.kind
                    : std::string(" is a ") + test::name_of(*hostile.kind) + ", not a regular file";
            const std::string where = std::string(c.family) + "/" + c.file;
            EXPECT_NE(hostile.run.output.find(where + refused), std::string::npos)
                << "no line says what was refused: " << hostile.run.output;
        }
    }
}

}  // namespace
}  // namespace velkoran
