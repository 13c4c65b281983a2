// The fuzz corpus of saved games: replayed on every run, and (re)made from the writer on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R SaveGameFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fuzz_corpus.h"
#include "support/save_game_fuzz_entry.h"

namespace velkoran::test {
namespace {

FuzzSeeds save_game_seeds() {
    FuzzSeeds seeds;
    seeds["empty"] = {};
    {
        SaveFuzzWorld world;
        seeds["persistent_objects_only"] = world.save();

        world.heroes.add_hero(world.resources, &world.registry, "Вася", "Heroes", 60, {}, {});
        world.heroes.add_hero(world.resources, &world.registry, "Petya", "Heroes", 40, {}, {});
        world.heroes.link("Вася", "Petya");
        world.heroes.set_primary("Вася");
        auto level = std::make_unique<tamrel::LevelRecord>();
        level->name = "level1";
        level->portals = {{"door", 10, 20}};
        tamrel::LevelRecord* record = world.scene_host.append_level(std::move(level));
        world.registry.add_level_object(std::make_unique<tamrel::VisibleObject>("Lamp", 2, 1, true), record);
        world.registry.add_level_object(
            std::make_unique<tamrel::ActiveObject>("Exit", 1, 2, 30, 40, 6, 0, false), record);
        world.registry.add_level_object(
            std::make_unique<tamrel::PassiveObject>("Floor", std::vector<std::int32_t>{0, 0, 10, 0, 10, 10},
                                                    1, 0, true),
            record);
        world.heroes.set_current_scene("level1");
        seeds["heroes_and_a_level"] = world.save();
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
