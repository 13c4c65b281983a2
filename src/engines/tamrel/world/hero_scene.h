#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/media/music_controller.h"
#include "engines/tamrel/script/dialog/dialog_script_host.h"
#include "engines/tamrel/world/anim_registry.h"
#include "engines/tamrel/world/dialog_runtime.h"
#include "engines/tamrel/world/draw_entry.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/obstacle_list.h"
#include "platform/game_memory_share.h"

namespace tamrel {

// The heroes of the game with their animations, the music, the current scene's name and the flags the
// scripts and the engine share (a video playing, the game started). Dialog animations reach the scene
// through it.
class Perspective;
class ResourceManager;
class RuntimeConfig;
class SceneMask;
class SceneRegistry;

class HeroScene : public DialogRuntime {
  public:
    // Told when a walk ends without a pending goal: the script waiting on it may go on.
    using WalkEndCallback = std::function<void()>;
    // Told when the scene must change to another level (a hero of another scene became primary).
    using SceneChangeCallback = std::function<void(std::string_view level, std::string_view portal)>;

    HeroScene() = default;
    HeroScene(const HeroScene&) = delete;
    HeroScene& operator=(const HeroScene&) = delete;

    // Replaces both callbacks; empty ones are never called.
    void set_callbacks(WalkEndCallback walk_end, SceneChangeCallback scene_change);

    // One step of every walking hero at the game speed (option 4), then one of the animations.
    void tick(const AnimTickContext& context, std::int32_t speed);

    // The primary hero's x in scene pixels; none without a primary hero.
    std::optional<std::int32_t> primary_x() const;
    std::size_t hero_count() const { return heroes_.size(); }
    // Bytes held by the heroes, for the engine's memory report.
    std::size_t heroes_memory_estimate() const;

    // --- Heroes, by name (ASCII letters folded) ---
    static constexpr std::size_t kMaxHeroes = 32;
    // A new hero with its animation set and step cues, registered with the registry; null for an empty
    // name, a name already used or a 33rd hero.
    Hero* add_hero(ResourceManager& resources, SceneRegistry* registry, std::string_view name,
                   std::string_view base, std::int32_t footprint,
                   const std::vector<std::int32_t>& frame_rates,
                   const std::vector<std::vector<std::int32_t>>& step_cue_lists);
    // A new animation set; a hero of the current scene shows its stop frame (that result).
    bool reload_base(ResourceManager& resources, std::string_view name, std::string_view base,
                     std::int32_t footprint, const std::vector<std::int32_t>& frame_rates);
    Hero* find_hero(std::string_view name) const;
    // False for a name not found or a radius of 0 or less.
    bool set_radius(std::string_view name, std::int32_t radius);
    bool change_cursor(std::string_view name, std::int32_t cursor);
    bool set_link(std::string_view name, std::string_view scene);
    // Stops the named hero of the current scene, or with an empty name every present one there.
    void stop_hero(ResourceManager& resources, std::string_view name);
    // 1 when the hero exists, is present and belongs to the current scene.
    std::int32_t get_heroes(std::string_view name) const;
    // Makes the hero primary, rotating its chain so that it leads; a hero of another scene asks for that
    // scene with the portal "!".
    bool set_primary(std::string_view name);
    Hero* primary() const { return primary_; }
    // Puts `follower` right behind `leader`, taking it out of any chain it was in first.
    bool link(std::string_view leader, std::string_view follower);
    bool unlink(std::string_view name);
    bool in_primary_chain(const Hero& hero) const;
    // Places a hero (the primary one when the name matches none) on the current scene, snapped clear of
    // the others unless the scene is loading.
    bool set_xy(std::string_view name, std::int32_t x, std::int32_t y, ResourceManager& resources,
                const Perspective& perspective, const SceneMask& mask, bool build_obstacles);
    bool any_hero_walking() const;
    // Walks the named hero, or with an empty name the primary hero and its chain, to scene point (x, y)
    // on the walk mask, followers behind; true when the first planned hero got a path.
    bool walk_to(ResourceManager& resources, std::string_view name, std::int32_t x, std::int32_t y,
                 const SceneMask& mask);
    // walk_to with the follow value of the walks it starts (set: each hero ends exactly on its path's end
    // with its stop frame). A present named hero walks alone and may ask another to step aside.
    bool goto_point(ResourceManager& resources, std::string_view name, std::int32_t x, std::int32_t y,
                    const SceneMask& mask, bool follow);
    // What one hero is asked: the target, the name to walk again after a sidestep (empty for the primary
    // hero's own walk) and whether a hero standing on the target is asked to step aside.
    struct WalkRequest {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::string name;
        bool sidestep = false;
    };
    // Plans one hero's walk; false leaves the reason in walk_failure().
    bool plan_walk(ResourceManager& resources, Hero& hero, const SceneMask& mask, const WalkRequest& request);
    // Starts the walk a sidestep left waiting on this hero; false when there is none or it does not start.
    bool continue_pending_walk(ResourceManager& resources, Hero& hero, const SceneMask& mask);
    // Drops |n| points from the destination end of the hero's path (n is 0 or negative).
    void trim_path(Hero& hero, std::int32_t n);
    // The hero under a screen point: present, with a frame, inside its rectangle strictly and opaque
    // there; the lowest z wins, the earlier hero on ties. Each frame is taken again first when its
    // reader went away, so the pixel test never reads freed memory.
    std::optional<PickResult> pick_hero(ResourceManager& resources, std::int32_t screen_x,
                                        std::int32_t screen_y, std::int32_t reference_width,
                                        std::int32_t reference_height, std::int32_t canvas_width,
                                        std::int32_t canvas_height, std::int32_t camera_x,
                                        std::int32_t camera_y);
    void mark_all_absent();
    void restore_after_menu();
    // Fills the obstacle list with the present heroes of the current scene other than `hero`: at their
    // positions, or (unless `everyone_at_position`) the ones ahead in its chain at their destinations.
    void build_obstacles(const Hero* hero, bool everyone_at_position, double factor);
    ObstacleList& obstacles() { return obstacles_; }
    const std::vector<std::unique_ptr<Hero>>& heroes() const { return heroes_; }
    // A hero read from a saved game, appended whatever the limit of AddHero.
    Hero* append_loaded_hero(std::unique_ptr<Hero> hero) {
        return heroes_.emplace_back(std::move(hero)).get();
    }
    // The primary hero as a saved game names it; the chains stay as they were read.
    void set_loaded_primary(Hero* hero) { primary_ = hero; }
    // Before a saved game is read: the input is unblocked and the cursor flag cleared, the "Cursor"
    // object left as it is.
    void clear_input_state() {
        block_count_ = 0;
        cursor_visible_ = false;
    }
    // Deletes every hero (unregistering each) before a saved game is loaded.
    void clear_heroes(SceneRegistry* registry);

