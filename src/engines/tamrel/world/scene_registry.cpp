/*
 * Keeps the scene's objects and one name index over objects and heroes, and carries out the
 * scripts' operations by name. Objects are owned in `objects`, while `entries` lists objects and
 * heroes in the order added. A lookup folds the name to lowercase ASCII, goes through
 * `name_index_` to candidate positions in `entries`, and skips objects outside the current level
 * and the persistent set. Each change to `entries` either appends to the index at once or marks it
 * stale for the next lookup to rebuild, and each rebuild or append takes a fresh generation so
 * remembered lookups from before are not trusted. Loads and new games remove index entries and
 * cursor references before the objects themselves are freed.
 */
#include "engines/tamrel/world/scene_registry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_set>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/int32_bounds.h"
#include "engines/tamrel/world/load_back.h"
#include "engines/tamrel/world/toolbar.h"
#include "engines/tamrel/world/visible_object.h"
#include "platform/ascii.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

// Gives name() a reference to return for an entry with neither hero nor object; a function-local
// static lives for the whole program, so the reference never dangles.
const std::string& empty_name() {
    static const std::string empty;
    return empty;
}

}  // namespace

// Delegates to the platform's ASCII case-insensitive comparison, so "cursor" and "Cursor" match
// while every non-letter byte must be identical.
bool same_object_name(std::string_view stored, std::string_view given) {
    return velkoran::ascii_equal_ignoring_case(stored, given);
}

// A hero takes precedence when both pointers are set; an entry with neither yields the shared
// empty string, which index_names files under the empty key.
const std::string& RegistryEntry::name() const {
    if (hero != nullptr) return hero->name;
    if (object != nullptr) return object->name;
    return empty_name();
}

// Hands this registry to the camera, the cursor toolbars and the texts; SceneTexts keeps it as
// `registry_` for its lookups by name.
SceneRegistry::SceneRegistry() : camera(*this), cursor_toolbars(*this), texts(*this) {}

SceneRegistry::~SceneRegistry() = default;

// All three conditions are needed: a zero-sized image, or one whose pixels were never decoded,
// counts as no background, and scene_view then falls back to the canvas size.
bool SceneRegistry::has_background() const {
    return background.width > 0 && background.height > 0 && !background.pixels.empty();
}

// Example: a 1280x960 background on a 640x480 canvas gives scene 1280x960 and view 640x480; with
// no background both are 640x480.
SceneView SceneRegistry::scene_view() const {
    const CanvasSize canvas = canvas_size();
    SceneView view;
    view.scene_width = has_background() ? background.width : canvas.width;
    view.scene_height = has_background() ? background.height : canvas.height;
    view.view_width = canvas.width;
    view.view_height = canvas.height;
    view.camera_x = camera.scroll_x;
    view.camera_y = camera.scroll_y;
    return view;
}

// --- Lookup ---

namespace {

// Counts up across every registry in the process, atomically, so two registries never hand out the
// same generation and a RememberedEntry filled by one cannot match another; the first value is 1,
// never 0.
std::uint64_t next_index_generation() {
    static std::atomic<std::uint64_t> last_generation{0};
    return ++last_generation;
}

}  // namespace

// Rebuilds from scratch: each entry's lowercased name maps to its positions in `entries`, in
// ascending order, so a lookup still returns the first entry added under that name.
void SceneRegistry::index_names() {
    name_index_.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        name_index_[velkoran::ascii_lower(entries[i].name())].push_back(static_cast<std::uint32_t>(i));
    }
    indexed_entries_ = entries.size();
    name_index_stale_ = false;
    index_generation_ = next_index_generation();
}

