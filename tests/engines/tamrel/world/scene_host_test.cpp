// The scene host's requests and pending window size, and how it carries the requests out: levels made
// once and entered again, the party placed at portals, the menu laid over a level and left again, new
// games over a reset world, the import failures.
#include "engines/tamrel/world/scene_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/save_game.h"
#include "engines/tamrel/world/save_thumbnail.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/visible_object.h"
#include "engines/tamrel/world/world_reset.h"
#include "format_writers/game_folder_builder.h"
#include "support/fake_script_host.h"
#include "support/file_size_limit.h"
#include "support/log_recorder.h"
#include "support/save_field_writer.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;

// Fixture holding one of each collaborator the scene host works with. Its helpers carry out
// requests through process_request, so each test can then inspect the log, the fake host's
// recorded calls, the registry and the heroes.
class SceneHostTest : public ::testing::Test {
  protected:
    // Passes config_ along with the options it holds. A null host means scripting is off.
    SceneRequestResult process(script::IScriptHost* host) {
        return scene_host_.process_request(host, resources_, config_, registry_, heroes_, config_.options);
    }
    SceneRequestResult process() { return process(&host_); }
    // Queues a level request and carries it out at once. The portal defaults to empty, which
    // places the party at the level's unnamed portal.
    SceneRequestResult load(std::string_view level, std::string_view portal = "") {
        scene_host_.request_level(level, portal);
        return process();
    }
    // The calls the scripts saw since the last look.
    std::vector<std::string> take_calls() { return std::exchange(host_.calls, {}); }
    // Loose pictures "Pics\NAME.tif" in the game folder, each of its own colour.
    void write_pictures(std::initializer_list<const char*> names) {
        // Each picture is 8 x 4 pixels of one grey shade. Shades step by 40 from 10, so pictures
        // with different names have different pixels.
        velkoran::test::GameFolderBuilder game(dir_.path());
        std::uint8_t shade = 10;
        for (const char* name : names) {
            game.solid_picture(std::string("Pics\\") + name + ".tif", 8, 4, shade, shade, shade,
                               velkoran::test::Stored::loose);
            shade += 40;
        }
        config_.game_dir = dir_.path();
        resources_.open(dir_.path());  // loose files only
        // The log is emptied here, so later checks see only what happens after the pictures are in
        // place.
        log_.clear();
    }
    // The script function LoadBack: the level keeps the name, the registry loads the picture.
    void load_back(const std::string& name) {
        scene_host_.set_level_back(name);
        registry_.load_back(resources_, config_, name);
    }
    LevelServices services() {
        return LevelServices{host_, resources_, config_, registry_, heroes_, config_.options};
    }
    // Collects the names of the non-null animations in list order; null slots are skipped.
    static std::vector<std::string> anim_names(const AnimList& list) {
        std::vector<std::string> names;
        for (const auto& anim : list)
            if (anim) names.push_back(anim->name);
        return names;
    }

    SceneHost scene_host_;
    ResourceManager resources_;
    RuntimeConfig config_;
    SceneRegistry registry_;
    HeroScene heroes_;
    velkoran::test::FakeScriptHost host_;
    velkoran::test::LogRecorder log_;
    velkoran::test::TempDir dir_;
};

