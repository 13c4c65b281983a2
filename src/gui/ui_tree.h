#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/ui_selector.h"

namespace velkoran::gui {

class UiTree;

// A border box in drawable pixels.
struct UiRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    float width() const { return right - left; }
    float height() const { return bottom - top; }
    bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const UiRect&) const = default;
};

enum class ScrollAlign { start, center, end, nearest };

// One element of the retained interface tree: what the view code declares each frame (tag, id, classes,
// attributes, its rectangle from the layout) and what the logic reads and changes between frames
// (classes, focus, scroll offsets). Elements are owned by their tree; a pointer stays valid until a
// declaration pass ends without the element, so logic that keeps an element across frames keeps its
// `serial` and asks `UiTree::find` again.
class UiElement {
  public:
    UiElement(const UiElement&) = delete;
    UiElement& operator=(const UiElement&) = delete;

    const std::string& tag() const { return tag_; }
    const std::string& id() const { return id_; }
    // The key of an element declared with `UiTree::open_keyed`; empty for any other.
    const std::string& key() const { return key_; }
    // Unique within the tree for its whole life, never reused.
    std::uint64_t serial() const { return serial_; }
    UiTree& tree() const { return *tree_; }
    UiElement* parent() const { return parent_; }
    const std::vector<UiElement*>& children() const { return children_; }

    bool has_class(std::string_view name) const;
    void set_class(std::string_view name, bool on);
    const std::vector<std::string>& classes() const { return classes_; }

    // Null when absent.
    const std::string* attribute(std::string_view name) const;
    bool has_attribute(std::string_view name) const { return attribute(name) != nullptr; }
    // The value, or `fallback` when absent.
    std::string attribute_or(std::string_view name, std::string_view fallback = {}) const;
    void set_attribute(std::string_view name, std::string_view value);
    void remove_attribute(std::string_view name);

    // Border box from the last layout.
    const UiRect& rect() const { return rect_; }
    void set_rect(const UiRect& rect) { rect_ = rect; }

    // The view's verdict for style rules the tree does not know (breakpoints, input-mode rules); the
    // class rules the logic drives are applied on top (see `is_displayed`).
    void set_displayed(bool displayed) { displayed_ = displayed; }
    // Takes part in layout: the view's flag, no class "hidden", a ".screen" or ".settings-section"
    // only while it is ".active".
    bool is_displayed() const;
    // `is_displayed`, and with `include_ancestors` the same for every ancestor.
    bool is_visible(bool include_ancestors) const;

    // Reached by Tab and the arrow keys: button, input, .tile, .save, .setting-row, .browse-list,
    // .segment and .nav-item, except .choice-arrow, .search-clear and .browse-row.
    bool is_tab_stop() const;
    // Takes focus from a click or from `focus`: the tab stops, .browse-row unless .file, .tile-play,
    // and the body (the document itself). Everything else passes a click on to its ancestors.
    bool accepts_focus() const;
    // False when the element does not accept focus.
    bool focus(bool focus_visible);
    bool is_focused() const;

    // The hovered element is this one or lies inside it.
    bool is_hovered() const;
    // Hidden from pointer hit tests together with its subtree (pointer-events none).
    void set_pointer_events(bool on) { pointer_events_ = on; }
    bool pointer_events() const { return pointer_events_; }

    // `other` is this element or lies inside it.
    bool contains(const UiElement* other) const;

    // A scroll container has class "scroll" or was marked so by the view. Offsets are clamped to the
    // content size the view reports; changing them moves the rectangles of every descendant at once,
    // so they stay true until the next layout.
    bool is_scroll_container() const;
    void set_scroll_container(bool on) { scroll_container_ = on; }
    void set_scroll_size(float content_width, float content_height);
    float scroll_width() const { return content_width_; }
    float scroll_height() const { return content_height_; }
    float scroll_left() const { return scroll_left_; }
    float scroll_top() const { return scroll_top_; }
    float max_scroll_left() const;
    float max_scroll_top() const;
    // Answers whether an offset changed.
    bool set_scroll_offset(float left, float top);
    bool scroll_by(float dx, float dy) { return set_scroll_offset(scroll_left_ + dx, scroll_top_ + dy); }

