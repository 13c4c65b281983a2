// The library, the empty library, the game page and the confirmation as the launcher draws them, in both
// themes at one and two pixels per dp, written to PNG files and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "gui/launcher/launcher_fixture.h"
#include "support/env_guard.h"

namespace velkoran::gui::launcher::test {
namespace {

using gui::test::argb;
using gui::test::distance;

// One parameter set for the screen tests: a theme, a pixel count per dp, and a window size in dp
// that defaults to 960 by 600; the phone and wide variants below override the size.
struct Variant {
    ThemeKind theme;
    int dp;
    int width_dp = 960;
    int height_dp = 600;
};

// Builds the variant's file and test name, e.g. {light, 2} gives "light-dp2" and {dark, 1, 600,
// 800} gives "dark-dp1-w600"; only a width other than 960 is added, the height never is.
std::string variant_name(const Variant& v) {
    std::string name =
        std::string(v.theme == ThemeKind::light ? "light" : "dark") + "-dp" + std::to_string(v.dp);
    if (v.width_dp != 960) name += "-w" + std::to_string(v.width_dp);
    return name;
}

// The colour written into cover files; pixels sampled inside a drawn cover are compared with it.
constexpr Color kCover{52, 120, 210, 255};

// Pixels near `colour` inside the box.
int ink(const std::vector<std::uint32_t>& pixels, int width, const UiRect& box, Color colour, int tolerance) {
    // Walks every pixel of the box with its edges truncated to whole pixels and counts those
    // within `tolerance` of `colour`; the box must lie inside the frame, since nothing here clamps
    // it to `width` or the frame's height.
    int count = 0;
    for (int y = static_cast<int>(box.top); y < static_cast<int>(box.bottom); ++y) {
        for (int x = static_cast<int>(box.left); x < static_cast<int>(box.right); ++x) {
            if (distance(pixels[static_cast<std::size_t>(y) * width + x], argb(colour)) <= tolerance) ++count;
        }
    }
    return count;
}

// Runs each test once per Variant; SetUp sizes the window, density and theme from the parameter
// before the launcher fixture starts.
class LauncherScreens : public LauncherFixture, public ::testing::WithParamInterface<Variant> {
  protected:
    void SetUp() override {
        const Variant v = GetParam();
        // The launcher takes 90% of the usable area the display reports.
        window_w_ = v.width_dp * v.dp;
        window_h_ = v.height_dp * v.dp;
        // Rounds the usable size up so that 90% of it is at least the window: 960 dp gives (9600 +
        // 8) / 9 = 1067, and 90% of 1067 is 960.3; at two pixels per dp that is 2134 pixels.
        usable_w_ = (v.width_dp * 10 + 8) / 9 * v.dp;
        usable_h_ = (v.height_dp * 10 + 8) / 9 * v.dp;
        // 96 dpi per dp of the variant: 96 at one pixel per dp, 192 at two.
        dpi_ = 96.0f * static_cast<float>(v.dp);
        // The settings store the theme as a number: 1 for light, 0 for dark.
        settings_.ui_theme = v.theme == ThemeKind::light ? 1 : 0;
        // Called last, so the base set-up sees the window, usable area, dpi and theme chosen
        // above.
        LauncherFixture::SetUp();
    }

    // The theme's colour tokens for this variant, which the pixel checks compare against.
    const Theme& tokens() const { return Theme::of(GetParam().theme, false); }

    // Answers the window's pixels; asked for, writes them as "<name>-<variant>.png".
    std::vector<std::uint32_t> shot(const std::string& name) {
        // The pixels are always returned; the PNG is written only when review shots are asked for,
        // and a failed write is a non-fatal failure.
        std::vector<std::uint32_t> words = pixels();
        if (velkoran::test::review_shots_asked()) {
            const std::filesystem::path path = std::filesystem::path(VELKORAN_LAUNCHER_SHOTS_DIR) /
                                               (name + "-" + variant_name(GetParam()) + ".png");
            EXPECT_TRUE(velkoran::test::write_review_shot(
                path, velkoran::test::rgba_from_words(width_, height_, words)));
        }
        return words;
    }

    // Answers the rect of the first element matching `selector`.
    UiRect rect_of(const LauncherPass& p, const std::string& selector) {
        const UiElement* element = p.document->query_selector(selector);
        EXPECT_NE(element, nullptr) << selector;
        // A missing element records a failure but returns a default UiRect, so the remaining
        // checks of the pass still run.
        return element != nullptr ? element->rect() : UiRect{};
    }

