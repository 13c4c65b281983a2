#include "engines/tamrel/script/host/game_write_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tamrel::script {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr const char* kPast4MiB =
    "wrote more than 4 MiB to the disk (its own files, and the saves and scripts the program wrote for it)";

// The program's writes and the process's count together: a game may write up to its limit, the byte past
// it is refused or ends the game, and a refused write keeps the game past it.
TEST(GameWriteBudgetTest, TheProgramsAndTheProcesssWritesShareOneLimit) {
    struct Case {
        const char* name;
        std::uint64_t process_bytes;
        std::uint64_t program_bytes;  // one write of the program's after the process's
        bool taken;
        bool past;
    };
    const Case cases[] = {
        {"both within", kMiB, kMiB, true, false},
        {"up to the limit exactly", 3 * kMiB, kMiB, true, false},
        {"the program's write one byte past", 3 * kMiB, kMiB + 1, false, true},
        {"the process alone past", 4 * kMiB + 1, 0, false, true},
        {"a write larger than the whole limit", 0, UINT64_MAX, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameWriteBudget budget;
        budget.start_game(4 * kMiB);
        budget.set_process_bytes(c.process_bytes);
        EXPECT_EQ(budget.take(c.program_bytes), c.taken);
        EXPECT_EQ(budget.refused(), !c.taken);
        EXPECT_EQ(budget.written_bytes(), c.process_bytes + (c.taken ? c.program_bytes : 0));
        EXPECT_EQ(budget.exceeded(), c.past ? std::optional<std::string>(kPast4MiB) : std::nullopt);
        if (c.past) {
            EXPECT_FALSE(budget.take(1)) << "past the limit, nothing more is written";
        }
    }
}

TEST(GameWriteBudgetTest, ANewGameStartsAfreshAndNoLimitBoundsNothing) {
    GameWriteBudget budget;
    budget.start_game(kMiB);
    budget.set_process_bytes(kMiB);
    EXPECT_FALSE(budget.take(1));
    budget.start_game(kMiB);
    EXPECT_EQ(budget.written_bytes(), 0u);
    EXPECT_FALSE(budget.refused());
    EXPECT_TRUE(budget.take(kMiB));
    budget.start_game(0);
    budget.set_process_bytes(UINT64_MAX / 2);
    EXPECT_TRUE(budget.take(UINT64_MAX / 4));
    EXPECT_EQ(budget.exceeded(), std::nullopt);
}

}  // namespace
}  // namespace tamrel::script
