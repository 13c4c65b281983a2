#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "backends/input/input_backend.h"

namespace velkoran {

// A game's pointer worked by game controllers: the left stick moves it, faster the further it is pushed
// and at a speed measured in canvas widths, so crossing the window takes as long at any size; a trigger
// held speeds it up, the D-pad steps it slowly; A is the left click and B the right one at the pointer,
// Back asks for the game's menu and the right stick scrolls the view. The mouse and touch keep working:
// their events move this pointer too. Every connected controller works it at once.
class PadPointer {
  public:
    PadPointer(std::int32_t canvas_width, std::int32_t canvas_height);

    void set_settings(const PadSettings& settings) { settings_ = settings; }
    // The pointer starts in the middle of the canvas.
    void set_canvas(std::int32_t width, std::int32_t height);

    // Looks at an event on its way to the game: a mouse event is the pointer's place and goes on as it is
    // (false). A pad event is taken (true) and what it means to the game goes into `out`: clicks, and the
    // release of what a controller pulled out held.
    bool translate(const InputEvent& event, std::uint64_t now_ms, std::vector<InputEvent>& out);
    // The pointer's move the held sticks and D-pad made since the last call, as one Move event when the
    // pointer reached another pixel.
    void tick(std::uint64_t now_ms, std::vector<InputEvent>& out);
    // A button this pointer leaves free (X, Y, the shoulders, the sticks' presses) stands for a key of the
    // game's: its press gives a press and release of `key` (a Key id; 0 frees the button again).
    void bind_key(std::int32_t pad_button, std::int32_t key);
    // Back was pressed since the last call.
    bool take_menu_request();
    // What Back stands for in a game: a press and release of Esc, the menu key of both families' games.
    static std::array<InputEvent, 2> menu_key_press();
    // The right stick's horizontal scroll of the view, in canvas pixels, since the last call.
    std::int32_t take_view_scroll_px();
    // A stick or a D-pad direction is held: the loop should come back soon for the next move.
    bool moving() const;

    std::int32_t x() const;
    std::int32_t y() const;

    // The speed at full push, in canvas pixels per second, before the player's setting and the trigger.
    static double full_speed_px_s(std::int32_t canvas_width);
    // How far past the dead zone a stick is pushed, 0 to 1, from an axis pair.
    static double push(std::int32_t axis_x, std::int32_t axis_y, std::int32_t dead_zone_pct);
    // The part of full speed a push gives (0 for none): a light push creeps for fine aim, a full one
    // crosses the window.
    static double response(double pushed);

  private:
    struct Pad {
        std::array<std::int32_t, PadAxis::Count> axes{};
        std::array<bool, PadButton::Count> held{};
    };

    void emit_button(std::int32_t mouse_button, bool down, std::vector<InputEvent>& out) const;
    void step(double dx, double dy);

    PadSettings settings_;
    std::int32_t width_;
    std::int32_t height_;
    double x_ = 0.0;
    double y_ = 0.0;
    double scroll_ = 0.0;
    std::int32_t shown_x_ = 0;
    std::int32_t shown_y_ = 0;
    std::uint64_t last_tick_ms_ = 0;
    bool ticked_ = false;
    bool menu_requested_ = false;
    std::array<std::int32_t, PadButton::Count> keys_{};
    std::map<std::int32_t, Pad> pads_;
};

}  // namespace velkoran
