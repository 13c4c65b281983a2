#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "gui/gui_gl_fixture.h"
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
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            covers.begin_paint();
            bool all = true;
            for (const std::string& source : drawn)
                all = covers.ready(source, true) && all;
            covers.end_paint(true);
            if (all) return;
            ASSERT_EQ(covers.waiting(), true);
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the covers never arrived";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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

}  // namespace
}  // namespace velkoran::gui::launcher
