#include "backends/video/kept_avi_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/wait_keeper.h"
#include "support/deadline.h"
#include "support/fake_avi_backend.h"

namespace velkoran::video {
namespace {

using test::FakeAviBackend;

class CountingKeeper final : public WaitKeeper {
  public:
    std::function<bool()> answer;
    int calls = 0;
    bool keep_waiting() override {
        ++calls;
        return answer ? answer() : true;
    }
};

class KeptAviBackendTest : public ::testing::Test {
  protected:
    std::unique_ptr<KeptAviBackend> make() {
        FakeAviBackend::Script script;
        script.frames = 3;
        script.audio_rate = 8000;
        script.audio_piece_samples = 4;
        script.audio_pieces = 2;
        script.door = door_;
        return std::make_unique<KeptAviBackend>(
            PluginPtr<IAviBackend>(std::make_unique<FakeAviBackend>(script, &log_)));
    }

    std::shared_ptr<test::AviDoor> door_ = std::make_shared<test::AviDoor>();
    FakeAviBackend::Log log_;
};

// On the window's thread each call waits on a helper while the keeper answers the window, and gives what
// the decoder gave; on another thread (the soundtrack's feeder) calls run there.
TEST_F(KeptAviBackendTest, CallsOfTheWindowsThreadWaitWhileTheWindowAnswers) {
    test::run_with_deadline(std::chrono::seconds(20), [&] {
        auto video = make();
        CountingKeeper keeper;
        keeper.answer = [&] {
            door_->set_open(true);
            return true;
        };
        {
            const WaitKeeperScope scope(keeper);
            door_->set_open(false);
            VideoInfo info;
            ASSERT_TRUE(video->open("slow.avi", &info));
            EXPECT_EQ(info.width, 8);
            EXPECT_GE(keeper.calls, 1);
            EXPECT_NE(door_->last_thread(), std::this_thread::get_id());
            door_->set_open(false);
            VideoFrame frame;
            ASSERT_TRUE(video->next_frame(true, &frame));
            ASSERT_NE(frame.y, nullptr);
            EXPECT_EQ(frame.y[0], FakeAviBackend::luma(0));
            AudioInfo audio;
            EXPECT_TRUE(video->audio_info(&audio));
            EXPECT_EQ(audio.sample_rate, 8000);
        }
        std::vector<std::int16_t> sound;
        std::thread feeder([&] {
            EXPECT_TRUE(video->decode_audio(&sound));
            EXPECT_EQ(door_->last_thread(), std::this_thread::get_id());
        });
        feeder.join();
        EXPECT_EQ(sound, (std::vector<std::int16_t>{0, 1, 2, 3}));
        EXPECT_EQ(log_.opened, (std::vector<std::string>{"slow.avi"}));
    });
}

// The game is left while a call waits: the call answers as the video's end at once, and so does every
// later one, on any thread; the decoder goes only once the waiting call has ended on its own.
TEST_F(KeptAviBackendTest, AGivenUpCallEndsTheVideoAndTheDecoderGoesAfterIt) {
    test::run_with_deadline(std::chrono::seconds(20), [&] {
        auto video = make();
        ASSERT_TRUE(video->open("slow.avi", nullptr));
        CountingKeeper keeper;
        keeper.answer = [] { return false; };
        {
            const WaitKeeperScope scope(keeper);
            door_->set_open(false);
            EXPECT_FALSE(video->next_frame(true, nullptr));
            EXPECT_EQ(door_->waiting(), 1) << "the call still waits";
        }
        EXPECT_FALSE(video->next_frame(true, nullptr));
        std::thread feeder([&] { EXPECT_FALSE(video->decode_audio(nullptr)); });
        feeder.join();
        AudioInfo audio{1, 1, true};
        EXPECT_FALSE(video->audio_info(&audio));
        EXPECT_FALSE(audio.has_audio);
        video->close();
        video.reset();
        EXPECT_FALSE(door_->decoder_gone) << "the waiting call still has it";
        door_->set_open(true);
        EXPECT_TRUE(test::poll_until([&] { return door_->decoder_gone.load(); }));
    });
}

}  // namespace
}  // namespace velkoran::video
