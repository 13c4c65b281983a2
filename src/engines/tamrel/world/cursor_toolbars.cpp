/*
 * Keeps the cursor sprite and the inventory toolbars, whose objects live in the scene registry,
 * and the looping animations that feed them. The cursor has two modes held in cursor_index: a
 * number picks one of cursor_anims, chosen on each update_cursor from the hovered object, and -1
 * means SetCursor has a named toolbar or tool animation mirror its picture onto "Cursor". Toolbars
 * and tools become registry objects while their animations go to perm_anims, and the active
 * toolbar takes the enable, scroll and hit-test calls. tick_cursor_anim and tick_perm_anims step
 * the animations, and clear_for_new_game drops every pointer into the registry.
 */
#include "engines/tamrel/world/cursor_toolbars.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/int32_bounds.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/toolbar.h"
#include "engines/tamrel/world/visible_object.h"
#include "platform/log.h"

namespace tamrel {

namespace {

// The registry name of the cursor sprite, also set by SetCursor as the mirror target of a named
// animation.
constexpr const char* kCursorName = "Cursor";
constexpr std::int32_t kCursorZ = 0;
// Z given to every tool sprite made by add_tool; the cursor object gets kCursorZ instead.
constexpr std::int32_t kToolZ = 2;

// A looping animation from its first frame to the file's last, with no script and no completion call.
std::unique_ptr<AnimObject> make_looping_anim(std::string_view name, std::string_view path, std::int32_t fps,
                                              ResourceManager& resources) {
    auto anim = std::make_unique<AnimObject>();
    anim->init(name, path, fps, nullptr, resources);
    anim->start(1, -1, true, std::nullopt, false);
    return anim;
}

}  // namespace

// The found pointer is cached and reused until clear_for_new_game sets it back to null.
SceneObjectBase* CursorToolbars::get_cursor_object() {
    if (cursor_object != nullptr) return cursor_object;
    cursor_object = registry_.find(kCursorName);
    if (cursor_object != nullptr) return cursor_object;
    // Not there: it is made and then looked up again by name to get its pointer. It is marked to
    // stay on a new game, and it is anchored to the screen only when it is a VisibleObject.
    registry_.add_stable(kCursorName, 0, kCursorZ, true);
    cursor_object = registry_.find(kCursorName);
    if (cursor_object != nullptr) {
        cursor_object->keep_on_new_game = true;
        if (auto* sprite = dynamic_cast<VisibleObject*>(cursor_object)) sprite->set_screen_anchored(true);
    }
    return cursor_object;
}

void CursorToolbars::add_cursor(std::string_view name, std::string_view path, std::int32_t fps,
                                ResourceManager& resources) {
    // Made first so "Cursor" exists before any animation feeds it. The new animation's index is
    // its cursor number, so the third add_cursor gives cursor 2.
    get_cursor_object();
    cursor_anims.push_back(make_looping_anim(name, path, fps, resources));
}

void CursorToolbars::SetCursor(std::string_view name, ResourceManager& resources,
                               const RuntimeConfig* config) {
    const AnimTickContext context{nullptr, &registry_, &resources, config, registry_.clock_ms};
    // An empty name while already numbered (index not -1) changes nothing. Otherwise the named
    // animation stops mirroring, and cursor 0 is stepped once at time 0 so its frame shows before
    // update_cursor picks again.
    if (name.empty()) {
        if (cursor_index != -1) return;
        if (AnimObject* named = find_perm_anim(cursor_name)) named->mirror_entry.clear();
        if (!cursor_anims.empty() && cursor_anims.front()) {
            cursor_anims.front()->tick_mult(registry_, resources, context, 0, nullptr);
        }
        cursor_index = 0;
        return;
    }
    // The name is kept and cursor_index goes to -1 even when no animation has that name, so
    // update_cursor stops choosing numbered cursors either way.
    cursor_name = std::string(name);
    cursor_index = -1;
    AnimObject* anim = find_perm_anim(name);
    velkoran::log(velkoran::LogLevel::Debug, "SetCursor('%.*s'): anim=%s paused=%d", length_of(name),
                  name.data(), anim != nullptr ? "found" : "MISSING",
                  anim != nullptr && anim->paused ? 1 : 0);
    if (anim == nullptr) return;
    // The mirror entry and target make the found animation show its picture on "Cursor" as well as
    // on its own object.
    anim->mirror_entry = std::string(name);
    anim->mirror_target = kCursorName;
}

bool CursorToolbars::change_cursor(std::string_view name, std::int32_t number) {
    SceneObjectBase* object = registry_.find(name);
    if (object == nullptr) return false;
    object->set_cursor(number);
    return true;
}

void CursorToolbars::update_cursor(std::int32_t x, std::int32_t y, ResourceManager& resources,
                                   const RuntimeConfig* config, std::optional<std::int32_t> number) {
    SceneObjectBase* cursor = get_cursor_object();
    // Numbered mode only. An explicit number wins, then the cursor number of what registry_.pick
    // finds at the pointer, and otherwise 0.
    if (cursor_index != -1 && !cursor_anims.empty()) {
        std::int32_t wanted = 0;
        if (number) {
            wanted = *number;
        } else if (const std::optional<PickResult> picked = registry_.pick(resources, x, y, cursor)) {
            wanted = picked->cursor;
        }
        const AnimTickContext context{nullptr, &registry_, &resources, config, registry_.clock_ms};
        const auto count = static_cast<std::int64_t>(cursor_anims.size());
        // A number without an animation falls back to the first cursor.
        const std::int32_t shown = wanted >= 0 && wanted < count ? wanted : 0;
        // The new cursor is stepped only on a change, at time 0, so its frame shows at once;
        // tick_cursor_anim steps it on the clock after that.
        if (shown != cursor_index) {
            if (AnimObject* anim = cursor_anims[static_cast<std::size_t>(shown)].get()) {
                anim->tick_mult(registry_, resources, context, 0, nullptr);
            }
            cursor_index = shown;
        }
    }
    if (auto* sprite = dynamic_cast<VisibleObject*>(cursor)) {
        const CanvasSize canvas = canvas_size();
        // Converts canvas pixels (origin top left, y down) to coordinates centred on the canvas
        // with y up. On an 800 x 600 canvas, the pointer at (100, 50) puts the sprite at (-300,
        // 250).
        sprite->set_position(clamp32(std::int64_t{x} - canvas.width / 2),
                             clamp32(std::int64_t{canvas.height / 2} - y));
    }
}

void CursorToolbars::tick_cursor_anim(const AnimTickContext& context) {
    // A named cursor (-1) steps nothing here, because its animation is in perm_anims and steps
    // there. An index past the list or a null slot is skipped.
    if (context.resources == nullptr || cursor_index < 0) return;
    const auto index = static_cast<std::size_t>(cursor_index);
    if (index >= cursor_anims.size() || !cursor_anims[index]) return;
    cursor_anims[index]->tick_mult(registry_, *context.resources, context,
                                   static_cast<std::uint32_t>(context.clock_ms), nullptr);
}

void CursorToolbars::tick_perm_anims(const AnimTickContext& context) {
    if (context.resources == nullptr) return;
    // The length is read again after every step: an animation may be added while the others play.
    for (std::size_t i = 0; i < perm_anims.size(); ++i) {
        if (AnimObject* anim = perm_anims[i].get()) {
            anim->tick_mult(registry_, *context.resources, context,
                            static_cast<std::uint32_t>(context.clock_ms), nullptr);
        }
    }
}

AnimObject* CursorToolbars::find_perm_anim(std::string_view name) const {
    // A linear search, so among duplicate names the earliest added wins.
    if (name.empty()) return nullptr;
    for (const auto& anim : perm_anims) {
        if (anim && anim->name == name) return anim.get();
    }
    return nullptr;
}

void CursorToolbars::add_toolbar(std::string_view name, std::int32_t columns, std::int32_t rows,
                                 std::int32_t cell_width, std::int32_t cell_height, std::int32_t origin_x,
                                 std::int32_t origin_y, std::string_view path, std::int32_t fps,
                                 ResourceManager& resources) {
    // The animation is appended before the registry is asked, so it stays in perm_anims even when
    // the toolbar object is refused. Only an accepted toolbar becomes active and joins toolbars.
    perm_anims.push_back(make_looping_anim(name, path, fps, resources));
    auto toolbar = std::make_unique<CToolbar>(std::string(name), columns, rows, cell_width, cell_height,
                                              origin_x, origin_y);
    CToolbar* added = toolbar.get();
    if (!registry_.add_persistent_object(std::move(toolbar))) return;
    active_toolbar = added;
    toolbars.push_back(added);
}

void CursorToolbars::add_tool(std::string_view name, std::string_view path, std::int32_t fps,
                              ResourceManager& resources) {
    if (active_toolbar == nullptr) return;
    perm_anims.push_back(make_looping_anim(name, path, fps, resources));
    auto tool = std::make_unique<StableSpriteObject>(std::string(name), 0, kToolZ, false);
    StableSpriteObject* added = tool.get();
    if (!registry_.add_persistent_object(std::move(tool))) return;
    // Every known toolbar gets the same sprite, not only the active one. The registry owns the
    // sprite, and the toolbars hold only pointers.
    for (CToolbar* toolbar : toolbars) {
        if (toolbar != nullptr) toolbar->add_item(added);
    }
}

void CursorToolbars::set_toolbar(std::string_view name) {
    // dynamic_cast yields null both when no object has that name and when the object is not a
    // toolbar, so either case leaves no toolbar active.
    active_toolbar = dynamic_cast<CToolbar*>(registry_.find(name));
}

void CursorToolbars::set_tool_enabled(std::string_view name, bool enabled) {
    if (active_toolbar == nullptr) return;
    // A negative index means the active toolbar has no tool of that name.
    const std::int32_t i = active_toolbar->find_item(name);
    if (i < 0) return;
    active_toolbar->set_enabled(i, enabled);
    if (StableSpriteObject* tool = active_toolbar->item_at(i)) {
        // A tool shows only on a shown toolbar; one taken away goes at once.
        if (!enabled) {
            tool->visible = false;
        } else if (active_toolbar->visible) {
            tool->visible = true;
        }
    }
    active_toolbar->relayout();
}

void CursorToolbars::inc_tool(std::int32_t n) {
    if (active_toolbar == nullptr) return;
    active_toolbar->scroll_by(n);
    active_toolbar->relayout();
}

std::string CursorToolbars::get_tool(std::int32_t x, std::int32_t y) const {
    return active_toolbar != nullptr ? active_toolbar->tool_at(x, y) : std::string();
}

std::int32_t CursorToolbars::get_tool_bound(std::int32_t n) {
    if (active_toolbar == nullptr) return 0;
    // The layout is redone even for n < 0, which then reads only the scroll. For example, n = 1
    // with every cell filled gives 1, and n = -1 after scrolling by 2 gives 1.
    const bool room_left = active_toolbar->relayout();
    if (n >= 0) return room_left ? 0 : 1;
    return active_toolbar->scroll > 0 ? 1 : 0;
}

void CursorToolbars::clear_for_new_game() {
    // The toolbar and tool objects belong to the registry, so this frees only the animations and
    // forgets the pointers.
    active_toolbar = nullptr;
    toolbars.clear();
    cursor_anims.clear();
    perm_anims.clear();
    cursor_object = nullptr;
}

}  // namespace tamrel
