#pragma once

#include <cstdint>

#include "backends/graphics/graphics_backend.h"
#include "backends/input/input_backend.h"
#include "backends/input/pad_devices.h"

namespace velkoran {

// The input backend over SDL's event queue. F8 (exclusive fullscreen), F9 (next filter), F10 (integer
// scaling) and F11 (desktop fullscreen) are handled here, through the graphics backend it is bound to,
// and never reach the caller. Game controllers come as pad events, the A and B buttons swapped when the
// player's settings say so.
class SdlInputBackend final : public InputBackend {
  public:
    // `graphics` and `pads` (may be null: no controllers) are not owned and must outlive this object.
    explicit SdlInputBackend(GraphicsBackend* graphics, PadDevices* pads = nullptr);

    bool poll(InputEvent* out) override;
    bool wait(int timeout_ms) override;
    std::uint64_t ticks_ms() override;

  private:
    GraphicsBackend* graphics_;
    PadDevices* pads_;
    // -1 undecided, 0 poll and sleep, 1 SDL's own blocking wait; decided at the first positive wait.
    int wait_mode_ = -1;
    // The close of a window another client destroyed is told once.
    bool gone_told_ = false;
};

// Key id of an SDL keycode; 0 for a key outside the table.
std::int32_t key_from_sdl(std::int32_t keycode);

// PadButton of an SDL controller button, or -1 for one outside the table (paddles, touchpad, ...).
std::int32_t pad_button_from_sdl(std::int32_t button, bool swap_ab);

// Waiting strategy for a video driver name: 1 (SDL's blocking wait) for "windows", "x11", "wayland"
// and "cocoa", whose event waits wake on input; 0 (poll and sleep) for anything else or none.
int wait_mode_for_video_driver(const char* driver);

}  // namespace velkoran
