#include "engines/tamrel/media/avi_player.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "backends/audio/mixer_audio_backend.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "format_writers/audio_signals.h"
#include "format_writers/avi_writer.h"
#include "format_writers/wav_writer.h"
#include "platform/regular_file.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_audio_backend.h"
#include "support/fake_avi_backend.h"
#include "support/fake_graphics_backend.h"
#include "support/hostile_file.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using velkoran::test::FakeAviBackend;
using velkoran::test::FakeGraphicsBackend;
using velkoran::test::TempDir;

std::vector<std::uint8_t> tone_wav(int frames, int rate = 44100) {
    return velkoran::test::write_wav(
        velkoran::test::to_s16(velkoran::test::sine_wave(frames, 1, rate, 440.0)),
        {velkoran::test::WavEncoding::Pcm16, 1, rate});
}

// B, G, R of one pixel of a converted picture.
std::array<int, 3> bgr_at(const std::vector<std::uint8_t>& frame, int width, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return {frame[at], frame[at + 1], frame[at + 2]};
}

TEST(YuvConversionTest, Bt601LimitedRangeTable) {
    struct Case {
        int y, u, v;
        std::array<int, 3> bgr;
    };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0}},  {235, 128, 128, {255, 255, 255}}, {126, 128, 128, {128, 128, 128}},
        {81, 90, 240, {0, 0, 255}}, {145, 54, 34, {1, 255, 0}},       {41, 240, 110, {255, 0, 0}},
        {0, 0, 0, {0, 135, 0}},     {255, 255, 255, {255, 125, 255}}, {100, 200, 50, {243, 133, 0}},
        {20, 128, 128, {5, 5, 5}},
    };
    for (const Case& c : cases) {
        const std::uint8_t y = static_cast<std::uint8_t>(c.y);
        const std::uint8_t u = static_cast<std::uint8_t>(c.u);
        const std::uint8_t v = static_cast<std::uint8_t>(c.v);
        std::vector<std::uint8_t> out;
        convert_yuv_to_bgra({&y, &u, &v, 1, 1, 1}, 1, 1, out);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(bgr_at(out, 1, 0, 0), c.bgr) << c.y << " " << c.u << " " << c.v;
        EXPECT_EQ(out[3], 255);
    }
}

TEST(YuvConversionTest, ChromaIsSharedByTwoByTwoPixelsAndPitchesAreHonoured) {
    // 3 x 3 picture: chroma planes 2 x 2, every plane padded.
    const std::vector<std::uint8_t> y = {126, 126, 126, 0, 126, 126, 126, 0, 126, 126, 126, 0};
    const std::vector<std::uint8_t> u = {128, 90, 9, 54, 240, 9};
    const std::vector<std::uint8_t> v = {128, 240, 9, 34, 110, 9};
    std::vector<std::uint8_t> out;
    convert_yuv_to_bgra({y.data(), u.data(), v.data(), 4, 3, 3}, 3, 3, out);
    ASSERT_EQ(out.size(), 36u);
    EXPECT_EQ(bgr_at(out, 3, 0, 0), (std::array<int, 3>{128, 128, 128}));
    EXPECT_EQ(bgr_at(out, 3, 1, 1), (std::array<int, 3>{128, 128, 128}));
    EXPECT_EQ(bgr_at(out, 3, 2, 0), bgr_at(out, 3, 2, 1));
    EXPECT_EQ(bgr_at(out, 3, 0, 2), bgr_at(out, 3, 1, 2));
    EXPECT_NE(bgr_at(out, 3, 2, 2), bgr_at(out, 3, 0, 2));
    EXPECT_GT(bgr_at(out, 3, 2, 0)[2], 200) << "red chroma at the top right";
}

TEST(VideoFileTest, FoundInDataThenTheFolderThenWithoutRegardToCaseOrSeparators) {
    TempDir dir("velkoran-video");
    dir.write("Data/intro.avi", "x");
    dir.write("outro.avi", "x");
    dir.write("Data/Video/Chapter1/End.AVI", "x");
    dir.write("Movies/Credits.avi", "x");
    EXPECT_EQ(find_video_file(dir.path(), "intro.avi"), dir / "Data" / "intro.avi");
    EXPECT_EQ(find_video_file(dir.path(), "outro.avi"), dir / "outro.avi");
    EXPECT_EQ(find_video_file(dir.path(), "video\\chapter1\\end.avi"), dir / "Data/Video/Chapter1/End.AVI");
    EXPECT_EQ(find_video_file(dir.path(), "VIDEO/Chapter1/end.avi"), dir / "Data/Video/Chapter1/End.AVI");
    EXPECT_EQ(find_video_file(dir.path(), "movies\\credits.AVI"), dir / "Movies/Credits.avi");
    EXPECT_EQ(find_video_file(dir.path(), "missing.avi"), dir / "Data" / "missing.avi");
}

