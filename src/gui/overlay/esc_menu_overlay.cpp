#include "gui/overlay/esc_menu_overlay.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "backends/input/input_backend.h"
#include "gui/components.h"
#include "gui/focus_nav.h"
#include "gui/gui_host.h"
#include "gui/input_mode.h"
#include "gui/overlay/esc_menu_view.h"
#include "gui/tween.h"
#include "gui/ui_tree.h"
#include "platform/log.h"
#include "platform/system_backend.h"

namespace velkoran::gui {

namespace {

constexpr const char* kContextName = "esc-overlay";
// The look for OpenGL ES devices: light mode and its scale limits.
constexpr std::int32_t kLitePlatform = 3;

// The button in the window's top-right corner that opens the menu without keys: its size and its margin
// from the window's edges, the reach around the corner where a resting pointer brings it up, and how long
// it stays after a touch there (a finger does not rest).
constexpr float kCornerButtonDp = 48.0f;
constexpr float kCornerMarginDp = 8.0f;
constexpr float kCornerReachDp = 112.0f;
constexpr std::uint64_t kCornerAfterTouchMs = 4000;
constexpr std::string_view kCornerIcon = "launcher/icons/pause.svg";

// The arrow's direction for the focus, or -1 for any other key.
std::int32_t arrow_direction(std::int32_t key) {
    switch (key) {
        case Key::Up:
            return FocusNav::up;
        case Key::Down:
            return FocusNav::down;
        case Key::Left:
            return FocusNav::left;
        case Key::Right:
            return FocusNav::right;
        default:
            return -1;
    }
}

bool presses(std::int32_t key) {
    return key == Key::Return || key == Key::KeypadEnter || key == Key::Space;
}

// The input mode a press stands for; -1 for a release, a move or an axis, which a resting hand or a
// drifting stick sends as well.
std::int32_t pressed_with(const InputEvent& event) {
    switch (event.type) {
        case InputEventType::KeyDown:
            return InputMode::keys;
        case InputEventType::PadButtonDown:
            return InputMode::pad;
        case InputEventType::ButtonDown:
            return event.from_touch ? InputMode::touch : InputMode::mouse;
        case InputEventType::FingerDown:
            return InputMode::touch;
        default:
            return -1;
    }
}

}  // namespace

class EscMenuOverlay::Impl {
  public:
    Impl(Backend& backend_bundle, GuiHost* gui_host, MeasureDisplay measure_window)
        : backend(backend_bundle), host(gui_host), measure(std::move(measure_window)) {}

    // A click that landed on `target` or inside it reaches the button around it.
    void process_click(const UiElement& target);

    void compute_sizes(GraphicsBackend& graphics);
    void update_dp_ratio();
    // Opened by its keys the menu goes on with the keys; by the pointer, with the pointer.
    void set_open(bool shown, GraphicsBackend& graphics, bool by_keys = true);
    // The corner button's rectangle and the reach that brings it up, in context pixels.
    UiRect corner_button() const;
    bool in_corner_reach(float x, float y) const;
    // Whether the corner button is to be on screen now.
    bool corner_wanted(std::uint64_t now_ms) const {
        return !open && (corner_hovered || now_ms < corner_touch_until_ms);
    }
    // A pointer event while the menu is closed: true when the corner button takes it from the game.
    bool corner_event(const InputEvent& event);
    void paint_corner(GraphicsBackend& graphics);
    void lay_out() { view.layout(document, context_w, context_h, dp_ratio); }
    // A point on the game's canvas (as input events give it), in context pixels.
    void to_context(std::int32_t canvas_x, std::int32_t canvas_y, float* x, float* y);
    // The menu opening: what lies under the pointer now is what is hovered, not what was when it closed.
    void hover_pointer();
    // A key of the open menu: arrows and Tab move the focus over the buttons, Enter and Space press the
    // one in focus, as in the launcher.
    void on_menu_key(const InputEvent& event);
    // Start or Guide opens and closes the menu; while it is open the D-pad moves the focus, A presses and
    // B closes, as the arrow keys, Enter and Escape do. True when the event was the menu's.
    bool on_pad(const InputEvent& event);
    // Keys show the focus ring and let go of the hover look; the pointer moving hides the ring again.
    void set_keys_mode(bool on);
    double now_s() const {
        return backend.input != nullptr ? static_cast<double>(backend.input->ticks_ms()) / 1000.0 : 0.0;
    }

