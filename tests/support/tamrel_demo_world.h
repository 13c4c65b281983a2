#pragma once

// The first family's demo game as a running world, without its scripts: the room with the hero, the lamp,
// the grandfather and the door, set up the way the demo's scripts set it up, over the demo's own files. A
// realistic game to save, damage and load; and what a loaded game must be for the player to go on.
// Header-only: whoever includes it links velkoran_tamrel_world.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/script/dialog/dialog_script.h"
#include "engines/tamrel/script/dialog/dialog_value.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/obstacle_list.h"
#include "engines/tamrel/world/save_game.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "format_writers/tamrel_demo_game.h"
#include "support/fake_script_host.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/temp_dir.h"

namespace velkoran::test {

// A first-family game folder for the world below, written once per process, with one resource manager
// over it whose caches serve every world: the demo's own, or a small one under the same resource names
// (the fuzz target's: its pictures and masks are a few pixels, so a world is made and loaded quickly).
struct TamrelWorldFolder {
    explicit TamrelWorldFolder(bool small) : dir(small ? "velkoran-tamrel-small" : "velkoran-tamrel-demo") {
        written = small ? write_small() : tamrel_demo::write_demo_game(dir.path());
        if (written) resources.open(dir.path());
        entrance_x = small ? kSmallEntranceX : tamrel_demo::kStartX;
        entrance_y = small ? kSmallEntranceY : tamrel_demo::kStartY;
    }

    TempDir dir;
    bool written = false;
    tamrel::ResourceManager resources;
    // Where the hero enters the room, on its floor.
    std::int32_t entrance_x = 0;
    std::int32_t entrance_y = 0;

  private:
    static constexpr std::int32_t kSmallEntranceX = 30;
    static constexpr std::int32_t kSmallEntranceY = 50;

    // The room 96 x 64 and the meadow 192 x 64, each with a floor from row 40 to 60; the hero, the
    // sprites, the cursors and the toolbar as small figures.
    bool write_small() {
        GameFolderBuilder game(dir.path());
        const auto floor_mask = [](std::int32_t width) {
            std::vector<std::uint8_t> values(static_cast<std::size_t>(width) * 64, 255);
            for (std::int32_t y = 40; y <= 60; ++y)
                for (std::int32_t x = 4; x < width - 4; ++x)
                    values[static_cast<std::size_t>(y * width + x)] =
                        static_cast<std::uint8_t>(200 + (y - 40));
            return values;
        };
        const auto quarter = [](const std::vector<std::uint8_t>& full, std::int32_t width) {
            std::vector<std::uint8_t> small;
            for (std::int32_t y = 0; y < 16; ++y)
                for (std::int32_t x = 0; x < width / 4; ++x)
                    small.push_back(full[static_cast<std::size_t>(y * 4 * width + x * 4)]);
            return small;
        };
        for (const auto& [name, width] :
             {std::pair<const char*, std::int32_t>{"room", 96}, {"meadow", 192}}) {
            const std::string file = std::string(name) + ".tif";
            game.solid_picture("Pics\\" + file, static_cast<std::uint32_t>(width), 64, 90, 70, 50);
            const std::vector<std::uint8_t> mask = floor_mask(width);
            game.mask("Masks\\" + file, static_cast<std::uint32_t>(width), 64, mask);
            game.mask("Masks\\small\\" + file, static_cast<std::uint32_t>(width / 4), 16,
                      quarter(mask, width));
        }
        game.hero_anim_set("Heroes\\Brenko");
        HeroAnimSpec figure;
        figure.width = 8;
        figure.height = 8;
        for (const char* name : {"Anim\\lamp.mult", "Anim\\grandpa.mult", "Anim\\door.mult",
                                 "Interface\\arrow.mult", "Interface\\hand.mult", "Interface\\exit.mult",
                                 "Interface\\toolbar.mult", "Interface\\key.mult", "Interface\\apple.mult"})
            game.mult(name, hero_anim_mult(figure, 2));
        game.write_archives();
        return std::filesystem::is_regular_file(dir.path() / "block0.rss");
    }
};

inline TamrelWorldFolder& tamrel_demo_folder() {
    static TamrelWorldFolder folder(false);
    return folder;
}

inline TamrelWorldFolder& tamrel_small_folder() {
    static TamrelWorldFolder folder(true);
    return folder;
}

// The demo in its room, as its scripts leave it after the start: the cursors, the toolbar with the key
// and the apple, the hero at the room's entrance, the room (current) and the meadow with their objects,
// animations and portals, and the scripts' globals; over the demo's folder or the small one. The format
// bytes and the canvas size are set by the caller.
struct TamrelDemoWorld {
    tamrel::SceneHost scene_host;
    tamrel::RuntimeConfig config;
    tamrel::SceneRegistry registry;
    tamrel::HeroScene heroes;
    FakeScriptHost host;
    TamrelWorldFolder& folder;
    tamrel::ResourceManager& resources = folder.resources;