TEST(VideoFileTest, NamesOutsideTheGameFolderAreRefusedBeforeAnyLookup) {
    TempDir dir("velkoran-video");
    const auto outside = dir.write("outside.avi", "x");
    const std::filesystem::path game = dir / "game";
    std::filesystem::create_directories(game / "Data" / "sub");
    velkoran::test::LogRecorder log;
    for (const std::string& name :
         {outside.string(), std::string("../outside.avi"), std::string("..\\outside.avi"),
          std::string("sub/../../../outside.avi")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find_video_file(game, name), std::filesystem::path());
    }
    EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "path_in_game_dir: refusing "), 4);  // one each
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "path_in_game_dir: refusing ../outside.avi (outside the game folder)"));
}

// The player against scripted pictures, a scripted sound clock and a window-less frame.
class AviPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sounds_.set_backend(&audio_);
        sounds_.set_loader([this](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
            if (name != "video\\intro.wav") return std::nullopt;
            return tone_wav(441);
        });
        dir_.write("Data/intro.avi", "x");
        player_.set_game_dir(dir_.path());
        player_.set_graphics(&graphics_);
        player_.set_sleeper([this](int ms) { sleeps_.push_back(ms); });
        player_.set_backend_factory([this] { return std::make_unique<FakeAviBackend>(script_, &decoded_); });
    }
    void TearDown() override {
        sounds_.stop_all();
        sounds_.set_backend(nullptr);
        sounds_.set_loader(nullptr);
    }

    bool start() { return player_.start("intro.avi", "video\\intro.wav"); }
    // The frame's pixel (x, y) as B | G << 8 | R << 16 | A << 24.
    std::uint32_t pixel(int x, int y) const { return graphics_.pixel(x, y); }
    static std::uint32_t grey(int level) {
        const auto l = static_cast<std::uint32_t>(level);
        return l | l << 8 | l << 16 | 0xFF000000u;
    }
    // The grey a flat picture of luma `y` converts to.
    static int grey_of_luma(int y) { return std::clamp((298 * (y - 16) + 128) >> 8, 0, 255); }

    SoundManager& sounds_ = SoundManager::instance();
    velkoran::test::FakeAudioBackend audio_;
    FakeGraphicsBackend graphics_;
    TempDir dir_{"velkoran-avi"};
    FakeAviBackend::Script script_;
    FakeAviBackend::Log decoded_;
    std::vector<int> sleeps_;
    AviPlayer player_{sounds_};
};

TEST_F(AviPlayerTest, StartOpensTheFilePlaysItsSoundAtFullVolumeAndLogs) {
    velkoran::test::LogRecorder log;
    sounds_.set_volume_source([](int) { return 20; });
    ASSERT_TRUE(start());
    sounds_.set_volume_source(nullptr);
    EXPECT_TRUE(player_.playing());
    ASSERT_EQ(decoded_.opened.size(), 1u);
    EXPECT_EQ(decoded_.opened[0], (dir_ / "Data" / "intro.avi").string());
    const int slot = sounds_.find_slot("video\\intro.wav");
    ASSERT_GE(slot, 0);
    EXPECT_FALSE(sounds_.slot(slot).loop);
    EXPECT_EQ(audio_.volume_of(sounds_.slot(slot).voice), 255);
    EXPECT_TRUE(log.contains(LogLevel::Info, "AviPlayer: start '" + (dir_ / "Data" / "intro.avi").string() +
                                                 "' (8x6, 100.00 ms/frame) audio='video\\intro.wav'"));
}

