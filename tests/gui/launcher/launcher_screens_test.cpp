// The library, the empty library, the game page and the confirmation as the launcher draws them, in both
// themes at one and two pixels per dp, written to PNG files and read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/launcher/launcher_fixture.h"

namespace velkoran::gui::launcher::test {
namespace {

using gui::test::argb;
using gui::test::distance;

struct Variant {
    ThemeKind theme;
    int dp;
};

std::string variant_name(const Variant& v) {
    return std::string(v.theme == ThemeKind::light ? "light" : "dark") + "-dp" + std::to_string(v.dp);
}

constexpr Color kCover{52, 120, 210, 255};

// Pixels near `colour` inside the box.
int ink(const std::vector<std::uint32_t>& pixels, int width, const UiRect& box, Color colour, int tolerance) {
    int count = 0;
    for (int y = static_cast<int>(box.top); y < static_cast<int>(box.bottom); ++y) {
        for (int x = static_cast<int>(box.left); x < static_cast<int>(box.right); ++x) {
            if (distance(pixels[static_cast<std::size_t>(y) * width + x], argb(colour)) <= tolerance) ++count;
        }
    }
    return count;
}

class LauncherScreens : public LauncherFixture, public ::testing::WithParamInterface<Variant> {
  protected:
    void SetUp() override {
        const Variant v = GetParam();
        window_w_ = 960 * v.dp;
        window_h_ = 600 * v.dp;
        usable_w_ = 1067 * v.dp;
        usable_h_ = 667 * v.dp;
        dpi_ = 96.0f * static_cast<float>(v.dp);
        settings_.ui_theme = v.theme == ThemeKind::light ? 1 : 0;
        LauncherFixture::SetUp();
    }

    const Theme& tokens() const { return Theme::of(GetParam().theme, false); }

    // Writes the window as "<name>-<variant>.png" and answers its pixels.
    std::vector<std::uint32_t> shot(const std::string& name) {
        std::vector<std::uint32_t> words = pixels();
        std::filesystem::create_directories(VELKORAN_LAUNCHER_SHOTS_DIR);
        const std::filesystem::path path = std::filesystem::path(VELKORAN_LAUNCHER_SHOTS_DIR) /
                                           (name + "-" + variant_name(GetParam()) + ".png");
        EXPECT_TRUE(velkoran::test::write_png(path, velkoran::test::rgba_from_words(width_, height_, words)));
        return words;
    }

    UiRect rect_of(const LauncherPass& p, const std::string& selector) {
        const UiElement* element = p.document->query_selector(selector);
        EXPECT_NE(element, nullptr) << selector;
        return element != nullptr ? element->rect() : UiRect{};
    }

