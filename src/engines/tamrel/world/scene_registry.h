#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/decoded_image.h"
#include "engines/tamrel/resources/perspective.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/anim_registry.h"
#include "engines/tamrel/world/draw_entry.h"
#include "engines/tamrel/world/scene_object.h"
#include "engines/tamrel/world/subtitle_table.h"

namespace tamrel {

class CToolbar;
class Hero;
class ITextRenderer;
class StableObject;
struct FontRecord;
class ResourceManager;
class RuntimeConfig;
struct LevelRecord;

// The scene's background picture and the resource name it came from.
struct BackgroundImage : DecodedImage {
    std::string name;
};

// One row of the registry's name index: a scene object or a hero (exactly one is set; neither is owned).
struct RegistryEntry {
    SceneObjectBase* object = nullptr;
    Hero* hero = nullptr;

    // The hero's name when there is a hero, else the object's.
    const std::string& name() const;
};

// Whether two object or hero names match: equal length, ASCII letters A-Z folded, every other byte (each
// byte of a Cyrillic name among them) equal.
bool same_object_name(std::string_view stored, std::string_view given);

// What SetCamera last asked for; nothing moves the view by it.
struct CameraPan {
    std::array<std::int32_t, 3> current{};  // x, y, width
    std::array<std::int32_t, 3> start{};
    std::array<std::int32_t, 3> target{};
    std::int32_t end_ms = 0;
    std::int32_t start_ms = 0;
};

// Everything a scene shows besides the heroes and the level animations: the scene objects of every level
// visited and the persistent ones, one name index over objects and heroes, the background, the walk mask,
// the draw list, the camera and the gamma fade, the text boxes, the cursor's and toolbars' animations,
// the save thumbnail. One per engine; the scripts reach it through the engine module.
//
// An object belongs to the level that was current when it was added, or is persistent (part of every
// scene). Lookups by name see persistent objects and those of the current level, and every hero; a level
// change never deletes objects, only a load or a new game does.
class SceneRegistry {
  public:
    SceneRegistry();
    ~SceneRegistry();
    SceneRegistry(const SceneRegistry&) = delete;
    SceneRegistry& operator=(const SceneRegistry&) = delete;

    // A background with a positive size and pixels is loaded.
    bool has_background() const;
    // The scene's size (the background's, else the canvas's), the view (the canvas) and the camera.
    SceneView scene_view() const;

    // --- Lookup (first match in the order added, current level and persistent objects only) ---
    // Through an index of the names: scripts and animations look names up many times a frame.
    RegistryEntry* find_entry(std::string_view name);
    SceneObjectBase* find(std::string_view name);
    // Part of the current scene: persistent, or of the current level.
    bool in_scope(const SceneObjectBase& object) const {
        return object.persistent || object.level == current_level;
    }

    // --- The scripts' operations; each answers whether the name was found ---
    bool show(std::string_view name);
    bool hide(std::string_view name);
    bool clear(std::string_view name);
    bool set_z(std::string_view name, std::int32_t z);
    // Shows entry `entry` of chunk `chunk` of a mult file on a hero, sprite, fixed sprite or toolbar. The
    // configuration is the callers' context and is not used.
    bool SetObjectMultFrame(ResourceManager& resources, const RuntimeConfig* context, std::string_view name,
                            std::int32_t chunk, std::string_view path, std::int32_t entry);
    // Puts a sprite's centre at a point of the scene (top-left origin, y down); x < 0 hides it instead.
    bool direct_setxy(std::string_view name, std::int32_t x, std::int32_t y);
    bool add_visible(std::string_view name, std::int32_t cursor, std::int32_t z, bool visible);
    bool add_active(std::string_view name, std::int32_t left, std::int32_t top, std::int32_t right,
                    std::int32_t bottom, std::int32_t cursor, std::int32_t z, bool visible);
    bool add_passive(std::string_view name, std::span<const std::int32_t> points, std::int32_t cursor,
                     std::int32_t z, bool visible);
    bool add_stable(std::string_view name, std::int32_t cursor, std::int32_t z, bool visible);
    // Loads the background (LoadBack) and raises `background_loaded` when it did.
    void load_back(ResourceManager& resources, const RuntimeConfig& config, std::string_view name);
    // Loads the walk mask and its companion and raises `mask_changed` when it did.
    bool load_mask(ResourceManager& resources, const RuntimeConfig& config, std::string_view name);
    void set_focus(float focus, float depth_factor, float max_scale);