// Each request is kept as one string whose leading sign gives its kind. A level has no sign; %
// marks a return, $ a load, & a new game, * the menu and @ exit. Kinds without a portal argument
// store an empty portal.
TEST_F(SceneHostTest, EachRequestIsAStringAndAPortal) {
    struct Row {
        const char* what;
        std::function<void(SceneHost&)> make;
        std::string request;
        std::string portal;
    };
    const Row rows[] = {
        {"LoadLevel", [](SceneHost& h) { h.request_level("level2", "door"); }, "level2", "door"},
        {"RetGame with a level", [](SceneHost& h) { h.request_return("level1", "gate"); }, "%level1", "gate"},
        {"RetGame()", [](SceneHost& h) { h.request_return("", ""); }, "%", ""},
        {"Load", [](SceneHost& h) { h.request_load("slot1.sav"); }, "$slot1.sav", ""},
        {"NewGame", [](SceneHost& h) { h.request_new_game(); }, "&", ""},
        {"CallMenu", [](SceneHost& h) { h.request_menu(); }, "*", ""},
        {"Exit", [](SceneHost& h) { h.request_exit(); }, "@", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh host per row already holds an earlier request with a portal. This shows that
        // each new request replaces the old one, portal included.
        SceneHost host;
        host.request_level("earlier", "old portal");
        row.make(host);
        EXPECT_EQ(host.request(), row.request);
        EXPECT_EQ(host.request_portal(), row.portal) << "the last request counts, with its own portal";
    }
}

TEST_F(SceneHostTest, ExitIsCarriedOutAndEmptiesTheRequest) {
    // With nothing requested, processing reports none.
    EXPECT_EQ(process(&host_), SceneRequestResult::none) << "no request";
    scene_host_.request_level("level1", "door");
    scene_host_.request_exit();
    EXPECT_EQ(process(&host_), SceneRequestResult::exit);
    // Carrying out the exit clears both the string and the portal, so the next process call finds
    // nothing.
    EXPECT_EQ(scene_host_.request(), "");
    EXPECT_EQ(scene_host_.request_portal(), "");
    EXPECT_EQ(process(&host_), SceneRequestResult::none);
    EXPECT_TRUE(host_.calls.empty()) << "leaving runs no script";
}

TEST_F(SceneHostTest, WithoutScriptingOnlyTheExitIsCarriedOut) {
    velkoran::test::LogRecorder log;
    const std::string dropped[] = {"level1", "%level1", "%", "$slot1.sav", "&", "*"};
    // With a null host, every kind except exit is dropped.
    for (const std::string& request : dropped) {
        SCOPED_TRACE(request);
        log.clear();
        // request_level stores its string verbatim, so this one call can queue each kind by its
        // leading sign.
        scene_host_.request_level(request, "door");
        EXPECT_EQ(process(nullptr), SceneRequestResult::none);
        EXPECT_EQ(scene_host_.request(), "") << "dropped, not kept for later";
        // Exactly one warning per dropped request, and its text carries the raw request string.
        EXPECT_EQ(log.entries().size(), 1u) << log.dump();
        EXPECT_TRUE(log.contains(LogLevel::Warning,
                                 "SceneHost: scripting is off — request '" + request + "' dropped"))
            << log.dump();
    }
    scene_host_.request_exit();
    EXPECT_EQ(process(nullptr), SceneRequestResult::exit);
}

// Only the last size set is pending, and taking it clears it. When nothing is pending the
// out-parameters are left untouched, so width stays 7.
TEST_F(SceneHostTest, ThePendingWindowSizeIsTakenOnce) {
    std::int32_t width = 7;
    std::int32_t height = 8;
    EXPECT_FALSE(scene_host_.take_pending_window_size(width, height));
    EXPECT_EQ(width, 7);
    scene_host_.set_window_size(640, 480);
    scene_host_.set_window_size(1024, 768);
    ASSERT_TRUE(scene_host_.take_pending_window_size(width, height));
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_FALSE(scene_host_.take_pending_window_size(width, height));

    // Sizes the application will refuse are still handed over (and so forgotten).
    scene_host_.set_window_size(0, -5);
    // No range check happens here: 0 x -5 is handed over like any other size.
    ASSERT_TRUE(scene_host_.take_pending_window_size(width, height));
    EXPECT_EQ(height, -5);
}

TEST_F(SceneHostTest, BeforeTheFirstLevelThereIsNoCurrentLevel) {
    // No level has been entered yet, so the name is empty and both counts are zero.
    EXPECT_EQ(scene_host_.current_level_name(), "");
    EXPECT_EQ(scene_host_.level_count(), 0u);
    EXPECT_EQ(scene_host_.level_anims_memory(), 0u);
}

TEST_F(SceneHostTest, TheScriptsLevelSettingsGoIntoTheCurrentLevel) {
    // Without a level they go nowhere.
    scene_host_.set_level_back("a/b.tif");
    scene_host_.set_level_mask("a/m.tif");
    scene_host_.set_focus(1.0f, 2.0f, 3.0f);

    const auto record = [](const char* name) {
        auto level = std::make_unique<LevelRecord>();
        level->name = name;
        return level;
    };
    LevelRecord* one = scene_host_.append_level(record("one"));
    LevelRecord* two = scene_host_.append_level(record("two"));
    EXPECT_EQ(scene_host_.level_count(), 2u);
    EXPECT_EQ(scene_host_.find_level("two"), two);
    EXPECT_EQ(scene_host_.find_level("Two"), nullptr) << "level names are exact";
    EXPECT_EQ(one->background, "");
    // A new record starts with no background and a focus of 120, 1.1, 1.
    EXPECT_EQ(one->focus, (std::array<float, 3>{120.0f, 1.1f, 1.0f}));

    // Making a level current points the registry at it and switches the heroes' animation list to
    // the level's own.
    scene_host_.set_current_level(two, &host_, registry_, heroes_);
    EXPECT_EQ(scene_host_.current_level_name(), "two");
    EXPECT_EQ(registry_.current_level, two);
    EXPECT_EQ(&heroes_.anims().current(), &two->anims);
    EXPECT_TRUE(host_.calls.empty()) << "a level without a module leaves the scripts' module alone";

    // Slashes are stored as backslashes, including in mixed paths: "Pics\\room/mask.tif" becomes
    // "Pics\\room\\mask.tif".
    scene_host_.set_level_back("Pics/room/back.tif");
    scene_host_.set_level_mask("Pics\\room/mask.tif");
    scene_host_.set_focus(200.0f, 2.0f, 0.5f);
    EXPECT_EQ(two->background, "Pics\\room\\back.tif");
    EXPECT_EQ(two->mask, "Pics\\room\\mask.tif");
    EXPECT_EQ(two->focus, (std::array<float, 3>{200.0f, 2.0f, 0.5f}));
    // Only the current level receives settings; "one" keeps its empty background.
    EXPECT_EQ(one->background, "");

    // Clearing the current level hands the heroes their own animation list back.
    scene_host_.set_current_level(nullptr, &host_, registry_, heroes_);
    EXPECT_EQ(registry_.current_level, nullptr);
    EXPECT_EQ(&heroes_.anims().current(), &heroes_.anims().own());
}

TEST_F(SceneHostTest, ALevelRunsInitOnceAndStartOnEveryVisit) {
    // "Menu" must be importable too, for the menu request at the end of this test.
    host_.importable = {"level1", "level2", "Menu"};
    write_pictures({"level1", "level2", "Menu"});
    // Init gives the level its files and a portal; they go into the record being made.
    host_.on_call = [&](std::string_view function) {
        if (function != "Init") return;
        load_back("Pics/" + scene_host_.loading_level()->name + ".tif");
        scene_host_.add_portal("door", 1, 2);
    };
    EXPECT_EQ(load("level1", "door"), SceneRequestResult::level);
    // A first visit loads the module, then calls Init, then Start, in that order.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"load_module level1", "call Init", "call Start"}));
    LevelRecord* one = scene_host_.find_level("level1");
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->initialised);
    EXPECT_EQ(one->background, "Pics\\level1.tif");
    EXPECT_EQ(scene_host_.current_level(), one);
    EXPECT_EQ(registry_.current_level, one);
    EXPECT_EQ(&heroes_.anims().current(), &one->anims);
    EXPECT_EQ(heroes_.current_scene(), "level1");
    // The level gets two animations in this order. The first has a frame interval of 1000 / 12,
    // which is 83 in integer division.
    EXPECT_EQ(anim_names(one->anims), (std::vector<std::string>{"Talks", "Talk"}));
    EXPECT_EQ(one->anims[0]->frame_interval, 1000 / 12);
    EXPECT_TRUE(log_.contains(LogLevel::Info, "SceneHost: Init() for level 'level1'")) << log_.dump();
    EXPECT_TRUE(log_.contains(LogLevel::Info, "SceneHost: Start() for level 'level1' (portal 'door')"));

    EXPECT_EQ(load("level2"), SceneRequestResult::level);
    take_calls();
    // A revisit only switches the scripts' current module and calls Start. Because Init does not
    // run again, the door portal is not added a second time.
    EXPECT_EQ(load("level1", "door"), SceneRequestResult::level);
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"set_current_module level1", "call Start"}))
        << "a revisit imports nothing and runs no Init";
    EXPECT_EQ(one->portals.size(), 1u);
    EXPECT_EQ(scene_host_.level_count(), 2u);

    // The menu level gets only the "Talk" animation.
    scene_host_.request_menu();
    EXPECT_EQ(process(), SceneRequestResult::menu);
    EXPECT_EQ(anim_names(scene_host_.find_level("Menu")->anims), (std::vector<std::string>{"Talk"}));
}