    // Scrolls every scroll container around the element, nearest first, instantly.
    void scroll_into_view(ScrollAlign vertical, ScrollAlign horizontal);
    // Vertically to the container's top (true) or bottom (false), horizontally the least movement.
    void scroll_into_view(bool align_with_top);

    // Descendants only, in document order.
    UiElement* query_selector(std::string_view selector);
    UiElement* query_selector(const UiSelector& selector);
    std::vector<UiElement*> query_selector_all(std::string_view selector);
    void query_selector_all(const UiSelector& selector, std::vector<UiElement*>& out);

    // Only a tree makes elements.
    class Key {
        friend class UiTree;
        Key() = default;
    };
    UiElement(Key, UiTree& tree, std::string_view tag, std::string_view id, std::uint64_t serial);

  private:
    friend class UiTree;

    void move_descendants(float dx, float dy);

    UiTree* tree_;
    std::string tag_;
    std::string id_;
    std::string key_;
    std::uint64_t serial_;
    UiElement* parent_ = nullptr;
    std::vector<UiElement*> children_;
    std::vector<std::string> classes_;
    std::uint32_t class_bits_ = 0;  // the classes and tags the tree's own rules test
    std::vector<std::pair<std::string, std::string>> attributes_;
    UiRect rect_;
    bool displayed_ = true;
    bool pointer_events_ = true;
    bool scroll_container_ = false;
    float content_width_ = 0.0f;
    float content_height_ = 0.0f;
    float scroll_left_ = 0.0f;
    float scroll_top_ = 0.0f;

    // Declaration bookkeeping.
    std::uint64_t pass_ = 0;
    std::vector<UiElement*> previous_children_;
    std::size_t anonymous_cursor_ = 0;
    std::size_t keyed_cursor_ = 0;
    std::size_t pool_index_ = 0;
};

// A click recorded by the pointer processing, for the view to dispatch (to the target and then its
// ancestors). A second click on the same element within 500 ms and 3 dp is marked as a double click.
struct UiClick {
    std::uint64_t target = 0;  // serial of the clicked element
    float x = 0.0f;
    float y = 0.0f;
    bool double_click = false;
};

// The retained tree of one interface document, with the state a document's context keeps: focus, hover,
// the pressed element, touch drags, clicks, dimensions and the dp-ratio.
//
// The view declares the elements each frame between `begin_frame` and `end_frame` with `open`/`close`
// (or `add`), in document order. An element keeps its identity across frames: by id when it has one,
// by its parent and its key when it was declared with a key (`open_keyed`), else by its parent and its
// position among the parent's elements without an id or a key (and its tag). Classes
// given to `open` (separated by spaces) are the markup's and apply when the element is made; later
// changes, by the view or by the logic, stay until changed again. Elements not declared in a pass are removed
// at its end.
class UiTree {
  public:
    UiTree();
    ~UiTree();
    UiTree(const UiTree&) = delete;
    UiTree& operator=(const UiTree&) = delete;

    // The document's root; it is never removed and holds focus when no element does.
    UiElement& body() { return *body_; }
    const UiElement& body() const { return *body_; }

    void begin_frame();
    UiElement& open(std::string_view tag, std::string_view id = {}, std::string_view classes = {});
    // An element without an id that stands for one of many (a game's tile, a row of a folder's listing),
    // of which a view declares only those near the screen: it stays the same element, with its focus and
    // hover, while others before it come and go. A key is unique among its parent's children; an empty
    // one makes an element as `open` does.
    UiElement& open_keyed(std::string_view tag, std::string_view key, std::string_view classes = {});
    void close();
    UiElement& add(std::string_view tag, std::string_view id = {}, std::string_view classes = {});
    void end_frame();