TEST_F(AviPlayerTest, ANewFactoryReplacesTheDecoderAtOnce) {
    ASSERT_TRUE(start());
    // The old decoder goes with its factory, untouched (what it reports to may be gone by then).
    auto other_log = std::make_unique<FakeAviBackend::Log>();
    player_.set_backend_factory([&] { return std::make_unique<FakeAviBackend>(script_, other_log.get()); });
    EXPECT_EQ(decoded_.closes, 0);
    EXPECT_FALSE(player_.tick()) << "nothing left to decode the video that played";
    ASSERT_TRUE(start());
    EXPECT_EQ(decoded_.opened.size(), 1u);
    EXPECT_EQ(other_log->opened.size(), 1u);
    player_.stop();
}

TEST_F(AviPlayerTest, ShowsThePictureOneHundredMillisecondsAheadOfTheSound) {
    ASSERT_TRUE(start());
    struct Step {
        std::int64_t clock_ms;
        bool playing;
        int index;
        std::vector<bool> converted;  // next_frame calls of this tick
        int sleeps;
    };
    const Step steps[] = {
        {0, true, 1, {false, true}, 0},           // (0 + 100) / 100 + 0.5 -> picture 1
        {40, true, 1, {}, 1},                     // still picture 1: wait and show it again
        {349, true, 4, {false, false, true}, 1},  // late: 2 and 3 skipped without conversion
        {350, true, 5, {true}, 1},                // rounds up
        {840, true, 9, {false, false, false, true}, 1},
        {900, false, -1, {true}, 1},  // picture 10 does not exist: the video ends
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.clock_ms);
        audio_.now_ms = step.clock_ms;
        decoded_.converted.clear();
        EXPECT_EQ(player_.tick(), step.playing);
        EXPECT_EQ(player_.picture_index(), step.index);
        EXPECT_EQ(decoded_.converted, step.converted);
        EXPECT_EQ(static_cast<int>(sleeps_.size()), step.sleeps);
        if (step.playing) {
            ASSERT_TRUE(player_.frame_ready());
            const int shown = step.index;
            EXPECT_EQ(player_.frame()[0], grey_of_luma(FakeAviBackend::luma(shown)));
        }
    }
    EXPECT_EQ(sleeps_, std::vector<int>{AviPlayer::kWaitMs});
    EXPECT_FALSE(player_.playing());
    EXPECT_TRUE(player_.frame_ready()) << "the last picture stays until clear_frame";
    EXPECT_EQ(player_.frame()[0], grey_of_luma(FakeAviBackend::luma(9)));
    EXPECT_FALSE(player_.tick());
    player_.clear_frame();
    EXPECT_FALSE(player_.frame_ready());
    EXPECT_TRUE(player_.frame().empty());
}

// A video far behind its sound decodes no more than kMostPicturesPerTick pictures in one tick, the last of
// them converted and shown, and catches up over the next ones: a header that claims millions of pictures a
// second does not make one tick decode the whole file while the window waits, nor does a long stall.
TEST_F(AviPlayerTest, AVideoFarBehindItsSoundCatchesUpOverSeveralTicks) {
    constexpr int kMost = AviPlayer::kMostPicturesPerTick;
    struct Case {
        const char* what;
        double frame_ms;
        std::int64_t clock_ms;
    };
    for (const Case& c : {Case{"a million pictures a second", 0.001, 0}, Case{"a minute behind", 100.0, 60000}}) {
        SCOPED_TRACE(c.what);
        script_.frame_ms = c.frame_ms;
        script_.frames = 1000000;
        audio_.now_ms = 0;
        ASSERT_TRUE(start());
        audio_.now_ms = c.clock_ms;
        for (int tick = 1; tick <= 3; ++tick) {
            decoded_.converted.clear();
            EXPECT_TRUE(player_.tick());
            EXPECT_EQ(player_.picture_index(), tick * kMost - 1);
            ASSERT_EQ(decoded_.converted.size(), static_cast<std::size_t>(kMost));
            EXPECT_TRUE(decoded_.converted.back()) << "the picture shown is converted";
            EXPECT_EQ(player_.frame()[0], grey_of_luma(FakeAviBackend::luma(tick * kMost - 1)));
        }
        player_.stop();
    }
}

