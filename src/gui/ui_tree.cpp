/*
 * Keeps an immediate-mode element tree that the caller rebuilds each frame, while elements keep
 * their identity and state across frames, and routes pointer and touch input to it. begin_frame
 * bumps the pass counter and sets each element's old children aside. open, open_keyed and add then
 * reuse an element from the last pass (by id, by key, or by position among anonymous siblings) or
 * create a new one. end_frame destroys every element the pass did not reach. The tree owns
 * elements in pool_ and indexes them by serial and by id. Focus, hover and press are stored as
 * pointers and cleared when their element is destroyed. Clicks queue until take_clicks, and wheel
 * and touch drags scroll the nearest scroll container.
 */
#include "gui/ui_tree.h"

#include <algorithm>

#include "platform/log.h"

namespace velkoran::gui {
namespace {

// A second release on the same target counts as a double click only within this many milliseconds.
constexpr std::uint32_t kDoubleClickMs = 500;
// The allowed distance between the two releases is scaled by dp_ratio_ at release time.
constexpr float kDoubleClickDistanceDp = 3.0f;

// The classes the tree's own rules look at, kept as bits so those rules cost no string compares.
enum ClassBit : std::uint32_t {
    kHidden = 1u << 0,
    kActive = 1u << 1,
    kScreen = 1u << 2,
    kSettingsSection = 1u << 3,
    kTile = 1u << 4,
    kSave = 1u << 5,
    kSettingRow = 1u << 6,
    kBrowseList = 1u << 7,
    kSegment = 1u << 8,
    kNavItem = 1u << 9,
    kChoiceArrow = 1u << 10,
    kSearchClear = 1u << 11,
    kBrowseRow = 1u << 12,
    kFile = 1u << 13,
    kTilePlay = 1u << 14,
    kScroll = 1u << 15,
    // Not a class: the tags that are tab stops.
    kButtonOrInput = 1u << 31,
};

// An element is a tab stop when it has any of these bits and none of kNeverTabStop, so "tile
// choice-arrow" is not a tab stop.
constexpr std::uint32_t kTabStopClasses =
    kTile | kSave | kSettingRow | kBrowseList | kSegment | kNavItem | kButtonOrInput;
constexpr std::uint32_t kNeverTabStop = kChoiceArrow | kSearchClear | kBrowseRow;

// This is a linear lookup. Unknown names return 0, so set_class adds and clears no bit for them.
std::uint32_t class_bit(std::string_view name) {
    static constexpr std::pair<std::string_view, std::uint32_t> kKnown[] = {
        {"hidden", kHidden},
        {"active", kActive},
        {"screen", kScreen},
        {"settings-section", kSettingsSection},
        {"tile", kTile},
        {"save", kSave},
        {"setting-row", kSettingRow},
        {"browse-list", kBrowseList},
        {"segment", kSegment},
        {"nav-item", kNavItem},
        {"choice-arrow", kChoiceArrow},
        {"search-clear", kSearchClear},
        {"browse-row", kBrowseRow},
        {"file", kFile},
        {"tile-play", kTilePlay},
        {"scroll", kScroll},
    };
    for (const auto& [known, bit] : kKnown) {
        if (known == name) return bit;
    }
    return 0;
}

// The walk is a recursive pre-order, depth-first visit of every descendant, excluding the element
// itself.
template <typename Visit>
void for_each_descendant(const UiElement& element, const Visit& visit) {
    for (UiElement* child : element.children()) {
        visit(*child);
        for_each_descendant(*child, visit);
    }
}

// How far a container must scroll along one axis to bring [low, high] to the wanted place in
// [view_low, view_high].
float align_delta(float low, float high, float view_low, float view_high, ScrollAlign align) {
    // A positive result means scrolling further right or down.
    switch (align) {
        case ScrollAlign::start:
            return low - view_low;
        case ScrollAlign::end:
            return high - view_high;
        case ScrollAlign::center:
            return (low + high) * 0.5f - (view_low + view_high) * 0.5f;
        case ScrollAlign::nearest:
            // Example for nearest: an item at [50, 150] in a view at [0, 100] gives 50, lining up
            // the bottoms. An item taller than the view lines up its start instead.
            if (low < view_low) return low - view_low;
            if (high > view_high)
                return high - low > view_high - view_low ? low - view_low : high - view_high;
            return 0.0f;
    }
    return 0.0f;
}

UiElement* hit_test(UiElement& element, float x, float y) {
    // A hidden element or one with pointer events off hides its whole subtree. Ancestors were
    // already checked on the way down from body.
    if (!element.pointer_events() || !element.is_displayed()) return nullptr;
    const bool inside = element.rect().contains(x, y);
    // Only scroll containers clip: an ordinary element can still pass a hit on to a child that
    // lies outside its own rect.
    if (!inside && element.is_scroll_container()) return nullptr;
    UiElement* found = inside ? &element : nullptr;
    for (UiElement* child : element.children()) {
        // Later siblings and deeper descendants override earlier hits, so the last hit in tree
        // order wins.
        if (UiElement* hit = hit_test(*child, x, y)) found = hit;
    }
    return found;
}

const UiElement* common_ancestor(const UiElement* a, const UiElement* b) {
    for (const UiElement* candidate = a; candidate != nullptr; candidate = candidate->parent()) {
        // The search walks up from a and returns the first ancestor that also contains b. Elements
        // in different trees give null.
        if (candidate->contains(b)) return candidate;
    }
    return nullptr;
}

}  // namespace

// ---- UiElement ------------------------------------------------------------------------------------

UiElement::UiElement(Key, UiTree& tree, std::string_view tag, std::string_view id, std::uint64_t serial)
    : tree_(&tree), tag_(tag), id_(id), serial_(serial) {
    // The tag bit is set only here. Since class_bit of "button" or "input" is 0, set_class never
    // clears it.
    if (tag == "button" || tag == "input") class_bits_ = kButtonOrInput;
}

bool UiElement::has_class(std::string_view name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

void UiElement::set_class(std::string_view name, bool on) {
    const auto it = std::find(classes_.begin(), classes_.end(), name);
    // Duplicate and empty class names are ignored.
    if (on && it == classes_.end() && !name.empty()) {
        classes_.emplace_back(name);
        class_bits_ |= class_bit(name);
    } else if (!on && it != classes_.end()) {
        classes_.erase(it);
        class_bits_ &= ~class_bit(name);
    }
}

const std::string* UiElement::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes_) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::string UiElement::attribute_or(std::string_view name, std::string_view fallback) const {
    const std::string* value = attribute(name);
    return value != nullptr ? *value : std::string(fallback);
}

void UiElement::set_attribute(std::string_view name, std::string_view value) {
    for (auto& [key, current] : attributes_) {
        if (key == name) {
            if (current != value) current.assign(value);
            return;
        }
    }
    // Attributes keep their insertion order and are looked up linearly.
    attributes_.emplace_back(std::string(name), std::string(value));
}

void UiElement::remove_attribute(std::string_view name) {
    std::erase_if(attributes_, [&](const auto& entry) { return entry.first == name; });
}

bool UiElement::is_displayed() const {
    // The hidden class and the displayed_ flag each hide the element on their own.
    if (!displayed_ || (class_bits_ & kHidden) != 0) return false;
    // Screens and settings sections are shown by their "active" class, which the logic moves.
    return (class_bits_ & (kScreen | kSettingsSection)) == 0 || (class_bits_ & kActive) != 0;
}

bool UiElement::is_visible(bool include_ancestors) const {
    // With include_ancestors false, the loop checks only this element.
    for (const UiElement* element = this; element != nullptr;
         element = include_ancestors ? element->parent_ : nullptr) {
        if (!element->is_displayed()) return false;
    }
    return true;
}

bool UiElement::is_tab_stop() const {
    return (class_bits_ & kNeverTabStop) == 0 && (class_bits_ & kTabStopClasses) != 0;
}

bool UiElement::accepts_focus() const {
    // Body always accepts focus; press and destroy fall back to it.
    if (this == &tree_->body()) return true;
    // Browse rows are never tab stops, but they take focus on a press unless they are files.
    if ((class_bits_ & kBrowseRow) != 0) return (class_bits_ & kFile) == 0;
    // These take focus when pressed even though they are excluded from tab order.
    if ((class_bits_ & (kChoiceArrow | kSearchClear | kTilePlay)) != 0) return true;
    return is_tab_stop();
}

bool UiElement::focus(bool focus_visible) {
    if (!accepts_focus()) return false;
    // Focus state lives in the tree, so at most one element is focused at a time.
    tree_->focused_ = this;
    tree_->focus_visible_ = focus_visible;
    return true;
}

bool UiElement::is_focused() const {
    return tree_->focused_ == this;
}

bool UiElement::is_hovered() const {
    // An element counts as hovered when the hovered element is the element itself or any of its
    // descendants.
    return tree_->hovered_ != nullptr && contains(tree_->hovered_);
}

bool UiElement::contains(const UiElement* other) const {
    for (; other != nullptr; other = other->parent_) {
        if (other == this) return true;
    }
    return false;
}

float UiElement::max_scroll_left() const {
    // Content smaller than the box gives a maximum of 0, which makes the element unscrollable on
    // that axis.
    return std::max(0.0f, content_width_ - rect_.width());
}

float UiElement::max_scroll_top() const {
    return std::max(0.0f, content_height_ - rect_.height());
}

void UiElement::set_scroll_size(float content_width, float content_height) {
    content_width_ = std::max(0.0f, content_width);
    content_height_ = std::max(0.0f, content_height);
    // Re-applying the offset clamps it to the new size. Example: a 200 box with 500 of content,
    // scrolled to 300, then shrunk to 400 of content, clamps to 200 and moves the descendants down
    // by 100.
    set_scroll_offset(scroll_left_, scroll_top_);
}

bool UiElement::set_scroll_offset(float left, float top) {
    left = std::clamp(left, 0.0f, max_scroll_left());
    top = std::clamp(top, 0.0f, max_scroll_top());
    const float dx = left - scroll_left_;
    const float dy = top - scroll_top_;
    // Returning false when the clamped offset is unchanged is what lets the wheel handler pass the
    // scroll on to an outer container.
    if (dx == 0.0f && dy == 0.0f) return false;
    scroll_left_ = left;
    scroll_top_ = top;
    // Descendant rects are moved directly, so scrolling down by 20 moves each descendant up by 20.
    move_descendants(-dx, -dy);
    return true;
}

bool UiElement::is_scroll_container() const {
    return scroll_container_ || (class_bits_ & kScroll) != 0;
}

void UiElement::move_descendants(float dx, float dy) {
    for_each_descendant(*this, [&](UiElement& element) {
        element.rect_.left += dx;
        element.rect_.right += dx;
        element.rect_.top += dy;
        element.rect_.bottom += dy;
    });
}

void UiElement::scroll_into_view(ScrollAlign vertical, ScrollAlign horizontal) {
    // Every scroll container among the ancestors is adjusted, innermost first. rect_ is read again
    // on each step, so any move from an inner scroll is taken into account.
    for (UiElement* container = parent_; container != nullptr; container = container->parent_) {
        if (!container->is_scroll_container()) continue;
        const UiRect& view = container->rect_;
        const float dx = align_delta(rect_.left, rect_.right, view.left, view.right, horizontal);
        const float dy = align_delta(rect_.top, rect_.bottom, view.top, view.bottom, vertical);
        container->scroll_by(dx, dy);
    }
}

void UiElement::scroll_into_view(bool align_with_top) {
    // As with the DOM's scrollIntoView(bool): true aligns the top, false the bottom, and the
    // horizontal axis scrolls only as far as needed.
    scroll_into_view(align_with_top ? ScrollAlign::start : ScrollAlign::end, ScrollAlign::nearest);
}

UiElement* UiElement::query_selector(std::string_view selector) {
    const auto parsed = UiSelector::parse(selector);
    if (!parsed) {
        // The text is parsed again on each call. A selector that cannot be parsed is logged and
        // finds nothing.
        log(LogLevel::Warning, "gui-host: unsupported selector '%.*s'", static_cast<int>(selector.size()),
            selector.data());
        return nullptr;
    }
    return query_selector(*parsed);
}

UiElement* UiElement::query_selector(const UiSelector& selector) {
    // The search is pre-order, so it returns the first match in tree order. The element it is
    // called on is never tested itself.
    for (UiElement* child : children_) {
        if (selector.matches(*child)) return child;
        if (UiElement* found = child->query_selector(selector)) return found;
    }
    return nullptr;
}

std::vector<UiElement*> UiElement::query_selector_all(std::string_view selector) {
    std::vector<UiElement*> found;
    const auto parsed = UiSelector::parse(selector);
    if (!parsed) {
        log(LogLevel::Warning, "gui-host: unsupported selector '%.*s'", static_cast<int>(selector.size()),
            selector.data());
        return found;
    }
    query_selector_all(*parsed, found);
    return found;
}

void UiElement::query_selector_all(const UiSelector& selector, std::vector<UiElement*>& out) {
    for (UiElement* child : children_) {
        // Results come in the same pre-order as query_selector.
        if (selector.matches(*child)) out.push_back(child);
        child->query_selector_all(selector, out);
    }
}

// ---- UiTree ---------------------------------------------------------------------------------------

UiTree::UiTree() {
    pool_.push_back(std::make_unique<UiElement>(UiElement::Key{}, *this, "body", "", next_serial_++));
    body_ = pool_.back().get();
    // Body is marked in every pass, so end_frame never destroys it.
    body_->pass_ = pass_;
    serials_.emplace(body_->serial_, body_);
    focused_ = body_;
    // Body stays at the bottom of open_stack_, and close never pops it.
    open_stack_.push_back(body_);
}

UiTree::~UiTree() = default;

void UiTree::begin_frame() {
    // Any element not entered in this pass keeps an older pass_ and is destroyed by end_frame.
    ++pass_;
    body_->pass_ = pass_;
    start_children(*body_);
    open_stack_.assign(1, body_);
}

void UiTree::start_children(UiElement& element) {
    // The last pass's children become the list that reuse and reuse_keyed search, and the new list
    // fills as children are entered.
    element.previous_children_.swap(element.children_);
    element.children_.clear();
    // Both cursors restart at the first of the previous children.
    element.anonymous_cursor_ = 0;
    element.keyed_cursor_ = 0;
}

UiElement* UiTree::reuse(UiElement& parent, std::string_view tag, std::string_view id) {
    if (!id.empty()) {
        const auto it = ids_.find(id);
        if (it == ids_.end()) return nullptr;
        UiElement* element = it->second;
        // A second element with the same id in one pass, or one whose tag changed, is a new element.
        if (element->pass_ == pass_ || element->tag_ != tag) return nullptr;
        return element;
    }
    auto& previous = parent.previous_children_;
    // Example: previous [div, span] and the pass opens span first. The cursor passes div and the
    // tag mismatch returns null, so a new span is created. The next span opened reuses the old
    // one, and the old div is destroyed at end_frame.
    while (parent.anonymous_cursor_ < previous.size()) {
        UiElement* candidate = previous[parent.anonymous_cursor_++];
        // Keyed or id'd previous children are skipped, so they never take an anonymous slot.
        if (!candidate->id_.empty() || !candidate->key_.empty()) continue;
        if (candidate->pass_ == pass_ || candidate->tag_ != tag) return nullptr;
        return candidate;
    }
    return nullptr;
}

// Keyed elements come in the order of the last pass, some left out or added at either end: the search
// goes on from the last one found, so a pass costs about one look per element.
UiElement* UiTree::reuse_keyed(UiElement& parent, std::string_view tag, std::string_view key) {
    auto& previous = parent.previous_children_;
    const std::size_t count = previous.size();
    for (std::size_t step = 0; step < count; ++step) {
        // The search wraps around. Example: keys [a, b, c] with the cursor at 1; asking for c
        // checks b, then c, leaving the cursor at 3. Asking for a next then finds index 0 at once.
        // With no previous children the loop does not run, so there is no modulo by zero.
        const std::size_t index = (parent.keyed_cursor_ + step) % count;
        UiElement* candidate = previous[index];
        if (candidate->key_ != key || candidate->pass_ == pass_ || candidate->tag_ != tag) continue;
        parent.keyed_cursor_ = index + 1;
        return candidate;
    }
    return nullptr;
}

UiElement& UiTree::create(std::string_view tag, std::string_view id, std::string_view classes) {
    auto owned = std::make_unique<UiElement>(UiElement::Key{}, *this, tag, id, next_serial_++);
    UiElement* element = owned.get();
    // The slot index lets destroy remove an element by swapping in the last one, without a search.
    element->pool_index_ = pool_.size();
    pool_.push_back(std::move(owned));
    serials_.emplace(element->serial_, element);
    std::size_t start = 0;
    while (start < classes.size()) {
        // Classes are split on single spaces. Doubled spaces yield empty names, which set_class
        // drops.
        const std::size_t end = std::min(classes.find(' ', start), classes.size());
        element->set_class(classes.substr(start, end - start), true);
        start = end + 1;
    }
    return *element;
}

UiElement& UiTree::open(std::string_view tag, std::string_view id, std::string_view classes) {
    UiElement& parent = *open_stack_.back();
    UiElement* element = reuse(parent, tag, id);
    if (element == nullptr) element = &create(tag, id, classes);
    if (!id.empty()) {
        // With a repeated id the element declared first in the pass owns it.
        const auto [it, inserted] = ids_.try_emplace(element->id_, element);
        // A stale owner from an earlier pass, such as an old element whose tag changed, hands the
        // id to this element. An owner already declared in this pass keeps it.
        if (!inserted && it->second != element && it->second->pass_ != pass_) it->second = element;
    }
    return enter(parent, *element);
}

UiElement& UiTree::open_keyed(std::string_view tag, std::string_view key, std::string_view classes) {
    // An empty key falls back to anonymous positional matching.
    if (key.empty()) return open(tag, {}, classes);
    UiElement& parent = *open_stack_.back();
    UiElement* element = reuse_keyed(parent, tag, key);
    if (element == nullptr) {
        element = &create(tag, {}, classes);
        // The key is set only on creation, because a reused element already carries it.
        element->key_ = std::string(key);
    }
    return enter(parent, *element);
}

UiElement& UiTree::enter(UiElement& parent, UiElement& element) {
    // Stamping the pass keeps the element alive through end_frame and stops a second reuse of it
    // in the same pass.
    element.pass_ = pass_;
    element.parent_ = &parent;
    parent.children_.push_back(&element);
    // The element starts its own child list, so its children are matched against its own previous
    // children.
    start_children(element);
    open_stack_.push_back(&element);
    return element;
}

void UiTree::close() {
    // Extra close calls are ignored instead of popping body.
    if (open_stack_.size() > 1) open_stack_.pop_back();
}

UiElement& UiTree::add(std::string_view tag, std::string_view id, std::string_view classes) {
    UiElement& element = open(tag, id, classes);
    close();
    return element;
}

void UiTree::end_frame() {
    // Elements the caller left open are closed implicitly.
    open_stack_.assign(1, body_);
    // Walking backwards matters because destroy moves the last element into the freed slot. That
    // element sits at a higher index and has already been checked.
    for (std::size_t i = pool_.size(); i-- > 0;) {
        if (pool_[i]->pass_ != pass_) destroy(pool_[i].get());
    }
    // The previous child lists can still point at destroyed elements; clearing them leaves no such
    // pointer behind.
    for (const auto& element : pool_)
        element->previous_children_.clear();
}

void UiTree::destroy(UiElement* element) {
    // Focus falls back to body and hover and press are cleared, so the tree keeps no pointer to a
    // destroyed element.
    if (focused_ == element) {
        focused_ = body_;
        focus_visible_ = false;
    }
    if (hovered_ == element) hovered_ = nullptr;
    if (pressed_ == element) pressed_ = nullptr;
    serials_.erase(element->serial_);
    if (!element->id_.empty()) {
        const auto it = ids_.find(element->id_);
        // The id entry is erased only when this element owns it, since another element may hold
        // the same id.
        if (it != ids_.end() && it->second == element) ids_.erase(it);
    }
    const std::size_t index = element->pool_index_;
    // Swap-remove: the last element takes the freed slot and its pool_index_ is updated to match.
    if (index + 1 != pool_.size()) {
        pool_[index] = std::move(pool_.back());
        pool_[index]->pool_index_ = index;
    }
    pool_.pop_back();
}

UiElement* UiTree::find(std::uint64_t serial) const {
    const auto it = serials_.find(serial);
    return it != serials_.end() ? it->second : nullptr;
}

UiElement* UiTree::get_element_by_id(std::string_view id) const {
    const auto it = ids_.find(id);
    return it != ids_.end() ? it->second : nullptr;
}

void UiTree::set_dimensions(int width, int height) {
    width_ = width;
    height_ = height;
    // Body's rect always covers the whole tree area.
    body_->set_rect({0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)});
}

