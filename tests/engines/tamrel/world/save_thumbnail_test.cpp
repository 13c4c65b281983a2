// Save thumbnails: the box filter's exact means (whole blocks only), the time stamp through the real
// rasterizer with DejaVu Sans as the game's arial.ttf, the stamp's placement, clipping and blending, and
// DoScreenshot painting a saved game's head into the background with its clipping, short files and names
// that would leave the game folder.
#include "engines/tamrel/world/save_thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backends/graphics/text_rasterizer.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/scene_registry.h"
#include "platform/log.h"
#include "support/log_recorder.h"
#include "support/png_file.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// 09:05 on 1 December.
std::tm stamp_time() {
    std::tm when{};
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_mday = 1;
    when.tm_mon = 11;
    when.tm_year = 126;
    return when;
}

// Bytes that differ from pixel to pixel and from channel to channel.
Bytes noise_frame(std::int32_t width, std::int32_t height, std::int32_t pitch) {
    Bytes frame(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height));
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : frame) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return frame;
}

// The thumbnail as RGBA for a PNG.
velkoran::test::RgbaImage to_rgba(const Bytes& bgra, std::int32_t width, std::int32_t height) {
    velkoran::test::RgbaImage image{width, height, Bytes(bgra.size())};
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        image.rgba[i] = bgra[i + 2];
        image.rgba[i + 1] = bgra[i + 1];
        image.rgba[i + 2] = bgra[i];
        image.rgba[i + 3] = 255;
    }
    return image;
}

void save_shot(const char* name, const Bytes& bgra, std::int32_t width, std::int32_t height) {
    if (!velkoran::test::review_shots_asked()) return;
    EXPECT_TRUE(velkoran::test::write_review_shot(std::filesystem::path(TAMREL_WORLD_SHOT_DIR) / name,
                                                  to_rgba(bgra, width, height)));
}

class SaveThumbnailTest : public ::testing::Test {
  protected:
    void TearDown() override { reset_profile_state_for_testing(); }
};

