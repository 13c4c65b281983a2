#include "gui/texture_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backends/graphics/gl_functions.h"
#include "gui/gui_gl_fixture.h"
#include "gui/held_decode.h"
#include "support/png_file.h"
#include "support/refused_threads.h"
#include "support/temp_dir.h"

namespace velkoran::gui {
namespace {

using test::eventually;
using test::HeldDecode;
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

// The texture's pixels, read back through a framebuffer; empty where framebuffers are missing.
std::vector<std::uint8_t> texture_pixels(const GlFunctions& gl, const GuiTexture& texture) {
    if (gl.glGenFramebuffers == nullptr) return {};
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.gl_name, 0);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(texture.width) *
                                     static_cast<std::size_t>(texture.height) * 4);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, texture.width, texture.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}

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

// A picture whose decoding takes long holds no frame: while the reader thread decodes it, every frame is
// answered at once (the tile art is drawn meanwhile); once decoded, it is uploaded in the first frame that
// may, and it is the picture the window's own decoding gives. A decoding in hand when its source is
// released (its file replaced) is thrown away and done anew.
TEST_F(TextureCacheTest, ACoverDecodedOffTheWindowsThreadHoldsNoFrame) {
    TextureCache& textures = host_->textures();
    HeldDecode held;
    textures.set_picture_decode(held.decode());
    const std::string slow = (dir_ / "slow.png").string();
    const std::string same = (dir_ / "same.png").string();
    ASSERT_TRUE(velkoran::test::write_png(slow, velkoran::test::gradient_image(16, 16, 3)));
    ASSERT_TRUE(velkoran::test::write_png(same, velkoran::test::gradient_image(40, 30, 7)));

    using Load = TextureCache::PictureLoad;
    std::uint64_t frame = 1;
    textures.set_frame(frame);
    EXPECT_EQ(textures.load_picture(slow, true), Load::waiting);
    ASSERT_TRUE(eventually([&] { return held.begun().size() == 1; }));
    for (++frame; frame <= 20; ++frame) {
        textures.set_frame(frame);
        textures.drop_unused(600);
        EXPECT_EQ(textures.load_picture(slow, true), Load::waiting) << "frame " << frame;
    }
    EXPECT_TRUE(held.ended().empty());

    ASSERT_TRUE(velkoran::test::write_png(slow, velkoran::test::gradient_image(40, 30, 7)));
    textures.release(slow);
    held.let_through(1);
    ASSERT_TRUE(eventually([&] { return held.ended().size() == 1; }));
    textures.set_frame(++frame);
    EXPECT_EQ(textures.load_picture(slow, true), Load::waiting) << "the released decoding is not taken";
    held.let_through(1);
    ASSERT_TRUE(eventually([&] { return held.ended().size() == 2; }));
    EXPECT_EQ(held.begun(), (std::vector<std::string>{slow, slow}));
    ASSERT_TRUE(eventually([&] {
        textures.set_frame(++frame);
        return textures.load_picture(slow, false) == Load::waiting;
    }));
    EXPECT_EQ(textures.load_picture(slow, false), Load::waiting) << "decoded, but this frame may not upload";
    EXPECT_EQ(textures.load_picture(slow, true), Load::taken);
    EXPECT_EQ(textures.load_picture(slow, true), Load::there);

    const GuiTexture* arrived = textures.picture(slow);
    const GuiTexture* direct = textures.picture(same);
    ASSERT_NE(arrived, nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(arrived->width, 40);
    EXPECT_EQ(arrived->height, 30);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host:"), 0) << log_.dump();
    GlFunctions gl;
    if (!gl.load() || gl.glGenFramebuffers == nullptr)
        GTEST_SKIP() << "no framebuffers to read textures back";
    const std::vector<std::uint8_t> pixels = texture_pixels(gl, *arrived);
    EXPECT_EQ(pixels.size(), 40u * 30u * 4u);
    EXPECT_EQ(pixels, texture_pixels(gl, *direct));
}

// What the reader thread holds stays bounded: the picture asked for in the latest frame goes first, what
// no frame asked for lately is given up unread, and no more than a few decoded pictures wait.
TEST_F(TextureCacheTest, TheCoverReaderKeepsToWhatIsStillWanted) {
    TextureCache& textures = host_->textures();
    HeldDecode held;
    textures.set_picture_decode(held.decode());
    std::vector<std::string> covers;
    for (int i = 0; i < 6; ++i) {
        covers.push_back((dir_ / ("cover" + std::to_string(i) + ".png")).string());
        ASSERT_TRUE(velkoran::test::write_png(covers.back(), velkoran::test::gradient_image(8, 8, i)));
    }
    using Load = TextureCache::PictureLoad;
    // Frame 1 asks for 0 (taken in hand at once), 1 and 2; the next frames only for 3, 4 and 5, and the
    // last for 1 again: 2 is given up unread, and 1 goes first as the latest frame asked for it.
    std::uint64_t frame = 1;
    textures.set_frame(frame);
    textures.load_picture(covers[0], false);
    ASSERT_TRUE(eventually([&] { return held.begun().size() == 1; }));
    textures.load_picture(covers[1], false);
    textures.load_picture(covers[2], false);
    for (++frame; frame <= 2 + TextureCache::kKeepAskedFrames; ++frame) {
        textures.set_frame(frame);
        for (int i = 3; i < 6; ++i)
            EXPECT_EQ(textures.load_picture(covers[i], false), Load::waiting);
        textures.drop_unused(600);
    }
    textures.set_frame(frame);
    textures.load_picture(covers[1], false);
    held.let_through(100);
    // None is taken: the reader stops once a few decoded pictures wait (0, still in hand above, and 1).
    ASSERT_TRUE(eventually([&] { return held.ended().size() == PictureReader::kMaxDone; }));
    for (int settle = 0; settle < 50; ++settle) {
        for (int i : {1, 3, 4, 5})
            EXPECT_EQ(textures.load_picture(covers[i], false), Load::waiting);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(held.begun().size(), PictureReader::kMaxDone) << "none begun while the decoded ones wait";
    // Taken one a frame, the rest follow in the order the frames now ask for them; 0, decoded but asked
    // for by no frame since, is given up.
    std::set<int> taken;
    ASSERT_TRUE(eventually([&] {
        textures.set_frame(++frame);
        bool may_take = true;
        for (int i : {5, 4, 3, 1}) {
            if (taken.contains(i)) continue;
            if (textures.load_picture(covers[i], may_take) == Load::taken) {
                taken.insert(i);
                may_take = false;
            }
        }
        textures.drop_unused(600);
        return taken.size() == 4;
    }));
    EXPECT_EQ(held.begun(),
              (std::vector<std::string>{covers[0], covers[1], covers[5], covers[4], covers[3]}));
    EXPECT_EQ(textures.load_picture(covers[0], true), Load::waiting) << "given up: asked for anew";
}

// Where no thread can be had for the reader, covers are read and decoded in the frame that may upload one,
// on the window's thread, with one warning for the run; a frame that may not upload reads nothing.
TEST_F(TextureCacheTest, WithoutAReaderThreadCoversAreReadInTheFrameThatMayTakeThem) {
    TextureCache& textures = host_->textures();
    const velkoran::test::RefusedThreads refused;
    std::vector<std::string> decoded;
    textures.set_picture_decode(
        [&decoded](std::string_view source, PictureFit fit) -> std::optional<Picture> {
            decoded.emplace_back(source);
            if (std::unique_ptr<EmbeddedFile> file = EmbeddedFileInterface{}.open(source))
                return decode_picture(file->bytes(), source, fit);
            return std::nullopt;
        });
    const std::string good = (dir_ / "good.png").string();
    const std::string damaged = (dir_ / "damaged.png").string();
    ASSERT_TRUE(velkoran::test::write_png(good, velkoran::test::gradient_image(24, 12, 5)));
    dir_.write("damaged.png", "\x89PNG\r\n\x1a\nnot a picture");

    using Load = TextureCache::PictureLoad;
    textures.set_frame(1);
    EXPECT_EQ(textures.load_picture(good, false), Load::waiting);
    EXPECT_TRUE(decoded.empty()) << "a frame that may not upload reads nothing";
    EXPECT_EQ(textures.load_picture(good, true), Load::taken);
    EXPECT_EQ(textures.load_picture(good, true), Load::there);
    textures.set_frame(2);
    EXPECT_EQ(textures.load_picture(damaged, true), Load::taken);
    EXPECT_EQ(textures.load_picture(damaged, true), Load::there);

    EXPECT_EQ(decoded, (std::vector<std::string>{good, damaged}));
    const GuiTexture* shown = textures.picture(good);
    ASSERT_NE(shown, nullptr) << log_.dump();
    EXPECT_EQ(shown->width, 24);
    EXPECT_EQ(shown->height, 12);
    EXPECT_TRUE(textures.failed_picture(damaged));
    EXPECT_FALSE(textures.loading_pictures());
    EXPECT_EQ(refused.refused(), 1) << "no thread is asked for again";
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "gui-host: covers are read on the window's thread"),
              1)
        << log_.dump();
}

}  // namespace
}  // namespace velkoran::gui
