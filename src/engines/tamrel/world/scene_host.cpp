/*
 * Carries out the scene request the scripts set, a string whose first character picks the action.
 * '@' exits, '$' loads a save, '%' returns from the menu, '&' starts a new game and '*' opens the
 * menu; anything else names a level, with an optional portal. process_request takes and clears the
 * request on each call and routes it. load_scene snapshots the shown scene first, so a level that
 * cannot be entered (failed import, neither Init nor Start, unreadable background) is rolled back
 * by restore_scene. Level records are created on first entry, run "Init" once, live in levels_,
 * and reach the registry and animations through bind_level; while the menu is up, saved_ holds the
 * level it covers.
 */
#include "engines/tamrel/world/scene_host.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/anim_registry.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/int32_bounds.h"
#include "engines/tamrel/world/save_game.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/world_reset.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

// What a level holds for one portal: its place in the list and its name.
std::uint64_t held_bytes(const Portal& portal) {
    // Counted into portal_bytes_ by add_portal and append_level; delete_levels sets it back to 0.
    return sizeof(Portal) + portal.name.size();
}

// Entering this level leaves the level below it loaded, and a new record of this name gets no
// "Talks" animation.
constexpr std::string_view kMenuLevel = "Menu";

}  // namespace

void SceneHost::set_request(std::string_view request) {
    // A plain request drops any portal left by an earlier one.
    request_.assign(request);
    request_portal_.clear();
}

void SceneHost::request_level(std::string_view level, std::string_view portal) {
    request_.assign(level);
    request_portal_.assign(portal);
}

void SceneHost::request_return(std::string_view level, std::string_view portal) {
    // '%' marks a return from the menu; an empty level means the level the menu covered.
    request_ = "%";
    request_.append(level);
    request_portal_.assign(portal);
}

void SceneHost::request_load(std::string_view save_name) {
    request_ = "$";
    request_.append(save_name);
    request_portal_.clear();
}

SceneRequestResult SceneHost::process_request(script::IScriptHost* host, ResourceManager& resources,
                                              RuntimeConfig& config, SceneRegistry& registry,
                                              HeroScene& heroes, GameOptions& options) {
    if (request_.empty()) return SceneRequestResult::none;
    // Taken and cleared first, so a request a script sets while this one runs (in Init or Start)
    // waits for the next call instead of being lost or run again.
    const std::string request = std::exchange(request_, {});
    const std::string portal = std::exchange(request_portal_, {});
    // Exit needs no scripts, so it is checked before the host.
    if (request.front() == '@') return SceneRequestResult::exit;
    if (host == nullptr) {
        // Every other request runs the scripts of a level or the menu; without them the scene stays.
        velkoran::log(LogLevel::Warning, "SceneHost: scripting is off — request '%.*s' dropped",
                      length_of(request), request.data());
        return SceneRequestResult::none;
    }
    const LevelServices world{*host, resources, config, registry, heroes, options};
    // The text after the marker character; a plain level name ignores it and passes the whole
    // request.
    const std::string_view rest = std::string_view(request).substr(1);
    switch (request.front()) {
        case '$':
            return handle_load_save(world, rest);
        case '%':
            return return_from_menu(world, rest, portal);
        case '&':
            return new_game(world);
        case '*':
            return call_menu(world);
        default:
            break;
    }
    // Any other first character, a letter included, names a level.
    return load_level_named(world, request, portal);
}

SceneRequestResult SceneHost::load_level_named(const LevelServices& world, std::string_view name,
                                               std::string_view portal) {
    // The heroes belong to the level they are asked to; a level that cannot be entered gives the name
    // back, or they would stay tied to a level that is not on screen.
    const std::string previous = world.heroes.current_scene();
    // Set before loading, so Init and Start already see the new scene name.
    world.heroes.set_current_scene(name);
    const SceneRequestResult result = load_scene(world, name, portal, false);
    // Only a none result counts as a failure; a level or menu result keeps the new name.
    if (result == SceneRequestResult::none) world.heroes.set_current_scene(previous);
    return result;
}

