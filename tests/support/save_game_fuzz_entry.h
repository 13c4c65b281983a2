#pragma once

// What the fuzz target for saved games does with one input; the fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_tamrel_world.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/save_game.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/toolbar.h"
#include "engines/tamrel/world/visible_object.h"
#include "support/fake_script_host.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"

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

// A running game as saved games find it: one of the layouts on an 8 x 8 canvas (a 16-byte thumbnail, so
// inputs are mostly the sections after it), a persistent fixed sprite and a toolbar, no script host
// running.
struct SaveFuzzWorld {
    tamrel::SceneHost scene_host;
    tamrel::ResourceManager resources;
    tamrel::RuntimeConfig config;
    tamrel::SceneRegistry registry;
    tamrel::HeroScene heroes;
    FakeScriptHost host;

    explicit SaveFuzzWorld(const SaveFuzzLayout& layout = kSaveFuzzLayouts[0]) {
        tamrel::set_script_value_format(layout.value_format);
        tamrel::set_object_save_format(layout.object_format);
        tamrel::set_anim_save_format(layout.anim_format);
        tamrel::set_save_header_format(layout.header_format);
        tamrel::set_canvas_size({8, 8});
        registry.add_persistent_object(std::make_unique<tamrel::StableSpriteObject>("Logo", 5, 3, true));
        auto toolbar = std::make_unique<tamrel::CToolbar>("Bar", 4, 1, 40, 40, 10, 500);
        tamrel::CToolbar* bar = toolbar.get();
        registry.add_persistent_object(std::move(toolbar));
        registry.cursor_toolbars.toolbars.push_back(bar);
        registry.cursor_toolbars.active_toolbar = bar;
    }
    ~SaveFuzzWorld() { tamrel::reset_profile_state_for_testing(); }

    tamrel::SaveContext context() {
        return tamrel::SaveContext{&registry, &heroes, &host, &scene_host, &resources, &config, 100};
    }
    std::vector<std::uint8_t> save() {
        MemoryWriteStream out;
        tamrel::write_save_game(out, context());
        return out.bytes;
    }
};

// Input: one byte choosing the layout (its value modulo the number of layouts), then the whole file. A
// refused file leaves the world exactly as it was (its save is unchanged); a loaded one can be saved.
inline void fuzz_save_game(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    SaveFuzzWorld world(kSaveFuzzLayouts[data[0] % kSaveFuzzLayouts.size()]);
    const std::vector<std::uint8_t> before = world.save();
    MemoryReadStream in(std::vector<std::uint8_t>(data + 1, data + size));
    try {
        tamrel::read_save_game(in, world.context());
    } catch (const tamrel::SaveFormatError&) {
        if (world.save() != before) __builtin_trap();
        return;
    }
    static_cast<void>(world.save());
}

}  // namespace velkoran::test
