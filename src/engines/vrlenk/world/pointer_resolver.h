#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/world/scene.h"

// What lies under the pointer, as the one integer a click acts on (the pointer target), and which pointer
// sprite shows it.
//
//   -1                  busy, or a spot of the interface panel without a control
//   0                   nothing usable
//   1-65535             an interaction key of the scene (from the object under the pointer or the zone map)
//   0x10000 + level     the panel's volume control
//   0x20000, 0x50000, 0x70000   the panel's first, second and third extra button
//   0x30000 + slot      an item slot of the panel
//   0x40000, 0x60000    scroll the item slots back, forward
//   0x80000 + n         button n (0-4) of the action panel
namespace vrlenk {

inline constexpr std::int32_t kTargetBusy = -1;
inline constexpr std::int32_t kTargetActionPanelButton = 0x80000;
inline constexpr int kActionPanelButtons = 5;
// The action panel's picture for this variant has no fourth button.
inline constexpr std::int32_t kActionPanelNoButton3Variant = 2;

class PointerResolver {
  public:
    struct Hooks {
        std::function<std::int32_t()> pointer_x;  // screen pixels
        std::function<std::int32_t()> pointer_y;
        std::function<bool()> busy;
        std::function<bool()> suspended;
        // The interface panel's target when the pointer is on the panel (the gameplay asks it only while
        // the panel is shown).
        std::function<std::optional<std::int32_t>(std::int32_t x, std::int32_t y)> panel_test;
    };

    // The scene and the hero must outlive the resolver.
    PointerResolver(const Scene& scene, const Hero& hero, Hooks hooks = {});

    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Busy while the hero walks to a target or a hook says so; then the panel, the action panel's buttons
    // (edges included), the focus object's key and the zone map's key, each only when the scene has an
    // interaction with that key.
    std::int32_t Target() const;

  private:
    const Scene& scene_;
    const Hero& hero_;
    Hooks hooks_;
};

// Pointer sprite kinds: 0 a usable target, 1 nothing usable (or no play), 2 the held inventory item.
inline constexpr int kCursorUsable = 0;
inline constexpr int kCursorPlain = 1;
inline constexpr int kCursorItem = 2;

// `mode` is the engine's mode (1 play), `route_state` the scene's (2 while an item is held).
int CursorKind(std::int32_t mode, bool busy, bool blocked, std::int32_t route_state, std::int32_t target);

}  // namespace vrlenk
