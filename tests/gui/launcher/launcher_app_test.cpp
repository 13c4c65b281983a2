/*
 * End-to-end tests of the launcher's window loop through LauncherFixture: each test adds games and
 * covers, writes a LauncherScript of steps, and hands it to run. run returns the candidate of the
 * game played, or nothing when the window is closed. Each step sees a LauncherPass, one pass of
 * the loop with its document, router and model, whether it drew, how long it waited and its clock
 * time. until and then move on once their predicate returns true, act sends input once, and the
 * steps run in order, so input from an act is handled in later passes. After run, the tests read
 * back the saved library and settings, the log, the fetcher's record, the recorded passes and
 * pixels of the drawn frame.
 */
#include "gui/launcher/launcher_app.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gui/launcher/launcher_fixture.h"
#include "gui/launcher/library_view.h"
#include "gui/launcher/settings_page.h"
#include "platform/regular_file.h"
#include "support/env_guard.h"
#include "support/hostile_file.h"
#include "support/open_watch.h"

namespace velkoran::gui::launcher::test {
namespace {

using gui::test::argb;
using gui::test::distance;

// Two clearly different colours, so a pixel sampled inside a tile tells which cover, if either, is
// drawn there.
constexpr Color kAlphaCover{200, 60, 40, 255};
constexpr Color kBetaCover{40, 170, 90, 255};

// Returns the library id of the focused element, read from its game-id attribute, or an empty
// string when nothing has the focus.
std::string focused_game(const LauncherPass& pass) {
    const UiElement* focused = pass.document->focused();
    return focused != nullptr ? focused->attribute_or("game-id") : std::string();
}

// Returns the laid-out rectangle of a tile's cover, found by the tile's game-id; a default UiRect
// when the document has no such tile.
UiRect cover_of(const LauncherPass& pass, const std::string& library_id) {
    const UiElement* cover =
        pass.document->query_selector(".tile[game-id=\"" + library_id + "\"] .tile-cover");
    return cover != nullptr ? cover->rect() : UiRect{};
}

// The user's whole errand, scripted: the library with covers (one arriving while it runs), the game
// page, back, removing a game, searching, and playing a game with P.
TEST_F(LauncherFixture, ShowsTheLibraryOpensRemovesSearchesAndPlays) {
    // add_game returns the entry's library id, which tiles carry in their game-id attribute. The
    // second argument is the game id the family reported, the name cover files are written under.
    const std::string alpha = add_game("alpha", "alpha", "Альфа-квест");
    const std::string beta = add_game("beta", "beta", "Бета");
    const std::string gamma = add_game("gamma", "gamma", "Гамма: Последний рубеж");
    write_cover("alpha", kAlphaCover);
    // Only alpha has a cover on disk, so the other two are asked of the fetcher, in this order,
    // and request_missing returns their count, 2.
    EXPECT_EQ(covers_->request_missing(*backend_.fs, library_), 2);
    EXPECT_EQ(fetcher_.requested, (std::vector<std::string>{"beta", "gamma"}));

    std::string played;
    // The dark theme's background colour, which the first frame must not show at the centre of
    // alpha's cover.
    const Theme& t = Theme::of(ThemeKind::dark, false);
    bool first_frame_seen = false;
    LauncherScript script;
    script
        .until("three tiles drawn with the first cover",
               [&](const LauncherPass& p) {
                   // The flag limits this check to the first drawn pass, so a later frame cannot
                   // be the one that satisfies it.
                   if (p.rendered && !first_frame_seen) {
                       first_frame_seen = true;
                       const UiRect cover = cover_of(p, alpha);
                       EXPECT_GT(distance(at(pixels(), static_cast<int>(cover.left + cover.width() * 0.5f),
                                             static_cast<int>(cover.top + cover.height() * 0.5f)),
                                          argb(t.bg)),
                                 20)
                           << "the launcher's first picture is the library with its tiles";
                   }
                   // The wait ends once all three tiles are shown and the first model row's cover
                   // has a loaded texture.
                   return p.rendered && p.model->games_shown == 3 &&
                          host_->textures().has_picture(p.model->games[0].cover_src);
               })
        .settle("the library's entrance played out")
        .then("the cover on disk fills its tile",
              [&](const LauncherPass& p) {
                  // Sampled at 30% across and 40% down the cover: alpha's pixel must be within 2
                  // of its colour, while beta's tile must be more than 40 away from the colour it
                  // gets later.
                  const UiRect cover = cover_of(p, alpha);
                  EXPECT_LE(distance(at(pixels(), static_cast<int>(cover.left + cover.width() * 0.3f),
                                        static_cast<int>(cover.top + cover.height() * 0.4f)),
                                     argb(kAlphaCover)),
                            2);
                  const UiRect other = cover_of(p, beta);
                  EXPECT_GT(distance(at(pixels(), static_cast<int>(other.left + other.width() * 0.3f),
                                        static_cast<int>(other.top + other.height() * 0.4f)),
                                     argb(kBetaCover)),
                            40)
                      << "no cover yet: the tile art";
                  return true;
              })
        .act("beta's cover arrives from the fetcher",
             [&](const LauncherPass&) {
                 // The file is written before mark_downloaded, as a finished download would be,
                 // and the mark is what makes the launcher take up beta's cover.
                 write_cover("beta", kBetaCover);
                 covers_->mark_downloaded("beta");
             })
        .until("beta's tile takes the new cover",
               [&](const LauncherPass& p) {
                   const auto row = std::find_if(p.model->games.begin(), p.model->games.end(),
                                                 [&](const GameVM& g) { return g.id == beta; });
                   // The row is found by id rather than by position. The new source carries the
                   // ?v=1 suffix, and its texture must be loaded before the check below samples
                   // pixels.
                   return p.rendered && row != p.model->games.end() &&
                          row->cover_src.ends_with("beta.png?v=1") &&
                          host_->textures().has_picture(row->cover_src);
               })
        .then("and draws it",
              [&](const LauncherPass& p) {
                  // Returning false keeps this step waiting until a pass actually draws.
                  if (!p.rendered) return false;
                  const UiRect cover = cover_of(p, beta);
                  EXPECT_LE(distance(at(pixels(), static_cast<int>(cover.left + cover.width() * 0.3f),
                                        static_cast<int>(cover.top + cover.height() * 0.4f)),
                                     argb(kBetaCover)),
                            2);
                  return true;
              })
        .act("click the first tile",
             [&](const LauncherPass& p) { EXPECT_TRUE(input::click(p, tile(alpha).c_str())); })
        .until("the game page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .then("shows title, engine and last launch",
              [&](const LauncherPass& p) {
                  // The page's fields come from alpha's entry: the fake engine's name and a dash
                  // for a game never launched. The step passes only once the play button has the
                  // focus.
                  EXPECT_EQ(p.model->game.id, alpha);
                  EXPECT_EQ(p.model->game.title, "Альфа-квест");
                  EXPECT_EQ(p.model->game.engine, "Fake Engine");
                  EXPECT_EQ(p.model->game.last, "—");
                  EXPECT_TRUE(p.model->game.has_cover);
                  return focused_id(p) == "btn-play";
              })
        .act("Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("back on the library with the tile focused",
               [&](const LauncherPass& p) {
                   // Escape leaves the page, and the focus returns to the tile the page was opened
                   // from.
                   return p.router->current() == "screen-library" && focused_game(p) == alpha;
               })
        .act("open the third game",
             [&](const LauncherPass& p) { EXPECT_TRUE(input::click(p, tile(gamma).c_str())); })
        .until(
            "its page",
            [&](const LauncherPass& p) { return p.model->game.id == gamma && focused_id(p) == "btn-play"; })
        .act("remove it", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-remove")); })
        .until("the confirmation, the safe button focused",
               [](const LauncherPass& p) {
                   // A confirm modal over the game page, with the focus on cancel rather than on
                   // the button that removes.
                   return p.router->has_modal() && p.router->modals().back() == "modal-confirm" &&
                          focused_id(p) == "confirm-cancel";
               })
        .act("confirm",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(p.model->confirm_title, "Удалить игру из библиотеки?");
                 EXPECT_EQ(p.model->confirm_text,
                           "«Гамма: Последний рубеж» пропадёт из списка. Файлы игры на диске останутся.");
                 EXPECT_EQ(p.model->confirm_label, "Удалить");
                 // The library file still lists all three games while the question is open:
                 // removal is written only after confirm-ok.
                 EXPECT_EQ(saved_library().entries.size(), 3u) << "nothing removed before the confirmation";
                 EXPECT_TRUE(input::click(p, "#confirm-ok"));
             })
        .until("the library without it and the toast",
               [&](const LauncherPass& p) {
                   // The modal is gone, two tiles remain, and the first toast is shown with the
                   // removal's text.
                   return p.router->current() == "screen-library" && !p.router->has_modal() &&
                          p.model->games_shown == 2 && !p.model->toasts.empty() && p.model->toasts[0].shown &&
                          p.model->toasts[0].text == "Игра удалена из библиотеки";
               })
        .until("written", [](const LauncherPass& p) { return !p.saving; })
        .act("the file lost it; \"/\" opens the search",
             [&](const LauncherPass&) {
                 // Read only after saving finished, so the file already reflects the removal.
                 const GameLibrary saved = saved_library();
                 EXPECT_EQ(saved.entries.size(), 2u);
                 EXPECT_EQ(saved.find(gamma), nullptr);
                 // The key and its text event are both sent, as a keyboard does. The next steps
                 // expect the query to be exactly "Бе" after typing "Бе", so the slash must not
                 // enter it.
                 input::key(SDLK_SLASH);
                 input::text("/");
             })
        .until("the search field takes typing",
               [](const LauncherPass& p) { return focused_id(p) == "search"; })
        .act("type", [](const LauncherPass&) { input::text("Бе"); })
        .until("the query filters the grid",
               [&](const LauncherPass& p) {
                   // Of the two remaining titles, only beta's starts with "Бе", so one tile is
                   // shown and it is beta's.
                   return p.model->query == "Бе" && p.model->games_shown == 1 && p.model->games[0].id == beta;
               })
        .act("Escape clears the query", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("every game again",
               [](const LauncherPass& p) { return p.model->query.empty() && p.model->games_shown == 2; })
        .act("Escape leaves the field, an arrow focuses a tile",
             [](const LauncherPass&) {
                 input::key(SDLK_ESCAPE);
                 input::key(SDLK_DOWN);
             })
        .until("a tile has the focus",
               [&](const LauncherPass& p) {
                   // Records the tile the Down arrow focused; after run, it is expected to be
                   // alpha.
                   played = focused_game(p);
                   return !played.empty();
               })
        .act("P plays it", [](const LauncherPass&) { input::key(SDLK_p, SDL_SCANCODE_P); });

    // P on a focused tile ends the loop, and run returns that game's candidate.
    const std::optional<GameCandidate> result = run(script);
    ASSERT_TRUE(result.has_value());
    // The candidate carries the family's game id, the engine id and the game folder, while
    // chosen_id_ records the library id.
    EXPECT_EQ(played, alpha) << "the first tile in the recent order";
    EXPECT_EQ(result->game_id, "alpha");
    EXPECT_EQ(result->engine_id, "fake");
    EXPECT_EQ(result->game_dir, dir_ / "games" / "alpha");
    EXPECT_EQ(chosen_id_, alpha);
    // It counts as played once it has started, which the launcher's caller learns.
    const GameLibrary saved = saved_library();
    ASSERT_NE(saved.find(alpha), nullptr);
    EXPECT_TRUE(saved.find(alpha)->last_played.empty());
    // The log line names beta's cover by its full path with the version suffix, the same source
    // the tile used.
    EXPECT_TRUE(log_.contains(
        LogLevel::Info, "launcher: cover for beta " + (config_ / "covers" / "beta.png").string() + "?v=1"))
        << log_.dump();
}

// A downloaded cover the program cannot show (damaged, larger than it draws) is removed once a frame has
// tried it, and refused to the fetcher, and its tile keeps its art; a cover the user put there is left alone
// however damaged.
TEST_F(LauncherFixture, ADownloadedCoverThatCannotBeShownIsRemoved) {
    // users' cover is placed before the launcher runs and is never marked downloaded; the other
    // three get their covers only through mark_downloaded below.
    const std::string users = add_game("users", "users", "Своя обложка");
    const std::string damaged = add_game("damaged", "damaged", "Повреждённая");
    const std::string huge = add_game("huge", "huge", "Огромная");
    const std::string kept = add_game("kept", "kept", "Хорошая");
    // The eight PNG signature bytes, followed by text, so these files begin like a PNG but cannot
    // be decoded.
    const std::string png_start = "\x89PNG\r\n\x1a\n";
    const fs::path users_cover = dir_.write("config/covers/users.png", png_start + "not a picture");
    // An encoded PNG whose first dimension is one past kMaxPictureSide, to be refused for its size
    // rather than for damage.
    const std::vector<std::uint8_t> too_large =
        velkoran::test::encode_png_raw(kMaxPictureSide + 1, 8, 4, 8, {});
    // An id missing from the model gives "?" rather than an empty source, so a missing row can
    // never pass the empty-source checks below.
    const auto cover_src = [&](const LauncherPass& p, const std::string& library_id) {
        for (const GameVM& game : p.model->games) {
            if (game.id == library_id) return game.cover_src;
        }
        return std::string("?");
    };

    LauncherScript script;
    script.until("the library", [](const LauncherPass& p) { return p.rendered && p.model->games_shown == 4; })
        .act("three covers arrive from the fetcher",
             [&](const LauncherPass&) {
                 dir_.write("config/covers/damaged.png", png_start + "not a picture either");
                 dir_.write(
                     "config/covers/huge.png",
                     std::string_view(reinterpret_cast<const char*>(too_large.data()), too_large.size()));
                 write_cover("kept", kBetaCover);
                 for (const char* id : {"damaged", "huge", "kept"})
                     covers_->mark_downloaded(id);
             })
        .until("the refused ones are gone and their tiles show their art",
               [&](const LauncherPass& p) {
                   // A refused cover's source becomes empty, which returns its tile to the art.
                   // kept's texture must be loaded, so the wait ends only after all three covers
                   // were tried.
                   return p.rendered && cover_src(p, damaged).empty() && cover_src(p, huge).empty() &&
                          host_->textures().has_picture(cover_src(p, kept));
               })
        .act("close the window", [](const LauncherPass&) { input::quit(); });
    run(script);

    // The two refused downloads are deleted, and the good download and the user's file remain.
    EXPECT_FALSE(fs::exists(config_ / "covers" / "damaged.png"));
    EXPECT_FALSE(fs::exists(config_ / "covers" / "huge.png"));
    EXPECT_TRUE(fs::exists(config_ / "covers" / "kept.png"));
    EXPECT_TRUE(fs::exists(users_cover)) << "not downloaded: the user's own";
    // One warning for each refused download, two in all; the user's damaged cover adds none of
    // this kind.
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "launcher: the downloaded cover"), 2)
        << log_.dump();
    // Sorted, so the check does not depend on which refusal came first.
    std::vector<std::string> refused = fetcher_.refused;
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, (std::vector<std::string>{"damaged", "huge"})) << "not to be downloaded again";
    // cover_src_for with 0 gives the source of a cover that was never downloaded; the texture
    // cache keeps it as failed instead of retrying.
    EXPECT_TRUE(host_->textures().failed_picture(cover_src_for(users_cover, 0)))
        << "the user's damaged cover is tried once and stays failed";
}

