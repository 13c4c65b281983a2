#pragma once

#include <SDL.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velkoran::gui {

// The editing state of a one-line text field (the library search, a typed folder path): the text and the
// caret, a byte offset that always sits on a character boundary. Views draw it; the launcher hands it
// the keys and the typed text while the field has focus.
class TextField {
  public:
    // What a key did to the field.
    enum class KeyResult { ignored, moved, changed, submitted };

    // Longer texts are cut at a character boundary; no search or folder path comes near it.
    static constexpr std::size_t kMaxBytes = 4096;

    const std::string& text() const { return text_; }
    std::size_t caret() const { return caret_; }

    // Replaces the text; the caret goes to its end.
    void set_text(std::string_view text);
    // Inserts typed text at the caret; line breaks and other control characters are dropped. True when the
    // text changed.
    bool insert(std::string_view typed);
    // Backspace and Delete remove one character, Left, Right, Home and End move the caret, Ctrl+V pastes the
    // clipboard's first line, Return and keypad Enter submit.
    KeyResult on_key(SDL_Keycode key, Uint16 modifiers);

  private:
    std::size_t previous_boundary(std::size_t pos) const;
    std::size_t next_boundary(std::size_t pos) const;

    std::string text_;
    std::size_t caret_ = 0;
};

}  // namespace velkoran::gui
