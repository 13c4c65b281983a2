#pragma once

// A second-family game playing the sample folder's first scene over fake backends, for the saved games
// written by its slots or damaged copies of them: what a loaded game must be for the player to go on, and
// what the save-slot fuzz target does with one input. Header-only: whoever includes it links
// velkoran_vrlenk_engine and velkoran_backends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_executable.h"
#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/save_slots.h"
#include "engines/vrlenk/data/save_state.h"
#include "engines/vrlenk/engine/engine.h"
#include "engines/vrlenk/world/hero_walker.h"
#include "engines/vrlenk/world/walk_cells.h"
#include "platform/file_system.h"
#include "support/fake_backend_bundle.h"
#include "support/fuzz_input.h"
#include "support/temp_dir.h"
#include "support/vrlenk_game_folder.h"
#include "support/vrlenk_world_fuzz_entries.h"

namespace velkoran::test {

// The sample folder with entry rules that find no rule, so no script runs when a scene is entered. Its
// walk grids open one row in five at the scenes' first walk level.
inline VrlenkSampleGame vrlenk_slot_sample() {
    VrlenkSampleGame sample = vrlenk_sample_game();
    for (QuestSpec* quest : {&sample.quest1_1, &sample.quest1_2, &sample.quest7_1})
        quest->entry_word = 299;
    return sample;
}

// The first game playing chapter 1, scene 1 of a sample written into a temporary folder.
struct VrlenkSlotGame {
    explicit VrlenkSlotGame(const VrlenkSampleGame& sample = vrlenk_slot_sample()) {
        write_vrlenk_game(dir.path(), sample);
        engine = std::make_unique<vrlenk::Engine>(vrlenk::GamePaths::FromFolder(dir.path()),
                                                  vrlenk::MakeGameProfile(1));
        if (!engine->Initialize(bundle.backend, "Vorlenk", "software")) return;
        for (int i = 0; i < 4 && engine->state.mode != vrlenk::GameMode::Play; ++i)
            engine->Step();
        playing = engine->state.mode == vrlenk::GameMode::Play && engine->scene_loaded;
    }

    // The slot file as the load list reads it, then its load; whether the game took it.
    bool load_slot(int slot, const std::vector<std::uint8_t>& bytes) {
        if (!engine->slot_store) return false;
        const std::filesystem::path path = dir / engine->slot_store->SlotFileName(slot);
        if (!disk::write_all(path, bytes.data(), bytes.size())) return false;
        return engine->slot_store->Read(slot) != 0;
    }

    TempDir dir{"velkoran-vrlenk-slots"};
    FakeBackendBundle bundle;
    std::unique_ptr<vrlenk::Engine> engine;
    bool playing = false;
};

// The running game as its slot file would hold it (without a name).
inline std::vector<std::uint8_t> vrlenk_saved_record(vrlenk::Engine& engine) {
    vrlenk::SaveState save;
    engine.FillSaveState(save);
    return vrlenk::PackSaveRecord(save, "");
}

// What a loaded second-family game must be for the player to go on, or why it is not: playing a scene of
// the game's chapters with its background, the hero with a picture on an open cell of the walk grid, and a
// click on an open cell next to the hero starting a walk there. Empty when all holds. The walk is started,
// so this is the last look at a game before it is loaded again.
inline std::string vrlenk_unplayable(vrlenk::Engine& engine) {
    using vrlenk::GridCell;
    if (engine.state.mode != vrlenk::GameMode::Play) return "not playing";
    if (!engine.scene_loaded) return "no scene";
    if (engine.state.chapter < 1 || engine.state.chapter > vrlenk::kSceneNameChapters ||
        engine.state.scene < 1 || engine.state.scene > vrlenk::kSceneNamesPerChapter)
        return "scene " + std::to_string(engine.state.chapter) + "_" + std::to_string(engine.state.scene);
    if (std::none_of(engine.layers.begin(), engine.layers.end(),
                     [](const vrlenk::SceneLayer& layer) { return layer.enabled != 0; }))
        return "no background";
    if (!engine.gameplay) return {};
    vrlenk::Gameplay& gameplay = *engine.gameplay;
    const vrlenk::Hero& hero = gameplay.hero;
    const GridCell cell{hero.cell_row, hero.cell_column};
    if (!gameplay.walk.IsOpen(cell))
        return "the hero stands on cell " + std::to_string(cell.row) + "," + std::to_string(cell.column);
    if (gameplay.hero_models != nullptr && !gameplay.hero_frame.frame.Drawable())
        return "the hero has no picture";
    for (const GridCell step : vrlenk::kDirectionSteps) {
        const GridCell next{cell.row + step.row, cell.column + step.column};
        if (!gameplay.walk.IsOpen(next)) continue;
        const std::int32_t x =
            next.column * vrlenk::kCellWidthPx + vrlenk::kCellWidthPx / 2 + engine.scene.view_offset;
        const std::int32_t y = next.row * vrlenk::kCellHeightPx + vrlenk::kCellHeightPx / 2;
        gameplay.route->ClickWalk(x, y, 0);
        if (hero.action != vrlenk::kHeroWalking || hero.path[0] == vrlenk::kPathEnd)
            return "a click on cell " + std::to_string(next.row) + "," + std::to_string(next.column) +
                   " starts no walk";
        return {};
    }
    return {};  // a cell with no open neighbour: there is nowhere to click to
}

// Input: a save-slot file. First its record and scene store on their own (fuzz_vrlenk_save_record), then
// loaded into a running game as the load list does: refused, the game is exactly as it was (its slot
// record the same bytes as right before); loaded, it is a game the player can go on with. One game serves
// every input, taken back to where it started after each load.
inline void fuzz_vrlenk_save_slot(const std::uint8_t* data, std::size_t size) {
    fuzz_vrlenk_save_record(data, size);
    static VrlenkSlotGame game;
    static const vrlenk::SaveState start = [] {
        vrlenk::SaveState state;
        if (game.playing) game.engine->FillSaveState(state);
        return state;
    }();
    VELKORAN_FUZZ_CHECK(game.playing);
    if (!game.playing) return;
    vrlenk::Engine& engine = *game.engine;
    const std::vector<std::uint8_t> before = vrlenk_saved_record(engine);
    if (!game.load_slot(3, std::vector<std::uint8_t>(data, data + size))) {
        VELKORAN_FUZZ_CHECK(vrlenk_saved_record(engine) == before);
        VELKORAN_FUZZ_CHECK(engine.state.mode == vrlenk::GameMode::Play);
        return;
    }
    const std::string problem = vrlenk_unplayable(engine);
    if (!problem.empty())
        fuzz_check_failed(("loaded but not playable: " + problem).c_str(), __FILE__, __LINE__);
    VELKORAN_FUZZ_CHECK(engine.ApplySaveState(start));
}

}  // namespace velkoran::test
