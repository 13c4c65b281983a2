// What the window says while a game's start keeps the player waiting: nothing for the first second, then
// the line of the stage the start is in, drawn again as the stage changes and now and then, and gone when
// the start is over.
#include "engines/tamrel/engine/start_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_graphics_backend.h"

namespace tamrel {
namespace {

using Stage = Engine::StartStage;

TEST(StartNoticeTest, SaysWhatTheStartDoesOnceItTakesASecond) {
    velkoran::test::MemoryGraphicsBackend graphics;
    graphics.record_calls = true;
    StartNotice notice;
    constexpr std::uint64_t kStart = 5000;
    const struct {
        std::uint64_t at_ms;  // since the start
        Stage stage;
        std::vector<std::string> drawn;  // the calls it made then
    } steps[] = {
        {0, Stage::starting, {}},
        {999, Stage::translating, {}},
        {1000, Stage::translating, {"clear", "toast", "present"}},
        {1100, Stage::translating, {}},
        // A new stage is said at once; the same one again after a while, so that the line stays.
        {1150, Stage::checking, {"clear", "toast", "present"}},
        {1399, Stage::checking, {}},
        {1400, Stage::checking, {"clear", "toast", "present"}},
        {1500, Stage::starting, {"clear", "toast", "present"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at_ms);
        graphics.calls.clear();
        notice.tick(graphics, step.stage, kStart, kStart + step.at_ms);
        EXPECT_EQ(graphics.calls, step.drawn);
    }
    EXPECT_EQ(graphics.toasts,
              (std::vector<std::string>{"Перевод сценариев игры...", "Проверка сценариев игры...",
                                        "Проверка сценариев игры...", "Запуск игры..."}));
    EXPECT_EQ(graphics.last_clear, 0xff000000u) << "the line stands on a black window";
    notice.end(graphics);
    EXPECT_EQ(graphics.toasts.back(), "") << "the game's first picture comes without it";
}

TEST(StartNoticeTest, AQuickStartShowsNothing) {
    velkoran::test::MemoryGraphicsBackend graphics;
    StartNotice notice;
    notice.tick(graphics, Stage::translating, 0, 400);
    notice.end(graphics);
    EXPECT_EQ(notice.shown(), nullptr);
    EXPECT_TRUE(graphics.toasts.empty());
    EXPECT_EQ(graphics.present_count, 0);
}

}  // namespace
}  // namespace tamrel
