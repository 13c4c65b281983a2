#include "gui/text_field.h"

#include <memory>

namespace velkoran::gui {
namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// The longest start of `text` of at most `limit` bytes that does not split a character.
std::size_t cut_at_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    while (end > 0 && is_continuation(text[end]))
        --end;
    return end;
}

}  // namespace

void TextField::set_text(std::string_view text) {
    text_.assign(text.substr(0, cut_at_boundary(text, kMaxBytes)));
    caret_ = text_.size();
}

bool TextField::insert(std::string_view typed) {
    std::string clean;
    clean.reserve(typed.size());
    for (const char c : typed) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) clean += c;
    }
    const std::size_t room = kMaxBytes > text_.size() ? kMaxBytes - text_.size() : 0;
    clean.resize(cut_at_boundary(clean, room));
    if (clean.empty()) return false;
    text_.insert(caret_, clean);
    caret_ += clean.size();
    return true;
}

std::size_t TextField::previous_boundary(std::size_t pos) const {
    if (pos == 0) return 0;
    --pos;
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

TextField::KeyResult TextField::on_key(SDL_Keycode key, Uint16 modifiers) {
    const std::size_t before = caret_;
    switch (key) {
        case SDLK_BACKSPACE: {
            if (caret_ == 0) return KeyResult::ignored;
            const std::size_t start = previous_boundary(caret_);
            text_.erase(start, caret_ - start);
            caret_ = start;
            return KeyResult::changed;
        }
        case SDLK_DELETE: {
            if (caret_ >= text_.size()) return KeyResult::ignored;
            text_.erase(caret_, next_boundary(caret_) - caret_);
            return KeyResult::changed;
        }
        case SDLK_LEFT:
            caret_ = previous_boundary(caret_);
            break;
        case SDLK_RIGHT:
            caret_ = next_boundary(caret_);
            break;
        case SDLK_HOME:
            caret_ = 0;
            break;
        case SDLK_END:
            caret_ = text_.size();
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return KeyResult::submitted;
        case SDLK_v: {
            if ((modifiers & KMOD_CTRL) == 0) return KeyResult::ignored;
            const std::unique_ptr<char, decltype(&SDL_free)> clipboard(SDL_GetClipboardText(), &SDL_free);
            if (clipboard == nullptr) return KeyResult::ignored;
            std::string_view pasted(clipboard.get());
            pasted = pasted.substr(0, pasted.find_first_of("\r\n"));
            return insert(pasted) ? KeyResult::changed : KeyResult::ignored;
        }
        default:
            return KeyResult::ignored;
    }
    return caret_ != before ? KeyResult::moved : KeyResult::ignored;
}

}  // namespace velkoran::gui
