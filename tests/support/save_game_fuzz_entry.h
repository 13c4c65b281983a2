#pragma once

// What the fuzz target for saved games does with one input; the fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_tamrel_world.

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

// A running game as saved games find it: the default profile's format bytes on an 8 x 8 canvas (a
// 16-byte thumbnail, so inputs are mostly the sections after it), a persistent fixed sprite and a
// toolbar, no script host running.
struct SaveFuzzWorld {
    tamrel::SceneHost scene_host;
    tamrel::ResourceManager resources;
    tamrel::RuntimeConfig config;
    tamrel::SceneRegistry registry;
    tamrel::HeroScene heroes;
    FakeScriptHost host;

    SaveFuzzWorld() {
        tamrel::set_script_value_format({1, 0});
        tamrel::set_object_save_format({1, 0});
        tamrel::set_anim_save_format(1);
        tamrel::set_save_header_format(0);
        tamrel::set_canvas_size({8, 8});
        registry.add_persistent_object(std::make_unique<tamrel::StableSpriteObject>("Logo", 5, 3, true));
        auto toolbar = std::make_unique<tamrel::CToolbar>("Bar", 4, 1, 40, 40, 10, 500);
        tamrel::CToolbar* bar = toolbar.get();
        registry.add_persistent_object(std::move(toolbar));
        registry.toolbars.push_back(bar);
        registry.active_toolbar = bar;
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

// Input: the whole file. A refused file leaves the world exactly as it was (its save is unchanged); a
// loaded one can be saved.
inline void fuzz_save_game(const std::uint8_t* data, std::size_t size) {
    SaveFuzzWorld world;
    const std::vector<std::uint8_t> before = world.save();
    MemoryReadStream in(std::vector<std::uint8_t>(data, data + size));
    try {
        tamrel::read_save_game(in, world.context());
    } catch (const tamrel::SaveFormatError&) {
        if (world.save() != before) __builtin_trap();
        return;
    }
    static_cast<void>(world.save());
}

}  // namespace velkoran::test