    bool scene_loading() const { return scene_loading_; }
    void set_scene_loading(bool loading) { scene_loading_ = loading; }
    bool walk_abort() const { return walk_abort_; }
    void set_walk_abort(bool abort) { walk_abort_ = abort; }
    const std::string& walk_failure() const { return walk_failure_; }
    void set_walk_failure(std::string_view text) { walk_failure_.assign(text); }
    // Stores the flag and shows or hides the registry's "Cursor" object.
    void set_cursor_visible(bool visible, SceneRegistry* registry) override;
    // Set while a dialog's answer lines wait for the player's pick: a blocked click then chooses.
    bool cursor_visible() const { return cursor_visible_; }

    // Re-places every present hero of the current scene on the mask (a new mask was loaded).
    void place_scene_heroes(ResourceManager& resources, const RuntimeConfig& config,
                            const Perspective& perspective, const SceneMask& mask);

    // The input block: while the count is 1 or more clicks reach no script and start no walk. Raising it
    // from 0 hides the registry's "Cursor" object, lowering it to 0 shows it again; it never goes below 0.
    void block(bool raise, SceneRegistry* registry);
    std::int32_t block_count() const { return block_count_; }

    // The step-sound surface the scripts chose and their lists of surfaces: the walking step plays the
    // sound names of the current surface's list.
    void set_surface(std::int32_t index) { current_surface_ = index; }
    std::int32_t current_surface() const { return current_surface_; }
    void set_surfaces(std::vector<std::vector<std::string>> rows);
    const std::vector<std::vector<std::string>>& surfaces() const { return surfaces_; }

