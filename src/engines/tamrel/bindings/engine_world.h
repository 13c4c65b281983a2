#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/script/channel/script_value.h"

namespace tamrel {

class GameOptions;
class HeroScene;
class ResourceManager;
class RuntimeConfig;
class SceneHost;
class SceneRegistry;
class ScriptTimers;

namespace script {
class IScriptHost;
}

namespace bindings {

// What the engine module's functions do to the game's world: one operation per engine operation
// that a function calls, grouped by what owns it. The functions check, count and convert; the world
// acts. Every operation here answers "not found" and changes nothing; the engine's world overrides
// them (make_engine_world), tests use worlds of their own. Called with the script turn held, on the
// script worker or, for module code run by an import, on the engine thread. An operation may throw:
// the function then logs it and answers its not-found result.
class EngineWorld {
  public:
    virtual ~EngineWorld() = default;

    // --- Scene objects and levels (scene registry, scene host) ---
    virtual void set_level_back(std::string_view name) {}
    virtual void load_back(std::string_view name) {}
    virtual void set_level_mask(std::string_view name) {}
    virtual bool load_mask(std::string_view name) { return false; }
    virtual void place_scene_heroes() {}
    virtual bool add_visible(std::string_view name, std::int32_t cursor, std::int32_t z, bool shown) {
        return false;
    }
    virtual bool add_stable(std::string_view name, std::int32_t cursor, std::int32_t z, bool shown) {
        return false;
    }
    virtual bool add_active(std::string_view name, std::int32_t left, std::int32_t top, std::int32_t right,
                            std::int32_t bottom, std::int32_t cursor, std::int32_t z, bool shown) {
        return false;
    }
    virtual bool add_passive(std::string_view name, std::span<const std::int32_t> coords, std::int32_t cursor,
                             std::int32_t z, bool shown) {
        return false;
    }
    virtual bool set_object_mult_frame(std::string_view name, std::int32_t chunk, std::string_view mult,
                                       std::int32_t entry) {
        return false;
    }
    // Objects of the current level, persistent objects and heroes.
    virtual bool show(std::string_view name) { return false; }
    virtual bool hide(std::string_view name) { return false; }
    virtual bool clear(std::string_view name) { return false; }
    virtual bool set_z(std::string_view name, std::int32_t z) { return false; }
    virtual bool direct_setxy(std::string_view name, std::int32_t x, std::int32_t y) { return false; }
    // The position of a visible scene object (or one derived from it), in its centred coordinates.
    virtual std::optional<std::pair<std::int32_t, std::int32_t>> object_position(std::string_view name) {
        return std::nullopt;
    }

    // --- Cursor and toolbars (scene registry) ---
    virtual void add_cursor(std::string_view name, std::string_view mult, std::int32_t rate) {}
    virtual void set_cursor(std::string_view name) {}
    virtual void set_cursor_pos(std::int32_t x, std::int32_t y) {}
    virtual bool change_object_cursor(std::string_view name, std::int32_t cursor) { return false; }
    virtual void add_toolbar(std::string_view name, std::int32_t columns, std::int32_t rows,
                             std::int32_t cell_w, std::int32_t cell_h, std::int32_t offset_x,
                             std::int32_t offset_y, std::string_view mult, std::int32_t rate) {}
    virtual void set_toolbar(std::string_view name) {}
    virtual void add_tool(std::string_view name, std::string_view mult, std::int32_t rate) {}
    virtual void set_tool_enabled(std::string_view name, bool enabled) {}
    virtual void inc_tool(std::int32_t n) {}
    virtual bool has_active_toolbar() { return false; }
    virtual std::int32_t get_tool_bound(std::int32_t n) { return 0; }
    virtual std::string get_tool(std::int32_t x, std::int32_t y) { return {}; }

    // --- View (scene registry, scene host) ---
    virtual void set_registry_focus(float focus, float depth_factor, float max_scale) {}
    virtual void set_level_focus(float focus, float depth_factor, float max_scale) {}
    virtual void set_shift_target(std::int32_t target) {}
    virtual std::int32_t shift() { return 0; }
    virtual void anim_gamma(std::int32_t n, float target) {}
    virtual void set_window_size(std::int32_t width, std::int32_t height) {}
    virtual void set_camera(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t n) {}
    virtual std::int32_t do_screenshot(std::string_view name, std::int32_t x, std::int32_t y) { return 0; }

    // --- Sound, music, video, timers, options ---
    virtual void set_next_track(std::string_view track) {}
    virtual void play_sound(std::string_view name, bool loop) {}
    virtual void set_sound_volume(std::string_view name, std::int32_t volume) {}
    virtual void set_reverb_taps(std::span<const std::int32_t> delays, std::span<const std::int32_t> gains,
                                 std::span<const std::int32_t> pans) {}
    virtual bool start_avi(std::string_view video, std::string_view sound) { return false; }
    virtual void set_timer(std::string_view name, std::int32_t interval_ms) {}
    virtual void kill_timer(std::string_view name) {}
    virtual std::int32_t get_option(std::int32_t index) { return 0; }
    virtual void set_option(std::int32_t index, std::int32_t value) {}