    explicit TamrelDemoWorld(TamrelWorldFolder& files = tamrel_demo_folder()) : folder(files) {
        config.game_dir = folder.dir.path();
        registry.cursor_toolbars.add_cursor("arrow", "Interface\\arrow.mult", 10, resources);
        registry.cursor_toolbars.add_cursor("hand", "Interface\\hand.mult", 10, resources);
        registry.cursor_toolbars.add_cursor("exit", "Interface\\exit.mult", 10, resources);
        registry.cursor_toolbars.add_toolbar("bar", 2, 1, 64, 64, 4, 6, "Interface\\toolbar.mult", 10,
                                             resources);
        registry.cursor_toolbars.set_toolbar("bar");
        registry.cursor_toolbars.add_tool("key", "Interface\\key.mult", 10, resources);
        registry.cursor_toolbars.add_tool("apple", "Interface\\apple.mult", 10, resources);
        registry.cursor_toolbars.set_tool_enabled("key", true);
        registry.cursor_toolbars.set_tool_enabled("apple", true);
        registry.show("bar");
        std::vector<std::vector<std::int32_t>> steps(8, std::vector<std::int32_t>{1, 0, 3, 1});
        heroes.add_hero(resources, &registry, "brenko", "Heroes\\Brenko", 30,
                        std::vector<std::int32_t>(8, 60), steps);
        heroes.set_primary("brenko");

        tamrel::LevelRecord* room = add_level("level1", "Pics\\room.tif", "Masks\\room.tif");
        room->portals = {{"", folder.entrance_x, folder.entrance_y}, {"door", 640, 460}};
        for (const char* name : {"lamp", "grandpa", "door"}) {
            const bool door = std::string_view(name) == "door";
            registry.add_visible(name, door ? 2 : 1, door ? 60 : 50, true);
            registry.SetObjectMultFrame(resources, &config, name, 1, std::string("Anim\\") + name + ".mult",
                                        0);
        }
        heroes.add_anim("grandpa_talk", "Anim\\grandpa.mult", 8, nullptr, resources);
        heroes.add_anim("door_open", "Anim\\door.mult", 10, nullptr, resources);
        using tamrel::DialogValue;
        const auto answer = [](const char* text, std::int32_t extra) {
            return DialogValue::make_list({DialogValue::make_int(1), DialogValue::make_text(text),
                                           DialogValue::make_list({DialogValue::make_list(
                                               {DialogValue::make_int(1), DialogValue::make_text("$Answered"),
                                                DialogValue::make_int(extra)})})});
        };
        auto talk = std::make_shared<tamrel::DialogScript>();
        talk->value = DialogValue::make_list(
            {DialogValue::make_list({DialogValue::make_int(1),
                                     DialogValue::make_text("Sound\\Speech\\hello.wav"),
                                     DialogValue::make_text("grandpa_talk")}),
             answer("ask1", 1), answer("ask2", 2)});
        heroes.add_anim("talk", "", 0, talk, resources);

        // The meadow was visited once, through the door and back.
        tamrel::LevelRecord* meadow = add_level("level2", "Pics\\meadow.tif", "Masks\\meadow.tif");
        meadow->portals = {{"door", 160, 490}};
        registry.add_active("house", 60, 320, 140, 470, 2, 60, true);
        scene_host.set_current_level(room, nullptr, registry, heroes);

        heroes.set_current_scene("level1");
        registry.reload_level_objects(resources, room);
        registry.load_back(resources, config, room->background);
        registry.set_focus(room->focus[0], room->focus[1], room->focus[2]);
        registry.load_mask(resources, config, room->mask);
        heroes.set_xy("brenko", folder.entrance_x, folder.entrance_y, resources, registry.perspective,
                      registry.mask, false);

        host.globals.modules = {
            {"init", {{"loads_expected", DialogValue::make_int(0)}}},
            {"level1", {{"lamp_on", DialogValue::make_int(1)}, {"ticks", DialogValue::make_int(42)}}}};
    }

