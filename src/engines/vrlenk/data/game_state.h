#pragma once

#include <cstdint>

namespace vrlenk {

// Screen modes of GameState::mode.
struct GameMode {
    static constexpr std::int32_t BeforeIntro = -1;
    static constexpr std::int32_t MainMenu = 0;  // with the exit panel
    static constexpr std::int32_t Play = 1;
    static constexpr std::int32_t GameOver = 2;  // after the game-over video
    static constexpr std::int32_t LoadMenu = 3;
    static constexpr std::int32_t SaveMenu = 4;
    static constexpr std::int32_t Exit = 5;          // the next step ends the main loop
    static constexpr std::int32_t ChapterStart = 6;  // the chapter's video, then EnterScene
    static constexpr std::int32_t EnterScene = 7;
};

// Where the game stands: screen mode, chapter and scene, whether the main loop runs and steps, and the
// play screen's counters. One per engine; everything that steers the game reaches it through a pointer.
struct GameState {
    std::int32_t mode = GameMode::BeforeIntro;
    std::int32_t chapter = 1;
    std::int32_t scene = 1;
    std::int32_t mode_after_video = GameMode::ChapterStart;
    std::int32_t step_interval = 70;  // ms between two steps of the main loop
    bool running = false;
    bool stepping = true;
    bool plugin_active = false;
    std::int32_t step_count = 0;  // play steps; the first word of a saved game
    std::int32_t idle_steps = 0;  // play steps without input while the idle condition holds
    bool hook_flag = false;       // set by the catch scene; the arrow keys scroll only while set
    std::int32_t request = 0;
};

}  // namespace vrlenk