    Backend& backend;
    GuiHost* host;
    bool disabled = false;
    GuiContext* context = nullptr;
    UiTree document;
    bool open = false;
    bool cursor_was_visible = false;
    bool ctrl_held = false;
    bool shift_held = false;  // either Shift key: Tab goes back
    bool keys_mode = false;
    bool opened_by_pad = false;
    std::int32_t last_input_mode = -1;
    bool leave = false;
    bool quit = false;
    std::int32_t theme = 0;
    float dp_ratio = 0.0f;
    std::function<void()> game_menu_action;
    bool resume_clicked = false;
    bool game_menu_clicked = false;
    bool launcher_clicked = false;
    bool quit_clicked = false;
    std::int32_t context_w = 0;
    std::int32_t context_h = 0;
    std::int32_t window_w = 0;
    std::int32_t window_h = 0;

    MeasureDisplay measure;
    EscMenuView view;
    // Where the pointer was last, in context pixels: a button release happens there.
    float pointer_x = 0.0f;
    float pointer_y = 0.0f;
    // Where the game last saw the pointer, on its canvas, while the menu was closed.
    bool pointer_seen = false;
    std::int32_t canvas_pointer_x = 0;
    std::int32_t canvas_pointer_y = 0;
    // The corner button: brought up by a mouse pointer in its reach or for a while after a touch there;
    // only once drawn does it take a press, and then the release that goes with it.
    bool corner_hovered = false;
    std::uint64_t corner_touch_until_ms = 0;
    bool corner_drawn = false;
    bool corner_pressed = false;
    // The look the corner button was last drawn with, hovered and pressed: a change is a new picture.
    bool corner_drawn_hovered = false;
    bool corner_drawn_pressed = false;
    Tween corner_hover;
};

UiRect EscMenuOverlay::Impl::corner_button() const {
    const float dp = dp_ratio > 0.0f ? dp_ratio : 1.0f;
    const float right = std::round(static_cast<float>(context_w) - kCornerMarginDp * dp);
    const float top = std::round(kCornerMarginDp * dp);
    const float size = std::round(kCornerButtonDp * dp);
    return {right - size, top, right, top + size};
}

bool EscMenuOverlay::Impl::in_corner_reach(float x, float y) const {
    const float dp = dp_ratio > 0.0f ? dp_ratio : 1.0f;
    return x >= static_cast<float>(context_w) - kCornerReachDp * dp && x < static_cast<float>(context_w) &&
           y >= 0.0f && y < kCornerReachDp * dp;
}

bool EscMenuOverlay::Impl::corner_event(const InputEvent& event) {
    if (event.type == InputEventType::Leave) {
        corner_hovered = false;
        return false;
    }
    const bool left = event.button == MouseButton::Left;
    if (event.type == InputEventType::ButtonUp && left && corner_pressed) {
        corner_pressed = false;
        float x = 0.0f;
        float y = 0.0f;
        to_context(event.x, event.y, &x, &y);
        // Let go off the button: nothing opens, and the game never saw the press either.
        if (corner_button().contains(x, y) && backend.graphics != nullptr)
            set_open(true, *backend.graphics, false);
        return true;
    }
    if (event.type != InputEventType::Move && event.type != InputEventType::ButtonDown) return false;
    float x = 0.0f;
    float y = 0.0f;
    to_context(event.x, event.y, &x, &y);
    if (event.type == InputEventType::ButtonDown && left && corner_drawn && corner_button().contains(x, y)) {
        corner_pressed = true;
        return true;
    }
    const bool near = in_corner_reach(x, y);
    if (event.from_touch) {
        if (near)
            corner_touch_until_ms =
                backend.input != nullptr ? backend.input->ticks_ms() + kCornerAfterTouchMs : 0;
    } else {
        corner_hovered = near;
    }
    return false;
}

void EscMenuOverlay::Impl::paint_corner(GraphicsBackend& graphics) {
    const std::uint64_t now_ms = backend.input != nullptr ? backend.input->ticks_ms() : 0;
    const bool wanted = corner_wanted(now_ms);
    corner_drawn = wanted;
    // The window may have changed size since the menu was last open: the corner is taken from this frame.
    compute_sizes(graphics);
    if (!wanted) return;
    graphics.prepare_overlay();
    context->set_dimensions(context_w, context_h);
    update_dp_ratio();
    Painter& painter = context->begin_frame(now_s());
    const UiRect rect = corner_button();
    float x = 0.0f;
    float y = 0.0f;
    to_context(canvas_pointer_x, canvas_pointer_y, &x, &y);
    Interaction state;
    state.hovered = corner_hovered && rect.contains(x, y);
    state.pressed = corner_pressed;
    corner_hover.set(state.hovered ? 1.0f : 0.0f, now_s(), painter.theme().t_fast_s);
    state.hover_amount = corner_hover.value(now_s());
    state.press_amount = state.pressed ? 1.0f : 0.0f;
    corner_drawn_hovered = state.hovered;
    corner_drawn_pressed = state.pressed;
    ButtonSpec spec;
    spec.kind = ButtonKind::secondary;
    spec.shape = ButtonShape::icon;
    spec.icon = kCornerIcon;
    paint_button(painter, rect, spec, state);
    context->render();
}

void EscMenuOverlay::Impl::process_click(const UiElement& target) {
    for (const UiElement* element = &target; element != nullptr; element = element->parent()) {
        const std::string& id = element->id();
        if (id == "resume") {
            resume_clicked = true;
        } else if (id == "game-menu") {
            game_menu_clicked = true;
        } else if (id == "launcher") {
            launcher_clicked = true;
        } else if (id == "quit") {
            quit_clicked = true;
        } else {
            continue;
        }
        return;
    }
}

void EscMenuOverlay::Impl::compute_sizes(GraphicsBackend& graphics) {
    int logical_w = 0;
    int logical_h = 0;
    int output_w = 0;
    int output_h = 0;
    graphics.logical_size(&logical_w, &logical_h);
    graphics.output_size(&output_w, &output_h);
    if (output_w > 0 && output_h > 0) {
        context_w = output_w;
        context_h = output_h;
    } else if (logical_w > 0 && logical_h > 0) {
        context_w = logical_w;
        context_h = logical_h;
    } else {
        context_w = 800;
        context_h = 600;
    }
    window_w = logical_w > 0 && logical_h > 0 ? logical_w : context_w;
    window_h = logical_w > 0 && logical_h > 0 ? logical_h : context_h;
}

void EscMenuOverlay::Impl::update_dp_ratio() {
    if (context == nullptr) return;
    const UiScaleLimits limits =
        ui_scale_limits(backend.system != nullptr ? backend.system->platform_kind() : 0);
    const DisplayMetrics metrics = measure ? measure(host->window()) : DisplayMetrics{};
    const float ratio = metrics.dp_ratio(limits, 1.0f);
    if (ratio == dp_ratio) return;
    dp_ratio = ratio;
    context->set_dp_ratio(ratio);
}

void EscMenuOverlay::Impl::set_open(bool shown, GraphicsBackend& graphics, bool by_keys) {
    if (shown == open) return;
    open = shown;
    opened_by_pad = false;
    // The button goes with the menu opening or closing; it comes again as a pointer or a touch brings it.
    corner_pressed = false;
    corner_hovered = false;
    corner_touch_until_ms = 0;
    corner_drawn = false;
    if (shown) {
        // The game usually hides the system pointer; the menu needs it.
        cursor_was_visible = graphics.cursor_visible();
        graphics.show_cursor(true);
        compute_sizes(graphics);
        lay_out();
        keys_mode = false;
        hover_pointer();
        // Opened by its keys, the menu goes on with the keys: "Продолжить" in focus with its ring, so
        // Enter goes back to the game. What the pointer rests on stays lit; the pointer moving takes over
        // as anywhere else.
        keys_mode = by_keys;
        FocusNav::focus(document.get_element_by_id("resume"));
    } else {
        graphics.show_cursor(cursor_was_visible);
        // The next opening starts with no button in focus.
        document.body().focus(false);
    }
}

void EscMenuOverlay::Impl::on_menu_key(const InputEvent& event) {
    UiElement* body = &document.body();
    UiElement* focused = document.has_real_focus() ? document.focused() : nullptr;
    const std::int32_t direction = arrow_direction(event.key);
    if (direction >= 0) {
        set_keys_mode(true);
        // Up from the first button reaches the last and Down from the last the first, as Tab does.
        if (!FocusNav::move(body, focused, direction) && focused != nullptr &&
            (direction == FocusNav::up || direction == FocusNav::down))
            FocusNav::tab(body, focused, direction == FocusNav::down);
    } else if (event.key == Key::Tab) {
        set_keys_mode(true);
        FocusNav::tab(body, focused, !shift_held);
    } else if (presses(event.key) && !event.repeat) {
        set_keys_mode(true);
        if (focused != nullptr) process_click(*focused);
    }
}

bool EscMenuOverlay::Impl::on_pad(const InputEvent& event) {
    GraphicsBackend* graphics = backend.graphics.get();
    const bool down = event.type == InputEventType::PadButtonDown;
    const bool toggle = event.pad_control == PadButton::Start || event.pad_control == PadButton::Guide;
    if (event.type != InputEventType::PadAxis && toggle) {
        if (down && graphics != nullptr) {
            set_open(!open, *graphics);
            if (open) set_keys_mode(true);
            opened_by_pad = open;
        }
        return true;
    }
    // A release goes on to the game, which lets go of only what it saw pressed.
    if (!open || !down) return false;
    InputEvent key{};
    key.type = InputEventType::KeyDown;
    switch (event.pad_control) {
        case PadButton::DpadUp:
            key.key = Key::Up;
            break;
        case PadButton::DpadDown:
            key.key = Key::Down;
            break;
        case PadButton::DpadLeft:
            key.key = Key::Left;
            break;
        case PadButton::DpadRight:
            key.key = Key::Right;
            break;
        case PadButton::A:
            key.key = Key::Return;
            key.character = 13;
            break;
        case PadButton::B:
            if (graphics != nullptr) set_open(false, *graphics);
            return true;
        default:
            return true;
    }
    on_menu_key(key);
    return true;
}

void EscMenuOverlay::Impl::set_keys_mode(bool on) {
    if (on == keys_mode) return;
    keys_mode = on;
    if (on) document.process_mouse_leave();
}

void EscMenuOverlay::Impl::hover_pointer() {
    if (!pointer_seen || keys_mode) {
        document.process_mouse_leave();
        return;
    }
    to_context(canvas_pointer_x, canvas_pointer_y, &pointer_x, &pointer_y);
    if (context != nullptr) context->pointer_move(pointer_x, pointer_y);
    document.process_mouse_move(pointer_x, pointer_y);
}

void EscMenuOverlay::Impl::to_context(std::int32_t canvas_x, std::int32_t canvas_y, float* x, float* y) {
    std::int64_t px = canvas_x;
    std::int64_t py = canvas_y;
    if (window_w > 0 && window_h > 0) {
        // The canvas fills the context unless it is letterboxed; then the pointer is placed where the
        // canvas is shown.
        Rect canvas = backend.graphics != nullptr ? backend.graphics->canvas_viewport() : Rect{};
        if (canvas.w <= 0 || canvas.h <= 0) canvas = Rect{0, 0, context_w, context_h};
        px = canvas.x + px * canvas.w / window_w;
        py = canvas.y + py * canvas.h / window_h;
    }
    *x = static_cast<float>(px);
    *y = static_cast<float>(py);
}

EscMenuOverlay::EscMenuOverlay(Backend& backend, GuiHost* host, MeasureDisplay measure)
    : impl_(std::make_unique<Impl>(backend, host, std::move(measure))) {}

EscMenuOverlay::~EscMenuOverlay() {
    if (impl_->host != nullptr) impl_->host->remove_context(impl_->context);
    impl_->context = nullptr;
}

void EscMenuOverlay::attach(GraphicsBackend& graphics) {
    Impl& m = *impl_;
    m.disabled = false;
    m.open = false;
    m.last_input_mode = -1;
    m.pointer_seen = false;
    m.ctrl_held = false;
    m.shift_held = false;
    m.leave = false;
    m.quit = false;
    m.resume_clicked = false;
    m.game_menu_clicked = false;
    m.launcher_clicked = false;
    m.quit_clicked = false;
    m.corner_hovered = false;
    m.corner_touch_until_ms = 0;
    m.corner_drawn = false;
    m.corner_pressed = false;
    // A button the last game's menu left in focus (its "В лаунчер") is not pressed by the next game's Enter.
    m.document.body().focus(false);
    m.compute_sizes(graphics);

    if (m.host == nullptr || !m.host->ok()) {
        log(LogLevel::Warning, "%s", "esc-overlay: GuiHost не поднялся — меню-пауза отключено");
        m.disabled = true;
        return;
    }
    // Attached again without a detach: the earlier context goes, or it would linger until the end.
    m.host->remove_context(m.context);
    m.context = m.host->create_context(kContextName, m.context_w, m.context_h);
    if (m.context == nullptr) {
        log(LogLevel::Warning, "%s",
            "esc-overlay: контекст на общем core не создался — меню-пауза отключено");
        m.disabled = true;
        return;
    }

    m.dp_ratio = 0.0f;
    m.context->set_theme(m.theme == 1 ? ThemeKind::light : ThemeKind::dark);
    m.update_dp_ratio();
    const std::int32_t platform = m.backend.system != nullptr ? m.backend.system->platform_kind() : 0;
    m.context->set_lite(platform == kLitePlatform);
    m.document.body().set_class("lite", platform == kLitePlatform);
    // The buttons are in place for a click that comes before the first frame.
    m.lay_out();
    // A frame with nothing in it builds the fonts of this scale now, while the game starts, rather than
    // when the menu first opens.
    m.context->begin_frame(m.now_s());
    m.context->render();

    const char* name = m.backend.system != nullptr ? m.backend.system->platform_name() : nullptr;
    log(LogLevel::Info, "esc-overlay: готово на %s (%dx%d) — Ctrl+F5 открывает меню-паузу",
        name != nullptr ? name : "", m.context_w, m.context_h);
}

bool EscMenuOverlay::event(const InputEvent& event) {
    Impl& m = *impl_;
    if (const std::int32_t mode = pressed_with(event); mode >= 0) m.last_input_mode = mode;
    if (m.disabled || m.context == nullptr) return false;
    const bool key_down = event.type == InputEventType::KeyDown;
    const bool key_up = event.type == InputEventType::KeyUp;
    if ((key_down || key_up) && (event.key == Key::LeftCtrl || event.key == Key::RightCtrl)) {
        // One flag for both keys: releasing either clears it.
        m.ctrl_held = key_down;
        return false;
    }
    if ((key_down || key_up) && (event.key == Key::LeftShift || event.key == Key::RightShift))
        m.shift_held = key_down;
    GraphicsBackend* graphics = m.backend.graphics.get();
    if (event.type == InputEventType::PadButtonDown || event.type == InputEventType::PadButtonUp ||
        event.type == InputEventType::PadAxis) {
        return m.on_pad(event);
    }
    if (key_down) {
        if (event.key == Key::F5 && m.ctrl_held && !event.repeat) {
            if (graphics != nullptr) m.set_open(!m.open, *graphics);
            return true;
        }
        if (!m.open) return false;
        if (event.key == Key::Escape && !event.repeat && graphics != nullptr) {
            m.set_open(false, *graphics);
        } else {
            m.on_menu_key(event);
        }
        return true;
    }
    const bool pointer = event.type == InputEventType::Move || event.type == InputEventType::ButtonDown ||
                         event.type == InputEventType::ButtonUp;
    if (!m.open && m.corner_event(event)) return true;
    if (pointer) {
        // A pointer that moves (not one that only reports where it rests) or presses takes over from keys.
        const bool moved = event.x != m.canvas_pointer_x || event.y != m.canvas_pointer_y || !m.pointer_seen;
        if (m.open &&
            (event.type == InputEventType::ButtonDown || (event.type == InputEventType::Move && moved)))
            m.set_keys_mode(false);
        m.pointer_seen = true;
        m.canvas_pointer_x = event.x;
        m.canvas_pointer_y = event.y;
    }
    if (event.type == InputEventType::Quit || !m.open) return false;

    const int button = event.button == MouseButton::Right ? 1 : (event.button == MouseButton::Middle ? 2 : 0);
    switch (event.type) {
        case InputEventType::Move:
            m.to_context(event.x, event.y, &m.pointer_x, &m.pointer_y);
            m.context->pointer_move(m.pointer_x, m.pointer_y);
            // A pointer resting under the keys hovers nothing.
            if (!m.keys_mode) m.document.process_mouse_move(m.pointer_x, m.pointer_y);
            break;
        case InputEventType::ButtonDown:
            m.to_context(event.x, event.y, &m.pointer_x, &m.pointer_y);
            m.context->pointer_move(m.pointer_x, m.pointer_y);
            m.document.process_mouse_move(m.pointer_x, m.pointer_y);
            m.context->pointer_button(button, true);
            // Only the main button presses and clicks elements.
            if (button == 0) m.document.process_mouse_down(m.pointer_x, m.pointer_y);
            break;
        case InputEventType::ButtonUp:
            m.context->pointer_button(button, false);
            if (button != 0) break;
            m.document.process_mouse_up(m.pointer_x, m.pointer_y,
                                        static_cast<std::uint32_t>(m.now_s() * 1000.0));
            for (const UiClick& click : m.document.take_clicks()) {
                if (const UiElement* target = m.document.find(click.target)) m.process_click(*target);
            }
            break;
        default:
            // Key releases and touches are taken without reaching the menu.
            break;
    }
    return true;
}

void EscMenuOverlay::render(GraphicsBackend& graphics) {
    Impl& m = *impl_;
    if (m.disabled || m.context == nullptr) return;

    if (std::exchange(m.resume_clicked, false) && m.open) m.set_open(false, graphics);
    if (std::exchange(m.game_menu_clicked, false)) {
        if (m.open) m.set_open(false, graphics);
        if (m.game_menu_action) m.game_menu_action();
    }
    if (std::exchange(m.launcher_clicked, false)) {
        m.leave = true;
        m.quit = false;
    }
    if (std::exchange(m.quit_clicked, false)) {
        m.leave = true;
        m.quit = true;
    }
    if (!m.open) {
        m.paint_corner(graphics);
        return;
    }

    graphics.prepare_overlay();
    m.compute_sizes(graphics);
    m.context->set_dimensions(m.context_w, m.context_h);
    m.update_dp_ratio();
    Painter& painter = m.context->begin_frame(m.now_s());
    painter.set_focus_visible(m.keys_mode);
    m.view.measure(painter);
    m.lay_out();
    m.view.paint(painter, m.document, hint());
    m.context->render();
}

std::string_view EscMenuOverlay::hint() const {
    const Impl& m = *impl_;
    if (!m.opened_by_pad) return kEscMenuHint;
    const bool swapped = m.backend.input != nullptr && m.backend.input->pad_settings().swap_ab;
    return swapped ? kEscMenuSwappedPadHint : kEscMenuPadHint;
}

bool EscMenuOverlay::paused() {
    return impl_->open && !impl_->disabled;
}

bool EscMenuOverlay::wants_frame() {
    if (paused()) return true;
    Impl& m = *impl_;
    if (m.disabled) return false;
    const std::uint64_t now_ms = m.backend.input != nullptr ? m.backend.input->ticks_ms() : 0;
    const bool wanted = m.corner_wanted(now_ms);
    if (wanted != m.corner_drawn) return true;
    if (!wanted) return false;
    float x = 0.0f;
    float y = 0.0f;
    m.to_context(m.canvas_pointer_x, m.canvas_pointer_y, &x, &y);
    const bool hovered = m.corner_hovered && m.corner_button().contains(x, y);
    return hovered != m.corner_drawn_hovered || m.corner_pressed != m.corner_drawn_pressed ||
           m.corner_hover.running(m.now_s());
}

bool EscMenuOverlay::leave_requested() {
    return impl_->leave;
}

void EscMenuOverlay::detach() {
    Impl& m = *impl_;
    if (m.host != nullptr) m.host->remove_context(m.context);
    m.context = nullptr;
    // The action belongs to the game engine that is ending; a later game that gives none must not
    // reach into this one.
    m.game_menu_action = nullptr;
}

void EscMenuOverlay::set_game_menu_action(std::function<void()> action) {
    impl_->game_menu_action = std::move(action);
}

bool EscMenuOverlay::quit_requested() const {
    return impl_->quit;
}

std::int32_t EscMenuOverlay::take_last_input_mode() {
    return std::exchange(impl_->last_input_mode, -1);
}

void EscMenuOverlay::set_theme(std::int32_t theme) {
    impl_->theme = theme;
    if (impl_->context != nullptr) impl_->context->set_theme(theme == 1 ? ThemeKind::light : ThemeKind::dark);
}

bool EscMenuOverlay::open() const {
    return impl_->open;
}

bool EscMenuOverlay::corner_button_drawn() const {
    return impl_->corner_drawn;
}

UiRect EscMenuOverlay::corner_button() const {
    return impl_->corner_button();
}

bool EscMenuOverlay::disabled() const {
    return impl_->disabled;
}

GuiContext* EscMenuOverlay::context() const {
    return impl_->context;
}

const UiTree& EscMenuOverlay::tree() const {
    return impl_->document;
}

WindowSize EscMenuOverlay::context_size() const {
    return {impl_->context_w, impl_->context_h};
}

WindowSize EscMenuOverlay::window_size() const {
    return {impl_->window_w, impl_->window_h};
}

float EscMenuOverlay::dp_ratio() const {
    return impl_->dp_ratio;
}

}  // namespace velkoran::gui