    std::size_t element_count() const { return pool_.size(); }
    UiElement* find(std::uint64_t serial) const;
    UiElement* get_element_by_id(std::string_view id) const;
    // Descendants of the body, in document order.
    UiElement* query_selector(std::string_view selector) { return body_->query_selector(selector); }
    std::vector<UiElement*> query_selector_all(std::string_view selector) {
        return body_->query_selector_all(selector);
    }

    // Drawable size in pixels and the dp-ratio the layout uses.
    void set_dimensions(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    void set_dp_ratio(float ratio) { dp_ratio_ = ratio; }
    float dp_ratio() const { return dp_ratio_; }

    // The body when no element has focus.
    UiElement* focused() const { return focused_; }
    // Focus on an element other than the body.
    bool has_real_focus() const { return focused_ != nullptr && focused_ != body_; }
    bool focus_visible() const { return focus_visible_; }
    UiElement* hovered() const { return hovered_; }
    UiElement* pressed() const { return pressed_; }

    // The topmost displayed element under the point: later in document order wins, scroll containers
    // clip their content, elements without pointer events are passed over. Null over nothing.
    UiElement* element_at(float x, float y) const;

    // Mouse input, in drawable pixels; `time_ms` is the event's tick count.
    void process_mouse_move(float x, float y);
    void process_mouse_leave();
    // The left button: a press focuses the nearest element around the target that accepts focus (else
    // the body); the release clicks the innermost element holding both the pressed and the released
    // element, as browsers do.
    void process_mouse_down(float x, float y);
    void process_mouse_up(float x, float y, std::uint32_t time_ms);
    // Scrolls the innermost scroll container under the point that can still move that way.
    void process_mouse_wheel(float x, float y, float dx_px, float dy_px);

    // One touch at a time, as press, drag and release: a drag scrolls the scroll container under the
    // start point and cancels the click; a touch without a drag clicks where it ends. Other fingers
    // are ignored.
    void process_touch_start(std::int64_t finger, float x, float y);
    void process_touch_move(std::int64_t finger, float x, float y);
    void process_touch_end(std::int64_t finger, float x, float y, std::uint32_t time_ms);
    void process_touch_cancel(std::int64_t finger, float x, float y);

    // The clicks since the last call, oldest first.
    std::vector<UiClick> take_clicks();

  private:
    friend class UiElement;

    UiElement& create(std::string_view tag, std::string_view id, std::string_view classes);
    UiElement* reuse(UiElement& parent, std::string_view tag, std::string_view id);
    UiElement* reuse_keyed(UiElement& parent, std::string_view tag, std::string_view key);
    UiElement& enter(UiElement& parent, UiElement& element);
    void start_children(UiElement& element);
    void destroy(UiElement* element);
    void press(float x, float y);
    void release(float x, float y, std::uint32_t time_ms);

    std::vector<std::unique_ptr<UiElement>> pool_;
    UiElement* body_ = nullptr;
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, UiElement*, StringHash, std::equal_to<>> ids_;
    std::unordered_map<std::uint64_t, UiElement*> serials_;
    std::vector<UiElement*> open_stack_;
    std::uint64_t pass_ = 1;
    std::uint64_t next_serial_ = 1;

    int width_ = 0;
    int height_ = 0;
    float dp_ratio_ = 1.0f;

    UiElement* focused_ = nullptr;
    bool focus_visible_ = false;
    UiElement* hovered_ = nullptr;
    UiElement* pressed_ = nullptr;
    std::vector<UiClick> clicks_;
    std::uint64_t last_click_target_ = 0;
    std::uint32_t last_click_ms_ = 0;
    float last_click_x_ = 0.0f;
    float last_click_y_ = 0.0f;

    bool touch_active_ = false;
    bool touch_dragged_ = false;
    std::int64_t touch_finger_ = 0;
    float touch_x_ = 0.0f;
    float touch_y_ = 0.0f;
    std::uint64_t touch_scroller_ = 0;  // serial of the scroll container under the touch start
};

}  // namespace velkoran::gui