UiElement* UiTree::element_at(float x, float y) const {
    return hit_test(*body_, x, y);
}

void UiTree::process_mouse_move(float x, float y) {
    hovered_ = element_at(x, y);
}

void UiTree::process_mouse_leave() {
    hovered_ = nullptr;
}

void UiTree::press(float x, float y) {
    UiElement* target = element_at(x, y);
    // Press also sets hover, so a touch, which has no earlier move, hovers what it pressed.
    hovered_ = target;
    pressed_ = target;
    UiElement* focus_target = target;
    // Focus goes to the nearest ancestor that accepts it, and otherwise to body. focus_visible is
    // false because the focus came from a pointer.
    while (focus_target != nullptr && !focus_target->accepts_focus())
        focus_target = focus_target->parent_;
    (focus_target != nullptr ? focus_target : body_)->focus(false);
}

void UiTree::release(float x, float y, std::uint32_t time_ms) {
    UiElement* pressed = pressed_;
    pressed_ = nullptr;
    UiElement* over = element_at(x, y);
    // With no press, or a release over nothing hittable, no click is queued.
    if (pressed == nullptr || over == nullptr) return;
    // As in browsers: a press and a release on different elements click the element holding both.
    const UiElement* target = common_ancestor(pressed, over);
    if (target == nullptr) return;
    UiClick click{target->serial_, x, y, false};
    const float max_distance = kDoubleClickDistanceDp * dp_ratio_;
    const float dx = x - last_click_x_;
    const float dy = y - last_click_y_;
    // The unsigned difference is cast to signed, so timestamp wraparound still gives a small
    // difference. Example: last 4294967000 and now 200 give 496. A release stamped earlier than
    // the last one comes out negative and fails the check.
    const auto since_ms = static_cast<std::int32_t>(time_ms - last_click_ms_);
    if (last_click_target_ == click.target && since_ms >= 0 &&
        since_ms <= static_cast<std::int32_t>(kDoubleClickMs) &&
        dx * dx + dy * dy <= max_distance * max_distance) {
        click.double_click = true;
        // Clearing the target makes a third quick click start a new pair instead of another double
        // click.
        last_click_target_ = 0;
    } else {
        last_click_target_ = click.target;
        last_click_ms_ = time_ms;
        last_click_x_ = x;
        last_click_y_ = y;
    }
    clicks_.push_back(click);
}

