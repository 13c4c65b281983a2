#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velkoran::gui {

// A game controller in the launcher: what its buttons and its left stick ask for. The D-pad and the
// stick move the focus as the arrow keys do, repeating while held; A confirms and B goes back (swapped
// when the player's confirm button is on the right), X goes up to the parent folder in the folder browser,
// Y opens the search, the shoulder buttons change the section, Start plays, Back asks to leave the program
// from the library (as Esc does there, where B does nothing).
class PadNav {
  public:
    // The focus directions are FocusNav's.
    static constexpr std::int32_t none = -1;
    static constexpr std::int32_t up = 0;
    static constexpr std::int32_t down = 1;
    static constexpr std::int32_t left = 2;
    static constexpr std::int32_t right = 3;
    static constexpr std::int32_t confirm = 4;
    static constexpr std::int32_t back = 5;
    static constexpr std::int32_t search = 6;
    static constexpr std::int32_t previous_section = 7;
    static constexpr std::int32_t next_section = 8;
    static constexpr std::int32_t play = 9;
    static constexpr std::int32_t parent = 10;  // the folder browser's parent folder (Backspace)
    static constexpr std::int32_t quit = 11;    // Back: Esc on the library (asking first), nothing elsewhere

    // A held direction repeats after this, and then at every interval.
    static constexpr std::uint32_t kFirstRepeatMs = 400;
    static constexpr std::uint32_t kRepeatMs = 110;

    void set_dead_zone_pct(std::int32_t percent) { dead_zone_pct_ = percent; }
    void set_swap_ab(bool swap) { swap_ab_ = swap; }

    // The command a controller event gives now, or none.
    std::int32_t on_event(const SDL_Event& event, std::uint32_t now_ms);
    // The direction held, when its next repeat is due; none otherwise.
    std::int32_t repeat(std::uint32_t now_ms);
    // Milliseconds until the next repeat, -1 while nothing is held.
    std::int32_t next_repeat_in(std::uint32_t now_ms) const;
    // Lets go of everything held (a controller pulled out, the window left).
    void release();

    static bool is_pad_event(const SDL_Event& event);
    // The controller's name for a key of the hint bar ("Enter" is "A", "Esc" is "B", "Backspace" is "X",
    // "/" is "Y", "P" is "Start"; the D-pad is its arrows, "Стрелки" all four); empty for a key that has no
    // button.
    static std::string hint_key(std::string_view key, bool swap_ab);

  private:
    std::int32_t hold(std::int32_t direction, std::uint32_t now_ms);
    std::int32_t stick_direction() const;

    std::int32_t dead_zone_pct_ = 15;
    bool swap_ab_ = false;
    std::int32_t stick_x_ = 0;
    std::int32_t stick_y_ = 0;
    std::int32_t stick_held_ = none;  // the stick's direction, or none
    std::int32_t dpad_held_ = none;
    std::int32_t held_ = none;  // what repeats: the last direction pressed
    std::uint32_t next_repeat_ms_ = 0;
};

}  // namespace velkoran::gui
