#pragma once

// What the fuzz target for saved games does with one input; the fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_tamrel_world.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/save_game.h"
#include "support/fuzz_input.h"
#include "support/tamrel_demo_world.h"

namespace velkoran::test {

// The six format bytes of the three layouts saved games come in: the default profile's, brenko3's (all
// 0) and dremlin's (all 1).
struct SaveFuzzLayout {
    const char* name;
    std::array<std::uint8_t, 2> value_format;
    std::array<std::uint8_t, 2> object_format;
    std::uint8_t anim_format;
    std::uint8_t header_format;
};

inline constexpr std::array<SaveFuzzLayout, 3> kSaveFuzzLayouts{{
    {"default", {1, 0}, {1, 0}, 1, 0},
    {"brenko3", {0, 0}, {0, 0}, 0, 0},
    {"dremlin", {1, 1}, {1, 1}, 1, 1},
}};

// The demo game running in its room under one of the layouts, over the small folder and on an 8 x 8
// canvas (a 16-byte thumbnail, so inputs are mostly the sections after it).
struct SaveFuzzWorld {
    explicit SaveFuzzWorld(const SaveFuzzLayout& layout = kSaveFuzzLayouts[0]) : formats(layout) {}

    struct Formats {
        explicit Formats(const SaveFuzzLayout& layout) {
            tamrel::set_script_value_format(layout.value_format);
            tamrel::set_object_save_format(layout.object_format);
            tamrel::set_anim_save_format(layout.anim_format);
            tamrel::set_save_header_format(layout.header_format);
            tamrel::set_canvas_size({8, 8});
        }
        ~Formats() { tamrel::reset_profile_state_for_testing(); }
    } formats;
    TamrelDemoWorld game{tamrel_small_folder()};
};

// Input: one byte choosing the layout (its value modulo the number of layouts), then the whole file. A
// refused file leaves the running game exactly as it was (a save right after it is the save made right
// before); a loaded one is a game the player can go on with.
inline void fuzz_save_game(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    SaveFuzzWorld world(kSaveFuzzLayouts[data[0] % kSaveFuzzLayouts.size()]);
    TamrelDemoWorld& game = world.game;
    const std::vector<std::uint8_t> before = game.save();
    try {
        game.load(std::vector<std::uint8_t>(data + 1, data + size));
    } catch (const tamrel::SaveFormatError&) {
        VELKORAN_FUZZ_CHECK(game.save() == before);
        VELKORAN_FUZZ_CHECK(tamrel_unplayable(game).empty());
        return;
    }
    const std::string problem = tamrel_unplayable(game);
    if (!problem.empty())
        fuzz_check_failed(("loaded but not playable: " + problem).c_str(), __FILE__, __LINE__);
}

}  // namespace velkoran::test
