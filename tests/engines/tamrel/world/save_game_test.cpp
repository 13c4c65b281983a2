// Saved games: a world written, read back and written again byte for byte under each profile's format
// bytes; damaged copies of the demo game's save either refused with the running game untouched or loaded
// into a game the player can go on with; files replaced only when fully written.
#include "engines/tamrel/world/save_game.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/save_io.h"
#include "engines/tamrel/world/save_thumbnail.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/toolbar.h"
#include "engines/tamrel/world/visible_object.h"
#include "platform/system_backend.h"
#include "support/fake_script_host.h"
#include "support/log_recorder.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/save_field_writer.h"
#include "support/tamrel_demo_world.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using velkoran::test::SaveFieldWriter;

bool has_call(const std::vector<std::string>& calls, std::string_view call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

struct Profile {
    const char* name;
    std::array<std::uint8_t, 2> value_format;
    std::array<std::uint8_t, 2> object_format;
    std::uint8_t anim_format;
    std::uint8_t header_format;
    CanvasSize canvas;
};

void PrintTo(const Profile& profile, std::ostream* out) {
    *out << profile.name;
}

const Profile kProfiles[] = {
    {"default", {1, 0}, {1, 0}, 1, 0, {800, 600}},
    {"brenko3", {0, 0}, {0, 0}, 0, 0, {800, 600}},
    {"dremlin", {1, 1}, {1, 1}, 1, 1, {1024, 768}},
};

class SaveGameTest : public ::testing::Test {
  protected:
    SaveGameTest() { config_.game_dir = velkoran::test::tamrel_demo_folder().dir.path(); }
    ~SaveGameTest() override { reset_profile_state_for_testing(); }

    void use_profile(const Profile& profile) {
        set_script_value_format(profile.value_format);
        set_object_save_format(profile.object_format);
        set_anim_save_format(profile.anim_format);
        set_save_header_format(profile.header_format);
        set_canvas_size(profile.canvas);
    }

    SaveContext context() {
        return SaveContext{&registry_, &heroes_, &host_, &scene_host_, &resources_, &config_, 100};
    }

    // Persistent sprite and toolbar, two chained heroes, two levels (the demo's room and meadow) with a
    // sprite, a rectangle and a polygon hotspot and portals; the second level is current, with the heroes
    // standing on its floor.
    void build_world() {
        ASSERT_TRUE(
            registry_.add_persistent_object(std::make_unique<StableSpriteObject>("Logo", 5, 3, true)));
        auto toolbar = std::make_unique<CToolbar>("Bar", 4, 1, 40, 40, 10, 500);
        CToolbar* bar = toolbar.get();
        ASSERT_TRUE(registry_.add_persistent_object(std::move(toolbar)));
        registry_.cursor_toolbars.toolbars.push_back(bar);
        registry_.cursor_toolbars.active_toolbar = bar;
        bar->saved_flags[150] = 1;

        Hero* first = heroes_.add_hero(resources_, &registry_, "Вася", "Heroes\\Brenko", 60, {}, {});
        Hero* second = heroes_.add_hero(resources_, &registry_, "Petya", "Heroes\\Brenko", 40, {}, {});
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(heroes_.link("Вася", "Petya"));
        ASSERT_TRUE(heroes_.set_primary("Вася"));
        heroes_.set_surface(3);

        for (const char* name : {"room", "meadow"}) {
            auto level = std::make_unique<LevelRecord>();
            level->name = std::string(name) == "room" ? "level1" : "level2";
            level->background = std::string("Pics\\") + name + ".tif";
            level->mask = std::string("Masks\\") + name + ".tif";
            level->portals = {{"door", 10, 20}, {"gate", -1, 7}};
            level->extra = 9;
            LevelRecord* record = scene_host_.append_level(std::move(level));
            registry_.add_level_object(std::make_unique<VisibleObject>("Lamp", 2, 1, true), record);
            registry_.add_level_object(std::make_unique<ActiveObject>("Exit", 1, 2, 30, 40, 6, 0, false),
                                       record);
            registry_.add_level_object(
                std::make_unique<PassiveObject>("Floor", std::vector<std::int32_t>{0, 0, 10, 0, 10, 10}, 1, 0,
                                                true),
                record);
        }
        enter("level2");
        heroes_.set_xy("Вася", 300, 480, resources_, registry_.perspective, registry_.mask, false);
        heroes_.set_xy("Petya", 200, 500, resources_, registry_.perspective, registry_.mask, false);
        registry_.thumbnail.assign(thumbnail_size_bytes(canvas_size()), 0x5A);
    }

    // The level becomes current with its pictures and mask, as after its first visit.
    void enter(const std::string& name) {
        LevelRecord* level = scene_host_.find_level(name);
        ASSERT_NE(level, nullptr);
        scene_host_.set_current_level(level, nullptr, registry_, heroes_);
        heroes_.set_current_scene(name);
        registry_.load_back(resources_, config_, level->background);
        registry_.load_mask(resources_, config_, level->mask);
    }

    Bytes save() {
        MemoryWriteStream out;
        write_save_game(out, context());
        EXPECT_TRUE(out.good());
        return out.bytes;
    }

    void load(const Bytes& bytes) {
        MemoryReadStream in(bytes);
        read_save_game(in, context());
    }

    SceneHost scene_host_;
    ResourceManager& resources_ = velkoran::test::tamrel_demo_folder().resources;
    RuntimeConfig config_;
    SceneRegistry registry_;
    HeroScene heroes_;
    velkoran::test::FakeScriptHost host_;
    velkoran::test::LogRecorder log_;
    // Temporary files the saves left in the folder.
    int temporaries() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            count += entry.path().filename().string().find(".tmp") != std::string::npos ? 1 : 0;
        return count;
    }

    velkoran::test::TempDir dir_;
};