// What is on screen, taken before a level is entered so that a failed entry can put it back.
struct SceneHost::ShownScene {
    // A hero's place and picture.
    struct HeroPlace {
        // Only compared, to find the live hero again in restore_scene.
        const Hero* hero = nullptr;
        std::int32_t x = -1;
        std::int32_t y = -1;
        std::int32_t z = 0;
        float scale = 1.0f;
        bool present = true;
        std::string scene;
        // has_frame with mult, chunk and entry are what set_frame gets back on restore.
        bool has_frame = false;
        std::string mult;
        std::int32_t chunk = 1;
        std::int32_t entry = 0;
    };

    LevelRecord* level = nullptr;
    std::string background;
    std::string mask;
    Perspective perspective;
    std::int32_t scroll_x = 0;
    std::int32_t camera_x = -1;
    float gamma_from = 1.0f;
    float gamma_to = 1.0f;
    float gamma = 1.0f;
    std::int32_t gamma_start_ms = 0;
    std::int32_t gamma_duration_ms = 0;
    std::vector<HeroPlace> heroes;
};

// Copies values only; the level and hero pointers stay owned by levels_ and the hero scene.
SceneHost::ShownScene SceneHost::remember_scene(const LevelServices& world) const {
    const SceneRegistry& registry = world.registry;
    ShownScene shown;
    shown.level = current_;
    shown.background = registry.background.name;
    shown.mask = registry.mask.path;
    shown.perspective = registry.perspective;
    const Camera& camera = registry.camera;
    shown.scroll_x = camera.scroll_x;
    shown.camera_x = camera.camera_x;
    shown.gamma_from = camera.gamma_from;
    shown.gamma_to = camera.gamma_to;
    shown.gamma = camera.gamma;
    shown.gamma_start_ms = camera.gamma_start_ms;
    shown.gamma_duration_ms = camera.gamma_duration_ms;
    for (const auto& hero : world.heroes.heroes()) {
        shown.heroes.push_back({hero.get(), hero->x, hero->y, hero->z, hero->scale, hero->present,
                                hero->scene, hero->has_frame, hero->mult_name, hero->chunk, hero->entry});
    }
    return shown;
}

void SceneHost::restore_scene(const LevelServices& world, const ShownScene& shown, bool level_left) {
    SceneRegistry& registry = world.registry;
    // What the level that was not entered holds lets go of its pictures and sounds, as on leaving it.
    if (registry.current_level != shown.level) {
        world.heroes.anims().release_all();
        registry.unload_level_objects(world.resources);
    }
    current_ = shown.level;
    bind_level(current_, registry, world.heroes);
    if (current_ != nullptr) {
        // An import that failed left the scripts' module as it was.
        if (entry_failure_.kind != EntryFailure::Kind::import)
            world.host.set_current_module(current_->module);
        // The level on screen stays: its objects take their pictures back.
        if (level_left) registry.reload_level_objects(world.resources, current_);
    }
    // Each picture is loaded again only when it differs, so an unchanged background is not read
    // twice.
    if (!shown.background.empty() && registry.background.name != shown.background)
        registry.load_back(world.resources, world.config, shown.background);
    if (!shown.mask.empty() && registry.mask.path != shown.mask)
        registry.load_mask(world.resources, world.config, shown.mask);
    registry.perspective = shown.perspective;
    Camera& camera = registry.camera;
    camera.scroll_x = shown.scroll_x;
    camera.camera_x = shown.camera_x;
    camera.gamma_from = shown.gamma_from;
    camera.gamma_to = shown.gamma_to;
    camera.gamma = shown.gamma;
    camera.gamma_start_ms = shown.gamma_start_ms;
    camera.gamma_duration_ms = shown.gamma_duration_ms;
    for (const auto& hero : world.heroes.heroes()) {
        const auto place = std::find_if(shown.heroes.begin(), shown.heroes.end(),
                                        [&](const ShownScene::HeroPlace& p) { return p.hero == hero.get(); });
        if (place == shown.heroes.end()) continue;  // a hero the level's scripts added
        hero->x = place->x;
        hero->y = place->y;
        hero->z = place->z;
        hero->scale = place->scale;
        hero->present = place->present;
        hero->scene = place->scene;
        // A hero without a frame, or with an empty mult name, loses its frame.
        if (place->has_frame && !place->mult.empty()) {
            hero->set_frame(world.resources, place->mult, place->chunk, place->entry);
        } else {
            hero->clear_frame();
        }
        // After position, scale and frame change, the hero's rectangle is computed again.
        hero->update_rect();
    }
}

