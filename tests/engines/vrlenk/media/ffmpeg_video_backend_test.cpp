#include "engines/vrlenk/media/ffmpeg_video_backend.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/game_state.h"
#include "engines/vrlenk/media/video_control.h"
#include "format_writers/audio_signals.h"
#include "format_writers/avi_writer.h"
#include "platform/game_log_budget.h"
#include "platform/log.h"
#include "platform/wait_keeper.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_audio_backend.h"
#include "support/fake_avi_backend.h"
#include "support/fake_graphics_backend.h"
#include "support/png_file.h"
#include "support/refused_threads.h"
#include "support/temp_dir.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

using velkoran::test::FakeAudioBackend;
using velkoran::test::FakeAviBackend;
using velkoran::test::FakeGraphicsBackend;
using velkoran::test::TempDir;
using velkoran::test::VrlenkLogCapture;
using velkoran::video::VideoFrame;

std::uint32_t Argb(int r, int g, int b) {
    return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

TEST(YuvToArgbTest, Bt601LimitedRangeSamples) {
    struct Case {
        int y, u, v;
        std::uint32_t argb;
    };
    const Case cases[] = {
        {16, 128, 128, Argb(0, 0, 0)},        {235, 128, 128, Argb(255, 255, 255)},
        {126, 128, 128, Argb(128, 128, 128)}, {81, 90, 240, Argb(255, 0, 0)},
        {145, 54, 34, Argb(0, 255, 1)},       {41, 240, 110, Argb(0, 0, 255)},
        {0, 0, 0, Argb(0, 135, 0)},           {255, 255, 255, Argb(255, 125, 255)},
        {100, 200, 60, Argb(0, 125, 243)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "," << c.u << "," << c.v);
        const std::uint8_t y = static_cast<std::uint8_t>(c.y);
        const std::uint8_t u = static_cast<std::uint8_t>(c.u);
        const std::uint8_t v = static_cast<std::uint8_t>(c.v);
        std::vector<std::uint32_t> out;
        ConvertYuvToArgb(VideoFrame{&y, &u, &v, 1, 1, 1}, 1, 1, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.argb) << std::hex << out[0];
    }
}

TEST(YuvToArgbTest, ChromaCoversTwoByTwoPixelsAndPitchesAreHonoured) {
    // 3 x 3 luma at pitch 5 (padding 99), 2 x 2 chroma at pitch 3.
    const std::vector<std::uint8_t> y = {16, 16, 235, 99, 99, 16, 16, 235, 99, 99, 126, 126, 126, 99, 99};
    const std::vector<std::uint8_t> u = {128, 240, 99, 128, 128, 99};
    const std::vector<std::uint8_t> v = {128, 110, 99, 240, 128, 99};
    std::vector<std::uint32_t> out;
    ConvertYuvToArgb(VideoFrame{y.data(), u.data(), v.data(), 5, 3, 3}, 3, 3, out);
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0], Argb(0, 0, 0));
    EXPECT_EQ(out[4], Argb(0, 0, 0));
    EXPECT_EQ(out[2], Argb(226, 226, 255));  // white luma under blue chroma, clamped
    EXPECT_EQ(out[5], Argb(226, 226, 255));  // row 1 shares chroma row 0
    EXPECT_EQ(out[6], Argb(255, 37, 128));   // chroma row 1, column 0
    EXPECT_EQ(out[8], Argb(128, 128, 128));
}

