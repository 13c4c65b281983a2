// What the world keeps of what a game's scripts handed over counts toward the game's memory for as long as
// it is kept: each holder's share is at least what it keeps, not wildly more, and goes with it.
#include "platform/game_memory_share.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/tamrel/script/dialog/dialog_script.h"
#include "engines/tamrel/world/anim_object.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_object.h"
#include "engines/tamrel/world/text_object.h"

namespace tamrel {
namespace {

using velkoran::GameMemoryShare;

TEST(GameMemoryShares, EachHolderCountsWhatItKeepsUntilItGoes) {
    struct Row {
        const char* what;
        std::function<std::shared_ptr<void>()> make;
        std::uint64_t kept;  // the bytes of what the game handed over that the holder keeps
    };
    // Builds a dialog list of cues. Each cue is a list of two ints and two texts, the last text of
    // the given length.
    const auto cue_list = [](int cues, std::size_t text) {
        std::vector<DialogValue> items;
        for (int i = 0; i < cues; ++i)
            items.push_back(DialogValue::make_list({DialogValue::make_int(i), DialogValue::make_int(1),
                                                    DialogValue::make_text("n"),
                                                    DialogValue::make_text(std::string(text, 'x'))}));
        return DialogValue::make_list(std::move(items));
    };
    const Row rows[] = {
        {"a hotspot's outline of 4096 values",
         [] { return std::make_shared<PassiveObject>("p", std::vector<std::int32_t>(4096, 7), 0, 0, true); },
         4096 * sizeof(std::int32_t)},
        {"a cue list of 2000 cues with texts of 500 bytes",
         [&] {
             // The cues are counted toward the share by the count_held call made after they are
             // set.
             auto script = std::make_shared<DialogScript>();
             script->cues = DialogScript::cues_from_value(cue_list(2000, 500));
             script->count_held();
             return script;
         },
         2000 * 500},
        {"10,000 cues added one by one (ChangeZ)",
         [] {
             auto anim = std::make_shared<AnimObject>("door");
             for (int i = 0; i < 10000; ++i)
                 anim->add_change_z_cue(i, std::string(100, 'o'), 2);
             return anim;
         },
         10000 * (sizeof(FrameCue) + 100)},
        {"the step sounds' lists: 256 rows of 256 names of 200 bytes",
         [] {
             auto heroes = std::make_shared<HeroScene>();
             heroes->set_surfaces(std::vector<std::vector<std::string>>(
                 256, std::vector<std::string>(256, std::string(200, 's'))));
             return heroes;
         },
         256 * 256 * 200},
        {"an answer block of 5000 lines of 300 characters waiting to be shown",
         [] {
             auto box = std::make_shared<StableObject>("Dialog", 0, 4, true, true);
             for (int i = 0; i < 5000; ++i)
                 box->append_line(std::u16string(300, u'a'));
             return box;
         },
         5000 * 300 * sizeof(char16_t)},
    };
    // Each row compares the global total before and after making its holder. The cue list keeps
    // 1,000,000 bytes, so the count must lie between that and 3 x 1,000,000 + 65,536 = 3,065,536.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::uint64_t before = GameMemoryShare::total();
        // shared_ptr<void> still destroys each holder as its own type, so the share is given back
        // through that type's destructor.
        std::shared_ptr<void> holder = row.make();
        const std::uint64_t counted = GameMemoryShare::total() - before;
        EXPECT_GE(counted, row.kept);
        EXPECT_LE(counted, 3 * row.kept + (64 << 10));
        holder.reset();
        // Dropping the only owner must bring the total back exactly to its value before the row.
        EXPECT_EQ(GameMemoryShare::total(), before) << "given back as it went";
    }
}

// A box's texts are given back when it is cleared, and its share follows what it shows.
TEST(GameMemoryShares, AClearedAnswerBlockGivesItsTextsBack) {
    const std::uint64_t before = GameMemoryShare::total();
    StableObject box("Dialog", 0, 4, true, true);
    // The share of an empty box is measured first, as the bound to compare against after clearing.
    const std::uint64_t empty = GameMemoryShare::total() - before;
    for (int i = 0; i < 1000; ++i)
        box.append_line(std::u16string(500, u'a'));
    box.commit_pending();
    // After commit_pending the lines must count at least twice: 2 x 1000 x 500 x 2 = 2,000,000
    // bytes where char16_t is 2 bytes.
    EXPECT_GE(GameMemoryShare::total() - before, 2 * 1000 * 500 * sizeof(char16_t));
    box.clear_text();
    EXPECT_LT(GameMemoryShare::total() - before, empty + 1024) << "no more than an empty box";
}

}  // namespace
}  // namespace tamrel