bool SceneHost::background_missing(const LevelRecord& level, const SceneRegistry& registry) {
    // No background asked for, or the one asked for is the one now loaded: no failure.
    if (level.background.empty() || registry.background.name == level.background) return false;
    // Records the kind of failure, with the level and file names.
    entry_failure_ = {EntryFailure::Kind::background, level.name, level.background};
    velkoran::log(LogLevel::Warning,
                  "SceneHost::load_scene: level '%s' not entered: its background %s cannot be read",
                  level.name.c_str(), level.background.c_str());
    return true;
}

SceneRequestResult SceneHost::load_scene(const LevelServices& world, std::string_view name,
                                         std::string_view portal, bool from_menu) {
    // Entering the menu leaves the level below it loaded; call_menu keeps it in saved_.
    const bool menu = name == kMenuLevel;
    // Cleared for this attempt; each step that fails sets it.
    entry_failure_ = {};
    const ShownScene shown = remember_scene(world);
    // Example: going from level A to B releases A's animations and objects, while going from A to
    // the menu releases nothing.
    const bool leaving = current_ != nullptr && !menu;
    if (leaving) {
        world.heroes.anims().release_all();
        world.registry.unload_level_objects(world.resources);
    }
    bool created = false;
    // Null after a failed import or for a module with neither Init nor Start; entry_failure_ says
    // which.
    LevelRecord* level = find_or_create_level(world, name, &created);
    // A level met for the first time has given its background in "Init" (when it gives one there).
    if (level == nullptr || (created && background_missing(*level, world.registry))) {
        restore_scene(world, shown, leaving);
        return SceneRequestResult::none;
    }
    current_ = level;
    // The mask is still the previous level's: the heroes take the portal's position as it is, and are
    // placed again once this level's own mask is loaded.
    world.heroes.set_scene_loading(true);
    // Looked up among the new level's portals, since current_ is already the new record.
    place_party(portal, world);
    world.heroes.set_scene_loading(false);
    bind_level(level, world.registry, world.heroes);
    world.registry.reload_level_objects(world.resources, level);
    // Entered through call_menu, every hero is marked absent under the menu.
    if (menu && from_menu) world.heroes.mark_all_absent();
    // Kept to compare after Start: reapply_level_files reloads a file only while the record still
    // names the same one.
    const std::string background = level->background;
    const std::string mask = level->mask;
    velkoran::log(LogLevel::Info, "SceneHost: Start() for level '%.*s' (portal '%.*s')", length_of(name),
                  name.data(), length_of(portal), portal.data());
    // Start is optional, and only a Start the level's own module defines is run.
    if (world.host.has_own_callable("Start")) world.host.call_python("Start");
    reapply_level_files(world, background, mask);
    // "Start" may have left this level (a reset, say): only a record still current is looked at.
    if (current_ == level && background_missing(*level, world.registry)) {
        restore_scene(world, shown, leaving);
        return SceneRequestResult::none;
    }
    return menu ? SceneRequestResult::menu : SceneRequestResult::level;
}

void SceneHost::reapply_level_files(const LevelServices& world, const std::string& background,
                                    const std::string& mask) {
    // "Start" may have left this level (a reset, say): only a record still current is looked at.
    LevelRecord* level = current_;
    if (level == nullptr) return;
    // Loaded only when the record still names the file it had before Start.
    if (!level->background.empty() && level->background == background)
        world.registry.load_back(world.resources, world.config, level->background);
    if (!level->mask.empty() && level->mask == mask &&
        world.registry.load_mask(world.resources, world.config, level->mask)) {
        // Heroes are placed again only once the mask has actually loaded; until then they keep the
        // positions taken under the previous mask.
        world.heroes.place_scene_heroes(world.resources, world.config, world.registry.perspective,
                                        world.registry.mask);
    }
}