// A failed import leaves all of the current level intact: its record, the registry's pointer to
// it, the heroes' scene and the objects its Init added.
TEST_F(SceneHostTest, ALevelThatCannotBeImportedLeavesThePreviousOneCurrent) {
    host_.importable = {"level1"};
    Hero* ivan = heroes_.add_hero(resources_, &registry_, "Ivan", "Heroes", 60, {}, {});
    heroes_.set_primary("Ivan");
    host_.on_call = [&](std::string_view function) {
        if (function == "Init") registry_.add_visible("lamp", 0, 1, true);
    };
    ASSERT_EQ(load("level1"), SceneRequestResult::level);
    // Ivan is made present in level1 by hand, so his count after the failure shows the party was
    // not moved.
    ivan->scene = "level1";
    ivan->present = true;
    log_.clear();
    take_calls();

    // A plain level request, and a return from the menu that names the level.
    for (const bool from_menu : {false, true}) {
        SCOPED_TRACE(from_menu ? "RetGame" : "LoadLevel");
        if (from_menu) {
            scene_host_.request_return("missing", "");
        } else {
            scene_host_.request_level("missing", "");
        }
        // A failed import returns none and logs one warning naming the module that was tried.
        EXPECT_EQ(process(), SceneRequestResult::none);
        EXPECT_TRUE(log_.contains(LogLevel::Warning, "SceneHost::load_scene: import of 'missing' failed"))
            << log_.dump();
        EXPECT_EQ(scene_host_.current_level_name(), "level1");
        EXPECT_EQ(registry_.current_level, scene_host_.find_level("level1"));
        // The heroes stay with the level on screen.
        EXPECT_EQ(heroes_.current_scene(), "level1");
        EXPECT_EQ(heroes_.get_heroes("Ivan"), 1);
        EXPECT_NE(registry_.find("lamp"), nullptr);
        log_.clear();
    }
    // The module load is attempted once per request; nothing else is called after it fails.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"load_module missing", "load_module missing"}))
        << "no Init or Start of anything";

    // Nothing was current before the first level: still nothing.
    SceneHost fresh;
    fresh.request_level("missing", "");
    // A host with no level yet also ends up with no current level after the failure.
    EXPECT_EQ(fresh.process_request(&host_, resources_, config_, registry_, heroes_, config_.options),
              SceneRequestResult::none);
    EXPECT_EQ(fresh.current_level(), nullptr);
}

// A level whose module holds neither "Init" nor "Start" of its own (an empty script) is not entered: the
// game's start in "init" would run in their place and ask for the level again, every frame.
TEST_F(SceneHostTest, ALevelWithoutFunctionsOfItsOwnIsNotEntered) {
    host_.importable = {"level1", "empty"};
    // without_functions marks the module "empty" as lacking both Init and Start.
    host_.without_functions = {"empty"};
    ASSERT_EQ(load("level1"), SceneRequestResult::level);
    take_calls();
    log_.clear();

    EXPECT_EQ(load("empty"), SceneRequestResult::none);
    // After the refused level, the scripts' current module is switched back to level1, so the
    // level on screen keeps its functions.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"load_module empty", "set_current_module level1"}))
        << "no Init or Start, of the level or of init";
    EXPECT_EQ(scene_host_.current_level_name(), "level1");
    // No record is kept for the level that was refused.
    EXPECT_EQ(scene_host_.find_level("empty"), nullptr);
    EXPECT_EQ(heroes_.current_scene(), "level1");
    // entry_failure records the reason and the level, which can be read after process returns
    // none.
    EXPECT_EQ(scene_host_.entry_failure().kind, SceneHost::EntryFailure::Kind::no_functions);
    EXPECT_EQ(scene_host_.entry_failure().level, "empty");
    ASSERT_EQ(log_.entries().size(), 1u) << log_.dump();
    EXPECT_TRUE(log_.contains(LogLevel::Warning,
                              "SceneHost::load_scene: level 'empty' not entered: its module "
                              "has neither Init nor Start"));
}

