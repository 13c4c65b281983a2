#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/world/anim_registry.h"

namespace tamrel {

class CToolbar;
class ResourceManager;
class RuntimeConfig;
class SceneObjectBase;
class SceneRegistry;

// The cursor (the object named "Cursor" and the animations that feed it) and the inventory toolbars with
// their tools and animations. The objects themselves belong to the registry; this keeps the animations
// and which cursor and toolbar are current.
class CursorToolbars {
  public:
    explicit CursorToolbars(SceneRegistry& registry) : registry_(registry) {}
    CursorToolbars(const CursorToolbars&) = delete;
    CursorToolbars& operator=(const CursorToolbars&) = delete;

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

    // One step of the cursor's current animation (none while a named cursor is shown) and of every toolbar
    // and tool animation, those added meanwhile included.
    void tick_cursor_anim(const AnimTickContext& context);
    void tick_perm_anims(const AnimTickContext& context);

    // A new game: every animation and toolbar goes, and "Cursor" is looked up again.
    void clear_for_new_game();

    std::size_t perm_anims_memory() const { return AnimRegistry::memory_estimate(perm_anims); }

    AnimList perm_anims;
    AnimList cursor_anims;
    std::int32_t cursor_index = 0;             // -1 while a named cursor is shown
    SceneObjectBase* cursor_object = nullptr;  // the object named "Cursor"
    std::string cursor_name;
    std::optional<std::array<std::int32_t, 2>> pending_cursor_pos;  // a pointer warp asked for
    std::vector<CToolbar*> toolbars;
    CToolbar* active_toolbar = nullptr;

  private:
    SceneRegistry& registry_;
};

}  // namespace tamrel