LevelRecord* SceneHost::find_or_create_level(const LevelServices& world, std::string_view name,
                                             bool* created) {
    if (created != nullptr) *created = false;
    // A known level is not initialised again; only its module becomes current.
    if (LevelRecord* known = find_level(name)) {
        world.host.set_current_module(known->module);
        return known;
    }
    script::ModuleHandle module = world.host.load_module(name);
    if (!module) {
        entry_failure_ = {EntryFailure::Kind::import, std::string(name), {}};
        // The warning stays quiet while the leaving_ callback answers true.
        if (!leaving_ || !leaving_())
            velkoran::log(LogLevel::Warning, "SceneHost::load_scene: import of '%.*s' failed",
                          length_of(name), name.data());
        return nullptr;
    }
    // Without functions of its own the game's start in "init" would run in their place (and ask for
    // this level again, every frame).
    const bool has_init = world.host.has_own_callable("Init");
    // Init alone, or Start alone, is enough.
    if (!has_init && !world.host.has_own_callable("Start")) {
        entry_failure_ = {EntryFailure::Kind::no_functions, std::string(name), {}};
        velkoran::log(LogLevel::Warning,
                      "SceneHost::load_scene: level '%.*s' not entered: its module has neither Init nor "
                      "Start",
                      length_of(name), name.data());
        return nullptr;
    }
    auto record = std::make_unique<LevelRecord>();
    record->name.assign(name);
    record->module = std::move(module);
    // Bound before Init, so the animations Init adds go to this record.
    bind_level(record.get(), world.registry, world.heroes);
    // Every new level but the menu gets "Talks"; every new level gets "Talk".
    if (name != kMenuLevel) world.heroes.add_anim("Talks", "", 12, nullptr, world.resources);
    world.heroes.add_anim("Talk", "", 0, nullptr, world.resources);
    // loading_ is set only while Init runs.
    loading_ = record.get();
    velkoran::log(LogLevel::Info, "SceneHost: Init() for level '%.*s'", length_of(name), name.data());
    if (has_init) world.host.call_python("Init");
    loading_ = nullptr;
    // Marked initialised even when there is no Init to call.
    record->initialised = true;
    // Added to levels_ only after Init; an import or check that failed leaves no record.
    levels_.push_back(std::move(record));
    if (created != nullptr) *created = true;
    return levels_.back().get();
}

void SceneHost::place_party(std::string_view portal, const LevelServices& world) {
    const Portal* found = nullptr;
    if (current_ != nullptr) {
        for (const Portal& candidate : current_->portals) {
            if (candidate.name == portal) {
                found = &candidate;
                break;
            }
        }
    }
    // A portal name starting with '!' keeps the party's current positions.
    const bool keep_positions = !portal.empty() && portal.front() == '!';
    const auto& heroes = world.heroes.heroes();
    if (found != nullptr) {
        const Portal at = *found;
        for (const auto& hero : heroes) {
            // Heroes outside the primary chain lose their frame; those in it move to the portal
            // unless '!' keeps them where they are.
            if (!world.heroes.in_primary_chain(*hero)) {
                hero->clear_frame();
            } else if (!keep_positions) {
                world.heroes.set_xy(hero->name, at.x, at.y, world.resources, world.registry.perspective,
                                    world.registry.mask, true);
            }
        }
        return;
    }
    // With no matching portal and a '!', only the heroes outside the chain lose their frame.
    if (keep_positions) {
        for (const auto& hero : heroes)
            if (!world.heroes.in_primary_chain(*hero)) hero->clear_frame();
        return;
    }
    // A portal starting with a newline leaves every hero as they are.
    if (!portal.empty() && portal.front() == '\n') return;
    // Otherwise, for an empty or unknown portal, the primary chain is hidden and other heroes keep
    // their frames.
    for (const auto& hero : heroes)
        if (world.heroes.in_primary_chain(*hero)) hero->present = false;
}

