#pragma once

// What the fuzz targets of the second family's live scenes do with one input: save-slot files applied to a
// built scene, and animation resources started and stepped. The fuzzers and the corpus replay in the regular
// suite both call them. Header-only: whoever includes it links velkoran_vrlenk_world.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engines/vrlenk/data/save_slots.h"
#include "engines/vrlenk/world/object_animator.h"
#include "engines/vrlenk/world/scene_builder.h"
#include "engines/vrlenk/world/scene_store.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_res_writer.h"
#include "platform/byte_reader.h"
#include "support/fuzz_input.h"
#include "support/memory_file_system.h"
#include "support/vrlenk_data_fuzz_entries.h"
#include "support/vrlenk_scene_fixture.h"

namespace velkoran::test {

// Starts every object of the scene, steps them `steps` times with hooks that read what they are given (and
// now and then restart an object or skip it to its end, as scripts do), and draws every frame shown.
inline void fuzz_run_vrlenk_objects(vrlenk::Scene& scene, vrlenk::ObjectAnimator& animator, int steps) {
    int calls = 0;
    animator.SetRunScriptHook([&](vrlenk::Object& object, std::int16_t script) {
        ++calls;
        if (calls % 3 == 0) animator.InitObject(object);
        if (calls % 5 == 0) animator.SkipToEnd(object);
        return static_cast<std::int16_t>(script - 1);
    });
    animator.SetPlayWaveHook(
        [](std::span<const std::uint8_t> wave, int, int) { (void)fuzz_touch(wave.data(), wave.size()); });
    for (vrlenk::Object& object : scene.objects)
        (void)animator.InitObject(object);
    for (int step = 0; step < steps; ++step) {
        ++scene.tick;
        animator.Tick();
        if (step == steps / 2)
            for (vrlenk::Object& object : scene.objects)
                animator.SkipToEnd(object);
    }
    animator.SetRunScriptHook({});
    animator.SetPlayWaveHook({});
    for (const vrlenk::Object& object : scene.objects) {
        VELKORAN_FUZZ_CHECK(object.stream_pos <= object.stream.size());
        (void)fuzz_touch(object.frame.data.data(), object.frame.data.size());
        if (object.frame.Drawable()) fuzz_draw_vrlenk_sprite(object.frame, object.PaletteColours());
    }
}

// Input: the bytes of one scene resource. Started and stepped as an animation, an indexed still and a
// direct-colour still held in memory, and as a streamed animation and still read from a RES file.
inline void fuzz_vrlenk_animation(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_vrlenk_log();
    MemoryFileSystem files;
    std::vector<std::uint8_t>& res = files.files["/g/SC1_1.RES"];
    res.assign(7, 0x55);
    res.insert(res.end(), data, data + size);

    vrlenk::Scene scene;
    scene.res_path = "/g/SC1_1.RES";
    scene.perspective.Build(400, 100, 3);
    const std::uint8_t kinds[] = {1, 3, 4, 0x21, 0x23, 0x24};
    for (const std::uint8_t kind : kinds) {
        vrlenk::SceneResource resource;
        if ((kind & vrlenk::kResourceStreamed) == 0) resource.bytes.assign(data, data + size);
        resource.offset = 7;
        resource.size = static_cast<std::uint32_t>(size);
        resource.kind = kind;
        resource.layer = static_cast<std::int8_t>(kind == 1 ? 2 : -1);
        resource.position = 0x00C80190;  // (400, 200)
        scene.resources.push_back(std::move(resource));
        vrlenk::Object object;
        object.resource = static_cast<std::int16_t>(scene.resources.size() - 1);
        object.flags = static_cast<std::uint8_t>(kind | vrlenk::kObjectActive |
                                                 (kind == 1 ? vrlenk::kObjectPerspective : 0));
        object.end_script = 3;
        object.hold = kind == 3 ? 1 : 0;
        object.script = 2;
        scene.objects.push_back(object);
    }
    scene.rewind_armed = 1;
    scene.rewind_object = 0;
    vrlenk::ObjectAnimator animator(scene, &files);
    fuzz_run_vrlenk_objects(scene, animator, 200);
}

// The small scene the save-slot fuzzer applies its saved games to: an animation, stills, a streamed
// animation and a sound, five interactions.
struct FuzzSlotScene {
    std::vector<std::uint8_t> res;  // "/g/SC1_1.RES"
    vrlenk::SceneRecord record;
};

inline const FuzzSlotScene& fuzz_vrlenk_slot_scene() {
    static const FuzzSlotScene scene = [] {
        FuzzSlotScene made;
        const std::vector<std::uint8_t> sprite = write_indexed_rle_sprite(random_rle_picture(9, 7, 4, 256));
        AnimStreamWriter stream;
        stream.inline_frame(sprite).pooled_frame(sprite).sound_cue(std::vector<std::uint8_t>(30, 2)).end(5);
        std::vector<std::uint8_t> streamed = paletted_resource(test_palette_555(), stream.bytes());
        streamed.resize(700, 0);
        made.res = write_scene_res({
            res_entry(paletted_resource(test_palette_555(), stream.bytes()), 1, 2, 30, 40),
            res_entry(paletted_resource(test_palette_555(), sprite), 3),
            res_entry(write_direct_rle_sprite(random_rle_picture(5, 5, 6, 0x8000)), 4),
            res_entry(streamed, 0x21),
            res_entry(pcm_tone(100, 300.0), 6),
        });
        QuestSpec quest;
        for (std::int16_t i = 0; i < 6; ++i)
            quest.objects.push_back(
                QuestObjectSpec{.script = i,
                                .end_script = 2,
                                .resource = i,
                                .key = i,
                                .x = static_cast<std::int16_t>(20 * i),
                                .y = 300,
                                .flags = static_cast<std::uint8_t>(i == 5 ? 0x48 : 0x40)});
        for (std::int32_t key = 1; key <= 5; ++key)
            quest.interactions.push_back(QuestInteractionSpec{key == 3 ? -key : key, 1, 2});
        made.record = scene_record_from(made.res, write_quest_file(quest), "/g/SC1_1.RES");
        return made;
    }();
    return scene;
}

// Input: a save-slot file. Its name listed, its record unpacked (and packed back to the same bytes), its
// scene store read and applied to a built scene for every scene number a saved game carries and a few
// beyond, and the scene's objects started and stepped from the states it gave them.
inline void fuzz_vrlenk_save_record(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_vrlenk_log();
    const FuzzSlotScene& built = fuzz_vrlenk_slot_scene();
    MemoryFileSystem files;
    files.files["/g/VRLENK.SA3"].assign(data, data + size);
    files.files["/g/SC1_1.RES"] = built.res;
    vrlenk::SaveState loaded;
    int answers = 0;
    vrlenk::SaveSlots slots(files, "/g", "VRLENK.SA0", {}, [&](const vrlenk::SaveState& state) {
        loaded = state;
        return ++answers;
    });
    slots.RefreshNames();
    VELKORAN_FUZZ_CHECK(slots.SlotName(3).size() < vrlenk::kSaveNameBytes);
    // Refused exactly when there is no whole record or its name holds a byte the game never writes.
    const bool whole = size >= vrlenk::kSaveRecordBytes &&
                       vrlenk::IsSaveName(std::span<const std::uint8_t>(data, vrlenk::kSaveNameBytes));
    if (slots.Read(3) == 0) {
        VELKORAN_FUZZ_CHECK(!whole);
        return;
    }
    VELKORAN_FUZZ_CHECK(whole);
    // The record comes back the same, but for the bits of the word at 72 that are not kept.
    const std::vector<std::uint8_t> packed =
        vrlenk::PackSaveRecord(loaded, std::string_view(reinterpret_cast<const char*>(data), 64));
    VELKORAN_FUZZ_CHECK(load_le32(packed.data() + 72) == (load_le32(data + 72) & 0x80000003u));
    for (std::size_t i = 64; i < vrlenk::kSaveRecordBytes; ++i) {
        if (i >= 72 && i < 76) continue;
        if (packed[i] != data[i]) {
            VELKORAN_FUZZ_CHECK(packed[i] == data[i]);
            break;
        }
    }

    vrlenk::SceneStore store;
    VELKORAN_FUZZ_CHECK(store.Deserialise(loaded.ObjectStates(), loaded.Switches(), loaded.SceneStates()));
    for (int number = -1; number <= 21; ++number) {
        vrlenk::SceneRecord record = built.record;
        vrlenk::Scene scene;
        vrlenk::SceneLayers layers;
        vrlenk::BuildScene(record, scene, layers);
        scene.scene_state = vrlenk::SceneStateOf(store, number);
        vrlenk::ApplyObjectStates(store, number, scene.objects, scene.resources);
        vrlenk::ApplyInteractionSwitches(store, number, scene.interactions);
        if (number == loaded.I32(vrlenk::SaveState::kScene) || number == 1) {
            vrlenk::ObjectAnimator animator(scene, &files);
            fuzz_run_vrlenk_objects(scene, animator, 40);
        }
    }
    std::vector<std::uint8_t> objects(16000), switches(2000), states(20);
    VELKORAN_FUZZ_CHECK(store.Serialise(objects, switches, states));
    const auto same = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    };
    VELKORAN_FUZZ_CHECK(same(objects, loaded.ObjectStates()));
    VELKORAN_FUZZ_CHECK(same(switches, loaded.Switches()));
    VELKORAN_FUZZ_CHECK(same(states, loaded.SceneStates()));
}

}  // namespace velkoran::test
