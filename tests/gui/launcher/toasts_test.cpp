#include "gui/launcher/toasts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velkoran::gui::launcher {
namespace {

std::vector<std::string> texts(const Toasts& toasts) {
    std::vector<std::string> out;
    for (const Toasts::Toast& toast : toasts.entries())
        out.push_back(toast.text);
    return out;
}

TEST(Toasts, PushKeepsTheNewestFour) {
    Toasts toasts;
    for (int i = 1; i <= 5; ++i)
        toasts.push("t" + std::to_string(i), i % 3, 1000 + static_cast<std::uint32_t>(i));
    EXPECT_EQ(texts(toasts), (std::vector<std::string>{"t2", "t3", "t4", "t5"}));
    const Toasts::Toast& last = toasts.entries().back();
    EXPECT_EQ(last.kind, 2);
    EXPECT_FALSE(last.leaving);
    EXPECT_EQ(last.leave_at, 1005u + 2600u);
    EXPECT_EQ(last.remove_at, 1005u + 2900u);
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
        EXPECT_EQ(toasts.entries()[0].leave_at, 1000 + c.leave_after);
        EXPECT_EQ(toasts.entries()[0].remove_at, 1000 + c.leave_after + 300);
        EXPECT_EQ(toasts.next_deadline(), 1000 + c.leave_after);
        EXPECT_FALSE(toasts.tick(1000 + c.leave_after - 1));
        EXPECT_TRUE(toasts.tick(1000 + c.leave_after));
    }
}

TEST(Toasts, LeavesAndGoesOnTheTicksAndReportsTheDeadlines) {
    Toasts toasts;
    EXPECT_FALSE(toasts.next_deadline());
    toasts.push("Настройки сохранены", 1, 1000);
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
    toasts.push("old", 0, 1000);
    toasts.push("middle", 0, 2000);
    toasts.push("new", 0, 4000);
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
    pair.push("after wrap", 0, 0xFFFFFFFFu - 2000);   // fades at 599 after the wrap
    EXPECT_EQ(pair.next_deadline(), 0xFFFFFFFFu - 400);
}

}  // namespace
}  // namespace velkoran::gui::launcher