TEST_F(AviPlayerTest, WithoutARateEveryTickShowsTheNextPicture) {
    script_.frame_ms = 0.0;
    script_.frames = 3;
    ASSERT_TRUE(start());
    audio_.now_ms = 5000;
    for (int expected = 0; expected < 3; ++expected) {
        EXPECT_TRUE(player_.tick());
        EXPECT_EQ(player_.picture_index(), expected);
    }
    EXPECT_FALSE(player_.tick());
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(AviPlayerTest, TheVideoEndsWithItsSound) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(player_.tick());
    player_.skip();
    EXPECT_FALSE(sounds_.is_playing("video\\intro.wav"));
    EXPECT_FALSE(player_.tick()) << "a skipped video ends at the next tick";
    EXPECT_EQ(player_.picture_index(), -1);

    ASSERT_TRUE(start());
    EXPECT_TRUE(player_.tick());
    audio_.end_voice(sounds_.slot(sounds_.find_slot("video\\intro.wav")).voice);
    EXPECT_FALSE(player_.tick()) << "a sound that ran out ends the video";

    // On its own clock, a skipped video ends at the next tick as well.
    ASSERT_TRUE(player_.start("intro.avi", "video\\missing.wav"));
    EXPECT_TRUE(player_.tick());
    player_.skip();
    EXPECT_FALSE(player_.tick());

    player_.stop();
    EXPECT_TRUE(player_.sound_name().empty());
    EXPECT_FALSE(player_.frame_ready());
    EXPECT_FALSE(player_.tick());
}

// Heard or not, the pictures follow the video's sound: a silent one on its slot clock until the length its
// bytes tell; without a sound that keeps time, the video's own clock from its first tick to its last picture.
TEST_F(AviPlayerTest, AVideoWhoseSoundIsNotHeardPlaysAtItsOwnPace) {
    std::int64_t now_ms = 0;
    sounds_.set_clock(
        [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms)); });
    sounds_.set_loader([](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
        if (name == "video\\intro.wav") return tone_wav(26460);  // 600 ms
        if (name == "video\\noise.wav") return std::vector<std::uint8_t>{'n', 'o', 'i', 's', 'e'};
        return std::nullopt;
    });
    enum class Sound { heard, no_backend, file_missing, length_unknown, name_empty };
    struct Case {
        const char* what;
        Sound sound;
        int end_ms;  // the first moment the video no longer plays
    };
    const Case cases[] = {
        {"heard, to its last picture", Sound::heard, 850},
        {"no backend, WAV of 600 ms", Sound::no_backend, 600},
        {"sound file missing", Sound::file_missing, 850},
        {"sound of unknown length", Sound::length_unknown, 850},
        {"no sound named", Sound::name_empty, 850},
    };
    const char* const names[] = {"video\\intro.wav", "video\\intro.wav", "video\\missing.wav",
                                 "video\\noise.wav", ""};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sounds_.set_backend(c.sound == Sound::no_backend ? nullptr : &audio_);
        const std::string sound = names[static_cast<int>(c.sound)];
        now_ms = 5000;
        audio_.now_ms = 0;
        ASSERT_TRUE(player_.start("intro.avi", sound));
        now_ms += 70;  // the first tick comes a little after the start
        const std::int64_t first_tick_ms =
            c.sound == Sound::heard || c.sound == Sound::no_backend ? 5000 : now_ms;
        // Each frame: the sounds are reaped, then the video ticks.
        const auto frame = [&](std::int64_t at_ms) {
            now_ms = first_tick_ms + at_ms;
            audio_.now_ms = static_cast<int>(at_ms);
            sounds_.reap_finished();
            return player_.tick();
        };
        struct Step {
            std::int64_t at_ms;
            int picture;
        };
        const Step steps[] = {{0, 1}, {40, 1}, {250, 4}, {560, 7}, {840, 9}};
        for (const Step& step : steps) {
            if (step.at_ms >= c.end_ms) break;
            ASSERT_TRUE(frame(step.at_ms)) << step.at_ms << " ms";
            EXPECT_EQ(player_.picture_index(), step.picture) << step.at_ms << " ms";
            EXPECT_EQ(player_.frame()[0], grey_of_luma(FakeAviBackend::luma(step.picture)));
        }
        ASSERT_TRUE(frame(c.end_ms - 1)) << "still playing just before its end";
        EXPECT_FALSE(frame(c.end_ms)) << "ended at " << c.end_ms << " ms";
        EXPECT_FALSE(player_.playing());
        sounds_.stop_all();
    }

    // Paused with its sound, the video's own clock stands.
    sounds_.set_backend(nullptr);
    now_ms = 0;
    ASSERT_TRUE(player_.start("intro.avi", "video\\noise.wav"));
    ASSERT_TRUE(player_.tick());
    now_ms = 250;
    ASSERT_TRUE(player_.tick());
    EXPECT_EQ(player_.picture_index(), 4);
    sounds_.set_paused_by_path("video\\noise.wav", true);
    now_ms = 10'000;
    ASSERT_TRUE(player_.tick());
    EXPECT_EQ(player_.picture_index(), 4) << "no time passes while paused";
    sounds_.set_paused_by_path("video\\noise.wav", false);
    now_ms = 10'300;
    ASSERT_TRUE(player_.tick());
    EXPECT_EQ(player_.picture_index(), 7) << "550 ms played";
    player_.stop();
    sounds_.set_clock(nullptr);
}