    tamrel::SaveContext context() {
        return tamrel::SaveContext{&registry, &heroes, &host, &scene_host, &resources, &config, 100};
    }
    std::vector<std::uint8_t> save() {
        MemoryWriteStream out;
        tamrel::write_save_game(out, context());
        return out.bytes;
    }
    void load(const std::vector<std::uint8_t>& bytes) {
        MemoryReadStream in(bytes);
        tamrel::read_save_game(in, context());
    }

  private:
    // A level record made current, as the scene host makes one for a level's first visit.
    tamrel::LevelRecord* add_level(const char* name, const char* background, const char* mask) {
        auto level = std::make_unique<tamrel::LevelRecord>();
        level->name = name;
        level->background = background;
        level->mask = mask;
        tamrel::LevelRecord* record = scene_host.append_level(std::move(level));
        scene_host.set_current_level(record, nullptr, registry, heroes);
        return record;
    }
};

// What a loaded first-family game must be for the player to go on, or why it is not: the saved scene is
// the current level; its background is shown when it names one; with a walk mask, every hero of the scene
// has a picture and stands on the floor inside the scene, and a click on open floor away from the primary
// hero starts its walk. Empty when all holds. The walk is started, so this is the last look at a world.
inline std::string tamrel_unplayable(tamrel::SceneRegistry& registry, tamrel::HeroScene& heroes,
                                     tamrel::SceneHost& scene_host, tamrel::ResourceManager& resources) {
    const tamrel::LevelRecord* level = scene_host.current_level();
    if (level == nullptr) return "no current level";
    if (level->name != heroes.current_scene()) return "the current level is not the saved scene";
    if (!level->background.empty() && !registry.has_background()) return "no background";
    if (level->mask.empty()) return {};
    if (!registry.mask.valid()) return "no walk mask";
    const tamrel::ObstacleList floor;
    for (const auto& hero : heroes.heroes()) {
        if (hero->scene != level->name) continue;
        if (!hero->has_frame) return "hero '" + hero->name + "' has no picture";
        const bool inside = !registry.has_background() ||
                            (hero->x >= 0 && hero->y >= 0 && hero->x < registry.background.width &&
                             hero->y < registry.background.height);
        if (!inside || !floor.point_free(registry.mask, hero->x, hero->y))
            return "hero '" + hero->name + "' stands off the floor";
    }
    tamrel::Hero* primary = heroes.primary();
    if (primary == nullptr || primary->scene != level->name) return {};
    // Open floor: walkable and clear of the other heroes, some steps away.
    heroes.build_obstacles(primary, true, 1.0);
    const tamrel::ObstacleList& others = heroes.obstacles();
    std::optional<std::pair<std::int32_t, std::int32_t>> target;
    const tamrel::MaskImage& full = registry.mask.full;
    for (std::int32_t y = 0; y < full.height && !target; y += 8) {
        for (std::int32_t x = 0; x < full.width && !target; x += 8) {
            if (std::abs(x - primary->x) + std::abs(y - primary->y) >= 24 &&
                others.point_free(registry.mask, x, y))
                target = {{x, y}};
        }
    }
    heroes.obstacles().clear();
    if (!target) return {};
    if (!heroes.walk_to(resources, "", target->first, target->second, registry.mask) ||
        primary->point_count == 0)
        return "a click on the floor at (" + std::to_string(target->first) + ", " +
               std::to_string(target->second) + ") starts no walk";
    return {};
}

inline std::string tamrel_unplayable(TamrelDemoWorld& world) {
    return tamrel_unplayable(world.registry, world.heroes, world.scene_host, world.resources);
}

}  // namespace velkoran::test