    // --- Animations, by exact name (the scripts' animation functions) ---
    // The animation of that name, or null.
    AnimObject* find_anim(std::string_view name) const override { return anims_.find(name); }
    // Makes and adds an animation (a full list destroys it); always 1.
    std::int32_t add_anim(std::string_view name, std::string_view mult_path, std::int32_t fps,
                          std::shared_ptr<DialogScript> script, ResourceManager& resources);
    void a_start(std::int32_t first, std::string_view name, bool loop,
                 std::optional<std::string_view> handler, std::int32_t last);
    // The waited form: no loop, no handler, skippable.
    bool start_anim(std::string_view name, std::int32_t first, std::int32_t last);
    bool anim_running(std::string_view name, ResourceManager* resources = nullptr) const;
    // The frame the animation stopped at; -1 for a name not found. Stopping a dialog in its speech also
    // stops the sound and winds its talk animation up onto its first frame.
    std::int32_t a_stop(std::string_view name, const AnimTickContext& context);
    void anim_pause(std::string_view name, bool paused) { anims_.set_paused(name, paused); }
    void set_anim_fps(std::string_view name, std::int32_t fps) { anims_.set_fps(name, fps); }
    std::shared_ptr<DialogScript> get_list(std::string_view name) const { return anims_.script_of(name); }
    std::int32_t get_col_num(std::string_view name, std::int32_t chunk, std::int32_t entry,
                             ResourceManager& resources) {
        return anims_.entry_number(name, chunk, entry, resources);
    }
    void set_mult(std::string_view name, std::string_view path, ResourceManager& resources) {
        anims_.set_mult(name, path, resources);
    }
    void change_z(std::string_view name, std::int32_t frame, std::string_view object, std::int32_t z) {
        anims_.add_change_z_cue(name, frame, object, z);
    }
    void connect(std::string_view name, std::shared_ptr<DialogScript> script) {
        anims_.set_script(name, std::move(script));
    }

    AnimRegistry& anims() { return anims_; }
    const AnimRegistry& anims() const { return anims_; }
    MusicController& music() { return music_; }
    const MusicController& music() const { return music_; }

    const std::string& current_scene() const { return current_scene_; }
    void set_current_scene(std::string_view name) { current_scene_.assign(name); }

    // Set while a video plays; the script that started it waits until it clears.
    bool video_playing() const { return video_playing_; }
    void set_video_playing(bool playing) { video_playing_ = playing; }
    // Raised by a new game; the scripts read it back.
    bool game_started() const { return game_started_; }
    void set_game_started(bool started) { game_started_ = started; }

    // The script side of the dialog runtime, set by the engine's scripting start; null without one.
    DialogScriptHost* dialog_host() const override { return dialog_host_; }
    void set_dialog_host(DialogScriptHost* host) { dialog_host_ = host; }

    const WalkEndCallback& walk_end_callback() const { return walk_end_; }
    const SceneChangeCallback& scene_change_callback() const { return scene_change_; }

  private:
    // A walk failure: the text is kept for diagnostics, the caller sees false.
    bool fail(std::string_view text);
    void plan_followers(ResourceManager& resources, const SceneMask& mask, bool follow);
    void wind_up_dialog_talk(const AnimObject& dialog, const AnimTickContext& context);
    // Whether chunk 1 of the animation's mult names a scene object that shows a frame.
    static bool first_chunk_shows_object(AnimObject& talk, SceneRegistry& registry,
                                         ResourceManager& resources);
    // The chain as a list from its head.
    static std::vector<Hero*> chain_from(Hero* head);
    void detach(Hero& hero);

    // Destroyed in reverse: the callbacks and names first, the animations and heroes last.
    std::vector<std::unique_ptr<Hero>> heroes_;
    Hero* primary_ = nullptr;
    AnimRegistry anims_;
    // False until a dialog shows answers, so that a blocked click skips speech rather than choosing.
    bool cursor_visible_ = false;
    bool scene_loading_ = false;
    bool walk_abort_ = false;
    ObstacleList obstacles_;
    std::string walk_failure_;
    MusicController music_;
    std::string current_scene_;
    std::int32_t block_count_ = 0;
    std::vector<std::vector<std::string>> surfaces_;
    // The lists count toward the game's memory: up to 256 rows of 256 names.
    velkoran::GameMemoryShare surfaces_held_;
    std::int32_t current_surface_ = 0;
    bool video_playing_ = false;
    bool game_started_ = false;
    WalkEndCallback walk_end_;
    SceneChangeCallback scene_change_;
    DialogScriptHost* dialog_host_ = nullptr;
};

}  // namespace tamrel
