/*
 * Tests VideoControl against a scripted backend whose Play answer and video length each test sets.
 * Play is expected to resolve the name to a path under the game folder's video directory and hand
 * it to the backend, or skip it. It records the follow-up mode in state_.mode_after_video. Tick
 * advances the backend and switches state_.mode once the video ends. Skip stops only a video that
 * is still playing. Refused names, names leading out of the folder and a missing backend all set
 * the follow-up mode at once. Repeated calls within one step are expected to start only a bounded
 * number of videos.
 */
#include "engines/vrlenk/media/video_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/game_state.h"
#include "support/temp_dir.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

namespace fs = std::filesystem;
using velkoran::test::TempDir;
using velkoran::test::VrlenkLogCapture;

// A video of `length` updates; Play answers `accept`.
class ScriptedVideo final : public IVideoBackend {
  public:
    // What Play returns and whether the video then counts as playing; false stands for a file the
    // backend cannot open.
    bool accept = true;
    // Number of Update calls until the video reports its end: with 3, Update returns false, false,
    // then true.
    int length = 3;
    // Every path handed to Play, in order, so tests can check the built path and count how many
    // videos were started.
    std::vector<std::string> played;
    int updates = 0;
    int stops = 0;

    bool Play(std::string_view path) override {
        played.emplace_back(path);
        // IsPlaying follows the Play answer, so a refused video is never reported as playing.
        playing_ = accept;
        // Reset on each Play so every video runs its full `length` updates from its own start.
        updates = 0;
        return accept;
    }
    bool Update() override { return ++updates >= length; }
    void Stop() override {
        ++stops;
        playing_ = false;
    }
    bool IsPlaying() override { return playing_; }

  private:
    bool playing_ = false;
};

class VideoControlTest : public ::testing::Test {
  protected:
    // Init takes the addresses of the fixture's own members. They all live as long as control_
    // does, and state_ starts in MainMenu so any change of mode can be seen.
    VideoControlTest() {
        paths_ = GamePaths::FromFolder(dir_.path());
        state_.mode = GameMode::MainMenu;
        control_.Init(&paths_, &state_, &video_);
    }

    TempDir dir_;
    GamePaths paths_;
    GameState state_;
    ScriptedVideo video_;
    VideoControl control_;
    // Constructed before the constructor body runs, so every log line from Init and the tests is
    // captured.
    VrlenkLogCapture log_;
};

TEST_F(VideoControlTest, APlayingVideoSetsTheFollowingModeWhenItEnds) {
    dir_.write("avi/Intro.avi", "x");
    control_.Play("INTRO.AVI", GameMode::ChapterStart);
    ASSERT_EQ(video_.played.size(), 1u);
    // The request is upper-case and the file on disk is "avi/Intro.avi", yet the existing file's
    // own spelling is played.
    EXPECT_EQ(fs::path(video_.played[0]), paths_.game_dir / "avi" / "Intro.avi");
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"[video] play INTRO.AVI (mode after = 6)\n"}));
    EXPECT_TRUE(control_.IsPlaying());
    EXPECT_EQ(state_.mode_after_video, GameMode::ChapterStart);
    // The current mode stays until the video ends; only the follow-up mode is stored.
    EXPECT_EQ(state_.mode, GameMode::MainMenu);

    control_.Tick();
    control_.Tick();
    EXPECT_EQ(state_.mode, GameMode::MainMenu);
    EXPECT_EQ(video_.stops, 0);
    control_.Tick();  // the third update ends it
    EXPECT_EQ(video_.stops, 1);
    EXPECT_FALSE(control_.IsPlaying());
    EXPECT_EQ(state_.mode, GameMode::ChapterStart);

    // Once idle, Tick no longer calls Update, so the count stays at the 3 that ended the video.
    control_.Tick();  // idle: nothing more
    EXPECT_EQ(video_.updates, 3);
}

TEST_F(VideoControlTest, AMissingFileTheBackendCannotPlayMovesOnAtOnce) {
    video_.accept = false;
    control_.Play("LEVEL3.AVI", GameMode::EnterScene);
    ASSERT_EQ(video_.played.size(), 1u);
    // No such file exists, so the name is built from the request as given, under an upper-case
    // "AVI" folder.
    EXPECT_EQ(fs::path(video_.played[0]), paths_.game_dir / "AVI" / "LEVEL3.AVI");  // the built name
    EXPECT_EQ(log_.messages(),
              (std::vector<std::string>{"[video] skip LEVEL3.AVI (backend idle; mode -> 7)\n"}));
    // A refused video applies its follow-up mode within the same Play call, without waiting for a
    // Tick.
    EXPECT_EQ(state_.mode, GameMode::EnterScene);
    EXPECT_EQ(state_.mode_after_video, GameMode::EnterScene);
}

TEST_F(VideoControlTest, SkippingStopsThePlayingVideoOnly) {
    // With nothing playing, Skip neither calls Stop nor changes the mode.
    control_.Skip();
    EXPECT_EQ(video_.stops, 0);
    EXPECT_EQ(state_.mode, GameMode::MainMenu);

    control_.Play("GAMEOVER.AVI", GameMode::GameOver);
    control_.Tick();
    control_.Skip();
    EXPECT_EQ(video_.stops, 1);
    EXPECT_EQ(state_.mode, GameMode::GameOver);
    state_.mode = GameMode::Play;
    // After the video has ended, Skip must not re-apply the follow-up mode over a mode set later.
    control_.Skip();  // already over
    EXPECT_EQ(state_.mode, GameMode::Play);
}

