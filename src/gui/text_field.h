#pragma once

#include <SDL.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velkoran::gui {

// Ctrl held for a shortcut: AltGr, which some systems report as Ctrl with right Alt, types letters.
constexpr bool is_shortcut_chord(Uint16 modifiers) {
    return (modifiers & KMOD_CTRL) != 0 && (modifiers & (KMOD_RALT | KMOD_MODE)) == 0;
}

// The letter ('a' to 'z') a key stands for in a shortcut: the Latin letter the layout gives it (French
// AZERTY's A is where a US keyboard has Q, Dvorak's C where it has I); in a layout of other letters
// (Russian), where it sits on a US keyboard. 0 for a key that is no letter in either.
constexpr SDL_Keycode shortcut_letter(SDL_Keycode key, SDL_Scancode scancode) {
    if (key >= SDLK_a && key <= SDLK_z) return key;
    if (key < 0x80 && key != 0) return 0;  // a Latin layout's digit or mark
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return SDLK_a + (scancode - SDL_SCANCODE_A);
    return 0;
}

// The editing state of a one-line text field (the library search, a typed folder path): the text, the
// caret and the selection, which runs from the anchor to the caret. Both are byte offsets that always
// sit on character boundaries. Views draw it; the launcher hands it the keys, the typed text and the
// pointer while the field has focus.
class TextField {
  public:
    // What a key did to the field.
    enum class KeyResult { ignored, moved, changed, submitted };

    // Longer texts are cut at a character boundary; no search or folder path comes near it.
    static constexpr std::size_t kMaxBytes = 4096;

    const std::string& text() const { return text_; }
    std::size_t caret() const { return caret_; }
    std::size_t anchor() const { return anchor_; }
    // The selected bytes as [start, end); empty when start equals end.
    std::size_t selection_start() const { return caret_ < anchor_ ? caret_ : anchor_; }
    std::size_t selection_end() const { return caret_ < anchor_ ? anchor_ : caret_; }
    bool has_selection() const { return caret_ != anchor_; }
    std::string_view selected() const;

    // Replaces the text; the caret goes to its end, nothing selected.
    void set_text(std::string_view text);
    void select_all();
    // The caret to `pos` (moved back to a character boundary); with `extend` the anchor stays, so the
    // selection grows or shrinks to there, as a pointer drag or Shift+click does.
    void place_caret(std::size_t pos, bool extend);
    // Inserts typed text in place of the selection, at the caret; line breaks and other control
    // characters are dropped. True when the text changed.
    bool insert(std::string_view typed);
    // Backspace and Delete remove the selection or one character; Left, Right, Home and End move the
    // caret, and with Shift extend the selection; Ctrl+A selects everything; Ctrl+C copies and Ctrl+X cuts
    // the selection to the clipboard; Ctrl+V pastes the clipboard's first line over it; Return and keypad
    // Enter submit. The Ctrl letters go by shortcut_letter: the layout's Latin letter, else the key's place.
    KeyResult on_key(SDL_Keycode key, Uint16 modifiers, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN);

  private:
    std::size_t previous_boundary(std::size_t pos) const;
    std::size_t next_boundary(std::size_t pos) const;
    // Removes the selection; false when there was none.
    bool erase_selection();
    KeyResult move_to(std::size_t pos, bool extend);
    KeyResult shortcut_select_all();
    // Ctrl+C, and with `cut` Ctrl+X.
    KeyResult shortcut_copy(bool cut);
    KeyResult shortcut_paste();

    std::string text_;
    std::size_t caret_ = 0;
    std::size_t anchor_ = 0;
};

}  // namespace velkoran::gui
