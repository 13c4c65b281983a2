// A scene's script from its quest file to its last instruction: the entry rule runs, waits for an object's
// animation, waits again for a wave started together with the next animation, and finishes once the audio
// backend reports the wave ended. The parts are joined as the gameplay joins them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engines/vrlenk/media/platform_audio_backend.h"
#include "engines/vrlenk/media/sound_service.h"
#include "engines/vrlenk/script/script_functions.h"
#include "engines/vrlenk/script/script_sync.h"
#include "engines/vrlenk/script/script_vm.h"
#include "engines/vrlenk/world/object_animator.h"
#include "engines/vrlenk/world/scene_builder.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_res_writer.h"
#include "format_writers/vrlenk_script_assembler.h"
#include "support/fake_audio_backend.h"
#include "support/memory_file_system.h"
#include "support/vrlenk_scene_fixture.h"

namespace vrlenk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velkoran::test::AnimStreamWriter;
using velkoran::test::res_entry;

constexpr const char* kResPath = "/game/SC1_1.RES";
constexpr std::uint32_t kStillResource = 0;
constexpr std::uint32_t kFirstAnimation = 1;
constexpr std::uint32_t kWave = 2;
constexpr std::uint32_t kSecondAnimation = 3;
constexpr int kFirstFrames = 4;
constexpr int kSecondFrames = 6;

Bytes Animation(int frames, std::uint32_t seed) {
    AnimStreamWriter stream;
    for (int f = 0; f < frames; ++f)
        stream.inline_frame(velkoran::test::write_indexed_rle_sprite(
            velkoran::test::random_rle_picture(20, 10, seed + static_cast<std::uint32_t>(f), 256)));
    stream.end(static_cast<std::uint32_t>(frames));
    return velkoran::test::paletted_resource(velkoran::test::test_palette_555(), stream.bytes());
}

struct ScriptedScene {
    velkoran::test::MemoryFileSystem files;
    velkoran::test::FakeAudioBackend platform;
    PlatformAudioBackend audio{&platform};
    SoundService sounds{&audio, nullptr, files};
    Scene scene;
    SceneLayers layers;
    Hero hero;
    ObjectAnimator animator{scene, &files};
    ScriptVM vm{scene};
    ScriptFunctions functions{scene, hero, vm, ScriptFnHooks{}};
    ScriptSync sync;
    Bytes wave = velkoran::test::pcm_tone(2205, 440.0);
    std::uint16_t entry_rule = 3;

    ScriptedScene() {
        const Bytes still = velkoran::test::paletted_resource(
            velkoran::test::test_palette_555(),
            velkoran::test::write_indexed_rle_sprite(velkoran::test::random_rle_picture(20, 10, 1, 256)));
        files.files[kResPath] = velkoran::test::write_scene_res({
            res_entry(still, kResourceIndexedImage),
            res_entry(Animation(kFirstFrames, 10), kResourceAnimation),
            res_entry(wave, kResourceSound),
            res_entry(Animation(kSecondFrames, 20), kResourceAnimation),
        });

        velkoran::test::QuestSpec quest;
        quest.entry_word = entry_rule;
        for (std::int16_t i = 0; i < 4; ++i)
            quest.objects.push_back(
                velkoran::test::QuestObjectSpec{.resource = static_cast<std::int16_t>(kStillResource),
                                                .key = static_cast<std::int16_t>(10 + i),
                                                .x = static_cast<std::int16_t>(50 * i),
                                                .y = 300,
                                                .flags = kResourceIndexedImage,
                                                .layer = 2});
        quest.rules.resize(10);
        quest.rules[entry_rule] = velkoran::test::QuestRuleSpec{.target = 20};
        velkoran::test::ScriptAssembler code;
        for (int i = 0; i < 20; ++i)
            code.end();
        code.set_flag(1)
            .set_flag(2)
            .show(2)
            .start(kFirstAnimation)  // waits for the animation
            .call(74)
            .start(kWave)             // deferred...
            .start(kSecondAnimation)  // ...and started with this animation: waits for the wave
            .set_flag(3)
            .end();
        quest.code = code.words();
        SceneRecord record = velkoran::test::scene_record_from(
            files.files[kResPath], velkoran::test::write_quest_file(quest), kResPath);
        BuildScene(record, scene, layers);

        vm.call_function = [this](std::uint32_t index) { return functions.Call(static_cast<int>(index)); };
        vm.hooks.object_action = [this](Object& object) { return animator.InitObject(object); };
        vm.hooks.play_wave = [this](std::uint32_t offset, std::uint32_t size) {
            return sounds.PlayScriptWave(scene.res_path, offset, size);
        };
        animator.SetRunScriptHook([this](Object& object, std::int16_t start) {
            return static_cast<std::int16_t>(vm.RunForObject(object, start));
        });

        sync.hooks.resume = [this](int index) {
            vm.status = 0;
            return RunNormal(index);
        };
        sync.hooks.action_done = [this] { return vm.ActionDone(); };
        sync.hooks.finish_action = [this] {
            if (Object* object = vm.ActionObject()) animator.SkipToEnd(*object);
        };
        sync.hooks.wave_done = [this] {
            return audio.ScriptWave() == 0 || !audio.IsPlaying(audio.ScriptWave());
        };
        sync.hooks.stop_wave = [this] { audio.Stop(audio.ScriptWave()); };
        sync.hooks.sync_done = [this] {
            audio.SetScriptWave(0);
            if (!vm.sync_pending) return;
            vm.sync_pending = false;
            if (Object* object = vm.SyncObject()) animator.SkipToEnd(*object);
        };
    }