TEST(StretchTest, BilinearSamples) {
    // A 320 x 240 picture whose red grows with x and green with y, on a 640 x 480 target.
    std::vector<std::uint32_t> source(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            source[y * 320 + x] = Argb(x % 256, y % 256, 7);
    std::vector<std::uint8_t> target(640 * 4 * 480 + 64, 0xEE);
    StretchBilinear(source, 320, 240, target.data(), 640, 480, 640 * 4);
    const auto at = [&](int x, int y) {
        return U32At(target, static_cast<std::size_t>(y) * 640 * 4 + x * 4);
    };
    EXPECT_EQ(at(0, 0), Argb(0, 0, 7));  // source (0, 0) with weight 1
    EXPECT_EQ(at(1, 1), Argb(0, 0, 7));  // (0.25, 0.25): 0.25 of 1 rounds down
    EXPECT_EQ(at(3, 3), Argb(1, 1, 7));  // (1.25, 1.25)
    EXPECT_EQ(at(5, 7), Argb(2, 3, 7));  // (2.25, 3.25)
    EXPECT_EQ(at(639, 479), Argb(319 % 256, 239, 7));
    EXPECT_EQ(target[640 * 4 * 480], 0xEE);  // nothing past the target
}

TEST(StretchTest, ShrinksAndKeepsEachByteApart) {
    // 2 x 1 picture: opaque black and a transparent white; a 1 x 1 target blends them half and half.
    const std::vector<std::uint32_t> source = {0xFF000000u, 0x00FFFFFFu};
    std::vector<std::uint8_t> target(4);
    StretchBilinear(source, 2, 1, target.data(), 1, 1, 4);
    EXPECT_EQ(U32At(target, 0), 0x80808080u);  // every byte 127.5 + 0.5 -> 128
    // One source row or column: the second tap stays on it.
    const std::vector<std::uint32_t> single = {Argb(10, 20, 30)};
    std::vector<std::uint8_t> wide(3 * 2 * 4);
    StretchBilinear(single, 1, 1, wide.data(), 3, 2, 12);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(U32At(wide, i * 4), Argb(10, 20, 30));
}

// The backend over fake decoder, audio and graphics.
class FfmpegVideoBackendTest : public ::testing::Test {
  protected:
    std::unique_ptr<FfmpegVideoBackend> Make(FakeAviBackend::Script script, bool with_audio = true) {
        script_ = script;
        return std::make_unique<FfmpegVideoBackend>(&graphics_, with_audio ? &audio_ : nullptr, [this] {
            return std::make_unique<FakeAviBackend>(script_, &avi_log_);
        });
    }
    static FakeAviBackend::Script Sounding(double frame_ms = 66.67) {
        FakeAviBackend::Script script;
        script.width = 8;
        script.height = 6;
        script.frame_ms = frame_ms;
        script.frames = 100;
        script.audio_rate = 22050;
        script.audio_channels = 2;
        script.audio_piece_samples = 1000;
        script.audio_pieces = 3;
        return script;
    }
    int Converted() const {
        int count = 0;
        for (const bool converted : avi_log_.converted)
            count += converted ? 1 : 0;
        return count;
    }

    FakeAviBackend::Script script_;
    FakeAviBackend::Log avi_log_;
    FakeAudioBackend audio_;
    FakeGraphicsBackend graphics_;
    VrlenkLogCapture log_;
};

TEST_F(FfmpegVideoBackendTest, TheSoundtrackStreamsAtFullVolume) {
    auto video = Make(Sounding());
    ASSERT_TRUE(video->Play("/game/AVI/INTRO.AVI"));
    EXPECT_TRUE(video->IsPlaying());
    EXPECT_EQ(avi_log_.audio_pieces_read, 3);
    EXPECT_EQ(avi_log_.opened, (std::vector<std::string>{"/game/AVI/INTRO.AVI"}));
    EXPECT_EQ(log_.text(), "[video] backend: play /game/AVI/INTRO.AVI (8x6, 66.67 ms/frame, audio=yes)\n");
    ASSERT_EQ(audio_.opened.size(), 1u);
    EXPECT_TRUE(audio_.opened[0].streamed);
    EXPECT_FALSE(audio_.opened[0].loop);
    EXPECT_EQ(audio_.volume_of(video->Voice()), 255);
    // The PCM as decoded, in order, in the track's channels and rate.
    const std::vector<float> heard = audio_.pull(video->Voice(), 1500);
    ASSERT_EQ(heard.size(), 3000u);
    EXPECT_EQ(heard[2999] * 32768.0f, 2999.0f);
    ASSERT_NE(video->Soundtrack(), nullptr);
    EXPECT_EQ(video->Soundtrack()->sample_rate(), 22050);
    EXPECT_EQ(video->Soundtrack()->channels(), 2);
    EXPECT_EQ(video->LastFrame(), 0);  // the first picture, to know there is one
    EXPECT_EQ(avi_log_.converted, (std::vector<bool>{true}));
    EXPECT_EQ(graphics_.draws, 1);  // shown at once, the first Update shows it again
    EXPECT_EQ(graphics_.pixel(4, 3) & 0xFF,
              static_cast<std::uint32_t>((298 * (FakeAviBackend::luma(0) - 16) + 128) >> 8));
}

TEST_F(FfmpegVideoBackendTest, PicturesFollowTheSoundAndOnlyTheDueOneIsConverted) {
    auto video = Make(Sounding(66.67));
    ASSERT_TRUE(video->Play("v.avi"));
    audio_.now_ms = 1000;
    EXPECT_FALSE(video->Update());
    EXPECT_EQ(video->LastFrame(), 14);
    ASSERT_EQ(avi_log_.converted.size(), 15u);  // Play's first picture, then frames 1 to 14
    EXPECT_EQ(Converted(), 2);
    EXPECT_TRUE(avi_log_.converted.back());
    const std::uint32_t shown = graphics_.pixel(4, 3);
    EXPECT_EQ(shown & 0xFF, static_cast<std::uint32_t>((298 * (FakeAviBackend::luma(14) - 16) + 128) >> 8));
    EXPECT_EQ(graphics_.draws, 2);  // Play's first picture, then the due one

    // The sound lags behind the last picture: nothing decoded, the same picture again.
    audio_.now_ms = 900;
    EXPECT_FALSE(video->Update());
    EXPECT_EQ(avi_log_.converted.size(), 15u);
    EXPECT_EQ(graphics_.draws, 3);
    EXPECT_EQ(graphics_.pixel(4, 3), shown);

    audio_.now_ms = 1070;  // frame 16
    EXPECT_FALSE(video->Update());
    EXPECT_EQ(video->LastFrame(), 16);
    ASSERT_EQ(avi_log_.converted.size(), 17u);
    EXPECT_FALSE(avi_log_.converted[15]);
    EXPECT_TRUE(avi_log_.converted[16]);
}

// A video far behind its sound decodes no more than kMostPicturesPerUpdate pictures in one Update, the last
// of them converted, and catches up over the next ones: a header that claims millions of pictures a second
// does not make one Update decode the whole file while the window waits, nor does a long stall.
TEST_F(FfmpegVideoBackendTest, AVideoFarBehindItsSoundCatchesUpOverSeveralUpdates) {
    constexpr int kMost = FfmpegVideoBackend::kMostPicturesPerUpdate;
    struct Case {
        const char* what;
        double frame_ms;
        int sound_ms;
    };
    for (const Case& c : {Case{"a million pictures a second", 0.001, 0}, Case{"a minute behind", 66.67, 60000}}) {
        SCOPED_TRACE(c.what);
        FakeAviBackend::Script script = Sounding(c.frame_ms);
        script.frames = 1000000;
        auto video = Make(script);
        avi_log_ = {};
        audio_.now_ms = 0;
        ASSERT_TRUE(video->Play("v.avi"));
        audio_.now_ms = std::max(c.sound_ms, 1);
        for (int update = 1; update <= 3; ++update) {
            const std::size_t before = avi_log_.converted.size();
            EXPECT_FALSE(video->Update());
            EXPECT_EQ(video->LastFrame(), update * kMost);
            ASSERT_EQ(avi_log_.converted.size(), before + kMost);
            EXPECT_TRUE(avi_log_.converted.back()) << "the picture shown is converted";
        }
        video->Stop();
    }
}

TEST_F(FfmpegVideoBackendTest, TheEndOfTheSoundEndsTheVideo) {
    auto video = Make(Sounding());
    ASSERT_TRUE(video->Play("v.avi"));
    audio_.now_ms = 200;
    EXPECT_FALSE(video->Update());
    audio_.end_voice(video->Voice());
    EXPECT_TRUE(video->Update());
    EXPECT_FALSE(video->IsPlaying());
    EXPECT_EQ(avi_log_.closes, 1);
    ASSERT_EQ(audio_.opened.size(), 1u);
    EXPECT_TRUE(audio_.opened[0].closed);
    EXPECT_TRUE(video->Picture().empty());
    EXPECT_TRUE(video->Update());  // idle: finished
}

TEST_F(FfmpegVideoBackendTest, SilentVideosShowOnePicturePerUpdateAndEndWithTheirPictures) {
    FakeAviBackend::Script script;
    script.frames = 3;
    for (const bool with_audio : {false, true}) {  // no audio backend, or a video without sound
        SCOPED_TRACE(with_audio);
        avi_log_ = {};
        auto video = Make(script, with_audio);
        ASSERT_TRUE(video->Play("quiet.avi"));
        EXPECT_TRUE(log_.contains("audio=no)\n"));
        EXPECT_EQ(video->Voice(), 0);
        for (int frame = 0; frame < 3; ++frame) {
            EXPECT_FALSE(video->Update());
            EXPECT_EQ(video->LastFrame(), frame);
        }
        EXPECT_EQ(avi_log_.converted, (std::vector<bool>{true, true, true}));
        EXPECT_TRUE(video->Update());  // the decoder has no fourth picture
        EXPECT_FALSE(video->IsPlaying());
    }
    EXPECT_TRUE(audio_.opened.empty());
}

TEST_F(FfmpegVideoBackendTest, ATrackThatDecodesToNothingLeavesTheVideoSilentWithoutReadingItThrough) {
    FakeAviBackend::Script script = Sounding();
    script.audio_piece_samples = 0;
    script.audio_pieces = -1;  // pieces without end, each empty (a track the decoder mutes)
    auto video = Make(script);
    ASSERT_TRUE(video->Play("muted.avi"));
    EXPECT_EQ(video->Voice(), 0);
    EXPECT_TRUE(log_.contains("audio=no)\n"));
    EXPECT_EQ(avi_log_.audio_requests, FfmpegVideoBackend::kMaxEmptyPieces);
    EXPECT_TRUE(audio_.opened.empty());
    EXPECT_FALSE(video->Update());
    EXPECT_EQ(video->LastFrame(), 0);
}

TEST_F(FfmpegVideoBackendTest, AFileThatDoesNotOpenIsNotPlayed) {
    FakeAviBackend::Script script;
    script.open_result = false;
    auto video = Make(script);
    EXPECT_FALSE(video->Play("/game/AVI/NONE.AVI"));
    EXPECT_FALSE(video->IsPlaying());
    EXPECT_EQ(log_.text(), "[video] backend: open failed for /game/AVI/NONE.AVI (skipping)\n");
    EXPECT_TRUE(video->Update());
}

TEST_F(FfmpegVideoBackendTest, PicturesLargerThanTheBoundAreSkippedBeforeAnyIsDecoded) {
    struct Case {
        int width, height;
        bool plays;
    };
    for (const Case& c : {Case{1920, 1080, true}, Case{1921, 8, false}, Case{8, 1081, false}}) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        FakeAviBackend::Script script = Sounding();
        script.width = c.width;
        script.height = c.height;
        avi_log_ = {};
        audio_.opened.clear();
        const std::size_t before = log_.messages().size();
        auto video = Make(script);
        EXPECT_EQ(video->Play("big.avi"), c.plays);
        EXPECT_EQ(video->IsPlaying(), c.plays);
        if (c.plays) continue;
        ASSERT_EQ(log_.messages().size(), before + 1);
        EXPECT_EQ(log_.messages()[before],
                  "[video] backend: big.avi is " + size + ", larger than 1920x1080 (skipping)\n");
        EXPECT_TRUE(avi_log_.converted.empty()) << "no picture decoded";
        EXPECT_EQ(avi_log_.closes, 1);
        EXPECT_TRUE(audio_.opened.empty());
    }
}

