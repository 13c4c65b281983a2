#include "gui/texture_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/gui_gl_fixture.h"
#include "support/png_file.h"
#include "support/temp_dir.h"

namespace velkoran::gui {
namespace {

using velkoran::test::RgbaImage;

RgbaImage solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), {r, g, b, 255});
    return image;
}

class TextureCacheTest : public test::GuiGlTest {
  protected:
    const velkoran::test::TempDir dir_;
};

// Covers arrive under the same path with a growing "?v=N": the new text loads the new file, and the
// texture of the older text goes.
TEST_F(TextureCacheTest, PicturesAreKeyedBySourceTextAndAVersionReplacesTheOld) {
    TextureCache& textures = host_->textures();
    const std::string path = (dir_ / "cover.png").string();
    ASSERT_TRUE(velkoran::test::write_png(path, solid(4, 4, 255, 0, 0)));

    const GuiTexture* first = textures.picture(path + "?v=1");
    ASSERT_NE(first, nullptr) << log_.dump();
    EXPECT_EQ(first->width, 4);
    EXPECT_NE(first->gl_name, 0u);
    EXPECT_EQ(textures.picture(path + "?v=1"), first) << "cached";

    ASSERT_TRUE(velkoran::test::write_png(path, solid(8, 6, 0, 0, 255)));
    EXPECT_EQ(textures.picture(path + "?v=1")->width, 4) << "the same text stays cached";
    const GuiTexture* second = textures.picture(path + "?v=2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->width, 8);
    EXPECT_EQ(second->height, 6);
    EXPECT_EQ(textures.size(), 1u) << "the picture of ?v=1 is released";

    // Pictures read after the window's size is known are kept at what fills it; the box never shrinks.
    textures.fit_pictures_within(4, 3);
    textures.fit_pictures_within(2, 2);
    const GuiTexture* fitted = textures.picture(path + "?v=3");
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->width, 4);
    EXPECT_EQ(fitted->height, 3);

    // Another file keeps its own entry; releasing takes one source.
    const std::string other = (dir_ / "other.jpg").string();
    const auto jpeg = velkoran::test::encode_jpeg(solid(16, 16, 0, 200, 0));
    dir_.write("other.jpg", std::string(jpeg.begin(), jpeg.end()));
    ASSERT_NE(textures.picture(other), nullptr);
    EXPECT_EQ(textures.size(), 2u);
    textures.release(path + "?v=3");
    EXPECT_EQ(textures.size(), 1u);
    textures.clear();
    EXPECT_EQ(textures.size(), 0u);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host:"), 0) << log_.dump();
}

// A failed source is remembered: one line, no new reading at every frame, nor when it comes back into
// view (a damaged cover scrolled past, or not drawn while a game ran).
TEST_F(TextureCacheTest, AFailedSourceLogsOnceAndIsNotReadAgain) {
    TextureCache& textures = host_->textures();
    const std::string bad = dir_.write("bad.png", "\x89PNG\r\n\x1a\n this is no picture").string();
    const std::string missing = (dir_ / "missing.png").string();
    log_.clear();
    // Asked for again long after: a failure holds no texture, so dropping what no frame drew keeps it.
    for (std::uint64_t frame = 1; frame <= 201; frame += 100) {
        textures.set_frame(frame);
        textures.drop_unused(50);
        EXPECT_EQ(textures.picture(bad), nullptr);
        EXPECT_EQ(textures.picture(missing), nullptr);
        EXPECT_EQ(textures.svg(bad, 20, 20, true), nullptr);
    }
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host: Failed to decode image '" + bad + "'"), 1)
        << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host: SVG '" + bad + "'"), 1) << log_.dump();
    EXPECT_EQ(log_.entries().size(), 2u) << "a missing file logs nothing of its own\n" << log_.dump();

    // Once the file is mended and the old text released, it loads.
    ASSERT_TRUE(velkoran::test::write_png(bad, solid(2, 2, 1, 2, 3)));
    textures.release(bad);
    EXPECT_NE(textures.picture(bad), nullptr);
}

