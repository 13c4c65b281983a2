// The scene registry: names matched with ASCII letters folded, the level rule of lookups, the scripts'
// operations on objects and heroes, adding objects with their scope, and what the load and new-game
// clears keep.
#include "engines/tamrel/world/scene_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/toolbar.h"
#include "engines/tamrel/world/visible_object.h"
#include "format_writers/mult_writer.h"
#include "format_writers/tiff_writer.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;

// Reinterprets the byte vector as a std::string of the same length, embedded NULs included, for
// the temp directory's text writer.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Folding maps only A to Z onto a to z. Every other byte must match exactly, so the cp1251 and
// UTF-8 pairs that differ only in a high byte are different names. '@' and '`', like '[' and '{',
// differ by 0x20 just as letter cases do, yet stay different because they are not letters.
TEST(ObjectNames, OnlyAsciiLettersAreFolded) {
    struct Row {
        std::string stored;
        std::string given;
        bool same;
    };
    const Row rows[] = {
        {"Door", "DOOR", true},
        {"door", "door", true},
        {"Door1_x", "dOOR1_X", true},
        {"door", "doors", false},
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"\xC4\xE2\xE5\xF0\xFC", "\xE4\xE2\xE5\xF0\xFC", false},  // cp1251 "Дверь" and "дверь"
        {"\xD0\x94\xD0\xB2", "\xD0\xB4\xD0\xB2", false},          // UTF-8 "Дв" and "дв"
        {"\xD0\x94\xD0\xB2", "\xD0\x94\xD0\xB2", true},
        {"@[`{", "@[`{", true},
        {"@", "`", false},  // next to the letters
        {"[", "{", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(same_object_name(row.stored, row.given), row.same) << row.stored << " / " << row.given;
}

class SceneRegistryTest : public ::testing::Test {
  protected:
    // Goes through the registry's own lookup, so the folding and the scope rule both apply.
    SceneObjectBase* object(std::string_view name) { return registry_.find(name); }
    // The object of that name in `objects`, whatever its level.
    std::vector<SceneObjectBase*> named(std::string_view name) {
        std::vector<SceneObjectBase*> found;
        // Compares names exactly and keeps add order, so the indices reach duplicates and
        // out-of-scope objects that find never returns.
        for (const auto& object : registry_.objects)
            if (object->name == name) found.push_back(object.get());
        return found;
    }

    // Each test gets a fresh registry. The two level records are only handed over by address, as
    // values of current_level and of an object's level.
    velkoran::test::LogRecorder log_;
    SceneRegistry registry_;
    LevelRecord level_a_;
    LevelRecord level_b_;
};

// Scope covers the current level's objects, the persistent ones from add_stable, and the heroes.
// Duplicate names are accepted, and the first in-scope entry in add order answers. kind() tells
// the adders apart here: 1 for add_visible, 2 for add_stable, 7 for add_active, 8 for add_passive.
TEST_F(SceneRegistryTest, LookupsSeeTheCurrentLevelPersistentObjectsAndHeroes) {
    Hero hero("Vasya");
    registry_.current_level = &level_a_;
    ASSERT_TRUE(registry_.add_visible("door", 1, 5, true));
    ASSERT_TRUE(registry_.add_active("door", 0, 0, 10, 10, 1, 6, true)) << "names are not checked";
    ASSERT_TRUE(registry_.add_stable("Lamp", 0, 2, true));
    registry_.register_hero(&hero);
    registry_.current_level = &level_b_;
    ASSERT_TRUE(registry_.add_passive("door", std::vector<std::int32_t>{0, 0, 5, 0, 5, 5}, 0, 7, true));

    // In level B: B's door, the lamp and the hero.
    EXPECT_EQ(object("DOOR")->kind(), 8);
    EXPECT_EQ(object("lamp")->kind(), 2);
    ASSERT_NE(registry_.find_entry("VASYA"), nullptr);
    EXPECT_EQ(registry_.find_entry("VASYA")->hero, &hero);
    EXPECT_EQ(registry_.find("vasya"), nullptr) << "find looks at objects only";

    // Back in level A: the first door added there, never the second.
    registry_.current_level = &level_a_;
    EXPECT_EQ(object("door")->kind(), 1);
    // set_z changes only the entry the lookup reaches: the visible door with z 5. Among exact-name
    // matches in add order, index 0 now holds 40, while the active door keeps 6 and level B's
    // passive door keeps 7.
    EXPECT_TRUE(registry_.set_z("Door", 40));
    EXPECT_EQ(named("door")[0]->z, 40);
    EXPECT_EQ(named("door")[1]->z, 6) << "the duplicate is never reached";
    EXPECT_EQ(named("door")[2]->z, 7) << "level B's door is out of scope";
    EXPECT_EQ(object("lamp")->kind(), 2) << "persistent objects are in every level";

    // No level at all: objects added without one are in scope then.
    registry_.current_level = nullptr;
    EXPECT_EQ(object("door"), nullptr);
    ASSERT_TRUE(registry_.add_visible("nowhere", 0, 0, true));
    EXPECT_NE(object("nowhere"), nullptr);
    registry_.current_level = &level_a_;
    EXPECT_EQ(object("nowhere"), nullptr);
}

// show, hide, clear and set_z each search objects and heroes with folded names. On a hero, hide
// clears present, show sets it, set_z writes the hero's z, and clear drops its frame. Names are
// not trimmed, so "spot " with a trailing space misses like an unknown or empty name, and all four
// calls return false.
TEST_F(SceneRegistryTest, ShowHideClearAndDepthActOnObjectsAndHeroes) {
    Hero hero("Kolya");
    registry_.register_hero(&hero);
    ASSERT_TRUE(registry_.add_active("spot", 0, 0, 10, 10, 0, 3, true));
    SceneObjectBase* spot = object("spot");

    EXPECT_TRUE(registry_.hide("SPOT"));
    EXPECT_FALSE(spot->visible);
    EXPECT_TRUE(registry_.show("spot"));
    EXPECT_TRUE(spot->visible);
    EXPECT_TRUE(registry_.hide("kolya"));
    EXPECT_FALSE(hero.present);
    EXPECT_TRUE(registry_.show("KOLYA"));
    EXPECT_TRUE(hero.present);
    EXPECT_TRUE(registry_.set_z("kolya", 12));
    EXPECT_EQ(hero.z, 12) << "ObjZ on a hero's name changes the hero";
    EXPECT_EQ(spot->z, 3);
    hero.has_frame = true;
    EXPECT_TRUE(registry_.clear("Kolya"));
    EXPECT_FALSE(hero.has_frame);
    EXPECT_TRUE(registry_.clear("spot")) << "a hotspot has nothing to clear but is found";

    for (const char* name : {"nobody", "", "spot "}) {
        EXPECT_FALSE(registry_.show(name));
        EXPECT_FALSE(registry_.hide(name));
        EXPECT_FALSE(registry_.clear(name));
        EXPECT_FALSE(registry_.set_z(name, 1));
    }
}

// Each add_* refuses an empty name and leaves both objects and entries empty. add_level_object, by
// contrast, takes a nameless object with the level given rather than the current one.
TEST_F(SceneRegistryTest, ObjectsWithoutANameAreDroppedAndScopesFollowTheAddingOperation) {
    registry_.current_level = &level_a_;
    EXPECT_FALSE(registry_.add_visible("", 0, 0, true));
    EXPECT_FALSE(registry_.add_stable("", 0, 0, true));
    EXPECT_FALSE(registry_.add_active("", 0, 0, 1, 1, 0, 0, true));
    EXPECT_FALSE(registry_.add_passive("", {}, 0, 0, true));
    EXPECT_TRUE(registry_.objects.empty());
    EXPECT_TRUE(registry_.entries.empty());

    registry_.add_level_object(std::make_unique<ActiveObject>("", 0, 0, 1, 1, 0, 0, true), &level_b_);
    ASSERT_TRUE(registry_.add_visible("sprite", 0, 0, true));
    ASSERT_TRUE(registry_.add_stable("fixed", 0, 0, true));
    ASSERT_EQ(registry_.objects.size(), 3u) << "the saved-game reader adds nameless objects too";
    ASSERT_EQ(registry_.entries.size(), 3u);
    struct Row {
        LevelRecord* level;
        bool persistent;
    };
    // Expected scope per add: add_level_object keeps the explicit level B, add_visible takes the
    // current level A, and add_stable gets no level and is marked persistent. entries runs
    // parallel to objects, one object entry each.
    const Row rows[] = {{&level_b_, false}, {&level_a_, false}, {nullptr, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(registry_.objects[i]->level, rows[i].level) << i;
        EXPECT_EQ(registry_.objects[i]->persistent, rows[i].persistent) << i;
        EXPECT_FALSE(registry_.objects[i]->keep_on_new_game) << i;
        EXPECT_EQ(registry_.entries[i].object, registry_.objects[i].get());
        EXPECT_EQ(registry_.entries[i].hero, nullptr);
    }
    EXPECT_EQ(registry_.object_count(), 3u);
    // The registry's estimate is exactly the sum of each object's own estimate, with nothing added
    // for the registry itself.
    EXPECT_EQ(registry_.objects_memory_estimate(), registry_.objects[0]->memory_estimate() +
                                                       registry_.objects[1]->memory_estimate() +
                                                       registry_.objects[2]->memory_estimate());
}

// register_hero skips a folded duplicate of a listed hero, an empty name, a null pointer, and a
// name held by an in-scope object. "gate" exists only in level B, so with level A current the hero
// of that name is registered.
TEST_F(SceneRegistryTest, HeroesAreRegisteredOnceAndNeverOverAnObjectOfTheScene) {
    Hero first("Masha");
    Hero same("MASHA");
    Hero nameless("");
    Hero clash("door");
    Hero elsewhere("gate");
    registry_.current_level = &level_a_;
    ASSERT_TRUE(registry_.add_visible("door", 0, 0, true));
    registry_.current_level = &level_b_;
    ASSERT_TRUE(registry_.add_visible("gate", 0, 0, true));
    registry_.current_level = &level_a_;

    registry_.register_hero(&first);
    registry_.register_hero(&same);
    registry_.register_hero(&nameless);
    registry_.register_hero(nullptr);
    registry_.register_hero(&clash);
    registry_.register_hero(&elsewhere);
    std::vector<Hero*> heroes;
    for (const RegistryEntry& entry : registry_.entries)
        if (entry.hero != nullptr) heroes.push_back(entry.hero);
    EXPECT_EQ(heroes, (std::vector<Hero*>{&first, &elsewhere}))
        << "the gate of another level does not hold its name";
    EXPECT_EQ(object("door")->kind(), 1) << "the object keeps its name";
}

TEST_F(SceneRegistryTest, DirectSetxyPlacesASpritesCentreInSceneTerms) {
    struct Row {
        const char* what;
        std::int32_t background_width;  // 0: none
        std::int32_t x;
        std::int32_t y;
        VisibleObject::Position position;
        bool visible;
    };
    // An x below zero hides the sprite and keeps (7, 8). 801 / 2 is 400 in integer division,
    // giving -400. 300 minus the int32 minimum exceeds the int32 range, and the row expects the
    // int32 maximum there.
    const Row rows[] = {
        {"no background: the canvas", 0, 400, 300, {0, 0}, true},
        {"800 x 600", 800, 400, 300, {0, 0}, true},
        {"1600 x 600", 1600, 400, 300, {-400, 0}, true},
        {"a corner", 1600, 0, 0, {-800, 300}, true},
        {"x below zero hides and keeps the position", 800, -1, 55, {7, 8}, false},
        {"an odd width halves toward zero", 801, 0, 0, {-400, 300}, true},
        {"the far end of y", 800, 0, -2147483647 - 1, {-400, 2147483647}, true},
    };
    // The position is measured from the background's centre: x - width / 2 across and height / 2 -
    // y down. On 1600 by 600, the point (400, 300) gives (400 - 800, 300 - 300) = (-400, 0);
    // without a background, (400, 300) also gives (0, 0).
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SceneRegistry registry;
        if (row.background_width > 0) {
            registry.background.width = row.background_width;
            registry.background.height = 600;
            registry.background.pixels.assign(4, 0xFF);
        }
        // Each sprite starts with the opposite of its expected visibility, so every row proves
        // that direct_setxy itself showed or hid it.
        ASSERT_TRUE(registry.add_visible("s", 0, 0, !row.visible));
        auto* sprite = static_cast<VisibleObject*>(registry.find("s"));
        // (7, 8) is a marker that the hiding row must find unchanged.
        sprite->set_position(7, 8);
        EXPECT_TRUE(registry.direct_setxy("S", row.x, row.y));
        EXPECT_EQ(sprite->position, row.position);
        EXPECT_EQ(sprite->visible, row.visible);
    }
    // Only sprites take a position: a hotspot found by name still makes the call return false, as
    // an unknown name does.
    ASSERT_TRUE(registry_.add_active("spot", 0, 0, 1, 1, 0, 0, true));
    EXPECT_FALSE(registry_.direct_setxy("spot", 400, 300)) << "a hotspot is not a sprite";
    EXPECT_FALSE(registry_.direct_setxy("nobody", 400, 300));
}

// Arguments run resources, a null pointer, object name, chunk, mult path and entry, as the logged
// "chunk=2 entry=3" for chunk 2 and entry 3 shows.
TEST_F(SceneRegistryTest, SetObjectMultFrameBindsSpritesAndLogsWhatItCouldNot) {
    velkoran::test::TempDir dir("velkoran-registry");
    MultFileWriter mult;
    mult.add_entry(mult.add_chunk(), MultEntrySpec::sprite("frame", 8, 8));
    dir.write("a.mult", as_text(mult.build()));
    ResourceManager resources;
    ASSERT_TRUE(resources.open(dir.path()));
    ASSERT_TRUE(registry_.add_visible("sprite", 0, 0, true));
    ASSERT_TRUE(registry_.add_stable("fixed", 0, 0, true));
    ASSERT_TRUE(registry_.add_active("spot", 0, 0, 1, 1, 0, 0, true));
    ASSERT_TRUE(registry_.add_persistent_object(std::make_unique<CToolbar>("bar", 2, 1, 40, 40, 0, 0)));
    // The debug level lets the misses be recorded, and clearing the recorder drops whatever setup
    // logged, so the counts cover only these calls.
    velkoran::set_log_level(LogLevel::Debug);
    log_.clear();

    // A visible sprite, a stable sprite and a toolbar all bind entry 0 of chunk 1 without writing
    // a debug line.
    EXPECT_TRUE(registry_.SetObjectMultFrame(resources, nullptr, "SPRITE", 1, "a.mult", 0));
    EXPECT_TRUE(registry_.SetObjectMultFrame(resources, nullptr, "fixed", 1, "a.mult", 0));
    EXPECT_TRUE(registry_.SetObjectMultFrame(resources, nullptr, "bar", 1, "a.mult", 0));
    EXPECT_TRUE(static_cast<VisibleObject*>(object("sprite"))->frame_ready);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Debug, "SetObjectMultFrame"), 0) << log_.dump();

    // Three failures give three debug lines: a hotspot cannot hold a frame, a missing file misses
    // the frame, and an unknown name is reported as not found, with the name quoted.
    EXPECT_FALSE(registry_.SetObjectMultFrame(resources, nullptr, "spot", 2, "b/c.mult", 3));
    EXPECT_FALSE(registry_.SetObjectMultFrame(resources, nullptr, "sprite", 1, "missing.mult", 0));
    EXPECT_FALSE(registry_.SetObjectMultFrame(resources, nullptr, "nobody", 1, "a.mult", 0));
    EXPECT_TRUE(
        log_.contains(LogLevel::Debug, "SetObjectMultFrame: frame miss spot mult=b/c.mult chunk=2 entry=3"))
        << log_.dump();
    EXPECT_TRUE(log_.contains(LogLevel::Debug,
                              "SetObjectMultFrame: frame miss sprite mult=missing.mult chunk=1 entry=0"));
    EXPECT_TRUE(log_.contains(LogLevel::Debug, "SetObjectMultFrame: object not found 'nobody'"));
    EXPECT_EQ(log_.count_starting_with(LogLevel::Debug, "SetObjectMultFrame"), 3);
}