    // --- Adding objects; each takes the object ---
    // To the current level; an object without a name is dropped (false).
    bool add_scene_object(std::unique_ptr<SceneObjectBase> object);
    // To a given level, whatever its name (the saved-game reader).
    void add_level_object(std::unique_ptr<SceneObjectBase> object, LevelRecord* level);
    // As part of every scene; an object without a name is dropped (false).
    bool add_persistent_object(std::unique_ptr<SceneObjectBase> object);
    // Nothing for a null hero, an empty name or a name already found.
    void register_hero(Hero* hero);
    // Drops the hero's index entry (the hero is about to be deleted).
    void unregister_hero(const Hero* hero);

    // --- Levels, loads and new games ---
    // The current level's objects drop their decoded pictures (the level is being left).
    void unload_level_objects(ResourceManager& resources);
    // The sprites of that level bind their pictures again (it was entered, or a game was loaded).
    void reload_level_objects(ResourceManager& resources, LevelRecord* level);
    // Removes the first index entry of that name, whatever its level.
    void remove_entry(std::string_view name);
    // Before a load: every object that is not persistent goes.
    void clear_for_load();
    void forget_last_pick();
    // After a new game's reset: everything but the objects kept on a new game goes.
    void clear_for_new_game();

    // --- Cursor and toolbars ---
    // The object named "Cursor": found, or made (a visible fixed sprite of z 0, kept on a new game,
    // placed around the view's centre). Null only when it cannot be made.
    SceneObjectBase* get_cursor_object();
    // Cursor number n is the (n + 1)-th animation added; it feeds "Cursor" through entries of that name.
    void add_cursor(std::string_view name, std::string_view path, std::int32_t fps,
                    ResourceManager& resources);
    // A name: the tool or toolbar animation of that name also shows its picture on "Cursor", and the
    // hovered object no longer chooses the cursor. Empty: back to cursor 0.
    void SetCursor(std::string_view name, ResourceManager& resources, const RuntimeConfig* config);
    // A pointer warp the input controller carries out at its next hover.
    void set_cursor_pos(std::int32_t x, std::int32_t y) { pending_cursor_pos = {x, y}; }
    // Sets the cursor number of the scene object (not hero) of that name; false when there is none.
    bool change_cursor(std::string_view name, std::int32_t number);
    // Once per frame with the pointer in canvas pixels: the cursor animation for the hovered number (none
    // given: the number of what is picked there) is stepped at once when it changes, and "Cursor" is put
    // on the pointer.
    void update_cursor(std::int32_t x, std::int32_t y, ResourceManager& resources,
                       const RuntimeConfig* config, std::optional<std::int32_t> number);
    // The first animation of a toolbar or tool of exactly that name; null for an empty name or none.
    AnimObject* find_perm_anim(std::string_view name) const;
    // A toolbar with its animation; it becomes the active one. An empty name makes no toolbar.
    void add_toolbar(std::string_view name, std::int32_t columns, std::int32_t rows, std::int32_t cell_width,
                     std::int32_t cell_height, std::int32_t origin_x, std::int32_t origin_y,
                     std::string_view path, std::int32_t fps, ResourceManager& resources);
    // A tool sprite with its animation, added (disabled) to every toolbar; nothing without an active one.
    void add_tool(std::string_view name, std::string_view path, std::int32_t fps, ResourceManager& resources);
    // The active toolbar becomes the toolbar of that name, or none when the name is not a toolbar's.
    void set_toolbar(std::string_view name);
    // Enables or disables a tool of the active toolbar (its exact name) and lays the toolbar out again.
    void set_tool_enabled(std::string_view name, bool enabled);
    // Scrolls the active toolbar by n tools (never before the first) and lays it out again.
    void inc_tool(std::int32_t n);
    // The tool of the active toolbar at canvas point (x, y); empty when none or no toolbar is active.
    std::string get_tool(std::int32_t x, std::int32_t y) const;
    // n >= 0: 1 when laying the active toolbar out filled its last cell (more may follow); n < 0: 1 when
    // it is scrolled (it can go back). 0 without an active toolbar.
    std::int32_t get_tool_bound(std::int32_t n);