// Adds only the newest entry, and only when the index covered every entry before it
// (indexed_entries_ + 1 == size); after two pushes since the last indexing, or after a removal, it
// marks the index stale and leaves the rebuild to the next lookup.
void SceneRegistry::index_appended_entry() {
    if (name_index_stale_ || entries.empty() || indexed_entries_ + 1 != entries.size()) {
        name_index_stale_ = true;
        return;
    }
    const std::size_t last = entries.size() - 1;
    name_index_[velkoran::ascii_lower(entries[last].name())].push_back(static_cast<std::uint32_t>(last));
    indexed_entries_ = entries.size();
    // A lookup remembered as finding nothing may find the new entry.
    index_generation_ = next_index_generation();
}

// Rebuilds the index when it is stale, folds `name` into `folded_`, then walks that name's
// positions in the order added and returns the first one that is in scope and matches.
RegistryEntry* SceneRegistry::find_entry(std::string_view name) {
    // `entries` is open to its users: a change of its size that bypassed the registry counts too.
    if (name_index_stale_ || indexed_entries_ != entries.size()) index_names();
    // `folded_` is a member, so repeated lookups reuse its storage instead of building a new
    // string each call.
    folded_.assign(name);
    std::transform(folded_.begin(), folded_.end(), folded_.begin(),
                   [](char c) { return velkoran::ascii_lower(c); });
    const auto found = name_index_.find(folded_);
    if (found == name_index_.end()) return nullptr;
    for (const std::uint32_t i : found->second) {
        RegistryEntry& entry = entries[i];
        // An object of another level is passed over, so a later in-scope entry of the same name
        // can still be returned; hero entries are never skipped.
        if (entry.hero == nullptr && entry.object != nullptr && !in_scope(*entry.object)) continue;
        if (same_object_name(entry.name(), name)) return &entry;
    }
    return nullptr;
}

// Trusts the remembered answer only when the index is whole, was built in this same generation,
// the level is unchanged (scope depends on it) and the name matches byte for byte; otherwise it
// does a full lookup and refreshes `remembered`.
RegistryEntry* SceneRegistry::find_entry(std::string_view name, RememberedEntry& remembered) {
    if (!name_index_stale_ && indexed_entries_ == entries.size() &&
        remembered.generation == index_generation_ && remembered.level == current_level &&
        remembered.name == name) {
        // A position of -1 records a miss, so a name that found nothing is also answered without
        // touching the index.
        return remembered.position >= 0 ? &entries[static_cast<std::size_t>(remembered.position)] : nullptr;
    }
    RegistryEntry* found = find_entry(name);
    // Assigning only when the name differs keeps the string's storage when the same name is
    // remembered again.
    if (remembered.name != name) remembered.name.assign(name);
    remembered.generation = index_generation_;
    remembered.level = current_level;
    // Stores a position, not a pointer: subtracting entries.data() gives the index, e.g. the third
    // entry gives 2.
    remembered.position = found != nullptr ? found - entries.data() : -1;
    return found;
}

// A linear scan of owned objects only, without the index and without heroes; the first in-scope
// match in the order added wins.
SceneObjectBase* SceneRegistry::find(std::string_view name) {
    for (const auto& object : objects) {
        if (in_scope(*object) && same_object_name(object->name, name)) return object.get();
    }
    return nullptr;
}

// --- The scripts' operations ---

template <class OnHero, class OnObject>
bool SceneRegistry::act_on_entry(std::string_view name, OnHero on_hero, OnObject on_object) {
    RegistryEntry* entry = find_entry(name);
    if (entry == nullptr) return false;
    if (entry->hero != nullptr) {
        on_hero(*entry->hero);
    } else {
        on_object(*entry->object);
    }
    return true;
}

// For a hero, show and hide set its `present` flag; objects use their own show and hide.
bool SceneRegistry::show(std::string_view name) {
    return act_on_entry(
        name, [](Hero& hero) { hero.present = true; }, [](SceneObjectBase& object) { object.show(); });
}

bool SceneRegistry::hide(std::string_view name) {
    return act_on_entry(
        name, [](Hero& hero) { hero.present = false; }, [](SceneObjectBase& object) { object.hide(); });
}

bool SceneRegistry::clear(std::string_view name) {
    return act_on_entry(
        name, [](Hero& hero) { hero.clear_frame(); }, [](SceneObjectBase& object) { object.clear(); });
}

