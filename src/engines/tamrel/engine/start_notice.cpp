/*
 * Shows a stage's waiting line on an otherwise black window once a start has lasted kDelayMs. It
 * repaints when the stage changes and at least every kRedrawMs so the toast does not expire, and
 * clears the toast when the start ends.
 */
#include "engines/tamrel/engine/start_notice.h"

#include "backends/graphics/graphics_backend.h"

namespace tamrel {

// Any stage other than translating or checking, starting included, gets the general starting line.
const char* StartNotice::text(Engine::StartStage stage) {
    switch (stage) {
        case Engine::StartStage::translating:
            return "Перевод сценариев игры...";
        case Engine::StartStage::checking:
            return "Проверка сценариев игры...";
        case Engine::StartStage::starting:
            break;
    }
    return "Запуск игры...";
}

void StartNotice::tick(velkoran::GraphicsBackend& graphics, Engine::StartStage stage,
                       std::uint64_t started_ms, std::uint64_t now_ms) {
    // Nothing is drawn during the first kDelayMs of the start.
    if (now_ms < started_ms + kDelayMs) return;
    const char* line = text(stage);
    // Lines are compared as the pointers text() returns; the same line is redrawn only after
    // kRedrawMs has passed since the last drawing.
    if (line == shown_ && now_ms < drawn_ms_ + kRedrawMs) return;
    // The toast lasts a while after each showing: shown again at every redraw, it stays.
    graphics.clear(0xff000000u);
    graphics.show_toast(line);
    graphics.present();
    shown_ = line;
    drawn_ms_ = now_ms;
}

void StartNotice::end(velkoran::GraphicsBackend& graphics) {
    // The toast is cleared only when one was ever shown, so a quick start never touches it.
    if (shown_ != nullptr) graphics.show_toast("");
}

}  // namespace tamrel