// A file the decoder cannot open: the decoder says why.
TEST_F(AviPlayerTest, AFileThatDoesNotOpenLeavesThePlayerIdle) {
    script_.open_result = false;
    velkoran::test::LogRecorder log;
    EXPECT_FALSE(start());
    EXPECT_FALSE(player_.playing());
    EXPECT_FALSE(player_.tick());
    EXPECT_FALSE(sounds_.is_playing("video\\intro.wav")) << "the sound is not started";
    EXPECT_EQ(decoded_.opened, std::vector<std::string>{(dir_ / "Data" / "intro.avi").string()});
    EXPECT_EQ(log.entries().size(), 0u);
}

// A video the scripts name that is no file to play is skipped with one line naming it and why, on the
// engine's thread and on the script's confined one alike; none of them is opened (a FIFO would block, a
// device read forever).
TEST_F(AviPlayerTest, AVideoThatIsNoFileIsSkippedWithOneLine) {
    using velkoran::test::HostileFile;
    // A missing one is named as the game names it, with the folders it was looked for in.
    const std::string not_found =
        "' not found in " + (dir_ / "Data").string() + " or " + dir_.path().string() + ": skipped";
    const struct {
        const char* name;
        std::optional<HostileFile> kind;  // none: missing
        std::string line;                 // '@' stands for the path looked at
    } cases[] = {
        {"missing.avi", std::nullopt, "AviPlayer: video 'missing.avi" + not_found},
        {"Video\\Missing.AVI", std::nullopt, "AviPlayer: video 'Video\\Missing.AVI" + not_found},
        {"", std::nullopt, "AviPlayer: video '" + not_found},
        {"fifo.avi", HostileFile::fifo, "files: @ is a FIFO, not a regular file: not read"},
        // The device is a link to one outside the folder: a file that is not there for the game.
        {"device.avi", HostileFile::device,
         "path_in_game_dir: refusing device.avi (a link takes it out of the game folder)"},
        {"socket.avi", HostileFile::socket, "files: @ is a socket, not a regular file: not read"},
        {"folder.avi", HostileFile::folder, "files: @ is a folder, not a regular file: not read"},
        // Through a link of the folder's that leads out, to where no such file is.
        {"out/gone.avi", std::nullopt,
         "path_in_game_dir: refusing out/gone.avi (a link takes it out of the game folder)"},
    };
    fs::create_directory_symlink("/", dir_ / "out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "Data" / c.name;
        if (c.kind) {
            ASSERT_TRUE(velkoran::test::put_hostile_file(path, *c.kind));
        }
        velkoran::RegularFile::forget_refusals();
        velkoran::test::LogRecorder log;
        const bool started = player_.start(c.name, "video\\intro.wav");
        EXPECT_FALSE(started);
        EXPECT_FALSE(player_.tick());
        EXPECT_TRUE(decoded_.opened.empty());
        EXPECT_FALSE(sounds_.is_playing("video\\intro.wav"));
        EXPECT_EQ(log.entries().size(), 1u) << log.dump();
        std::string line = c.line;
        if (const auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, path.string());
        EXPECT_TRUE(log.contains(LogLevel::Warning, line)) << log.dump();
    }
}