class SaveGameProfileTest : public SaveGameTest, public ::testing::WithParamInterface<Profile> {};

TEST_P(SaveGameProfileTest, AWorldSavedLoadedAndSavedAgainIsTheSameFile) {
    const Profile& profile = GetParam();
    use_profile(profile);
    build_world();
    const Bytes first = save();
    ASSERT_GT(first.size(), thumbnail_size_bytes(profile.canvas));

    load(first);
    ASSERT_NE(scene_host_.current_level(), nullptr);
    EXPECT_EQ(scene_host_.current_level()->name, "level2");
    EXPECT_EQ(scene_host_.level_count(), 2u);
    ASSERT_NE(heroes_.primary(), nullptr);
    EXPECT_EQ(heroes_.primary()->name, "Вася");
    ASSERT_NE(heroes_.primary()->follower, nullptr);
    EXPECT_EQ(heroes_.primary()->follower->name, "Petya");
    EXPECT_EQ(heroes_.current_surface(), 3);
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, registry_.find("Bar"));
    EXPECT_EQ(scene_host_.current_level()->portals.size(), 2u);

    const Bytes second = save();
    EXPECT_EQ(second, first) << "a load and a save change nothing";
    EXPECT_EQ(velkoran::test::tamrel_unplayable(registry_, heroes_, scene_host_, resources_), "");
}

