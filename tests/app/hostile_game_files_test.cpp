// Game folders as a hostile copy would have them: a FIFO or a 4 GiB sparse file where a game file should
// be, or a link that leads out of the folder (to a device, or to the game's own file put outside). A FIFO
// or a sparse file starts and ends as the same game with that file damaged does (failing its start with
// the same exit code, or reaching the same point after every file of its start was read, where SIGTERM
// ends it); a link out, as the game without that file does: nothing behind it is read. Each says once in
// the log what it refused, and none hangs: a FIFO nobody writes to would block an open forever, a device
// or a sparse file would be read forever.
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
#include <string>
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
    const char* kind;    // as the refusal names the bound; none for a file read only in part (no bound)
    // A line a start that goes on logs only after it has read that file, whatever it holds; SIGTERM
    // follows it. A start that fails ends by itself, before or after the line.
    const char* reached;
    // The line of a link out where the game's own check of the name says so before any read does (else
    // the read's own line names the file).
    const char* link_out = nullptr;
};

// The main thread's report once the window is open and the game's own start (scripts, first scene, font)
// is done, started or failed: the first line after every file of the start was read.
constexpr const char* kTamrelStarted = "[INF] mem: scene=level1 ";
// The first scene's files are read after the executable and the intro; a scene read whole logs nothing.
constexpr const char* kVrlenkSceneAsked = "[info] scene 1_1: RES catalog <SC1_.RES>";
constexpr const char* kVrlenkSceneRefused = "[error] show_error: Scene not found! (scene 1_1: ";

const FileCase kFiles[] = {
    {"tamrel", "init.py", "script", kTamrelStarted},
    {"tamrel", "Scripts/level1.py", "script", kTamrelStarted},
    {"tamrel", "arial.ttf", "font", kTamrelStarted,
     "path_in_game_dir: refusing arial.ttf (a link takes it out of the game folder)"},
    {"tamrel", "block0.rss", "archive", kTamrelStarted},
    {"tamrel", "options.cfg", nullptr, kTamrelStarted},
    {"vrlenk", "vrlenk.exe", "game executable", kVrlenkSceneAsked},
    {"vrlenk", "AVI/INTRO.AVI", "video", kVrlenkSceneAsked},
    {"vrlenk", "SC1_.RES", "file", kVrlenkSceneRefused},
    {"vrlenk", "SOUNDS.RES", "file", kVrlenkSceneRefused},
};

struct StartResult {
    bool went_on = false;  // it reached the case's line with its start going on, and SIGTERM ended it
    int exit_code = -1;
    std::string output;
};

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
    // once `reached` shows unless the start failed (it then ends by itself with its own exit code), SIGKILL
    // (a failed run) after 60 s of neither that nor an end.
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
        const auto shows = [&output](const char* text) {
            return test::read_text(output).find(text) != std::string::npos;
        };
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
                const auto wait_until = [&](const std::function<bool()>& done) {
                    while (!done() && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return done();
                };
                const bool reached =
                    wait_until([&] { return test::child_has_ended(pid) || shows(c.reached); });
                if (test::child_has_ended(pid)) return;
                // A start that failed ends by itself: a SIGTERM then would race its exit.
                if (reached && shows("the game cannot start") &&
                    wait_until([&] { return test::child_has_ended(pid); }))
                    return;
                result.went_on = reached;
                ::kill(pid, reached ? SIGTERM : SIGKILL);
            });
        result.output = test::read_text(output);
        result.exit_code = outcome.exit_code;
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
    // Per file: the damaged and the missing file the others are held to, then the hostile ones.
    enum class Kind { damaged, missing, fifo, sparse, device_link, file_link };
    constexpr Kind kKinds[] = {Kind::damaged, Kind::missing,     Kind::fifo,
                               Kind::sparse,  Kind::device_link, Kind::file_link};
    constexpr std::size_t kPerFile = std::size(kKinds);
    struct Job {
        const FileCase* file;
        Kind kind;
        StartResult run;
    };
    std::vector<Job> jobs;
    for (const FileCase& c : kFiles) {
        for (Kind kind : kKinds)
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
                    std::error_code error;
                    switch (job.kind) {
                        case Kind::damaged: {
                            std::ofstream out(path, std::ios::binary | std::ios::trunc);
                            out << "damaged\x01\x02";
                            return static_cast<bool>(out);
                        }
                        case Kind::missing:
                            fs::remove(path, error);
                            return !fs::exists(fs::symlink_status(path));
                        case Kind::fifo:
                            return test::put_hostile_file(path, HostileFile::fifo);
                        case Kind::sparse:
                            return test::put_hostile_file(path, HostileFile::sparse_4gib);
                        case Kind::device_link:
                            return test::put_hostile_file(path, HostileFile::device);
                        case Kind::file_link: {
                            // The game's own file, whole, outside its folder: were the link followed,
                            // the game would play as ever.
                            const fs::path outside = demos_->path() / "outside" / name / path.filename();
                            fs::create_directories(outside.parent_path(), error);
                            fs::copy_file(demos_->path() / job.file->family / job.file->file, outside,
                                          fs::copy_options::overwrite_existing, error);
                            if (error) fs::remove(outside, error);  // a file the demo has not: an empty one
                            if (!fs::exists(outside)) std::ofstream(outside, std::ios::binary) << "";
                            fs::remove(path, error);
                            fs::create_symlink(outside, path, error);
                            return !error;
                        }
                    }
                    return false;
                });
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    const auto name_of = [](Kind kind) {
        switch (kind) {
            case Kind::fifo:
                return "a FIFO";
            case Kind::sparse:
                return "a 4 GiB sparse file";
            case Kind::device_link:
                return "a link out to a device";
            case Kind::file_link:
                return "a link out to the game's own file";
            default:
                return "";
        }
    };
    for (std::size_t j = 0; j < jobs.size(); j += kPerFile) {
        const FileCase& c = *jobs[j].file;
        SCOPED_TRACE(std::string(c.family) + "/" + c.file);
        const std::string where = std::string(c.family) + "/" + c.file;
        for (std::size_t k = j + 2; k < j + kPerFile; ++k) {
            const Job& hostile = jobs[k];
            SCOPED_TRACE(name_of(hostile.kind));
            const bool link = hostile.kind == Kind::device_link || hostile.kind == Kind::file_link;
            const Job& held_to = jobs[link ? j + 1 : j];
            EXPECT_EQ(hostile.run.went_on, held_to.run.went_on) << hostile.run.output;
            EXPECT_EQ(hostile.run.exit_code, held_to.run.exit_code) << hostile.run.output;
            std::string line;
            if (hostile.kind == Kind::sparse && c.kind == nullptr) continue;
            if (hostile.kind == Kind::sparse)
                line = where + " holds 4294967296 bytes, more than a " + c.kind;
            else if (hostile.kind == Kind::fifo)
                line = where + " is a FIFO, not a regular file";
            else
                line = c.link_out != nullptr
                           ? std::string(c.link_out)
                           : where + " leads out of the game folder through a link: not read";
            EXPECT_NE(hostile.run.output.find(line), std::string::npos)
                << "no line says what was refused: " << hostile.run.output;
        }
    }
}

}  // namespace
}  // namespace velkoran