// A video its reader may not read: skipped with its line, as the user the program runs as (one that is
// not root: root reads every file), in a process of its own.
TEST_F(AviPlayerTest, AnUnreadableVideoIsSkippedWithOneLine) {
    const fs::path path = dir_.write("Data/locked.avi", "x");
    fs::permissions(path, fs::perms::none);
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(dir_ / "Data", fs::perms(0755));
    // Its own process started afresh: this one runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) std::_Exit(2);
            const bool started = player_.start("locked.avi", "video\\intro.wav");
            std::_Exit(!started && decoded_.opened.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "files: [^ ]*locked\\.avi cannot be read \\(Permission denied\\): not read");
}

TEST_F(AviPlayerTest, PicturesLargerThanTheBoundAreSkippedWithOneWarning) {
    struct Case {
        int width, height;
        bool plays;
    };
    for (const Case& c : {Case{1920, 1080, true}, Case{1921, 8, false}, Case{8, 1081, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        script_.width = c.width;
        script_.height = c.height;
        decoded_ = {};
        player_.set_backend_factory([this] { return std::make_unique<FakeAviBackend>(script_, &decoded_); });
        velkoran::test::LogRecorder log;
        EXPECT_EQ(start(), c.plays);
        EXPECT_EQ(player_.playing(), c.plays);
        if (c.plays) {
            player_.stop();
            sounds_.stop_all();
            continue;
        }
        EXPECT_FALSE(sounds_.is_playing("video\\intro.wav")) << "the sound is not started";
        EXPECT_EQ(decoded_.closes, 1);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_TRUE(log.contains(LogLevel::Warning, "AviPlayer: '" + (dir_ / "Data" / "intro.avi").string() +
                                                        "' is " + std::to_string(c.width) + "x" +
                                                        std::to_string(c.height) +
                                                        ", larger than 1920x1080; skipped"));
    }
}

TEST_F(AviPlayerTest, WindowedPicturesAreCentredInBlack) {
    graphics_.logical_w = 20;
    graphics_.logical_h = 10;
    ASSERT_TRUE(start());
    ASSERT_TRUE(player_.tick());
    const std::uint32_t shown = grey(grey_of_luma(FakeAviBackend::luma(1)));
    EXPECT_EQ(graphics_.frame_w, 20);
    EXPECT_EQ(graphics_.frame_h, 10);
    EXPECT_EQ(graphics_.draws, 1);
    EXPECT_FALSE(graphics_.locked);
    // The 8 x 6 picture starts at (6, 2); the rest is black, padding included.
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 6 && x < 14 && y >= 2 && y < 8;
            ASSERT_EQ(pixel(x, y), inside ? shown : 0u) << x << "," << y;
        }
    }
}

TEST_F(AviPlayerTest, LargerPicturesAreCroppedEvenly) {
    script_.width = 8;
    script_.height = 6;
    script_.y.resize(48);
    for (int i = 0; i < 48; ++i)
        script_.y[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(16 + i * 4);
    script_.u.assign(12, 128);
    script_.v.assign(12, 128);
    script_.y_pitch = 8;
    script_.u_pitch = script_.v_pitch = 4;
    graphics_.logical_w = 4;
    graphics_.logical_h = 3;
    ASSERT_TRUE(start());
    ASSERT_TRUE(player_.tick());
    // (4 - 8) / 2 = -2, (3 - 6) / 2 = -1: target (x, y) shows picture (x + 2, y + 1).
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int luma = 16 + ((y + 1) * 8 + x + 2) * 4;
            ASSERT_EQ(pixel(x, y), grey(grey_of_luma(luma))) << x << "," << y;
        }
    }
}

TEST_F(AviPlayerTest, FullscreenStretchesBilinearly) {
    script_.width = 2;
    script_.height = 1;
    script_.y = {16, 235};
    script_.u = {128};
    script_.v = {128};
    script_.y_pitch = 2;
    script_.u_pitch = script_.v_pitch = 1;
    graphics_.fullscreen = velkoran::FullscreenMode::Desktop;
    graphics_.logical_w = 4;
    graphics_.logical_h = 2;
    ASSERT_TRUE(start());
    ASSERT_TRUE(player_.tick());
    const int expected[] = {0, 64, 191, 255};  // source x -0.25 (0), 0.25, 0.75, 1.25 (the edge)
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(x, y), grey(expected[x])) << x << "," << y;
    }
}