// Idle, the loop draws nothing and sleeps in waits of 250 ms; a toast that is due sooner shortens the wait,
// and its change opens the redraw window again.
TEST_F(LauncherFixture, IdlePassesNeitherDrawNorWaitLongerThanAToastAllows) {
    const std::string only = add_game("only", "only", "Единственная");
    add_game("other", "other", "Другая");
    // The clock time at which the toast was first seen, used to set the clock 100 ms before it
    // leaves.
    std::uint32_t toast_at = 0;
    int idle_passes = 0;
    LauncherScript script;
    script.settle("the first frames are drawn")
        .until("idle passes",
               [&](const LauncherPass& p) {
                   // Once drawing has settled, each pass in these six must neither draw nor wait
                   // anything other than the full 250 ms.
                   EXPECT_FALSE(p.rendered) << "pass " << p.index;
                   EXPECT_EQ(p.waited_ms, 250) << "pass " << p.index;
                   return ++idle_passes == 6;
               })
        .act("open a game", [&](const LauncherPass& p) { EXPECT_TRUE(input::click(p, tile(only).c_str())); })
        .until("its page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .act("remove it", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-remove")); })
        .until("the confirmation", [](const LauncherPass& p) { return p.router->has_modal(); })
        .act("confirm", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#confirm-ok")); })
        .until("the toast",
               [&](const LauncherPass& p) {
                   if (p.model->toasts.empty() || !p.model->toasts[0].shown) return false;
                   // ticks_ms is the fixture clock's time for this pass.
                   toast_at = p.ticks_ms;
                   return true;
               })
        .settle("the redraw window closes")
        .act("time passes until the toast is 100 ms from leaving",
             [&](const LauncherPass&) { clock_.now_ms = toast_at + 2600 - 100; })
        .then("the wait ends at the toast's deadline and the change draws",
              [&](const LauncherPass& p) {
                  // The clock was set to toast_at + 2600 - 100, so the toast leaves 2600 ms after
                  // it first showed. The wait is cut to the remaining 100 ms, and the pass draws
                  // the toast in its leaving state.
                  EXPECT_EQ(p.waited_ms, 100);
                  EXPECT_TRUE(p.rendered);
                  EXPECT_TRUE(p.model->toasts[0].leaving);
                  return true;
              })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    // clock_.waits records every wait of the run, and none may be longer than the idle 250 ms.
    for (const std::int32_t wait : clock_.waits)
        EXPECT_LE(wait, 250);
}

