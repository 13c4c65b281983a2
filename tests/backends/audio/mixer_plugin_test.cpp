#include "backends/audio/mixer_plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "format_writers/audio_signals.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"
#include "support/deadline.h"
#include "support/log_recorder.h"
#include "support/ogg_vorbis_writer.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

using test::LogRecorder;

class MixerPluginTest : public ::testing::Test {
  protected:
    ~MixerPluginTest() override { set_plugin_folders_for_testing({}); }
};

// The program's sound goes through the plugin, loaded at the first use rather than at init: the clips it
// opens play on the plugin's mixer, and the plugin's own lines reach the program's log.
TEST_F(MixerPluginTest, PlaysThroughThePluginLoadedAtTheFirstUse) {
    LogRecorder log;
    MixerPluginAudioBackend backend;
    ASSERT_TRUE(backend.init(false, 22050, 4)) << log.dump();
    EXPECT_TRUE(backend.is_initialized());
    backend.update();
    EXPECT_EQ(backend.loaded(), nullptr) << "nothing is loaded or opened before a sound needs it";

    const std::vector<std::uint8_t> ogg =
        test::write_ogg_vorbis(test::sine_wave(22050, 1, 22050, 440.0), 1, 22050);
    AudioClip* clip =
        backend.open_clip(ogg.data(), static_cast<std::uint32_t>(ogg.size()), false, nullptr, nullptr);
    ASSERT_NE(clip, nullptr) << log.dump();
    ASSERT_NE(backend.loaded(), nullptr);
    EXPECT_TRUE(backend.loaded()->is_initialized());
    EXPECT_EQ(log.count_starting_with(LogLevel::Info, "MixerAudioBackend: initialized"), 1) << log.dump();
    EXPECT_NE(backend.description(), "disabled");
    EXPECT_NEAR(backend.length_ms(clip), 1000, 5);
    const int voice = backend.play(clip, 255);
    EXPECT_NE(voice, 0);
    EXPECT_TRUE(backend.is_playing(voice));
    backend.close_clip(clip);
    backend.shutdown();
    EXPECT_FALSE(backend.is_initialized());

    // Started again after a shutdown, at its next use.
    ASSERT_TRUE(backend.init(false, 22050, 4));
    EXPECT_FALSE(backend.loaded()->is_initialized());
    EXPECT_NE(backend.description(), "disabled");
    EXPECT_TRUE(backend.loaded()->is_initialized());
}

// A game's first sound may come from the thread that carries its script work (an engine call of its
// scripts): the plugin loads and the output opens there, and the sound plays.
TEST_F(MixerPluginTest, TheFirstSoundOfAnotherThreadOpensTheOutput) {
    LogRecorder log;
    MixerPluginAudioBackend backend;
    ASSERT_TRUE(backend.init(false, 22050, 4));
    const std::vector<std::uint8_t> ogg =
        test::write_ogg_vorbis(test::sine_wave(22050, 1, 22050, 440.0), 1, 22050);
    int voice = 0;
    AudioClip* clip = nullptr;
    test::run_with_deadline(std::chrono::seconds(30), [&] {
        std::thread script_work([&] {
            clip = backend.open_clip(ogg.data(), static_cast<std::uint32_t>(ogg.size()), false, nullptr,
                                     nullptr);
            if (clip != nullptr) voice = backend.play(clip, 255);
        });
        script_work.join();
    });
    EXPECT_NE(voice, 0) << log.dump();
    EXPECT_TRUE(backend.is_playing(voice));
    EXPECT_EQ(log.count_starting_with(LogLevel::Info, "MixerAudioBackend: initialized"), 1) << log.dump();
    if (clip != nullptr) backend.close_clip(clip);
    backend.shutdown();
}

// Without the plugin the sound is off: one line says why, and every use is the neutral answer.
TEST_F(MixerPluginTest, WithoutThePluginTheSoundIsOff) {
    const test::TempDir empty("velkoran-no-mixer");
    set_plugin_folders_for_testing({empty.path()});
    LogRecorder log;
    MixerPluginAudioBackend backend;
    backend.init(true, 44100, 16);
    const std::uint8_t bytes[] = {'O', 'g', 'g', 'S'};
    EXPECT_EQ(backend.open_clip(bytes, sizeof bytes, false, nullptr, nullptr), nullptr);
    EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "plugins: velkoran-mixer cannot be loaded"), 1)
        << log.dump();
    EXPECT_GE(log.find(LogLevel::Warning, "): sound off"), 0) << log.dump();
    EXPECT_FALSE(backend.is_initialized());
    EXPECT_EQ(backend.description(), "disabled");
    backend.init(true, 44100, 16);
    EXPECT_EQ(backend.open_clip(bytes, sizeof bytes, false, nullptr, nullptr), nullptr);
    EXPECT_EQ(backend.play(nullptr, 255), 0);
    EXPECT_FALSE(backend.is_playing(1));
    EXPECT_EQ(backend.position_ms(nullptr, 1), -1);
    backend.update();
    backend.shutdown();
    EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "plugins:"), 1) << "said once\n" << log.dump();
}

}  // namespace
}  // namespace velkoran