TEST_F(AviPlayerTest, TargetSizeFallsBackToTheOutputAndFailedLocksSkipAPresentation) {
    graphics_.logical_w = 0;
    graphics_.output_w = 12;
    graphics_.output_h = 8;
    ASSERT_TRUE(start());
    audio_.now_ms = 0;
    ASSERT_TRUE(player_.tick());
    EXPECT_EQ(graphics_.frame_w, 12);
    EXPECT_EQ(graphics_.frame_h, 8);
    EXPECT_EQ(graphics_.draws, 1);

    graphics_.refuse_lock = true;
    audio_.now_ms = 100;
    EXPECT_TRUE(player_.tick());
    EXPECT_EQ(graphics_.draws, 1) << "nothing drawn, the video goes on";
    graphics_.refuse_lock = false;

    graphics_.output_w = 0;
    audio_.now_ms = 200;
    EXPECT_TRUE(player_.tick());
    EXPECT_EQ(graphics_.draws, 1) << "no size, no presentation";
    EXPECT_EQ(player_.picture_index(), 3);

    player_.set_graphics(nullptr);
    audio_.now_ms = 300;
    EXPECT_TRUE(player_.tick());
    EXPECT_EQ(player_.picture_index(), 4);
}

// An AVI that holds no video, through the real decoder: nothing opens, nothing plays.
TEST(AviPlayerRealDecoderTest, AFileWithoutVideoDoesNotStart) {
    TempDir dir("velkoran-avi");
    const std::vector<std::uint8_t> wav = tone_wav(4410);
    dir.write("Data/sound-only.avi", std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
    dir.write("Data/empty.avi", "");
    velkoran::test::FakeAudioBackend audio;
    SoundManager& sounds = SoundManager::instance();
    sounds.set_backend(&audio);
    sounds.set_loader([&](std::string_view) { return std::optional(wav); });
    FakeGraphicsBackend graphics;
    AviPlayer player(sounds);
    player.set_game_dir(dir.path());
    player.set_graphics(&graphics);
    const std::pair<const char*, const char*> cases[] = {
        {"sound-only.avi", "AviPlayer(ffmpeg): no video stream/decoder in '"},
        {"empty.avi", "AviPlayer(ffmpeg): avformat_open_input failed for '"},
        {"missing.avi", "files: "},
    };
    for (const auto& [name, warning] : cases) {
        SCOPED_TRACE(name);
        velkoran::test::LogRecorder log;
        EXPECT_FALSE(player.start(name, "sound.wav"));
        EXPECT_FALSE(player.tick());
        EXPECT_FALSE(sounds.is_playing("sound.wav"));
        EXPECT_EQ(log.count_starting_with(LogLevel::Info, "AviPlayer: start"), 0);
        for (const auto& entry : log.entries())
            std::cout << entry.level << " " << entry.text << "\n";
    }
    EXPECT_EQ(graphics.draws, 0);
    EXPECT_EQ(audio.count("play"), 0);
    sounds.stop_all();
    sounds.set_backend(nullptr);
    sounds.set_loader(nullptr);
}

// A small video with a WAV sound track through the real decoder, the SDL renderer on the offscreen driver
// and the mixer on the disk driver, in real time.
TEST(AviPlayerEndToEndTest, PlaysToTheLastPictureAndTheSoundReachesTheDisk) {
    TempDir dir("velkoran-avi-e2e");
    velkoran::test::AviSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.fps = 5;  // 200 ms a picture: a tick would have to stall that long to skip one
    spec.frames = 4;
    std::filesystem::create_directories(dir / "Data" / "Video");
    ASSERT_TRUE(velkoran::test::write_avi(dir / "Data" / "Video" / "Intro.avi", spec));
    const std::vector<std::uint8_t> wav = tone_wav(52920);  // 1.2 s, longer than the pictures
    const std::filesystem::path sound_file = dir / "Sound" / "Intro.wav";
    dir.write("Sound/Intro.wav", std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
    const std::filesystem::path disk_file = dir / "mixed.raw";

    velkoran::test::EnvGuard driver("SDL_AUDIODRIVER", "disk");
    velkoran::test::EnvGuard output("SDL_DISKAUDIOFILE", disk_file.string());
    velkoran::test::EnvGuard plain_surface("SDL_FRAMEBUFFER_ACCELERATION", "0");
    velkoran::MixerAudioBackend mixer;
    if (!mixer.init(true, 44100, 8)) GTEST_SKIP() << "SDL's disk audio driver is not available";
    velkoran::SdlGraphicsBackend graphics;
    if (!graphics.create_window("Velkoran video", 320, 240, "software")) {
        mixer.shutdown();
        GTEST_SKIP() << "no window on the offscreen video driver: " << SDL_GetError();
    }

    SoundManager& sounds = SoundManager::instance();
    sounds.set_backend(&mixer);
    sounds.set_loader([&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
        const auto path = find_loose_file(dir.path(), name);
        return path ? read_file_bytes(*path) : std::nullopt;
    });
    AviPlayer player(sounds);
    player.set_game_dir(dir.path());
    player.set_graphics(&graphics);

    // The sound is the clock, and a tick shows the picture that belongs to it: one starved of the processor
    // for the whole of the last picture's time (a busy machine) rightly drops that picture as late. Such a
    // run says nothing of the last picture, and the video plays again. The test reads the clock before and
    // after every tick, so it knows the clock each tick read lay between them.
    const double frame_ms = 1000.0 / spec.fps;
    const auto picture_from_ms = [&](int index) { return (index - 0.5) * frame_ms - AviPlayer::kLeadMs; };
    const double last_from_ms = picture_from_ms(spec.frames - 1);
    const double last_until_ms = picture_from_ms(spec.frames);
    constexpr int kPlays = 8;
    int last_index = -1;
    bool last_missed = true;
    for (int play = 1; play <= kPlays && last_missed; ++play) {
        sounds.stop_all();
        sounds.reap_finished();
        ASSERT_TRUE(player.start("video\\intro.AVI", "sound\\intro.wav"));
        const std::string clock = player.sound_name();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        last_index = -1;
        int shown_by_ms = -1;   // the clock after the last tick that showed a picture
        int ended_from_ms = -1;  // the clock before the tick that ended the video
        for (;;) {
            const int before_ms = sounds.position_ms(clock);
            const bool playing = player.tick();
            const int after_ms = sounds.position_ms(clock);
            if (!playing) {
                ended_from_ms = before_ms;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            last_index = player.picture_index();
            shown_by_ms = after_ms;
            sounds.reap_finished();
        }
        last_missed = player.playing() == false && last_index != spec.frames - 1 && shown_by_ms < last_from_ms &&
                      ended_from_ms >= last_until_ms;
        if (last_missed) {
            std::cout << "play " << play << ": no tick within the last picture's time (a tick at "
                      << shown_by_ms << " ms, the next at " << ended_from_ms << " ms): played again\n";
        }
    }
    if (last_missed) {
        sounds.stop_all();
        sounds.set_backend(nullptr);
        sounds.set_loader(nullptr);
        mixer.shutdown();
        graphics.destroy_window();
        GTEST_SKIP() << "every play had its ticks starved past the last picture's time";
    }
    EXPECT_FALSE(player.playing()) << "the video ended by itself";
    EXPECT_EQ(last_index, spec.frames - 1) << "the last picture shown is the last frame";
    ASSERT_TRUE(player.frame_ready());
    const int last_grey = velkoran::test::grey_level(spec.frames - 1);
    const std::vector<std::uint8_t>& frame = player.frame();
    ASSERT_EQ(frame.size(), 64u * 48u * 4u);
    EXPECT_NEAR(frame[(24 * 64 + 32) * 4 + 1], last_grey, 3);

    // What the window shows: the picture centred in black.
    std::vector<std::uint32_t> shown(320 * 240);
    ASSERT_TRUE(graphics.read_pixels(nullptr, shown.data(), 320 * 4)) << SDL_GetError();
    EXPECT_NEAR(static_cast<int>((shown[(120 * 320 + 160)] >> 8) & 0xFF), last_grey, 3);
    EXPECT_EQ(shown[10 * 320 + 10] & 0xFFFFFF, 0u);

    // The sound track was mixed into the disk driver's file: it holds more than silence.
    sounds.stop_all();
    sounds.set_backend(nullptr);
    sounds.set_loader(nullptr);
    mixer.shutdown();
    graphics.destroy_window();
    const std::vector<std::int16_t> mixed = velkoran::test::read_s16_file(disk_file);
    ASSERT_GT(mixed.size(), 2048u);
    const int peak = velkoran::test::peak_of(mixed, 1, 0);
    EXPECT_GT(peak, 8000) << "a half-scale tone";
}

}  // namespace
}  // namespace tamrel
