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
#include "engines/tamrel/world/camera.h"
#include "engines/tamrel/world/cursor_toolbars.h"
#include "engines/tamrel/world/draw_entry.h"
#include "engines/tamrel/world/remembered_entry.h"
#include "engines/tamrel/world/scene_object.h"
#include "engines/tamrel/world/scene_texts.h"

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
    // Something was drawn into the picture since it was decoded (a save's thumbnail): it is no longer the
    // file's picture, and is not kept for a later LoadBack of its name.
    bool painted = false;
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

// Everything a scene shows besides the heroes and the level animations: the scene objects of every level
// visited and the persistent ones, one name index over objects and heroes, the background, the walk mask,
// the draw list, the save thumbnail, and beside them the camera with the gamma fade (`camera`), the
// cursor and toolbars (`cursor_toolbars`) and the text boxes (`texts`). One per engine; the scripts reach it
// through the engine module.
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
    // The same, answered from `remembered` when it holds this name's lookup of the index as it is now,
    // else looked up and remembered there.
    RegistryEntry* find_entry(std::string_view name, RememberedEntry& remembered);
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
                            std::int32_t chunk, std::string_view path, std::int32_t entry,
                            RememberedEntry* remembered = nullptr);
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

    // --- Per-frame steps of the engine and the application ---
    // Builds this frame's draw list (heroes and persistent objects, then the current level's objects,
    // back to front) and publishes a copy in `published_draw_list`.
    void collect_draw_list(ResourceManager& resources);
    // What is under canvas point (x, y), never `excluded`; kept in `last_pick`. Sprites' frames are bound
    // before their pixels are read.
    std::optional<PickResult> pick(ResourceManager& resources, std::int32_t x, std::int32_t y,
                                   const SceneObjectBase* excluded);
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

    BackgroundImage background;
    SceneMask mask;
    Perspective perspective;
    std::vector<std::unique_ptr<SceneObjectBase>> objects;  // in the order added
    std::vector<RegistryEntry> entries;                     // the name index, in the order added
    std::vector<DrawEntry> draw_list;
    std::vector<DrawEntry> published_draw_list;
    std::optional<PickResult> last_pick;
    bool scene_changed = false;
    bool background_loaded = false;  // the application uploads the background and clears it
    bool mask_changed = false;       // the debug overlay rebuilds its mask picture and clears it
    LevelRecord* current_level = nullptr;
    std::vector<std::uint8_t> thumbnail;
    bool capture_requested = false;
    std::int32_t clock_ms = 0;  // the engine's game clock, copied every tick
    Camera camera;
    CursorToolbars cursor_toolbars;
    SceneTexts texts;

  private:
    // find_entry's index: the folded name of every entry and the entries' positions under it, in the order
    // added. Rebuilt at the next lookup after `entries` changed, but for an entry appended to an index
    // that was whole: it goes in at once, so that a script adding one object after another and looking
    // each up does not rebuild the index at every call.
    void index_names();
    void index_appended_entry();

    std::unordered_map<std::string, std::vector<std::uint32_t>> name_index_;
    std::size_t indexed_entries_ = 0;
    bool name_index_stale_ = true;
    std::uint64_t index_generation_ = 0;  // new with every change, never one another registry had
    std::string folded_;                  // the name looked up, folded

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