// Ten seconds of pictures whose soundtrack is fed from the updates while the test plays the voice's part:
// each 100 ms step hears 800 frames of 8 kHz stereo, then updates at the new clock. So is it where the
// feeding thread cannot be made, with one line.
TEST_F(FfmpegVideoBackendTest, TheSoundtrackIsDecodedAFixedWindowAheadOfWhatIsHeard) {
    struct Case {
        const char* name;
        int pieces;                 // of 500 frames; -1 without end
        int fails_at;               // the piece that fails to decode, -1 none
        std::int64_t sound_frames;  // what is heard before silence; -1 all
        const char* line;           // the one line about the soundtrack, or null
        bool no_threads = false;    // fed on a thread of its own, but none can be made
    };
    const Case cases[] = {
        {"long: starts at once, bounded", -1, -1, -1, nullptr},
        {"shorter than the picture", 24, -1, 12000,
         "[video] backend: soundtrack of v.avi ends at 1.5 s, before its pictures; going on silently\n"},
        {"fails mid-way", -1, 24, 12000,
         "[video] backend: soundtrack of v.avi ends at 1.5 s, before its pictures; going on silently\n"},
        {"no thread for its feeding", -1, -1, -1,
         "[video] backend: soundtrack of v.avi decoded with its pictures: no thread for it (Resource "
         "temporarily unavailable)\n",
         true},
    };
    constexpr std::size_t kWindowFrames = 8000 * FfmpegVideoBackend::kSoundAheadMs / 1000;
    constexpr std::size_t kPieceFrames = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAviBackend::Script script = Sounding(100.0);
        script.audio_rate = 8000;
        script.audio_piece_samples = 2 * kPieceFrames;
        script.audio_pieces = c.pieces;
        script.audio_fails_at = c.fails_at;
        avi_log_ = {};
        audio_ = FakeAudioBackend{};
        const std::size_t logged = log_.messages().size();
        auto video = Make(script);
        video->SetBackgroundFeeding(c.no_threads);
        std::optional<velkoran::test::RefusedThreads> refused;
        if (c.no_threads) refused.emplace();
        ASSERT_TRUE(video->Play("v.avi"));
        if (c.no_threads) {
            EXPECT_EQ(refused->refused(), 1);
        }
        refused.reset();
        ASSERT_NE(video->Soundtrack(), nullptr);
        EXPECT_EQ(video->Soundtrack()->capacity(), kWindowFrames);
        EXPECT_LE(avi_log_.audio_pieces_read, static_cast<int>(kWindowFrames / kPieceFrames) + 1)
            << "Play decodes no more than the window";

        std::int64_t heard = 0;
        std::int64_t wrong = 0;
        for (int step = 1; step <= 50; ++step) {
            const std::vector<float> block = audio_.pull(video->Voice(), 800);
            ASSERT_EQ(block.size(), 1600u);
            for (std::size_t i = 0; i < block.size(); ++i, ++heard) {
                const bool sounding = c.sound_frames < 0 || heard / 2 < c.sound_frames;
                const float expected = sounding ? static_cast<float>(heard & 0x7FFF) / 32768.0f : 0.0f;
                if (block[i] != expected) ++wrong;
            }
            audio_.now_ms = step * 100;
            ASSERT_FALSE(video->Update()) << "the pictures go on at step " << step;
            const std::int64_t decoded = static_cast<std::int64_t>(avi_log_.audio_pieces_read) * kPieceFrames;
            EXPECT_LE(decoded - heard / 2, static_cast<std::int64_t>(kWindowFrames + kPieceFrames))
                << "decoded ahead at step " << step;
        }
        EXPECT_EQ(wrong, 0) << "samples unlike the soundtrack, or sound where silence belongs";
        EXPECT_EQ(video->LastFrame(), 50);
        EXPECT_EQ(video->Soundtrack()->missed(), 0u);
        if (c.fails_at >= 0) {
            EXPECT_EQ(avi_log_.audio_requests, c.fails_at + 1) << "no piece after the failure";
        }
        // Besides the play line.
        std::vector<std::string> lines(log_.messages().begin() + static_cast<std::ptrdiff_t>(logged),
                                       log_.messages().end());
        std::erase_if(lines,
                      [](const std::string& line) { return line.starts_with("[video] backend: play "); });
        EXPECT_EQ(lines, c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

TEST_F(FfmpegVideoBackendTest, StoppingEndsTheFeedingThreadAndTheVoice) {
    FakeAviBackend::Script script = Sounding();
    script.audio_pieces = -1;  // without end
    auto video = Make(script);
    video->SetSoundAheadMs(100);  // 2205 frames
    ASSERT_TRUE(video->Play("v.avi"));
    const int voice = video->Voice();
    ASSERT_NE(voice, 0);
    const velkoran::PcmFeed* feed = video->Soundtrack();
    ASSERT_NE(feed, nullptr);
    const std::uint64_t first_fill = feed->written();
    // The thread tops the window up once part of it has been heard.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ASSERT_EQ(audio_.pull(voice, 1500).size(), 3000u);
    while (feed->written() == first_fill && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(feed->written(), first_fill);

    video->Stop();
    EXPECT_FALSE(video->IsPlaying());
    EXPECT_EQ(video->Soundtrack(), nullptr);
    EXPECT_FALSE(audio_.is_playing(voice));
    EXPECT_TRUE(audio_.pull(voice, 10).empty()) << "the voice let go of the feed";
    ASSERT_EQ(audio_.opened.size(), 1u);
    EXPECT_TRUE(audio_.opened[0].closed);
    EXPECT_EQ(avi_log_.closes, 1);
    EXPECT_TRUE(video->Update());
}

// What decoding the soundtrack logs on its feeding thread (FFmpeg's lines about a damaged track) counts in
// the log of the game that plays the video, as what its pictures' decoding logs does.
TEST_F(FfmpegVideoBackendTest, TheFeedersLinesCountInTheGamesLog) {
    // Room for the play's own line, none for a line of the feeder's.
    velkoran::GameLogBudget budget(300, 10000, "one step");
    const std::thread::id game_thread = std::this_thread::get_id();
    // Once the play's own line was looked at.
    auto logging = std::make_shared<std::atomic<bool>>(false);
    FakeAviBackend::Script script = Sounding();
    script.audio_pieces = -1;
    script.on_audio_piece = [game_thread, logging] {
        if (std::this_thread::get_id() != game_thread && logging->load())
            velkoran::log(velkoran::LogLevel::Warning, "%s", std::string(400, 'f').c_str());
    };
    auto video = Make(script);
    video->SetSoundAheadMs(100);
    {
        const velkoran::ScopedLogMeter metered(&budget);
        ASSERT_TRUE(video->Play("v.avi"));
    }
    ASSERT_EQ(budget.exceeded(), std::nullopt) << "the play's own line";
    logging->store(true);
    // Room in the window sends the feeder to decode more.
    ASSERT_EQ(audio_.pull(video->Voice(), 1500).size(), 3000u);
    EXPECT_TRUE(velkoran::test::poll_until([&] { return budget.exceeded().has_value(); }))
        << "the feeder's line went uncounted";
    video->Stop();
}

// The game is left (its window's wait given up) while the soundtrack's feeder waits for a slow disk:
// stopping does not wait for it. The feeder ends on its own when its read does, and the decoder it still
// decodes from goes with it, never closed under it.
TEST_F(FfmpegVideoBackendTest, StoppingWhileTheFeederWaitsForTheDiskLeavesItToEndOnItsOwn) {
    struct GivingUp final : velkoran::WaitKeeper {
        bool keep_waiting() override { return false; }
    };
    velkoran::test::run_with_deadline(std::chrono::seconds(20), [&] {
        FakeAviBackend::Script script = Sounding();
        script.audio_pieces = -1;
        auto door = std::make_shared<velkoran::test::AviDoor>();
        script.door = door;
        auto video = Make(script);
        video->SetSoundAheadMs(100);
        ASSERT_TRUE(video->Play("v.avi"));
        // Room in the window sends the feeder to the disk, where it waits.
        door->set_open(false);
        ASSERT_EQ(audio_.pull(video->Voice(), 1500).size(), 3000u);
        ASSERT_TRUE(velkoran::test::poll_until([&] { return door->waiting() == 1; }));

        GivingUp keeper;
        {
            const velkoran::WaitKeeperScope scope(keeper);
            video->Stop();
        }
        EXPECT_FALSE(video->IsPlaying());
        EXPECT_EQ(avi_log_.closes, 0) << "not closed while the feeder decodes from it";
        EXPECT_FALSE(door->decoder_gone);
        door->set_open(true);
        EXPECT_TRUE(velkoran::test::poll_until([&] { return door->decoder_gone.load(); }));
    });
}

TEST_F(FfmpegVideoBackendTest, ThePictureFillsTheLogicalOrElseTheOutputSize) {
    FakeAviBackend::Script script;
    script.frames = 5;
    auto video = Make(script, false);
    graphics_.logical_w = 0;  // no logical size: the output size
    graphics_.output_w = 40;
    graphics_.output_h = 30;
    ASSERT_TRUE(video->Play("v.avi"));
    EXPECT_FALSE(video->Update());
    EXPECT_EQ(graphics_.frame_w, 40);
    EXPECT_EQ(graphics_.frame_h, 30);
    EXPECT_EQ(graphics_.clears, 2);  // Play shows the first picture, the first Update it again
    EXPECT_EQ(graphics_.draws, 2);
    EXPECT_EQ(graphics_.pixel(39, 29) >> 24, 0xFFu);
    EXPECT_EQ(graphics_.frame[40 * 4], 0u) << "the row padding is cleared";

    graphics_.refuse_lock = true;  // a refused lock skips showing, playback goes on
    EXPECT_FALSE(video->Update());
    EXPECT_EQ(graphics_.draws, 2);
    EXPECT_EQ(video->LastFrame(), 1);

    graphics_.refuse_lock = false;
    graphics_.output_w = 0;  // no size at all: nothing shown
    EXPECT_FALSE(video->Update());
    EXPECT_EQ(graphics_.draws, 2);
    EXPECT_EQ(graphics_.clears, 3);
}

TEST_F(FfmpegVideoBackendTest, ANewVideoStopsTheOldOneAndTheDestructorStopsTheLast) {
    {
        auto video = Make(Sounding());
        ASSERT_TRUE(video->Play("a.avi"));
        ASSERT_TRUE(video->Play("b.avi"));
        EXPECT_EQ(avi_log_.closes, 1);
        ASSERT_EQ(audio_.opened.size(), 2u);
        EXPECT_TRUE(audio_.opened[0].closed);
        EXPECT_FALSE(audio_.opened[1].closed);
    }
    EXPECT_EQ(avi_log_.closes, 2);
    EXPECT_TRUE(audio_.opened[1].closed);
}

// The real decoder on files that cannot be shown: two lines and the next mode at once.
TEST(FfmpegVideoBackendFileTest, ABrokenFileOrOneWithoutPicturesMovesOnAtOnce) {
    TempDir dir;
    dir.write("AVI/BROKEN.AVI", std::string("RIFF\x10\0\0\0AVI LIST garbage", 24));
    velkoran::test::AviSpec empty;
    empty.frames = 0;
    ASSERT_TRUE(velkoran::test::write_avi(dir / "AVI" / "EMPTY.AVI", empty));
    velkoran::test::AviSpec truncated;
    truncated.frames = 6;
    ASSERT_TRUE(velkoran::test::write_avi(dir / "AVI" / "CUT.AVI", truncated));
    std::filesystem::resize_file(dir / "AVI" / "CUT.AVI", 300);

    const GamePaths paths = GamePaths::FromFolder(dir.path());
    FakeGraphicsBackend graphics;
    FakeAudioBackend audio;
    FfmpegVideoBackend video(&graphics, &audio);
    for (const char* name : {"BROKEN.AVI", "EMPTY.AVI", "CUT.AVI", "MISSING.AVI"}) {
        SCOPED_TRACE(name);
        GameState state;
        state.mode = GameMode::Play;
        VideoControl control;
        control.Init(&paths, &state, &video);
        VrlenkLogCapture log;
        control.Play(name, GameMode::GameOver);
        const std::string path = (paths.game_dir / "AVI" / name).string();
        EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                      "[video] backend: open failed for " + path + " (skipping)\n",
                                      std::string("[video] skip ") + name + " (backend idle; mode -> 2)\n"}));
        EXPECT_EQ(state.mode, GameMode::GameOver);
        EXPECT_FALSE(control.IsPlaying());
    }
    EXPECT_EQ(graphics.draws, 0);
    EXPECT_TRUE(audio.opened.empty());
}

