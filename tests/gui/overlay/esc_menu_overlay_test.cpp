#include "gui/overlay/esc_menu_overlay.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/bootstrap.h"
#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "backends/input/input_backend.h"
#include "contracts/cli_options.h"
#include "contracts/engine_registry.h"
#include "format_writers/tamrel_demo_game.h"
#include "format_writers/vrlenk_demo_game.h"
#include "gui/gui_gl_fixture.h"
#include "gui/gui_host.h"
#include "gui/overlay/esc_menu_view.h"
#include "gui/ui_tree.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/system_backend.h"
#include "support/deadline.h"
#include "support/fake_game.h"
#include "support/fake_graphics_backend.h"
#include "support/file_damage.h"
#include "support/log_recorder.h"
#include "support/pause_menu_input.h"
#include "support/png_file.h"
#include "support/scripted_input_backend.h"
#include "support/sdl_events.h"
#include "support/temp_dir.h"
#include "support/vrlenk_log_capture.h"

namespace velkoran::gui {
namespace {

using test::argb;
using test::blended;
using test::distance;
using velkoran::test::canvas_point;
using velkoran::test::FakeGameRecord;
using velkoran::test::FakeGraphicsBackend;
using velkoran::test::FakeLoop;
using velkoran::test::push_click;
using velkoran::test::rect_of;
using velkoran::test::ScriptedInputBackend;
namespace input = velkoran::test::input;

constexpr const char* kDisabledWarning = "esc-overlay: GuiHost не поднялся — меню-пауза отключено";

// The system backend of a platform with another number: 3 is the look for OpenGL ES devices.
class PlatformSystem final : public SystemBackend {
  public:
    explicit PlatformSystem(std::int32_t kind) : kind_(kind) {}
    bool is_available() const override { return true; }
    const char* platform_name() const override { return kind_ == 3 ? "android" : "linux"; }
    std::string getenv(const char*) const override { return {}; }
    std::uint64_t ticks_ms() const override { return 0; }
    std::filesystem::path saves_dir() const override { return {}; }
    std::filesystem::path config_dir() const override { return {}; }
    std::filesystem::path settings_dir() const override { return {}; }
    std::filesystem::path cache_dir() const override { return {}; }
    std::uint64_t resident_memory_bytes() const override { return 0; }
    void init() override {}
    void shutdown() override {}
    std::int32_t platform_kind() const override { return kind_; }

  private:
    std::int32_t kind_;
};

// --- The logic, over a fake graphics backend and a real GUI host ---------------------------------------

class EscMenuOverlayTest : public test::GuiGlTest {
  protected:
    void SetUp() override {
        GuiGlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        backend_ = std::make_unique<Backend>();
        auto input = std::make_unique<ScriptedInputBackend>();
        input_ = input.get();
        backend_->input = std::move(input);
        auto graphics = std::make_unique<FakeGraphicsBackend>();
        graphics_ = graphics.get();
        backend_->graphics = std::move(graphics);
        graphics_->cursor_shown = false;  // the game hides the system pointer
        metrics_ = DisplayMetrics{800, 600, 800, 600, 0.0f, 0, 0};
        // The launcher's context keeps the fonts of its scale built between games.
        host_->fonts().pin_ratio(1.0f);
        overlay_ = std::make_unique<EscMenuOverlay>(*backend_, host_.get(),
                                                    [this](SDL_Window*) { return metrics_; });
    }

    void TearDown() override {
        overlay_.reset();
        backend_.reset();
        GuiGlTest::TearDown();
    }

    // What a game engine does before its loop: the action, then the attach.
    void start_game() {
        overlay_->set_game_menu_action([this] { ++menu_actions_; });
        overlay_->attach(*graphics_);
    }

    // Hands the events over as a loop does; answers what each one's hook said.
    std::vector<bool> offer(std::initializer_list<InputEvent> events) {
        std::vector<bool> consumed;
        for (const InputEvent& event : events)
            consumed.push_back(overlay_->event(event));
        return consumed;
    }

    void ctrl_f5() {
        offer({input::key_down(Key::LeftCtrl), input::key_down(Key::F5), input::key_up(Key::F5),
               input::key_up(Key::LeftCtrl)});
    }

    void click(const UiRect& r) {
        const auto [x, y] = canvas_point(*overlay_, r);
        const std::vector<bool> taken = offer({input::pointer(InputEventType::Move, x, y),
                                               input::pointer(InputEventType::ButtonDown, x, y),
                                               input::pointer(InputEventType::ButtonUp, x, y)});
        EXPECT_EQ(taken, (std::vector<bool>{true, true, true}));
    }

    void render() { overlay_->render(*graphics_); }