    // --- Per-frame steps of the engine and the application ---
    // One step of the cursor's current animation (none while a named cursor is shown) and of every toolbar
    // and tool animation, those added meanwhile included.
    void tick_cursor_anim(const AnimTickContext& context);
    void tick_perm_anims(const AnimTickContext& context);
    // Pins the view at `camera_x`, or lets it trail the primary hero (none: the reference point) by a
    // sixth of what it lacks of a 200 px margin, one tick late.
    void update_camera(std::optional<std::int32_t> primary_x);
    // The farthest the view scrolls right: the background's width past the canvas's, else 0.
    std::int32_t max_scroll() const;
    // Starts a fade from the brightness shown now to `target` over n x 10 ms of the engine clock.
    void anim_gamma(std::int32_t n, float target);
    // The fade's value at `clock_ms`; at its end exactly the target.
    void tick_gamma_fade();
    // Stores what SetCamera asks for in `camera_pan`; nothing moves the view by it.
    void set_camera(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t n);
    // Builds this frame's draw list (heroes and persistent objects, then the current level's objects,
    // back to front) and publishes a copy in `published_draw_list`.
    void collect_draw_list(ResourceManager& resources);
    // What is under canvas point (x, y), never `excluded`; kept in `last_pick`. Sprites' frames are bound
    // before their pixels are read.
    std::optional<PickResult> pick(ResourceManager& resources, std::int32_t x, std::int32_t y,
                                   const SceneObjectBase* excluded);
    // Shows the subtitle that goes with the playing sounds again (their timing moves on).
    void titres_refresh();

    // --- Subtitles and text boxes ("Titres" and "Dialog") ---
    // Replaces the table with the named resource's and makes sure both text boxes exist; an earlier
    // table stays when the resource is missing or invalid (false).
    bool load_subtitles(ResourceManager& resources, std::string_view name);
    // The renderer (not owned; it outlives the registry's use of it) and its font file: opens the two
    // fonts (16 and 18 points) and makes and configures both text boxes.
    void set_text_renderer(ITextRenderer* renderer, std::string_view font);
    // Creates whichever of the two boxes is missing (persistent, kept on a new game, at its layout) and
    // configures both when a renderer is set. A box moved since stays where it is.
    void ensure_text_objects();
    // A sound started or resumed: its subtitle, when `enabled` (game option 5).
    void titres_show(std::string_view sound_name, bool enabled);
    // A sound paused or ended: its subtitle goes when it showed it.
    void titres_clear(std::string_view sound_name);
    // With a key: its text becomes one more pending line of "Dialog" (true when it had one); with none,
    // the lines go.
    bool dialog_set(std::optional<std::string_view> key);
    // Shows the pending lines of "Dialog", when there are any.
    void dialog_show();
    // A canvas point: records the line of "Dialog" under it (highlighted) and answers whether there is one.
    bool dialog_line_at(std::int32_t x, std::int32_t y);
    // The line of "Dialog" under the pointer; -1 for none or without the box.
    std::int32_t dialog_hovered_line();
    // The two text boxes; null when no object of the name is a text box.
    StableObject* titres_object();
    StableObject* dialog_object();