void UiTree::process_mouse_down(float x, float y) {
    press(x, y);
}

void UiTree::process_mouse_up(float x, float y, std::uint32_t time_ms) {
    hovered_ = element_at(x, y);
    release(x, y, time_ms);
}

void UiTree::process_mouse_wheel(float x, float y, float dx_px, float dy_px) {
    for (UiElement* element = element_at(x, y); element != nullptr; element = element->parent_) {
        // The wheel goes to the innermost scroll container first, and moves outwards only when
        // scroll_by reports no movement, such as at a limit.
        if (element->is_scroll_container() && element->scroll_by(dx_px, dy_px)) return;
    }
}

void UiTree::process_touch_start(std::int64_t finger, float x, float y) {
    // Only one touch is tracked at a time; a second start is ignored.
    if (touch_active_) return;
    touch_active_ = true;
    touch_dragged_ = false;
    touch_finger_ = finger;
    touch_x_ = x;
    touch_y_ = y;
    touch_scroller_ = 0;
    // The scroller is remembered by serial, so if it is destroyed before a move, find returns null
    // and the drag scrolls nothing.
    for (UiElement* element = element_at(x, y); element != nullptr; element = element->parent_) {
        if (element->is_scroll_container()) {
            touch_scroller_ = element->serial_;
            break;
        }
    }
    press(x, y);
}