    // Text drawn in the box in that colour: at least a few strokes' worth of pixels.
    void expect_text(const std::vector<std::uint32_t>& words, const UiRect& box, Color colour,
                     const char* what, int least_dp2 = 20) {
        const int dp = GetParam().dp;
        // The pixel floor scales with the area of a dp, and the tolerance of 40 lets anti-aliased
        // edges count: with the default of 20 at two pixels per dp, more than 80 pixels must
        // match.
        EXPECT_GT(ink(words, width_, box, colour, 40), least_dp2 * dp * dp) << what;
    }
};

TEST_P(LauncherScreens, DrawsTheLibraryTheGamePageAndTheConfirmation) {
    // The returned value feeds tile(), which gives the selector of that game's tile.
    const std::string first = add_game("first", "first", "Первая игра");
    // A title too long for the tile, so the check below sees that a clipped title still draws.
    const std::string second =
        add_game("second", "second", "Вторая игра с очень длинным названием, которое не влезает");
    add_game("third", "third", "Third");
    // Only the first game gets a cover; the second and third draw without one.
    write_cover("first", kCover);
    const Theme& t = tokens();

    LauncherScript script;
    script.settle("the library has settled")
        .act("library",
             [&](const LauncherPass& p) {
                 const auto words = shot("library");
                 const UiRect cover = rect_of(p, tile(first) + " .tile-cover");
                 // A point at 30% across and 40% down the cover must be the cover colour within 2,
                 // so the image is drawn unscaled in colour and not tinted.
                 EXPECT_LE(distance(at(words, static_cast<int>(cover.left + cover.width() * 0.3f),
                                       static_cast<int>(cover.top + cover.height() * 0.4f)),
                                    argb(kCover)),
                           2);
                 const UiRect art = rect_of(p, tile(second) + " .tile-cover");
                 // The second game has no cover, so its tile's art area must differ from the page
                 // background by more than 30 near its top.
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
                 // The add tile is laid out after the games, while the empty-library block takes
                 // no width.
                 EXPECT_EQ(rect_of(p, "#tile-add").width() > 0.0f, true) << "the add tile follows the games";
                 EXPECT_EQ(rect_of(p, "#lib-empty").width(), 0.0f);
                 // The click opens the game page, which the following until waits for before the
                 // next pass acts.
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
                 // A pixel 6 dp inside the play button at its vertical middle must be exactly the
                 // accent: the button's solid fill, clear of its rounded corners and its label.
                 EXPECT_EQ(at(words, static_cast<int>(play.left + 6 * GetParam().dp),
                              static_cast<int>((play.top + play.bottom) * 0.5f)),
                           argb(t.accent));
                 const UiRect cover = rect_of(p, "#game-cover");
                 EXPECT_LE(distance(at(words, static_cast<int>(cover.left + cover.width() * 0.3f),
                                       static_cast<int>(cover.top + cover.height() * 0.4f)),
                                    argb(kCover)),
                           2);
                 // Remove asks for confirmation, so the next until waits for a modal rather than a
                 // screen change.
                 input::click(p, "#btn-remove");
             })
        .until("the confirmation", [](const LauncherPass& p) { return p.router->has_modal(); })
        .settle("the dialog has settled")
        .act("confirmation", [&](const LauncherPass& p) {
            const auto words = shot("confirm");
            expect_text(words, rect_of(p, "#confirm-title"), t.text, "title");
            expect_text(words, rect_of(p, "#confirm-text"), t.text_dim, "text");
            const UiRect ok = rect_of(p, "#confirm-ok");
            // The confirming button of a removal is filled with the danger colour, checked the
            // same way as the play button.
            EXPECT_EQ(at(words, static_cast<int>(ok.left + 6 * GetParam().dp),
                         static_cast<int>((ok.top + ok.bottom) * 0.5f)),
                      argb(t.danger));
            // Quitting ends the run; run answers an empty optional only when the whole script ran
            // through.
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());

    // The same window, a second run over an empty library.
    library_.entries.clear();
    // The fixture's window is reused; clearing the entries makes this run start on the empty
    // library.
    LauncherScript empty;
    empty.settle("the empty library has settled").act("empty library", [&](const LauncherPass& p) {
        const auto words = shot("empty");
        expect_text(words, rect_of(p, "#lib-empty .empty-title"), t.text, "empty title");
        expect_text(words, rect_of(p, "#lib-empty .empty-text"), t.text_dim, "empty text");
        const UiRect add = rect_of(p, "#empty-add");
        EXPECT_EQ(at(words, static_cast<int>(add.left + 6 * GetParam().dp),
                     static_cast<int>((add.top + add.bottom) * 0.5f)),
                  argb(t.accent));
        // The empty library leaves the add tile out of the document altogether, while the search's
        // empty note is present but takes no width.
        EXPECT_EQ(p.document->query_selector("#tile-add"), nullptr);
        EXPECT_EQ(rect_of(p, "#search-empty").width(), 0.0f);
        input::quit();
    });
    EXPECT_FALSE(run(empty).has_value());
}

// The relative luminance of an sRGB colour, and the contrast ratio of two opaque pixels, as WCAG 2
// defines them.
double luminance(std::uint32_t argb_word) {
    const auto channel = [](std::uint32_t byte) {
        // Masks the low byte, so the shifts below pick red, green and blue and the alpha byte
        // never counts; for 0x80 the channel is ((0.502 + 0.055) / 1.055)^2.4 ≈ 0.216.
        const double c = static_cast<double>(byte & 0xFFu) / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so white gives 1.0 and black 0.0.
    return 0.2126 * channel(argb_word >> 16) + 0.7152 * channel(argb_word >> 8) + 0.0722 * channel(argb_word);
}

double contrast(std::uint32_t a, std::uint32_t b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Always at least 1: black against white gives 1.05 / 0.05 = 21, and a colour against itself
    // gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A text's colour laid over the background it stands on.
std::uint32_t over(Color text, std::uint32_t background) {
    // Blends one channel by the text's alpha and rounds: white at alpha 128 over black gives 0 +
    // 255 × 128 / 255 = 128.
    const auto mix = [&](int shift, std::uint8_t channel) {
        const double under = static_cast<double>((background >> shift) & 0xFFu);
        return static_cast<std::uint32_t>(std::lround(under + (channel - under) * text.a / 255.0)) << shift;
    };
    // The result is opaque whatever the background's alpha, so contrast() can take it as it
    // stands.
    return 0xFF000000u | mix(16, text.r) | mix(8, text.g) | mix(0, text.b);
}

// What a frame drew of its texts that reads below the guidelines' contrast: 4.5:1, or 3:1 for large text
// (24 dp, or 18.67 dp bold). Each text's background is the colour its box shows most, its letters' own
// colour left out. The big letter a tile without a cover shows beside its title (`decoration`) is art.
std::vector<std::string> faint_texts(const std::vector<TracedText>& texts,
                                     const std::vector<std::uint32_t>& frame, int width, int height,
                                     float dp_ratio, const std::set<std::string>& decoration) {
    std::vector<std::string> faint;
    for (const TracedText& text : texts) {
        // Skips only decoration glyphs at 48 dp or more; the same letter in a smaller text is
        // still judged.
        if (text.em_px / dp_ratio >= 48.0f && decoration.contains(text.text)) continue;
        // The text's colour made opaque, used to leave its own letters out of the background
        // count.
        const std::uint32_t ink = argb(text.color.with_alpha(255));
        // A count per background colour seen in the text's box.
        std::map<std::uint32_t, int> counts;
        // Clamps the box to the frame, so a text partly off-screen is judged by its visible part.
        for (int y = std::max(0, static_cast<int>(text.box.top));
             y < std::min(height, static_cast<int>(text.box.bottom)); ++y) {
            for (int x = std::max(0, static_cast<int>(text.box.left));
                 x < std::min(width, static_cast<int>(text.box.right)); ++x) {
                const std::uint32_t pixel =
                    frame[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)] |
                    0xFF000000u;
                // Pixels within 40 of the letters' colour are glyphs or their edges and are not
                // counted as background.
                if (distance(pixel, ink) > 40) ++counts[pixel];
            }
        }
        // A box wholly off the frame, or covered only by ink-coloured pixels, has no background to
        // judge and is passed over.
        if (counts.empty()) continue;
        // The colour seen most often in the box is taken as what the text stands on.
        const std::uint32_t background =
            std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
        const float size_dp = text.em_px / dp_ratio;
        const bool bold = text.face == FontFace::inter_bold || text.face == FontFace::inter_extrabold;
        // 18.66 rather than 18.67 leaves room for float error in the size. A 20 dp bold text needs
        // 3:1, a 20 dp regular one 4.5:1, and anything at 24 dp or more 3:1.
        const double wanted = size_dp >= 24.0f || (bold && size_dp >= 18.66f) ? 3.0 : 4.5;
        // The text's colour is first blended over the background by its own alpha, so a
        // translucent text is judged by the colour it actually shows.
        const double ratio = contrast(over(text.color, background), background);
        if (ratio < wanted) {
            // A line reads like "3.90:1 on #1a1a1a for 14.0 dp: " followed by the text; snprintf
            // cuts anything past 160 bytes.
            char line[160];
            std::snprintf(line, sizeof line, "%.2f:1 on #%06x for %.1f dp: ", ratio, background & 0xFFFFFFu,
                          static_cast<double>(size_dp));
            faint.push_back(line + text.text);
        }
    }
    return faint;
}

// Every text of the launcher's screens reads on what it stands on: the library (a cover, letter tiles, a
// game whose folder is gone), the game pages of a played game with a cover and one without, each section
// of the settings, the folder browser and the confirmation, in both themes.
TEST_P(LauncherScreens, EveryTextReadsOnItsBackground) {
    // Three games: one with a cover, one drawn with a letter, and one whose folder is deleted
    // below.
    const std::string covered = add_game("covered", "covered", "Игра с обложкой");
    const std::string lettered = add_game("lettered", "lettered", "Игра без обложки");
    const std::string gone = add_game("gone", "gone", "Ушедшая игра");
    for (GameLibrary::Entry& entry : library_.entries)
        entry.last_played = "2024-03-05T18:30:00";
    // The library is saved before the folder is removed, so on start-up it lists a game whose
    // folder is gone.
    library_.save(*backend_.fs, ini_);
    fs::remove_all(dir_ / "games" / "gone");
    write_cover("covered", kCover);
    // The folder browser opens in the games folder, so it has rows to draw.
    settings_.last_browse_dir = (dir_ / "games").string();

    std::vector<TracedText> traced;
    std::vector<std::string> faint;
    // Gives each screen its own checker; `where` is copied into the closure because the closure
    // runs in a later pass, after the argument has gone.
    const auto look = [&](const std::string& where) {
        return [&, where](const LauncherPass& p) {
            // Every game's glyph and the open page's glyph are the decoration letters that
            // faint_texts skips.
            std::set<std::string> glyphs;
            for (const GameVM& game : p.model->games)
                glyphs.insert(game.glyph);
            glyphs.insert(p.model->game.glyph);
            // Judges the texts in `traced` against the pixels of the current frame and prefixes
            // each failure with the screen's name.
            for (const std::string& text :
                 faint_texts(traced, pixels(), width_, height_, p.document->dp_ratio(), glyphs))
                faint.push_back(where + ": " + text);
        };
    };
    // The first act hands `traced` to the context named "launcher"; every later look reads it.
    const auto trace = [&](const LauncherPass&) {
        for (const auto& context : host_->contexts())
            if (context->name() == "launcher") context->trace_texts(&traced);
    };
    // Passes 4000, where the other scripts here take the default.
    LauncherScript script(4000);
    script.act("trace the texts", trace)
        .until("the folders looked at",
               [&](const LauncherPass& p) {
                   for (const GameVM& game : p.model->games)
                       if (game.id == gone) return !game.problem.empty();
                   return false;
               })
        .settle("the library has settled")
        .act("library", look("library"))
        .act("the covered game",
             [&](const LauncherPass& p) { EXPECT_TRUE(input::click(p, tile(covered).c_str())); })
        .until("its page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .settle("settled")
        .act("the covered game's page", look("the page of a game with a cover"))
        .act("back", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("the lettered game",
             [&](const LauncherPass& p) { EXPECT_TRUE(input::click(p, tile(lettered).c_str())); })
        .until("its page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .settle("settled")
        .act("the lettered game's page", look("the page of a game without a cover"))
        .act("remove", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-remove")); })
        .until("the confirmation", [](const LauncherPass& p) { return p.router->has_modal(); })
        .settle("settled")
        .act("the confirmation", look("the confirmation"))
        .act("cancel, back",
             [](const LauncherPass&) {
                 // The first Escape closes the confirmation and the second leaves the game page.
                 input::key(SDLK_ESCAPE);
                 input::key(SDLK_ESCAPE);
             })
        .until("the library",
               [](const LauncherPass& p) {
                   // Both must hold: the library is current and no modal remains over it.
                   return p.router->current() == "screen-library" && !p.router->has_modal();
               })
        .act("settings", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-settings")); })
        .until("the settings",
               [](const LauncherPass& p) { return p.router->current() == "screen-settings"; });
    // Each section appends its own click, wait, settle and check to the same script; `name` is
    // copied into each lambda because the loop variable changes.
    for (const char* section : {"graphics", "paths", "interface", "controller", "about"}) {
        const std::string name = section;
        script
            .act("to " + name,
                 [name](const LauncherPass& p) {
                     // Sections are chosen by clicking their nav item, not with the keys, so each
                     // click goes straight to its section.
                     EXPECT_TRUE(input::click(p, (".nav-item[data-section=\"" + name + "\"]").c_str()));
                 })
            .until(name + " shown",
                   [name](const LauncherPass& p) { return p.model->settings_section == name; })
            .settle(name + " settled")
            .act(name, look("settings, " + name));
    }
    // Escape on the settings screen returns to the library; no setting was changed, so nothing
    // asks first.
    script.act("back, the browser", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("add", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-add")); })
        .until("the browser", [](const LauncherPass& p) { return p.router->has_modal(); })
        .settle("settled")
        .act("the browser", look("the folder browser"))
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    // Every faint text from every screen is printed at once on failure.
    EXPECT_TRUE(faint.empty()) << ::testing::PrintToString(faint);
}

std::string test_name(const ::testing::TestParamInfo<Variant>& info) {
    std::string name = variant_name(info.param);
    // Test parameter names may hold only letters, digits and underscores, so the dashes go:
    // "light-dp1-w600" becomes "lightdp1w600".
    std::erase(name, '-');
    return name;
}

// A one-letter selection in the search field shows as a solid highlight with the letter in its own
// colour over it; the hint bar offers the field's keys only.
TEST_P(LauncherScreens, ASelectedLetterInAFieldStandsOut) {
    add_game("tamrel", "tamrel", "Tamrel");
    const Theme& t = tokens();
    const int dp = GetParam().dp;
    LauncherScript script;
    script.settle("the library has settled")
        .act("search, type, select the last letter",
             [](const LauncherPass&) {
                 // The slash focuses the search field; the word is typed, then Shift+Left selects
                 // its last letter.
                 input::type(SDLK_SLASH, "/");
                 input::type_word("Tamrel");
                 input::key(SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LSHIFT);
             })
        .until("the query", [](const LauncherPass& p) { return p.model->query == "Tamrel"; })
        .settle("drawn")
        .act("look",
             [&](const LauncherPass& p) {
                 const auto words = shot("search-selection");
                 const UiRect field = rect_of(p, "#search");
                 // The highlight must be nearly exact, within 6, over more than 30 dp²; the letter
                 // on it may be anti-aliased, so 60 is allowed, over more than 4 dp².
                 EXPECT_GT(ink(words, width_, field, t.selection, 6), 30 * dp * dp) << "the highlight";
                 EXPECT_GT(ink(words, width_, field, t.selection_text, 60), 4 * dp * dp)
                     << "the letter on it";
             })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// The ring of a tile focused by the keys, on an orange cover: read across its left side from the cover
// out to the page, the ring stands apart from the cover (a gap of the page between) and at 3:1 or more
// against the gap and against its glow outside.
TEST_P(LauncherScreens, TheFocusRingStandsApartFromAnOrangeTileAndOutFromThePage) {
    const std::string orange = add_game("orange", "orange", "Апельсин");
    // The orange cover puts the ring's colour to the test against a warm tile.
    constexpr Color kOrange{0xe0, 0x76, 0x3a, 255};
    write_cover("orange", kOrange);
    const Theme& t = tokens();
    const int dp = GetParam().dp;
    LauncherScript script;
    // A single Down key; the until waits until the focus has landed on the orange tile before
    // anything is measured.
    script.settle("the library has settled")
        .act("a key", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .until("the tile has the focus",
               [&](const LauncherPass& p) {
                   const UiElement* focused = p.document->focused();
                   return focused != nullptr && focused->attribute_or("game-id") == orange;
               })
        .settle("risen")
        .act("look", [&](const LauncherPass& p) {
            const auto words = shot("focus-ring");
            const UiRect cover = rect_of(p, tile(orange) + " .tile-cover");
            // Everything is measured along one row through the cover's vertical middle.
            const int y = static_cast<int>((cover.top + cover.bottom) * 0.5f);
            // Leftwards from inside the cover: the cover, the gap, the ring, its glow.
            int x = static_cast<int>(cover.left + cover.width() * 0.1f);
            // The walk starts 10% inside the cover's left edge, which must be orange within 12, or
            // the rest means nothing.
            ASSERT_LE(distance(at(words, x, y), argb(kOrange)), 12);
            // Steps left while the next pixel is still orange, so `cover_edge` ends as the cover's
            // leftmost pixel.
            while (x > 0 && distance(at(words, x - 1, y), argb(kOrange)) <= 12)
                --x;
            const int cover_edge = x;
            int ring_in = x - 1;
            // From the first pixel left of the cover, goes on left until a pixel is the focus
            // colour within 12: the ring's inner edge.
            while (ring_in > 0 && distance(at(words, ring_in, y), argb(t.focus)) > 12)
                --ring_in;
            int ring_out = ring_in;
            // Goes on left while the next pixel is still the focus colour; `ring_out` is the
            // ring's outer edge, inclusive.
            while (ring_out > 0 && distance(at(words, ring_out - 1, y), argb(t.focus)) <= 12)
                --ring_out;
            // A ring found more than 12 dp away means the walk missed the ring, so the test stops
            // here.
            ASSERT_GT(ring_in, cover_edge - 12 * dp) << "a ring beside the cover";
            // Samples the ring's middle, the middle of the gap, and a point 2 dp beyond the ring's
            // outer edge for the glow.
            const std::uint32_t ring = at(words, (ring_in + ring_out) / 2, y);
            const std::uint32_t gap = at(words, (cover_edge + ring_in) / 2, y);
            const std::uint32_t glow = at(words, ring_out - 2 * dp, y);
            // At two pixels per dp the gap must be at least 4 pixels wide.
            EXPECT_GE(cover_edge - ring_in, 2 * dp) << "the ring does not touch the cover";
            EXPECT_LE(distance(gap, argb(t.bg)), 12) << "the page shows between them";
            // Both edges are inclusive, hence the +1: a ring from x = 10 to 13 is 4 pixels wide.
            EXPECT_GE(ring_in - ring_out + 1, 2 * dp) << "the ring's width";
            EXPECT_GE(contrast(ring, gap), 3.0);
            EXPECT_GE(contrast(ring, glow), 3.0);
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// The search field's focused border marks the focus as a ring does: 3:1 against the page around it, in
// both themes (the light theme's accent is too pale for it). Its rounded ends are smooth: around the
// middle of its left end the page reaches the pill's box on every row (a bump stood out there).
TEST_P(LauncherScreens, TheFocusedSearchFieldStandsOutFromThePage) {
    add_game("first", "first", "Первая игра");
    const Theme& t = tokens();
    const int dp = GetParam().dp;
    LauncherScript script;
    script.settle("the library has settled")
        .act("/", [](const LauncherPass&) { input::type(SDLK_SLASH, "/"); })
        .until("the search has the focus", [](const LauncherPass& p) { return p.model->search_focused; })
        .settle("drawn")
        .act("look", [&](const LauncherPass& p) {
            const auto words = shot("search-focused");
            const UiRect box = rect_of(p, ".search");
            // Measures at the field's horizontal middle, away from its rounded ends.
            const int x = static_cast<int>((box.left + box.right) * 0.5f);
            // Down from above the box across its top border: the strongest pixel there is the border.
            double strongest = 0.0;
            // Scans from 1 dp above the box down to 2 dp inside it and keeps the highest contrast
            // with the page, wherever the border falls.
            for (int y = static_cast<int>(box.top) - dp; y <= static_cast<int>(box.top) + 2 * dp; ++y)
                strongest = std::max(strongest, contrast(at(words, x, y), argb(t.bg)));
            EXPECT_GE(strongest, 3.0);
            // Across the pill's left end at its middle: the page up to the box, then the border.
            const int middle = static_cast<int>((box.top + box.bottom) * 0.5f);
            // Checks every row within 2 dp of the left end's middle.
            for (int dy = -2 * dp; dy <= 2 * dp; ++dy) {
                // Starts 4 dp left of the box and steps right while the next pixel is the page
                // within 2, stopping at most 4 dp inside the box.
                int page = static_cast<int>(box.left) - 4 * dp;
                while (page < static_cast<int>(box.left) + 4 * dp &&
                       distance(at(words, page + 1, middle + dy), argb(t.bg)) <= 2)
                    ++page;
                // The page must reach exactly the pixel before the box: with box.left = 100 the
                // walk passes 97 to 99 and stops on 99, since pixel 100 is not the page.
                EXPECT_EQ(page, static_cast<int>(box.left) - 1) << "row " << dy;
            }
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// Both themes at one and two pixels per dp, all at the default 960 by 600.
INSTANTIATE_TEST_SUITE_P(Themes, LauncherScreens,
                         ::testing::Values(Variant{ThemeKind::dark, 1}, Variant{ThemeKind::light, 1},
                                           Variant{ThemeKind::dark, 2}, Variant{ThemeKind::light, 2}),
                         test_name);

// The settings screen and the folder browser in a 960 by 600 window (a short one: the browser takes the
// height with 40dp rows; the section list shows icons only) and 600dp wide (a phone: the sections become
// a strip, the dirty note, reset and the section titles hide).
class SettingsScreens : public LauncherScreens {};

TEST_P(SettingsScreens, DrawsTheSettingsAndTheBrowser) {
    const Variant v = GetParam();
    // Only the 600 dp wide variants count as a phone.
    const bool phone = v.width_dp <= 640;
    const fs::path home = dir_ / "home";
    // A fake home: a game folder under "Игры", two empty folders and a plain file; HOME points at
    // it while the guard lives.
    velkoran::test::write_fake_game(home / "Игры" / "Квест", "quest", "Квест");
    fs::create_directories(home / "Документы");
    fs::create_directories(home / "Музыка");
    dir_.write("home/notes.txt", "x");
    velkoran::test::EnvGuard home_guard("HOME", home.string());
    add_game("first", "first", "Первая игра");
    const Theme& t = tokens();
    const float dp = static_cast<float>(v.dp);

    LauncherScript script;
    script.settle("the library has settled")
        .act("settings", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-settings")); })
        .until("the settings screen",
               [](const LauncherPass& p) { return p.router->current() == "screen-settings"; })
        .act("change a setting",
             [](const LauncherPass& p) {
                 // Clicking the fullscreen row turns it on, which marks the settings dirty.
                 EXPECT_TRUE(input::click(p, ".setting-row[data-key=\"fullscreen\"]"));
             })
        .until("dirty", [](const LauncherPass& p) { return p.model->settings.dirty; })
        .settle("settled")
        .act("settings shot",
             [&](const LauncherPass& p) {
                 const auto words = shot("settings");
                 expect_text(words, rect_of(p, ".setting-row[data-key=\"fullscreen\"] .setting-label"),
                             t.text, "fullscreen label");
                 expect_text(words, rect_of(p, ".setting-row[data-key=\"upscale\"] .setting-desc"),
                             t.text_mute, "filter description");
                 expect_text(words, rect_of(p, ".setting-row[data-key=\"upscale\"] .choice-value"), t.text,
                             "filter value");
                 const UiRect sw = rect_of(p, ".setting-row[data-key=\"fullscreen\"] .switch");
                 // A point 8 dp in and 3 dp down the switch must be near the accent, the colour of
                 // a switch that is on.
                 EXPECT_LE(distance(at(words, static_cast<int>(sw.left + 8 * dp),
                                       static_cast<int>(sw.top + 3 * dp)),
                                    argb(t.accent)),
                           8)
                     << "the switch is on";
                 const UiRect save = rect_of(p, "#settings-save");
                 EXPECT_EQ(at(words, static_cast<int>(save.left + 6 * dp),
                              static_cast<int>((save.top + save.bottom) * 0.5f)),
                           argb(t.accent));
                 const UiElement* label = p.document->query_selector("#settings-nav .nav-item span");
                 ASSERT_NE(label, nullptr);
                 // Section labels show only in the phone's strip; on wider windows the list shows
                 // icons only.
                 EXPECT_EQ(label->is_visible(true), phone) << "labels only in the strip";
                 EXPECT_EQ(
                     p.document->query_selector(".settings-section.active .section-title")->is_visible(true),
                     !phone);
                 EXPECT_EQ(p.document->get_element_by_id("settings-reset")->is_visible(true), !phone);
                 EXPECT_EQ(p.document->get_element_by_id("settings-dirty")->is_visible(true), !phone);
                 if (!phone) expect_text(words, rect_of(p, "#settings-dirty"), t.text_mute, "dirty note");
                 // The first Escape leaves the row for its section, the second asks before the change
                 // is dropped.
                 input::key(SDLK_ESCAPE);
                 input::key(SDLK_ESCAPE);
             })
        .until("asked", [](const LauncherPass& p) { return p.router->has_modal(); })
        .settle("the question drawn")
        .act("look, Не сохранять",
             [&](const LauncherPass& p) {
                 const auto words = shot("settings-leave-unsaved");
                 expect_text(words, rect_of(p, "#confirm-title"), t.text, "the question");
                 // The confirming button drops the change and goes back to the library.
                 EXPECT_TRUE(input::click(p, "#confirm-ok"));
             })
        .until("back on the library",
               [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("add", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-add")); })
        // The browser's rows are listed off the frame: the click waits for the row it clicks.
        .until("the browser with its rows",
               [](const LauncherPass& p) {
                   // Waits for row 1 as well as the modal, so the click below finds its row.
                   return p.router->has_modal() &&
                          p.document->query_selector("#browse-list .browse-row[row=\"1\"]") != nullptr;
               })
        .act("select a folder",
             [](const LauncherPass& p) {
                 EXPECT_TRUE(input::click(p, "#browse-list .browse-row[row=\"1\"]"));
             })
        .until("selected", [](const LauncherPass& p) { return p.model->browse_selected == 1; })
        .settle("settled")
        .act("browser shot",
             [&](const LauncherPass& p) {
                 const auto words = shot("browser");
                 expect_text(words, rect_of(p, ".dialog-lg .dialog-title"), t.text, "title");
                 expect_text(words, rect_of(p, "#browse-path"), t.text, "path");
                 expect_text(words, rect_of(p, "#browse-list .browse-row[row=\"0\"] .browse-name"), t.text,
                             "first row");
                 const UiRect row = rect_of(p, "#browse-list .browse-row[row=\"0\"]");
                 // Rows are 40 dp on a window 600 dp high or less and 44 dp otherwise: 80 pixels
                 // for the short window at two pixels per dp.
                 EXPECT_FLOAT_EQ(row.height(), (v.height_dp <= 600 ? 40.0f : 44.0f) * dp);
                 if (v.height_dp <= 600) {
                     // The dialog takes the full height less 16 dp, and its subtitle is hidden.
                     EXPECT_FLOAT_EQ(rect_of(p, ".dialog-lg").height(), (600.0f - 16.0f) * dp)
                         << "the whole height";
                     EXPECT_FALSE(p.document->query_selector(".dialog-lg .dialog-sub")->is_visible(true));
                 }
                 // The folders are listed before the file, so the check relies on this order: row
                 // 2 is "Музыка" and row 3 the file notes.txt.
                 EXPECT_EQ(p.model->browse_rows[3].name, "notes.txt");
                 EXPECT_FALSE(p.model->browse_rows[3].is_dir);
                 // Into "Музыка", which holds nothing.
                 const UiElement* empty = p.document->query_selector("#browse-list .browse-row[row=\"2\"]");
                 ASSERT_NE(empty, nullptr);
                 // Two clicks on the same row take the browser into that folder, as the until
                 // below checks by the path.
                 input::click(p, empty);
                 input::click(p, empty);
             })
        .until("in the empty folder",
               [&](const LauncherPass& p) { return p.model->browse_path == (home / "Музыка").string(); })
        .settle("drawn")
        .act("empty folder shot", [&](const LauncherPass& p) {
            const auto words = shot("browser-empty");
            // The list says it is empty, in its middle.
            const UiRect list = rect_of(p, "#browse-list");
            const float middle = (list.top + list.bottom) * 0.5f;
            // A band 24 dp tall across the list's middle must hold the empty note's text.
            expect_text(words, {list.left, middle - 12 * dp, list.right, middle + 12 * dp}, t.text_dim,
                        "the empty folder's note");
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// The four default-size variants, plus the 600 by 800 phone in both themes at both densities.
INSTANTIATE_TEST_SUITE_P(Themes, SettingsScreens,
                         ::testing::Values(Variant{ThemeKind::dark, 1}, Variant{ThemeKind::light, 1},
                                           Variant{ThemeKind::dark, 2}, Variant{ThemeKind::light, 2},
                                           Variant{ThemeKind::dark, 1, 600, 800},
                                           Variant{ThemeKind::light, 1, 600, 800},
                                           Variant{ThemeKind::dark, 2, 600, 800},
                                           Variant{ThemeKind::light, 2, 600, 800}),
                         test_name);

// A window as wide as a full screen: the pages keep to a column in the middle, and their bars keep to it
// too. The library's brand stands over the first tile and its last button over the sort button; the game
// page's back button over the cover; the settings' back button over the sections and the save button under
// the panel's right edge. The same at a laptop's 1280 by 800, where the column takes the whole width.
class WideScreens : public LauncherScreens {};

TEST_P(WideScreens, TheBarsKeepToThePagesColumn) {
    const std::string first = add_game("first", "first", "Первая игра");
    add_game("second", "second", "Вторая игра");
    // The bars' edges may differ from the page's by at most a pixel.
    const auto expect_edge = [](float bar, float page, const char* what) {
        EXPECT_NEAR(bar, page, 1.0f) << what;
    };
    const Variant v = GetParam();
    LauncherScript script;
    script.settle("the library has settled")
        .act("the window sized as the screen",
             [&](const LauncherPass& p) { SDL_SetWindowSize(p.window, v.width_dp, v.height_dp); })
        .until("laid out at that size",
               [&](const LauncherPass& p) {
                   // Waits until the library has been laid out at the new width before the bars
                   // are measured.
                   return std::lround(rect_of(p, "#screen-library").width()) == v.width_dp;
               })
        .settle("the library has settled at that size")
        .act("library",
             [&](const LauncherPass& p) {
                 shot("wide-library");
                 // The grid's first tile, whichever game the order puts there.
                 const UiRect first_cover = rect_of(p, ".tile .tile-cover");
                 expect_edge(rect_of(p, ".brand").left, first_cover.left, "the brand over the first tile");
                 expect_edge(rect_of(p, "#btn-theme").right, rect_of(p, "#sort").right,
                             "the last button over the sort button");
                 EXPECT_TRUE(input::click(p, tile(first).c_str()));
             })
        .until("the game page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .settle("the page has settled")
        .act("game page",
             [&](const LauncherPass& p) {
                 shot("wide-game");
                 expect_edge(rect_of(p, "#screen-game .topbar .btn").left, rect_of(p, "#game-cover").left,
                             "the back button over the cover");
                 // Escape returns to the library, from where the settings are opened by their
                 // button.
                 input::key(SDLK_ESCAPE);
             })
        .until("the library again",
               [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("settings", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-settings")); })
        .until("the settings screen",
               [](const LauncherPass& p) { return p.router->current() == "screen-settings"; })
        .settle("settled")
        .act("settings page", [&](const LauncherPass& p) {
            shot("wide-settings");
            expect_edge(rect_of(p, "#screen-settings .topbar .btn").left, rect_of(p, "#settings-nav").left,
                        "the back button over the sections");
            // The save button's right edge lines up with the settings panel's right edge.
            expect_edge(rect_of(p, "#settings-save").right, rect_of(p, ".settings-panel").right,
                        "the save button under the panel's edge");
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// Only dark at one pixel per dp: a full-screen width and a laptop's 1280 by 800.
INSTANTIATE_TEST_SUITE_P(Sizes, WideScreens,
                         ::testing::Values(Variant{ThemeKind::dark, 1, 1920, 1080},
                                           Variant{ThemeKind::dark, 1, 1280, 800}),
                         test_name);

}  // namespace
}  // namespace velkoran::gui::launcher::test
