#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/world/anim_object.h"

namespace tamrel {

class GameOptions;
class HeroScene;
class ResourceManager;
class RuntimeConfig;
class SceneRegistry;
struct SaveContext;

// A named point where the party enters a level.
struct Portal {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// One level visited since the last new game or load, with what must survive leaving it.
struct LevelRecord {
    std::string name;  // also its script module's name; compared exactly
    script::ModuleHandle module;
    bool initialised = false;  // its "Init" has returned
    std::vector<Portal> portals;
    AnimList anims;
    std::string background;  // '\' separators
    std::string mask;
    std::array<float, 3> focus{120.0f, 1.1f, 1.0f};  // focus, depth factor, maximum scale
    std::int32_t camera = -1;
    std::int32_t extra = 0;

    // After a saved game was read with this level current: its background, camera, focus and mask come
    // back, the heroes of the scene are placed, and the level's "OnLoad" runs.
    void resume_after_load(const SaveContext& context);
};

// What processing a scene request did.
enum class SceneRequestResult : std::int32_t {
    none = 0,
    level = 1,
    menu = 2,
    returned = 3,
    save_loaded = 4,
    new_game = 5,
    exit = 6,
};

// What carrying out a scene request works on; all borrowed.
struct LevelServices {
    script::IScriptHost& host;
    ResourceManager& resources;
    RuntimeConfig& config;
    SceneRegistry& registry;
    HeroScene& heroes;
    GameOptions& options;
};

// The levels of the game and the one pending scene request. Scripts leave requests here ("$" and a save
// name, "%" and a level, "&", "*", "@", or a level name); the engine carries the request out in its
// tick. Every request replaces the one before it.
class SceneHost {
  public:
    // Why the last level asked for was not entered.
    struct EntryFailure {
        enum class Kind {
            none,
            import,        // its module does not import
            no_functions,  // its module has neither "Init" nor "Start" of its own
            background,    // its background cannot be read
        };
        Kind kind = Kind::none;
        std::string level;
        std::string background;  // with `background`
    };

    SceneHost() = default;
    SceneHost(const SceneHost&) = delete;
    SceneHost& operator=(const SceneHost&) = delete;

    // The scripts' requests.
    void request_level(std::string_view level, std::string_view portal);
    void request_return(std::string_view level, std::string_view portal);
    void request_load(std::string_view save_name);
    void request_new_game() { set_request("&"); }
    void request_menu() { set_request("*"); }
    void request_exit() { set_request("@"); }

    const std::string& request() const { return request_; }

    // Answers whether the player is leaving the game: a level whose import the leave ended (its script
    // process killed) is then no fault of the level's, and goes unlogged.
    void set_leaving(std::function<bool()> leaving) { leaving_ = std::move(leaving); }
    const std::string& request_portal() const { return request_portal_; }

    // Carries the pending request out and empties it first, so a request made meanwhile waits for the
    // next time. Without a script host only the exit can be carried out; any other request is dropped
    // with a warning.
    SceneRequestResult process_request(script::IScriptHost* host, ResourceManager& resources,
                                       RuntimeConfig& config, SceneRegistry& registry, HeroScene& heroes,
                                       GameOptions& options);

    // The level's files and perspective as the scripts give them, kept in the level being loaded, else in
    // the current one (nowhere without either). Names keep '\' separators ('/' turned into '\').
    void set_level_back(std::string_view name);
    void set_level_mask(std::string_view name);
    void set_focus(float focus, float depth_factor, float max_scale);

    // Appends a portal to the level being loaded, else to the current one (nowhere without either);
    // duplicates stay, the first of a name is the one found.
    void add_portal(std::string_view name, std::int32_t x, std::int32_t y);
    // The first portal of the current level with exactly that name; none without a current level.
    std::optional<Portal> find_portal(std::string_view name) const;