TEST_F(SceneRegistryTest, LeavingALevelUnloadsItsSpritesAndEnteringBindsThemAgain) {
    velkoran::test::TempDir dir("velkoran-registry");
    MultFileWriter mult;
    mult.add_entry(mult.add_chunk(), MultEntrySpec::sprite("frame", 8, 8));
    dir.write("a.mult", as_text(mult.build()));
    dir.write("b.mult", as_text(mult.build()));
    ResourceManager resources;
    ASSERT_TRUE(resources.open(dir.path()));
    registry_.current_level = &level_a_;
    ASSERT_TRUE(registry_.add_visible("here", 0, 0, true));
    ASSERT_TRUE(registry_.add_stable("always", 0, 0, true));
    registry_.current_level = &level_b_;
    ASSERT_TRUE(registry_.add_visible("there", 0, 0, true));
    // Sprite 0 is "here" on level A, 1 is the persistent "always", and 2 is "there" on level B.
    // Only level B's sprite reads b.mult, so unloading for level A leaves it alone.
    for (const auto& object : registry_.objects) {
        ASSERT_TRUE(static_cast<VisibleObject*>(object.get())
                        ->set_frame(resources, object->name == "there" ? "b.mult" : "a.mult", 1, 0));
    }
    const auto sprite = [&](std::size_t i) {
        return static_cast<VisibleObject*>(registry_.objects[i].get());
    };

    // Unloading with level A current drops frame_ready for level A's sprite. The persistent sprite
    // keeps frame_ready, yet its frame is no longer current because it shares a.mult with the
    // unloaded sprite.
    registry_.current_level = &level_a_;
    registry_.unload_level_objects(resources);
    EXPECT_FALSE(sprite(0)->frame_ready) << "the level's sprite";
    EXPECT_TRUE(sprite(2)->frame_current()) << "another level's sprite, on another file";
    EXPECT_FALSE(sprite(1)->frame_current()) << "the persistent sprite shares the trimmed file";
    EXPECT_TRUE(sprite(1)->frame_ready) << "but is not unloaded itself";

    // Reloading binds level A's sprite again but leaves the persistent one unbound.
    registry_.reload_level_objects(resources, &level_a_);
    EXPECT_TRUE(sprite(0)->frame_current());
    EXPECT_FALSE(sprite(1)->frame_current()) << "persistent sprites bind when they are drawn";
}

