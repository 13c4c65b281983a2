// Games whose scripts are bombs, started as the player starts them (the real start, its scripts translated,
// checked and imported in the game's script process): each ends its start with the one line that names the
// script and what it reached, and a player who leaves while the start translates, checks or imports a large
// script is out, with nothing of the start left half done.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/start_notice.h"
#include "format_writers/game_folder_builder.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_backend_bundle.h"
#include "support/log_recorder.h"
#include "support/start_leave.h"
#include "support/temp_dir.h"
#include "support/time_allowance.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkoran::LogLevel;

using velkoran::test::kBombInit;
using velkoran::test::repeated_lines;
using velkoran::test::StartMoment;

std::string nested_ifs(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += std::string(i, ' ') + "if x:\n";
    return text + std::string(depth, ' ') + "pass\n";
}

struct Bomb {
    const char* name;
    std::string level1;     // the first scene's script
    const char* memory_mb;  // the scripts' memory limit
    const char* reason;     // what the start's one line says
};

std::vector<Bomb> bombs() {
    return {
        {"a script the translation cannot hold", repeated_lines("", "x\n", 160'000, ""), "16",
         "level1.py: не транслируется: переводу не хватило памяти (предел 16 МиБ)"},
        {"a script the compile cannot hold", repeated_lines("x = [", "1,", 200'000, "]\n"), "16",
         "level1.py: не компилируется: сценариям не хватило памяти (предел 16 МиБ)"},
        {"ifs nested past the compiler's depth", nested_ifs(120), "512",
         "первая сцена «level1» не загружается"},
        // Past either interpreter's compiler: 3,000 nested operations under 3.11's default recursion
        // limit, 10,000 in 3.13.
        {"a sum too long for the compiler", repeated_lines("x = 1", "+1", 20'000, "\n"), "512",
         "первая сцена «level1» не загружается"},
    };
}

class ScriptBombTest : public ::testing::Test {
  protected:
    velkoran::test::TempDir dir_{"velkoran-bombs"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::LogRecorder log_;
};

TEST_F(ScriptBombTest, EachEndsTheStartWithOneLine) {
    game_.init_script(kBombInit);
    for (const Bomb& bomb : bombs()) {
        SCOPED_TRACE(bomb.name);
        velkoran::test::EnvGuard limit("TAMREL_SCRIPT_MEMORY_MB", std::string(bomb.memory_mb));
        game_.module("level1.py", bomb.level1);
        fs::remove_all(game_.dir() / "ScriptsPy3");
        log_.clear();
        velkoran::test::FakeBackendBundle bundle;
        std::optional<Application> app(std::in_place, bundle.backend);
        bool started = true;
        int ran = -1;
        velkoran::test::run_with_deadline(60s, [&] {
            started = app->start(game_.dir(), {});
            ran = started ? app->run() : 1;
        });
        const std::string failure = app->engine().start_failure();
        app.reset();
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(failure, bomb.reason);
        EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "Engine: the game cannot start: "), 1)
            << log_.dump();
        // No script asked for the end: the end's line names what happened.
        if (started) {
            EXPECT_EQ(log_.count_starting_with(LogLevel::Info, "Application: the game ends: it cannot go on ("), 1)
                << log_.dump();
        }
        EXPECT_EQ(log_.count_starting_with(LogLevel::Info, "Application: the game ends: its scripts asked"), 0)
            << log_.dump();
        EXPECT_FALSE(fs::exists(game_.dir() / "ScriptsPy3" / "level1.py"))
            << "a script that fails is not kept";
    }
}

struct Leave {
    StartMoment moment;
    bool closed;  // the window closed; else F12
};

class ScriptBombLeaveTest : public ScriptBombTest, public ::testing::WithParamInterface<Leave> {};

// How soon the game ends after the leave (within a second) is measured by start_leave_bench; here a game
// that does not end on it at all fails. A busy machine may keep the window's polls away until the start is
// past the moment: the game ends on that leave as on any, and is started again, afresh.
TEST_P(ScriptBombLeaveTest, EndsOnTheLeaveWithNothingHalfDone) {
    const Leave leave = GetParam();
    velkoran::test::write_endless_start_game(game_);
    constexpr int kStarts = 5;
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        fs::remove_all(game_.dir() / "ScriptsPy3");
        log_.clear();
        velkoran::test::FakeBackendBundle bundle;
        std::optional<Application> app(std::in_place, bundle.backend);
        const velkoran::test::StartLeave left =
            velkoran::test::leave_start_at(*app, bundle, game_.dir(), leave.moment, leave.closed);
        const std::string failure = app->engine().start_failure();
        app.reset();
        const auto after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left.after).count();
        EXPECT_LT(after_ms, velkoran::test::kHangMs)
            << "the game ended " << after_ms << " ms after the leave";
        EXPECT_TRUE(left.started) << "a leave is no failed start";
        EXPECT_EQ(left.ran, 0);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();
        if (!left.left) continue;
        if (leave.moment != StartMoment::importing) {
            // Left where it was: the large script's translation is not written, and the next one not begun.
            EXPECT_FALSE(fs::exists(game_.dir() / "ScriptsPy3" / "level1.py"));
            EXPECT_FALSE(fs::exists(game_.dir() / "ScriptsPy3" / "level2.py"));
        }
        // The window said what the start was doing meanwhile.
        const char* said =
            StartNotice::text(leave.moment == StartMoment::translating ? Engine::StartStage::translating
                              : leave.moment == StartMoment::checking  ? Engine::StartStage::checking
                                                                       : Engine::StartStage::starting);
        EXPECT_NE(std::find(bundle.graphics->toasts.begin(), bundle.graphics->toasts.end(), said),
                  bundle.graphics->toasts.end())
            << said;
        return;
    }
    ADD_FAILURE() << "no start of " << kStarts << " was left at the moment\n" << log_.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ScriptBombLeaveTest,
    ::testing::Values(Leave{StartMoment::translating, true}, Leave{StartMoment::translating, false},
                      Leave{StartMoment::checking, true}, Leave{StartMoment::checking, false},
                      Leave{StartMoment::importing, true}, Leave{StartMoment::importing, false}),
    [](const ::testing::TestParamInfo<Leave>& info) {
        const char* moment = info.param.moment == StartMoment::translating ? "Translating"
                             : info.param.moment == StartMoment::checking  ? "Checking"
                                                                           : "Importing";
        return std::string(moment) + (info.param.closed ? "Closed" : "F12");
    });

}  // namespace
}  // namespace tamrel