SceneRequestResult SceneHost::call_menu(const LevelServices& world) {
    // The covered level, its background name and its camera are kept for return_from_menu.
    saved_ = current_;
    saved_background_ = world.registry.background.name;
    saved_camera_ = world.registry.camera.camera_x;
    // The menu is entered with camera -1; a plain return restores the saved camera when it is 0 or
    // more.
    world.registry.camera.camera_x = -1;
    world.heroes.anims().pause_all(true);
    const SceneRequestResult result = load_scene(world, kMenuLevel, "", true);
    if (result == SceneRequestResult::none) {
        // No menu came up: the level goes on as it was, rather than frozen under a menu that is not
        // there.
        saved_ = nullptr;
        world.registry.camera.camera_x = saved_camera_;
        world.heroes.anims().pause_all(false);
    }
    return result;
}

SceneRequestResult SceneHost::return_from_menu(const LevelServices& world, std::string_view level,
                                               std::string_view portal) {
    // With no saved level, only the level named in the request, if any, is carried out.
    if (saved_ != nullptr) {
        current_ = std::exchange(saved_, nullptr);
        world.host.set_current_module(current_->module);
        bind_level(current_, world.registry, world.heroes);
        world.heroes.anims().pause_all(false);
        // Background and camera come back only on a plain return; a return that names a level
        // enters that level next.
        if (level.empty()) {
            if (!saved_background_.empty())
                world.registry.load_back(world.resources, world.config, saved_background_);
            if (saved_camera_ >= 0) world.registry.camera.camera_x = saved_camera_;
        }
        world.heroes.restore_after_menu();
        world.host.call_python("OnLoad");
    }
    // Example: "%" alone answers returned, while "%Cave" goes back first, then enters Cave at the
    // given portal.
    if (level.empty()) return SceneRequestResult::returned;
    return load_level_named(world, level, portal);
}

SceneRequestResult SceneHost::new_game(const LevelServices& world) {
    SaveContext context{
        &world.registry,           &world.heroes, &world.host, this, &world.resources, &world.config,
        world.options.GetOption(2)};
    reset_world_for_new_game(context);
    // The file is read again: what the scripts changed last goes into it first. When that write fails, the
    // file is older than the options held, which stay, still to be written.
    if (world.options.save_unsaved(world.config.options_cfg_path()) &&
        !world.options.load(world.config.options_cfg_path()))
        world.options.save(world.config.options_cfg_path());
    // The new game starts at the level "init"; the result is not checked, so the request always
    // answers new_game.
    world.heroes.set_current_scene("init");
    load_scene(world, "init", "", false);
    return SceneRequestResult::new_game;
}

SceneRequestResult SceneHost::handle_load_save(const LevelServices& world, std::string_view save_name) {
    // A file that is not read leaves the game exactly as it was: no reset, and the scene request counts
    // as not carried out, so the engine keeps its timers too.
    const std::string previous_name = std::exchange(last_save_name_, std::string(save_name));
    const SaveContext context{
        &world.registry,           &world.heroes, &world.host, this, &world.resources, &world.config,
        world.options.GetOption(2)};
    // An empty path means path_in_game_dir refused the name.
    const std::filesystem::path path = path_in_game_dir(world.config.game_dir, save_name);
    bool loaded = false;
    if (!path.empty()) {  // else refused, with its own line
        // SaveFormatError and any other std::exception from the read are logged and leave `loaded`
        // false.
        try {
            loaded = load_game_file(path, context);
            if (!loaded) {
                velkoran::log(LogLevel::Error, "SceneHost::handle_load_save('%.*s'): не удалось открыть .sav",
                              length_of(save_name), save_name.data());
            }
        } catch (const std::exception& error) {
            velkoran::log(LogLevel::Error, "SceneHost::handle_load_save('%.*s'): разбор .sav провалился: %s",
                          length_of(save_name), save_name.data(), error.what());
        }
    }
    if (loaded) return SceneRequestResult::save_loaded;
    last_save_name_ = previous_name;
    return SceneRequestResult::none;
}

