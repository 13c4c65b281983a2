/*
 * Edits one line of UTF-8 text of at most kMaxBytes, with a caret and an anchor whose span is the
 * selection. Moves and cuts step over continuation bytes so positions stay on character
 * boundaries, and insertions are trimmed so the text never passes the limit or splits a character.
 * on_key maps SDL keys and shortcut chords to these edits and reports whether the text changed,
 * only the caret moved, or Enter submitted.
 */
#include "gui/text_field.h"

#include <memory>

namespace velkoran::gui {
namespace {

bool is_continuation(char c) {
    // Bytes of the form 10xxxxxx continue a multibyte character and cannot start one.
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// The longest start of `text` of at most `limit` bytes that does not split a character.
std::size_t cut_at_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    // With "aé" (61 C3 A9) and limit 2, text[2] is the continuation A9, so the cut lands at 1.
    while (end > 0 && is_continuation(text[end]))
        --end;
    return end;
}

}  // namespace

std::string_view TextField::selected() const {
    return std::string_view(text_).substr(selection_start(), selection_end() - selection_start());
}

void TextField::set_text(std::string_view text) {
    // Over-long text keeps its whole characters within kMaxBytes; the caret goes to the end with
    // nothing selected.
    text_.assign(text.substr(0, cut_at_boundary(text, kMaxBytes)));
    caret_ = text_.size();
    anchor_ = caret_;
}

void TextField::select_all() {
    anchor_ = 0;
    caret_ = text_.size();
}

void TextField::place_caret(std::size_t pos, bool extend) {
    // A position past the end clamps to the end, and one inside a character moves back to its
    // start.
    pos = cut_at_boundary(text_, pos);
    caret_ = pos;
    if (!extend) anchor_ = pos;
}

bool TextField::erase_selection() {
    if (!has_selection()) return false;
    const std::size_t start = selection_start();
    text_.erase(start, selection_end() - start);
    caret_ = start;
    anchor_ = start;
    return true;
}

bool TextField::insert(std::string_view typed) {
    std::string clean;
    clean.reserve(typed.size());
    for (const char c : typed) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes below 0x20 and DEL are dropped; bytes from 0x80 up pass, so UTF-8
        // characters survive.
        if (byte >= 0x20 && byte != 0x7F) clean += c;
    }
    if (clean.empty()) return false;
    // The selection counts as gone since it will be replaced: with a limit of 10, a full 10-byte
    // text and 3 bytes selected, 3 bytes fit.
    const std::size_t kept = text_.size() - (selection_end() - selection_start());
    const std::size_t room = kMaxBytes > kept ? kMaxBytes - kept : 0;
    clean.resize(cut_at_boundary(clean, room));
    // When nothing fits, the selection is kept rather than erased by a rejected insertion.
    if (clean.empty()) return false;
    erase_selection();
    text_.insert(caret_, clean);
    caret_ += clean.size();
    anchor_ = caret_;
    return true;
}

std::size_t TextField::previous_boundary(std::size_t pos) const {
    if (pos == 0) return 0;
    --pos;
    // Steps back over continuation bytes to the lead byte of the previous character, so Backspace
    // removes both bytes of 'é'.
    while (pos > 0 && is_continuation(text_[pos]))
        --pos;
    return pos;
}

std::size_t TextField::next_boundary(std::size_t pos) const {
    if (pos >= text_.size()) return text_.size();
    ++pos;
    while (pos < text_.size() && is_continuation(text_[pos]))
        ++pos;
    return pos;
}

TextField::KeyResult TextField::move_to(std::size_t pos, bool extend) {
    const std::size_t caret = caret_;
    const std::size_t anchor = anchor_;
    caret_ = pos;
    if (!extend) anchor_ = pos;
    return caret_ != caret || anchor_ != anchor ? KeyResult::moved : KeyResult::ignored;
}

TextField::KeyResult TextField::shortcut_select_all() {
    const std::size_t caret = caret_;
    const std::size_t anchor = anchor_;
    select_all();
    return caret_ != caret || anchor_ != anchor ? KeyResult::moved : KeyResult::ignored;
}

TextField::KeyResult TextField::shortcut_copy(bool cut) {
    if (!has_selection()) return KeyResult::ignored;
    SDL_SetClipboardText(std::string(selected()).c_str());
    // Copy changes no text, so it reports ignored even though the clipboard was set.
    if (!cut) return KeyResult::ignored;
    erase_selection();
    return KeyResult::changed;
}

TextField::KeyResult TextField::shortcut_paste() {
    const std::unique_ptr<char, decltype(&SDL_free)> clipboard(SDL_GetClipboardText(), &SDL_free);
    if (clipboard == nullptr) return KeyResult::ignored;
    std::string_view pasted(clipboard.get());
    // Only the first line is pasted; text with no line break is kept whole.
    pasted = pasted.substr(0, pasted.find_first_of("\r\n"));
    return insert(pasted) ? KeyResult::changed : KeyResult::ignored;
}

TextField::KeyResult TextField::on_key(SDL_Keycode key, Uint16 modifiers, SDL_Scancode scancode) {
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    // A chord with a letter other than these falls through to the plain keys below.
    if (is_shortcut_chord(modifiers)) {
        switch (shortcut_letter(key, scancode)) {
            case SDLK_a:
                return shortcut_select_all();
            case SDLK_c:
                return shortcut_copy(false);
            case SDLK_x:
                return shortcut_copy(true);
            case SDLK_v:
                return shortcut_paste();
            default:
                break;
        }
    }
    switch (key) {
        case SDLK_BACKSPACE: {
            if (erase_selection()) return KeyResult::changed;
            if (caret_ == 0) return KeyResult::ignored;
            const std::size_t start = previous_boundary(caret_);
            text_.erase(start, caret_ - start);
            caret_ = start;
            anchor_ = start;
            return KeyResult::changed;
        }
        case SDLK_DELETE: {
            if (erase_selection()) return KeyResult::changed;
            if (caret_ >= text_.size()) return KeyResult::ignored;
            // The caret stays; the bytes of the following character are removed.
            text_.erase(caret_, next_boundary(caret_) - caret_);
            return KeyResult::changed;
        }
        // Without Shift an arrow first drops the selection at its own side, as text fields do.
        case SDLK_LEFT:
            if (has_selection() && !shift) return move_to(selection_start(), false);
            // With Shift the anchor stays, so the selection grows or shrinks.
            return move_to(previous_boundary(caret_), shift);
        case SDLK_RIGHT:
            if (has_selection() && !shift) return move_to(selection_end(), false);
            return move_to(next_boundary(caret_), shift);
        case SDLK_HOME:
            return move_to(0, shift);
        case SDLK_END:
            return move_to(text_.size(), shift);
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return KeyResult::submitted;
        default:
            return KeyResult::ignored;
    }
}

}  // namespace velkoran::gui