TEST_F(SaveThumbnailTest, ThumbnailSizeIsAQuarterOfTheCanvasOnEachSide) {
    struct Row {
        CanvasSize canvas;
        std::size_t bytes;
    };
    const Row rows[] = {
        {{800, 600}, 120000}, {{1024, 768}, 196608}, {{802, 601}, 120000}, {{3, 600}, 0}, {{800, 0}, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(thumbnail_size_bytes(row.canvas), row.bytes)
            << row.canvas.width << "x" << row.canvas.height;
}

// Each thumbnail byte is the mean, rounded down, of the same byte of its 16 frame pixels; an 802 x 601
// canvas gives 200 x 150 pixels from its top-left 800 x 600, whatever its pitch.
TEST_F(SaveThumbnailTest, TheBoxFilterTakesExactMeansOfWholeBlocks) {
    const CanvasSize canvas{802, 601};
    for (const std::int32_t pitch : {802 * 4, 802 * 4 + 12}) {
        SCOPED_TRACE(pitch);
        Bytes frame = noise_frame(canvas.width, canvas.height, pitch);
        Bytes thumbnail(thumbnail_size_bytes(canvas), 0xEE);
        downscale_box4(frame, pitch, canvas, thumbnail);
        for (std::int32_t ty = 0; ty < 150; ++ty) {
            for (std::int32_t tx = 0; tx < 200; ++tx) {
                for (std::int32_t k = 0; k < 4; ++k) {
                    std::uint32_t sum = 0;
                    for (std::int32_t j = 0; j < 4; ++j)
                        for (std::int32_t i = 0; i < 4; ++i)
                            sum +=
                                frame[static_cast<std::size_t>((4 * ty + j) * pitch + (4 * tx + i) * 4 + k)];
                    const std::uint8_t got = thumbnail[static_cast<std::size_t>((ty * 200 + tx) * 4 + k)];
                    if (got != sum / 16) {
                        FAIL() << "pixel " << tx << ", " << ty << " byte " << k << ": " << int{got}
                               << " != " << sum / 16;
                    }
                }
            }
        }
        // The last two columns and the last row never count.
        const Bytes before = thumbnail;
        for (std::int32_t y = 0; y < canvas.height; ++y) {
            for (std::int32_t x = 0; x < canvas.width; ++x) {
                if (x < 800 && y < 600) continue;
                for (std::int32_t k = 0; k < 4; ++k)
                    frame[static_cast<std::size_t>(y * pitch + x * 4 + k)] ^= 0xFF;
            }
        }
        downscale_box4(frame, pitch, canvas, thumbnail);
        EXPECT_EQ(thumbnail, before);
    }
}

TEST_F(SaveThumbnailTest, MeansRoundDownAndAlphaIsAveragedToo) {
    const CanvasSize canvas{4, 4};
    struct Row {
        const char* what;
        std::uint8_t first;  // the top-left pixel's bytes
        std::uint8_t rest;   // the other 15 pixels' bytes
        std::uint8_t mean;
    };
    const Row rows[] = {
        {"one bright pixel: 255 / 16 = 15.9", 255, 0, 15},
        {"all 255", 255, 255, 255},
        {"15 x 17 + 16 = 271, 271 / 16 = 16.9", 16, 17, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes frame(64, row.rest);
        std::fill_n(frame.begin(), 4, row.first);
        Bytes thumbnail(4, 0);
        downscale_box4(frame, 16, canvas, thumbnail);
        EXPECT_EQ(thumbnail, Bytes(4, row.mean));
    }
    // Frames or destinations too small for the canvas are left alone.
    Bytes small(63, 1);
    Bytes thumbnail(4, 9);
    downscale_box4(small, 16, canvas, thumbnail);
    downscale_box4(Bytes(64, 1), 12, canvas, thumbnail);
    EXPECT_EQ(thumbnail, Bytes(4, 9));
    Bytes short_thumbnail(3, 9);
    downscale_box4(Bytes(64, 1), 16, canvas, short_thumbnail);
    EXPECT_EQ(short_thumbnail, Bytes(3, 9));
}

TEST_F(SaveThumbnailTest, TheStampTextIsHourMinuteDayAndMonth) {
    EXPECT_EQ(thumbnail_time_text(stamp_time()), "09:05 01.12");
    std::tm may{};
    may.tm_hour = 21;
    may.tm_min = 7;
    may.tm_mday = 3;
    may.tm_mon = 4;
    EXPECT_EQ(thumbnail_time_text(may), "21:07 03.05");
}

// Text blended into a 200 x 150 thumbnail: transparent pixels leave it, opaque ones replace it, the rest
// mix with rounding; the alpha byte becomes 255 wherever text touched.
TEST_F(SaveThumbnailTest, TextIsCentredFivePixelsAboveTheBottomAndBlended) {
    const CanvasSize canvas{800, 600};
    const Bytes under = {100, 50, 200, 10};  // blue, green, red, alpha
    Bytes thumbnail;
    for (int i = 0; i < 200 * 150; ++i)
        thumbnail.insert(thumbnail.end(), under.begin(), under.end());
    const std::vector<std::uint32_t> text = {0x00FFFFFFu, 0xFF00FF00u, 0x8000FF00u};
    draw_thumbnail_text(thumbnail, canvas, text, 3, 1);
    const auto pixel = [&](int x, int y) {
        const auto at = thumbnail.begin() + (y * 200 + x) * 4;
        return Bytes(at, at + 4);
    };
    // Left (200 - 3) / 2 = 98, top 150 - 1 - 5 = 144.
    EXPECT_EQ(pixel(98, 144), under);
    EXPECT_EQ(pixel(99, 144), (Bytes{0, 255, 0, 255}));
    EXPECT_EQ(pixel(100, 144), (Bytes{50, 153, 100, 255}));
    EXPECT_EQ(pixel(99, 143), under);
    EXPECT_EQ(pixel(101, 144), under);
}

TEST_F(SaveThumbnailTest, TextLargerThanTheThumbnailIsClipped) {
    const CanvasSize canvas{800, 600};
    {
        // 300 x 160: left (200 - 300) / 2 = -50, top 150 - 160 - 5 = -15, so rows 0 to 144 are covered.
        Bytes thumbnail(thumbnail_size_bytes(canvas), 0);
        const std::vector<std::uint32_t> text(300 * 160, 0xFF00FF00u);
        draw_thumbnail_text(thumbnail, canvas, text, 300, 160);
        EXPECT_EQ(thumbnail[(144 * 200 + 199) * 4 + 1], 255);
        EXPECT_EQ(thumbnail[(145 * 200) * 4 + 1], 0);
        EXPECT_EQ(thumbnail[(149 * 200 + 199) * 4 + 1], 0);
    }
    {
        // 201 wide: (200 - 201) / 2 truncates to 0, so the text's first column lands on column 0.
        Bytes thumbnail(thumbnail_size_bytes(canvas), 0);
        std::vector<std::uint32_t> text(201, 0);
        text[0] = 0xFFFF0000u;
        draw_thumbnail_text(thumbnail, canvas, text, 201, 1);
        EXPECT_EQ(thumbnail[(144 * 200) * 4 + 2], 255);
    }
    {
        // Fewer pixels than the size claims: nothing is drawn.
        Bytes thumbnail(thumbnail_size_bytes(canvas), 0);
        draw_thumbnail_text(thumbnail, canvas, std::vector<std::uint32_t>(10, 0xFF00FF00u), 4, 4);
        EXPECT_EQ(thumbnail, Bytes(thumbnail_size_bytes(canvas), 0));
    }
}

// The game's arial.ttf (DejaVu Sans here) stamps "09:05 01.12" in green: the same pixels as the text
// rendered and blended by hand.
TEST_F(SaveThumbnailTest, TheStampIsTheRenderedTimeInGreen) {
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << kDejaVuSans << " is missing (fonts-dejavu-core)";
    velkoran::test::TempDir game("velkoran-thumbnail");
    std::filesystem::copy_file(kDejaVuSans, game / "arial.ttf");
    const std::string font = (game / "arial.ttf").string();

    const CanvasSize canvas{800, 600};
    const Bytes plain(thumbnail_size_bytes(canvas), 40);
    Bytes stamped = plain;
    stamp_thumbnail_time(stamped, canvas, font, stamp_time());

    const auto rasterizer = velkoran::create_text_rasterizer();
    const velkoran::FontHandle handle = rasterizer->open_font(font.c_str(), 18);
    ASSERT_NE(handle, nullptr);
    std::vector<std::uint32_t> text;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(rasterizer->render_text(handle, u"09:05 01.12", 0, 255, 0, text, width, height));
    Bytes expected = plain;
    draw_thumbnail_text(expected, canvas, text, width, height);
    EXPECT_EQ(stamped, expected);

    // Green over grey, within the text's box, centred, ending 5 pixels above the bottom.
    int left = 200;
    int right = -1;
    int bottom = -1;
    bool pure_green = false;
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 200; ++x) {
            const std::size_t at = static_cast<std::size_t>((y * 200 + x) * 4);
            if (std::equal(stamped.begin() + at, stamped.begin() + at + 4, plain.begin() + at)) continue;
            EXPECT_EQ(stamped[at + 3], 255);
            EXPECT_EQ(stamped[at], stamped[at + 2]) << "red and blue mix the same 0 in";
            EXPECT_GT(stamped[at + 1], 40);
            pure_green = pure_green || (stamped[at] == 0 && stamped[at + 1] == 255);
            left = std::min(left, x);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_TRUE(pure_green);
    ASSERT_GE(right, left);
    EXPECT_LE(bottom, 150 - 5 - 1);
    EXPECT_GE(bottom, 150 - 5 - height / 2);
    EXPECT_LE(std::abs(left - (199 - right)), 4) << "left " << left << ", right " << right;
    save_shot("thumbnail_stamp.png", stamped, 200, 150);

    // Without a font path or a font file nothing is drawn.
    for (const std::string& path : {std::string(), (game / "missing.ttf").string()}) {
        Bytes untouched = plain;
        stamp_thumbnail_time(untouched, canvas, path, stamp_time());
        EXPECT_EQ(untouched, plain) << path;
    }
}

// A whole capture through the registry: a composed frame becomes a stamped thumbnail of T bytes.
TEST_F(SaveThumbnailTest, CaptureFitsTheThumbnailFiltersAndStamps) {
    set_canvas_size({1024, 768});
    velkoran::test::LogRecorder log;
    SceneRegistry registry;
    registry.thumbnail.assign(17, 3);
    // A composed frame: a sky gradient over a dark floor with a bright square.
    const std::int32_t pitch = 1024 * 4;
    Bytes frame(static_cast<std::size_t>(pitch) * 768);
    for (int y = 0; y < 768; ++y) {
        for (int x = 0; x < 1024; ++x) {
            std::uint8_t* p = frame.data() + y * pitch + x * 4;
            const bool square = x >= 400 && x < 600 && y >= 300 && y < 500;
            p[0] = square ? 20 : static_cast<std::uint8_t>(y < 384 ? 255 - y / 3 : 60);
            p[1] = square ? 200 : static_cast<std::uint8_t>(y < 384 ? 160 : 40);
            p[2] = square ? 240 : static_cast<std::uint8_t>(x / 8);
            p[3] = 255;
        }
    }
    capture_thumbnail(registry, frame, pitch, [] { return stamp_time(); });
    ASSERT_EQ(registry.thumbnail.size(), 196608u);
    Bytes filtered(196608);
    downscale_box4(frame, pitch, {1024, 768}, filtered);
    EXPECT_EQ(registry.thumbnail, filtered) << "no font path: the filter alone";

    if (std::filesystem::exists(kDejaVuSans)) {
        registry.texts.font_path = kDejaVuSans;
        capture_thumbnail(registry, frame, pitch, [] { return stamp_time(); });
        EXPECT_NE(registry.thumbnail, filtered);
        stamp_thumbnail_time(filtered, {1024, 768}, kDejaVuSans, stamp_time());
        EXPECT_EQ(registry.thumbnail, filtered);
        save_shot("thumbnail_capture_1024x768.png", registry.thumbnail, 256, 192);
    }

    // A frame too small for the canvas is refused with a line, and the thumbnail stays.
    const Bytes kept = registry.thumbnail;
    capture_thumbnail(registry, std::span(frame).first(frame.size() - 1), pitch, [] { return stamp_time(); });
    capture_thumbnail(registry, frame, 1023 * 4, [] { return stamp_time(); });
    EXPECT_EQ(registry.thumbnail, kept);
    EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning, "capture_thumbnail:"), 2) << log.dump();
}

// DoScreenshot over a 300 x 200 background from a saved game whose thumbnail pixel (X, Y) holds
// blue X, green Y, red X + Y.
class DoScreenshotTest : public SaveThumbnailTest {
  protected:
    static constexpr std::size_t kThumbnailBytes = 120000;

    void SetUp() override {
        Bytes head;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x)
                head.insert(head.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(x + y), 7});
        thumbnail_ = head;
        head.insert(head.end(), 64, 0x5A);  // the rest of a saved game
        write("save1.sav", head);
        fill_background();
    }

    void write(const std::string& name, const Bytes& bytes) {
        game_.write(name, std::string(bytes.begin(), bytes.end()));
    }

    void fill_background() {
        registry_.background.width = 300;
        registry_.background.height = 200;
        registry_.background.pixels.assign(300 * 200 * 4, 0);
        for (std::size_t i = 0; i < registry_.background.pixels.size(); i += 4)
            std::copy(kPlain.begin(), kPlain.end(), registry_.background.pixels.begin() + i);
        registry_.background_loaded = false;
    }

    Bytes background_at(int x, int y) const {
        const auto at = registry_.background.pixels.begin() + (y * 300 + x) * 4;
        return Bytes(at, at + 4);
    }

    Bytes thumbnail_at(int x, int y) const {
        const auto at = thumbnail_.begin() + (y * 200 + x) * 4;
        return Bytes{at[0], at[1], at[2], 255};
    }

    std::int32_t screenshot(std::string_view name, std::int32_t x, std::int32_t y) {
        return do_screenshot(registry_, fs_, game_.path(), name, x, y);
    }

    const Bytes kPlain = {1, 2, 3, 4};
    velkoran::test::TempDir game_{"velkoran-screenshot"};
    velkoran::StdFileSystem fs_;
    SceneRegistry registry_;
    Bytes thumbnail_;
};