// The launcher sizes its window when it opens; some drivers learn the new size only at a swap, so the
// first frame may land in the old surface. The next pass draws again even when the first frame took
// longer than the redraw window (fonts being built), or the window would keep a picture of the old size.
TEST_F(LauncherFixture, AFirstFrameSlowerThanTheRedrawWindowIsDrawnAgain) {
    // Each pass takes 1000 ms on the fixture clock, longer than the redraw window the test name
    // refers to.
    clock_ = LauncherClock(/*frame_ms=*/1000);
    LauncherScript script;
    script.settle("the first frames are drawn").act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    ASSERT_FALSE(passes_.empty());
    // The first pass draws, and at least one more draw follows it.
    EXPECT_TRUE(passes_[0].rendered);
    EXPECT_GE(std::count_if(passes_.begin(), passes_.end(), [](const LauncherPass& p) { return p.rendered; }),
              2);
}

// A play request and the window's close in one batch of events: the game is still played.
TEST_F(LauncherFixture, PlayAndCloseInOneBatchReturnTheGame) {
    add_game("first", "first", "Первая");
    const std::string second = add_game("second", "second", "Вторая");
    LauncherScript script;
    // Nothing is focused at first; one Down puts the focus on the first tile, which here is
    // second's.
    script.settle("drawn")
        .act("an arrow focuses the first tile", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .until("focused", [&](const LauncherPass& p) { return focused_game(p) == second; })
        .act("P and close together", [](const LauncherPass&) {
            input::key(SDLK_p, SDL_SCANCODE_P);
            input::quit();
        });
    const std::optional<GameCandidate> result = run(script);
    // The quit in the same batch does not lose the play request: run still returns second's
    // candidate.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->game_id, "second");
    EXPECT_EQ(chosen_id_, second);
}

// On a display whose drawable has twice the window's pixels, pointer events are scaled into drawable
// pixels before they reach the document.
TEST_F(LauncherFixture, PointerEventsAreScaledToDrawablePixels) {
    add_game("first", "first", "Первая");
    // The fixture makes the drawable twice the window's size in each direction.
    drawable_scale_ = 2;
    const UiElement* expected = nullptr;
    LauncherScript script;
    script.settle("drawn")
        .act("move to (100, 50) in window units",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(p.pixel_ratio, 2.0f);
                 // The document is laid out in drawable pixels: 960 window units wide gives 1920.
                 EXPECT_EQ(p.document->width(), 2 * 960);
                 // The element at the scaled point must differ from the one at the raw point; if
                 // both were the same, the hover check could pass without any scaling.
                 expected = p.document->element_at(200.0f, 100.0f);
                 ASSERT_NE(expected, nullptr);
                 ASSERT_NE(expected, p.document->element_at(100.0f, 50.0f));
                 SDL_Event motion{};
                 motion.type = SDL_MOUSEMOTION;
                 motion.motion.x = 100;
                 motion.motion.y = 50;
                 motion.motion.xrel = 1;
                 SDL_PushEvent(&motion);
             })
        .until("the element at (200, 100) is hovered",
               [&](const LauncherPass& p) { return p.document->hovered() == expected; })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// "/" opens the search without typing itself; Escape clears the text, then leaves the field, then (on
// the library with nothing open) asks whether to close the launcher, which Enter does.
TEST_F(LauncherFixture, SlashSearchesAndEscapeClearsLeavesAndAsksToQuit) {
    add_game("alpha", "alpha", "Alpha");
    add_game("beta", "beta", "Beta");
    LauncherScript script;
    script.settle("drawn")
        .act("\"/\" and its text in one batch",
             [](const LauncherPass&) {
                 // Both events arrive in one batch: the key must open the search, and its text
                 // must not be typed into the field.
                 input::key(SDLK_SLASH);
                 input::text("/");
             })
        .until("the field has the focus, empty",
               [](const LauncherPass& p) { return focused_id(p) == "search"; })
        .act("type, T included",
             [](const LauncherPass&) {
                 // Outside the field, T switches the theme; inside it, the T key with its text
                 // must only type "t".
                 input::text("b");
                 input::key(SDLK_t, SDL_SCANCODE_T);
                 input::text("t");
             })
        .until("the query filters",
               [](const LauncherPass& p) { return p.model->query == "bt" || p.model->query.size() > 2; })
        .act("first Escape",
             [this](const LauncherPass& p) {
                 EXPECT_EQ(p.model->query, "bt") << "neither the slash nor T's toggle";
                 // The theme stayed dark, both in the model and in the stored settings.
                 EXPECT_FALSE(p.model->theme_light);
                 EXPECT_EQ(settings_.ui_theme, 0);
                 EXPECT_EQ(p.model->games_shown, 0);
                 // No title matches "bt", so the count label reads zero games rather than the
                 // library's total.
                 EXPECT_EQ(p.model->lib_count, "0 игр") << "the count follows the search";
                 EXPECT_EQ(p.document->query_selector("#tile-add"), nullptr) << "no add tile while searching";
                 const UiElement* nothing = p.document->get_element_by_id("search-empty");
                 ASSERT_NE(nothing, nullptr);
                 EXPECT_TRUE(nothing->is_visible(true));
                 input::key(SDLK_ESCAPE);
             })
        .until("the text is gone, the field keeps the focus",
               [](const LauncherPass& p) { return p.model->query.empty() && p.model->games_shown == 2; })
        .act("second Escape",
             [](const LauncherPass& p) {
                 EXPECT_EQ(focused_id(p), "search");
                 // With the query cleared, the count label is back to the library's two games.
                 EXPECT_EQ(p.model->lib_count, "2 игры");
                 input::key(SDLK_ESCAPE);
             })
        .until("the field lost the focus",
               [](const LauncherPass& p) { return focused_id(p) != "search" && !p.model->search_focused; })
        .act("third Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the question", [](const LauncherPass& p) { return focused_id(p) == "confirm-ok"; })
        .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); });
    // Enter on the quit question closes the launcher without a game, so run returns nothing.
    EXPECT_FALSE(run(script).has_value());
    // passes_ may be empty; otherwise the last pass still showed the library under the question.
    EXPECT_TRUE(passes_.empty() || passes_.back().router->current() == "screen-library");
}

