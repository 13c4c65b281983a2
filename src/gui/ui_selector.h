#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkoran::gui {

class UiElement;

// The few selector forms the interface logic builds: compounds of a tag (or "*"), "#id", ".class",
// "[attr]" and "[attr=value]" (value bare, in double or in single quotes), joined by the descendant
// combinator (whitespace). Anything else (child combinators, pseudo-classes, lists) is refused.
class UiSelector {
  public:
    static std::optional<UiSelector> parse(std::string_view text);

    // True when the element matches the last compound and each earlier compound matches one of its
    // ancestors, in order (the whole chain of ancestors counts, as in CSS).
    bool matches(const UiElement& element) const;

  private:
    struct Attribute {
        std::string name;
        std::optional<std::string> value;  // none: presence only
    };
    struct Compound {
        std::string tag;  // empty: any
        std::string id;
        std::vector<std::string> classes;
        std::vector<Attribute> attributes;
    };

    static bool compound_matches(const Compound& compound, const UiElement& element);

    std::vector<Compound> compounds_;
};

}  // namespace velkoran::gui
