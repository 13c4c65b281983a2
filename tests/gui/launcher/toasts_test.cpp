#include "gui/launcher/toasts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velkoran::gui::launcher {
namespace {

std::vector<std::string> texts(const Toasts& toasts) {
    std::vector<std::string> out;
    for (const Toasts::Toast& toast : toasts.entries())
        out.push_back(toast.text);
    return out;
}

// Four are on screen at most; a fifth and sixth pushed meanwhile wait and are each shown for their whole
// time as the first ones go, in the order they came: none is lost however close together they come.
TEST(Toasts, MoreThanFourCloseTogetherAreEachShownInTurn) {
    Toasts toasts;
    for (int i = 1; i <= 6; ++i) {
        toasts.push("t" + std::to_string(i), i % 3, 1000 + static_cast<std::uint32_t>(i));
        toasts.drawn(1000 + static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(texts(toasts), (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
    EXPECT_EQ(toasts.waiting(), 2u);
    const Toasts::Toast& fourth = toasts.entries().back();
    EXPECT_EQ(fourth.kind, 1);
    EXPECT_FALSE(fourth.leaving);
    EXPECT_EQ(fourth.leave_at, 1004u + 2600u);
    EXPECT_EQ(fourth.remove_at, 1004u + 2900u);
    // The next change is the first one's fade, not anything of the waiting ones.
    EXPECT_EQ(toasts.next_deadline(), 1001u + 2600u);

    // t1 and t2 are gone at 3902: t5 and t6 take their places, their times starting then.
    EXPECT_TRUE(toasts.tick(1002 + 2900));
    toasts.drawn(1002 + 2900);
    EXPECT_EQ(texts(toasts), (std::vector<std::string>{"t3", "t4", "t5", "t6"}));
    EXPECT_EQ(toasts.waiting(), 0u);
    EXPECT_FALSE(toasts.entries()[2].leaving);
    EXPECT_EQ(toasts.entries()[2].kind, 2);
    EXPECT_EQ(toasts.entries()[2].leave_at, 3902u + 2600u);
    EXPECT_EQ(toasts.entries()[3].remove_at, 3902u + 2900u);
    EXPECT_TRUE(toasts.tick(3902 + 2900));
    EXPECT_TRUE(toasts.entries().empty());

    // A burst far beyond what anyone reads keeps the newest waiting ones only.
    Toasts burst;
    for (std::uint32_t i = 0; i < 100; ++i)
        burst.push("b" + std::to_string(i), 0, i);
    burst.drawn(100);
    EXPECT_EQ(burst.entries().size(), Toasts::kMaxShown);
    EXPECT_EQ(burst.waiting(), Toasts::kMaxWaiting);
    EXPECT_TRUE(burst.tick(100000));
    EXPECT_EQ(burst.entries().front().text, "b" + std::to_string(100 - Toasts::kMaxWaiting));
}

// The same message again while it is on screen is that toast, shown longer, not a second copy; once it is
// leaving, the message comes again as a toast of its own, which the view tells apart by its serial.
TEST(Toasts, TheSameMessageAgainIsOneToastUntilItLeaves) {
    Toasts toasts;
    toasts.push("«Игра» уже в библиотеке", 0, 1000);
    toasts.drawn(1000);
    toasts.push("«Игра» уже в библиотеке", 0, 2000);
    ASSERT_EQ(toasts.entries().size(), 1u);
    EXPECT_EQ(toasts.entries()[0].leave_at, 2000u + 2600u);
    // Another kind of the same words is another message.
    toasts.push("«Игра» уже в библиотеке", 2, 2000);
    EXPECT_EQ(toasts.entries().size(), 2u);

    Toasts again;
    again.push("Папка не найдена: /x", 2, 1000);
    again.drawn(1000);
    ASSERT_TRUE(again.tick(3600));
    ASSERT_TRUE(again.entries()[0].leaving);
    again.push("Папка не найдена: /x", 2, 3650);
    again.drawn(3650);
    ASSERT_EQ(again.entries().size(), 2u);
    EXPECT_TRUE(again.entries()[0].leaving);
    EXPECT_FALSE(again.entries()[1].leaving);
    EXPECT_NE(again.entries()[0].serial, again.entries()[1].serial);
    EXPECT_TRUE(again.tick(3900));
    ASSERT_EQ(again.entries().size(), 1u);
    EXPECT_EQ(again.entries()[0].leave_at, 3650u + 2600u);

    // Waiting twice for one message is waiting once.
    Toasts full;
    for (int i = 0; i < 4; ++i)
        full.push("t" + std::to_string(i), 0, 0);
    full.push("late", 0, 10);
    full.push("late", 0, 20);
    EXPECT_EQ(full.waiting(), 1u);
}

// Short texts keep the fixed time; a longer one stays as long as it takes to read it, counted in
// characters (a Cyrillic letter is two bytes), up to a bound; the fade after it is as long as ever.
TEST(Toasts, ALongTextStaysLongEnoughToReadUpToABound) {
    struct Case {
        std::string text;
        std::uint32_t leave_after;
    };
    const std::string failed = "Не удалось запустить «Ворленк: Дело о ветре»: движок не смог создать игру";
    const Case cases[] = {
        {"", 2600},
        {"Настройки сохранены", 2600},
        {"Игра удалена из библиотеки", 2600},  // 26 characters, 49 bytes
        {std::string(40, 'x'), 1000 + 40 * 60},
        {failed, 1000 + 73 * 60},
        {std::string(400, 'x'), 10000},
        {std::string(1 << 20, 'x'), 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        Toasts toasts;
        toasts.push(c.text, 2, 1000);
        toasts.drawn(1000);
        EXPECT_EQ(toasts.entries()[0].leave_at, 1000 + c.leave_after);
        EXPECT_EQ(toasts.entries()[0].remove_at, 1000 + c.leave_after + 300);
        EXPECT_EQ(toasts.next_deadline(), 1000 + c.leave_after);
        EXPECT_FALSE(toasts.tick(1000 + c.leave_after - 1));
        EXPECT_TRUE(toasts.tick(1000 + c.leave_after));
    }
}

// A launcher that draws nothing for seconds after a push (a big folder's scan, a stall) leaves the toast
// waiting for its first frame: its whole time runs from there, and a repeat before that frame is the same
// toast, still not started. A waiting toast's time likewise starts with the frame that first shows it.
TEST(Toasts, TheTimeStartsWithTheFirstFrameThatDrawsTheToast) {
    Toasts toasts;
    toasts.push("Настройки сохранены", 1, 1000);
    EXPECT_FALSE(toasts.next_deadline()) << "no deadline before the toast is seen";
    EXPECT_FALSE(toasts.tick(1000 + 3000));
    EXPECT_FALSE(toasts.tick(1000 + 60000));
    toasts.push("Настройки сохранены", 1, 1000 + 60500);
    ASSERT_EQ(toasts.entries().size(), 1u);
    EXPECT_FALSE(toasts.entries()[0].leaving);
    toasts.drawn(64000);
    EXPECT_EQ(toasts.next_deadline(), 64000u + 2600u);
    // A later frame does not start it again.
    toasts.drawn(65000);
    EXPECT_FALSE(toasts.tick(64000 + 2599));
    EXPECT_TRUE(toasts.tick(64000 + 2600));
    EXPECT_TRUE(toasts.entries()[0].leaving);
    EXPECT_TRUE(toasts.tick(64000 + 2900));
    EXPECT_TRUE(toasts.entries().empty());

    Toasts full;
    for (int i = 0; i < 5; ++i)
        full.push("t" + std::to_string(i), 0, 0);
    full.drawn(0);
    EXPECT_TRUE(full.tick(2900));  // the first four go, the fifth takes a place but is not drawn yet
    ASSERT_EQ(texts(full), (std::vector<std::string>{"t4"}));
    EXPECT_FALSE(full.tick(2900 + 5000));
    full.drawn(9000);
    EXPECT_FALSE(full.tick(9000 + 2599));
    EXPECT_TRUE(full.tick(9000 + 2600));
}

TEST(Toasts, LeavesAndGoesOnTheTicksAndReportsTheDeadlines) {
    Toasts toasts;
    EXPECT_FALSE(toasts.next_deadline());
    toasts.push("Настройки сохранены", 1, 1000);
    toasts.drawn(1000);
    EXPECT_EQ(toasts.next_deadline(), 3600u);

    EXPECT_FALSE(toasts.tick(3599));
    EXPECT_FALSE(toasts.entries()[0].leaving);
    EXPECT_TRUE(toasts.tick(3600));
    EXPECT_TRUE(toasts.entries()[0].leaving);
    EXPECT_EQ(toasts.next_deadline(), 3900u);
    EXPECT_FALSE(toasts.tick(3899));
    ASSERT_EQ(toasts.entries().size(), 1u);
    EXPECT_TRUE(toasts.tick(3900));
    EXPECT_TRUE(toasts.entries().empty());
    EXPECT_FALSE(toasts.next_deadline());
    EXPECT_FALSE(toasts.tick(5000));
}

TEST(Toasts, ALateTickFadesAndRemovesAtOnceKeepingTheOthersInOrder) {
    Toasts toasts;
    for (const auto& [text, at] : {std::pair{"old", 1000u}, {"middle", 2000u}, {"new", 4000u}}) {
        toasts.push(text, 0, at);
        toasts.drawn(at);
    }
    // The first is past both times, the second only past its fade-out, the third past neither.
    EXPECT_TRUE(toasts.tick(4700));
    EXPECT_EQ(texts(toasts), (std::vector<std::string>{"middle", "new"}));
    EXPECT_TRUE(toasts.entries()[0].leaving);
    EXPECT_FALSE(toasts.entries()[1].leaving);
    // The earliest next time: the leaving toast's removal (4900) before the other's fade (6600).
    EXPECT_EQ(toasts.next_deadline(), 4900u);
}

TEST(Toasts, TimesSurviveTheWrapOfTheTickCounter) {
    Toasts toasts;
    const std::uint32_t push_at = 0xFFFFFFFFu - 1000;  // 1001 ms before the wrap
    toasts.push("wrap", 0, push_at);
    toasts.drawn(push_at);
    EXPECT_EQ(toasts.entries()[0].leave_at, 1599u);
    EXPECT_EQ(toasts.entries()[0].remove_at, 1899u);
    // Right after the push the small leave_at is still ahead, before and after the wrap.
    EXPECT_FALSE(toasts.tick(push_at + 1));
    EXPECT_FALSE(toasts.tick(0));
    EXPECT_FALSE(toasts.tick(1598));
    EXPECT_TRUE(toasts.tick(1599));
    EXPECT_TRUE(toasts.entries()[0].leaving);

    // The earliest deadline in wrap order: a toast due just past the wrap comes after one due just
    // before it, though its number is smaller.
    Toasts pair;
    pair.push("before wrap", 0, 0xFFFFFFFFu - 3000);  // fades at 0xFFFFFFFF - 400
    pair.drawn(0xFFFFFFFFu - 3000);
    pair.push("after wrap", 0, 0xFFFFFFFFu - 2000);  // fades at 599 after the wrap
    pair.drawn(0xFFFFFFFFu - 2000);
    EXPECT_EQ(pair.next_deadline(), 0xFFFFFFFFu - 400);
}

}  // namespace
}  // namespace velkoran::gui::launcher