TEST_F(SceneRegistryTest, ALoadKeepsPersistentObjectsAndHeroEntries) {
    Hero hero("hero");
    registry_.current_level = &level_a_;
    ASSERT_TRUE(registry_.add_visible("sprite", 0, 0, true));
    ASSERT_TRUE(registry_.add_stable("stable", 0, 0, true));
    registry_.register_hero(&hero);
    ASSERT_TRUE(registry_.add_persistent_object(std::make_unique<CToolbar>("bar", 2, 1, 40, 40, 0, 0)));
    auto* bar = static_cast<CToolbar*>(registry_.objects.back().get());
    // This toolbar is a level object on level B, so the load clear drops it even though it is a
    // toolbar.
    registry_.add_level_object(std::make_unique<CToolbar>("level bar", 2, 1, 40, 40, 0, 0), &level_b_);
    auto* level_bar = static_cast<CToolbar*>(registry_.objects.back().get());
    // "Cursor" is added while level A is current, so it is a level object, and the clear removes
    // it.
    ASSERT_TRUE(registry_.add_active("Cursor", 0, 0, 1, 1, 0, 0, true));
    registry_.cursor_toolbars.cursor_object = registry_.objects.back().get();
    // The null slot and the level toolbar's slot show that the list is filtered down to surviving
    // toolbars, not just emptied.
    registry_.cursor_toolbars.toolbars = {bar, nullptr, level_bar};
    registry_.cursor_toolbars.active_toolbar = level_bar;
    registry_.last_pick = PickResult{"sprite"};

    // Only persistent objects stay, in add order, and their entries keep their places around the
    // hero's. current_level becomes null, as do the cursor object and active toolbar that pointed
    // at removed objects.
    registry_.clear_for_load();
    EXPECT_EQ(registry_.objects.size(), 2u);
    EXPECT_EQ(registry_.objects[0]->name, "stable");
    EXPECT_EQ(registry_.objects[1]->name, "bar");
    std::vector<std::string> names;
    for (const RegistryEntry& entry : registry_.entries)
        names.push_back(entry.name());
    EXPECT_EQ(names, (std::vector<std::string>{"stable", "hero", "bar"}));
    EXPECT_EQ(registry_.cursor_toolbars.toolbars, std::vector<CToolbar*>{bar});
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, nullptr);
    EXPECT_EQ(registry_.cursor_toolbars.cursor_object, nullptr);
    EXPECT_EQ(registry_.current_level, nullptr);
    EXPECT_TRUE(registry_.last_pick.has_value()) << "forgotten in the reset's last step";
    registry_.forget_last_pick();
    EXPECT_FALSE(registry_.last_pick.has_value());
    EXPECT_TRUE(registry_.scene_changed);
}