    std::unique_ptr<Backend> backend_;
    ScriptedInputBackend* input_ = nullptr;
    FakeGraphicsBackend* graphics_ = nullptr;
    DisplayMetrics metrics_;
    std::unique_ptr<EscMenuOverlay> overlay_;
    int menu_actions_ = 0;
};

TEST_F(EscMenuOverlayTest, KeysOpenAndCloseTheMenuWhichTakesEveryKeyAndPointerEventWhileOpen) {
    struct Step {
        InputEvent event;
        bool consumed;
        bool open_after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    using input::key_down;
    using input::key_up;
    const auto pointer = [](std::int32_t type, std::int32_t button = MouseButton::Left) {
        return input::pointer(type, 40, 30, button);
    };
    const auto finger = [](std::int32_t type) {
        InputEvent event;
        event.type = type;
        event.finger_id = 3;
        return event;
    };
    const Case cases[] = {
        {"Ctrl+F5 toggles with either Ctrl; Ctrl itself always reaches the game",
         {{key_down(Key::LeftCtrl), false, false},
          {key_down(Key::F5), true, true},
          {key_up(Key::F5), true, true},
          {key_up(Key::LeftCtrl), false, true},
          {key_down(Key::RightCtrl), false, true},
          {key_down(Key::F5), true, false},
          {key_up(Key::F5), false, false},
          {key_up(Key::RightCtrl), false, false}}},
        {"F5 alone and a repeated Ctrl+F5 never toggle: passed on while closed, swallowed while open",
         {{key_down(Key::F5), false, false},
          {key_down(Key::LeftCtrl), false, false},
          {key_down(Key::F5, true), false, false},
          {key_down(Key::F5), true, true},
          {key_down(Key::F5, true), true, true},
          {key_up(Key::LeftCtrl), false, true},
          {key_down(Key::F5), true, true}}},
        {"Escape closes; a repeated Escape and every other key are swallowed while open",
         {{key_down(Key::LeftCtrl), false, false},
          {key_down(Key::F5), true, true},
          {key_up(Key::LeftCtrl), false, true},
          {key_down(Key::Escape, true), true, true},
          {key_down(Key::A), true, true},
          {key_up(Key::A), true, true},
          {key_down(Key::Escape), true, false},
          {key_down(Key::Escape), false, false},
          {key_down(Key::A), false, false},
          {key_up(Key::A), false, false}}},
        {"pointer and touch are taken only while open; a quit event always reaches the game",
         {{pointer(InputEventType::Move), false, false},
          {pointer(InputEventType::ButtonDown), false, false},
          {pointer(InputEventType::ButtonUp), false, false},
          {finger(InputEventType::FingerDown), false, false},
          {input::quit(), false, false},
          {key_down(Key::LeftCtrl), false, false},
          {key_down(Key::F5), true, true},
          {pointer(InputEventType::Move), true, true},
          {pointer(InputEventType::ButtonDown, MouseButton::Right), true, true},
          {pointer(InputEventType::ButtonUp, MouseButton::Right), true, true},
          {pointer(InputEventType::ButtonDown), true, true},
          {pointer(InputEventType::ButtonUp), true, true},
          {finger(InputEventType::FingerDown), true, true},
          {finger(InputEventType::FingerUp), true, true},
          {input::quit(), false, true}}},
        {"left Ctrl down, right Ctrl down, right Ctrl up, F5: one flag for both keys, so not opened",
         {{key_down(Key::LeftCtrl), false, false},
          {key_down(Key::RightCtrl), false, false},
          {key_up(Key::RightCtrl), false, false},
          {key_down(Key::F5), false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graphics_->cursor_shown = false;
        start_game();
        ASSERT_TRUE(overlay_->context() != nullptr);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << " (type " << step.event.type << ", key "
                                            << step.event.key << ")");
            EXPECT_EQ(overlay_->event(step.event), step.consumed);
            EXPECT_EQ(overlay_->open(), step.open_after);
            EXPECT_EQ(overlay_->paused(), step.open_after);
            // The game had hidden the pointer: shown while the menu is open, hidden again after.
            EXPECT_EQ(graphics_->cursor_shown, step.open_after);
        }
        EXPECT_FALSE(overlay_->leave_requested());
        overlay_->detach();
        EXPECT_EQ(overlay_->event(key_down(Key::LeftCtrl)), false) << "no context after detach";
    }
}

// The panel's hint names what closes the menu: the keys, or the controller's buttons when a controller's
// Start or Guide opened it (its back button A where the player swapped A and B); the next opening by keys
// names the keys again.
TEST_F(EscMenuOverlayTest, TheHintNamesTheButtonsOfWhatOpenedTheMenu) {
    constexpr std::int32_t kByKeys = -1;
    struct Case {
        const char* name;
        std::int32_t pad_button;
        bool swap_ab;
        std::string_view hint;
    };
    const Case cases[] = {
        {"Ctrl+F5", kByKeys, false, kEscMenuHint},
        {"Start", PadButton::Start, false, kEscMenuPadHint},
        {"Start, A and B swapped", PadButton::Start, true, kEscMenuSwappedPadHint},
        {"Ctrl+F5 after a controller", kByKeys, true, kEscMenuHint},
        {"Guide", PadButton::Guide, false, kEscMenuPadHint},
    };
    start_game();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PadSettings settings;
        settings.swap_ab = c.swap_ab;
        input_->set_pad_settings(settings);
        if (c.pad_button != kByKeys) {
            InputEvent start;
            start.type = InputEventType::PadButtonDown;
            start.pad_control = c.pad_button;
            offer({start});
        } else {
            ctrl_f5();
        }
        ASSERT_TRUE(overlay_->open());
        EXPECT_EQ(overlay_->hint(), c.hint);
        offer({input::key_down(Key::Escape), input::key_up(Key::Escape)});
        ASSERT_FALSE(overlay_->open());
    }
}

// A player without a mouse: the menu opens with "Продолжить" in focus, the arrows go round the four
// buttons (Up from the first to the last, Down from the last to the first) and Tab does too, Shift+Tab
// goes back, Enter, the keypad's Enter and Space press the one in focus at the next frame; a held Enter
// presses once. Every key stays with the menu.
TEST_F(EscMenuOverlayTest, ArrowsAndTabMoveTheFocusAndEnterOrSpacePressesIt) {
    using input::key_down;
    using input::key_up;
    const auto focused = [this] {
        const UiElement* element = overlay_->tree().focused();
        return element != nullptr && element != &overlay_->tree().body() ? element->id() : std::string();
    };
    struct Step {
        std::vector<InputEvent> keys;
        std::string focus_after;
    };
    const Step moves[] = {
        {{key_down(Key::Up)}, "quit"},      // round from the first to the last
        {{key_down(Key::Down)}, "resume"},  // and back
        {{key_down(Key::Down, true)}, "game-menu"},
        {{key_down(Key::Down)}, "launcher"},
        {{key_down(Key::Down)}, "quit"},
        {{key_down(Key::Left)}, "quit"},
        {{key_down(Key::Right)}, "quit"},
        {{key_down(Key::Tab)}, "resume"},  // Tab wraps around
        {{key_down(Key::LeftShift), key_down(Key::Tab)}, "quit"},
        {{key_down(Key::Tab)}, "launcher"},
        {{key_up(Key::LeftShift), key_down(Key::Tab)}, "quit"},
        {{key_down(Key::Up), key_down(Key::Up)}, "game-menu"},
    };
    start_game();
    ctrl_f5();
    render();
    EXPECT_EQ(focused(), "resume") << "the menu opens with its first button in focus";
    for (const Step& step : moves) {
        for (const InputEvent& key : step.keys)
            EXPECT_TRUE(overlay_->event(key));
        EXPECT_EQ(focused(), step.focus_after) << "after key " << step.keys.back().key;
        render();
    }
    EXPECT_TRUE(overlay_->open()) << "moving presses nothing";
    EXPECT_EQ(menu_actions_, 0);
    overlay_->detach();

    struct Press {
        std::int32_t key;
        int downs;  // how far down from "Продолжить", where the menu opens
        bool open_after;
        bool leave;
        bool quit;
        int menu_actions;
    };
    const Press presses[] = {
        {Key::Return, 0, false, false, false, 0},    {Key::Space, 1, false, false, false, 1},
        {Key::KeypadEnter, 2, true, true, false, 0}, {Key::Return, 3, true, true, true, 0},
        {Key::Return, 4, false, false, false, 0},  // round to "Продолжить"
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(testing::Message() << "key " << p.key << ", " << p.downs << " down");
        menu_actions_ = 0;
        start_game();
        ctrl_f5();
        render();
        for (int i = 0; i < p.downs; ++i)
            overlay_->event(key_down(Key::Down));
        EXPECT_TRUE(overlay_->event(key_down(p.key)));
        EXPECT_TRUE(overlay_->event(key_down(p.key, true)));
        EXPECT_TRUE(overlay_->event(key_up(p.key)));
        EXPECT_TRUE(overlay_->open()) << "nothing happens before the next frame";
        render();
        EXPECT_EQ(overlay_->open(), p.open_after);
        EXPECT_EQ(overlay_->leave_requested(), p.leave);
        EXPECT_EQ(overlay_->quit_requested(), p.quit);
        EXPECT_EQ(menu_actions_, p.menu_actions) << "pressed once";
        overlay_->detach();
    }

    // Closed and opened again, the menu starts from "Продолжить", not where the keys left it.
    start_game();
    ctrl_f5();
    overlay_->event(key_down(Key::Down));
    ASSERT_EQ(focused(), "game-menu");
    ctrl_f5();
    ctrl_f5();
    EXPECT_EQ(focused(), "resume");
}

TEST_F(EscMenuOverlayTest, ClosingGivesThePointerBackAsTheGameHadIt) {
    const std::function<void()> closers[] = {
        [this] { ctrl_f5(); },
        [this] { offer({input::key_down(Key::Escape)}); },
        [this] {
            click(rect_of(*overlay_, "resume"));
            render();
        },
    };
    for (const bool game_showed_it : {false, true}) {
        for (std::size_t way = 0; way < std::size(closers); ++way) {
            SCOPED_TRACE(testing::Message() << "shown by the game " << game_showed_it << ", way " << way);
            graphics_->cursor_shown = game_showed_it;
            start_game();
            ctrl_f5();
            EXPECT_TRUE(graphics_->cursor_shown);
            render();
            closers[way]();
            EXPECT_FALSE(overlay_->open());
            EXPECT_EQ(graphics_->cursor_shown, game_showed_it);
            overlay_->detach();
        }
    }
}

// Opened again, the menu highlights the button under the pointer now, wherever the pointer went while
// the game ran; a pointer the game never saw highlights nothing.
TEST_F(EscMenuOverlayTest, OpeningHighlightsWhatThePointerIsOverNow) {
    const auto hovered_id = [this] {
        for (const UiElement* e = overlay_->tree().hovered(); e != nullptr; e = e->parent())
            if (!e->id().empty()) return e->id();
        return std::string();
    };
    start_game();
    ctrl_f5();
    render();
    EXPECT_EQ(hovered_id(), "") << "no pointer seen yet";
    const auto [quit_x, quit_y] = canvas_point(*overlay_, rect_of(*overlay_, "quit"));
    const auto [resume_x, resume_y] = canvas_point(*overlay_, rect_of(*overlay_, "resume"));
    offer({input::pointer(InputEventType::Move, quit_x, quit_y)});
    render();
    EXPECT_EQ(hovered_id(), "quit");
    offer({input::key_down(Key::Escape)});
    EXPECT_EQ(offer({input::pointer(InputEventType::Move, resume_x, resume_y)}), std::vector<bool>{false})
        << "the game has the pointer";
    ctrl_f5();
    EXPECT_EQ(hovered_id(), "resume") << "at once, before the first frame";
    render();
    EXPECT_EQ(hovered_id(), "resume");
    offer({input::key_down(Key::Escape)});
    offer({input::pointer(InputEventType::Move, 2, 2)});
    ctrl_f5();
    EXPECT_EQ(hovered_id(), "") << "over the scrim only";
    overlay_->detach();
}

TEST_F(EscMenuOverlayTest, AClickOnAButtonOrOnItsIconOrLabelActsAtTheNextFrame) {
    struct Effect {
        std::string_view id;
        bool open_after;
        bool leave;
        bool quit;
        int menu_actions;
    };
    const Effect effects[] = {
        {"resume", false, false, false, 0},
        {"game-menu", false, false, false, 1},
        // The menu stays up until the loop, asked to leave, ends.
        {"launcher", true, true, false, 0},
        {"quit", true, true, true, 0},
    };
    for (const Effect& e : effects) {
        for (int part = 0; part < 3; ++part) {
            SCOPED_TRACE(testing::Message() << e.id << " part " << part);
            menu_actions_ = 0;
            start_game();
            ctrl_f5();
            render();
            const UiElement* button = overlay_->tree().get_element_by_id(e.id);
            ASSERT_NE(button, nullptr);
            ASSERT_EQ(button->children().size(), 2u);
            const UiRect target = part == 0 ? button->rect() : button->children()[part - 1]->rect();
            ASSERT_GT(target.width(), 0.0f) << "the label was measured at the first frame";
            click(target);
            EXPECT_TRUE(overlay_->open()) << "nothing happens before the next frame";
            EXPECT_FALSE(overlay_->leave_requested());
            render();
            EXPECT_EQ(overlay_->open(), e.open_after);
            EXPECT_EQ(overlay_->paused(), e.open_after);
            EXPECT_EQ(overlay_->leave_requested(), e.leave);
            EXPECT_EQ(overlay_->quit_requested(), e.quit);
            EXPECT_EQ(menu_actions_, e.menu_actions);
            render();
            EXPECT_EQ(menu_actions_, e.menu_actions) << "a click acts once";
            overlay_->detach();
        }
    }

    // Pressed on one button and released on another: neither.
    start_game();
    ctrl_f5();
    render();
    const auto [x0, y0] = canvas_point(*overlay_, rect_of(*overlay_, "quit"));
    const auto [x1, y1] = canvas_point(*overlay_, rect_of(*overlay_, "launcher"));
    offer({input::pointer(InputEventType::ButtonDown, x0, y0), input::pointer(InputEventType::Move, x1, y1),
           input::pointer(InputEventType::ButtonUp, x1, y1)});
    // A right click is no click.
    offer({input::pointer(InputEventType::ButtonDown, x1, y1, MouseButton::Right),
           input::pointer(InputEventType::ButtonUp, x1, y1, MouseButton::Right)});
    render();
    EXPECT_TRUE(overlay_->open());
    EXPECT_FALSE(overlay_->leave_requested());
}

TEST_F(EscMenuOverlayTest, PointerIsPlacedFromTheCanvasOntoTheContext) {
    struct Case {
        const char* name;
        int output_w, output_h, logical_w, logical_h;
        Rect canvas;
        int x, y;
        float context_x, context_y;
    };
    const Case cases[] = {
        {"twice the pixels", 1600, 1200, 800, 600, {}, 400, 300, 800, 600},
        {"integer division", 1000, 750, 800, 600, {}, 3, 5, 3, 6},
        {"same size", 800, 600, 800, 600, {}, 799, 0, 799, 0},
        {"letterboxed: the canvas in the middle",
         1920,
         1080,
         800,
         600,
         {240, 0, 1440, 1080},
         400,
         300,
         960,
         540},
        {"letterboxed: the canvas's corner", 1920, 1080, 800, 600, {240, 0, 1440, 1080}, 0, 0, 240, 0},
        {"no output size: the canvas's", 0, 0, 640, 480, {}, 320, 240, 320, 240},
        {"no sizes at all: 800 by 600", 0, 0, 0, 0, {}, 100, 50, 100, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graphics_->output_w = c.output_w;
        graphics_->output_h = c.output_h;
        graphics_->logical_w = c.logical_w;
        graphics_->logical_h = c.logical_h;
        graphics_->canvas = c.canvas;
        start_game();
        ctrl_f5();
        ASSERT_TRUE(overlay_->open());
        EXPECT_TRUE(overlay_->event(input::pointer(InputEventType::ButtonDown, c.x, c.y)));
        GuiContext::Pointer pointer = overlay_->context()->pointer();
        EXPECT_EQ(pointer.x, c.context_x);
        EXPECT_EQ(pointer.y, c.context_y);
        EXPECT_TRUE(pointer.down[0]);
        EXPECT_EQ(overlay_->tree().hovered(), overlay_->tree().element_at(c.context_x, c.context_y));
        // The frame keeps the pointer as it was handed in, instead of SDL's.
        render();
        pointer = overlay_->context()->pointer();
        EXPECT_EQ(pointer.x, c.context_x);
        EXPECT_EQ(pointer.y, c.context_y);
        EXPECT_TRUE(overlay_->event(input::pointer(InputEventType::ButtonUp, c.x, c.y)));
        EXPECT_FALSE(overlay_->context()->pointer().down[0]);
        overlay_->detach();
    }
    EXPECT_EQ(overlay_->context_size(), (WindowSize{800, 600}));
    EXPECT_EQ(overlay_->window_size(), (WindowSize{800, 600}));

    // Buttons: 1 right, 2 middle, 0 for everything else.
    graphics_->output_w = 800;
    graphics_->output_h = 600;
    graphics_->canvas = {};
    start_game();
    ctrl_f5();
    struct Button {
        std::int32_t given;
        int index;
    };
    for (const Button& b : {Button{MouseButton::Right, 1}, Button{MouseButton::Middle, 2}, Button{7, 0},
                            Button{MouseButton::Left, 0}}) {
        overlay_->event(input::pointer(InputEventType::ButtonDown, 5, 5, b.given));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(overlay_->context()->pointer().down[i], i == b.index) << b.given;
        overlay_->event(input::pointer(InputEventType::ButtonUp, 5, 5, b.given));
        EXPECT_FALSE(overlay_->context()->pointer().down[b.index]);
    }
}

// The point of the canvas (where input events are) over a point of the context, letterboxed or not.
std::pair<int, int> canvas_at(const EscMenuOverlay& overlay, const Rect& canvas, float x, float y) {
    const WindowSize window = overlay.window_size();
    return {static_cast<int>(std::floor((x - static_cast<float>(canvas.x)) * window.width / canvas.w)),
            static_cast<int>(std::floor((y - static_cast<float>(canvas.y)) * window.height / canvas.h))};
}

InputEvent touched(InputEvent event) {
    event.from_touch = true;
    return event;
}

TEST_F(EscMenuOverlayTest, TheCornerButtonOpensTheMenuOnlyOnceItIsDrawn) {
    struct Case {
        const char* name;
        bool touch;
        int output_w, output_h;
        Rect canvas;  // empty: the canvas fills the window
    };
    const Case cases[] = {
        {"mouse, the canvas fills the window", false, 800, 600, {}},
        {"touch, the canvas fills the window", true, 800, 600, {}},
        {"mouse, letterboxed: the button is beside the picture", false, 1920, 1080, {240, 0, 1440, 1080}},
        {"touch, letterboxed", true, 1920, 1080, {240, 0, 1440, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graphics_->output_w = c.output_w;
        graphics_->output_h = c.output_h;
        graphics_->logical_w = 800;
        graphics_->logical_h = 600;
        graphics_->canvas = c.canvas;
        const Rect canvas = c.canvas.w > 0 ? c.canvas : Rect{0, 0, c.output_w, c.output_h};
        start_game();
        render();
        EXPECT_FALSE(overlay_->corner_button_drawn()) << "nothing in the corner at the start";
        EXPECT_FALSE(overlay_->wants_frame()) << "a still game with nothing over it is not drawn again";

        const UiRect button = overlay_->corner_button();
        ASSERT_GT(button.width(), 0.0f);
        // A fingertip's target, square: 48 by 48 dp (one pixel a dp here).
        EXPECT_GE(button.width(), 48.0f);
        EXPECT_EQ(button.height(), button.width());
        EXPECT_LE(button.right, static_cast<float>(c.output_w));
        if (c.canvas.w > 0) {
            EXPECT_GE(button.left, static_cast<float>(canvas.x + canvas.w))
                << "in the window's corner, beside a letterboxed picture";
        }
        const auto [x, y] = canvas_at(*overlay_, canvas, (button.left + button.right) * 0.5f,
                                      (button.top + button.bottom) * 0.5f);
        const auto event = [&](std::int32_t type, int px, int py) {
            const InputEvent e = input::pointer(type, px, py);
            return c.touch ? touched(e) : e;
        };
        // A first click or tap on the spot, before the button is drawn, is the game's.
        EXPECT_EQ(offer({event(InputEventType::Move, x, y), event(InputEventType::ButtonDown, x, y),
                         event(InputEventType::ButtonUp, x, y)}),
                  (std::vector<bool>{false, false, false}));
        EXPECT_FALSE(overlay_->open());
        EXPECT_TRUE(overlay_->wants_frame()) << "the button coming is a new picture";
        render();
        EXPECT_TRUE(overlay_->corner_button_drawn());

        // Pressed on it and let go elsewhere: nothing opens, and the game sees neither half.
        EXPECT_EQ(offer({event(InputEventType::ButtonDown, x, y), event(InputEventType::ButtonUp, 400, 300)}),
                  (std::vector<bool>{true, true}));
        EXPECT_FALSE(overlay_->open());

        // Clicked or tapped on the drawn button: the menu opens as with Ctrl+F5, with the pointer.
        EXPECT_EQ(offer({event(InputEventType::ButtonDown, x, y), event(InputEventType::ButtonUp, x, y)}),
                  (std::vector<bool>{true, true}));
        EXPECT_TRUE(overlay_->open());
        EXPECT_TRUE(overlay_->paused());
        EXPECT_TRUE(graphics_->cursor_visible());
        render();
        EXPECT_FALSE(overlay_->corner_button_drawn()) << "no button over the open menu";
        ctrl_f5();
        ASSERT_FALSE(overlay_->open());

        // It goes away: the mouse leaving the corner, a touch some seconds later; then a press on the
        // spot is the game's again.
        if (c.touch) {
            offer({event(InputEventType::ButtonDown, x, y), event(InputEventType::ButtonUp, x, y)});
            render();
            EXPECT_TRUE(overlay_->corner_button_drawn());
            input_->advance(5000);
        } else {
            offer({event(InputEventType::Move, x, y)});
            render();
            EXPECT_TRUE(overlay_->corner_button_drawn());
            offer({event(InputEventType::Move, 400, 300)});
        }
        EXPECT_TRUE(overlay_->wants_frame()) << "the button going is a new picture";
        render();
        EXPECT_FALSE(overlay_->corner_button_drawn());
        EXPECT_FALSE(overlay_->wants_frame());
        EXPECT_FALSE(overlay_->event(event(InputEventType::ButtonDown, x, y)));
        EXPECT_FALSE(overlay_->event(event(InputEventType::ButtonUp, x, y)));
        EXPECT_FALSE(overlay_->open());
        overlay_->detach();
    }
    // A right click on the drawn button is the game's.
    graphics_->output_w = 800;
    graphics_->output_h = 600;
    graphics_->canvas = {};
    start_game();
    const UiRect button = overlay_->corner_button();
    const int x = static_cast<int>(button.left + 4.0f);
    const int y = static_cast<int>(button.top + 4.0f);
    offer({input::pointer(InputEventType::Move, x, y)});
    render();
    ASSERT_TRUE(overlay_->corner_button_drawn());
    EXPECT_EQ(offer({input::pointer(InputEventType::ButtonDown, x, y, MouseButton::Right),
                     input::pointer(InputEventType::ButtonUp, x, y, MouseButton::Right)}),
              (std::vector<bool>{false, false}));
    EXPECT_FALSE(overlay_->open());
}

TEST_F(EscMenuOverlayTest, AttachClearsEveryFlagTheLastGameLeft) {
    // "Выход", then a new game: neither leave nor quit remains.
    start_game();
    ctrl_f5();
    render();
    click(rect_of(*overlay_, "quit"));
    render();
    ASSERT_TRUE(overlay_->leave_requested());
    ASSERT_TRUE(overlay_->quit_requested());
    overlay_->detach();
    start_game();
    EXPECT_FALSE(overlay_->leave_requested());
    EXPECT_FALSE(overlay_->quit_requested());
    EXPECT_FALSE(overlay_->paused());

    // A loop that never rendered after the click, and detached with the menu open: nothing carries over.
    ctrl_f5();
    render();
    click(rect_of(*overlay_, "launcher"));
    click(rect_of(*overlay_, "game-menu"));
    overlay_->detach();
    start_game();
    EXPECT_FALSE(overlay_->open());
    EXPECT_FALSE(overlay_->paused());
    render();
    ctrl_f5();
    render();
    EXPECT_TRUE(overlay_->open());
    EXPECT_FALSE(overlay_->leave_requested());
    EXPECT_EQ(menu_actions_, 0);
    // Nor does a half-pressed Ctrl.
    overlay_->detach();
    offer({input::key_down(Key::LeftCtrl)});
    start_game();
    EXPECT_FALSE(overlay_->event(input::key_down(Key::F5)));
}

TEST_F(EscMenuOverlayTest, WithoutAGameMenuActionTheButtonOnlyClosesTheMenu) {
    // The last game's action goes with it: a game that gives none never reaches the one that ended.
    start_game();
    overlay_->detach();
    overlay_->attach(*graphics_);
    ctrl_f5();
    render();
    click(rect_of(*overlay_, "game-menu"));
    render();
    EXPECT_FALSE(overlay_->open());
    EXPECT_EQ(menu_actions_, 0);
    EXPECT_FALSE(overlay_->leave_requested());
}

TEST_F(EscMenuOverlayTest, ScaleAndLightModeFollowThePlatformAndTheDisplay) {
    struct Case {
        const char* name;
        std::int32_t platform;
        DisplayMetrics metrics;
        float dp;
        bool lite;
    };
    const Case cases[] = {
        {"a drawable of twice the window", 1, {800, 600, 1600, 1200, 96.0f, 0, 0}, 2.0f, false},
        {"a 144-dpi display", 1, {1366, 768, 1366, 768, 144.0f, 0, 0}, 1.5f, false},
        {"no display information", 1, {800, 600, 800, 600, 0.0f, 0, 0}, 1.0f, false},
        {"a 100-dpi OpenGL ES device", 3, {800, 600, 800, 600, 100.0f, 0, 0}, 0.75f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend_->system = std::make_unique<PlatformSystem>(c.platform);
        metrics_ = c.metrics;
        start_game();
        EXPECT_EQ(overlay_->dp_ratio(), c.dp);
        EXPECT_EQ(overlay_->context()->dp_ratio(), c.dp);
        EXPECT_EQ(overlay_->context()->lite(), c.lite);
        EXPECT_EQ(overlay_->tree().body().has_class("lite"), c.lite);
        // Measured again at every frame.
        metrics_ = DisplayMetrics{800, 600, 800, 600, 0.0f, 0, 0};
        ctrl_f5();
        render();
        EXPECT_EQ(overlay_->dp_ratio(), 1.0f);
        EXPECT_EQ(overlay_->context()->dp_ratio(), 1.0f);
        overlay_->detach();
    }
}

TEST_F(EscMenuOverlayTest, ThemeAppliesAtTheNextAttachAndAtOnceToAnAttachedMenu) {
    overlay_->set_theme(1);
    start_game();
    EXPECT_EQ(overlay_->context()->theme(), ThemeKind::light);
    EXPECT_TRUE(log_.contains(LogLevel::Info,
                              "esc-overlay: готово на linux (800x600) — Ctrl+F5 открывает меню-паузу"))
        << log_.dump();
    overlay_->set_theme(0);
    EXPECT_EQ(overlay_->context()->theme(), ThemeKind::dark);
    overlay_->set_theme(5);
    EXPECT_EQ(overlay_->context()->theme(), ThemeKind::dark);
    overlay_->set_theme(1);
    EXPECT_EQ(overlay_->context()->theme(), ThemeKind::light);
}

TEST_F(EscMenuOverlayTest, TheMenuKeepsOneContextOnTheHostAndGivesItBack) {
    const std::size_t before = host_->contexts().size();
    start_game();
    EXPECT_EQ(host_->contexts().size(), before + 1);
    EXPECT_EQ(overlay_->context()->name(), "esc-overlay");
    // Attached again without a detach: the earlier context does not linger.
    start_game();
    EXPECT_EQ(host_->contexts().size(), before + 1);
    overlay_->detach();
    EXPECT_EQ(host_->contexts().size(), before);
    EXPECT_EQ(overlay_->context(), nullptr);
    overlay_->render(*graphics_);  // after a detach: nothing
    start_game();
    overlay_.reset();
    EXPECT_EQ(host_->contexts().size(), before);
}

// --- A host that is not ok ------------------------------------------------------------------------------

TEST(EscMenuOverlayWithoutHostTest, TheGameRunsWithoutAMenuAndOneWarningSaysSo) {
    velkoran::test::LogRecorder log;
    GuiHost broken(nullptr, nullptr);
    ASSERT_FALSE(broken.ok());
    for (GuiHost* host : {&broken, static_cast<GuiHost*>(nullptr)}) {
        SCOPED_TRACE(host != nullptr ? "host not ok" : "no host");
        log.clear();
        Backend backend;
        auto input = std::make_unique<ScriptedInputBackend>();
        ScriptedInputBackend& scripted = *input;
        backend.input = std::move(input);
        backend.graphics = std::make_unique<FakeGraphicsBackend>();
        EscMenuOverlay overlay(backend, host);

        FakeGameRecord record;
        velkoran::test::FakeGameOptions options;
        options.on_frame = [&](const velkoran::test::FakeFrame& frame) {
            scripted.advance(16);
            EXPECT_FALSE(frame.paused);
            if (frame.index == 2) scripted.push_ctrl_f5();
            if (frame.index == 6) scripted.push(input::quit());
        };
        EngineRegistry registry;
        registry.add(std::make_unique<velkoran::test::FakeGamePlugin>(options, record));
        const velkoran::test::TempDir dir;
        EXPECT_EQ(launch_game(registry, backend,
                              velkoran::test::fake_game_candidate(dir.path(), "Игра без меню"), &overlay),
                  0);
        EXPECT_EQ(record.end, velkoran::test::FakeGameEnd::quit);
        EXPECT_TRUE(overlay.disabled());
        EXPECT_FALSE(overlay.paused());
        EXPECT_EQ(record.steps, 7) << "the game never stood still";
        // Ctrl+F5 reached the game whole.
        ASSERT_GE(record.seen.size(), 4u);
        EXPECT_EQ(record.seen[0].key, Key::LeftCtrl);
        EXPECT_EQ(record.seen[1].key, Key::F5);
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, kDisabledWarning), 1) << log.dump();
    }
}

// --- The proof: a fake game on the launcher's window ----------------------------------------------------

// The output's pixel under a point of the context.
std::uint32_t pixel(const EscMenuOverlay& overlay, const std::vector<std::uint32_t>& pixels, float x,
                    float y) {
    return pixels[static_cast<std::size_t>(std::floor(y)) * overlay.context_size().width +
                  static_cast<std::size_t>(std::floor(x))];
}

// What the game showed at a pixel of the output before the menu opened.
using GamePicture = std::function<std::uint32_t(int x, int y)>;

// Around the panel, clear of its shadow, the game shows through the scrim: the pixels where it does not.
int undimmed(const EscMenuOverlay& overlay, const std::vector<std::uint32_t>& pixels,
             const GamePicture& game) {
    const Theme& t = overlay.context()->tokens();
    const UiRect panel = rect_of(overlay, "panel");
    const float margin = 100.0f * overlay.dp_ratio();
    const WindowSize size = overlay.context_size();
    int count = 0;
    for (int y = 0; y < size.height; y += 7) {
        for (int x = 0; x < size.width; x += 7) {
            if (x > panel.left - margin && x < panel.right + margin && y > panel.top - margin &&
                y < panel.bottom + margin)
                continue;
            const std::uint32_t under_argb = game(x, y);
            const Color under{static_cast<std::uint8_t>(under_argb >> 16),
                              static_cast<std::uint8_t>(under_argb >> 8),
                              static_cast<std::uint8_t>(under_argb), 255};
            count += distance(pixel(overlay, pixels, x, y), blended(t.scrim, under)) > 2 ? 1 : 0;
        }
    }
    return count;
}

// The pixels near `colour` inside the rectangle.
int ink(const EscMenuOverlay& overlay, const std::vector<std::uint32_t>& pixels, const UiRect& r,
        Color colour, int tolerance) {
    const WindowSize size = overlay.context_size();
    int count = 0;
    for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(size.height, static_cast<int>(r.bottom));
         ++y) {
        for (int x = std::max(0, static_cast<int>(r.left));
             x < std::min(size.width, static_cast<int>(r.right)); ++x)
            count +=
                distance(pixels[static_cast<std::size_t>(y) * size.width + x], argb(colour)) <= tolerance;
    }
    return count;
}

// The open menu as the overlay's rules draw it, over the game's picture dimmed.
void expect_menu(const EscMenuOverlay& overlay, const std::vector<std::uint32_t>& pixels,
                 const GamePicture& game) {
    const Theme& t = overlay.context()->tokens();
    const float dp = overlay.dp_ratio();
    EXPECT_EQ(undimmed(overlay, pixels, game), 0);
    const auto at = [&](float x, float y) { return pixel(overlay, pixels, x, y); };
    const UiRect resume = rect_of(overlay, "resume");
    const float middle = (resume.top + resume.bottom) * 0.5f;
    const UiRect panel = rect_of(overlay, "panel");
    EXPECT_EQ(at(panel.left + 12 * dp, middle), argb(t.surface)) << "the panel";
    EXPECT_EQ(at(resume.left + 6 * dp, middle), argb(t.accent)) << "Продолжить";
    const UiRect game_menu = rect_of(overlay, "game-menu");
    EXPECT_EQ(at(game_menu.left + 6 * dp, (game_menu.top + game_menu.bottom) * 0.5f), argb(t.surface_2));
    const UiRect quit = rect_of(overlay, "quit");
    EXPECT_EQ(at(quit.left + 6 * dp, (quit.top + quit.bottom) * 0.5f), argb(t.surface))
        << "the danger ghost is clear at rest";
    EXPECT_GT(ink(overlay, pixels, resume, t.accent_ink, 48), 12 * dp * dp) << "the label on the accent";
    EXPECT_GT(ink(overlay, pixels, quit, t.danger_text, 48), 12 * dp * dp)
        << "the label in the danger colour";
    const UiRect head{panel.left, panel.top, panel.right, resume.top};
    EXPECT_GT(ink(overlay, pixels, head, t.text, 48), 40 * dp * dp) << "Пауза";
    EXPECT_GT(ink(overlay, pixels, head, t.text_dim, 40), 20 * dp * dp) << "the hint";
    EXPECT_GT(ink(overlay, pixels, head, hex_color("#ffb347"), 40), 20 * dp * dp) << "the logo";
}

// Stages of a scripted run, each tried at every frame until it says it is done.
using Stage = std::function<bool(const velkoran::test::FakeFrame&)>;

// The launcher's window with the GUI host, a backend bundle whose graphics backend adopts that window, and
// the fake game's plugin in a registry of its own.
class GameOnTheHostWindow : public test::GuiGlTest {
  protected:
    // The window is as large as the largest output the test draws.
    void start(FakeLoop loop, int width, int height) {
        open(width, height);
        if (IsSkipped() || HasFatalFailure()) return;
        backend_ = std::make_unique<Backend>();
        auto input = std::make_unique<ScriptedInputBackend>();
        input_ = input.get();
        backend_->input = std::move(input);
        backend_->graphics->adopt_window(window_->window(), window_->context());
        velkoran::test::FakeGameOptions options;
        options.loop = loop;
        options.on_frame = [this](const velkoran::test::FakeFrame& frame) { on_frame(frame); };
        auto plugin = std::make_unique<velkoran::test::FakeGamePlugin>(options, record_);
        plugin_ = plugin.get();
        registry_.add(std::move(plugin));
        overlay_ = std::make_unique<EscMenuOverlay>(*backend_, host_.get(), [this](SDL_Window* window) {
            return metrics_ ? *metrics_ : measure_display(window);
        });
    }

    void TearDown() override {
        overlay_.reset();
        if (backend_ != nullptr) backend_->graphics->adopt_window(nullptr, nullptr);
        backend_.reset();
        GuiGlTest::TearDown();
    }

    // Runs the fake game through the start-up's launch step with the menu as its hook.
    int launch(std::vector<Stage> stages) {
        stages_ = std::move(stages);
        stage_ = 0;
        const int result = launch_game(
            registry_, *backend_, velkoran::test::fake_game_candidate(dir_.path(), "Игра"), overlay_.get());
        EXPECT_EQ(stage_, stages_.size()) << "the script did not get through";
        return result;
    }

    void on_frame(const velkoran::test::FakeFrame& frame) {
        input_->advance(16);
        if (stage_ < stages_.size() && stages_[stage_](frame)) ++stage_;
    }

    int output_width() const { return overlay_->context_size().width; }
    int output_height() const { return overlay_->context_size().height; }
    std::vector<std::uint32_t> read_output() const {
        return velkoran::test::read_drawable(output_width(), output_height());
    }

    // Pixels that differ from the game's own picture, scaled up `scale` times.
    int not_the_game(const std::vector<std::uint32_t>& pixels, int scale) const {
        int count = 0;
        for (int y = 0; y < output_height(); ++y) {
            for (int x = 0; x < output_width(); ++x) {
                const std::uint32_t want = velkoran::test::fake_game_pixel(x / scale, y / scale);
                count += pixels[static_cast<std::size_t>(y) * output_width() + x] != want ? 1 : 0;
            }
        }
        return count;
    }

    // The open menu as the overlay's rules draw it, over the fake game's picture.
    void expect_menu(const std::vector<std::uint32_t>& pixels, int scale) {
        velkoran::gui::expect_menu(*overlay_, pixels, [scale](int x, int y) {
            return velkoran::test::fake_game_pixel(x / scale, y / scale);
        });
    }

    velkoran::test::TempDir dir_;
    std::unique_ptr<Backend> backend_;
    ScriptedInputBackend* input_ = nullptr;
    EngineRegistry registry_;
    velkoran::test::FakeGamePlugin* plugin_ = nullptr;
    FakeGameRecord record_;
    std::optional<DisplayMetrics> metrics_;
    std::unique_ptr<EscMenuOverlay> overlay_;
    std::vector<Stage> stages_;
    std::size_t stage_ = 0;
};

class PauseMenuOverAGame : public GameOnTheHostWindow, public ::testing::WithParamInterface<FakeLoop> {
  protected:
    void SetUp() override { start(GetParam(), 800, 600); }
};

TEST_P(PauseMenuOverAGame, ResumeGameMenuAndBackToTheLauncher) {
    GraphicsBackend& graphics = *backend_->graphics;
    int steps_when_opened = 0;
    int frame_opened = 0;
    const auto open_menu = [this](const velkoran::test::FakeFrame& frame) {
        if (frame.index < 2 || frame.paused) return false;
        input_->push_ctrl_f5();
        return true;
    };
    const auto click_on = [this](std::string_view id) {
        return [this, id](const velkoran::test::FakeFrame& frame) {
            if (!frame.paused) return false;
            push_click(*input_, *overlay_, rect_of(*overlay_, id));
            return true;
        };
    };
    const std::vector<Stage> stages = {
        // Closed: the game's frame as it drew it, the pointer hidden.
        [&](const velkoran::test::FakeFrame& frame) {
            if (frame.index < 1) return false;
            EXPECT_FALSE(graphics.cursor_visible());
            EXPECT_EQ(not_the_game(read_output(), 1), 0);
            return true;
        },
        open_menu,
        // Open: the frame dimmed under the panel, the pointer shown, the game standing still.
        [&](const velkoran::test::FakeFrame& frame) {
            if (!frame.paused) return false;
            EXPECT_TRUE(graphics.cursor_visible());
            expect_menu(read_output(), 1);
            steps_when_opened = frame.steps;
            frame_opened = frame.index;
            return true;
        },
        [&](const velkoran::test::FakeFrame& frame) {
            if (frame.index < frame_opened + 4) return false;
            EXPECT_TRUE(frame.paused);
            EXPECT_EQ(frame.steps, steps_when_opened);
            push_click(*input_, *overlay_, rect_of(*overlay_, "resume"));
            return true;
        },
        // "Продолжить": closed at the next frame, which is the game's own again.
        [&](const velkoran::test::FakeFrame& frame) {
            EXPECT_FALSE(frame.paused);
            EXPECT_FALSE(graphics.cursor_visible());
            EXPECT_EQ(not_the_game(read_output(), 1), 0)
                << "the overlay left the GL state as the game needs it";
            return true;
        },
        [&](const velkoran::test::FakeFrame& frame) { return frame.steps > steps_when_opened + 2; },
        open_menu,
        click_on("game-menu"),
        [&](const velkoran::test::FakeFrame& frame) {
            EXPECT_FALSE(frame.paused);
            EXPECT_EQ(record_.menu_actions, 1);
            return true;
        },
        open_menu,
        click_on("launcher"),
    };
    EXPECT_EQ(launch(stages), 0);
    EXPECT_EQ(record_.end, velkoran::test::FakeGameEnd::leave);
    EXPECT_EQ(record_.menu_actions, 1);
    EXPECT_TRUE(overlay_->leave_requested());
    EXPECT_FALSE(overlay_->quit_requested());
    EXPECT_EQ(record_.attaches, 1);
    EXPECT_EQ(record_.detaches, 1);
    // Ctrl reached the game; F5 and the clicks did not.
    for (const InputEvent& seen : record_.seen) {
        EXPECT_NE(seen.key, Key::F5);
        EXPECT_NE(seen.type, InputEventType::ButtonDown);
    }
}

TEST_P(PauseMenuOverAGame, TheCornerButtonOpensTheMenuWithoutKeys) {
    int x = 0;
    int y = 0;
    std::size_t seen_before = 0;
    const auto game_presses = [this](std::size_t from) {
        int count = 0;
        for (std::size_t i = from; i < record_.seen.size(); ++i)
            count += record_.seen[i].type == InputEventType::ButtonDown ? 1 : 0;
        return count;
    };
    const std::vector<Stage> stages = {
        [&](const velkoran::test::FakeFrame& frame) {
            if (frame.index < 1) return false;
            EXPECT_FALSE(overlay_->corner_button_drawn());
            std::tie(x, y) = canvas_point(*overlay_, overlay_->corner_button());
            seen_before = record_.seen.size();
            input_->push_click(x, y);
            return true;
        },
        // The first click reached the game and brought the button up, drawn over the game's corner.
        [&](const velkoran::test::FakeFrame& frame) {
            if (!overlay_->corner_button_drawn()) return false;
            EXPECT_FALSE(frame.paused);
            EXPECT_EQ(game_presses(seen_before), 1);
            EXPECT_GT(not_the_game(read_output(), 1), 0);
            seen_before = record_.seen.size();
            input_->push({input::pointer(InputEventType::ButtonDown, x, y),
                          input::pointer(InputEventType::ButtonUp, x, y)});
            return true;
        },
        // The second opened the menu, and the game never saw it.
        [&](const velkoran::test::FakeFrame& frame) {
            if (!frame.paused) return false;
            EXPECT_EQ(game_presses(seen_before), 0);
            EXPECT_EQ(record_.seen.size(), seen_before);
            expect_menu(read_output(), 1);
            push_click(*input_, *overlay_, rect_of(*overlay_, "launcher"));
            return true;
        },
    };
    EXPECT_EQ(launch(stages), 0);
    EXPECT_EQ(record_.end, velkoran::test::FakeGameEnd::leave);
    EXPECT_TRUE(overlay_->leave_requested());
}

TEST_P(PauseMenuOverAGame, QuitEndsTheGameAndTheNextGameStartsClean) {
    EXPECT_EQ(launch({[this](const velkoran::test::FakeFrame& frame) {
                          if (frame.index < 1) return false;
                          input_->push_ctrl_f5();
                          return true;
                      },
                      [this](const velkoran::test::FakeFrame& frame) {
                          if (!frame.paused) return false;
                          push_click(*input_, *overlay_, rect_of(*overlay_, "quit"));
                          return true;
                      }}),
              0);
    EXPECT_EQ(record_.end, velkoran::test::FakeGameEnd::leave);
    EXPECT_TRUE(overlay_->quit_requested());

    // The launcher would stop here; should it start another game, that one runs.
    EXPECT_EQ(launch({[this](const velkoran::test::FakeFrame& frame) {
                  EXPECT_FALSE(frame.paused);
                  EXPECT_FALSE(overlay_->leave_requested());
                  EXPECT_FALSE(overlay_->quit_requested());
                  if (frame.steps < 5) return false;
                  input_->push(input::quit());
                  return true;
              }}),
              0);
    EXPECT_EQ(record_.end, velkoran::test::FakeGameEnd::quit);
    EXPECT_FALSE(overlay_->quit_requested());
    EXPECT_EQ(record_.games, 2);
}

TEST_P(PauseMenuOverAGame, ThePanelStillDrawsAfterADeviceReset) {
    GraphicsBackend& graphics = *backend_->graphics;
    int reset_at = -1;
    EXPECT_EQ(launch({[this](const velkoran::test::FakeFrame& frame) {
                          if (frame.index < 1) return false;
                          input_->push_ctrl_f5();
                          return true;
                      },
                      [&](const velkoran::test::FakeFrame& frame) {
                          if (!frame.paused) return false;
                          push_device_reset([&] { graphics.on_context_reset(window_->context()); });
                          reset_at = frame.index;
                          // Input keeps the paused loops drawing.
                          input_->push(input::pointer(InputEventType::Move, 1, 1));
                          return !HasFatalFailure();
                      },
                      [&](const velkoran::test::FakeFrame& frame) {
                          if (frame.index <= reset_at) return false;
                          EXPECT_TRUE(frame.paused);
                          expect_menu(read_output(), 1);
                          input_->push_ctrl_f5();
                          return true;
                      },
                      [&](const velkoran::test::FakeFrame& frame) {
                          EXPECT_FALSE(frame.paused);
                          EXPECT_EQ(not_the_game(read_output(), 1), 0);
                          input_->push(input::quit());
                          return true;
                      }}),
              0);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host:"), 0) << log_.dump();
}

INSTANTIATE_TEST_SUITE_P(BothFamiliesLoops, PauseMenuOverAGame,
                         ::testing::Values(FakeLoop::tamrel, FakeLoop::vrlenk),
                         [](const ::testing::TestParamInfo<FakeLoop>& info) {
                             return std::string(info.param == FakeLoop::tamrel ? "Tamrel" : "Vrlenk");
                         });

// The open menu in both themes at one and two pixels per dp, written for a person to look at.
struct Look {
    std::int32_t theme;
    int scale;
};

std::string look_name(const Look& look) {
    return std::string(look.theme == 1 ? "light" : "dark") + "-dp" + std::to_string(look.scale);
}

class PauseMenuLooks : public GameOnTheHostWindow, public ::testing::WithParamInterface<Look> {
  protected:
    void SetUp() override { start(FakeLoop::tamrel, 800 * GetParam().scale, 600 * GetParam().scale); }

    // Pixels of the focus colour in the band where a focus ring goes round the button: 2 to 5 dp off its
    // left and right edges.
    int ring_pixels(const std::vector<std::uint32_t>& pixels, std::string_view id) const {
        const UiRect r = rect_of(*overlay_, id);
        const float dp = overlay_->dp_ratio();
        const Color focus = overlay_->context()->tokens().focus;
        return ink(*overlay_, pixels, {r.left - 5 * dp, r.top + 8 * dp, r.left - 2 * dp, r.bottom - 8 * dp},
                   focus, 24) +
               ink(*overlay_, pixels, {r.right + 2 * dp, r.top + 8 * dp, r.right + 5 * dp, r.bottom - 8 * dp},
                   focus, 24);
    }
};

TEST_P(PauseMenuLooks, OverTheGameFrameInTheThemesTokens) {
    const Look look = GetParam();
    // Twice the pixels: a high-density window over the game's 800 by 600 canvas.
    plugin_->options().window_width = 800 * look.scale;
    plugin_->options().window_height = 600 * look.scale;
    metrics_ = DisplayMetrics{800, 600, 800 * look.scale, 600 * look.scale, 0.0f, 0, 0};
    overlay_->set_theme(look.theme);
    EXPECT_EQ(
        launch({[this](const velkoran::test::FakeFrame& frame) {
                    if (frame.index < 1) return false;
                    input_->push_ctrl_f5();
                    return true;
                },
                [&](const velkoran::test::FakeFrame& frame) {
                    // A frame after the first open one: its fonts are built.
                    if (!frame.paused || overlay_->context()->wants_redraw()) return false;
                    EXPECT_EQ(overlay_->context_size(), (WindowSize{800 * look.scale, 600 * look.scale}));
                    EXPECT_EQ(overlay_->window_size(), (WindowSize{800, 600}));
                    EXPECT_EQ(overlay_->dp_ratio(), static_cast<float>(look.scale));
                    EXPECT_EQ(overlay_->context()->theme(),
                              look.theme == 1 ? ThemeKind::light : ThemeKind::dark);
                    const auto pixels = read_output();
                    if (velkoran::test::review_shots_asked()) {
                        EXPECT_TRUE(velkoran::test::write_review_shot(
                            std::filesystem::path(VELKORAN_GALLERY_DIR) /
                                ("pause-menu-" + look_name(look) + ".png"),
                            velkoran::test::rgba_from_words(output_width(), output_height(), pixels)));
                    }
                    expect_menu(pixels, look.scale);
                    // The panel's size in dp does not change with the density.
                    EXPECT_EQ(rect_of(*overlay_, "panel").width(), 380.0f * look.scale);
                    // Opened by its keys: the ring round "Продолжить" at once, on no other button.
                    EXPECT_GT(ring_pixels(pixels, "resume"), 40 * look.scale) << "the ring at opening";
                    EXPECT_EQ(ring_pixels(pixels, "game-menu"), 0);
                    input_->push({input::key_down(Key::Down)});
                    return true;
                },
                // The keys' focus on "Меню игры": its ring in the theme's focus colour, no other ring.
                [&](const velkoran::test::FakeFrame& frame) {
                    if (!frame.paused) return false;
                    const auto pixels = read_output();
                    if (velkoran::test::review_shots_asked()) {
                        EXPECT_TRUE(velkoran::test::write_review_shot(
                            std::filesystem::path(VELKORAN_GALLERY_DIR) /
                                ("pause-menu-keys-" + look_name(look) + ".png"),
                            velkoran::test::rgba_from_words(output_width(), output_height(), pixels)));
                    }
                    EXPECT_GT(ring_pixels(pixels, "game-menu"), 40 * look.scale) << "the ring";
                    EXPECT_EQ(ring_pixels(pixels, "resume"), 0);
                    EXPECT_EQ(ring_pixels(pixels, "launcher"), 0);
                    // "Продолжить" through a click at the canvas's point, placed onto the context: the
                    // pointer takes over, the ring goes.
                    push_click(*input_, *overlay_, rect_of(*overlay_, "resume"));
                    return true;
                },
                [&](const velkoran::test::FakeFrame& frame) {
                    EXPECT_FALSE(frame.paused);
                    EXPECT_EQ(not_the_game(read_output(), look.scale), 0);
                    input_->push(input::quit());
                    return true;
                }}),
        0);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndRatios, PauseMenuLooks,
                         ::testing::Values(Look{0, 1}, Look{1, 1}, Look{0, 2}, Look{1, 2}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             std::string name = look_name(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// --- Over the demo games: each family's own engine on the launcher's window -----------------------------

// The pause menu as the launcher hands it to a game, and a script that plays the game around it: run at
// every pass of the game's loop, with the output read back right after the menu drew when it asks.
class MenuWithAScript final : public IFrameHook {
  public:
    using Stage = std::function<bool()>;

    explicit MenuWithAScript(EscMenuOverlay& menu) : menu_(menu) {}

    std::vector<Stage> stages;
    std::size_t stage = 0;
    int renders = 0;
    // The last read-back and the render it was taken at (-1: none yet).
    std::vector<std::uint32_t> pixels;
    int read_at = -1;

    void read_next() { read_wanted_ = true; }
    bool read_since(int render) const { return read_at > render; }

    void attach(GraphicsBackend& graphics) override { menu_.attach(graphics); }
    bool event(const InputEvent& event) override { return menu_.event(event); }
    void render(GraphicsBackend& graphics) override {
        menu_.render(graphics);
        ++renders;
        if (!read_wanted_) return;
        read_wanted_ = false;
        const WindowSize size = menu_.context_size();
        pixels = velkoran::test::read_drawable(size.width, size.height);
        read_at = renders;
    }
    bool paused() override { return menu_.paused(); }
    // The script reads the frames it acts on: each of them is drawn, still or not.
    bool wants_frame() override { return true; }
    bool leave_requested() override {
        if (stage < stages.size() && stages[stage]()) ++stage;
        // A stage that never comes ends the game, and the test names how far it got.
        return menu_.leave_requested() || std::chrono::steady_clock::now() > give_up_at_;
    }
    void detach() override { menu_.detach(); }
    void set_game_menu_action(std::function<void()> action) override {
        menu_.set_game_menu_action(std::move(action));
    }

  private:
    EscMenuOverlay& menu_;
    bool read_wanted_ = false;
    std::chrono::steady_clock::time_point give_up_at_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
};

void push_sdl(std::initializer_list<SDL_Event> events) {
    for (SDL_Event event : events)
        SDL_PushEvent(&event);
}

// The demo game of a family written into a folder, started from the launcher's window through the
// start-up's launch step with both families registered as the program registers them.
class PauseMenuOverADemoGame : public test::GuiGlTest {
  protected:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;

    void SetUp() override {
        open(kWidth, kHeight);
        if (IsSkipped() || HasFatalFailure()) return;
        backend_ = std::make_unique<Backend>();
        backend_->graphics->adopt_window(window_->window(), window_->context());
        register_engine_families(registry_, CliOptions{}, "auto");
        overlay_ = std::make_unique<EscMenuOverlay>(*backend_, host_.get(), [](SDL_Window*) {
            return DisplayMetrics{kWidth, kHeight, kWidth, kHeight, 0.0f, 0, 0};
        });
    }

    void TearDown() override {
        overlay_.reset();
        if (backend_ != nullptr) backend_->graphics->adopt_window(nullptr, nullptr);
        backend_.reset();
        GuiGlTest::TearDown();
    }

    // Plays the game: `ready` says when its scene is up (it may act, as a player skipping the intro
    // would); then the menu opens over it, is looked at, stays still, and "В лаунчер" ends the game.
    void play(const char* family, const std::filesystem::path& game, const std::string& engine_id,
              std::function<bool(MenuWithAScript&)> ready) {
        StdFileSystem files;
        const std::vector<GameCandidate> candidates = registry_.detect(game, files);
        ASSERT_FALSE(candidates.empty());
        ASSERT_EQ(candidates.front().engine_id, engine_id);

        MenuWithAScript script(*overlay_);
        std::vector<std::uint32_t> before;
        std::vector<std::uint32_t> opened;
        int opened_at = 0;
        const auto keep_drawing = [] {
            // Input keeps a paused loop drawing; the corner is clear of the panel.
            push_sdl({velkoran::test::sdl::mouse_motion(1, 1, 0, 0)});
        };
        script.stages = {
            [&] { return ready(script); },
            // The game's own frame, then Ctrl+F5.
            [&] {
                if (!script.read_since(0)) {
                    script.read_next();
                    return false;
                }
                EXPECT_FALSE(overlay_->open());
                before = script.pixels;
                // The pointer rests where keep_drawing reports it: the keys' ring stays while it does.
                push_sdl({velkoran::test::sdl::mouse_motion(1, 1, 0, 0), velkoran::test::sdl::key(SDLK_LCTRL),
                          velkoran::test::sdl::key(SDLK_F5), velkoran::test::sdl::key(SDLK_F5, false),
                          velkoran::test::sdl::key(SDLK_LCTRL, false)});
                return true;
            },
            // Open, its fonts built and nothing left to animate: the game dimmed under the panel.
            [&] {
                keep_drawing();
                if (!overlay_->paused() || overlay_->context()->wants_redraw()) return false;
                if (opened_at == 0) {
                    opened_at = script.renders;
                    script.read_next();
                    return false;
                }
                if (!script.read_since(opened_at)) return false;
                opened = script.pixels;
                const std::filesystem::path shots = VELKORAN_GALLERY_DIR;
                for (const auto& [name, picture] :
                     {std::pair{"-game.png", &before}, std::pair{"-menu.png", &opened}}) {
                    if (!velkoran::test::review_shots_asked()) break;
                    EXPECT_TRUE(velkoran::test::write_review_shot(
                        shots / ("pause-menu-over-" + std::string(family) + "-demo" + name),
                        velkoran::test::rgba_from_words(kWidth, kHeight, *picture)));
                }
                expect_menu(*overlay_, opened,
                            [&](int x, int y) { return before[static_cast<std::size_t>(y) * kWidth + x]; });
                return true;
            },
            // Four frames on, the picture has not moved: the game stands still under the menu.
            [&] {
                keep_drawing();
                if (script.renders < opened_at + 4) return false;
                if (!script.read_since(opened_at + 3)) {
                    script.read_next();
                    return false;
                }
                EXPECT_TRUE(overlay_->paused());
                EXPECT_EQ(differing(script.pixels, opened), 0) << "the game moved under the menu";
                const auto [x, y] = velkoran::test::canvas_point(*overlay_, rect_of(*overlay_, "launcher"));
                push_sdl({velkoran::test::sdl::mouse_motion(x, y, 0, 0)});
                return true;
            },
            // The pointer over "В лаунчер" hovers it; a click there ends the game.
            [&] {
                const UiElement* button = overlay_->tree().get_element_by_id("launcher");
                if (button == nullptr || !button->is_hovered()) return false;
                const auto [x, y] = velkoran::test::canvas_point(*overlay_, rect_of(*overlay_, "launcher"));
                push_sdl({velkoran::test::sdl::mouse_button(true, x, y),
                          velkoran::test::sdl::mouse_button(false, x, y)});
                return true;
            },
        };

        int result = -1;
        velkoran::test::run_with_deadline(std::chrono::seconds(90), [&] {
            result = launch_game(registry_, *backend_, candidates.front(), &script);
        });
        EXPECT_EQ(result, 0);
        ASSERT_EQ(script.stage, script.stages.size()) << "the script stopped at stage " << script.stage;
        EXPECT_TRUE(overlay_->leave_requested());
        EXPECT_FALSE(overlay_->quit_requested());
    }

    std::unique_ptr<Backend> backend_;
    EngineRegistry registry_;
    std::unique_ptr<EscMenuOverlay> overlay_;
    velkoran::test::TempDir dir_{"velkoran-pause-demo"};
};

TEST_F(PauseMenuOverADemoGame, FirstFamily) {
    const std::filesystem::path game = dir_.path() / "tamrel";
    std::string error;
    ASSERT_TRUE(velkoran::test::tamrel_demo::write_demo_game(game, &error)) << error;
    // The room is drawn from the first frame on; a few frames let the scripts settle.
    play("tamrel", game, "tamrel_engine", [](MenuWithAScript& script) { return script.renders >= 10; });
}

TEST_F(PauseMenuOverADemoGame, SecondFamily) {
    const std::filesystem::path game = dir_.path() / "vrlenk";
    ASSERT_TRUE(velkoran::test::vrlenk_demo::write_demo_game(game));
    velkoran::test::VrlenkLogCapture game_log;
    bool skipped = false;
    int scene_at = -1;
    play("vrlenk", game, "gorvath_engine", [&](MenuWithAScript& script) {
        // A key skips the intro, as a player would; the yard follows.
        if (!skipped && script.renders > 0) {
            push_sdl({velkoran::test::sdl::key(SDLK_SPACE), velkoran::test::sdl::key(SDLK_SPACE, false)});
            skipped = true;
        }
        if (scene_at < 0 && game_log.contains("[info] scene 1_1: RES catalog")) scene_at = script.renders;
        return scene_at >= 0 && script.renders >= scene_at + 10;
    });
}

// A first-family game with nothing to draw yet (its scripts wait for a timer before their first scene: the
// empty frame's outline only) never sized its frame; the pointer still lands on the menu's buttons.
TEST_F(PauseMenuOverADemoGame, FirstFamilyWithNothingToDraw) {
    const std::filesystem::path game = dir_.path() / "tamrel";
    std::string error;
    ASSERT_TRUE(velkoran::test::tamrel_demo::write_demo_game(game, &error)) << error;
    std::ofstream(game / "init.py", std::ios::binary | std::ios::trunc)
        << "import engine\n\ndef Start():\n\tengine.SetTimer(\"Later\", 1000000)\n";
    // Nothing moves in this game once it is up: two read-backs alike say it is (a slow build's first
    // frames, ten of them or more, may still come before it).
    std::vector<std::uint32_t> previous;
    int compared_at = -1;
    play("tamrel-empty-scene", game, "tamrel_engine", [&](MenuWithAScript& script) {
        if (script.renders < 10) return false;
        if (!script.read_since(compared_at)) {
            script.read_next();
            return false;
        }
        if (script.pixels == previous) return true;
        previous = script.pixels;
        compared_at = script.read_at;
        script.read_next();
        return false;
    });
}

// A game that failed to show its scene still has a pause menu that answers the mouse: the second family's
// "Scene not found!" screen over a quest file damaged past showing (every seventh byte 0xFF).
TEST_F(PauseMenuOverADemoGame, SecondFamilyOnItsSceneNotFoundScreen) {
    const std::filesystem::path game = dir_.path() / "vrlenk";
    ASSERT_TRUE(velkoran::test::vrlenk_demo::write_demo_game(game));
    ASSERT_TRUE(velkoran::test::overwrite_every_nth_byte(game / "SC1_1.QST", 7));
    velkoran::test::VrlenkLogCapture game_log;
    bool skipped = false;
    int error_at = -1;
    play("vrlenk-scene-not-found", game, "gorvath_engine", [&](MenuWithAScript& script) {
        if (!skipped && script.renders > 0) {
            push_sdl({velkoran::test::sdl::key(SDLK_SPACE), velkoran::test::sdl::key(SDLK_SPACE, false)});
            skipped = true;
        }
        if (error_at < 0 && game_log.contains("[error] show_error: Scene not found!"))
            error_at = script.renders;
        return error_at >= 0 && script.renders >= error_at + 10;
    });
}

}  // namespace
}  // namespace velkoran::gui