// Keys: T toggles the theme whatever the layout (by the layout's letter, else its place) and saves it; the
// sort button saves the order; both keep the library in the file.
TEST_F(LauncherFixture, ThemeKeyAndSortButtonSaveTheirSettings) {
    add_game("alpha", "alpha", "Альфа");
    add_game("beta", "beta", "Бета");
    LauncherScript script;
    // A keycode other than SDLK_t on T's scancode: a layout without a Latin letter there is
    // matched by the key's place.
    script.settle("drawn")
        .act("T on a Russian layout", [](const LauncherPass&) { input::key(0x0435, SDL_SCANCODE_T); })
        .until("the light theme", [](const LauncherPass& p) { return p.model->theme_light; })
        // Dvorak types Y where a US keyboard has T, and T where it has K: the letter counts.
        .act("Dvorak's Y, then its T",
             [](const LauncherPass&) {
                 // Y on T's place must not switch the theme, because a Latin letter decides over
                 // the place; T on K's place then switches back to dark.
                 input::key(SDLK_y, SDL_SCANCODE_T);
                 input::key(SDLK_t, SDL_SCANCODE_K);
             })
        .until("the dark theme", [](const LauncherPass& p) { return !p.model->theme_light; })
        .act("Dvorak's T once more", [](const LauncherPass&) { input::key(SDLK_t, SDL_SCANCODE_K); })
        .until("light again", [](const LauncherPass& p) { return p.model->theme_light; })
        .act("the sort button",
             [](const LauncherPass& p) {
                 // The sort starts in the recent order, and one click switches it to by title.
                 EXPECT_EQ(p.model->sort_label, "Недавние");
                 EXPECT_TRUE(input::click(p, "#sort"));
             })
        .until("sorted by title", [](const LauncherPass& p) { return p.model->sort_label == "По названию"; })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    // Settings are loaded afresh from the ini file: theme 1 after three switches from 0 (light,
    // dark, light), sort "title", and both games still in the library file.
    AppSettings saved;
    saved.load(*backend_.fs, ini_, nullptr);
    EXPECT_EQ(saved.ui_theme, 1);
    EXPECT_EQ(saved.library_sort, "title");
    EXPECT_EQ(saved_library().entries.size(), 2u);
}

// A focused element left outside the screen in front loses the focus: to the screen's first element in
// keys mode, to the document otherwise.
TEST_F(LauncherFixture, FocusLeftOutsideTheFrontMovesToTheScreenOrTheDocument) {
    const std::string first = add_game("first", "first", "Альфа");
    const std::string second = add_game("second", "second", "Бета");
    const std::string third = add_game("third", "third", "Гамма");
    LauncherScript script;
    script.settle("drawn")
        .act("keys: focus the first tile and open it",
             [](const LauncherPass&) {
                 // Down focuses the first tile and Enter opens it, so the launcher is driven by
                 // keys from here on.
                 input::key(SDLK_DOWN);
                 input::key(SDLK_RETURN);
             })
        .until(
            "its page, play focused",
            [&](const LauncherPass& p) { return p.model->game.id == first && focused_id(p) == "btn-play"; })
        .act("right to remove, Enter",
             [](const LauncherPass&) {
                 // Right moves the focus from play to remove, and Enter opens the confirmation.
                 input::key(SDLK_RIGHT);
                 input::key(SDLK_RETURN);
             })
        .until("the confirmation", [](const LauncherPass& p) { return focused_id(p) == "confirm-cancel"; })
        .act("right to confirm, Enter",
             [](const LauncherPass&) {
                 // Right moves the focus from cancel to confirm, and Enter removes the game.
                 input::key(SDLK_RIGHT);
                 input::key(SDLK_RETURN);
             })
        .until("the library, the focus on its first tile",
               [&](const LauncherPass& p) {
                   // In keys mode, removing the first game moves the focus to the first remaining
                   // tile, second's.
                   return p.router->current() == "screen-library" && !p.router->has_modal() &&
                          focused_game(p) == second;
               })
        .act("with the mouse: open the next game",
             [&](const LauncherPass& p) { input::click(p, tile(second).c_str()); })
        .until(
            "its page",
            [&](const LauncherPass& p) { return p.model->game.id == second && focused_id(p) == "btn-play"; })
        .act("remove", [](const LauncherPass& p) { input::click(p, "#btn-remove"); })
        .until("the confirmation", [](const LauncherPass& p) { return focused_id(p) == "confirm-cancel"; })
        .act("confirm", [](const LauncherPass& p) { input::click(p, "#confirm-ok"); })
        .until("the library, the focus on the document",
               [](const LauncherPass& p) {
                   // After mouse clicks, the removed game's focus goes to the document, so no
                   // element holds real focus.
                   return p.router->current() == "screen-library" && p.model->games_shown == 1 &&
                          !p.document->has_real_focus();
               })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    // Two removals leave only third in the library file.
    const GameLibrary saved = saved_library();
    ASSERT_EQ(saved.entries.size(), 1u);
    EXPECT_EQ(saved.entries[0].id, third);
}

