#pragma once

#include <cstdint>

#include "engines/tamrel/engine/engine.h"

namespace velkoran {
class GraphicsBackend;
}

namespace tamrel {

// What the window says while a game's start keeps the player waiting (a large script translated and
// checked, say): after a second of it, a line naming what the start is doing, kept on the window until
// the start is over, instead of a black window.
class StartNotice {
  public:
    static constexpr std::uint64_t kDelayMs = 1000;
    static constexpr std::uint64_t kRedrawMs = 250;

    // The line for a stage of the start.
    static const char* text(Engine::StartStage stage);

    // On the window's thread, often, while the start that began at `started_ms` runs: shows the stage's
    // line once the delay has passed, and again when the stage changes or it is time to redraw.
    void tick(velkoran::GraphicsBackend& graphics, Engine::StartStage stage, std::uint64_t started_ms,
              std::uint64_t now_ms);
    // The start is over: the line goes, so the game's first picture comes without it.
    void end(velkoran::GraphicsBackend& graphics);

    // The line shown last; null before any.
    const char* shown() const { return shown_; }

  private:
    const char* shown_ = nullptr;
    std::uint64_t drawn_ms_ = 0;
};

}  // namespace tamrel
