// The launcher over thousands of games and a folder of thousands of entries: what it declares follows the
// screen, the keys and the focus reach every tile and row, and a folder's listing comes off the frame with
// the keys typed meanwhile taken after it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/launcher/launcher_fixture.h"
#include "support/env_guard.h"
#include "support/library_ini.h"

namespace velkoran::gui::launcher::test {
namespace {

constexpr int kGames = 3000;

std::size_t declared_count(const LauncherPass& pass, const char* selector) {
    return pass.document->query_selector_all(selector).size();
}

std::string focused_tile_game(const LauncherPass& pass) {
    const UiElement* focused = pass.document->focused();
    return focused != nullptr ? focused->attribute_or("game-id") : std::string();
}

// The index of the focused tile's game among the grid's rows; -1 for none.
int focused_tile_index(const LauncherPass& pass) {
    const std::string id = focused_tile_game(pass);
    for (std::size_t i = 0; i < pass.model->games.size(); ++i)
        if (pass.model->games[i].id == id) return static_cast<int>(i);
    return -1;
}

class BigLibraryTest : public LauncherFixture {
  protected:
    void SetUp() override {
        LauncherFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::vector<velkoran::test::LibraryGame> games;
        for (int i = 0; i < kGames; ++i) {
            const std::string n = std::to_string(i);
            games.push_back({"fake", "game" + n, "Игра " + n, dir_ / "games" / ("g" + n), ""});
        }
        library_ = velkoran::test::make_library(games);
    }
};

// Of 3000 tiles only those within a screen of the view are in the tree, whatever the scroll; Down walks
// the rows past them, the focused tile leading; scrolled far from it by the wheel, the focused tile stays
// in the tree and in focus, and the keys go on from it.
TEST_F(BigLibraryTest, OnlyTheTilesNearTheViewAndTheFocusedOneAreDeclared) {
    int columns = 0;
    int downs = 0;
    std::size_t most_tiles = 0;
    std::string walked_to;
    const auto bounded = [&](const LauncherPass& p) {
        most_tiles = std::max(most_tiles, declared_count(p, ".tile"));
        return most_tiles < 200;
    };
    LauncherScript script(4000);
    script.settle("the library")
        .act("into the grid by the keys", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .until("the first tile",
               [&](const LauncherPass& p) {
                   EXPECT_EQ(p.model->games.size(), static_cast<std::size_t>(kGames));
                   return focused_tile_index(p) == 0;
               })
        .act("Right once: the tile beside it", [&](const LauncherPass&) { input::key(SDLK_RIGHT); })
        .until("the second tile", [](const LauncherPass& p) { return focused_tile_index(p) == 1; })
        .act("back", [](const LauncherPass&) { input::key(SDLK_LEFT); })
        .until("the first again", [](const LauncherPass& p) { return focused_tile_index(p) == 0; })
        .then("Down sixty times, a key a pass",
              [&](const LauncherPass& p) {
                  EXPECT_TRUE(bounded(p)) << most_tiles;
                  if (downs == 1 && columns == 0) columns = focused_tile_index(p);
                  if (downs == 60) return true;
                  if (downs > 0 && focused_tile_index(p) != downs * columns) return false;
                  input::key(SDLK_DOWN);
                  ++downs;
                  return false;
              })
        .until("sixty rows down, in view",
               [&](const LauncherPass& p) {
                   if (focused_tile_index(p) != 60 * columns) return false;
                   const UiElement* tile = p.document->focused();
                   const UiElement* body = p.document->query_selector("#screen-library .screen-body");
                   EXPECT_GE(tile->rect().top, body->rect().top - 1.0f);
                   EXPECT_LE(tile->rect().bottom, body->rect().bottom + 1.0f);
                   walked_to = focused_tile_game(p);
                   return true;
               })
        .act("the wheel back to the top",
             [&](const LauncherPass& p) {
                 ASSERT_GT(columns, 1);
                 UiElement* body = p.document->query_selector("#screen-library .screen-body");
                 const float x = (body->rect().left + body->rect().right) * 0.5f;
                 const float y = (body->rect().top + body->rect().bottom) * 0.5f;
                 input::move(p, x / p.pixel_ratio, y / p.pixel_ratio);
                 SDL_Event wheel{};
                 wheel.type = SDL_MOUSEWHEEL;
                 wheel.wheel.y = 100000;
                 wheel.wheel.preciseY = 100000.0f;
                 input::push(wheel);
             })
        .until("at the top, the tile still in focus",
               [&](const LauncherPass& p) {
                   EXPECT_TRUE(bounded(p)) << most_tiles;
                   const UiElement* body = p.document->query_selector("#screen-library .screen-body");
                   if (body->scroll_top() > 0.0f) return false;
                   EXPECT_EQ(focused_tile_game(p), walked_to);
                   EXPECT_NE(p.document->query_selector(tile(walked_to)), nullptr);
                   EXPECT_NE(p.document->query_selector(tile(p.model->games[0].id)), nullptr);
                   return true;
               })
        .act("Down once more", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .until("the row below it, in view again",
               [&](const LauncherPass& p) { return focused_tile_index(p) == 61 * columns; })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_LT(most_tiles, 200u);
}

// A folder of 5000 entries: only a band of its rows is in the tree; the keys typed right after Enter in the
// path field (before the listing came) act on its rows once it has come, and every row can be reached.
TEST_F(BigLibraryTest, ABigFolderIsListedOffTheFrameAndTheKeysWaitForItsRows) {
    const fs::path big = dir_ / "big";
    for (int i = 0; i < 5000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%04d", i);
        fs::create_directories(big / name);
    }
    const velkoran::test::EnvGuard home("HOME", dir_.path().string());
    std::size_t most_rows = 0;
    LauncherScript script(4000);
    script.settle("the library")
        .act("the add button", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-add")); })
        .until("the browser's path field",
               [](const LauncherPass& p) { return focused_id(p) == "browse-path"; })
        .act("the folder's path, Enter, then Down three times at once",
             [&](const LauncherPass&) {
                 input::key(SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL);
                 SDL_SetClipboardText(big.string().c_str());
                 input::key(SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
                 input::key(SDLK_RETURN);
                 for (int i = 0; i < 3; ++i)
                     input::key(SDLK_DOWN);
             })
        .until("the third folder row",
               [&](const LauncherPass& p) {
                   most_rows = std::max(most_rows, declared_count(p, ".browse-row"));
                   const UiElement* focused = p.document->focused();
                   return focused != nullptr && focused->attribute_or("row") == "2";
               })
        .then("End of the list by the keys: Down until the last row",
              [&](const LauncherPass& p) {
                  most_rows = std::max(most_rows, declared_count(p, ".browse-row"));
                  const UiElement* focused = p.document->focused();
                  if (focused != nullptr && focused->attribute_or("row") == "4999") return true;
                  for (int i = 0; i < 100; ++i)
                      input::key(SDLK_DOWN);
                  return false;
              })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_GT(most_rows, 0u);
    EXPECT_LT(most_rows, 200u) << "a band of rows, not the folder";
}

}  // namespace
}  // namespace velkoran::gui::launcher::test