void SceneHost::store_camera(std::int32_t camera) {
    if (saved_ != nullptr) {
        // While the menu is up, the covered level keeps the camera saved when the menu opened, not
        // the one passed in.
        saved_->camera = saved_camera_;
    } else if (current_ != nullptr) {
        current_->camera = camera;
    }
}

void SceneHost::clear_current(HeroScene& heroes) {
    // Only the pointers are cleared; the records stay in levels_.
    current_ = nullptr;
    saved_ = nullptr;
    heroes.anims().set_current(nullptr);
}

void SceneHost::delete_levels(HeroScene& heroes) {
    // The animations must not point into a record being destroyed.
    heroes.anims().set_current(nullptr);
    current_ = nullptr;
    saved_ = nullptr;
    loading_ = nullptr;
    // Destroys every record; all pointers into them were cleared above.
    levels_.clear();
    portal_bytes_ = 0;
}

void SceneHost::add_portal(std::string_view name, std::int32_t x, std::int32_t y) {
    LevelRecord* level = settings_level();
    // With no level to take settings, the portal is dropped.
    if (level == nullptr) return;
    // Duplicate names are kept; find_portal and place_party use the first match.
    level->portals.push_back({std::string(name), x, y});
    portal_bytes_ += held_bytes(level->portals.back());
}

std::optional<Portal> SceneHost::find_portal(std::string_view name) const {
    if (current_ == nullptr) return std::nullopt;
    for (const Portal& portal : current_->portals)
        if (portal.name == name) return portal;
    return std::nullopt;
}

void SceneHost::set_level_back(std::string_view name) {
    // Both file names are stored normalised.
    if (LevelRecord* level = settings_level()) level->background = normalise_resource_name(name);
}

void SceneHost::set_level_mask(std::string_view name) {
    if (LevelRecord* level = settings_level()) level->mask = normalise_resource_name(name);
}

void SceneHost::set_focus(float focus, float depth_factor, float max_scale) {
    if (LevelRecord* level = settings_level()) level->focus = {focus, depth_factor, max_scale};
}

LevelRecord* SceneHost::find_level(std::string_view name) {
    for (const auto& level : levels_)
        if (level->name == name) return level.get();
    return nullptr;
}

LevelRecord* SceneHost::append_level(std::unique_ptr<LevelRecord> level) {
    if (!level) return nullptr;
    // Portals of a record read from a save are counted as add_portal counts them.
    for (const Portal& portal : level->portals)
        portal_bytes_ += held_bytes(portal);
    levels_.push_back(std::move(level));
    return levels_.back().get();
}

void SceneHost::set_current_level(LevelRecord* level, script::IScriptHost* host, SceneRegistry& registry,
                                  HeroScene& heroes) {
    current_ = level;
    bind_level(level, registry, heroes);
    // The module is switched only when the record has one and scripting is on.
    if (level != nullptr && level->module && host != nullptr) host->set_current_module(level->module);
}

void SceneHost::bind_level(LevelRecord* level, SceneRegistry& registry, HeroScene& heroes) {
    registry.current_level = level;
    // Animations follow the level's record; a null level leaves them with none.
    heroes.anims().set_current(level != nullptr ? &level->anims : nullptr);
}

void SceneHost::set_window_size(std::int32_t width, std::int32_t height) {
    pending_width_ = width;
    pending_height_ = height;
}

bool SceneHost::take_pending_window_size(std::int32_t& width, std::int32_t& height) {
    // A negative pending width means nothing is waiting; taking it resets both values to -1, so
    // each size is handed out once.
    if (pending_width_ < 0) return false;
    width = std::exchange(pending_width_, -1);
    height = std::exchange(pending_height_, -1);
    return true;
}

std::string SceneHost::current_level_name() const {
    return current_ != nullptr ? current_->name : std::string();
}

std::size_t SceneHost::level_anims_memory() const {
    std::size_t bytes = 0;
    // Sums the estimate over every record, the menu's and any covered level's included.
    for (const auto& level : levels_)
        bytes += AnimRegistry::memory_estimate(level->anims);
    return bytes;
}

}  // namespace tamrel