// A level whose background cannot be read is not entered, whether its Init names the picture (the first
// visit) or the picture is gone when the level is entered again; nor is a menu whose picture cannot be
// read. The scene on screen stays as it was: its level, picture, mask, perspective, view and heroes, and
// one line says why.
TEST_F(SceneHostTest, ALevelWhoseBackgroundCannotBeReadIsNotEntered) {
    write_pictures({"room", "meadow"});
    // The two masks have different fills, so the registry's mask path shows which one was loaded
    // last.
    velkoran::test::GameFolderBuilder(dir_.path())
        .mask("Masks\\room.tif", 8, 4, std::vector<std::uint8_t>(32, 0x40), velkoran::test::Stored::loose)
        .mask("Masks\\other.tif", 8, 4, std::vector<std::uint8_t>(32, 0x10), velkoran::test::Stored::loose);
    host_.importable = {"room", "meadow", "gone", "Menu"};
    Hero* ivan = heroes_.add_hero(resources_, &registry_, "Ivan", "Heroes", 60, {}, {});
    heroes_.set_primary("Ivan");
    // entering is later repointed to a fresh host, so the same Init callback can serve both hosts.
    SceneHost* entering = &scene_host_;
    // Init names a picture after the level. "room" also gets its mask. Every other level
    // additionally sets a portal, another mask, a perspective focus and a gamma fade, all of which
    // must not survive when the level is refused.
    host_.on_call = [&](std::string_view function) {
        const LevelRecord* level = entering->loading_level();
        if (function != "Init" || level == nullptr) return;
        const std::string name = level->name;
        entering->set_level_back("Pics/" + name + ".tif");
        registry_.load_back(resources_, config_, "Pics/" + name + ".tif");
        if (name == "room") {
            scene_host_.set_level_mask("Masks/room.tif");
            registry_.load_mask(resources_, config_, "Masks/room.tif");
            return;
        }
        // What a level sets up besides: its portal, mask, perspective and a fade.
        scene_host_.add_portal("", 300, 400);
        scene_host_.set_level_mask("Masks/other.tif");
        registry_.load_mask(resources_, config_, "Masks/other.tif");
        registry_.set_focus(1.0f, 2.0f, 3.0f);
        registry_.camera.anim_gamma(10, 0.0f);
    };
    ASSERT_EQ(load("meadow"), SceneRequestResult::level);
    ASSERT_EQ(load("room"), SceneRequestResult::level);
    LevelRecord* room = scene_host_.current_level();
    const std::vector<std::uint8_t> room_pixels = registry_.background.pixels;
    ASSERT_FALSE(room_pixels.empty());
    // meadow was entered once already. Its picture is removed from disk and, below, from the kept
    // pictures, so re-entering it has no way to read it.
    std::filesystem::remove(dir_.path() / "Pics" / "meadow.tif");
    // Nor kept from its first visit: the picture cannot be had at all.
    resources_.kept_pictures().clear();
    // Known values are set so each row can check that nothing changed: focus 120, gamma steady at
    // 1, camera at 40, and Ivan at 11, 22 in room.
    registry_.set_focus(120.0f, 1.1f, 1.0f);
    registry_.camera.gamma_from = registry_.camera.gamma_to = registry_.camera.gamma = 1.0f;
    registry_.camera.camera_x = 40;
    ivan->x = 11;
    ivan->y = 22;
    ivan->present = true;
    ivan->scene = "room";

    struct Row {
        const char* what;
        std::function<SceneRequestResult()> ask;
        const char* level;
        const char* background;
    };
    const Row rows[] = {
        {"the first visit, its Init naming a picture that is not there", [&] { return load("gone"); }, "gone",
         "Pics\\gone.tif"},
        {"a level entered again, its picture gone since", [&] { return load("meadow", "door"); }, "meadow",
         "Pics\\meadow.tif"},
        {"the menu",
         [&] {
             scene_host_.request_menu();
             return process();
         },
         "Menu", "Pics\\Menu.tif"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log_.clear();
        EXPECT_EQ(row.ask(), SceneRequestResult::none);
        // The level on screen and all of its state must match what was set before the row.
        EXPECT_EQ(scene_host_.current_level(), room);
        EXPECT_EQ(scene_host_.saved_level(), nullptr);
        EXPECT_EQ(registry_.current_level, room);
        EXPECT_EQ(&heroes_.anims().current(), &room->anims);
        EXPECT_EQ(heroes_.current_scene(), "room");
        EXPECT_EQ(registry_.background.name, "Pics\\room.tif");
        EXPECT_EQ(registry_.background.pixels, room_pixels);
        EXPECT_EQ(registry_.mask.path, "Masks\\room.tif");
        EXPECT_EQ(registry_.perspective.focus, 120.0f);
        EXPECT_EQ(registry_.camera.camera_x, 40);
        EXPECT_EQ(registry_.camera.gamma_to, 1.0f) << "no fade of the level not entered";
        EXPECT_EQ(ivan->x, 11);
        EXPECT_EQ(ivan->y, 22);
        EXPECT_TRUE(ivan->present);
        EXPECT_EQ(ivan->scene, "room");
        EXPECT_EQ(scene_host_.entry_failure().kind, SceneHost::EntryFailure::Kind::background);
        EXPECT_EQ(scene_host_.entry_failure().level, row.level);
        EXPECT_EQ(scene_host_.entry_failure().background, row.background);
        // Exactly one level warning is written, naming the level and its picture, and the picture
        // was looked up only once.
        EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "SceneHost::load_scene: level '"), 1)
            << log_.dump();
        EXPECT_TRUE(log_.contains(LogLevel::Warning, std::string("SceneHost::load_scene: level '") +
                                                         row.level + "' not entered: its background " +
                                                         row.background + " cannot be read"))
            << log_.dump();
        EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "LoadBack: resource not found: "), 1)
            << "the picture was looked for once: " << log_.dump();
    }
    // The one before the first scene: nothing stays, nothing is current.
    SceneHost fresh;
    // Repointing entering makes the shared Init callback call into the fresh host.
    entering = &fresh;
    fresh.request_level("gone", "");
    EXPECT_EQ(fresh.process_request(&host_, resources_, config_, registry_, heroes_, config_.options),
              SceneRequestResult::none);
    EXPECT_EQ(fresh.current_level(), nullptr);
    EXPECT_EQ(fresh.entry_failure().kind, SceneHost::EntryFailure::Kind::background);
}

