#pragma once

#include <SDL.h>

#include <cstdint>

#include "gui/ui_tree.h"

namespace velkoran::gui {

// Which of mouse, touch screen, keys and game controller the user touched last, shown as a class on the
// document's body ("input-mouse", "input-touch", "input-keys"; a controller is "input-keys" and
// "input-pad"): the look shows focus rings, the key-hint bar and the play buttons only in the right mode.
class InputMode {
  public:
    static constexpr std::int32_t mouse = 0;
    static constexpr std::int32_t touch = 1;
    static constexpr std::int32_t keys = 2;
    static constexpr std::int32_t pad = 3;

    // The tree is the document and its context; its body gets the class of the current mode and
    // loses the other two.
    void attach(UiTree* document);

    // Any value other than touch and keys names the mouse class.
    static const char* class_name(std::int32_t mode);
    // Entering keys or controller mode also clears the hover, so no element keeps a hover look.
    void set_mode(std::int32_t mode);
    // Switches the mode an event stands for; true when the mode changed. Return, Space, keypad Enter
    // and Select count as keys only while no text field takes the typing.
    bool on_event(const SDL_Event& event, bool text_input_active);
    // A mouse event that SDL made from a touch.
    static bool is_touch_mouse(const SDL_Event& event);

    std::int32_t mode() const { return mode_; }
    // Keys or a controller: the focus moves, and shows.
    bool focus_driven() const { return mode_ == keys || mode_ == pad; }

  private:
    void show_mode();

    UiTree* document_ = nullptr;
    std::int32_t mode_ = mouse;
};

}  // namespace velkoran::gui
