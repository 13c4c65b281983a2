/*
 * Implements the world that the engine module acts on, over the engine's own objects.
 * ReferencedWorld keeps a copy of the eight nullable references and forwards each operation to the
 * scene registry, hero scene, scene host, options, timers or config that owns it. Before acting,
 * each override checks the references it uses; when one is null it does nothing or returns the
 * base class's not-found answer (false, 0, -1, an empty string, None or nullopt). Sound, reverb
 * and video calls go to process-wide singletons and need no reference. Cue scripts go both ways:
 * as script values they become shared DialogScript objects through the host's remote values when
 * it has them, or through the native helpers here otherwise.
 */
#include "engines/tamrel/bindings/engine_world.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "engines/tamrel/media/avi_player.h"
#include "engines/tamrel/media/reverb.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/script/dialog/script_value_conversion.h"
#include "engines/tamrel/script/host/remote_values.h"
#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/save_game.h"
#include "engines/tamrel/world/save_thumbnail.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/script_timers.h"
#include "engines/tamrel/world/visible_object.h"
#include "platform/file_lookup.h"
#include "platform/file_system.h"

namespace tamrel::bindings {

namespace {

namespace fs = std::filesystem;

// A cue script of a value the script process does not keep for the engine (a host of no process).
std::shared_ptr<DialogScript> native_dialog_script(const script::channel::ScriptValue& value) {
    DialogValue converted;
    // A None value, or one the dialog conversion rejects, gives a null pointer, which callers pass
    // on as "no cue script".
    if (value.is(script::channel::ScriptValue::Kind::None) ||
        !script::dialog_value_from_argument(value, converted))
        return {};
    auto made = std::make_shared<DialogScript>();
    // Only a list value produces cues. An int or a str is kept as the value, and the cue list
    // stays empty.
    if (converted.kind == DialogValue::Kind::List) made->cues = DialogScript::cues_from_value(converted);
    made->value = std::move(converted);
    made->count_held();
    return made;
}

// The reverse of native_dialog_script. A script with no cues returns a snapshot of its stored
// value; a script with cues returns the value rebuilt from those cues by DialogScript::to_value.
script::channel::ScriptValue native_list_value(const DialogScript& script) {
    if (script.cues.empty()) return to_script_value(script.value_ref().snapshot());
    return to_script_value(DialogScript::to_value(script));
}

// The operations of the world parts that exist so far; the others answer "not found" (EngineWorld).
class ReferencedWorld final : public EngineWorld {
  public:
    // Copies the struct but not what it points to. Each referenced object must outlive this world,
    // because every operation dereferences its pointers with no further check.
    explicit ReferencedWorld(const EngineWorldRefs& refs) : refs_(refs) {}

    // Uses the host's remote values store when there is a host and it offers one; otherwise
    // converts natively. Either path may give null.
    std::shared_ptr<DialogScript> dialog_script(const script::channel::ScriptValue& value) {
        script::RemoteValues* values = refs_.host ? refs_.host->remote_values() : nullptr;
        return values ? values->make_dialog_script(value) : native_dialog_script(value);
    }

