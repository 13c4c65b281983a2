#pragma once

// A small world for animation tests: a game folder with a 14-chunk mult over two sprites and a few
// sounds (one with a lip-sync trailer), its resource manager, a scene registry holding the sprites, and
// the process-wide sound manager on a backend the test chooses, with a scripted clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engines/tamrel/media/lipsync.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/script/dialog/dialog_script_host.h"
#include "engines/tamrel/world/anim_object.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/visible_object.h"
#include "format_writers/audio_signals.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/lipsync_trailer_writer.h"
#include "format_writers/mult_writer.h"
#include "format_writers/wav_writer.h"
#include "support/fake_audio_backend.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel::test {

using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;

inline constexpr const char* kWalkMult = "Anim\\walk.mult";
inline constexpr std::int32_t kWalkChunks = 14;

// Chunk k: sprite "left" k pixels wide, sprite "right" k + 20 wide, then a plain entry "num" whose first
// text is the chunk's number times 3 ("42" in chunk 14); chunk 2 adds a link to chunk 14's number.
inline MultFileWriter walk_mult() {
    MultFileWriter mult;
    mult.set_color(1, 0, 0, 255, 255);
    for (std::int32_t k = 1; k <= kWalkChunks; ++k) {
        const std::int32_t chunk = mult.add_chunk();
        mult.add_entry(chunk, MultEntrySpec::sprite("left", k, 4));
        mult.add_entry(chunk, MultEntrySpec::sprite("right", k + 20, 4));
        mult.add_entry(chunk, MultEntrySpec::plain("num", {std::to_string(k * 3)}));
    }
    mult.add_entry(2, MultEntrySpec::link("num", 14, 2));
    return mult;
}

// The walk mult, a mult without chunks ("Anim\\empty.mult") and three sounds: "Sound\\ef_knock.wav",
// "Sound\\ef_loop.wav" and the speech "Sound\\hello.wav", whose mouth is at level 2 for its first 32
// levels (about 370 ms), then at level 0.
inline void add_anim_files(velkoran::test::GameFolderBuilder& game) {
    game.mult(kWalkMult, walk_mult());
    game.mult("Anim\\empty.mult", MultFileWriter());
    const auto tone = velkoran::test::to_s16(velkoran::test::sine_wave(4410, 1, 44100, 440.0));
    game.sound("Sound\\ef_knock.wav", tone);
    game.sound("Sound\\ef_loop.wav", tone);
    std::vector<std::uint8_t> speech = velkoran::test::write_wav(tone, {});
    std::vector<int> levels(64, 0);
    std::fill(levels.begin(), levels.begin() + 32, 2);
    velkoran::test::append_lipsync_trailer(speech, velkoran::test::pack_lipsync_levels(levels));
    game.resource("Sound\\hello.wav", speech);
}

// Records what an animation asks of the script side.
class RecordingDialogHost final : public DialogScriptHost {
  public:
    void call(std::string_view name) override {
        calls.emplace_back(name);
        if (on_call) on_call(name);
    }
    std::vector<std::string> calls;
    std::function<void(std::string_view)> on_call;
};

class AnimWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        add_anim_files(game_);
        game_.write_archives();
        ASSERT_TRUE(resources_.open(game_.dir()));

        ASSERT_TRUE(registry_.add_visible("left", 0, 10, true));
        ASSERT_TRUE(registry_.add_visible("right", 0, 20, true));
        use_backend(&audio_);
        sounds_.set_loader([this](std::string_view name) { return resources_.LoadResource(name); });
        sounds_.set_clock([this] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(audio_.now_ms));
        });
        reset_lipsync_mouth_for_testing();
    }
    void TearDown() override {
        sounds_.stop_all();
        sounds_.set_backend(nullptr);
        sounds_.set_loader(nullptr);
        sounds_.set_clock(nullptr);
    }

    void use_backend(velkoran::IAudioBackend* backend) {
        sounds_.stop_all();
        sounds_.set_backend(backend);
    }

    AnimTickContext context(std::int32_t clock_ms = 0) {
        return AnimTickContext{nullptr, &registry_, &resources_, nullptr, clock_ms};
    }
    void tick(AnimObject& anim, std::uint32_t now, DialogScriptHost* host = nullptr) {
        anim.tick_mult(registry_, resources_, context(static_cast<std::int32_t>(now)), now, host);
    }
    // The chunk a sprite shows (set by the animation through SetObjectMultFrame).
    std::int32_t shown(std::string_view sprite_name) {
        auto* sprite = dynamic_cast<VisibleObject*>(registry_.find(sprite_name));
        return sprite != nullptr ? sprite->chunk : -1;
    }
    // Ends a sound as if it had played out.
    void end_sound(std::string_view name) {
        const int slot = sounds_.find_slot(name);
        ASSERT_GE(slot, 0) << name;
        audio_.end_voice(sounds_.slot(slot).voice);
        sounds_.reap_finished();
    }

    velkoran::test::TempDir dir_{"velkoran-anims"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::LogRecorder log_;
    velkoran::test::FakeAudioBackend audio_;
    ResourceManager resources_;
    SceneRegistry registry_;
    SoundManager& sounds_ = SoundManager::instance();
};

}  // namespace tamrel::test
