/*
 * Parses a small CSS-like selector string into a list of compounds and tests elements against it.
 * A private Reader walks the text by position. parse reads one whitespace-separated compound at a
 * time, and any character it does not expect refuses the whole selector. matches tests the last
 * compound on the element itself, then looks for each earlier compound among the element's
 * ancestors, from the nearest outwards. For example, "div .a" becomes two compounds: the tag div,
 * then the class a.
 */
#include "gui/ui_selector.h"

#include "gui/ui_tree.h"

namespace velkoran::gui {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Identifier characters; bytes above 0x7f let UTF-8 names through.
bool is_name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
           u == '_' || u >= 0x80;
}

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool done() const { return pos_ >= text_.size(); }
    char peek() const { return done() ? '\0' : text_[pos_]; }
    void skip() { ++pos_; }
    bool skip_spaces() {
        const std::size_t start = pos_;
        while (!done() && is_space(text_[pos_]))
            ++pos_;
        return pos_ != start;
    }
    std::string name() {
        const std::size_t start = pos_;
        while (!done() && is_name_char(text_[pos_]))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }
    // A quoted string without escapes; none when the closing quote is missing.
    std::optional<std::string> quoted() {
        // The caller must stand on the quote character. Without escapes, a value can never contain
        // its own quote character.
        const char quote = text_[pos_++];
        const std::size_t end = text_.find(quote, pos_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string value(text_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return value;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<UiSelector> UiSelector::parse(std::string_view text) {
    UiSelector selector;
    Reader in(text);
    in.skip_spaces();
    while (!in.done()) {
        Compound compound;
        bool any = false;
        // "*" leaves the tag empty, and compound_matches treats an empty tag as any tag.
        if (in.peek() == '*') {
            in.skip();
            any = true;
        } else if (is_name_char(in.peek())) {
            compound.tag = in.name();
            any = true;
        }
        // The rest of a compound runs up to the next whitespace. Each suffix must start with '#',
        // '.' or '['; anything else, such as '>' or ':', fails the parse.
        while (!in.done() && !is_space(in.peek())) {
            const char c = in.peek();
            in.skip();
            if (c == '#' || c == '.') {
                std::string name = in.name();
                // A marker with no name after it, such as "a." or "#", is refused.
                if (name.empty()) return std::nullopt;
                if (c == '#') {
                    // A second '#' in the same compound replaces the first id.
                    compound.id = std::move(name);
                } else {
                    compound.classes.push_back(std::move(name));
                }
            } else if (c == '[') {
                in.skip_spaces();
                Attribute attribute{in.name(), std::nullopt};
                if (attribute.name.empty()) return std::nullopt;
                in.skip_spaces();
                if (in.peek() == '=') {
                    in.skip();
                    in.skip_spaces();
                    if (in.peek() == '"' || in.peek() == '\'') {
                        attribute.value = in.quoted();
                        if (!attribute.value) return std::nullopt;
                    } else {
                        // A bare value is read as name characters, so "[a=]" yields an empty
                        // value, which matches only an attribute that is present and empty.
                        attribute.value = in.name();
                    }
                    in.skip_spaces();
                }
                // A missing ']' or an extra token, as in "[a b]", fails here.
                if (in.peek() != ']') return std::nullopt;
                in.skip();
                compound.attributes.push_back(std::move(attribute));
            } else {
                return std::nullopt;
            }
            any = true;
        }
        if (!any) return std::nullopt;
        selector.compounds_.push_back(std::move(compound));
        in.skip_spaces();
    }
    // Empty or all-whitespace text produces no compounds and is refused.
    if (selector.compounds_.empty()) return std::nullopt;
    return selector;
}

bool UiSelector::compound_matches(const Compound& compound, const UiElement& element) {
    if (!compound.tag.empty() && compound.tag != element.tag()) return false;
    if (!compound.id.empty() && compound.id != element.id()) return false;
    for (const std::string& name : compound.classes) {
        if (!element.has_class(name)) return false;
    }
    for (const Attribute& attribute : compound.attributes) {
        const std::string* value = element.attribute(attribute.name);
        // A presence-only attribute matches any value, including an empty one. A valued attribute
        // needs an exact, case-sensitive match.
        if (value == nullptr || (attribute.value && *value != *attribute.value)) return false;
    }
    return true;
}

bool UiSelector::matches(const UiElement& element) const {
    if (compounds_.empty() || !compound_matches(compounds_.back(), element)) return false;
    // Descendant combinators only, so taking the nearest matching ancestor for each compound never
    // loses a match.
    const UiElement* ancestor = element.parent();
    // The loop visits indices size-2 down to 0 and runs zero times when there is only one
    // compound.
    for (std::size_t i = compounds_.size() - 1; i-- > 0;) {
        while (ancestor != nullptr && !compound_matches(compounds_[i], *ancestor))
            ancestor = ancestor->parent();
        if (ancestor == nullptr) return false;
        // Stepping past the matched ancestor makes the next earlier compound match strictly higher
        // up. So "a a" on an element needs an a among its ancestors, not just the element itself.
        ancestor = ancestor->parent();
    }
    return true;
}

}  // namespace velkoran::gui