TEST_F(SceneRegistryTest, ANewGameKeepsTheCursorTheTextBoxesAndTheHeroes) {
    Hero hero("hero");
    registry_.current_level = &level_a_;
    ASSERT_TRUE(registry_.add_visible("sprite", 0, 0, true));
    // These three survive through keep_on_new_game, not persistence: "stable" and the toolbar are
    // persistent too, but the new-game clear removes them.
    for (const char* kept : {"Titres", "Cursor", "Dialog"}) {
        auto fixed = std::make_unique<StableSpriteObject>(kept, 0, 0, true);
        fixed->keep_on_new_game = true;
        ASSERT_TRUE(registry_.add_persistent_object(std::move(fixed)));
    }
    registry_.register_hero(&hero);
    ASSERT_TRUE(registry_.add_stable("stable", 0, 0, true));
    ASSERT_TRUE(registry_.add_persistent_object(std::make_unique<CToolbar>("bar", 2, 1, 40, 40, 0, 0)));
    registry_.cursor_toolbars.toolbars = {static_cast<CToolbar*>(registry_.objects.back().get())};
    registry_.cursor_toolbars.active_toolbar = registry_.cursor_toolbars.toolbars[0];
    registry_.cursor_toolbars.perm_anims.push_back(std::make_unique<AnimObject>("tool"));
    registry_.cursor_toolbars.cursor_anims.push_back(std::make_unique<AnimObject>("arrow"));
    registry_.cursor_toolbars.cursor_index = 3;
    registry_.last_pick = PickResult{"sprite"};

    // Hero entries stay, listed after the kept objects. Toolbars and both anim lists empty out,
    // cursor_index keeps 3, and last_pick is cleared at once, unlike with clear_for_load.
    registry_.clear_for_new_game();
    std::vector<std::string> names;
    for (const auto& object : registry_.objects)
        names.push_back(object->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Titres", "Cursor", "Dialog"}));
    names.clear();
    for (const RegistryEntry& entry : registry_.entries)
        names.push_back(entry.name());
    EXPECT_EQ(names, (std::vector<std::string>{"Titres", "Cursor", "Dialog", "hero"}));
    EXPECT_EQ(registry_.cursor_toolbars.cursor_object, registry_.objects[1].get()) << "found again by name";
    EXPECT_TRUE(registry_.cursor_toolbars.toolbars.empty());
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, nullptr);
    EXPECT_TRUE(registry_.cursor_toolbars.perm_anims.empty());
    EXPECT_TRUE(registry_.cursor_toolbars.cursor_anims.empty());
    EXPECT_EQ(registry_.cursor_toolbars.cursor_index, 3);
    EXPECT_EQ(registry_.current_level, nullptr);
    EXPECT_FALSE(registry_.last_pick.has_value());
    EXPECT_TRUE(registry_.scene_changed);
}