TEST_F(SceneHostTest, ThePartyIsPlacedByThePortalRules) {
    struct Row {
        const char* portal;
        const char* outcome;  // per hero, Ivan (primary), Masha (linked) then Kot (outside): "placed",
                              // "kept", "gone" (not present) or "blank" (lost its frame)
    };
    // A name that is found places the primary and linked heroes there. A leading "!" keeps them
    // where they were, and a leading newline keeps everyone. A name that is not found removes the
    // party. The empty name uses the unnamed portal. Names are exact, so "Door" is not found. Kot,
    // outside the party, loses his frame except where the party is gone or the newline keeps
    // everyone.
    const Row rows[] = {
        {"door", "placed placed blank"}, {"!door", "kept kept blank"},  {"!nowhere", "kept kept blank"},
        {"\nnowhere", "kept kept kept"}, {"nowhere", "gone gone kept"}, {"", "placed placed blank"},
        {"Door", "gone gone kept"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.portal);
        // Each row builds its own host, heroes and registry, so no placement carries over from one
        // row to the next.
        SceneHost scene_host;
        HeroScene heroes;
        SceneRegistry registry;
        Hero* party[3];
        const char* names[3] = {"Ivan", "Masha", "Kot"};
        for (int i = 0; i < 3; ++i) {
            party[i] = heroes.add_hero(resources_, &registry, names[i], "Heroes", 60, {}, {});
            party[i]->x = 10 + i;
            party[i]->y = 20 + i;
            party[i]->has_frame = true;
        }
        heroes.set_primary("Ivan");
        heroes.link("Ivan", "Masha");
        host_.importable = {"yard"};
        host_.on_call = [&](std::string_view function) {
            if (function != "Init") return;
            scene_host.add_portal("", 300, 400);
            scene_host.add_portal("door", 500, 600);
            scene_host.add_portal("door", 7, 7);  // a later duplicate loses
        };
        scene_host.request_level("yard", row.portal);
        ASSERT_EQ(scene_host.process_request(&host_, resources_, config_, registry, heroes, config_.options),
                  SceneRequestResult::level);
        // The empty name is checked against the unnamed portal's 300, 400; any other name against
        // door's first entry, 500, 600.
        const bool empty = row.portal[0] == '\0';
        std::string outcome;
        for (int i = 0; i < 3; ++i) {
            const Hero& hero = *party[i];
            if (!outcome.empty()) outcome += ' ';
            if (!hero.present)
                outcome += "gone";
            else if (!hero.has_frame)
                outcome += "blank";
            else if (hero.x == (empty ? 300 : 500) && hero.y == (empty ? 400 : 600))
                outcome += "placed";
            else if (hero.x == 10 + i && hero.y == 20 + i)
                outcome += "kept";
            else
                outcome += "moved to " + std::to_string(hero.x) + "," + std::to_string(hero.y);
        }
        EXPECT_EQ(outcome, row.outcome);
        // Whatever the outcome, the heroes are no longer marked as loading a scene once the
        // request returns.
        EXPECT_FALSE(heroes.scene_loading());
    }

    // A level without portals, entered with no portal name: the party is not present.
    host_.on_call = nullptr;
    host_.importable = {"bare"};
    Hero* ivan = heroes_.add_hero(resources_, &registry_, "Ivan", "Heroes", 60, {}, {});
    heroes_.set_primary("Ivan");
    EXPECT_EQ(load("bare"), SceneRequestResult::level);
    // With no portals and no portal name, the party is not present.
    EXPECT_FALSE(ivan->present);
}

