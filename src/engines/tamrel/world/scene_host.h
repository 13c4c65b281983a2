#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/script_host.h"
#include "engines/tamrel/world/anim_object.h"

namespace tamrel {

class GameOptions;
class HeroScene;
class ResourceManager;
class RuntimeConfig;
class SceneRegistry;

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

// The levels of the game and the one pending scene request. Scripts leave requests here ("$" and a save
// name, "%" and a level, "&", "*", "@", or a level name); the engine carries the request out in its
// tick. Every request replaces the one before it.
class SceneHost {
  public:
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

    // The current level's name, or "".
    std::string current_level_name() const;
    std::size_t level_count() const { return levels_.size(); }
    // Bytes held by the animations of every level, for the engine's memory report.
    std::size_t level_anims_memory() const;

  private:
    void set_request(std::string_view request);
    // Where the scripts' level settings go: the level being loaded, else the current one.
    LevelRecord* settings_level() const { return loading_ != nullptr ? loading_ : current_; }
    void bind_level(LevelRecord* level, SceneRegistry& registry, HeroScene& heroes);

    std::int32_t pending_width_ = -1;
    std::int32_t pending_height_ = -1;
    std::vector<std::unique_ptr<LevelRecord>> levels_;
    LevelRecord* current_ = nullptr;
    LevelRecord* saved_ = nullptr;
    LevelRecord* loading_ = nullptr;
    std::string request_;
    std::string request_portal_;
    std::string last_save_name_;
    std::string saved_background_;
    std::int32_t saved_camera_ = -1;
};

}  // namespace tamrel