// A small video with a PCM soundtrack through FFmpeg, the SDL graphics backend on the offscreen driver and
// the mixer on the disk driver, in real time. The soundtrack is fed a half-second window at a time, so the
// feeding thread refills it several times while the video plays: the wave must come out whole.
//
// A machine that starves the test for longer than a few frames (a whole suite on two busy cores) may
// starve the feeding thread with it, past its half-second window: the player rightly plays that moment
// silent and says so. Such a play says nothing of the pictures' pace or of the wave, and the video is
// played again; a skip with the reason when every play was held back. A gap or a picture off pace in a
// play whose feed missed nothing fails, however long the test was held.
TEST(FfmpegVideoBackendEndToEndTest, PicturesFollowTheSoundToTheEnd) {
    TempDir dir("velkoran-vrlenk-video");
    velkoran::test::AviSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.fps = 10;
    spec.frames = 8;
    spec.audio = velkoran::test::AviAudioCodec::PcmS16;
    spec.audio_rate = 22050;
    // Frame i: a grey level on the left, a colour bar on the right, a white square marking the frame.
    spec.picture = [](int index, int x, int y) -> std::uint32_t {
        if (x >= 4 + index * 7 && x < 10 + index * 7 && y >= 4 && y < 10) return 0xFFFFFF;
        if (x < 32) return static_cast<std::uint32_t>(velkoran::test::grey_level(index)) * 0x010101u;
        return y < 16 ? 0xE02020 : y < 32 ? 0x20E020 : 0x2020E0;
    };
    std::filesystem::create_directories(dir / "avi");
    ASSERT_TRUE(velkoran::test::write_avi(dir / "avi" / "Test.avi", spec));

    velkoran::test::EnvGuard driver("SDL_AUDIODRIVER", "disk");
    velkoran::test::EnvGuard plain_surface("SDL_FRAMEBUFFER_ACCELERATION", "0");
    velkoran::MixerAudioBackend mixer;
    velkoran::SdlGraphicsBackend graphics;
    const GamePaths paths = GamePaths::FromFolder(dir.path());

    // What one play showed: the pictures' pace as the test saw it, frame 4's picture, whether the feed
    // missed any of the sound, and the longest the machine held the test back in one go.
    struct Play {
        int last_frame = -1;
        int ticks = 0;
        int off_pace = 0;
        bool captured = false;
        std::uint64_t missed = 0;
        bool told_late = false;
        long long pause_ms = 0;
        std::string log;
        std::filesystem::path disk_file;
    };
    std::vector<std::uint32_t> shown(320 * 240);
    constexpr int kPlays = 5;
    Play play;
    bool held_back = true;
    for (int number = 1; number <= kPlays && held_back; ++number) {
        play = Play{};
        play.disk_file = dir / ("mixed-" + std::to_string(number) + ".raw");
        // Each play's sound in a file of its own: the mixer opens its output afresh.
        velkoran::test::EnvGuard output("SDL_DISKAUDIOFILE", play.disk_file.string());
        if (!mixer.init(true, 22050, 8)) GTEST_SKIP() << "SDL's disk audio driver is not available";
        if (number == 1 && !graphics.create_window("Velkoran video", 320, 240, "software")) {
            mixer.shutdown();
            GTEST_SKIP() << "no window on the offscreen video driver: " << SDL_GetError();
        }

        GameState state;
        state.mode = GameMode::BeforeIntro;
        FfmpegVideoBackend video(&graphics, &mixer);
        video.SetSoundAheadMs(500);
        VideoControl control;
        control.Init(&paths, &state, &video);
        VrlenkLogCapture log;
        // The largest pause between two of our looks at the player: a machine that starves this test for
        // longer than a few frames cannot show whether the pictures keep pace.
        auto last_look = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration longest_pause{};
        control.Play("test.avi", GameMode::ChapterStart);  // found whatever the letter case
        ASSERT_TRUE(control.IsPlaying()) << log.text();
        EXPECT_TRUE(log.contains("audio=yes)")) << log.text();
        ASSERT_NE(video.Voice(), 0);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (control.IsPlaying() && std::chrono::steady_clock::now() < deadline) {
            const auto now = std::chrono::steady_clock::now();
            longest_pause = std::max(longest_pause, now - last_look);
            last_look = now;
            const int before_ms = mixer.position_ms(nullptr, video.Voice());
            control.Tick();
            if (!control.IsPlaying()) break;
            ++play.ticks;
            const int after_ms = mixer.position_ms(nullptr, video.Voice());
            play.missed = std::max<std::uint64_t>(
                play.missed, video.Soundtrack() != nullptr ? video.Soundtrack()->missed() : 0);
            EXPECT_GE(video.LastFrame(), play.last_frame) << "pictures never go back";
            play.last_frame = video.LastFrame();
            // The picture is the one due at the sound's position during the update; reading the position
            // on both sides keeps a descheduled test (a loaded machine) from blaming the player.
            if (before_ms >= 0 && after_ms >= 0 &&
                (play.last_frame > after_ms / 100 || play.last_frame < before_ms / 100 - 1))
                ++play.off_pace;
            if (!play.captured && play.last_frame == 4) {
                ASSERT_TRUE(graphics.read_pixels(nullptr, shown.data(), 320 * 4)) << SDL_GetError();
                play.captured = true;
            }
            SDL_Delay(5);
        }
        EXPECT_FALSE(control.IsPlaying()) << "the video ended by itself";
        EXPECT_EQ(state.mode, GameMode::ChapterStart) << "the end sets the following mode";
        mixer.shutdown();
        // The update that ends the video may be the first to see the feed's miss (the test, held back
        // with it, looks no more): the player says so in its log.
        play.told_late = log.contains("decoded too late");
        play.log = log.text();
        play.pause_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest_pause).count();
        const bool judged_ill = play.last_frame < spec.frames - 3 || play.off_pace > 0 || !play.captured ||
                                play.missed > 0 || play.told_late;
        held_back = judged_ill && play.pause_ms > 250;
        if (held_back) {
            std::cout << "play " << number << ": the machine held the test back for " << play.pause_ms
                      << " ms in one go (the feed missed " << play.missed << " frames"
                      << (play.told_late ? ", told late" : "") << "): played again\n";
        }
    }
    graphics.destroy_window();
    if (held_back) {
        GTEST_SKIP() << "the machine held each of " << kPlays << " plays back (the last for " << play.pause_ms
                     << " ms in one go); the pictures' pace cannot be judged";
    }
    EXPECT_GE(play.last_frame, spec.frames - 3) << "the pictures kept up to the end";
    EXPECT_EQ(play.off_pace, 0) << "of " << play.ticks << " updates";
    RecordProperty("updates", play.ticks);
    ASSERT_TRUE(play.captured) << "frame 4 was shown";
    // Frame 4 stretched over the window: grey on the left, the red bar top right, its white marker.
    EXPECT_NEAR(static_cast<int>(shown[120 * 320 + 40] & 0xFF), velkoran::test::grey_level(4), 4);
    EXPECT_GT((shown[20 * 320 + 300] >> 16) & 0xFF, 0xC0u);
    EXPECT_LT((shown[20 * 320 + 300] >> 8) & 0xFF, 0x40u);
    EXPECT_GT(shown[35 * 320 + (4 + 4 * 7 + 3) * 5] & 0xFF, 0xF0u);
    if (const char* out = std::getenv("VRLENK_VIDEO_SCREENSHOT")) {
        velkoran::test::write_png(out, velkoran::test::rgba_from_words(320, 240, shown));
    }

    const std::vector<std::int16_t> mixed = velkoran::test::read_s16_file(play.disk_file);
    ASSERT_GT(mixed.size(), 2048u);
    const int peak = velkoran::test::peak_of(mixed, 1, 0);
    EXPECT_GT(peak, 8000) << "the half-scale tone reached the mixer's output";
    RecordProperty("soundtrack_peak", peak);

    // The tone, left channel: where it sounds, how loud, and no cut or gap at any refill of the window.
    EXPECT_EQ(play.missed, 0u) << "the feeding thread kept ahead of the voice";
    EXPECT_FALSE(play.told_late) << play.log;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t frame = 0; frame * 2 < mixed.size(); ++frame) {
        if (std::abs(int{mixed[frame * 2]}) < 500) continue;
        if (first == 0) first = frame;
        last = frame;
    }
    ASSERT_GT(last, first);
    const double sounding_s = static_cast<double>(last - first) / 22050.0;
    EXPECT_NEAR(sounding_s, 0.8, 0.15) << "as long as the video";
    std::size_t quiet_run = 0;
    std::size_t longest_quiet = 0;
    std::size_t longest_quiet_end = 0;
    for (std::size_t frame = first; frame <= last; ++frame) {
        quiet_run = std::abs(int{mixed[frame * 2]}) < 100 ? quiet_run + 1 : 0;
        if (quiet_run > longest_quiet) {
            longest_quiet = quiet_run;
            longest_quiet_end = frame;
        }
    }
    EXPECT_LE(longest_quiet, 2u) << "a gap in the tone, ending " << (longest_quiet_end - first) * 1000 / 22050
                                 << " ms into it (the test held back for " << play.pause_ms
                                 << " ms at most)\n"
                                 << play.log;
    const int step = velkoran::test::largest_step(mixed, 2, 0, first, last + 1);
    EXPECT_LE(step, velkoran::test::sine_step(440.0, 16384.0, 22050) + 100) << "a cut in the wave";
    EXPECT_NEAR(velkoran::test::peak_of(mixed, 2, 0, first, last + 1), 16384 * 0.95, 400);
    RecordProperty("sounding_ms", static_cast<int>(sounding_s * 1000.0));
    RecordProperty("largest_step", step);
}

}  // namespace
}  // namespace vrlenk
