// The fuzz corpora of the second family's live scenes: replayed on every run, and (re)made from the writers
// on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R WorldFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "support/fuzz_corpus.h"
#include "support/vrlenk_save_slot_writer.h"
#include "support/vrlenk_world_fuzz_entries.h"

namespace velkoran::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

FuzzSeeds save_slot_seeds() {
    FuzzSeeds seeds;
    SaveSlotSpec spec;
    spec.name = "\x91\xAE\xE5\xE0\xA0\xAD\xA5\xAD\xA8\xA5";  // "Сохранение"
    spec.chapter = 1;
    spec.scene = 1;
    spec.scene_word = 0x80000001u;
    for (int object = 0; object < 6; ++object)
        put_object_state(spec.object_states, 1, object, static_cast<std::int16_t>(object), 10, 20, 0x41);
    spec.switches.assign(2000, 0);
    spec.switches[100 + 1] = 1;
    spec.scene_states.assign(20, 1);
    spec.scene_states[1] = 2;
    seeds["scene_one"] = write_save_slot(spec);

    SaveSlotSpec lying = spec;
    lying.name = std::string(64, 'z');
    lying.scene_word = 0xFFFFFFFFu;
    lying.scene = 19;
    for (int object = 0; object < 100; ++object)
        put_object_state(lying.object_states, 19, object,
                         static_cast<std::int16_t>(object % 2 == 0 ? 30000 : -5 + object), -32768, 32767,
                         static_cast<std::uint8_t>(0xFF - object));
    lying.switches.assign(2000, 0xFF);
    lying.scene_states.assign(20, 0xFF);
    seeds["lying_states"] = write_save_slot(lying);

    // A saved game written by the slots themselves, from a built scene's store.
    vrlenk::SceneRecord record = fuzz_vrlenk_slot_scene().record;
    vrlenk::Scene scene;
    vrlenk::SceneLayers layers;
    vrlenk::BuildScene(record, scene, layers);
    scene.objects[1].x = 77;
    vrlenk::SceneStore store;
    store.Capture(3, scene.objects, scene.interactions, 2);
    vrlenk::SaveState state;
    state.SetI32(vrlenk::SaveState::kScene, 3);
    (void)store.Serialise(state.ObjectStates(), state.Switches(), state.SceneStates());
    seeds["packed"] = vrlenk::PackSaveRecord(state, "packed");

    Bytes cut = write_save_slot(spec);
    cut.pop_back();
    seeds["one_byte_short"] = cut;
    Bytes longer = write_save_slot(spec);
    longer.resize(30000, 0xEE);
    seeds["longer"] = longer;
    return seeds;
}

Bytes Frame(int width, std::uint32_t seed) {
    return write_indexed_rle_sprite(random_rle_picture(width, 6, seed, 256));
}

FuzzSeeds animation_seeds() {
    FuzzSeeds seeds;
    AnimStreamWriter plain;
    plain.inline_frame(Frame(10, 1))
        .pooled_frame(Frame(12, 2))
        .sound_cue(Bytes(64, 3))
        .inline_frame(Frame(14, 3))
        .pooled_at(0)
        .end(5);
    Bytes animation = paletted_resource(test_palette_555(), plain.bytes());
    animation.resize(std::max<std::size_t>(animation.size(), 600), 0);
    seeds["inline_pooled_cue"] = animation;

    AnimStreamWriter lying;
    lying.inline_frame(Frame(8, 4))
        .pooled_at(0xFFFFFF)
        .word(0x02000000)
        .sound_cue(Bytes(5, 1))
        .op(9, Frame(6, 5))
        .word(0x03FFFFFF)
        .word(0x01FFFFFF);
    seeds["lying_words"] = paletted_resource(test_palette_555(), lying.bytes());

    // Frames across the bank's first chunk.
    AnimStreamWriter longer;
    for (int f = 0; f < 24; ++f)
        longer.inline_frame(
            write_indexed_rle_sprite(random_rle_picture(400, 8, static_cast<std::uint32_t>(f), 256)));
    longer.end(24);
    seeds["across_chunks"] = paletted_resource(test_palette_555(), longer.bytes());

    seeds["indexed_still"] = paletted_resource(test_palette_555(), Frame(16, 7));
    seeds["direct_still"] = write_direct_rle_sprite(random_rle_picture(9, 4, 8, 0x8000));
    seeds["short"] = Bytes(519, 1);
    return seeds;
}

const FuzzTarget kTargets[] = {
    {"vrlenk_save_slot_fuzz", save_slot_seeds, fuzz_vrlenk_save_slot},
    {"vrlenk_animation_fuzz", animation_seeds, fuzz_vrlenk_animation},
};

TEST(WorldFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kTargets);
}

TEST(WorldFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(WorldFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
