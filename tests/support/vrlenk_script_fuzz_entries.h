#pragma once

// What the fuzz target of the second family's scene scripts does with one input, a quest file: the scene
// built from it (over a fixed RES file of every resource kind), its entry rule run, every rule and every
// interaction's rules found and run, every object's lists run in object mode and the objects stepped, with
// hooks that answer from the input and the waits polled. The fuzzer and the corpus replay in the regular
// suite both call it. Header-only: whoever includes it links velkoran_vrlenk_script.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/scene_files.h"
#include "engines/vrlenk/script/script_functions.h"
#include "engines/vrlenk/script/script_sync.h"
#include "engines/vrlenk/script/script_vm.h"
#include "engines/vrlenk/world/object_animator.h"
#include "engines/vrlenk/world/scene_builder.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_res_writer.h"
#include "support/fuzz_input.h"
#include "support/memory_file_system.h"
#include "support/memory_read_stream.h"
#include "support/vrlenk_data_fuzz_entries.h"

namespace velkoran::test {

inline constexpr const char* kFuzzScriptRes = "/g/SC1_1.RES";

// The RES file the fuzzed quest files play in: an animation, an indexed and a direct still, a streamed
// animation, a sound and a streamed sound.
inline const std::vector<std::uint8_t>& fuzz_vrlenk_script_res() {
    static const std::vector<std::uint8_t> res = [] {
        const std::vector<std::uint8_t> sprite = write_indexed_rle_sprite(random_rle_picture(9, 7, 4, 256));
        AnimStreamWriter stream;
        stream.inline_frame(sprite).inline_frame(sprite).sound_cue(std::vector<std::uint8_t>(30, 2)).end(2);
        std::vector<std::uint8_t> streamed = paletted_resource(test_palette_555(), stream.bytes());
        streamed.resize(700, 0);
        return write_scene_res({
            res_entry(paletted_resource(test_palette_555(), stream.bytes()), 1),
            res_entry(paletted_resource(test_palette_555(), sprite), 3, 2, 30, 40),
            res_entry(write_direct_rle_sprite(random_rle_picture(5, 5, 6, 0x8000)), 4),
            res_entry(streamed, 0x21),
            res_entry(pcm_tone(100, 300.0), 6),
            res_entry(pcm_tone(60, 500.0), 0x26),
        });
    }();
    return res;
}

// Answers of the hooks, taken in turn from the input's bytes after the quest file's fixed part (the zone
// map and whatever follows), or from the whole input when it has none.
class FuzzAnswers {
  public:
    FuzzAnswers(const std::uint8_t* data, std::size_t size) {
        bytes_ = size > vrlenk::kQuestFixedBytes
                     ? std::span<const std::uint8_t>(data + vrlenk::kQuestFixedBytes,
                                                     size - vrlenk::kQuestFixedBytes)
                     : std::span<const std::uint8_t>(data, size);
    }
    std::uint8_t byte() {
        if (bytes_.empty()) return 0;
        return bytes_[at_++ % bytes_.size()];
    }
    bool bit() { return (byte() & 1) != 0; }
    int number() { return byte() | byte() << 8; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

inline void fuzz_vrlenk_script(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_vrlenk_log();
    MemoryFileSystem files;
    files.files[kFuzzScriptRes] = fuzz_vrlenk_script_res();
    vrlenk::SceneRecord record;
    {
        MemoryReadStream res(files.files[kFuzzScriptRes]);
        if (vrlenk::ReadResourceDirectory(res, 0, record)) (void)vrlenk::LoadSceneResources(res, 16, record);
        MemoryReadStream quest(std::vector<std::uint8_t>(data, data + size));
        (void)vrlenk::ReadQuestFile(quest, record);
        record.res_path = kFuzzScriptRes;
    }
    const std::uint16_t entry_rule = record.entry_rule;
    vrlenk::Scene scene;
    vrlenk::SceneLayers layers;
    vrlenk::BuildScene(record, scene, layers);

    FuzzAnswers answers(data, size);
    vrlenk::Hero hero;
    vrlenk::ObjectAnimator animator(scene, &files);
    vrlenk::ScriptVM vm(scene);
    vrlenk::ScriptFnHooks fn_hooks;
    fn_hooks.leave_scene = [&scene] {
        VELKORAN_FUZZ_CHECK(scene.exit_target >= 0 && scene.exit_target <= 20);
    };
    fn_hooks.play_video = [](const char* name) { VELKORAN_FUZZ_CHECK(name != nullptr); };
    vrlenk::ScriptFunctions functions(scene, hero, vm, fn_hooks, [&answers] { return answers.number(); });
    vm.call_function = [&functions](std::uint32_t index) { return functions.Call(static_cast<int>(index)); };
    vm.hooks.object_action = [&](vrlenk::Object& object) {
        return answers.bit() ? animator.InitObject(object) : answers.bit();
    };
    vm.hooks.play_wave = [&](std::uint32_t offset, std::uint32_t wave_size) {
        VELKORAN_FUZZ_CHECK(std::uint64_t{offset} + wave_size <= files.files[kFuzzScriptRes].size());
        return answers.byte() % 3;
    };
    animator.SetRunScriptHook([&vm](vrlenk::Object& object, std::int16_t start) {
        return static_cast<std::int16_t>(vm.RunForObject(object, start));
    });

    const std::int64_t last_index = 2 * static_cast<std::int64_t>(scene.code.size()) + 1;
    const auto check_result = [&](std::int32_t result) {
        VELKORAN_FUZZ_CHECK(result >= -1 && result <= last_index);
        VELKORAN_FUZZ_CHECK(vm.status >= 0 && vm.status <= 4);
    };
    vrlenk::ScriptSync sync;
    const auto run = [&](std::int32_t index) {
        const std::int32_t result = vm.Run(index);
        check_result(result);
        sync.Suspend(vm.status, result);
        return result;
    };
    sync.hooks.resume = [&](int index) {
        vm.status = 0;
        return run(index);
    };
    sync.hooks.action_done = [&] { return vm.ActionDone() || answers.bit(); };
    sync.hooks.finish_action = [&] {
        if (vrlenk::Object* object = vm.ActionObject()) animator.SkipToEnd(*object);
    };
    sync.hooks.blinds_done = [&] { return answers.bit(); };
    sync.hooks.hero_anim_done = [&] { return answers.bit(); };
    sync.hooks.wave_done = [&] { return answers.bit(); };
    sync.hooks.skip_requested = [&] { return answers.bit(); };
    sync.hooks.sync_done = [&] {
        if (!vm.sync_pending) return;
        vm.sync_pending = false;
        if (vrlenk::Object* object = vm.SyncObject()) animator.SkipToEnd(*object);
    };
    const auto run_rule = [&](std::int32_t rule_index) {
        const vrlenk::QuestRule* rule = vm.FindRule(rule_index);
        if (rule == nullptr) return;
        VELKORAN_FUZZ_CHECK(rule >= scene.rules.data() && rule < scene.rules.data() + scene.rules.size());
        VELKORAN_FUZZ_CHECK(rule->target >= 0);
        vm.status = 0;
        run(rule->target);
        for (int frame = 0; frame < 4 && sync.state != 0; ++frame) {
            ++scene.tick;
            animator.Tick();
            sync.Poll();
        }
        sync.state = 0;
    };

    run_rule(entry_rule);
    for (std::int32_t rule = 0; rule < static_cast<std::int32_t>(vrlenk::kRuleCount); ++rule)
        run_rule(rule);
    for (std::size_t i = 0; i < scene.interactions.size(); ++i) {
        run_rule(scene.interactions[i].rule_a);
        run_rule(scene.interactions[i].rule_b);
    }
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        for (const std::int16_t start : {scene.objects[i].script, scene.objects[i].end_script}) {
            const std::int32_t result = vm.RunForObject(scene.objects[i], start);
            VELKORAN_FUZZ_CHECK(result >= -1 && result <= last_index);
        }
    }
    for (int step = 0; step < 48; ++step) {
        ++scene.tick;
        animator.Tick();
    }

    for (const std::uint8_t flag : scene.script_flags)
        VELKORAN_FUZZ_CHECK(flag <= 1);
    const auto inside = [&scene](const vrlenk::Object* object) {
        return object == nullptr ||
               (object >= scene.objects.data() && object < scene.objects.data() + scene.objects.size());
    };
    VELKORAN_FUZZ_CHECK(inside(scene.focus_object));

    // A rebuild that leaves fewer objects: the machine's remembered objects point nowhere any more.
    scene.focus_object = nullptr;
    scene.objects.resize(scene.objects.size() / 2);
    vm.sync_pending = true;
    for (int index = 23; index <= 34; ++index)
        (void)functions.Call(index);
    for (const std::int32_t wait : {vrlenk::kWaitObject, vrlenk::kWaitWave}) {
        sync.Suspend(wait, -1);
        sync.Poll();
    }
    VELKORAN_FUZZ_CHECK(inside(vm.CurrentObject()) && inside(vm.ActionObject()) && inside(vm.SyncObject()));
}

}  // namespace velkoran::test