TEST_F(DoScreenshotTest, TheThumbnailIsPaintedOpaqueAndClippedToBothPictures) {
    struct Probe {
        int bx, by;  // background pixel
        int tx, ty;  // the thumbnail pixel it shows; -1: unchanged
    };
    struct Row {
        const char* what;
        std::int32_t x, y;
        std::vector<Probe> probes;
    };
    const Row rows[] = {
        {"at (-1, -1): the first column and row clipped away",
         -1,
         -1,
         {{0, 0, 1, 1}, {198, 148, 199, 149}, {199, 0, -1, -1}, {0, 149, -1, -1}}},
        {"at width - 10: ten columns",
         290,
         5,
         {{290, 5, 0, 0}, {299, 154, 9, 149}, {289, 5, -1, -1}, {290, 4, -1, -1}, {290, 155, -1, -1}}},
        {"below the bottom edge: the rows that fit", 0, 120, {{0, 120, 0, 0}, {199, 199, 199, 79}}},
        {"at the width: nothing", 300, 0, {{299, 0, -1, -1}, {0, 0, -1, -1}}},
        {"beyond the width: nothing", 5000, 0, {{299, 0, -1, -1}}},
        {"clipped away above: nothing", 0, -150, {{0, 0, -1, -1}}},
        {"far off to the upper left", -0x7fffffff - 1, -0x7fffffff - 1, {{0, 0, -1, -1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fill_background();
        EXPECT_EQ(screenshot("save1.sav", row.x, row.y), 1);
        EXPECT_TRUE(registry_.background_loaded) << "raised even when nothing was in view";
        for (const Probe& probe : row.probes) {
            SCOPED_TRACE(testing::Message() << "background " << probe.bx << ", " << probe.by);
            EXPECT_EQ(background_at(probe.bx, probe.by),
                      probe.tx < 0 ? kPlain : thumbnail_at(probe.tx, probe.ty));
        }
    }
}

TEST_F(DoScreenshotTest, ShortMissingAndAllZeroFiles) {
    Bytes cut = thumbnail_;
    cut.pop_back();
    write("short.sav", cut);
    write("exact.sav", Bytes(kThumbnailBytes, 0));  // a game saved before any capture
    write("empty.sav", {});
    std::filesystem::create_directories(game_.path() / "folder.sav");

    for (const char* name : {"short.sav", "missing.sav", "empty.sav", "folder.sav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(screenshot(name, 0, 0), 0);
        EXPECT_FALSE(registry_.background_loaded);
        EXPECT_EQ(background_at(0, 0), kPlain);
    }
    EXPECT_EQ(screenshot("exact.sav", 0, 0), 1);
    EXPECT_EQ(background_at(0, 0), (Bytes{0, 0, 0, 255})) << "a black, opaque rectangle";
    EXPECT_EQ(background_at(199, 149), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(background_at(200, 149), kPlain);
}

TEST_F(DoScreenshotTest, WithoutABackgroundTheFileIsReadButNothingDrawn) {
    registry_.background = {};
    EXPECT_EQ(screenshot("save1.sav", 0, 0), 1);
    EXPECT_FALSE(registry_.background_loaded);
    EXPECT_EQ(screenshot("short-or-missing.sav", 0, 0), 0);
}

TEST_F(DoScreenshotTest, AnEmptyNameAsksForACapture) {
    EXPECT_EQ(screenshot("", 10, 10), 0);
    EXPECT_TRUE(registry_.capture_requested);
    EXPECT_FALSE(registry_.background_loaded);
    EXPECT_EQ(background_at(10, 10), kPlain);
}

// Names from scripts stay in the game folder: a name that leaves it is refused with one line and the file
// is never read, even where a real saved game lies there; nor does the refusal turn into a capture.
TEST_F(DoScreenshotTest, NamesLeavingTheGameFolderAreRefused) {
    velkoran::test::TempDir outside("velkoran-outside");
    outside.write("game/save1.sav", std::string(kThumbnailBytes, '\x11'));
    const std::filesystem::path game_dir = outside / "game";
    const std::filesystem::path beside = outside.write("beside.sav", std::string(kThumbnailBytes, '\x22'));
    for (const std::string& name : {std::string("../beside.sav"), beside.string(),
                                    std::string("..\\beside.sav"), std::string("sub/../../beside.sav")}) {
        SCOPED_TRACE(name);
        velkoran::test::LogRecorder log;
        EXPECT_EQ(do_screenshot(registry_, fs_, game_dir, name, 0, 0), 0);
        EXPECT_FALSE(registry_.background_loaded);
        EXPECT_FALSE(registry_.capture_requested);
        EXPECT_EQ(background_at(0, 0), kPlain);
        EXPECT_EQ(log.entries().size(), 1u) << log.dump();
        EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning, "path_in_game_dir: refusing"), 1);
    }
    EXPECT_EQ(do_screenshot(registry_, fs_, game_dir, "save1.sav", 0, 0), 1);
    EXPECT_EQ(background_at(0, 0), (Bytes{0x11, 0x11, 0x11, 255}));
}

TEST_F(DoScreenshotTest, TheThumbnailFollowsTheCanvasSize) {
    set_canvas_size({1024, 768});
    EXPECT_EQ(screenshot("save1.sav", 0, 0), 0) << "120064 bytes are short of a 1024 x 768 thumbnail";
    write("big.sav", Bytes(196608, 9));
    EXPECT_EQ(screenshot("big.sav", 0, 0), 1);
    EXPECT_EQ(background_at(255, 191), (Bytes{9, 9, 9, 255}));
    EXPECT_EQ(background_at(256, 191), kPlain);
}

}  // namespace
}  // namespace tamrel