// remove_entry folds the name and ignores scope. With level A current, the first match is still
// level B's "twin" object, ahead of the hero. The objects vector is left as is, and an unknown
// name changes nothing.
TEST_F(SceneRegistryTest, RemoveEntryTakesTheFirstMatchOfAnyLevel) {
    Hero hero("twin");
    registry_.current_level = &level_b_;
    ASSERT_TRUE(registry_.add_visible("twin", 0, 0, true));
    registry_.current_level = &level_a_;
    registry_.register_hero(&hero);
    ASSERT_TRUE(registry_.add_visible("after", 0, 0, true));
    ASSERT_EQ(registry_.entries.size(), 3u);
    registry_.remove_entry("TWIN");
    ASSERT_EQ(registry_.entries.size(), 2u);
    EXPECT_EQ(registry_.entries[0].hero, &hero) << "level B's object went first, out of scope or not";
    EXPECT_EQ(registry_.entries[1].name(), "after");
    registry_.remove_entry("nobody");
    EXPECT_EQ(registry_.entries.size(), 2u);
    EXPECT_EQ(registry_.objects.size(), 2u) << "objects stay";
}

// The name index answers as the plain scan of `entries` in order would, through adds, removals, level
// changes, heroes coming and going, the load clear and a change of `entries` made from outside.
TEST_F(SceneRegistryTest, TheNameIndexAnswersAsTheScanInOrder) {
    // The reference answer walks entries in order and skips object entries out of scope, while
    // hero entries are always eligible. The first folded match wins.
    const auto scan = [this](std::string_view name) -> RegistryEntry* {
        for (RegistryEntry& entry : registry_.entries) {
            if (entry.hero == nullptr && entry.object != nullptr && !registry_.in_scope(*entry.object))
                continue;
            if (same_object_name(entry.name(), name)) return &entry;
        }
        return nullptr;
    };
    // The names mix case spellings of objects and the hero, the persistent "gone", an empty name,
    // and "doo", a prefix of door that only matches once an object takes that name.
    const std::vector<std::string> names = {"door", "DOOR", "Door", "lamp", "hero",
                                            "HERO", "gone", "",     "doo"};
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const std::string& name : names)
            EXPECT_EQ(registry_.find_entry(name), scan(name)) << "'" << name << "'";
    };
    Hero hero("Hero");
    Hero other("door");
    check("empty");
    registry_.current_level = &level_a_;
    ASSERT_TRUE(registry_.add_visible("Door", 1, 5, true));
    ASSERT_TRUE(registry_.add_visible("lamp", 1, 5, true));
    registry_.current_level = &level_b_;
    ASSERT_TRUE(registry_.add_visible("DOOR", 1, 5, true));
    ASSERT_TRUE(registry_.add_stable("gone", 1, 5, true));
    check("two levels, B current");
    registry_.current_level = &level_a_;
    check("A current");
    // Added one at a time between lookups, each goes into the index as it comes; a miss remembered
    // before is looked up again.
    RememberedEntry remembered;
    // A miss kept in `remembered` must not stick: after "doo" is added, the same remembered lookup
    // returns the new entry.
    EXPECT_EQ(registry_.find_entry("doo", remembered), nullptr);
    ASSERT_TRUE(registry_.add_visible("doo", 1, 5, true));
    ASSERT_NE(scan("doo"), nullptr);
    EXPECT_EQ(registry_.find_entry("doo", remembered), scan("doo"));
    check("one added after a lookup");
    // A persistent "DOOR" is in scope everywhere, yet it sits after level A's "Door" in entries,
    // so the earlier entry must still answer.
    ASSERT_TRUE(registry_.add_stable("DOOR", 1, 5, true));
    check("another added after a lookup");
    registry_.register_hero(&hero);
    // The hero "door" meets in-scope objects of that name, so it is not listed, and the index must
    // agree with the scan on that.
    registry_.register_hero(&other);
    check("heroes");
    registry_.remove_entry("door");
    check("the first door's entry removed");
    registry_.unregister_hero(&other);
    check("a hero gone");
    registry_.clear_for_load();
    check("cleared for a load");
    registry_.entries.clear();
    check("entries emptied from outside");
    // An entry holding only a hero pointer, for a hero no longer registered; the scan treats hero
    // entries as always eligible.
    registry_.entries.push_back(RegistryEntry{nullptr, &other});
    check("an entry put in from outside");
}

