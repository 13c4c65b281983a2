#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_gl_fixture.h"
#include "gui/held_decode.h"
#include "gui/launcher/view_kit.h"
#include "support/png_file.h"
#include "support/temp_dir.h"

namespace velkoran::gui::launcher {
namespace {

class CoverTexturesTest : public gui::test::GuiGlTest {
  protected:
    const velkoran::test::TempDir dir_;
};

// The covers of tiles scrolled past go with their textures, and so do all of them while a game runs (the
// library's view is made again after it). A damaged cover is read and logged once all the same: its
// failure, which holds no texture, stays.
TEST_F(CoverTexturesTest, ADamagedCoverIsReadOnceWhateverComesAndGoes) {
    TextureCache& textures = host_->textures();
    const std::string damaged = dir_.write("damaged.png", "\x89PNG\r\n\x1a\n no picture follows").string();
    const std::string good = (dir_ / "good.png").string();
    ASSERT_TRUE(
        velkoran::test::write_png(good, velkoran::test::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)}));
    // Paints until every cover drawn is there: they are decoded on the texture cache's reader thread.
    const auto paint = [](CoverTextures& covers, std::initializer_list<std::string> drawn) {
        EXPECT_TRUE(gui::test::eventually([&] {
            covers.begin_paint();
            bool all = true;
            for (const std::string& source : drawn)
                all = covers.ready(source, true) && all;
            covers.end_paint(true);
            EXPECT_TRUE(all || covers.waiting());
            return all;
        })) << "the covers never arrived";
    };
    log_.clear();
    {
        CoverTextures covers(textures);
        paint(covers, {damaged, good});
        paint(covers, {});  // both scrolled past
        EXPECT_FALSE(textures.has_picture(good)) << "the texture of a cover no longer drawn goes";
        paint(covers, {damaged, good});
        EXPECT_NE(textures.picture(good), nullptr);
    }
    CoverTextures after_a_game(textures);
    paint(after_a_game, {damaged, good});
    EXPECT_EQ(textures.picture(damaged), nullptr);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host: Failed to decode image '" + damaged + "'"),
              1)
        << log_.dump();
}

// Decoded covers become textures one a paint, the tiles of the rest asking for another paint; when the
// view goes (a game starts), the covers still to decode are given up: the reader reads none of them, and
// the one in hand is thrown away.
TEST_F(CoverTexturesTest, CoversArriveOneAPaintAndAreGivenUpWithTheView) {
    TextureCache& textures = host_->textures();
    gui::test::HeldDecode held;
    textures.set_picture_decode(held.decode());
    std::vector<std::string> sources;
    for (std::uint32_t i = 0; i < 4; ++i) {
        sources.push_back((dir_ / ("cover" + std::to_string(i) + ".png")).string());
        ASSERT_TRUE(velkoran::test::write_png(sources.back(), velkoran::test::gradient_image(8, 8, i)));
    }
    const auto paint = [&sources](CoverTextures& covers) {
        covers.begin_paint();
        int ready = 0;
        for (const std::string& source : sources)
            ready += covers.ready(source) ? 1 : 0;
        covers.end_paint(true);
        return ready;
    };
    {
        CoverTextures covers(textures);
        EXPECT_EQ(paint(covers), 0);
        EXPECT_TRUE(covers.waiting());
        held.let_through(2);
        ASSERT_TRUE(gui::test::eventually([&] { return held.ended().size() == 2; }));
        EXPECT_EQ(paint(covers), 1);
        EXPECT_TRUE(covers.waiting());
        EXPECT_EQ(paint(covers), 2);
        EXPECT_TRUE(covers.waiting()) << "two covers still to come";
        ASSERT_TRUE(gui::test::eventually([&] { return held.begun().size() == 3; }));
    }
    held.let_through(10);
    ASSERT_TRUE(gui::test::eventually([&] { return !textures.loading_pictures(); }));
    EXPECT_EQ(held.begun().size(), 3u) << "the fourth cover was never read";
    EXPECT_EQ(textures.size(), 0u) << "neither kept nor waiting: all went with the view";
}

}  // namespace
}  // namespace velkoran::gui::launcher
