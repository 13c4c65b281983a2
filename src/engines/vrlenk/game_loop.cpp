#include "engines/vrlenk/game_loop.h"

#include <algorithm>
#include <vector>

#include "backends/graphics/graphics_backend.h"
#include "backends/input/answering_window.h"
#include "backends/input/input_backend.h"
#include "backends/input/pad_pointer.h"
#include "contracts/frame_hook.h"
#include "engines/vrlenk/data/game_state.h"
#include "engines/vrlenk/engine/input_state.h"
#include "platform/log.h"
#include "platform/program_info.h"
#include "platform/readable_text.h"
#include "platform/stop_signal.h"

namespace gorvath {

using velkoran::LogLevel;

int RunGameLoop(LoopEngine& engine, velkoran::InputBackend& input, velkoran::GraphicsBackend& graphics,
                velkoran::IFrameHook* hook, const std::string& window_title,
                const std::filesystem::path& game_dir) {
    // However long a read of the game's data waits, from the first on, the window answers; a close or F12
    // meanwhile leaves the game at once.
    velkoran::AnsweringWindow window(input, graphics, [](const velkoran::InputEvent& event) {
        return event.type == velkoran::InputEventType::Quit ||
               (event.type == velkoran::InputEventType::KeyDown && event.key == velkoran::Key::F12);
    });
    window.attach_hook_when_ready(hook);
    const velkoran::WaitKeeperScope kept(window);
    // SIGTERM or Ctrl+C comes as the window's quit event too, also while the game starts (its reads may
    // wait long): watched from the display's start on, once the window system has its own handlers
    // (installed only where it finds none), so that the line that ends the game tells the two apart. A
    // display that does not open has said why; the window's start would only say it again.
    const bool display_open = graphics.open_display();
    if (display_open) velkoran::StopSignal::watch();
    if (!display_open || !engine.Initialize()) {
        if (window.hook_attached()) hook->detach();
        velkoran::log(LogLevel::Error, "GorvathGameEngine::run: engine init failed");
        return 1;
    }
    velkoran::log(LogLevel::Info, "GorvathGameEngine::run: initialized (%s), game_dir=%s",
                  velkoran::loggable_name(window_title).c_str(),
                  velkoran::loggable_name(game_dir.string()).c_str());
    window.attach_hook_now();
    window.set_hook(hook);

    // The first step is due at once: it draws the first frame, which a player would otherwise wait an
    // interval for behind an empty window. Unsigned wrap-around keeps the differences below exact.
    std::uint64_t last_step_ms = input.ticks_ms() - static_cast<std::uint64_t>(engine.StepInterval());
    std::uint64_t redraw_until_ms = 0;
    // The controllers' pointer on the 800x600 frame; Back is the game's menu key, Esc. The game's other
    // keys a player needs have buttons too: X the list to save into (F2), Y the list to load from (F3),
    // RB the panel (F1), so a player with a controller alone saves and loads.
    velkoran::PadPointer pad(800, 600);
    pad.bind_key(velkoran::PadButton::X, velkoran::Key::F1 + 1);
    pad.bind_key(velkoran::PadButton::Y, velkoran::Key::F1 + 2);
    pad.bind_key(velkoran::PadButton::RightShoulder, velkoran::Key::F1);
    std::vector<velkoran::InputEvent> pad_events;
    // Why the game ends, as soon as it is known: a game gone back to the library (or a program ended)
    // with nothing in its log cannot be told from a fault.
    std::string ends_why;
    const auto note_end = [&](const velkoran::InputEvent* event) {
        if (!ends_why.empty() || engine.Running()) return;
        if (event != nullptr && event->type == velkoran::InputEventType::Quit) {
            ends_why = velkoran::StopSignal::requested() ? "the program was asked to end"
                       : event->window_gone              ? "its window was destroyed by another program"
                                                         : "its window was closed";
        } else if (event != nullptr && event->type == velkoran::InputEventType::KeyDown &&
                   event->key == velkoran::Key::F12) {
            ends_why = "F12 was pressed";
        } else {
            ends_why = engine.EndReason();
        }
        if (ends_why.empty()) ends_why = "its engine stopped it";
    };
    const auto deliver = [&](const velkoran::InputEvent& event) {
        engine.DispatchInput(event);
        note_end(&event);
    };
    const auto hand_pad_events = [&] {
        for (const velkoran::InputEvent& made : pad_events)
            deliver(made);
        pad_events.clear();
        if (!pad.take_menu_request()) return;
        for (const velkoran::InputEvent& key : velkoran::PadPointer::menu_key_press())
            deliver(key);
    };
    while (engine.Running()) {
        if (hook != nullptr && hook->leave_requested()) {
            ends_why = "the player left it from the pause menu";
            break;
        }

        // What came while a read waited goes first.
        bool had_input = false;
        const auto dispatch = [&](const velkoran::InputEvent& event) {
            had_input = true;
            if (hook != nullptr && hook->event(event)) return;
            if (pad.translate(event, input.ticks_ms(), pad_events)) {
                hand_pad_events();
            } else {
                deliver(event);
            }
        };
        for (const velkoran::InputEvent& held : window.take_held_events())
            dispatch(held);
        velkoran::InputEvent event{};
        while (input.poll(&event))
            dispatch(event);

        if (hook == nullptr || !hook->paused()) {
            pad.set_settings(input.pad_settings());
            pad.tick(input.ticks_ms(), pad_events);
            hand_pad_events();
        }
        // A held stick moves the pointer at the loop's pace, not only when the game steps.
        const int max_wait_ms = pad.moving() ? kPadWaitMs : kMaxWaitMs;

        if (hook != nullptr && hook->paused()) {
            const std::uint64_t now_ms = input.ticks_ms();
            if (had_input) redraw_until_ms = now_ms + kPausedRedrawMs;
            // Redrawn while the player works the menu, or when the window wants a picture (exposed,
            // resized, a toast showing or going: then a display frame apart at most).
            if (now_ms < redraw_until_ms) {
                engine.RenderFrame();
            } else if (graphics.needs_present()) {
                engine.RenderFrame();
                input.wait(kPadWaitMs);
            } else {
                input.wait(kMaxWaitMs);
            }
            continue;
        }

        const std::uint64_t now_ms = input.ticks_ms();
        if (!engine.Stepping()) {
            input.wait(max_wait_ms);
            continue;
        }
        // The wide difference is exact however long the game ran; the interval never changes.
        const std::int64_t interval_ms = engine.StepInterval();
        const std::int64_t elapsed_ms = static_cast<std::int64_t>(now_ms - last_step_ms);
        if (elapsed_ms < interval_ms) {
            input.wait(static_cast<int>(std::min<std::int64_t>(interval_ms - elapsed_ms, max_wait_ms)));
            continue;
        }
        last_step_ms += static_cast<std::uint64_t>(interval_ms);
        if (static_cast<std::int64_t>(now_ms - last_step_ms) >= interval_ms) last_step_ms = now_ms;
        engine.Step();
    }

    // Else a step or a frame ended it.
    note_end(nullptr);
    velkoran::log(LogLevel::Info, "GorvathGameEngine::run: the game ends: %s", ends_why.c_str());
    if (hook != nullptr) hook->detach();
    engine.Shutdown();
    velkoran::log(LogLevel::Info, "GorvathGameEngine::run: main loop exited");
    return 0;
}

std::string WindowTitle(const velkoran::GameCandidate& candidate) {
    return velkoran::game_window_title(candidate.title, candidate.game_dir.string());
}

vrlenk::GameProfile ProfileForGameId(const std::string& game_id) {
    return vrlenk::MakeGameProfile(vrlenk::GameNumberFromId(game_id));
}

void OpenGameMenu(vrlenk::GameState& state, vrlenk::InputState& input) {
    if (state.mode != vrlenk::GameMode::Play || state.plugin_active) return;
    state.mode = vrlenk::GameMode::MainMenu;
    state.request = 0;
    input.panel_flag = false;
}

}  // namespace gorvath
