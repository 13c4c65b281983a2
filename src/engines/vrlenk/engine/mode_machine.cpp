/*
 * Drives the screen modes once per engine step, working only on the game state and input state it
 * was built with. Step keeps a fixed order: copy mode flags into the input state, reset the idle
 * count on fresh input, handle at most one queued key, latch clicks, move the pointer, then run
 * the current mode's step. Mode steps set the mode directly or call installed hooks, each hook
 * optional with a fallback chosen per step.
 */
#include "engines/vrlenk/engine/mode_machine.h"

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/game_state.h"
#include "engines/vrlenk/engine/input_state.h"

namespace vrlenk {

namespace {

void Call(const std::function<void()>& hook) {
    if (hook) hook();
}

}  // namespace

void ModeMachine::SetMenu(const GameProfile& profile) {
    menu_zones.clear();
    const std::vector<std::int32_t>& values = profile.menu_zones;
    // Values come in groups of five in MenuZone order, x1, y1, x2, y2, action; a trailing group
    // shorter than five is dropped, so 12 values make two zones.
    for (std::size_t i = 0; i + 5 <= values.size(); i += 5)
        menu_zones.push_back({values[i], values[i + 1], values[i + 2], values[i + 3], values[i + 4]});
    default_action = profile.menu_click_resumes ? 1 : 0;
}

void ModeMachine::Step() {
    // Flags go first so key handling and the mode step see this step's mode; events that arrived
    // between steps were judged by the previous step's flags.
    SyncInputFlags();
    if (input_->TakeChanged()) state_->idle_steps = 0;
    HandleKey();
    // Latching before ModeStep shows a press to the mode for exactly this step, and the motion
    // after it puts the cursor at the click position first.
    input_->LatchButtons();
    input_->ApplyMotion();
    ModeStep();
}

void ModeMachine::SyncInputFlags() {
    input_->active = state_->mode == GameMode::Play;
    input_->locked = state_->plugin_active;
    input_->arrows_enabled = state_->hook_flag;
}

void ModeMachine::HandleKey() {
    InputState::Key key;
    // Only one key is handled per step; the rest wait in the queue for later steps.
    if (!input_->PopKey(&key)) return;
    switch (key.code) {
        case VirtualKey::Escape:
            // Every Esc clears the pending request, even in modes it leaves unchanged.
            state_->request = 0;
            switch (state_->mode) {
                case GameMode::MainMenu:
                case GameMode::LoadMenu:
                case GameMode::SaveMenu:
                    state_->mode = GameMode::Play;
                    break;
                case GameMode::Play:
                    if (state_->plugin_active) {
                        input_->cursor_kind = ResolvePointer();
                    } else {
                        state_->mode = GameMode::MainMenu;
                        input_->panel_flag = false;
                    }
                    break;
                default:
                    break;
            }
            break;
        case VirtualKey::F2:
        case VirtualKey::F3:
            // Save and load open only in play with no active plug-in; an installed hook replaces
            // the direct mode change.
            if (state_->mode != GameMode::Play || state_->plugin_active) break;
            state_->request = 0;
            if (key.code == VirtualKey::F2) {
                if (hooks.openSaveMenu) {
                    hooks.openSaveMenu();
                } else {
                    state_->mode = GameMode::SaveMenu;
                }
            } else if (hooks.openLoadMenu) {
                hooks.openLoadMenu();
            } else {
                state_->mode = GameMode::LoadMenu;
            }
            break;
        default:
            break;
    }
}

void ModeMachine::ModeStep() {
    switch (state_->mode) {
        case GameMode::MainMenu:
            MainMenuStep();
            break;
        case GameMode::Play:
            PlayStep();
            break;
        case GameMode::GameOver:
            EndOfGameStep();
            break;
        case GameMode::LoadMenu:
        case GameMode::SaveMenu:
            SlotScreenStep(state_->mode == GameMode::SaveMenu);
            break;
        case GameMode::ChapterStart:
            ChapterStartStep();
            break;
        case GameMode::EnterScene:
            LoadSceneStep();
            break;
        default:
            break;
    }
}

void ModeMachine::MainMenuStep() {
    // Uses the one-step click from LatchButtons, so a held button does not fire the menu again.
    if ((input_->buttons & ButtonBit::Left) == 0) return;
    if (menu_zones.empty()) {
        state_->mode = GameMode::Play;
        return;
    }
    std::int32_t action = default_action;
    // Edges count and the first matching zone wins; a click outside every zone uses
    // default_action, where 0 does nothing.
    for (const MenuZone& zone : menu_zones) {
        if (zone.x1 <= input_->cursor_x && input_->cursor_x <= zone.x2 && zone.y1 <= input_->cursor_y &&
            input_->cursor_y <= zone.y2) {
            action = zone.action;
            break;
        }
    }
    switch (action) {
        case 1:
            state_->mode = GameMode::Play;
            break;
        case 2:
            Call(hooks.newGame);
            break;
        case 3:
            Call(hooks.openSaveMenu);
            break;
        case 4:
            Call(hooks.openLoadMenu);
            break;
        case 5:
            state_->mode = GameMode::Exit;
            break;
        default:
            break;
    }
}

void ModeMachine::PlayStep() {
    Call(hooks.playAmbient);
    Call(hooks.updateScroll);
    bool idle_click = false;
    // The count grows only when the condition hook exists and says true and the suppress hook does
    // not say true; input resets it in Step, and on the 642nd counted step a left click is forced.
    if (!(hooks.idleSuppressed && hooks.idleSuppressed()) && hooks.idleCondition && hooks.idleCondition()) {
        ++state_->idle_steps;
        if (state_->idle_steps > kIdleStepsBeforeClick) {
            idle_click = true;
            input_->cursor_kind = kIdleClickCursorKind;
            input_->buttons = ButtonBit::Left;
        }
    }
    ++state_->step_count;
    // Only the bottom row opens the panel and only row 366 or above closes it, so in between it
    // keeps its state: opened at 599, it stays open at 400.
    if (input_->cursor_y == kPanelOpenY && !input_->panel_flag) {
        input_->panel_flag = true;
    } else if (input_->cursor_y <= kPanelCloseY && input_->panel_flag) {
        input_->panel_flag = false;
    }
    Call(hooks.tickLayers);
    Call(hooks.updateGameplay);
    Call(hooks.refreshGameplay);
    Call(hooks.pollSync);
    // The forced click is undone after the gameplay hooks saw it, so it lasts this step only, and
    // the count starts over.
    if (idle_click) {
        input_->cursor_kind = ResolvePointer();
        input_->buttons = 0;
        state_->idle_steps = 0;
    }
}

void ModeMachine::EndOfGameStep() {
    // Without the hook the game always exits.
    state_->mode = (!hooks.endGame || hooks.endGame()) ? GameMode::Exit : GameMode::MainMenu;
}

void ModeMachine::SlotScreenStep(bool save) {
    if (hooks.slotScreen) hooks.slotScreen(save);
    // The slot hook runs first and sees the same click that then returns to play.
    if ((input_->buttons & ButtonBit::Left) != 0) state_->mode = GameMode::Play;
}

void ModeMachine::ChapterStartStep() {
    ResetStepCounters();
    state_->mode_after_video = GameMode::EnterScene;
    if (hooks.startChapter) {
        hooks.startChapter(state_->chapter);
    } else {
        state_->mode = GameMode::EnterScene;
    }
}

void ModeMachine::LoadSceneStep() {
    ResetStepCounters();
    // A missing hook counts as failure: the error is shown and the main menu returns.
    if (hooks.loadScene && hooks.loadScene()) {
        input_->cursor_kind = ResolvePointer();
        state_->mode = GameMode::Play;
        return;
    }
    if (hooks.showError) hooks.showError("Scene not found!");
    state_->mode = GameMode::MainMenu;
}

void ModeMachine::ResetStepCounters() {
    state_->step_count = 0;
    state_->idle_steps = 0;
    // Clearing hook_flag turns the arrows off at the next SyncInputFlags.
    state_->hook_flag = false;
    input_->panel_flag = false;
    input_->scroll = 0;
}

}  // namespace vrlenk