// Started in fullscreen the window keeps its size; leaving fullscreen with F11 gives it the launcher's
// size the first time, measured then.
TEST_F(LauncherFixture, AFullscreenStartKeepsItsSizeUntilF11) {
    add_game("first", "first", "Первая");
    // Fullscreen is set before the launcher runs, as a fullscreen start would be.
    ASSERT_EQ(SDL_SetWindowFullscreen(window_->window(), SDL_WINDOW_FULLSCREEN_DESKTOP), 0) << SDL_GetError();
    SDL_PumpEvents();
    if ((SDL_GetWindowFlags(window_->window()) & SDL_WINDOW_FULLSCREEN) == 0)
        GTEST_SKIP() << "this video driver does not make windows fullscreen";
    // The hidden window covers the desktop once the launcher shows it.
    SDL_DisplayMode desktop{};
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
    const int start_w = desktop.w;
    const int start_h = desktop.h;
    // The desktop must differ from the launcher's 960 by 600, or the size checks below could not
    // tell the two apart.
    ASSERT_FALSE(start_w == 960 && start_h == 600);
    // Sized at start-up, the window would be 1280 by 800 for this display.
    usable_w_ = 3000;
    usable_h_ = 2000;
    LauncherScript script;
    script.settle("drawn")
        .act("F11 on a display that now has room for 960 by 600",
             [&](const LauncherPass& p) {
                 int w = 0;
                 int h = 0;
                 SDL_GetWindowSize(p.window, &w, &h);
                 // While still fullscreen, the window kept the desktop's size instead of being
                 // resized at start-up.
                 EXPECT_EQ(w, start_w);
                 EXPECT_EQ(h, start_h);
                 // Set before F11, so the windowed size is measured at the press; this usable area
                 // is expected to give 960 by 600.
                 usable_w_ = 1067;
                 usable_h_ = 667;
                 input::key(SDLK_F11);
             })
        .until("windowed at the launcher's size",
               [](const LauncherPass& p) {
                   int w = 0;
                   int h = 0;
                   SDL_GetWindowSize(p.window, &w, &h);
                   // Windowed again means the fullscreen flag is clear and the size is exactly the
                   // launcher's 960 by 600.
                   return (SDL_GetWindowFlags(p.window) & SDL_WINDOW_FULLSCREEN) == 0 && w == 960 && h == 600;
               })
        .act("F11 again", [](const LauncherPass&) { input::key(SDLK_F11); })
        .until(
            "fullscreen again",
            [](const LauncherPass& p) { return (SDL_GetWindowFlags(p.window) & SDL_WINDOW_FULLSCREEN) != 0; })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// Only the covers on screen and a screen's height around it keep textures, covers are decoded off the
// window's thread (none is there in the first pass) and uploaded one at most per pass, and scrolling
// away lets the textures go.
TEST_F(LauncherFixture, CoversLoadLazilyAroundTheScreen) {
    // Forty games are more than a screen shows, so some covers are far from the screen.
    constexpr int kGames = 40;
    std::vector<std::string> sources;
    for (int i = 0; i < kGames; ++i) {
        // Names g00 to g39, each with a 16-pixel cover of its own red level, i * 6.
        char name[16];
        std::snprintf(name, sizeof name, "g%02d", i);
        add_game(name, name, std::string("Игра ") + name);
        write_cover(name, {static_cast<std::uint8_t>(i * 6), 90, 160, 255}, 16);
    }
    // Counts the games, among the first kGames model rows, whose cover texture is loaded.
    const auto decoded = [&](const LauncherPass& p) {
        int count = 0;
        for (int i = 0; i < kGames && i < static_cast<int>(p.model->games.size()); ++i)
            count += host_->textures().has_picture(p.model->games[i].cover_src) ? 1 : 0;
        return count;
    };
    std::vector<int> counts;
    LauncherScript script;
    script
        .until("the first passes upload one cover each at most",
               [&](const LauncherPass& p) {
                   // Counts are recorded only on drawn passes, and the wait ends once three covers
                   // are loaded.
                   if (p.rendered) counts.push_back(decoded(p));
                   return !counts.empty() && counts.back() >= 3;
               })
        .settle("everything near the screen is loaded")
        .act("scroll to the end",
             [&](const LauncherPass& p) {
                 ASSERT_FALSE(counts.empty());
                 // The first drawn pass has no texture yet, and each later pass adds no more than
                 // one.
                 EXPECT_EQ(counts.front(), 0) << "the first pass decodes nothing itself";
                 for (std::size_t i = 1; i < counts.size(); ++i)
                     EXPECT_TRUE(counts[i] == counts[i - 1] || counts[i] == counts[i - 1] + 1)
                         << "pass " << i << ": " << counts[i - 1] << " then " << counts[i];
                 // Between 8 and 20 textures: the tiles on screen plus a screen's height around
                 // them. The first cover is loaded and the last is not.
                 const int kept = decoded(p);
                 EXPECT_GE(kept, 8) << "the tiles on screen";
                 EXPECT_LE(kept, 20) << "not the whole library";
                 EXPECT_TRUE(host_->textures().has_picture(p.model->games[0].cover_src));
                 EXPECT_FALSE(host_->textures().has_picture(p.model->games[kGames - 1].cover_src));
                 // The pointer is moved over the grid first, so the wheel event that follows
                 // applies there.
                 input::move(p, 480.0f, 400.0f);
                 SDL_Event wheel{};
                 wheel.type = SDL_MOUSEWHEEL;
                 // A negative y scrolls down, and 200 steps are far more than the grid needs, so
                 // it ends at the bottom.
                 wheel.wheel.y = -200;
                 wheel.wheel.preciseY = -200.0f;
                 SDL_PushEvent(&wheel);
             })
        .settle("the end of the grid is loaded")
        .act("close", [&](const LauncherPass& p) {
            // After scrolling, the first cover's texture is released, the last one's is loaded,
            // and the total stays at most 20.
            EXPECT_FALSE(host_->textures().has_picture(p.model->games[0].cover_src));
            EXPECT_TRUE(host_->textures().has_picture(p.model->games[kGames - 1].cover_src));
            EXPECT_LE(decoded(p), 20);
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// The covers folder is read beneath it: a cover linked to another picture of the folder shows that
// picture; one whose link leads out (to a picture's path outside, up and out by "..", or through a folder
// linked outside) is a cover that is not there, and the picture behind it is never opened; a FIFO in a
// cover's place is no cover either and never blocks. Each refused cover says why in one line for the whole
// launcher session, however often the library comes back after a game.
TEST_F(LauncherFixture, ACoverIsReadBeneathTheCoversFolder) {
    constexpr Color kShared{40, 40, 200, 255};
    const fs::path covers = config_ / "covers";
    const fs::path outside = dir_ / "elsewhere";
    write_cover("shared", kShared);
    fs::create_directories(outside);
    // write_cover returns the written file; moving it outside leaves that picture only outside the
    // covers folder.
    fs::rename(write_cover("picture", {200, 200, 40, 255}), outside / "picture.png");
    // covers/sub is a link to the outside folder, so sub/picture.png resolves outside although its
    // path looks inside.
    fs::create_directory_symlink(outside, covers / "sub");
    struct Case {
        const char* game_id;
        fs::path target;  // of its cover's link; none for a FIFO in the cover's place
        const char* why;  // the refusal's words; none for a cover that shows
    };
    constexpr const char* kOut = "leads out of the covers folder through a link";
    const Case cases[] = {
        {"inside", "shared.png", nullptr},
        {"absolute", outside / "picture.png", kOut},
        {"climbing", "../../elsewhere/picture.png", kOut},
        {"through-a-folder", "sub/picture.png", kOut},
        {"fifo", {}, "is a FIFO, not a regular file"},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        ids.push_back(add_game(c.game_id, c.game_id, c.game_id));
        const fs::path cover = covers / (std::string(c.game_id) + ".png");
        // put_hostile_file puts a FIFO in the cover's place; opening it for reading without care
        // would wait for a writer that never comes.
        if (c.target.empty())
            ASSERT_TRUE(velkoran::test::put_hostile_file(cover, velkoran::test::HostileFile::fifo));
        else
            fs::create_symlink(c.target, cover);
    }
    // OpenWatch reports any open of the outside picture. Where it cannot watch, the never-opened
    // check cannot be made, so the test is skipped.
    velkoran::test::OpenWatch watch;
    if (!watch.watch(outside / "picture.png"))
        GTEST_SKIP() << "cannot tell whether a file is opened: " << watch.why_not();

    // The library, then twice back from a game (whose start names the game's own refused files again).
    for (int session = 0; session < 3; ++session) {
        SCOPED_TRACE("showing " + std::to_string(session));
        // forget_refusals clears what RegularFile remembers, as a game's start does. The counts
        // below still expect one line per cover across all three showings.
        if (session > 0) RegularFile::forget_refusals();
        LauncherScript script;
        script.settle("drawn").act("look", [&](const LauncherPass& p) {
            const std::vector<std::uint32_t> words = pixels();
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                SCOPED_TRACE(cases[i].game_id);
                const GameVM* row = nullptr;
                for (const GameVM& game : p.model->games)
                    if (game.shown && game.id == ids[i]) row = &game;
                ASSERT_NE(row, nullptr);
                // Only the cover whose link stays inside the folder shows; every refused one
                // leaves its tile without a cover.
                EXPECT_EQ(row->has_cover, cases[i].why == nullptr);
                if (cases[i].why != nullptr) continue;
                EXPECT_TRUE(host_->textures().has_picture(row->cover_src));
                const UiRect cover = cover_of(p, ids[i]);
                // The inside link shows shared.png's blue at the centre of the cover.
                EXPECT_LT(distance(at(words, static_cast<int>(cover.left + cover.width() * 0.5f),
                                      static_cast<int>(cover.top + cover.height() * 0.5f)),
                                   argb(kShared)),
                          30)
                    << "the picture the link leads to";
            }
            input::quit();
        });
        EXPECT_FALSE(run(script).has_value());
    }
    for (const Case& c : cases) {
        // A cover that shows is named in no line at all.
        const std::string line = "files: " + (covers / (std::string(c.game_id) + ".png")).string() + " " +
                                 (c.why != nullptr ? std::string(c.why) + ": not read" : "");
        // For a refused cover, the prefix is its path and reason and must start exactly one
        // warning. For the inside cover, the prefix is "files: " and its path with a trailing
        // space, and no warning may start with it.
        const int said = log_.count_starting_with(LogLevel::Warning, line);
        EXPECT_EQ(said, c.why != nullptr ? 1 : 0) << c.game_id << "\n" << log_.dump();
    }
    EXPECT_EQ(watch.opened(), std::vector<fs::path>{}) << "a picture behind a link out was opened";
}

// Games their family could not name all have the game id "unknown": none shows the cover named after it
// (one game's would be every such game's), none is asked of the catalog, each keeps its letter tile until
// a cover named after its own library id is there, and then shows that one.
TEST_F(LauncherFixture, AGameItsFamilyCouldNotNameHasACoverOnlyOfItsOwn) {
    // Both games' family id is "unknown"; one cover is written under that name and another under
    // second's library id.
    const std::string first = add_game("first", "unknown", "Комната деда");
    const std::string second = add_game("second", "unknown", "Сарай");
    write_cover("unknown", {40, 40, 200, 255});
    write_cover(second, {40, 200, 40, 255});
    // Cleared, so only requests made from here on count.
    fetcher_.requested.clear();
    covers_->request_missing(*backend_.fs, library_);
    // request refuses the id "unknown" outright and returns false.
    EXPECT_FALSE(covers_->request(*backend_.fs, "unknown"));
    EXPECT_TRUE(fetcher_.requested.empty()) << "no catalog names a game \"unknown\"";
    const auto row_of = [](const LauncherPass& p, const std::string& id) -> const GameVM* {
        for (const GameVM& game : p.model->games)
            if (game.shown && game.id == id) return &game;
        return nullptr;
    };
    LauncherScript script;
    script.settle("drawn").act("look", [&](const LauncherPass& p) {
        const GameVM* plain = row_of(p, first);
        const GameVM* covered = row_of(p, second);
        ASSERT_TRUE(plain != nullptr && covered != nullptr);
        EXPECT_FALSE(plain->has_cover);
        // The letter tile shows the first letter of the title, "К" from "Комната деда".
        EXPECT_EQ(plain->glyph, "К");
        EXPECT_TRUE(covered->has_cover);
        EXPECT_NE(covered->cover_src.find(second + ".png"), std::string::npos) << covered->cover_src;
        // The letter tile's own colours, not the shared cover's blue, in the middle of its cover.
        const std::vector<std::uint32_t> words = pixels();
        const UiElement* cover = p.document->query_selector(tile(first) + " .tile-cover");
        ASSERT_NE(cover, nullptr);
        // The centre of the first game's cover, read from the frame row by row, with width_ words
        // per row.
        const int x = static_cast<int>((cover->rect().left + cover->rect().right) * 0.5f);
        const int y = static_cast<int>((cover->rect().top + cover->rect().bottom) * 0.5f);
        EXPECT_GT(gui::test::distance(words[static_cast<std::size_t>(y) * width_ + x], 0xff2828c8u), 60);
        input::quit();
    });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_TRUE(fetcher_.requested.empty());
}

// A 1280 by 800 window: five tiles in a row.
class WideLauncher : public LauncherFixture {
  protected:
    // A window of 1280 by 800, with a usable area expected to give the launcher that same size.
    WideLauncher() {
        window_w_ = 1280;
        window_h_ = 800;
        usable_w_ = 1423;
        usable_h_ = 889;
    }
};

// The window a 1920 by 1080 display gives. The fonts made on a thread ahead of the first frame, at the
// ratio expected for the window, hold every size the library screen draws there, a game in it or none: the
// first frame builds no font (a build of the atlas on the window's thread took a tenth of the start under
// X11).
TEST_F(WideLauncher, TheFirstFrameDrawsWithTheFontsMadeAhead) {
    // Run first without a game and then with one; the game added in the second round stays for it.
    for (const bool with_game : {false, true}) {
        SCOPED_TRACE(with_game ? "one game" : "no game");
        if (with_game) add_game("alpha", "alpha-game", "Альфа");
        {
            // The host is rebuilt from a GuiHostPrep that expects a pixel ratio of 1; the old host
            // is released before the new one is made.
            GuiHostPrep prep(GuiHost::fallback_font_candidates());
            prep.expect_dp_ratio(1.0f);
            host_.reset();
            host_ = std::make_unique<GuiHost>(*window_, prep);
        }
        ASSERT_TRUE(host_->ok()) << log_.dump();
        host_->textures().set_svg_ready({});
        // The font generation before the loop starts; a font built during the first frame would
        // change it.
        const std::uint64_t made_ahead = host_->fonts().generation();
        std::optional<std::uint64_t> at_first_frame;
        LauncherScript script;
        script
            .until("the first frame",
                   [&](const LauncherPass& p) {
                       if (p.rendered) at_first_frame = host_->fonts().generation();
                       return p.rendered;
                   })
            .act("close", [](const LauncherPass&) { input::quit(); });
        EXPECT_FALSE(run(script).has_value());
        ASSERT_TRUE(at_first_frame.has_value());
        EXPECT_EQ(*at_first_frame, made_ahead) << "the first frame built fonts";
    }
}

// Library entries of every bad kind: folders that are gone, a cover that is no picture, one that
// declares 5000 by 5000 pixels, a title in broken UTF-8 and one of 10,000 characters. Every tile draws;
// the refused covers leave a log line each; the long title's page and confirmation draw too.
TEST_F(WideLauncher, BadEntriesAndCoversStillDrawEveryTile) {
    const std::string long_title = std::string(10000, 'W');
    const struct {
        const char* game_id;
        std::string title;
    } games[] = {
        {"gone", "Папка удалена"},    {"garbage", "Обложка-мусор"},
        {"huge", "Огромная обложка"}, {"broken", "\xff\xfe\xc3 ломаный \xe2\x82"},
        {"long", long_title},
    };
    for (const auto& game : games) {
        // Entries are added straight to library_ and saved, each pointing at a folder under
        // missing/ that does not exist; the id is made the way the library makes it.
        GameLibrary::Entry entry;
        entry.candidate.engine_id = "fake";
        entry.candidate.game_id = game.game_id;
        entry.candidate.title = game.title;
        entry.candidate.game_dir = dir_ / "missing" / game.game_id;
        entry.id = GameLibrary::make_id(game.game_id, entry.candidate.game_dir);
        library_.entries.push_back(entry);
    }
    library_.save(*backend_.fs, ini_);
    fs::create_directories(config_ / "covers");
    // A file with no PNG signature at all, unlike the damaged covers of the earlier test.
    std::FILE* garbage = std::fopen((config_ / "covers" / "garbage.png").c_str(), "wb");
    ASSERT_NE(garbage, nullptr);
    std::fputs("this is not a picture at all", garbage);
    std::fclose(garbage);
    // An encoded PNG declaring 5000 by 5000 pixels.
    const std::vector<std::uint8_t> huge = velkoran::test::encode_png_raw(5000, 5000, 3, 8, {});
    ASSERT_TRUE(backend_.fs->write_all(config_ / "covers" / "huge.png", huge.data(), huge.size()));
    const std::string long_id = library_.entries.back().id;
    const Theme& t = Theme::of(ThemeKind::dark, false);

    LauncherScript script;
    script.settle("drawn")
        .act("every tile drawn",
             [&](const LauncherPass& p) {
                 const auto words = pixels();
                 int tiles = 0;
                 for (const UiElement* tile : p.document->query_selector_all("#grid .tile")) {
                     if (tile->id() == "tile-add") continue;
                     ++tiles;
                     const std::string id = tile->attribute_or("game-id");
                     const UiElement* cover =
                         p.document->query_selector(".tile[game-id=\"" + id + "\"] .tile-cover");
                     const UiElement* title =
                         p.document->query_selector(".tile[game-id=\"" + id + "\"] .tile-title");
                     ASSERT_NE(cover, nullptr);
                     ASSERT_NE(title, nullptr);
                     // At 20% down each cover, the pixel must differ from the background by more
                     // than 30, so art or a picture is drawn for every tile.
                     EXPECT_GT(
                         distance(
                             at(words, static_cast<int>(cover->rect().left + cover->rect().width() * 0.5f),
                                static_cast<int>(cover->rect().top + cover->rect().height() * 0.2f)),
                             argb(t.bg)),
                         30)
                         << id;
                     // Counts the pixels of the title box within 60 of the text colour. More than
                     // 20 means some glyphs were drawn, even for the broken and the long titles.
                     int ink = 0;
                     const UiRect& box = title->rect();
                     for (int y = static_cast<int>(box.top); y < static_cast<int>(box.bottom); ++y) {
                         for (int x = static_cast<int>(box.left); x < static_cast<int>(box.right); ++x)
                             ink += distance(at(words, x, y), argb(t.text)) < 60 ? 1 : 0;
                     }
                     EXPECT_GT(ink, 20) << id;
                 }
                 // Five game tiles; the add tile is skipped above and not counted.
                 EXPECT_EQ(tiles, 5);
                 EXPECT_TRUE(input::click(p, tile(long_id).c_str()));
             })
        .until("the long title's page", [&](const LauncherPass& p) { return p.model->game.id == long_id; })
        .settle("drawn")
        .act("its confirmation", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-remove")); })
        .until("the confirmation", [](const LauncherPass& p) { return p.router->has_modal(); })
        .settle("drawn")
        .act("close", [&](const LauncherPass& p) {
            const UiElement* text = p.document->get_element_by_id("confirm-text");
            ASSERT_NE(text, nullptr);
            // The confirmation text quotes the 10,000-letter title, yet must stay under half the
            // window's height.
            EXPECT_LT(text->rect().height(), static_cast<float>(height_) * 0.5f) << "the text is cut";
            const UiElement* title = p.document->get_element_by_id("game-title");
            EXPECT_LT(title->rect().height(), static_cast<float>(height_)) << "the title is cut";
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
    // Exactly two decode errors, one each for garbage.png and huge.png; the missing folders and
    // odd titles add none.
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host: Failed to decode image"), 2)
        << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Error, "garbage.png"), 0);
    EXPECT_GE(log_.find(LogLevel::Error, "huge.png"), 0);
}

// Touch: a tap on a tile opens its page, a drag scrolls the grid without opening anything, tiles show no
// play button, and a touch cut short by the window losing focus does nothing.
TEST_F(LauncherFixture, TapsOpenAndDragsScroll) {
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "t%02d", i);
        ids.push_back(add_game(name, name, name));
    }
    // finger takes an event type and a position given as fractions of the window, from 0 to 1.
    const auto finger = input::finger;
    float scrolled = 0.0f;
    LauncherScript script;
    script.settle("drawn")
        .act("drag up by a third of the window",
             [&](const LauncherPass&) {
                 // Down at 80% of the height and up at 47%: the finger travels 33% of the
                 // 600-pixel window.
                 finger(SDL_FINGERDOWN, 0.5f, 0.8f);
                 finger(SDL_FINGERMOTION, 0.5f, 0.6f);
                 finger(SDL_FINGERMOTION, 0.5f, 0.47f);
                 finger(SDL_FINGERUP, 0.5f, 0.47f);
             })
        .until("the grid scrolled, nothing opened",
               [&](const LauncherPass& p) {
                   const UiElement* body = p.document->query_selector("#screen-library .screen-body");
                   scrolled = body != nullptr ? body->scroll_top() : 0.0f;
                   return scrolled > 0.0f;
               })
        .act("tap a tile",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(p.router->current(), "screen-library");
                 // 0.33 * 600 = 198 pixels of scroll, within 2.
                 EXPECT_NEAR(scrolled, 0.33f * 600.0f, 2.0f);
                 // The touch switched the body to touch input, which hides the tiles' play
                 // buttons.
                 EXPECT_TRUE(p.document->body().has_class("input-touch"));
                 const UiElement* play = p.document->query_selector(tile(ids[4]) + " .tile-play");
                 ASSERT_NE(play, nullptr);
                 EXPECT_FALSE(play->is_displayed()) << "no play buttons for fingers";
                 const UiRect cover = p.document->query_selector(tile(ids[4]) + " .tile-cover")->rect();
                 // The cover's centre as a fraction of the document's size, the units finger
                 // takes.
                 const float x = (cover.left + cover.right) * 0.5f / static_cast<float>(p.document->width());
                 const float y = (cover.top + cover.bottom) * 0.5f / static_cast<float>(p.document->height());
                 finger(SDL_FINGERDOWN, x, y);
                 finger(SDL_FINGERUP, x, y);
             })
        .until("its page", [&](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .act("a touch on the back button that the window's losing focus interrupts",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(p.model->game.id, ids[4]);
                 const UiRect back = p.document->query_selector("#screen-game .topbar .btn")->rect();
                 const float x = (back.left + back.right) * 0.5f / static_cast<float>(p.document->width());
                 const float y = (back.top + back.bottom) * 0.5f / static_cast<float>(p.document->height());
                 finger(SDL_FINGERDOWN, x, y);
                 // The focus loss comes between the finger's down and its up, so the up is not
                 // taken as a tap on the back button.
                 SDL_Event lost{};
                 lost.type = SDL_WINDOWEVENT;
                 lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
                 SDL_PushEvent(&lost);
                 finger(SDL_FINGERUP, x, y);
             })
        .settle("nothing happened")
        .act("close", [&](const LauncherPass& p) {
            // Still on the game page: the interrupted touch did not go back.
            EXPECT_EQ(p.router->current(), "screen-game");
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// A click on a tile's play button plays the game without opening its page; Escape on the confirmation
// closes it and gives the focus back to the remove button.
TEST_F(LauncherFixture, PlayButtonPlaysAndEscapeGivesTheFocusBack) {
    const std::string only = add_game("only", "only", "Единственная");
    LauncherScript script;
    script.settle("drawn")
        .act("open the page",
             [&](const LauncherPass& p) { EXPECT_TRUE(input::click(p, tile(only).c_str())); })
        .until("the page", [&](const LauncherPass& p) { return focused_id(p) == "btn-play"; })
        .act("remove", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-remove")); })
        .until("the confirmation", [](const LauncherPass& p) { return focused_id(p) == "confirm-cancel"; })
        .act("Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("closed, the remove button focused again",
               [](const LauncherPass& p) { return !p.router->has_modal() && focused_id(p) == "btn-remove"; })
        .act("back", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the library", [&](const LauncherPass& p) { return focused_game(p) == only; })
        .act("hover the tile and click its play button", [&](const LauncherPass& p) {
            const UiElement* play = p.document->query_selector(tile(only) + " .tile-play");
            ASSERT_NE(play, nullptr);
            // After mouse use, the tile's play button is displayed, unlike under touch.
            EXPECT_TRUE(play->is_displayed());
            EXPECT_TRUE(input::click(p, play));
        });
    const std::optional<GameCandidate> result = run(script);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->game_id, "only");
    ASSERT_FALSE(passes_.empty());
    // The last pass still shows the library, so the play button played the game without opening
    // its page.
    EXPECT_EQ(passes_.back().router->current(), "screen-library") << "the page never opened";
}

}  // namespace
}  // namespace velkoran::gui::launcher::test

namespace velkoran::gui::launcher::test {
namespace {

// True when something has the focus and it is the first element the selector matches.
bool focused_matches(const LauncherPass& pass, const std::string& selector) {
    const UiElement* focused = pass.document->focused();
    return focused != nullptr && focused == pass.document->query_selector(selector);
}

// The keyboard alone: the settings screen walked and saved (the filter stepped over the backend's own
// filters, the covers switched off), then a game added through the folder browser.
TEST_F(LauncherFixture, KeyboardAloneChangesSettingsAndAddsAGame) {
    const std::string kept = add_game("kept", "kept", "Оставленная");
    const fs::path home = dir_ / "home";
    fs::create_directories(home / "aaa");
    // write_fake_game makes a folder that the fake engine reports as "newgame" with its title.
    velkoran::test::write_fake_game(home / "game", "newgame", "Новая игра");
    dir_.write("home/notes.txt", "x");
    // HOME points at the test folder while the guard lives, so the folder browser opens there.
    velkoran::test::EnvGuard home_guard("HOME", home.string());

    // What one step forward from the stored filter gives over this backend's filters.
    SettingsPage page(static_cast<std::uint32_t>(backend_.graphics->supported_filters()));
    page.working = settings_;
    page.step("upscale", 1);
    const std::int32_t stepped_filter = page.working.upscale;

    LauncherScript script;
    script.settle("the library")
        .then("tab to the settings button", tab_to("btn-settings"))
        .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("the settings screen, its section focused",
               [](const LauncherPass& p) {
                   return p.router->current() == "screen-settings" &&
                          focused_matches(p, "#settings-nav .nav-item[data-section=\"graphics\"]");
               })
        .act("Right, Down, Right, Right, Left: the filter one step on",
             [](const LauncherPass&) {
                 // Right leaves the section list for its rows, and Down goes from the fullscreen
                 // row to the filter row. Right, Right, Left then step the filter by one in net.
                 for (SDL_Keycode key : {SDLK_RIGHT, SDLK_DOWN, SDLK_RIGHT, SDLK_RIGHT, SDLK_LEFT})
                     input::key(key);
             })
        .until("the filter stepped",
               [&](const LauncherPass& p) {
                   return focused_matches(p, ".setting-row[data-key=\"upscale\"]") &&
                          p.model->settings.dirty &&
                          p.model->setting_rows.at("upscale").value == upscale_filter_label(stepped_filter);
               })
        .act("Up to the fullscreen row, Left to its section",
             [](const LauncherPass&) {
                 input::key(SDLK_UP);
                 input::key(SDLK_LEFT);
             })
        .until("the graphics section",
               [](const LauncherPass& p) { return focused_matches(p, "#settings-nav .nav-item.active"); })
        .act("Down", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .until("the paths section",
               [](const LauncherPass& p) { return p.model->settings_section == "paths"; })
        .act("Down", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .until("the interface section",
               [](const LauncherPass& p) { return p.model->settings_section == "interface"; })
        .act("Right, Down",
             [](const LauncherPass&) {
                 // Right enters the interface rows, and Down moves to the covers row below the
                 // first one.
                 input::key(SDLK_RIGHT);
                 input::key(SDLK_DOWN);
             })
        .until("the covers row",
               [](const LauncherPass& p) {
                   return p.model->settings_section == "interface" &&
                          focused_matches(p, ".setting-row[data-key=\"ui.covers\"]");
               })
        .act("Enter switches it off", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("off", [](const LauncherPass& p) { return !p.model->setting_rows.at("ui.covers").on; })
        .act("Down to Сохранить, Enter",
             [](const LauncherPass&) {
                 input::key(SDLK_DOWN);
                 input::key(SDLK_RETURN);
             })
        .until("saved",
               [](const LauncherPass& p) {
                   return !p.model->settings.dirty && !p.model->toasts.empty() &&
                          p.model->toasts.back().text == "Настройки сохранены";
               })
        .act("the file has them; Escape on the footer leaves the screen",
             [&](const LauncherPass&) {
                 AppSettings saved;
                 saved.load(*backend_.fs, ini_, nullptr);
                 // The file holds the stepped filter, covers off and the theme unchanged at 0.
                 // Turning covers off cancelled the fetcher's downloads once.
                 EXPECT_EQ(saved.upscale, stepped_filter);
                 EXPECT_FALSE(saved.download_covers);
                 EXPECT_EQ(saved.ui_theme, 0);
                 EXPECT_EQ(fetcher_.cancels, 1) << "switching covers off cancels the downloads";
                 EXPECT_NE(saved_library().find(kept), nullptr) << "the library stays";
                 input::key(SDLK_ESCAPE);
             })
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .then("tab to Добавить игру", tab_to("btn-add"))
        .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("the browser at HOME, its path field focused",
               [&](const LauncherPass& p) {
                   // The browser opens at HOME with its path field focused.
                   return p.router->has_modal() && p.model->browse_path == home.string() &&
                          focused_id(p) == "browse-path";
               })
        .act("Down into the rows", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .until(
            "the first folder focused",
            [&](const LauncherPass& p) { return focused_matches(p, "#browse-list .browse-row[row=\"0\"]"); })
        .act("Down to the game folder, Enter",
             [](const LauncherPass&) {
                 // Folders are listed first by name, so aaa is row 0 and game is row 1, with
                 // notes.txt after them.
                 input::key(SDLK_DOWN);
                 input::key(SDLK_RETURN);
             })
        .until("inside it",
               [&](const LauncherPass& p) { return p.model->browse_path == (home / "game").string(); })
        .act("Backspace", [](const LauncherPass&) { input::key(SDLK_BACKSPACE); })
        .until("back, the game folder selected",
               [&](const LauncherPass& p) {
                   // Backspace goes up and keeps the folder it came from selected, row 1, with its
                   // row focused.
                   return p.model->browse_path == home.string() && p.model->browse_selected == 1 &&
                          focused_matches(p, "#browse-list .browse-row[row=\"1\"]");
               })
        .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("inside again",
               [&](const LauncherPass& p) { return p.model->browse_path == (home / "game").string(); })
        .then("tab to Добавить", tab_to("browse-select"))
        .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("the new tile and its toast",
               [](const LauncherPass& p) {
                   // browse-select adds the open folder's game, closes the browser and shows a
                   // toast naming the game.
                   return !p.router->has_modal() && p.model->games_shown == 2 && !p.model->toasts.empty() &&
                          p.model->toasts.back().text == "Добавлена игра: Новая игра";
               })
        // The keys go on from the added game, not from the button that opened the browser.
        .until("its tile in focus",
               [](const LauncherPass& p) {
                   for (const GameVM& game : p.model->games) {
                       if (game.shown && game.title == "Новая игра")
                           return focused_matches(p, ".tile[game-id=\"" + game.id + "\"]");
                   }
                   return false;
               })
        .act("P plays it", [](const LauncherPass&) { input::key(SDLK_p, SDL_SCANCODE_P); });
    const std::optional<GameCandidate> played = run(script);
    ASSERT_TRUE(played.has_value());
    // The game played is the one just added.
    EXPECT_EQ(played->game_id, "newgame");

    const GameLibrary saved = saved_library();
    ASSERT_EQ(saved.entries.size(), 2u);
    // The new entry is appended after the one that was already there.
    EXPECT_EQ(saved.entries[1].candidate.game_id, "newgame");
    AppSettings settings;
    settings.load(*backend_.fs, ini_, nullptr);
    // The folder the game was added from is saved as last_browse_dir.
    EXPECT_EQ(settings.last_browse_dir, (home / "game").string());
    EXPECT_FALSE(settings.download_covers) << "the add kept the saved settings";
    EXPECT_TRUE(fetcher_.requested.empty()) << "covers are off: nothing asked";
}

}  // namespace
}  // namespace velkoran::gui::launcher::test