TEST_F(SceneHostTest, TheMenuIsLaidOverTheLevelAndLeftAgain) {
    host_.importable = {"level1", "Menu"};
    Hero* ivan = heroes_.add_hero(resources_, &registry_, "Ivan", "Heroes", 60, {}, {});
    Hero* kot = heroes_.add_hero(resources_, &registry_, "Kot", "Heroes", 60, {}, {});
    heroes_.set_primary("Ivan");
    ASSERT_EQ(load("level1"), SceneRequestResult::level);
    LevelRecord* level = scene_host_.current_level();
    // Kot belongs to another scene but has a frame, so the return from the menu can show his frame
    // being cleared.
    ivan->scene = "level1";
    kot->scene = "elsewhere";
    kot->has_frame = true;
    // A running animation shows the menu pausing it and the return resuming it.
    heroes_.add_anim("clock", "", 10, nullptr, resources_);
    AnimObject* clock = heroes_.find_anim("clock");
    ASSERT_NE(clock, nullptr);
    clock->running = true;
    registry_.background.name = "Pics\\level1.tif";
    registry_.camera.camera_x = 240;
    take_calls();

    // A menu that cannot be imported leaves the level going as it was.
    host_.importable = {"level1"};
    scene_host_.request_menu();
    EXPECT_EQ(process(), SceneRequestResult::none);
    EXPECT_EQ(scene_host_.current_level(), level);
    EXPECT_EQ(scene_host_.saved_level(), nullptr);
    EXPECT_EQ(registry_.camera.camera_x, 240);
    EXPECT_FALSE(clock->paused);
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "SceneHost::load_scene: import of 'Menu' failed"));
    host_.importable = {"level1", "Menu"};
    take_calls();

    // RetGame while no menu is up: nothing at all.
    scene_host_.request_return("", "");
    // With no level under a menu, the return still reports returned but calls nothing.
    EXPECT_EQ(process(), SceneRequestResult::returned);
    EXPECT_TRUE(take_calls().empty());

    scene_host_.request_menu();
    EXPECT_EQ(process(), SceneRequestResult::menu);
    EXPECT_EQ(scene_host_.current_level_name(), "Menu");
    EXPECT_EQ(scene_host_.saved_level(), level);
    EXPECT_EQ(heroes_.current_scene(), "level1") << "the heroes keep belonging to the level under the menu";
    EXPECT_EQ(registry_.camera.camera_x, -1) << "the camera follows the hero in the menu";
    EXPECT_TRUE(clock->paused);
    EXPECT_FALSE(ivan->present);
    EXPECT_FALSE(kot->present);
    scene_host_.store_camera(999);
    EXPECT_EQ(level->camera, 240) << "a save under the menu keeps the camera from before the menu";
    // Entering the menu imports the menu's module and runs its Init and Start; no function of
    // level1 is called.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"load_module Menu", "call Init", "call Start"}));

    // Leaving the menu restores the saved level and its camera, resumes the animation and makes
    // both heroes present again. It calls the level's OnLoad rather than Start.
    scene_host_.request_return("", "");
    EXPECT_EQ(process(), SceneRequestResult::returned);
    EXPECT_EQ(scene_host_.current_level(), level);
    EXPECT_EQ(scene_host_.saved_level(), nullptr);
    EXPECT_EQ(registry_.current_level, level);
    EXPECT_EQ(registry_.camera.camera_x, 240);
    EXPECT_FALSE(clock->paused);
    EXPECT_TRUE(ivan->present);
    EXPECT_TRUE(kot->present);
    EXPECT_FALSE(kot->has_frame) << "a hero of another scene shows nothing";
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"set_current_module level1", "call OnLoad"}));

    // CallMenu while the menu is up: the menu becomes the level under the menu.
    scene_host_.request_menu();
    // The first request opens the menu over level1. The second, made while the menu is current,
    // saves the menu itself as the level under it, so the return lands in the menu.
    process();
    scene_host_.request_menu();
    EXPECT_EQ(process(), SceneRequestResult::menu);
    EXPECT_EQ(scene_host_.saved_level(), scene_host_.find_level("Menu"));
    scene_host_.request_return("", "");
    EXPECT_EQ(process(), SceneRequestResult::returned);
    EXPECT_EQ(scene_host_.current_level_name(), "Menu");
}

TEST_F(SceneHostTest, ANewGameResetsTheWorldAndStartsAtInit) {
    host_.importable = {"init", "level1"};
    // A persistent object with the hero's name, flagged to survive a new game, shows the reset
    // removing the hero's registry entry but not this object.
    auto kept = std::make_unique<VisibleObject>("Ivan", 0, 0, true);
    kept->keep_on_new_game = true;
    registry_.add_persistent_object(std::move(kept));
    Hero* ivan = heroes_.add_hero(resources_, &registry_, "Ivan", "Heroes", 60, {}, {});
    ASSERT_NE(ivan, nullptr);
    heroes_.set_primary("Ivan");
    ASSERT_EQ(load("level1"), SceneRequestResult::level);
    registry_.add_visible("lamp", 0, 1, true);
    config_.game_dir = dir_.path();
    GameOptions stored;
    stored.music = 40;
    // The file on disk holds music 40 while memory holds 90. The music is reset from the 90 in
    // memory, and only then is the file read again.
    ASSERT_TRUE(stored.save(config_.options_cfg_path()));
    config_.options.music = 90;
    take_calls();

    scene_host_.request_new_game();
    EXPECT_EQ(process(), SceneRequestResult::new_game);
    EXPECT_TRUE(heroes_.game_started());
    EXPECT_EQ(heroes_.hero_count(), 0u);
    EXPECT_EQ(heroes_.primary(), nullptr);
    EXPECT_EQ(heroes_.music().target(), 90) << "the music resets to the volume before the options are read";
    EXPECT_EQ(config_.options.music, 40);
    EXPECT_EQ(registry_.find("lamp"), nullptr);
    ASSERT_NE(registry_.find("Ivan"), nullptr) << "the hero's entry went, not the object's of its name";
    EXPECT_EQ(registry_.find_entry("Ivan")->hero, nullptr);
    EXPECT_EQ(scene_host_.find_level("level1"), nullptr);
    // After the reset, init is the only record; level1 is gone.
    EXPECT_EQ(scene_host_.level_count(), 1u);
    EXPECT_EQ(scene_host_.current_level_name(), "init");
    EXPECT_EQ(heroes_.current_scene(), "init");
    // The scripts' modules are reloaded before init is imported, then init's Init and Start run.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"reload_game_modules", "load_module init", "call Init",
                                                      "call Start"}));
}

