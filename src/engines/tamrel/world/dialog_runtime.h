#pragma once

#include <string_view>

#include "engines/tamrel/script/dialog/dialog_backend.h"

namespace tamrel {

class AnimObject;
class DialogScriptHost;
class SceneRegistry;

// What a dialog animation reaches of the scene it plays in: the animations by name, the cursor shown
// while answers wait for the player, and the script side that plays its calls and hears its end.
class DialogRuntime {
  public:
    virtual ~DialogRuntime() = default;

    // The scene's animation of exactly that name, or null.
    virtual AnimObject* find_anim(std::string_view name) const = 0;
    // Records whether an answer block is shown and shows or hides the scene's "Cursor" with it.
    virtual void set_cursor_visible(bool shown, SceneRegistry* registry) = 0;
    // Null when no scripts run.
    virtual DialogScriptHost* dialog_host() const { return nullptr; }
};

// Item 1 of a dialog entry (its action: a sound file, "$" and a function, an answer key) and item 2 (a
// talk animation's name) when they are texts; empty when the entry is no list or tuple, is too short, or
// the item is something else. Views into the entry, valid while it lives.
std::string_view dialog_entry_action(const DialogValueRef& entry);
std::string_view dialog_entry_anim(const DialogValueRef& entry);

}  // namespace tamrel