    // --- Saved games ---
    // The thumbnail (brought to the canvas's size), the persistent sprites and toolbars, the active
    // toolbar's name.
    void save_header(velkoran::WriteStream& out);
    // Reads back into the persistent sprites and toolbars the game has, matched by position; the
    // thumbnail is skipped. Throws SaveFormatError when a tag is not the object's kind.
    void load_header(velkoran::ReadStream& in);
    // --- Save thumbnail ---
    // Whether the next drawn frame must be captured; reading clears the request.
    bool take_capture_request() { return std::exchange(capture_requested, false); }
    // Takes the save thumbnail from a captured canvas-sized BGRA frame.
    void capture_thumbnail(const std::uint8_t* pixels, std::int32_t pitch_bytes);

    // --- For the engine's memory report ---
    std::size_t object_count() const { return objects.size(); }
    std::size_t objects_memory_estimate() const;
    std::size_t perm_anims_memory() const { return AnimRegistry::memory_estimate(perm_anims); }

    BackgroundImage background;
    std::int32_t scroll_x = 0;
    std::int32_t scroll_y = 0;   // never changed
    std::int32_t camera_x = -1;  // -1: the camera follows the primary hero
    std::int32_t scroll_speed = 0;
    SceneMask mask;
    Perspective perspective;
    std::vector<std::unique_ptr<SceneObjectBase>> objects;  // in the order added
    std::vector<RegistryEntry> entries;                     // the name index, in the order added
    std::array<std::int32_t, 2> reference_point{400, 300};  // what the camera follows without a primary hero
    std::vector<DrawEntry> draw_list;
    std::vector<DrawEntry> published_draw_list;
    std::optional<PickResult> last_pick;
    bool scene_changed = false;
    bool background_loaded = false;  // the application uploads the background and clears it
    bool mask_changed = false;       // the debug overlay rebuilds its mask picture and clears it
    LevelRecord* current_level = nullptr;
    std::optional<SubtitleTable> subtitles;   // absent until a subtitles file loaded
    ITextRenderer* text_renderer = nullptr;   // not owned
    const FontRecord* titres_font = nullptr;  // owned by the renderer
    const FontRecord* dialog_font = nullptr;
    AnimList perm_anims;
    AnimList cursor_anims;
    std::int32_t cursor_index = 0;             // -1 while a named cursor is shown
    SceneObjectBase* cursor_object = nullptr;  // the object named "Cursor"
    std::string cursor_name;
    std::optional<std::array<std::int32_t, 2>> pending_cursor_pos;  // a pointer warp asked for
    std::vector<CToolbar*> toolbars;
    CToolbar* active_toolbar = nullptr;
    std::vector<std::uint8_t> thumbnail;
    bool capture_requested = false;
    std::string font_path;
    std::array<std::int32_t, 4> titres_layout{115, 20, 400, 0};  // x, y, width, height
    std::array<std::int32_t, 4> dialog_layout{40, 580, 400, 0};
    float gamma_from = 1.0f;
    float gamma_to = 1.0f;
    float gamma = 1.0f;
    std::int32_t gamma_start_ms = 0;
    std::int32_t gamma_duration_ms = 0;
    std::int32_t clock_ms = 0;  // the engine's game clock, copied every tick
    CameraPan camera_pan;

  private:
    // find_entry's index: the folded name of every entry and the entries' positions under it, in the order
    // added. Rebuilt at the next lookup after `entries` changed.
    void index_names();

    std::unordered_map<std::string, std::vector<std::uint32_t>> name_index_;
    std::size_t indexed_entries_ = 0;
    bool name_index_stale_ = true;
    std::string folded_;  // the name looked up, folded

    // Runs one of the two on what find_entry finds; false when it finds nothing.
    template <class OnHero, class OnObject>
    bool act_on_entry(std::string_view name, OnHero on_hero, OnObject on_object);
    // Appends an object and its index entry.
    void append(std::unique_ptr<SceneObjectBase> object);
    // Removes the index entries and then the objects that `doomed` picks.
    template <class Pred>
    void destroy_objects(Pred doomed);
};

}  // namespace tamrel