// A new game reads the options file again once the options changed last are in it: while they cannot be
// written (the disk is full), the file is older than they are, and they stay, still to be written.
TEST_F(SceneHostTest, ANewGameKeepsTheOptionsItCouldNotWrite) {
    host_.importable = {"init"};
    config_.game_dir = dir_.path();
    GameOptions stored;
    stored.music = 40;
    ASSERT_TRUE(stored.save(config_.options_cfg_path()));
    ASSERT_TRUE(config_.options.load(config_.options_cfg_path()));
    {
        // While this guard lives, the options file cannot be written, as on a full disk. The test
        // is skipped where the limit cannot be lowered.
        const velkoran::test::FileSizeLimit full(4);
        if (!full.ok()) GTEST_SKIP() << "the file size limit cannot be lowered here";
        config_.options.SetOption(2, 90);
        config_.options.changed(config_.options_cfg_path());
        scene_host_.request_new_game();
        EXPECT_EQ(process(), SceneRequestResult::new_game);
    }
    // The unwritten 90 survives the new game instead of being replaced by the file's 40. It stays
    // flagged unsaved until it is written once the limit is lifted.
    EXPECT_EQ(config_.options.music, 90u);
    EXPECT_TRUE(config_.options.unsaved());
    EXPECT_TRUE(config_.options.save_unsaved(config_.options_cfg_path()));
    GameOptions written;
    ASSERT_TRUE(written.load(config_.options_cfg_path()));
    EXPECT_EQ(written.music, 90u);
}

TEST_F(SceneHostTest, TheResetRunsASuspendedScriptOutFirst) {
    host_.importable = {"level1"};
    ASSERT_EQ(load("level1"), SceneRequestResult::level);
    // A script waiting in a walk: it yields until the walks are aborted, then sees the cancel.
    std::vector<std::string> seen;
    // The worker runs the script until it yields, leaving the call suspended and in flight.
    host_.run_on_worker([&] {
        while (!heroes_.walk_abort())
            host_.yield();
        seen.push_back(host_.cancel ? "cancelled" : "not cancelled");
    });
    ASSERT_TRUE(host_.in_flight());
    // reset_world finishes the suspended script before clearing the world. The script sees the
    // walk abort and the cancel, leaves its loop, and afterwards both are lowered again.
    reset_world(SaveContext{&registry_, &heroes_, &host_, &scene_host_, &resources_, &config_, 0});
    EXPECT_EQ(seen, (std::vector<std::string>{"cancelled"}));
    EXPECT_FALSE(host_.in_flight());
    EXPECT_FALSE(heroes_.walk_abort());
    EXPECT_EQ(host_.cancel, 0);
    EXPECT_EQ(scene_host_.level_count(), 0u);
    EXPECT_EQ(scene_host_.current_level(), nullptr);
    EXPECT_EQ(&heroes_.anims().current(), &heroes_.anims().own());
    // The reset drops all levels, hands the heroes their own animation list back and marks the
    // scene as changed.
    EXPECT_TRUE(registry_.scene_changed);

    // With nothing suspended (and no worker) the flag does not outlive the reset, so the next level's
    // Init runs normally.
    velkoran::test::FakeScriptHost inline_host;
    reset_world(SaveContext{&registry_, &heroes_, &inline_host, &scene_host_, &resources_, &config_, 0});
    EXPECT_EQ(inline_host.cancel, 0);
}

TEST_F(SceneHostTest, PortalsAndTheLoadRequest) {
    EXPECT_FALSE(scene_host_.find_portal("door")) << "no level";
    // Before any level is current, the portal has nowhere to go; door's x of 3 below shows it was
    // never kept.
    scene_host_.add_portal("door", 1, 2);  // nowhere to go
    host_.importable = {"level1"};
    ASSERT_EQ(load("level1"), SceneRequestResult::level);
    scene_host_.add_portal("door", 3, 4);
    // Of the portals named door, the first one added is found, so 5, 6 is not returned.
    scene_host_.add_portal("door", 5, 6);
    scene_host_.add_portal("", 7, 8);
    ASSERT_TRUE(scene_host_.find_portal("door"));
    EXPECT_EQ(scene_host_.find_portal("door")->x, 3);
    EXPECT_EQ(scene_host_.find_portal("")->y, 8);
    EXPECT_FALSE(scene_host_.find_portal("DOOR")) << "portal names are exact";

    // A saved game that is not there: the request is answered, logged and changes nothing (it counts as
    // not carried out).
    config_.game_dir = dir_.path();
    take_calls();
    // No such saved game exists in the game folder: the load is refused with an error line and
    // runs no script.
    scene_host_.request_load("slot1.sav");
    EXPECT_EQ(process(), SceneRequestResult::none);
    EXPECT_EQ(scene_host_.last_save_name(), "");
    EXPECT_EQ(scene_host_.current_level_name(), "level1");
    EXPECT_TRUE(take_calls().empty());
    EXPECT_TRUE(
        log_.contains(LogLevel::Error, "SceneHost::handle_load_save('slot1.sav'): не удалось открыть .sav"))
        << log_.dump();
}