INSTANTIATE_TEST_SUITE_P(Profiles, SaveGameProfileTest, ::testing::ValuesIn(kProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveGameTest, ALongPrimaryNameIsCutAndNotFoundAgain) {
    use_profile(kProfiles[0]);
    build_world();
    struct Row {
        std::string name;
        bool found;
    };
    const Row rows[] = {
        {std::string(19, 'a'), true}, {std::string(20, 'b'), true}, {std::string(21, 'c'), false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.size());
        heroes_.clear_heroes(&registry_);
        ASSERT_NE(heroes_.add_hero(resources_, &registry_, row.name, "Heroes\\Brenko", 60, {}, {}), nullptr);
        heroes_.set_xy(row.name, 300, 480, resources_, registry_.perspective, registry_.mask, false);
        ASSERT_TRUE(heroes_.set_primary(row.name));
        load(save());
        ASSERT_EQ(heroes_.heroes().size(), 1u);
        EXPECT_EQ(heroes_.heroes()[0]->name, row.name) << "hero records keep the whole name";
        EXPECT_EQ(heroes_.primary() != nullptr, row.found);
    }
}

// Damaged files are refused with the world as it was: a save made after the failed load is the save
// made before it.
TEST_F(SaveGameTest, DamagedFilesAreRefusedBeforeTheWorldIsTouched) {
    use_profile(kProfiles[0]);
    build_world();
    const Bytes good = save();
    const std::size_t header = thumbnail_size_bytes(canvas_size());

    struct Row {
        const char* what;
        std::function<Bytes()> make;
        const char* message;
    };
    const auto with_int32 = [&](std::size_t offset, std::uint32_t value) {
        Bytes bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return bytes;
    };
    const Row rows[] = {
        {"a persistent object's tag", [&] { return with_int32(header, 7); },
         "SceneRegistry::load_header: stable tag 7 != object kind 2 for 'Logo'"},
        {"a hero count beyond the file",
         [&] {
             // The heroes' count follows the header, the surface and the 20-byte name.
             MemoryWriteStream probe;
             registry_.save_header(probe);
             return with_int32(probe.bytes.size() + 4 + 20, 0x7FFFFFFF);
         },
         "heroes: count 2147483647 does not fit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            load(row.make());
            ADD_FAILURE() << "the file loaded";
        } catch (const SaveFormatError& error) {
            EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(save(), good) << "the world is as it was";
    }
}

// A hand-made file for a game without persistent objects and without a script host: the sections
// before the levels, empty.
SaveFieldWriter empty_head() {
    SaveFieldWriter file;
    file.zeros(thumbnail_size_bytes(canvas_size())).i32(0).i32(0).text("", 20).u32(0).u32(0);
    return file;
}

// The start of a level record under the default profile: names, focus, camera.
SaveFieldWriter& level_head(SaveFieldWriter& file, std::string_view name) {
    return file.str(name).str("").str("").f32(120.0f).f32(1.1f).f32(1.0f).i32(-1);
}

TEST_F(SaveGameTest, HandMadeDamageIsRefusedWithTheWorldUntouched) {
    use_profile(kProfiles[0]);
    auto level = std::make_unique<LevelRecord>();
    level->name = "level1";
    scene_host_.set_current_level(scene_host_.append_level(std::move(level)), nullptr, registry_, heroes_);
    heroes_.set_current_scene("level1");
    const Bytes before = save();

    struct Row {
        const char* what;
        SaveFieldWriter file;
        const char* message;
    };
    std::vector<Row> rows;
    rows.push_back(
        {"a level count beyond the file", empty_head().u32(0x10000000), "levels: count 268435456"});
    {
        SaveFieldWriter file = empty_head().u32(1);
        level_head(file, "level1").u32(1).i32(3);
        rows.push_back(
            {"a text box among a level's objects", file, "load_object: unsupported scene object tag 3"});
    }
    rows.push_back({"a negative string length", empty_head().u32(1).i32(-5), "string length -5"});
    {
        SaveFieldWriter file = empty_head().u32(1);
        level_head(file, "level1").u32(0).u32(0).u32(1000).text("door", 20).i32(0).i32(0);
        rows.push_back({"more portals than bytes", file, "portals: count 1000"});
    }
    {
        // Enough bytes for every record the count claims: a level costs the running game an import.
        SaveFieldWriter file = empty_head().u32(1025);
        for (int i = 0; i < 1025; ++i)
            level_head(file, "level" + std::to_string(i)).u32(0).u32(0).u32(0);
        file.text("level1", 256).str("");
        rows.push_back({"more levels than a game has", file, "levels: count 1025 is more than a game has"});
    }
    {
        SaveFieldWriter file = empty_head().u32(2);
        level_head(file, "level1").u32(0).u32(0).u32(0);
        level_head(file, "level1").u32(0).u32(0).u32(0);
        file.text("level1", 256).str("");
        rows.push_back({"a level that comes twice", file, "level 'level1' comes twice"});
    }
    {
        SaveFieldWriter file = empty_head().u32(1);
        level_head(file, "level1").u32(0).u32(0x40000000);
        rows.push_back({"more animations than bytes", file, ""});
    }
    {
        SaveFieldWriter file;
        file.zeros(thumbnail_size_bytes(canvas_size())).i32(0).i32(0).text("", 20).u32(0);
        file.str("init").i32(99).str("flag").i32(5).u32(0).u32(0).text("", 256).str("");
        rows.push_back({"a globals block with an unknown tag", file, "script globals"});
    }
    {
        // Few bytes a value, but more values (or bytes) than one message hands the scripts: their
        // process would refuse it only after the running world was reset.
        const auto globals_row = [&](const char* what, auto&& value) {
            SaveFieldWriter file;
            file.zeros(thumbnail_size_bytes(canvas_size())).i32(0).i32(0).text("", 20).u32(0);
            file.str("init");
            value(file);
            file.str("big").i32(5).u32(0).u32(0).text("", 256).str("");
            rows.push_back({what, file, "script globals: more than one message to the scripts may hold"});
        };
        globals_row("a list of more values than a message holds", [](SaveFieldWriter& file) {
            constexpr std::uint32_t kItems = (1u << 20) + 1;
            file.i32(3).u32(kItems);
            for (std::uint32_t i = 0; i < kItems; ++i)
                file.i32(0).i32(7);
        });
        globals_row("a text of more bytes than a message holds", [](SaveFieldWriter& file) {
            file.i32(2).str(std::string((17u << 20), 't'));
        });
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            load(row.file.bytes);
            ADD_FAILURE() << "the file loaded";
        } catch (const SaveFormatError& error) {
            EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(save(), before) << "the world is as it was";
        EXPECT_EQ(scene_host_.current_level_name(), "level1");
    }
}

// --- The demo game's save, damaged as a file on disk gets damaged ---

// Where `pattern` first occurs in `bytes` (the test fails when it does not).
std::size_t offset_of(const Bytes& bytes, const Bytes& pattern) {
    const auto found = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    EXPECT_NE(found, bytes.end()) << "pattern not in the file";
    return static_cast<std::size_t>(found - bytes.begin());
}

Bytes with_bytes(Bytes bytes, std::size_t at, const Bytes& put) {
    if (at + put.size() > bytes.size()) {
        ADD_FAILURE() << "put past the end";
        return bytes;
    }
    std::copy(put.begin(), put.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

Bytes field(std::function<void(SaveFieldWriter&)> write) {
    SaveFieldWriter writer;
    write(writer);
    return writer.bytes;
}

class DemoSaveTest : public ::testing::TestWithParam<Profile> {
  protected:
    DemoSaveTest() {
        const Profile& profile = GetParam();
        set_script_value_format(profile.value_format);
        set_object_save_format(profile.object_format);
        set_anim_save_format(profile.anim_format);
        set_save_header_format(profile.header_format);
        set_canvas_size(profile.canvas);
        world_ = std::make_unique<velkoran::test::TamrelDemoWorld>();
    }
    ~DemoSaveTest() override {
        world_.reset();
        reset_profile_state_for_testing();
    }
    void SetUp() override {
        if (!velkoran::test::tamrel_demo_folder().written) GTEST_SKIP() << "the demo game cannot be written";
        ASSERT_EQ(velkoran::test::tamrel_unplayable(*fresh()), "") << "the demo world itself";
    }

    // A world as the demo's start leaves it, for each case.
    velkoran::test::TamrelDemoWorld* fresh() {
        world_ = std::make_unique<velkoran::test::TamrelDemoWorld>();
        return world_.get();
    }

    std::unique_ptr<velkoran::test::TamrelDemoWorld> world_;
    velkoran::test::LogRecorder log_;
};

// A save written today loads into a world that saves the same bytes again, and can be played on.
TEST_P(DemoSaveTest, TodaysSaveLoadsUnchanged) {
    const Bytes saved = world_->save();
    fresh()->load(saved);
    EXPECT_EQ(world_->save(), saved);
    EXPECT_EQ(velkoran::test::tamrel_unplayable(*world_), "");
}

INSTANTIATE_TEST_SUITE_P(Profiles, DemoSaveTest, ::testing::ValuesIn(kProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

class DemoDamageTest : public DemoSaveTest {};

// Each damaged copy is either refused, the running game going on exactly as it was (its save the same
// bytes) with one line saying what is wrong, or loaded into a game the player can go on with.
TEST_P(DemoDamageTest, ADamagedSaveIsRefusedWholeOrLoadsPlayable) {
    const Bytes good = world_->save();
    const std::size_t thumbnail = thumbnail_size_bytes(canvas_size());
    const bool wide = object_save_format()[0] != 0;
    // Landmarks: the hero's record, the room's level record and its animations, the globals, the current
    // scene's name.
    const std::int32_t hero_x = world_->heroes.find_hero("brenko")->x;
    const std::size_t hero = offset_of(good, field([](auto& w) { w.str("brenko"); }));
    const std::size_t primary = hero - 4 - 20;
    // After the name (4 + 7), rectangle, z, cursor, present flag (and the wide-cursor byte): the frame's
    // file, the stop animation's, then chunk, entry, scale, radius and the stop animation's file.
    const std::size_t hero_mult = hero + 11 + 24 + 1 + (wide ? 1 : 0);
    ASSERT_EQ(hero_mult, offset_of(good, field([](auto& w) { w.str("Heroes\\Brenko\\stop.mult"); })));
    const std::size_t hero_scale = hero_mult + 28 + 8;
    const std::size_t hero_stop = hero_scale + 8;
    const std::size_t hero_scene = offset_of(good, field([&](auto& w) { w.str("level1").i32(hero_x); }));
    const std::size_t room = offset_of(good, field([](auto& w) { w.str("level1").str("Pics\\room.tif"); }));
    const std::size_t room_mask = room + 11 + 18;
    const std::size_t room_focus = room_mask + 19;
    const std::size_t room_objects = room_focus + 12 + 4 + (save_header_format() != 0 ? 4 : 0);
    const std::size_t lamp_mult = offset_of(good, field([](auto& w) { w.str("Anim\\lamp.mult"); }));
    const std::size_t lamp_scale = lamp_mult + 19 + 8;
    const std::size_t globals = offset_of(good, field([](auto& w) { w.str("init"); }));
    const std::size_t anims = offset_of(good, field([](auto& w) { w.i32(3).str("grandpa_talk"); }));
    const std::size_t talk = offset_of(good, field([](auto& w) { w.str("talk").str("").str(""); }));
    const std::size_t scene = offset_of(good, field([](auto& w) { w.text("level1", 256); }));

    const auto i32 = [](std::int32_t v) { return field([v](auto& w) { w.i32(v); }); };
    const auto f32 = [](float v) { return field([v](auto& w) { w.f32(v); }); };
    const auto cut = [&](std::size_t size) {
        return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    };
    struct Row {
        const char* what;
        Bytes file;
        const char* refusal;  // null: the copy loads
    };
    const Row rows[] = {
        {"cut after the thumbnail", cut(thumbnail), "the file ends at byte"},
        {"cut inside the hero", cut(hero + 40), ""},
        {"cut inside the globals block", cut(globals + 6), "script globals: "},
        {"cut inside the room's animations", cut(talk + 2), "the file ends at byte"},
        {"cut inside the current scene's name", cut(scene + 10), "the file ends at byte"},
        {"a hero name of 2 GB", with_bytes(good, hero, i32(0x7fffffff)),
         "Hero name: string length 2147483647"},
        {"a negative string length", with_bytes(good, room + 11, i32(-7)),
         "level background: string length -7"},
        {"a negative animation count", with_bytes(good, anims, i32(-1)), "load_anim_list: negative count -1"},
        {"an animation count beyond the file", with_bytes(good, anims, i32(100000)),
         "load_anim_list: count 100000"},
        {"a negative object count", with_bytes(good, room_objects, i32(-3)),
         "level objects: negative count -3"},
        {"a NaN focus", with_bytes(good, room_focus, f32(std::nanf(""))),
         "level 'level1': focus is not a number"},
        {"an infinite hero scale", with_bytes(good, hero_scale, f32(std::numeric_limits<float>::infinity())),
         "hero 'brenko': scale is not a number"},
        {"a NaN sprite scale", with_bytes(good, lamp_scale, f32(-std::nanf(""))),
         "scene object 'lamp': scale is not a number"},
        {"the hero far outside the room", with_bytes(good, hero_scene + 11, i32(200 + (1 << 24))),
         "hero 'brenko' cannot stand at (16777416, "},
        {"the hero a little outside the room", with_bytes(good, hero_scene + 11, i32(900)), nullptr},
        {"a current scene of no level", with_bytes(good, scene, field([](auto& w) { w.text("level3", 6); })),
         "the current scene 'level3' is no level of the file"},
        {"a background that is not there",
         with_bytes(good, room + 11 + 4 + 6, field([](auto& w) { w.text("X", 1); })),
         "level 'level1': background 'Pics\\rXom.tif' cannot be loaded"},
        {"a mask that is not there",
         with_bytes(good, room_mask + 4 + 6, field([](auto& w) { w.text("X", 1); })),
         "level 'level1': mask 'Masks\\Xoom.tif' cannot be loaded"},
        {"a primary hero of another name",
         with_bytes(good, primary, field([](auto& w) { w.text("brenkX", 6); })),
         "the primary hero 'brenkX' is none of the file's heroes"},
        {"the hero in another scene",
         with_bytes(good, hero_scene + 4, field([](auto& w) { w.text("X", 1); })),
         "the primary hero 'brenko' is in scene 'Xevel1', not in the current scene 'level1'"},
        {"a stop animation that is not there",
         with_bytes(good, hero_stop + 4 + 15, field([](auto& w) { w.text("X", 1); })),
         "hero 'brenko' has no picture in level 'level1'"},
        {"a level object of an unknown kind", with_bytes(good, room_objects + 4, i32(3)),
         "load_object: unsupported scene object tag 3"},
        {"a persistent object of another kind", with_bytes(good, thumbnail, i32(1)),
         "SceneRegistry::load_header: stable tag 1"},
        {"bytes after the end",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         "1 bytes follow the music's track name"},
        {"a flipped thumbnail byte",
         [&] {
             Bytes b = good;
             b[thumbnail / 2] ^= 0x40;
             return b;
         }(),
         nullptr},
        {"a sprite's picture that is not there",
         with_bytes(good, lamp_mult + 4 + 9, field([](auto& w) { w.text("X", 1); })), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        velkoran::test::TamrelDemoWorld& world = *fresh();
        const Bytes before = world.save();
        log_.clear();
        try {
            world.load(row.file);
            EXPECT_EQ(row.refusal, nullptr) << "loaded";
            EXPECT_EQ(velkoran::test::tamrel_unplayable(world), "");
        } catch (const SaveFormatError& error) {
            ASSERT_NE(row.refusal, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(row.refusal), std::string::npos) << error.what();
            EXPECT_EQ(world.save(), before) << "the running game is as it was";
            EXPECT_EQ(velkoran::test::tamrel_unplayable(world), "") << "and goes on";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, DemoDamageTest, ::testing::ValuesIn(kProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Every section is written whole, so a file cut anywhere is damaged: loading what it holds would reset
// the running game into a part of one.
// A few bytes of the file can make hundreds in the program: a file whose world would hold more than the
// game's memory limit is refused as it is read, the running world untouched; without the limit it loads.
TEST_F(SaveGameTest, AWorldPastTheMemoryLimitIsRefusedAsItIsRead) {
    use_profile(kProfiles[0]);
    auto level = std::make_unique<LevelRecord>();
    level->name = "level1";
    scene_host_.set_current_level(scene_host_.append_level(std::move(level)), nullptr, registry_, heroes_);
    heroes_.set_current_scene("level1");
    const Bytes before = save();

    struct Row {
        const char* what;
        SaveFieldWriter file;
    };
    std::vector<Row> rows;
    {
        // 32 bytes each: three empty names, no frame interval, three flags, no dialog entry, no script.
        SaveFieldWriter file = empty_head().u32(1);
        level_head(file, "level1").u32(0).u32(5000);
        for (int i = 0; i < 5000; ++i)
            file.str("").str("").str("").i32(0).i32(0).i32(0).raw({0, 0, 0}).i32(-1).raw({0});
        file.u32(0).text("level1", 256).str("");
        rows.push_back({"5000 animations", file});
    }
    {
        // 38 bytes each: a polygon hotspot without points or name.
        SaveFieldWriter file = empty_head().u32(1);
        level_head(file, "level1").u32(20000);
        for (int i = 0; i < 20000; ++i)
            file.i32(object_kind::kPolygonHotspot).u32(0).str("").zeros(24).raw({1, 0});
        file.u32(0).u32(0).text("level1", 256).str("");
        rows.push_back({"20000 hotspots", file});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_LT(row.file.bytes.size(), 1u << 20) << "the file itself is within the limit";
        host_.memory_limit = 1u << 20;
        try {
            load(row.file.bytes);
            ADD_FAILURE() << "the file loaded";
        } catch (const SaveFormatError& error) {
            EXPECT_NE(std::string(error.what()).find("would hold more than 1 MiB in the program"),
                      std::string::npos)
                << error.what();
        }
        EXPECT_EQ(save(), before) << "the world is as it was";
        host_.memory_limit = 0;
        EXPECT_NO_THROW(load(row.file.bytes)) << "the file is whole";
        load(before);
    }
}

TEST_F(SaveGameTest, AFileThatEndsEarlyIsRefused) {
    use_profile(kProfiles[0]);
    build_world();
    const Bytes good = save();
    const std::size_t thumbnail = thumbnail_size_bytes(canvas_size());
    for (const std::size_t cut : {std::size_t{0}, thumbnail - 1, thumbnail, thumbnail + 3, good.size() / 2,
                                  good.size() - 300, good.size() - 3, good.size() - 1}) {
        SCOPED_TRACE(cut);
        try {
            load(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
            ADD_FAILURE() << "the file loaded";
        } catch (const SaveFormatError& error) {
            // The end itself, or a count or length that would run past it.
            const std::string what = error.what();
            EXPECT_TRUE(what.find("the file ends at byte " + std::to_string(cut) + ", inside ") == 0 ||
                        what.find("does not fit in the") != std::string::npos ||
                        what.find("is shorter than its thumbnail") != std::string::npos)
                << what;
        }
        EXPECT_EQ(save(), good) << "the world is as it was";
    }
}

TEST_F(SaveGameTest, TheSavedLevelResumesWithOnLoadAndAnUnknownSceneDoesNot) {
    use_profile(kProfiles[0]);
    build_world();
    host_.initialized = true;
    host_.importable = {"level1", "level2"};
    load(save());
    std::vector<std::string> calls = std::exchange(host_.calls, {});
    EXPECT_TRUE(has_call(calls, "call OnLoad"));
    EXPECT_TRUE(has_call(calls, "set_current_module level2"));
    ASSERT_NE(scene_host_.current_level(), nullptr);
    EXPECT_TRUE(scene_host_.current_level()->initialised);
    EXPECT_EQ(registry_.camera.camera_x, -1);

    // A saved scene that is none of the levels would load into a game without a level on screen.
    heroes_.set_current_scene("nowhere");
    const Bytes nowhere = save();
    heroes_.set_current_scene("level2");
    const Bytes before = save();
    try {
        load(nowhere);
        ADD_FAILURE() << "the file loaded";
    } catch (const SaveFormatError& error) {
        EXPECT_STREQ(error.what(), "the current scene 'nowhere' is no level of the file");
    }
    EXPECT_FALSE(has_call(host_.calls, "call OnLoad"));
    EXPECT_EQ(save(), before);
}

TEST_F(SaveGameTest, AFlagByteOfTwoSurvivesALoadAndASave) {
    use_profile(kProfiles[0]);
    build_world();
    Bytes file = save();
    // The persistent sprite's visible byte: its tag, name "Logo", rectangle, z and cursor come first.
    const std::size_t visible_at = thumbnail_size_bytes(canvas_size()) + 4 + 9 + 16 + 4 + 4;
    ASSERT_EQ(file[visible_at], 1);
    file[visible_at] = 2;
    load(file);
    EXPECT_TRUE(registry_.find("Logo")->visible);
    EXPECT_EQ(save(), file);
}

TEST_F(SaveGameTest, AFileOfAnotherCanvasIsRefusedOrReadAsTheFormatAllows) {
    struct Row {
        const Profile& writer;
        const Profile& reader;
    };
    const Row rows[] = {{kProfiles[2], kProfiles[0]}, {kProfiles[0], kProfiles[2]}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.writer.name) + " read by " + row.reader.name);
        use_profile(row.writer);
        build_world();
        const Bytes file = save();
        use_profile(row.reader);
        const Bytes before = save();
        try {
            load(file);
        } catch (const SaveFormatError&) {
            EXPECT_EQ(save(), before) << "refused with the world untouched";
        }
        // Either way the world can be saved again, and a fresh world is built for the next row.
        save();
        reset_world(context());
        registry_.objects.clear();
        registry_.entries.clear();
        registry_.cursor_toolbars.toolbars.clear();
        registry_.cursor_toolbars.active_toolbar = nullptr;
    }
}

TEST_F(SaveGameTest, LoadObjectRefusesTagsThatAreNoLevelObject) {
    for (const std::int32_t tag : {0, 3, 5, 6, 9, -1}) {
        MemoryWriteStream out;
        save_io::write_int32(out, tag);
        MemoryReadStream in(out.bytes);
        try {
            load_object(in);
            ADD_FAILURE() << tag;
        } catch (const SaveFormatError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "load_object: unsupported scene object tag " + std::to_string(tag));
        }
    }
}

TEST_F(SaveGameTest, AFileIsReplacedOnlyWhenTheWholeSaveWasWritten) {
    using Outcome = velkoran::GameFolder::Outcome;
    use_profile(kProfiles[0]);
    build_world();
    const velkoran::GameFolder folder(dir_.path());
    const std::filesystem::path path = dir_.path() / "slot1.sav";
    ASSERT_EQ(save_game_file(folder, "slot1.sav", context()), Outcome::done);
    EXPECT_EQ(velkoran::disk::read_all(path).value_or(Bytes{}), save());

    // A folder in the target's place cannot be replaced: the save fails and leaves no temporary file.
    const std::filesystem::path blocked = dir_.path() / "blocked.sav";
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_EQ(save_game_file(folder, "blocked.sav", context()), Outcome::failed);
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
    EXPECT_EQ(temporaries(), 0);

    EXPECT_EQ(save_game_file(folder, "missing/slot.sav", context()), Outcome::failed) << "no folder is made";
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));

    // The scripts' variables refused (more than their channel carries): a save without them is none, and
    // the one before stays.
    const Bytes whole = velkoran::disk::read_all(path).value_or(Bytes{});
    host_.globals_refused = true;
    heroes_.set_surface(4);
    EXPECT_EQ(save_game_file(folder, "slot1.sav", context()), Outcome::failed);
    EXPECT_EQ(velkoran::disk::read_all(path).value_or(Bytes{}), whole);
    EXPECT_EQ(temporaries(), 0);
    host_.globals_refused = false;

    EXPECT_TRUE(load_game_file(path, context()));
    EXPECT_FALSE(load_game_file(dir_.path() / "none.sav", context()));
}

// A write that fails part-way, as on a full disk, keeps the earlier save whole and leaves no temporary.
// Under a file-size limit it fails with EFBIG, never ending the program with SIGXFSZ, and says why: in a
// process of its own, started as the program starts (the test sets nothing of the signal), so that this
// test's process keeps its limit and signals.
TEST_F(SaveGameTest, AWriteThatFailsPartWayKeepsTheEarlierSave) {
    using Outcome = velkoran::GameFolder::Outcome;
    use_profile(kProfiles[0]);
    build_world();
    const velkoran::GameFolder folder(dir_.path());
    const std::filesystem::path path = dir_.path() / "slot1.sav";
    ASSERT_EQ(save_game_file(folder, "slot1.sav", context()), Outcome::done);
    const Bytes earlier = velkoran::disk::read_all(path).value_or(Bytes{});
    ASSERT_GT(earlier.size(), 4096u);
    heroes_.set_surface(4);
    // Its own process started afresh: this one runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            velkoran::NativeSystemBackend().init();
            rlimit small{};
            ::getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = 4096;
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(2);
            const bool failed = save_game_file(folder, "slot1.sav", context()) == Outcome::failed;
            std::fputs(log_.dump().c_str(), stderr);
            std::_Exit(failed && temporaries() == 0 && velkoran::disk::read_all(path) == earlier ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "GameFolder: cannot write '[^']*slot1\\.sav': File too large");
}

// A save the player made read-only, or another user's, is kept: the save fails as one into a read-only
// folder does, with its line, whoever runs the game (root too: the owner is compared, not tried).
TEST_F(SaveGameTest, ASaveThePlayerKeepsIsNotReplaced) {
    using Outcome = velkoran::GameFolder::Outcome;
    use_profile(kProfiles[0]);
    build_world();
    const velkoran::GameFolder folder(dir_.path());
    for (const bool theirs : {false, true}) {
        SCOPED_TRACE(theirs ? "another user's save" : "a save made read-only");
        const std::string name = theirs ? "theirs.sav" : "locked.sav";
        const std::filesystem::path path = dir_.path() / name;
        ASSERT_EQ(save_game_file(folder, name, context()), Outcome::done);
        const Bytes kept = velkoran::disk::read_all(path).value_or(Bytes{});
        if (theirs) {
            if (::chown(path.c_str(), 65534, 65534) != 0)
                GTEST_SKIP() << "a save of another user's needs root to be made";
        } else {
            std::filesystem::permissions(path, std::filesystem::perms(0444));
        }
        heroes_.set_surface(4);
        log_.clear();
        EXPECT_EQ(save_game_file(folder, name, context()), Outcome::failed);
        EXPECT_EQ(log_.entries().size(), 1u) << log_.dump();
        EXPECT_TRUE(log_.contains(
            velkoran::LogLevel::Error,
            "GameFolder: cannot write '" + path.string() +
                "': " + (theirs ? "it belongs to another user (uid 65534)" : "it is read-only")))
            << log_.dump();
        EXPECT_EQ(velkoran::disk::read_all(path).value_or(Bytes{}), kept);
        EXPECT_EQ(temporaries(), 0);
        // The program's own files in the folder are replaced whatever their permissions.
        EXPECT_EQ(folder.write_file(name, "new", 3), Outcome::done);
        EXPECT_EQ(velkoran::disk::read_all(path), (Bytes{'n', 'e', 'w'}));
    }
}

}  // namespace
}  // namespace tamrel