bool SceneRegistry::set_z(std::string_view name, std::int32_t z) {
    return act_on_entry(
        name, [z](Hero& hero) { hero.z = z; }, [z](SceneObjectBase& object) { object.z = z; });
}

// Uses the caller's RememberedEntry when one is given, so repeated calls on the same name skip the
// index. A hero always gets the frame; an object only when its kind is sprite, fixed sprite or
// toolbar and it is a VisibleObject, otherwise the call reports false. A missing name and a frame
// that was not set are both logged at debug level.
bool SceneRegistry::SetObjectMultFrame(ResourceManager& resources, const RuntimeConfig* context,
                                       std::string_view name, std::int32_t chunk, std::string_view path,
                                       std::int32_t entry, RememberedEntry* remembered) {
    RegistryEntry* found = remembered != nullptr ? find_entry(name, *remembered) : find_entry(name);
    if (found == nullptr) {
        velkoran::log(LogLevel::Debug, "SetObjectMultFrame: object not found '%.*s'", length_of(name),
                      name.data());
        return false;
    }
    bool shown = false;
    if (found->hero != nullptr) {
        shown = found->hero->set_frame(resources, path, chunk, entry);
    } else {
        // The kind is checked before the dynamic_cast, so other kinds are rejected without it.
        const std::int32_t kind = found->object->kind();
        if (kind == object_kind::kSprite || kind == object_kind::kFixedSprite ||
            kind == object_kind::kToolbar) {
            if (auto* sprite = dynamic_cast<VisibleObject*>(found->object)) {
                shown = sprite->set_frame(resources, path, chunk, entry);
            }
        }
    }
    if (!shown) {
        velkoran::log(LogLevel::Debug, "SetObjectMultFrame: frame miss %.*s mult=%.*s chunk=%d entry=%d",
                      length_of(name), name.data(), length_of(path), path.data(), chunk, entry);
    }
    return shown;
}

bool SceneRegistry::direct_setxy(std::string_view name, std::int32_t x, std::int32_t y) {
    // Uses the linear find, so only objects, never heroes, can be moved, and among them only
    // VisibleObjects.
    auto* sprite = dynamic_cast<VisibleObject*>(find(name));
    if (sprite == nullptr) return false;
    // Any negative x is a hide request, and the position is left as it was.
    if (x < 0) {
        sprite->hide();
        return true;
    }
    sprite->show();
    // Converts from top-left, y-down scene coordinates to a centre origin with y up: on an 800x600
    // scene, x=500 and y=100 give (100, 200).
    const SceneView view = scene_view();
    // In 64 bits: a script's y far below zero must not overflow before it is cut back to 32.
    sprite->set_position(clamp32(std::int64_t{x} - view.scene_width / 2),
                         clamp32(std::int64_t{view.scene_height / 2} - y));
    return true;
}

bool SceneRegistry::add_visible(std::string_view name, std::int32_t cursor, std::int32_t z, bool visible) {
    // Binds the new object to the current level through add_scene_object; an empty name makes the
    // call false and frees the object.
    return add_scene_object(std::make_unique<VisibleObject>(std::string(name), cursor, z, visible));
}

bool SceneRegistry::add_active(std::string_view name, std::int32_t left, std::int32_t top, std::int32_t right,
                               std::int32_t bottom, std::int32_t cursor, std::int32_t z, bool visible) {
    return add_scene_object(
        std::make_unique<ActiveObject>(std::string(name), left, top, right, bottom, cursor, z, visible));
}

bool SceneRegistry::add_passive(std::string_view name, std::span<const std::int32_t> points,
                                std::int32_t cursor, std::int32_t z, bool visible) {
    // The points are copied into the object's own vector, so the caller's span need not outlive
    // the call.
    return add_scene_object(std::make_unique<PassiveObject>(
        std::string(name), std::vector<std::int32_t>(points.begin(), points.end()), cursor, z, visible));
}