void UiTree::process_touch_move(std::int64_t finger, float x, float y) {
    if (!touch_active_ || finger != touch_finger_) return;
    // Content follows the finger: moving the finger up by 30 scrolls down by 30.
    if (UiElement* scroller = find(touch_scroller_)) scroller->scroll_by(touch_x_ - x, touch_y_ - y);
    touch_dragged_ = true;
    // Once a move arrives, the press is dropped and the touch can no longer click.
    pressed_ = nullptr;
    touch_x_ = x;
    touch_y_ = y;
}

void UiTree::process_touch_end(std::int64_t finger, float x, float y, std::uint32_t time_ms) {
    if (!touch_active_ || finger != touch_finger_) return;
    touch_active_ = false;
    // Only an undragged touch releases and can click; TouchInput passes the start point for
    // touches that never passed its threshold.
    if (!touch_dragged_) release(x, y, time_ms);
    pressed_ = nullptr;
    hovered_ = nullptr;  // a finger leaves no hover behind
}

// A cancel never clicks and ignores the position it is given.
void UiTree::process_touch_cancel(std::int64_t finger, float, float) {
    if (!touch_active_ || finger != touch_finger_) return;
    touch_active_ = false;
    pressed_ = nullptr;
    hovered_ = nullptr;
}

std::vector<UiClick> UiTree::take_clicks() {
    std::vector<UiClick> taken;
    // Swapping hands over the queued clicks and leaves the queue empty for the next frame.
    taken.swap(clicks_);
    return taken;
}

}  // namespace velkoran::gui