TEST_F(VideoControlTest, NamesLeadingOutOfTheVideoFolderAreNotPlayed) {
    // Parent-directory steps with either separator, and the empty name, never reach the backend
    // but still move on to the follow-up mode.
    for (const char* name : {"../SAVE.AVI", "..\\..\\x.avi", "SUB/../../GRAPH.RES", ""}) {
        SCOPED_TRACE(name);
        state_.mode = GameMode::Play;
        control_.Play(name, GameMode::GameOver);
        EXPECT_TRUE(video_.played.empty());
        EXPECT_EQ(state_.mode, GameMode::GameOver);
        EXPECT_TRUE(log_.contains(std::string("[video] skip ") + name + " (backend idle; mode -> 2)\n"));
        control_.Tick();  // each in a step of its own
    }
    // A leading separator still names a file inside the folder.
    video_.accept = false;
    // The backend refuses this one so nothing plays, yet the path it was given shows how the name
    // was resolved.
    control_.Play("/etc/passwd", GameMode::GameOver);
    ASSERT_EQ(video_.played.size(), 1u);
    EXPECT_EQ(fs::path(video_.played[0]), paths_.game_dir / "AVI" / "etc" / "passwd");
}

// A scene's script that asks for videos over and over in one run (a list of a million calls) starts few:
// the same name asked for again before the next Tick gets the answer the first call got, the video it
// started playing on or the mode after it at once; names asked for in turn start a few videos at most,
// then the last answer holds. After a Tick a video is asked for anew.
TEST_F(VideoControlTest, VideosAskedForOverAndOverBeforeTheNextTickStartFewTimes) {
    // Only GAMEOVER.AVI exists; the other names are still handed to the backend, which plays or
    // refuses them by `accept` alone.
    dir_.write("AVI/GAMEOVER.AVI", "x");
    struct Case {
        const char* what;
        std::vector<std::string> names;  // asked for in turn
        std::size_t starts;
    };
    const std::vector<Case> cases = {
        {"one name", {"GAMEOVER.AVI"}, 1},
        {"two names in turn", {"GAMEOVER.AVI", "INTRO.AVI"}, VideoControl::kStartsPerStep},
        {"many names", {"A.AVI", "B.AVI", "C.AVI", "D.AVI", "E.AVI", "F.AVI"}, VideoControl::kStartsPerStep},
    };
    for (const Case& c : cases) {
        for (const bool accept : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (accept ? ", played" : ", not played"));
            video_.accept = accept;
            video_.played.clear();
            const std::size_t lines_before = log_.messages().size();
            for (int call = 0; call < 1000; ++call) {
                state_.mode = GameMode::Play;
                // Names cycle by call number: with two names the calls alternate GAMEOVER, INTRO,
                // GAMEOVER and so on.
                control_.Play(c.names[static_cast<std::size_t>(call) % c.names.size()], GameMode::GameOver);
                // A played video leaves the mode at Play, while a refused one moves it to GameOver
                // on every call, including the answered repeats.
                EXPECT_EQ(state_.mode, accept ? GameMode::Play : GameMode::GameOver);
                EXPECT_EQ(state_.mode_after_video, GameMode::GameOver);
            }
            EXPECT_EQ(video_.played.size(), c.starts);
            // One log line per start plus at most one line saying the limit was reached.
            EXPECT_LE(log_.messages().size() - lines_before, c.starts + 1) << log_.text();
            EXPECT_EQ(control_.IsPlaying(), accept);

            // With a single repeated name, a different name in the same step still starts, so the
            // repeat guard is per name.
            if (c.names.size() == 1) {
                control_.Play("INTRO.AVI", GameMode::ChapterStart);  // another name
                EXPECT_EQ(video_.played.size(), c.starts + 1);
            }
            // A Tick opens a new step, after which the same name starts again.
            control_.Tick();
            const std::size_t before_step = video_.played.size();
            control_.Play("INTRO.AVI", GameMode::ChapterStart);  // a later step
            EXPECT_EQ(video_.played.size(), before_step + 1);
            // Skip and Tick leave the control idle and in a fresh step for the next case.
            control_.Skip();
            control_.Tick();
        }
    }
    const std::vector<std::string> lines = log_.messages();
    // Two cases exceed the limit, each with both backend answers, yet the warning is expected
    // exactly once in the whole test.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[video] more than 4 videos asked for before the next frame: GAMEOVER.AVI and the rest "
                         "are not started\n"),
              1)
        << "said once: " << log_.text();
}

// With a null backend every Play is a skip that sets the follow-up mode at once, and Tick and Skip
// add no log lines.
TEST(VideoControlWithoutBackendTest, EveryVideoIsSkipped) {
    GameState state;
    const GamePaths paths;
    VideoControl control;
    control.Init(&paths, &state, nullptr);
    VrlenkLogCapture log;
    control.Play("INTRO.AVI", GameMode::ChapterStart);
    EXPECT_EQ(state.mode, GameMode::ChapterStart);
    EXPECT_FALSE(control.IsPlaying());
    control.Tick();
    control.Skip();
    EXPECT_EQ(log.text(), "[video] skip INTRO.AVI (backend idle; mode -> 6)\n");
}

}  // namespace
}  // namespace vrlenk