TEST_F(SceneRegistryTest, MasksAndFocusGoIntoTheRegistry) {
    velkoran::test::TempDir dir("velkoran-registry");
    // One gray byte per pixel for a 16 by 8 image: 128 values.
    const std::vector<std::uint8_t> values(16 * 8, 0x80);
    dir.write("Masks/room.tif", as_text(velkoran::test::make_gray_tiff(16, 8, values)));
    dir.write("Masks/bad.tif", "not a tiff");
    ResourceManager resources;
    ASSERT_TRUE(resources.open(dir.path()));
    RuntimeConfig config;
    config.game_dir = dir.path();

    // A file that is not a TIFF fails to load and leaves mask_changed false. The valid one sets
    // it, and its width of 16 reaches mask.full.
    EXPECT_FALSE(registry_.load_mask(resources, config, "Masks/bad.tif"));
    EXPECT_FALSE(registry_.mask_changed);
    EXPECT_TRUE(registry_.load_mask(resources, config, "Masks/room.tif"));
    EXPECT_TRUE(registry_.mask_changed);
    EXPECT_EQ(registry_.mask.full.width, 16);

    // set_focus stores its three arguments unchanged in perspective as focus, depth_factor and
    // max_scale, in that order.
    registry_.set_focus(200.0f, 2.0f, 0.5f);
    EXPECT_EQ(registry_.perspective.focus, 200.0f);
    EXPECT_EQ(registry_.perspective.depth_factor, 2.0f);
    EXPECT_EQ(registry_.perspective.max_scale, 0.5f);
}

}  // namespace
}  // namespace tamrel
