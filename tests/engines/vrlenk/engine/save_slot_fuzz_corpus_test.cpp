// The fuzz corpus of the second family's save slots: replayed on every run, and (re)made from the writers on
// request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R SaveSlotFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/fuzz_corpus.h"
#include "support/vrlenk_save_slot_writer.h"
#include "support/vrlenk_slot_game.h"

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

    // A whole record whose name holds a control byte: refused like a cut one.
    SaveSlotSpec control = spec;
    control.name = "\x91\xAE\x13\xE0";
    seeds["name_with_control_byte"] = write_save_slot(control);

    Bytes cut = write_save_slot(spec);
    cut.pop_back();
    seeds["one_byte_short"] = cut;
    Bytes longer = write_save_slot(spec);
    longer.resize(30000, 0xEE);
    seeds["longer"] = longer;

    // The game's own save, and the hero where only a damaged slot puts it.
    VrlenkSlotGame game;
    if (game.playing && game.engine->slot_store->Write(2, "\x91\xAE\xE5\xE0\xA0\xAD\xA5\xAD\xA8\xA5"))
        seeds["written_by_the_game"] = disk::read_all(game.dir / "VRLENK.SA2").value_or(Bytes{});
    SaveSlotSpec far = spec;
    far.hero_x = 50000;
    far.hero_top = 300;
    far.hero_heading = 9;
    far.hero_variant = 3;
    far.volume = 99;
    far.registers = {12, 9, 40, 100000, -100000};
    seeds["hero_far_right"] = write_save_slot(far);
    SaveSlotSpec second = spec;
    second.scene = 2;
    second.hero_x = 300;
    second.hero_top = 200;
    seeds["scene_two"] = write_save_slot(second);
    return seeds;
}

const FuzzTarget kTargets[] = {{"vrlenk_save_slot_fuzz", save_slot_seeds, fuzz_vrlenk_save_slot}};

TEST(SaveSlotFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kTargets);
}

TEST(SaveSlotFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(SaveSlotFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