    // Text drawn in the box in that colour: at least a few strokes' worth of pixels.
    void expect_text(const std::vector<std::uint32_t>& words, const UiRect& box, Color colour,
                     const char* what, int least_dp2 = 20) {
        const int dp = GetParam().dp;
        EXPECT_GT(ink(words, width_, box, colour, 40), least_dp2 * dp * dp) << what;
    }
};

TEST_P(LauncherScreens, DrawsTheLibraryTheGamePageAndTheConfirmation) {
    const std::string first = add_game("first", "first", "Первая игра");
    const std::string second =
        add_game("second", "second", "Вторая игра с очень длинным названием, которое не влезает");
    add_game("third", "third", "Third");
    write_cover("first", kCover);
    const Theme& t = tokens();

    LauncherScript script;
    script.settle("the library has settled")
        .act("library",
             [&](const LauncherPass& p) {
                 const auto words = shot("library");
                 const UiRect cover = rect_of(p, tile(first) + " .tile-cover");
                 EXPECT_LE(distance(at(words, static_cast<int>(cover.left + cover.width() * 0.3f),
                                       static_cast<int>(cover.top + cover.height() * 0.4f)),
                                    argb(kCover)),
                           2);
                 const UiRect art = rect_of(p, tile(second) + " .tile-cover");
                 EXPECT_GT(distance(at(words, static_cast<int>(art.left + art.width() * 0.5f),
                                       static_cast<int>(art.top + art.height() * 0.2f)),
                                    argb(t.bg)),
                           30)
                     << "the tile art";
                 expect_text(words, rect_of(p, tile(first) + " .tile-title"), t.text, "first title");
                 expect_text(words, rect_of(p, tile(second) + " .tile-title"), t.text, "long title");
                 expect_text(words, rect_of(p, tile(first) + " .tile-sub"), t.text_mute, "first caption");
                 expect_text(words, rect_of(p, "#lib-count"), t.text_mute, "count");
                 expect_text(words, rect_of(p, "#btn-add"), t.text, "add button");
                 EXPECT_EQ(rect_of(p, "#tile-add").width() > 0.0f, true) << "the add tile follows the games";
                 EXPECT_EQ(rect_of(p, "#lib-empty").width(), 0.0f);
                 input::click(p, tile(first).c_str());
             })
        .until("the game page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .settle("the page has settled")
        .act("game page",
             [&](const LauncherPass& p) {
                 const auto words = shot("game");
                 expect_text(words, rect_of(p, "#game-title"), t.text, "title");
                 expect_text(words, rect_of(p, "#game-meta .meta-chip"), t.text_dim, "engine chip");
                 // Never launched: a dash.
                 expect_text(words, rect_of(p, "#stat-last"), t.text, "last launch", 6);
                 const UiRect play = rect_of(p, "#btn-play");
                 EXPECT_EQ(at(words, static_cast<int>(play.left + 6 * GetParam().dp),
                              static_cast<int>((play.top + play.bottom) * 0.5f)),
                           argb(t.accent));
                 const UiRect cover = rect_of(p, "#game-cover");
                 EXPECT_LE(distance(at(words, static_cast<int>(cover.left + cover.width() * 0.3f),
                                       static_cast<int>(cover.top + cover.height() * 0.4f)),
                                    argb(kCover)),
                           2);
                 input::click(p, "#btn-remove");
             })
        .until("the confirmation", [](const LauncherPass& p) { return p.router->has_modal(); })
        .settle("the dialog has settled")
        .act("confirmation", [&](const LauncherPass& p) {
            const auto words = shot("confirm");
            expect_text(words, rect_of(p, "#confirm-title"), t.text, "title");
            expect_text(words, rect_of(p, "#confirm-text"), t.text_dim, "text");
            const UiRect ok = rect_of(p, "#confirm-ok");
            EXPECT_EQ(at(words, static_cast<int>(ok.left + 6 * GetParam().dp),
                         static_cast<int>((ok.top + ok.bottom) * 0.5f)),
                      argb(t.danger));
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());

    // The same window, a second run over an empty library.
    library_.entries.clear();
    LauncherScript empty;
    empty.settle("the empty library has settled").act("empty library", [&](const LauncherPass& p) {
        const auto words = shot("empty");
        expect_text(words, rect_of(p, "#lib-empty .empty-title"), t.text, "empty title");
        expect_text(words, rect_of(p, "#lib-empty .empty-text"), t.text_dim, "empty text");
        const UiRect add = rect_of(p, "#empty-add");
        EXPECT_EQ(at(words, static_cast<int>(add.left + 6 * GetParam().dp),
                     static_cast<int>((add.top + add.bottom) * 0.5f)),
                  argb(t.accent));
        EXPECT_EQ(p.document->query_selector("#tile-add"), nullptr);
        EXPECT_EQ(rect_of(p, "#search-empty").width(), 0.0f);
        input::quit();
    });
    EXPECT_FALSE(run(empty).has_value());
}

INSTANTIATE_TEST_SUITE_P(Themes, LauncherScreens,
                         ::testing::Values(Variant{ThemeKind::dark, 1}, Variant{ThemeKind::light, 1},
                                           Variant{ThemeKind::dark, 2}, Variant{ThemeKind::light, 2}),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             std::string name = variant_name(info.param);
                             name.erase(name.find('-'), 1);
                             return name;
                         });

}  // namespace
}  // namespace velkoran::gui::launcher::test