bool SceneRegistry::add_stable(std::string_view name, std::int32_t cursor, std::int32_t z, bool visible) {
    // Stable sprites go in as persistent, so they are in every scene and survive a load.
    return add_persistent_object(std::make_unique<StableSpriteObject>(std::string(name), cursor, z, visible));
}

void SceneRegistry::load_back(ResourceManager& resources, const RuntimeConfig& config,
                              std::string_view name) {
    // A failed load leaves the flag as it was, so an upload still pending from before is not lost.
    if (LoadBack(*this, resources, config, name)) background_loaded = true;
}

bool SceneRegistry::load_mask(ResourceManager& resources, const RuntimeConfig& config,
                              std::string_view name) {
    const bool loaded = mask.LoadMask(resources, config, name);
    // As with the background, the flag is only ever raised here, never cleared.
    if (loaded) mask_changed = true;
    return loaded;
}

void SceneRegistry::set_focus(float focus, float depth_factor, float max_scale) {
    perspective.focus = focus;
    perspective.depth_factor = depth_factor;
    perspective.max_scale = max_scale;
}

// --- Adding objects ---

void SceneRegistry::append(std::unique_ptr<SceneObjectBase> object) {
    // The entry is pushed and indexed before the pointer moves into `objects`; object.get() stays
    // valid because moving a unique_ptr leaves the owned object where it is.
    entries.push_back(RegistryEntry{object.get(), nullptr});
    index_appended_entry();
    objects.push_back(std::move(object));
}

bool SceneRegistry::add_scene_object(std::unique_ptr<SceneObjectBase> object) {
    // Overrides whatever level and persistence the caller set; with current_level null, the object
    // is in scope only while current_level stays null.
    if (!object || object->name.empty()) return false;
    object->level = current_level;
    object->persistent = false;
    append(std::move(object));
    return true;
}

void SceneRegistry::add_level_object(std::unique_ptr<SceneObjectBase> object, LevelRecord* level) {
    // Unlike add_scene_object, this accepts an empty name, which then goes into the index under
    // the empty key.
    if (!object) return;
    object->level = level;
    object->persistent = false;
    append(std::move(object));
}

bool SceneRegistry::add_persistent_object(std::unique_ptr<SceneObjectBase> object) {
    if (!object || object->name.empty()) return false;
    // The level is cleared, so persistence alone decides whether the object is in scope.
    object->level = nullptr;
    object->persistent = true;
    append(std::move(object));
    return true;
}

void SceneRegistry::register_hero(Hero* hero) {
    // A name that already resolves, to another hero or to an in-scope object, is not registered
    // again, so a hero never shadows an existing name.
    if (hero == nullptr || hero->name.empty() || find_entry(hero->name) != nullptr) return;
    entries.push_back(RegistryEntry{nullptr, hero});
    index_appended_entry();
}

void SceneRegistry::unregister_hero(const Hero* hero) {
    // Removes every entry for that hero, then marks the index stale because the positions after a
    // removed entry shift down.
    std::erase_if(entries, [hero](const RegistryEntry& entry) { return entry.hero == hero; });
    name_index_stale_ = true;
}

// --- Levels, loads and new games ---

void SceneRegistry::unload_level_objects(ResourceManager& resources) {
    // Objects stay in `objects` and in the index; only their decoded data is released, and
    // reload_level_objects binds it again.
    for (const auto& object : objects) {
        if (!object->persistent && object->level == current_level) object->unload(resources);
    }
}

void SceneRegistry::reload_level_objects(ResourceManager& resources, LevelRecord* level) {
    for (const auto& object : objects) {
        if (object->persistent || object->level != level) continue;
        // Only VisibleObjects have frames to bind; other kinds are skipped.
        if (auto* sprite = dynamic_cast<VisibleObject*>(object.get())) sprite->ensure_frame(resources);
    }
}