TEST_F(TextureCacheTest, DrawingsAreKeptPerSizeAndKind) {
    TextureCache& textures = host_->textures();
    const GuiTexture* small = textures.svg("launcher/icons/play.svg", 20, 20, true);
    const GuiTexture* large = textures.svg("launcher/icons/play.svg", 40, 40, true);
    const GuiTexture* coloured = textures.svg("launcher/icons/play.svg", 20, 20, false);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(coloured, nullptr);
    EXPECT_EQ(large->width, 40);
    EXPECT_NE(small->gl_name, large->gl_name);
    EXPECT_NE(small->gl_name, coloured->gl_name);
    EXPECT_EQ(textures.svg("launcher/icons/play.svg", 20, 20, true), small);
    // A picture of the same name does not count as a new version of the drawing.
    textures.picture("launcher/icons/play.svg?v=1");
    EXPECT_EQ(textures.svg("launcher/icons/play.svg", 20, 20, true), small);
    textures.release("launcher/icons/play.svg");
    EXPECT_EQ(textures.size(), 1u) << "every size went; the failed picture entry stays";
}

// The first frame does not wait for librsvg to load: it goes without the drawing and asks to be drawn
// again. The next frame waits for it.
TEST_F(TextureCacheTest, TheFirstFrameDoesNotWaitForTheSvgLibrary) {
    TextureCache& textures = host_->textures();
    // Icons kept from earlier runs need no librsvg: here none are.
    textures.set_kept_icons(nullptr);
    bool loaded = false;
    textures.set_svg_ready([&loaded] { return loaded; });
    textures.set_frame(0);
    EXPECT_EQ(textures.svg("launcher/icons/play.svg", 20, 20, true), nullptr);
    EXPECT_TRUE(textures.svg_deferred());
    EXPECT_EQ(textures.size(), 0u) << "put off, not remembered as failed";

    textures.set_frame(1);
    EXPECT_FALSE(textures.svg_deferred());
    EXPECT_NE(textures.svg("launcher/icons/play.svg", 20, 20, true), nullptr);
    EXPECT_FALSE(textures.svg_deferred());

    // Loaded in time, the first frame has it.
    loaded = true;
    textures.clear();
    textures.set_frame(0);
    EXPECT_NE(textures.svg("launcher/icons/play.svg", 20, 20, true), nullptr);
    EXPECT_FALSE(textures.svg_deferred());
}

// What no frame asked for in a while goes: a cover scrolled past, a picture of a game no longer shown.
// What is asked for again comes back.
TEST_F(TextureCacheTest, TexturesNoFrameAskedForGo) {
    TextureCache& textures = host_->textures();
    const std::string shown = (dir_ / "shown.png").string();
    const std::string passed = (dir_ / "passed.png").string();
    ASSERT_TRUE(velkoran::test::write_png(shown, solid(4, 4, 255, 0, 0)));
    ASSERT_TRUE(velkoran::test::write_png(passed, solid(4, 4, 0, 255, 0)));
    textures.set_frame(1);
    ASSERT_NE(textures.picture(shown), nullptr);
    ASSERT_NE(textures.picture(passed), nullptr);
    ASSERT_NE(textures.svg("launcher/icons/play.svg", 20, 20, true), nullptr);
    for (std::uint64_t frame = 2; frame <= 100; ++frame) {
        textures.set_frame(frame);
        textures.picture(shown);
        textures.drop_unused(50);
    }
    EXPECT_EQ(textures.size(), 1u) << "only the picture still drawn stays";
    EXPECT_TRUE(textures.has_picture(shown));
    EXPECT_FALSE(textures.has_picture(passed));
    EXPECT_NE(textures.picture(passed), nullptr) << "loaded again when asked for";
    EXPECT_EQ(textures.size(), 2u);
}

}  // namespace
}  // namespace velkoran::gui
