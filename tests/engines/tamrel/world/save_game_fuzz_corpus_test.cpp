// The fuzz corpus of saved games: replayed on every run, and (re)made from the writer on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R SaveGameFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engines/tamrel/script/dialog_script.h"
#include "engines/tamrel/script/dialog_value.h"
#include "engines/tamrel/world/anim_object.h"
#include "support/fuzz_corpus.h"
#include "support/save_game_fuzz_entry.h"

namespace velkoran::test {
namespace {

// The layout's byte, then the file.
std::vector<std::uint8_t> seed(std::size_t layout, const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> bytes(file.size() + 1, static_cast<std::uint8_t>(layout));
    std::copy(file.begin(), file.end(), bytes.begin() + 1);
    return bytes;
}

// Under each layout: nothing but the layout's byte, the persistent objects alone, and a game with two
// heroes, a level of objects, a dialog animation and script globals.
FuzzSeeds save_game_seeds() {
    using tamrel::DialogValue;
    FuzzSeeds seeds;
    for (std::size_t layout = 0; layout < kSaveFuzzLayouts.size(); ++layout) {
        const std::string suffix = std::string("_") + kSaveFuzzLayouts[layout].name;
        seeds["empty" + suffix] = seed(layout, {});
        SaveFuzzWorld world(kSaveFuzzLayouts[layout]);
        seeds["persistent_objects_only" + suffix] = seed(layout, world.save());

        world.heroes.add_hero(world.resources, &world.registry, "Вася", "Heroes", 60, {}, {});
        world.heroes.add_hero(world.resources, &world.registry, "Petya", "Heroes", 40, {}, {});
        world.heroes.link("Вася", "Petya");
        world.heroes.set_primary("Вася");
        auto level = std::make_unique<tamrel::LevelRecord>();
        level->name = "level1";
        level->portals = {{"door", 10, 20}};
        auto talk = std::make_unique<tamrel::AnimObject>("talk");
        talk->script = std::make_shared<tamrel::DialogScript>();
        talk->script->value = DialogValue::make_list({DialogValue::make_list(
            {DialogValue::make_int(3), DialogValue::make_int(0), DialogValue::make_text(""),
             DialogValue::make_text("Sound/hello.wav")})});
        level->anims.push_back(std::move(talk));
        tamrel::LevelRecord* record = world.scene_host.append_level(std::move(level));
        world.registry.add_level_object(std::make_unique<tamrel::VisibleObject>("Lamp", 2, 1, true), record);
        world.registry.add_level_object(
            std::make_unique<tamrel::ActiveObject>("Exit", 1, 2, 30, 40, 6, 0, false), record);
        world.registry.add_level_object(
            std::make_unique<tamrel::PassiveObject>("Floor", std::vector<std::int32_t>{0, 0, 10, 0, 10, 10},
                                                    1, 0, true),
            record);
        world.heroes.set_current_scene("level1");
        world.host.globals.modules = {
            {"init",
             {{"visits", DialogValue::make_int(2)},
              {"names",
               DialogValue::make_list({DialogValue::make_text("first"), DialogValue::make_text("")})}}},
            {"level1",
             {{"doors", DialogValue::make_dict({{DialogValue::make_text("gate"), DialogValue::make_int(1)}})},
              {"pair", DialogValue::make_tuple({DialogValue::make_int(-1), DialogValue::make_int(7)})}}}};
        seeds["heroes_and_a_level" + suffix] = seed(layout, world.save());
    }
    return seeds;
}

const FuzzTarget kTargets[] = {{"save_game_fuzz", save_game_seeds, fuzz_save_game}};

TEST(SaveGameFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kTargets);
}

TEST(SaveGameFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(SaveGameFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