void SceneRegistry::remove_entry(std::string_view name) {
    // Matches through same_object_name regardless of scope, heroes included; only the index entry
    // goes, and the object stays owned in `objects`. The index is marked stale even when nothing
    // matched.
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const RegistryEntry& entry) {
        return same_object_name(entry.name(), name);
    });
    if (found != entries.end()) entries.erase(found);
    name_index_stale_ = true;
}

// Works in three passes: it collects the tools listed by surviving toolbars, drops index entries
// and cursor references to doomed objects, and finally frees the objects, so nothing points at
// them when they are destroyed. A doomed object still listed by a surviving toolbar is spared; for
// example, a non-persistent tool in a persistent toolbar survives a load.
template <class Pred>
void SceneRegistry::destroy_objects(Pred doomed) {
    // Toolbars point at their tools without owning them: a tool stays while a toolbar that lists it does.
    std::unordered_set<const SceneObjectBase*> listed_tools;
    for (const auto& object : objects) {
        const auto* toolbar = dynamic_cast<const CToolbar*>(object.get());
        // A doomed toolbar does not protect its tools: only the surviving toolbars' item lists
        // count.
        if (toolbar == nullptr || doomed(*toolbar)) continue;
        listed_tools.insert(toolbar->items.begin(), toolbar->items.end());
    }
    const auto goes = [&](const SceneObjectBase& object) {
        return doomed(object) && !listed_tools.contains(&object);
    };
    std::erase_if(entries, [&](const RegistryEntry& entry) {
        return entry.hero == nullptr && entry.object != nullptr && goes(*entry.object);
    });
    name_index_stale_ = true;
    CursorToolbars& cursor = cursor_toolbars;
    std::erase_if(cursor.toolbars,
                  [&](const CToolbar* toolbar) { return toolbar == nullptr || goes(*toolbar); });
    // The active toolbar and the cursor object are set to null so they do not point at objects
    // freed below.
    if (cursor.active_toolbar != nullptr && goes(*cursor.active_toolbar)) cursor.active_toolbar = nullptr;
    if (cursor.cursor_object != nullptr && goes(*cursor.cursor_object)) cursor.cursor_object = nullptr;
    // Objects are freed last, after every reference above has been removed.
    std::erase_if(objects, [&](const auto& object) { return goes(*object); });
}

void SceneRegistry::clear_for_load() {
    CursorToolbars& cursor = cursor_toolbars;
    // These references are dropped even for a non-persistent object that destroy_objects spares
    // because a persistent toolbar lists it.
    if (cursor.cursor_object != nullptr && !cursor.cursor_object->persistent) cursor.cursor_object = nullptr;
    if (cursor.active_toolbar != nullptr && !cursor.active_toolbar->persistent)
        cursor.active_toolbar = nullptr;
    std::erase_if(cursor.toolbars,
                  [](const CToolbar* toolbar) { return toolbar == nullptr || !toolbar->persistent; });
    destroy_objects([](const SceneObjectBase& object) { return !object.persistent; });
    // With no current level, only persistent objects and objects without a level are in scope
    // until a level is set.
    current_level = nullptr;
}

void SceneRegistry::forget_last_pick() {
    last_pick.reset();
    scene_changed = true;
}

void SceneRegistry::clear_for_new_game() {
    // Resets the cursor toolbars first, then destroys every object without keep_on_new_game, then
    // looks up "Cursor" again; that lookup runs with current_level null and leaves the cursor
    // object null when nothing matches.
    cursor_toolbars.clear_for_new_game();
    destroy_objects([](const SceneObjectBase& object) { return !object.keep_on_new_game; });
    current_level = nullptr;
    cursor_toolbars.cursor_object = find("Cursor");
    last_pick.reset();
    scene_changed = true;
}

std::size_t SceneRegistry::objects_memory_estimate() const {
    std::size_t bytes = 0;
    // Sums each object's own estimate; the registry's vectors and index are not counted.
    for (const auto& object : objects)
        bytes += object->memory_estimate();
    return bytes;
}

}  // namespace tamrel