    // --- Heroes and walking (hero scene) ---
    virtual bool add_hero(std::string_view name, std::string_view base, std::int32_t footprint,
                          std::span<const std::int32_t, 8> delays,
                          const std::array<std::vector<std::int32_t>, 8>& walk_lists) {
        return false;
    }
    virtual void reload_base(std::string_view name, std::int32_t footprint, std::string_view base,
                             std::span<const std::int32_t, 8> delays) {}
    virtual void stop_hero(std::string_view name) {}
    virtual std::optional<std::pair<std::int32_t, std::int32_t>> hero_position(std::string_view name) {
        return std::nullopt;
    }
    virtual bool change_hero_cursor(std::string_view name, std::int32_t cursor) { return false; }
    virtual bool set_primary(std::string_view name) { return false; }
    virtual bool has_primary_hero() { return false; }
    virtual void unlink(std::string_view name) {}
    virtual void link(std::string_view leader, std::string_view follower) {}
    virtual void set_link(std::string_view name, std::string_view scene) {}
    virtual std::int32_t get_heroes(std::string_view name) { return 0; }
    virtual bool goto_point(std::string_view name, std::int32_t x, std::int32_t y, bool follow) {
        return false;
    }
    virtual void set_xy(std::string_view name, std::int32_t x, std::int32_t y) {}
    virtual bool set_radius(std::string_view name, std::int32_t radius) { return false; }
    virtual bool any_hero_walking() { return false; }
    virtual bool walk_abort() { return false; }
    virtual void block(bool raise) {}
    virtual void set_surface(std::int32_t index) {}
    virtual void set_surfaces(std::vector<std::vector<std::string>> rows) {}
    virtual bool video_playing() { return false; }
    virtual void set_video_playing(bool playing) {}
    virtual std::int32_t game_started() { return 0; }

    // --- Animations (hero scene's anim registry). Cue scripts travel as script values. ---
    virtual void add_anim(std::string_view name, std::string_view mult, std::int32_t rate,
                          const script::channel::ScriptValue& script) {}
    virtual void a_start(std::int32_t start, std::string_view name, bool loop, std::int32_t end_frame,
                         std::optional<std::string_view> click_handler) {}
    virtual bool start_anim(std::string_view name, std::int32_t start, std::int32_t end_frame) {
        return false;
    }
    virtual bool anim_running(std::string_view name) { return false; }
    virtual std::int32_t a_stop(std::string_view name) { return -1; }
    virtual void anim_pause(std::string_view name, bool paused) {}
    virtual void set_anim_fps(std::string_view name, std::int32_t rate) {}
    virtual void set_mult(std::string_view name, std::string_view mult) {}
    virtual void connect(std::string_view name, const script::channel::ScriptValue& script) {}
    // The animation's cue list as a script value; None for none.
    virtual script::channel::ScriptValue get_list(std::string_view name) { return {}; }
    virtual void change_z(std::string_view name, std::int32_t frame, std::string_view object,
                          std::int32_t z) {}
    virtual std::int32_t get_col_num(std::string_view name, std::int32_t chunk, std::int32_t entry) {
        return -1;
    }

    // --- Game flow (scene host, save games, the game folder) ---
    virtual void add_portal(std::string_view name, std::int32_t x, std::int32_t y) {}
    virtual std::optional<std::pair<std::int32_t, std::int32_t>> find_portal(std::string_view name) {
        return std::nullopt;
    }
    virtual void request_exit() {}
    virtual void request_menu() {}
    virtual void request_new_game() {}
    virtual void request_load(std::string_view name) {}
    virtual void request_level(std::string_view level, std::string_view portal) {}
    virtual void request_return(std::string_view level, std::string_view portal) {}
    // The name joined to the game folder; true when it is a regular file (links followed).
    virtual bool file_exists(std::string_view name) { return false; }
    // Writes the save game to the name in the game folder. A name that leaves the game folder is refused
    // (and logged where it is refused); `failed` is left for the caller to log.
    // `unsaved_state`: the game's state could not all be had, nothing was written.
    enum class SaveOutcome { written, failed, refused, unsaved_state };
    virtual SaveOutcome save_game(std::string_view name) { return SaveOutcome::failed; }
};

// The eight references the engine hands the module; null where a part of the world is absent.
struct EngineWorldRefs {
    ResourceManager* resources = nullptr;
    RuntimeConfig* config = nullptr;
    SceneRegistry* registry = nullptr;
    HeroScene* heroes = nullptr;
    GameOptions* options = nullptr;
    script::IScriptHost* host = nullptr;
    SceneHost* scene_host = nullptr;
    ScriptTimers* timers = nullptr;
};

// The world over the engine's own objects: each operation acts on the reference it needs and does
// nothing while that reference is absent.
std::unique_ptr<EngineWorld> make_engine_world(const EngineWorldRefs& refs);

}  // namespace bindings
}  // namespace tamrel