    // --- The steps of a request, for the engine and the saved-game code ---
    // Leaves the current level (unless `name` is "Menu", which is laid over it), enters the named one
    // (its "Init" on the first visit), places the party at the portal, runs "Start" and loads the
    // level's background and mask again unless "Start" changed them. The level's "Init" and "Start" are
    // its module's own: the game's start in "init" is never run for them. `none` (with one log line, and
    // `entry_failure` saying why) when the level is not entered: its module cannot be imported or has
    // neither function, or its background cannot be read. The scene on screen then stays: the previous
    // level is current again with its background, mask, perspective, view and heroes as they were.
    SceneRequestResult load_scene(const LevelServices& world, std::string_view name, std::string_view portal,
                                  bool from_menu);
    // The record of that level, made (its "Init" run) on the first visit, when `created` is set; null
    // when its module cannot be imported or has neither "Init" nor "Start" of its own.
    LevelRecord* find_or_create_level(const LevelServices& world, std::string_view name,
                                      bool* created = nullptr);
    const EntryFailure& entry_failure() const { return entry_failure_; }
    // Places the party (the primary hero and its chain) at the current level's first portal of that name
    // ("" finds the first nameless one), where heroes outside the party lose their frame. A name that
    // begins with '!' keeps the party where it is; a portal not found takes the party off the scene,
    // unless the name begins with '!' (the others still lose their frame) or a line feed (nothing).
    void place_party(std::string_view portal, const LevelServices& world);
    // Lays the "Menu" level over the current one, remembering its background and camera.
    SceneRequestResult call_menu(const LevelServices& world);
    // Back from the menu to the level under it ("OnLoad" is called there); with a level name, then on to
    // that level.
    SceneRequestResult return_from_menu(const LevelServices& world, std::string_view level,
                                        std::string_view portal);
    // Resets the world and starts again at "init".
    SceneRequestResult new_game(const LevelServices& world);
    // Loads the saved game of that name in the game folder. A file that cannot be opened or is damaged
    // is logged and the game goes on as it was.
    SceneRequestResult handle_load_save(const LevelServices& world, std::string_view save_name);
    // Keeps the camera in the level record a save writes: the one under the menu keeps the position it
    // had when the menu was called.
    void store_camera(std::int32_t camera);
    // Forgets the current level and the one under the menu; the animations go back to their own list.
    void clear_current(HeroScene& heroes);
    // Destroys every level record with its animations and portals.
    void delete_levels(HeroScene& heroes);
    // The registry's current level and the animations' current list follow the record (null: none).
    void bind_level(LevelRecord* level, SceneRegistry& registry, HeroScene& heroes);
    LevelRecord* saved_level() const { return saved_; }
    LevelRecord* loading_level() const { return loading_; }
    const std::string& last_save_name() const { return last_save_name_; }
    void clear_last_save_name() { last_save_name_.clear(); }
    // The pending request, its portal and the remembered save name are emptied (a saved game is read).
    void clear_requests() {
        request_.clear();
        request_portal_.clear();
        last_save_name_.clear();
    }
    const std::vector<std::unique_ptr<LevelRecord>>& levels() const { return levels_; }

    // The record of that name, compared exactly; null when none.
    LevelRecord* find_level(std::string_view name);
    // Appends a record (the saved-game reader's levels) and returns it.
    LevelRecord* append_level(std::unique_ptr<LevelRecord> level);
    // Makes the record current: the registry's current level, the animations' current list and, when the
    // level has a module, the scripts' current module.
    void set_current_level(LevelRecord* level, script::IScriptHost* host, SceneRegistry& registry,
                           HeroScene& heroes);
    LevelRecord* current_level() const { return current_; }

    // The window size the scripts asked for; -1 while none is pending.
    void set_window_size(std::int32_t width, std::int32_t height);
    // Gives the pending size and forgets it; false when none is pending.
    bool take_pending_window_size(std::int32_t& width, std::int32_t& height);
    bool window_size_pending() const { return pending_width_ >= 0; }

    // The current level's name, or "".
    std::string current_level_name() const;
    std::size_t level_count() const { return levels_.size(); }
    // What the levels' portals hold, each its record and its name: the scripts may add any number.
    std::uint64_t portal_bytes() const { return portal_bytes_; }
    // Bytes held by the animations of every level, for the engine's memory report.
    std::size_t level_anims_memory() const;

  private:
    void set_request(std::string_view request);
    // Where the scripts' level settings go: the level being loaded, else the current one.
    LevelRecord* settings_level() const { return loading_ != nullptr ? loading_ : current_; }
    // A plain level request (and a return that names a level): the heroes' scene is the level's.
    SceneRequestResult load_level_named(const LevelServices& world, std::string_view name,
                                        std::string_view portal);
    // After "Start": the level's own background and mask, unless "Start" gave others.
    void reapply_level_files(const LevelServices& world, const std::string& background,
                             const std::string& mask);
    // The level asked for a background that is not the one shown (it could not be read): logged and
    // noted as the entry's failure.
    bool background_missing(const LevelRecord& level, const SceneRegistry& registry);

    // What a level that is not entered must leave as it was.
    struct ShownScene;
    ShownScene remember_scene(const LevelServices& world) const;
    void restore_scene(const LevelServices& world, const ShownScene& shown, bool level_left);

    std::int32_t pending_width_ = -1;
    std::int32_t pending_height_ = -1;
    std::vector<std::unique_ptr<LevelRecord>> levels_;
    std::uint64_t portal_bytes_ = 0;
    LevelRecord* current_ = nullptr;
    LevelRecord* saved_ = nullptr;
    LevelRecord* loading_ = nullptr;
    std::string request_;
    std::string request_portal_;
    std::string last_save_name_;
    std::string saved_background_;
    std::int32_t saved_camera_ = -1;
    EntryFailure entry_failure_;
    std::function<bool()> leaving_;
};

}  // namespace tamrel