    // Scene building. The level record keeps the names, the registry loads the files.
    void set_level_back(std::string_view name) override {
        // Only the level record gets the name; loading the file is load_back's job.
        if (refs_.scene_host) refs_.scene_host->set_level_back(name);
    }
    void load_back(std::string_view name) override {
        // Loading needs all three of registry, resources and config. If any is missing, the call
        // does nothing and reports nothing.
        if (refs_.registry && refs_.resources && refs_.config)
            refs_.registry->load_back(*refs_.resources, *refs_.config, name);
    }
    void set_level_mask(std::string_view name) override {
        if (refs_.scene_host) refs_.scene_host->set_level_mask(name);
    }
    bool load_mask(std::string_view name) override {
        // Returns false when a part is absent. Otherwise it returns the registry's own answer.
        if (!refs_.registry || !refs_.resources || !refs_.config) return false;
        return refs_.registry->load_mask(*refs_.resources, *refs_.config, name);
    }
    void place_scene_heroes() override {
        // Heroes are placed using the registry's perspective and mask as they stand at this
        // moment. A mask loaded later does not move heroes placed before it.
        if (!refs_.heroes || !refs_.registry || !refs_.resources || !refs_.config) return;
        refs_.heroes->place_scene_heroes(*refs_.resources, *refs_.config, refs_.registry->perspective,
                                         refs_.registry->mask);
    }
    bool add_visible(std::string_view name, std::int32_t cursor, std::int32_t z, bool shown) override {
        // The && turns an absent registry into false, the same answer as an unknown name.
        return refs_.registry && refs_.registry->add_visible(name, cursor, z, shown);
    }
    bool add_stable(std::string_view name, std::int32_t cursor, std::int32_t z, bool shown) override {
        return refs_.registry && refs_.registry->add_stable(name, cursor, z, shown);
    }
    bool add_active(std::string_view name, std::int32_t left, std::int32_t top, std::int32_t right,
                    std::int32_t bottom, std::int32_t cursor, std::int32_t z, bool shown) override {
        return refs_.registry && refs_.registry->add_active(name, left, top, right, bottom, cursor, z, shown);
    }
    bool add_passive(std::string_view name, std::span<const std::int32_t> coords, std::int32_t cursor,
                     std::int32_t z, bool shown) override {
        return refs_.registry && refs_.registry->add_passive(name, coords, cursor, z, shown);
    }
    bool set_object_mult_frame(std::string_view name, std::int32_t chunk, std::string_view mult,
                               std::int32_t entry) override {
        // Registry and resources are required. Config is passed as a pointer and may be null.
        if (!refs_.registry || !refs_.resources) return false;
        return refs_.registry->SetObjectMultFrame(*refs_.resources, refs_.config, name, chunk, mult, entry);
    }
    bool show(std::string_view name) override { return refs_.registry && refs_.registry->show(name); }
    bool hide(std::string_view name) override { return refs_.registry && refs_.registry->hide(name); }
    bool clear(std::string_view name) override { return refs_.registry && refs_.registry->clear(name); }
    bool set_z(std::string_view name, std::int32_t z) override {
        return refs_.registry && refs_.registry->set_z(name, z);
    }
    bool direct_setxy(std::string_view name, std::int32_t x, std::int32_t y) override {
        return refs_.registry && refs_.registry->direct_setxy(name, x, y);
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> object_position(std::string_view name) override {
        // find may answer null, or an object that is not a VisibleObject. Either way dynamic_cast
        // yields null and the result is nullopt, so only visible objects and their subclasses
        // report a position.
        if (!refs_.registry) return std::nullopt;
        const auto* sprite = dynamic_cast<const VisibleObject*>(refs_.registry->find(name));
        if (sprite == nullptr) return std::nullopt;
        return std::pair{sprite->position.x, sprite->position.y};
    }

    // The cursor, the toolbars and their tools.
    void add_cursor(std::string_view name, std::string_view mult, std::int32_t rate) override {
        // The cursor's frames are loaded through resources. Without them the cursor is not added
        // at all.
        if (refs_.registry && refs_.resources)
            refs_.registry->cursor_toolbars.add_cursor(name, mult, rate, *refs_.resources);
    }
    void set_cursor(std::string_view name) override {
        // Config goes in as a possibly null pointer, so only registry and resources are required.
        if (refs_.registry && refs_.resources)
            refs_.registry->cursor_toolbars.SetCursor(name, *refs_.resources, refs_.config);
    }
    void set_cursor_pos(std::int32_t x, std::int32_t y) override {
        if (refs_.registry) refs_.registry->cursor_toolbars.set_cursor_pos(x, y);
    }
    bool change_object_cursor(std::string_view name, std::int32_t cursor) override {
        return refs_.registry && refs_.registry->cursor_toolbars.change_cursor(name, cursor);
    }
    void add_toolbar(std::string_view name, std::int32_t columns, std::int32_t rows, std::int32_t cell_w,
                     std::int32_t cell_h, std::int32_t offset_x, std::int32_t offset_y, std::string_view mult,
                     std::int32_t rate) override {
        if (refs_.registry && refs_.resources)
            refs_.registry->cursor_toolbars.add_toolbar(name, columns, rows, cell_w, cell_h, offset_x,
                                                        offset_y, mult, rate, *refs_.resources);
    }
    void set_toolbar(std::string_view name) override {
        if (refs_.registry) refs_.registry->cursor_toolbars.set_toolbar(name);
    }
    void add_tool(std::string_view name, std::string_view mult, std::int32_t rate) override {
        if (refs_.registry && refs_.resources)
            refs_.registry->cursor_toolbars.add_tool(name, mult, rate, *refs_.resources);
    }
    void set_tool_enabled(std::string_view name, bool enabled) override {
        if (refs_.registry) refs_.registry->cursor_toolbars.set_tool_enabled(name, enabled);
    }
    void inc_tool(std::int32_t n) override {
        if (refs_.registry) refs_.registry->cursor_toolbars.inc_tool(n);
    }
    bool has_active_toolbar() override {
        // True only while the registry's cursor and toolbar state has an active toolbar set.
        return refs_.registry && refs_.registry->cursor_toolbars.active_toolbar != nullptr;
    }
    std::int32_t get_tool_bound(std::int32_t n) override {
        // With no registry this returns 0 and get_tool returns an empty string, matching the base
        // class.
        return refs_.registry ? refs_.registry->cursor_toolbars.get_tool_bound(n) : 0;
    }
    std::string get_tool(std::int32_t x, std::int32_t y) override {
        return refs_.registry ? refs_.registry->cursor_toolbars.get_tool(x, y) : std::string();
    }

    // Heroes of the hero scene.
    bool add_hero(std::string_view name, std::string_view base, std::int32_t footprint,
                  std::span<const std::int32_t, 8> delays,
                  const std::array<std::vector<std::int32_t>, 8>& walk_lists) override {
        // Resources are required. The registry is passed as a pointer and may be null.
        if (!refs_.heroes || !refs_.resources) return false;
        // The eight walk lists are copied from the fixed array into a vector of eight vectors,
        // because that is the form add_hero takes. The delays are copied the same way below.
        const std::vector<std::vector<std::int32_t>> cues(walk_lists.begin(), walk_lists.end());
        // Any non-null hero answers true.
        return refs_.heroes->add_hero(*refs_.resources, refs_.registry, name, base, footprint,
                                      {delays.begin(), delays.end()}, cues) != nullptr;
    }
    void reload_base(std::string_view name, std::int32_t footprint, std::string_view base,
                     std::span<const std::int32_t, 8> delays) override {
        // The hero scene takes the base before the footprint, so the two are swapped here relative
        // to this interface's order.
        if (refs_.heroes && refs_.resources)
            refs_.heroes->reload_base(*refs_.resources, name, base, footprint,
                                      {delays.begin(), delays.end()});
    }
    void stop_hero(std::string_view name) override {
        if (refs_.heroes && refs_.resources) refs_.heroes->stop_hero(*refs_.resources, name);
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> hero_position(std::string_view name) override {
        // nullopt comes from either a missing hero scene or an unknown name.
        const Hero* hero = refs_.heroes ? refs_.heroes->find_hero(name) : nullptr;
        if (hero == nullptr) return std::nullopt;
        return std::pair{hero->x, hero->y};
    }
    bool change_hero_cursor(std::string_view name, std::int32_t cursor) override {
        return refs_.heroes && refs_.heroes->change_cursor(name, cursor);
    }
    bool set_primary(std::string_view name) override {
        return refs_.heroes && refs_.heroes->set_primary(name);
    }
    bool has_primary_hero() override { return refs_.heroes && refs_.heroes->primary() != nullptr; }
    void unlink(std::string_view name) override {
        if (refs_.heroes) refs_.heroes->unlink(name);
    }
    void link(std::string_view leader, std::string_view follower) override {
        if (refs_.heroes) refs_.heroes->link(leader, follower);
    }
    void set_link(std::string_view name, std::string_view scene) override {
        if (refs_.heroes) refs_.heroes->set_link(name, scene);
    }
    std::int32_t get_heroes(std::string_view name) override {
        return refs_.heroes ? refs_.heroes->get_heroes(name) : 0;
    }
    void set_xy(std::string_view name, std::int32_t x, std::int32_t y) override {
        if (!refs_.heroes || !refs_.registry || !refs_.resources) return;
        // Uses the registry's perspective and mask. With any of the three parts absent, the hero
        // stays where it is.
        refs_.heroes->set_xy(name, x, y, *refs_.resources, refs_.registry->perspective, refs_.registry->mask,
                             true);
    }
    bool set_radius(std::string_view name, std::int32_t radius) override {
        return refs_.heroes && refs_.heroes->set_radius(name, radius);
    }
    bool goto_point(std::string_view name, std::int32_t x, std::int32_t y, bool follow) override {
        if (!refs_.heroes || !refs_.registry || !refs_.resources) return false;
        // The walk is planned over the registry's current mask. False means a part is absent or
        // the hero scene refused.
        return refs_.heroes->goto_point(*refs_.resources, name, x, y, refs_.registry->mask, follow);
    }
    bool any_hero_walking() override { return refs_.heroes && refs_.heroes->any_hero_walking(); }
    bool walk_abort() override { return refs_.heroes && refs_.heroes->walk_abort(); }

    // The view, the input block and the window: values the next frames apply.
    void set_registry_focus(float focus, float depth_factor, float max_scale) override {
        if (refs_.registry) refs_.registry->set_focus(focus, depth_factor, max_scale);
    }
    void set_level_focus(float focus, float depth_factor, float max_scale) override {
        if (refs_.scene_host) refs_.scene_host->set_focus(focus, depth_factor, max_scale);
    }
    void set_shift_target(std::int32_t target) override {
        // Writes the target to camera_x, while shift() reads scroll_x, so the value read back
        // right after this call need not equal the target.
        if (refs_.registry) refs_.registry->camera.camera_x = target;
    }
    std::int32_t shift() override { return refs_.registry ? refs_.registry->camera.scroll_x : 0; }
    void anim_gamma(std::int32_t n, float target) override {
        if (refs_.registry) refs_.registry->camera.anim_gamma(n, target);
    }
    void set_camera(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t n) override {
        if (refs_.registry) refs_.registry->camera.set_camera(x, y, width, n);
    }
    void set_window_size(std::int32_t width, std::int32_t height) override {
        if (refs_.scene_host) refs_.scene_host->set_window_size(width, height);
    }
    // Block, and AStartW's wait: the input block (it hides the "Cursor" object).
    void block(bool raise) override {
        // The registry goes in as a possibly null pointer. Only the hero scene is required.
        if (refs_.heroes) refs_.heroes->block(raise, refs_.registry);
    }
    void set_surface(std::int32_t index) override {
        if (refs_.heroes) refs_.heroes->set_surface(index);
    }
    void set_surfaces(std::vector<std::vector<std::string>> rows) override {
        if (refs_.heroes) refs_.heroes->set_surfaces(std::move(rows));
    }

    // Sound and reverb go to process-wide singletons and act even when every reference is null.
    void play_sound(std::string_view name, bool loop) override { SoundManager::instance().play(name, loop); }
    void set_sound_volume(std::string_view name, std::int32_t volume) override {
        SoundManager::instance().set_volume(name, volume);
    }
    void set_reverb_taps(std::span<const std::int32_t> delays, std::span<const std::int32_t> gains,
                         std::span<const std::int32_t> pans) override {
        Reverb::instance().set_taps(delays, gains, pans);
    }

    std::int32_t get_option(std::int32_t index) override {
        // 0 for an absent options object, the same as the base class.
        return refs_.options ? refs_.options->GetOption(index) : 0;
    }
    void set_option(std::int32_t index, std::int32_t value) override {
        if (!refs_.options) return;
        refs_.options->SetOption(index, value);
        // The new value is always stored when options exist, but the change is reported with the
        // options file path only when config is present too.
        if (refs_.config) refs_.options->changed(refs_.config->options_cfg_path());
    }

    // Scene changes wait in the scene host until the engine's tick carries them out.
    void request_exit() override {
        if (refs_.scene_host) refs_.scene_host->request_exit();
    }
    void request_menu() override {
        if (refs_.scene_host) refs_.scene_host->request_menu();
    }
    void request_new_game() override {
        if (refs_.scene_host) refs_.scene_host->request_new_game();
    }
    void request_load(std::string_view name) override {
        if (refs_.scene_host) refs_.scene_host->request_load(name);
    }
    // Written at once, while the engine thread waits for the script; the script host collects the
    // modules' globals itself.
    SaveOutcome save_game(std::string_view name) override {
        // Registry, heroes and config are required. The script host and scene host enter the
        // context as pointers that may be null.
        if (!refs_.registry || !refs_.heroes || !refs_.config) return SaveOutcome::failed;
        // Links are judged by the folder as it writes.
        const std::filesystem::path path = path_in_game_dir(refs_.config->game_dir, name, true);
        // An empty path means the name would leave the game folder. The path serves only this
        // check: the write itself goes through the folder object below.
        if (path.empty()) return SaveOutcome::refused;
        const SaveContext context{refs_.registry, refs_.heroes, refs_.host, refs_.scene_host};
        const velkoran::GameFolder folder(refs_.config->game_dir);
        bool state_missing = false;
        // "Saves\\slot1.sav" goes into the folder Saves, which the game ships.
        switch (save_game_file(folder, velkoran::with_folder_separators(name), context, &state_missing)) {
            case velkoran::GameFolder::Outcome::done:
                // done maps to written, and refused to refused. A failure falls through to the
                // check on state_missing.
                return SaveOutcome::written;
            case velkoran::GameFolder::Outcome::refused:
                return SaveOutcome::refused;  // with the folder's own line
            case velkoran::GameFolder::Outcome::failed:
                break;
        }
        // A failed write whose game state was incomplete reports unsaved_state, meaning nothing
        // was written. Any other failure reports failed, for the caller to log.
        return state_missing ? SaveOutcome::unsaved_state : SaveOutcome::failed;
    }
    void request_level(std::string_view level, std::string_view portal) override {
        if (refs_.scene_host) refs_.scene_host->request_level(level, portal);
    }
    void request_return(std::string_view level, std::string_view portal) override {
        if (refs_.scene_host) refs_.scene_host->request_return(level, portal);
    }

    // Animations of the hero scene's current list.
    void add_anim(std::string_view name, std::string_view mult, std::int32_t rate,
                  const script::channel::ScriptValue& script) override {
        if (!refs_.heroes || !refs_.resources) return;
        // dialog_script may give null for a None or unconvertible script. That null is passed on
        // as the animation's cue script.
        refs_.heroes->add_anim(name, mult, rate, dialog_script(script), *refs_.resources);
    }
    void a_start(std::int32_t start, std::string_view name, bool loop, std::int32_t end_frame,
                 std::optional<std::string_view> click_handler) override {
        // The hero scene takes the click handler before end_frame, so the order is rearranged
        // here.
        if (refs_.heroes) refs_.heroes->a_start(start, name, loop, click_handler, end_frame);
    }
    bool start_anim(std::string_view name, std::int32_t start, std::int32_t end_frame) override {
        return refs_.heroes && refs_.heroes->start_anim(name, start, end_frame);
    }
    bool anim_running(std::string_view name) override {
        // Resources go in as a pointer that may be null. Only the hero scene is required.
        return refs_.heroes && refs_.heroes->anim_running(name, refs_.resources);
    }
    std::int32_t a_stop(std::string_view name) override {
        // -1 is the not-found answer without a hero scene.
        if (!refs_.heroes) return -1;
        // The stop runs with a tick context whose clock is the registry's clock_ms. With no
        // registry the clock is 0.
        const AnimTickContext context{refs_.heroes, refs_.registry, refs_.resources, refs_.config,
                                      refs_.registry ? refs_.registry->clock_ms : 0};
        return refs_.heroes->a_stop(name, context);
    }
    void anim_pause(std::string_view name, bool paused) override {
        if (refs_.heroes) refs_.heroes->anim_pause(name, paused);
    }
    void set_anim_fps(std::string_view name, std::int32_t rate) override {
        if (refs_.heroes) refs_.heroes->set_anim_fps(name, rate);
    }
    void set_mult(std::string_view name, std::string_view mult) override {
        if (refs_.heroes && refs_.resources) refs_.heroes->set_mult(name, mult, *refs_.resources);
    }
    void connect(std::string_view name, const script::channel::ScriptValue& script) override {
        if (refs_.heroes) refs_.heroes->connect(name, dialog_script(script));
    }
    script::channel::ScriptValue get_list(std::string_view name) override {
        if (!refs_.heroes) return {};
        // The host's remote values are looked up before the null check, but they are used only
        // when a list was found.
        const std::shared_ptr<DialogScript> found = refs_.heroes->get_list(name);
        script::RemoteValues* values = refs_.host ? refs_.host->remote_values() : nullptr;
        if (!found) return {};
        // A found list returns through remote values when the host has them, and through
        // native_list_value otherwise. Both give None when there is nothing.
        return values ? values->list_value(*found) : native_list_value(*found);
    }
    void change_z(std::string_view name, std::int32_t frame, std::string_view object,
                  std::int32_t z) override {
        if (refs_.heroes) refs_.heroes->change_z(name, frame, object, z);
    }
    std::int32_t get_col_num(std::string_view name, std::int32_t chunk, std::int32_t entry) override {
        if (!refs_.heroes || !refs_.resources) return -1;
        // -1 without a hero scene or resources, the same as the base class.
        return refs_.heroes->get_col_num(name, chunk, entry, *refs_.resources);
    }

    // Music, videos and timers.
    void set_next_track(std::string_view track) override {
        // The track name is copied into an owned string for the music player.
        if (refs_.heroes) refs_.heroes->music().set_next_track(std::string(track));
    }
    bool start_avi(std::string_view video, std::string_view sound) override {
        // Starts the video on the player singleton without touching the hero scene's flag.
        // set_video_playing sets that flag on its own.
        return AviPlayer::instance().start(video, sound);
    }
    bool video_playing() override { return refs_.heroes && refs_.heroes->video_playing(); }
    void set_video_playing(bool playing) override {
        if (refs_.heroes) refs_.heroes->set_video_playing(playing);
    }
    void set_timer(std::string_view name, std::int32_t interval_ms) override {
        // Without a timer store, setting and killing timers do nothing.
        if (refs_.timers) refs_.timers->set_timer(name, interval_ms);
    }
    void kill_timer(std::string_view name) override {
        if (refs_.timers) refs_.timers->kill_timer(name);
    }

    // Levels and the game as a whole.
    void add_portal(std::string_view name, std::int32_t x, std::int32_t y) override {
        if (refs_.scene_host) refs_.scene_host->add_portal(name, x, y);
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> find_portal(std::string_view name) override {
        if (!refs_.scene_host) return std::nullopt;
        // Only the portal's coordinates are returned. An unknown portal and an absent scene host
        // both give nullopt.
        const std::optional<Portal> portal = refs_.scene_host->find_portal(name);
        if (!portal) return std::nullopt;
        return std::pair{portal->x, portal->y};
    }
    // The hero scene's flag is returned as 1 or 0, and 0 without a hero scene.
    std::int32_t game_started() override { return refs_.heroes && refs_.heroes->game_started() ? 1 : 0; }

    // A capture of the next frame, or a saved game's thumbnail painted into the background.
    std::int32_t do_screenshot(std::string_view name, std::int32_t x, std::int32_t y) override {
        // 0 when registry or config is absent. Otherwise the result comes from
        // tamrel::do_screenshot, working on a file system object made for this call.
        if (!refs_.registry || !refs_.config) return 0;
        velkoran::StdFileSystem files;
        return tamrel::do_screenshot(*refs_.registry, files, refs_.config->game_dir, name, x, y);
    }

    bool file_exists(std::string_view name) override {
        if (!refs_.config) return false;
        // A name that would leave the game folder is refused there (empty path) and looked at nowhere.
        const fs::path path = path_in_game_dir(refs_.config->game_dir, name);
        if (path.empty()) return false;
        // Only a regular file answers true; a directory of the same name answers false.
        return velkoran::disk::is_regular_file(path);
    }

  private:
    EngineWorldRefs refs_;
};

}  // namespace

// The world is owned by the caller. The refs are copied, so the struct may go away, but every
// object it points to must outlive the world.
std::unique_ptr<EngineWorld> make_engine_world(const EngineWorldRefs& refs) {
    return std::make_unique<ReferencedWorld>(refs);
}

}  // namespace tamrel::bindings