TEST_F(SceneHostTest, ALoadRequestReadsTheSavedGameOrLeavesTheGameAsItWas) {
    config_.game_dir = dir_.path();
    host_.initialized = true;
    host_.importable = {"init", "level1", "level2"};
    ASSERT_EQ(load("level1"), SceneRequestResult::level);
    heroes_.set_current_scene("level1");
    // What the portals hold counts toward the scripts' limit: it follows them through a save and a load.
    EXPECT_EQ(scene_host_.portal_bytes(), 0u);
    scene_host_.add_portal("door", 1, 2);
    scene_host_.add_portal("door", 3, 4);
    const std::uint64_t portals = scene_host_.portal_bytes();
    // Each portal counts its struct plus its name's bytes, so two portals named door take at least
    // 2 x (sizeof(Portal) + 4).
    EXPECT_GE(portals, 2 * (sizeof(Portal) + 4));
    const SaveContext context{&registry_, &heroes_, &host_, &scene_host_, &resources_, &config_, 0};
    // The save records level1 with its two portals. The load below must bring back exactly that
    // figure, dropping the 250-byte portal added in level2.
    ASSERT_EQ(save_game_file(velkoran::GameFolder(dir_.path()), "slot1.sav", context),
              velkoran::GameFolder::Outcome::done);
    ASSERT_EQ(load("level2"), SceneRequestResult::level);
    heroes_.set_current_scene("level2");
    scene_host_.add_portal(std::string(250, 'p'), 5, 6);
    EXPECT_GE(scene_host_.portal_bytes(), portals + sizeof(Portal) + 250);

    take_calls();
    scene_host_.request_load("slot1.sav");
    EXPECT_EQ(process(), SceneRequestResult::save_loaded);
    EXPECT_EQ(scene_host_.current_level_name(), "level1");
    EXPECT_EQ(scene_host_.portal_bytes(), portals);
    EXPECT_EQ(scene_host_.last_save_name(), "") << "the reader empties it";
    const std::vector<std::string> calls = take_calls();
    // OnLoad is among the calls made after a load.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "call OnLoad"), calls.end());

    // A damaged file: its line, and the game goes on in the level it was in.
    velkoran::test::SaveFieldWriter bad;
    // A thumbnail's worth of zeros for the current canvas and a few header fields, followed by
    // data the levels part cannot be read from. The parse fails at "levels" and the game stays in
    // level2.
    bad.zeros(thumbnail_size_bytes(canvas_size())).i32(0).i32(0).text("", 20).u32(0).u32(0).u32(0x10000000);
    dir_.write("bad.sav", std::string(bad.bytes.begin(), bad.bytes.end()));
    ASSERT_EQ(load("level2"), SceneRequestResult::level);
    scene_host_.request_load("bad.sav");
    EXPECT_EQ(process(), SceneRequestResult::none);
    EXPECT_EQ(scene_host_.current_level_name(), "level2");
    EXPECT_GE(
        log_.find(LogLevel::Error, "SceneHost::handle_load_save('bad.sav'): разбор .sav провалился: levels"),
        0)
        << log_.dump();

    // A name outside the game folder is refused by its own line and reads nothing.
    scene_host_.request_load("../slot1.sav");
    // "../slot1.sav" leaves the game folder and is refused, even though slot1.sav exists inside
    // it.
    EXPECT_EQ(process(), SceneRequestResult::none);
    EXPECT_EQ(scene_host_.current_level_name(), "level2");
}

// The games' scripts name saves as on Windows ("Saves\\slot1.sav"): a save in the folder Saves, or, for a
// player who saved with an earlier build, the one file it wrote under that whole name.
TEST_F(SceneHostTest, ALoadRequestWithBackslashesFindsTheSaveInItsFolderOrAsAnEarlierBuildWroteIt) {
    config_.game_dir = dir_.path();
    host_.initialized = true;
    host_.importable = {"init", "level1", "level2"};
    ASSERT_EQ(load("level1"), SceneRequestResult::level);
    heroes_.set_current_scene("level1");
    const SaveContext context{&registry_, &heroes_, &host_, &scene_host_, &resources_, &config_, 0};
    std::filesystem::create_directory(dir_.path() / "Saves");
    ASSERT_EQ(save_game_file(velkoran::GameFolder(dir_.path()), "Saves/new.sav", context),
              velkoran::GameFolder::Outcome::done);
    // On a file system where the backslash is an ordinary character, this makes one file in the
    // game folder whose name contains it.
    std::filesystem::copy_file(dir_.path() / "Saves/new.sav", dir_.path() / "Saves\\old.sav");
    // "Saves\\new.sav" is found in the folder Saves; "Saves\\old.sav" only as that whole name in
    // the game folder. Both load back into level1.
    for (const char* name : {"Saves\\new.sav", "Saves\\old.sav"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(load("level2"), SceneRequestResult::level);
        scene_host_.request_load(name);
        EXPECT_EQ(process(), SceneRequestResult::save_loaded) << log_.dump();
        EXPECT_EQ(scene_host_.current_level_name(), "level1");
    }
    ASSERT_EQ(load("level2"), SceneRequestResult::level);
    // A ".." step is refused even where the path would end inside the game folder, at
    // Saves\\new.sav.
    scene_host_.request_load("Saves\\..\\Saves\\new.sav");
    EXPECT_EQ(process(), SceneRequestResult::none);
    EXPECT_EQ(scene_host_.current_level_name(), "level2");
}

}  // namespace
}  // namespace tamrel