    // A normal-mode run whose wait is recorded, as the gameplay records it.
    std::int32_t RunNormal(std::int32_t index) {
        const std::int32_t result = vm.Run(index);
        sync.Suspend(vm.status, result);
        return result;
    }

    // One engine frame: the objects step, then the wait is polled.
    void Frame() {
        ++scene.tick;
        animator.Tick();
        sync.Poll();
    }
};

TEST(SceneScriptTest, TheEntryRuleWaitsForItsAnimationAndThenForItsWave) {
    ScriptedScene s;
    const QuestRule* entry = s.vm.FindRule(s.entry_rule);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(s.RunNormal(entry->target), 24);
    EXPECT_EQ(s.vm.status, kWaitObject);
    EXPECT_EQ(s.sync.state, kWaitObject);
    EXPECT_EQ(s.scene.script_flags[1], 1);
    EXPECT_EQ(s.scene.script_flags[2], 1);
    const Object& object = s.scene.objects[2];
    EXPECT_TRUE(object.Active());
    EXPECT_EQ(object.resource, static_cast<std::int16_t>(kFirstAnimation));
    EXPECT_EQ(object.end_frame, kFirstFrames);

    // The animation is ticked to its end; the frame that sees it ended resumes the list.
    int frames = 0;
    while (s.sync.state == kWaitObject && frames < 100) {
        EXPECT_EQ(s.scene.script_flags[3], 0);
        s.Frame();
        ++frames;
    }
    EXPECT_EQ(frames, kFirstFrames - 1);
    EXPECT_EQ(s.sync.resume_index, 27);
    EXPECT_EQ(s.sync.state, kWaitWave);

    // The deferred wave started together with the second animation, on object 2.
    EXPECT_EQ(object.resource, static_cast<std::int16_t>(kSecondAnimation));
    EXPECT_EQ(s.vm.SyncObject(), &s.scene.objects[2]);
    ASSERT_EQ(s.platform.opened.size(), 1u);
    const Bytes& played = s.platform.opened[0].bytes;
    EXPECT_EQ(Bytes(played.end() - static_cast<std::ptrdiff_t>(s.wave.size()), played.end()), s.wave);
    const int handle = s.audio.ScriptWave();
    ASSERT_NE(handle, 0);

    // The wave outlasts the animation: the list waits on.
    for (int i = 0; i < 20; ++i)
        s.Frame();
    EXPECT_EQ(s.sync.state, kWaitWave);
    EXPECT_EQ(s.scene.script_flags[3], 0);
    EXPECT_TRUE(s.scene.objects[2].Ended());

    // The backend reports the wave ended: the next frame finishes the list.
    s.platform.voices[s.audio.VoiceOf(handle)].playing = false;
    s.Frame();
    EXPECT_EQ(s.sync.state, 0);
    EXPECT_EQ(s.sync.resume_result, -1);
    EXPECT_EQ(s.scene.script_flags[3], 1);
    EXPECT_FALSE(s.vm.sync_pending);
    EXPECT_EQ(s.audio.ScriptWave(), 0);
}

TEST(SceneScriptTest, ASkipFinishesTheAnimationAtOnce) {
    ScriptedScene s;
    s.sync.hooks.skip_requested = [] { return true; };
    ASSERT_NE(s.vm.FindRule(s.entry_rule), nullptr);
    ASSERT_EQ(s.RunNormal(s.vm.FindRule(s.entry_rule)->target), 24);
    s.Frame();
    // Skipped to the end of the first animation and resumed in the same frame; the wave is stopped at the
    // next frame.
    EXPECT_EQ(s.sync.state, kWaitWave);
    s.Frame();
    EXPECT_EQ(s.sync.state, 0);
    EXPECT_EQ(s.scene.script_flags[3], 1);
    EXPECT_EQ(s.scene.objects[2].resource, static_cast<std::int16_t>(kSecondAnimation));
    EXPECT_TRUE(s.scene.objects[2].Ended());
}

}  // namespace
}  // namespace vrlenk
