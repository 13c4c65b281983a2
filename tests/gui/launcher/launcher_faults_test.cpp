// What the launcher does when the world lets the player down: a settings file it cannot write, a game
// whose folder is gone; and what its text fields do for a player who types, selects and pastes.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "gui/launcher/launcher_fixture.h"
#include "library/settings_file.h"
#include "support/env_guard.h"
#include "support/faulty_file_system.h"
#include "support/open_watch.h"

namespace velkoran::gui::launcher::test {
namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A toast of that kind ("ok", "error" or "") with exactly that text is on screen.
bool has_toast(const LauncherPass& pass, std::string_view text, std::string_view kind) {
    for (const ToastVM& toast : pass.model->toasts) {
        if (toast.shown && toast.text == text && toast.kind == kind) return true;
    }
    return false;
}

const GameVM* row_of(const LauncherPass& pass, const std::string& library_id) {
    for (const GameVM& row : pass.model->games) {
        if (row.shown && row.id == library_id) return &row;
    }
    return nullptr;
}

// Asked for, writes the window's pixels as "<name>.png" among the launcher's screenshots.
void shot(const std::vector<std::uint32_t>& words, int width, int height, const std::string& name) {
    if (!velkoran::test::review_shots_asked()) return;
    EXPECT_TRUE(velkoran::test::write_review_shot(
        std::filesystem::path(VELKORAN_LAUNCHER_SHOTS_DIR) / (name + ".png"),
        velkoran::test::rgba_from_words(width, height, words)));
}

// With a settings file that cannot be written, adding a game shows its tile and says that the file could
// not take it; the game stays for the whole run, later writes (the sort order) say so again and leave the
// file as it was, and the first write that succeeds puts everything in it.
TEST_F(LauncherFixture, AFailedWriteSaysSoAndLosesNothing) {
    auto faulty = std::make_unique<velkoran::test::FaultyFileSystem>();
    velkoran::test::FaultyFileSystem& disk = *faulty;
    backend_.fs = std::move(faulty);
    add_game("first", "first", "Первая");
    const fs::path second = dir_ / "games" / "second";
    velkoran::test::write_fake_game(second, "second", "Вторая");
    ScriptedFolderPicker picker;
    picker.answer = second;
    picker_ = &picker;
    settings_.use_system_file_browser = true;
    ASSERT_TRUE(settings_.save(*backend_.fs, ini_));
    const std::string before = read_file(ini_);
    disk.fail_writes = true;
    const std::string error = "Не удалось записать " + ini_.string();

    LauncherScript script;
    script.settle("drawn")
        .act("add a game", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-add")); })
        .until("its tile", [](const LauncherPass& p) { return p.model->games_shown == 2; })
        .settle("drawn")
        .act("both toasts; change the order",
             [&](const LauncherPass& p) {
                 shot(pixels(), width_, height_, "launcher-write-failed");
                 EXPECT_TRUE(has_toast(p, "Добавлена игра: Вторая", "ok"));
                 EXPECT_TRUE(has_toast(p, error, "error"));
                 EXPECT_TRUE(input::click(p, "#sort"));
             })
        .until("sorted by title", [](const LauncherPass& p) { return p.model->sort_label == "По названию"; })
        .until("its write failed", [](const LauncherPass& p) { return !p.saving; })
        .act("the game is still there, the file as it was",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(p.model->games_shown, 2);
                 EXPECT_EQ(p.model->lib_total, 2);
                 EXPECT_EQ(read_file(ini_), before);
                 disk.fail_writes = false;
                 EXPECT_TRUE(input::click(p, "#sort"));
             })
        .until("sorted by recent", [](const LauncherPass& p) { return p.model->sort_label == "Недавние"; })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_EQ(library_.entries.size(), 2u);
    EXPECT_EQ(saved_library().entries.size(), 2u);
    AppSettings saved;
    saved.load(*backend_.fs, ini_, nullptr);
    EXPECT_EQ(saved.library_sort, "recent");
    EXPECT_GE(log_.count_starting_with(LogLevel::Error, "launcher: cannot write " + ini_.string()), 2)
        << log_.dump();
}

// What the start did to the player's file shows on screen: a damaged file kept as ".bad" names the copy,
// a file that could not be written says so from that first write on.
TEST_F(LauncherFixture, WhatTheStartDidToTheFileShows) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool fail_writes = false;
        std::string toast;  // {ini} stands for the file's path
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"a last section cut short",
         "[velkoran]\nui_theme = dark\n[game:a-1]\nengine = fake\npath = /a\n[game:broken-1\nengine = tamr",
         false, "Файл настроек был повреждён: его копия сохранена как {ini}.bad", "error"},
        {"a first start that cannot write the file", std::nullopt, true, "Не удалось записать {ini}",
         "error"},
        {"a damaged file that cannot be kept aside", "[game:x]\npath = /x\n", true,
         "Файл настроек повреждён и оставлен как есть: {ini}", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto faulty = std::make_unique<velkoran::test::FaultyFileSystem>();
        velkoran::test::FaultyFileSystem& disk = *faulty;
        backend_.fs = std::move(faulty);
        fs::remove_all(config_);
        if (c.file) dir_.write("config/velkoran.ini", *c.file);
        disk.fail_writes = c.fail_writes;
        start_load_ = load_settings_file(disk, ini_, settings_, library_);
        std::string toast = c.toast;
        toast.replace(toast.find("{ini}"), 5, ini_.string());

        LauncherScript script;
        script.until("the toast", [&](const LauncherPass& p) { return has_toast(p, toast, c.kind); })
            .act("close", [](const LauncherPass&) { input::quit(); });
        EXPECT_FALSE(run(script).has_value());
    }
}

// No letter typed right after a key or click that moves the focus into a text field is lost, however
// soon it follows: SDL makes the letter's text at once, before the launcher has seen the key.
TEST_F(LauncherFixture, LettersRightAfterAFocusingKeyAreTyped) {
    add_game("tamrel", "tamrel", "Tamrel");
    LauncherScript script;
    script.settle("drawn")
        .act("\"/\" and a word, queued together",
             [](const LauncherPass&) {
                 input::type(SDLK_SLASH, "/");
                 input::type_word("Tamrel");
             })
        .until("the whole word in the query",
               [](const LauncherPass& p) { return p.model->query == "Tamrel"; })
        .act("leave the field; the add button by the pointer, and a path typed at once",
             [](const LauncherPass& p) {
                 input::key(SDLK_ESCAPE);
                 input::key(SDLK_ESCAPE);
                 EXPECT_TRUE(input::click(p, "#btn-add"));
                 input::type_word("games");
             })
        .until("the path field took it all",
               [](const LauncherPass& p) {
                   return focused_id(p) == "browse-path" && p.model->browse_path == "games";
               })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// The keys the hint bar shows, in order.
std::string hint_keys(const LauncherPass& pass) {
    std::string keys;
    for (const HintVM& hint : pass.model->hints)
        if (hint.shown) keys += (keys.empty() ? "" : " ") + hint.key;
    return keys;
}


// While a text field has the focus the bar offers only what the keys do there: no letter or "/" that
// would type instead of act.
TEST_F(LauncherFixture, TheHintBarShowsWhatTheKeysDoInATextField) {
    add_game("tamrel", "tamrel", "Tamrel");
    // Nothing has the focus yet: no Enter, no P.
    const std::string screen = "Стрелки / T Esc";
    LauncherScript script;
    script.settle("drawn")
        .act("the library's keys; \"/\"",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(hint_keys(p), screen);
                 input::type(SDLK_SLASH, "/");
             })
        .until("typing in the search: its own keys",
               [](const LauncherPass& p) { return hint_keys(p) == "↑↓ Enter Esc"; })
        .act("leave the field", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the library's keys again", [&](const LauncherPass& p) { return hint_keys(p) == screen; })
        .then("tab to the search field", tab_to("search"))
        .until("reached by Tab, it waits for Enter",
               [](const LauncherPass& p) { return hint_keys(p) == "Стрелки Enter Esc"; })
        .act("the browser by the pointer",
             [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-add")); })
        .until("its path field's keys",
               [](const LauncherPass& p) {
                   return focused_id(p) == "browse-path" && hint_keys(p) == "↓ Enter Esc";
               })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// Nothing to play, no P: the empty library's bar offers the keys that act there, Enter once a button
// has the focus.
TEST_F(LauncherFixture, TheEmptyLibrarysHintBarOffersNoPlayKey) {
    LauncherScript script;
    script.settle("drawn")
        .act("the empty library's keys",
             [](const LauncherPass& p) {
                 EXPECT_EQ(p.model->lib_total, 0);
                 EXPECT_EQ(hint_keys(p), "Стрелки / T Esc");
                 input::key(SDLK_DOWN);
             })
        .until("a button has the focus",
               [](const LauncherPass& p) {
                   return focused_id(p) == "empty-add" && hint_label(p, "Enter") == "Нажать";
               })
        .act("its keys", [](const LauncherPass& p) {
            EXPECT_EQ(hint_keys(p), "Стрелки Enter / T Esc");
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// The library's bar names Enter and P only where they act, as they act there: P on a game's tile alone,
// Enter as "Открыть" on a tile and as "Нажать" on a button, neither with nothing in focus. P on a button
// starts nothing; on the tile it plays the game.
TEST_F(LauncherFixture, TheLibrarysHintBarNamesEnterAndPWhereTheyAct) {
    const std::string alpha = add_game("alpha", "alpha", "Alpha");
    const auto on_game = [](const LauncherPass& p) {
        const UiElement* focused = p.document->focused();
        return focused != nullptr && !focused->attribute_or("game-id").empty();
    };
    struct Case {
        const char* target;  // an id, or "game" for the game's tile
        const char* keys;
        const char* enter;  // Enter's label; empty when the bar shows no Enter
    };
    const Case cases[] = {
        {"game", "Стрелки Enter P / T Esc", "Открыть"},   {"tile-add", "Стрелки Enter / T Esc", "Открыть"},
        {"btn-add", "Стрелки Enter / T Esc", "Нажать"},   {"btn-settings", "Стрелки Enter / T Esc", "Нажать"},
        {"btn-theme", "Стрелки Enter / T Esc", "Нажать"}, {"sort", "Стрелки Enter / T Esc", "Нажать"},
    };
    LauncherScript script(3000);
    script.settle("drawn");
    for (const Case& c : cases) {
        const std::string target = c.target;
        script
            .then("Tab to " + target,
                  [target, on_game](const LauncherPass& p) {
                      if (target == "game" ? on_game(p) : focused_id(p) == target) return true;
                      input::key(SDLK_TAB);
                      return false;
                  })
            .until(target + ": its keys", [c](const LauncherPass& p) { return hint_keys(p) == c.keys; })
            .act(target + ": Enter's label; P", [c, target](const LauncherPass& p) {
                EXPECT_EQ(hint_label(p, "Enter"), c.enter) << target;
                if (target != "game") input::key(SDLK_p, SDL_SCANCODE_P);
            });
    }
    script.settle("P on the buttons started nothing")
        .act("leave the focus: \"/\", Escape",
             [](const LauncherPass& p) {
                 EXPECT_EQ(p.router->current(), "screen-library");
                 input::type(SDLK_SLASH, "/");
                 input::key(SDLK_ESCAPE);
             })
        .until("nothing in focus: no Enter, no P",
               [](const LauncherPass& p) {
                   return p.document->focused() == nullptr || p.document->focused() == &p.document->body();
               })
        .until("its keys", [](const LauncherPass& p) { return hint_keys(p) == "Стрелки / T Esc"; })
        .act("Enter and P do nothing",
             [](const LauncherPass&) {
                 input::key(SDLK_RETURN);
                 input::key(SDLK_p, SDL_SCANCODE_P);
             })
        .settle("handled")
        .act("still the library; Down to a tile, P",
             [](const LauncherPass& p) {
                 EXPECT_EQ(p.router->current(), "screen-library");
                 EXPECT_EQ(hint_keys(p), "Стрелки / T Esc");
                 input::key(SDLK_DOWN);
             })
        .until("on the tile", on_game)
        .act("P", [](const LauncherPass&) { input::key(SDLK_p, SDL_SCANCODE_P); });
    const std::optional<GameCandidate> result = run(script);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(chosen_id_, alpha);
}


// Back from a game left by the keys or a controller, the launcher starts in that mode: its very first bar
// names the keys or the controller's buttons as they lead, and keeps naming them as the focus moves on
// the tiles, Right going from the first tile to the next one.
TEST_F(LauncherFixture, TheBarNamesWhatLeadsFromTheFirstFrameBackFromAGame) {
    add_game("alpha", "alpha", "Alpha");
    add_game("beta", "beta", "Beta");
    struct Case {
        std::int32_t mode;
        const char* bar;       // nothing in focus
        const char* tile_bar;  // a tile in focus
    };
    const Case cases[] = {
        {InputMode::keys, "Стрелки / T Esc", "Стрелки Enter P / T Esc"},
        {InputMode::pad, "↑↓←→ Y Back", "↑↓←→ A Start Y Back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        start_mode_ = c.mode;
        const bool pad = c.mode == InputMode::pad;
        const auto step = [pad](SDL_Keycode key, SDL_GameControllerButton button) {
            if (pad) {
                pad_press(button);
            } else {
                input::key(key);
            }
        };
        std::string first_tile;
        std::vector<std::string> first_bars;
        LauncherScript script;
        script
            .act("the first frame's bar", [&](const LauncherPass& p) { first_bars.push_back(hint_keys(p)); })
            .settle("drawn")
            .act("the bar; Down",
                 [&](const LauncherPass& p) {
                     EXPECT_EQ(hint_keys(p), c.bar);
                     step(SDLK_DOWN, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
                 })
            .until("a tile in focus",
                   [&](const LauncherPass& p) {
                       const UiElement* focused = p.document->focused();
                       if (focused == nullptr || focused->attribute_or("game-id").empty()) return false;
                       first_tile = focused->attribute_or("game-id");
                       return true;
                   })
            .settle("drawn")
            .act("the tile's bar; Right",
                 [&](const LauncherPass& p) {
                     EXPECT_EQ(hint_keys(p), c.tile_bar);
                     step(SDLK_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
                 })
            .settle("moved")
            .act("the next tile", [&](const LauncherPass& p) {
                const UiElement* focused = p.document->focused();
                ASSERT_NE(focused, nullptr);
                EXPECT_TRUE(focused->has_class("tile")) << focused->id();
                const std::string game = focused->attribute_or("game-id");
                EXPECT_FALSE(game.empty());
                EXPECT_NE(game, first_tile);
                EXPECT_EQ(hint_keys(p), c.tile_bar);
                input::quit();
            });
        EXPECT_FALSE(run(script).has_value());
        ASSERT_FALSE(first_bars.empty());
        EXPECT_EQ(first_bars.front(), c.bar) << "the first frame's bar";
    }
}

// A controller has no pointer to pick the focus up with: with nothing in focus (the mouse led last), its
// first A or Start shows the focus on the library's first tile, opening and playing nothing; and B out of
// the search puts the focus back among the games, not nowhere.
TEST_F(LauncherFixture, AControllerNeverLeavesTheLibraryWithNothingInFocus) {
    const std::string alpha = add_game("alpha", "alpha", "Alpha");
    add_game("beta", "beta", "Beta");
    const auto tile_in_focus = [](const LauncherPass& p) {
        const UiElement* focused = p.document->focused();
        return focused != nullptr && focused->has_class("tile") ? focused->attribute_or("game-id")
                                                                : std::string();
    };
    for (const SDL_GameControllerButton button : {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_START}) {
        SCOPED_TRACE(button == SDL_CONTROLLER_BUTTON_A ? "A" : "Start");
        std::string first_shown;
        LauncherScript script;
        script.settle("drawn")
            .act("nothing in focus; the button",
                 [&](const LauncherPass& p) {
                     ASSERT_EQ(tile_in_focus(p), "");
                     ASSERT_TRUE(p.document->focused() == nullptr ||
                                 p.document->focused() == &p.document->body());
                     ASSERT_FALSE(p.model->games.empty());
                     first_shown = p.model->games[0].id;
                     pad_press(button);
                 })
            .until("a tile has the focus", [&](const LauncherPass& p) { return !tile_in_focus(p).empty(); })
            .settle("handled")
            .act("the first tile, shown; nothing opened or played",
                 [&](const LauncherPass& p) {
                     EXPECT_EQ(tile_in_focus(p), first_shown);
                     EXPECT_TRUE(p.document->body().has_class("input-pad"));
                     EXPECT_EQ(p.router->current(), "screen-library");
                     EXPECT_FALSE(p.router->has_modal());
                     // Y opens the search, taking letters.
                     pad_press(SDL_CONTROLLER_BUTTON_Y);
                 })
            .until("the search", [](const LauncherPass& p) { return focused_id(p) == "search"; })
            .act("a word", [](const LauncherPass&) { input::text("be"); })
            .until("it narrows the library", [](const LauncherPass& p) { return p.model->query == "be"; })
            .act("B clears it", [](const LauncherPass&) { pad_press(SDL_CONTROLLER_BUTTON_B); })
            .until("cleared, still in the field",
                   [](const LauncherPass& p) { return p.model->query.empty() && focused_id(p) == "search"; })
            .act("B leaves the field", [](const LauncherPass&) { pad_press(SDL_CONTROLLER_BUTTON_B); })
            .until("out of the field", [](const LauncherPass& p) { return focused_id(p) != "search"; })
            .settle("handled")
            .act("a game's tile has the focus", [&](const LauncherPass& p) {
                EXPECT_EQ(tile_in_focus(p), first_shown);
                input::quit();
            });
        EXPECT_FALSE(run(script).has_value()) << "nothing was played";
    }
}

// The folder browser and the game page name what Enter and Esc do with the element in focus: a button
// is pressed, the list is entered, a row's folder opened; the game page's remove button asks to remove
// the game. A controller's bar gives the same labels to A and B, and on the game page names Start, which
// plays whatever has the focus, right after A.
TEST_F(LauncherFixture, TheBrowserAndTheGamePageNameWhatEnterDoesInEachFocus) {
    add_game("alpha", "alpha", "Alpha");
    settings_.last_browse_dir = (dir_ / "games").string();
    struct Case {
        const char* target;  // an id; "row" for a folder row of the browser
        const char* enter;
        const char* esc;
        const char* pad_keys;  // the controller's bar
    };
    const Case page[] = {
        {"btn-play", "Запустить", "Назад", "↑↓←→ A Start B"},
        {"btn-remove", "Удалить", "Назад", "↑↓←→ A Start B"},
    };
    // X goes up wherever the browser's focus is, its path field included.
    const Case browser[] = {
        {"browse-up", "Нажать", "Отмена", "↑↓←→ A X B"},
        {"browse-path", "Перейти", "Отмена", "↓ A X B"},
        {"browse-list", "В список", "Отмена", "↑↓←→ A X B"},
        {"row", "Открыть папку", "Из списка", "↑↓←→ A X B"},
        {"browse-cancel", "Нажать", "Отмена", "↑↓←→ A X B"},
        {"browse-select", "Нажать", "Отмена", "↑↓←→ A X B"},
    };
    const auto labels_in_both_modes = [](LauncherScript& script, const Case& c) {
        const std::string target = c.target;
        script.settle(target + " reached")
            .act(target + ": the keys' labels; LB",
                 [c, target](const LauncherPass& p) {
                     EXPECT_EQ(hint_label(p, "Enter"), c.enter) << target;
                     EXPECT_EQ(hint_label(p, "Esc"), c.esc) << target;
                     // A shoulder button moves nothing here: the controller takes the lead.
                     pad_press(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
                 })
            .until(target + ": the controller's bar",
                   [](const LauncherPass& p) { return p.document->body().has_class("input-pad"); })
            .settle(target + ": drawn")
            .act(target + ": the controller's labels", [c, target](const LauncherPass& p) {
                EXPECT_EQ(hint_label(p, "A"), c.enter) << target;
                EXPECT_EQ(hint_label(p, "B"), c.esc) << target;
                EXPECT_EQ(hint_label(p, "Enter"), "") << target;
                EXPECT_EQ(hint_keys(p), c.pad_keys) << target;
                if (std::string(c.pad_keys).find("Start") != std::string::npos) {
                    EXPECT_EQ(hint_label(p, "Start"), "Играть") << target;
                }
                if (std::string(c.pad_keys).find(" X ") != std::string::npos) {
                    EXPECT_EQ(hint_label(p, "X"), "Вверх") << target;
                }
            });
    };
    LauncherScript script(3000);
    script.settle("drawn")
        .act("Down to the tile, Enter",
             [](const LauncherPass&) {
                 input::key(SDLK_DOWN);
                 input::key(SDLK_RETURN);
             })
        .until("the game page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; });
    for (const Case& c : page) {
        script.then(std::string("Tab to ") + c.target, tab_to(c.target));
        labels_in_both_modes(script, c);
    }
    script.act("back to the library", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("the browser", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-add")); })
        .until("its path field", [](const LauncherPass& p) { return focused_id(p) == "browse-path"; });
    for (const Case& c : browser) {
        const std::string target = c.target;
        if (target == "row") {
            script.then("Tab to the path field", tab_to("browse-path"))
                .act("Down into the rows", [](const LauncherPass&) { input::key(SDLK_DOWN); })
                .until("a row in focus", [](const LauncherPass& p) {
                    const UiElement* focused = p.document->focused();
                    return focused != nullptr && focused->has_class("browse-row");
                });
        } else {
            script.then("Tab to " + target, tab_to(target));
        }
        labels_in_both_modes(script, c);
    }
    script.act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// A game added with a controller alone: A on "Добавить игру" opens the browser on its rows, the D-pad
// walks them, A opens a folder, X goes back up with the folder left in focus (as Backspace does), B leaves
// the rows for the list, the D-pad reaches "Добавить" and A adds the folder, whose tile then has the focus.
TEST_F(LauncherFixture, AControllerAloneAddsAGameThroughTheFolderBrowser) {
    const fs::path games = dir_ / "games";
    velkoran::test::write_fake_game(games / "alpha", "alpha", "Alpha");
    fs::create_directories(games / "beta");
    settings_.last_browse_dir = games.string();
    start_mode_ = InputMode::pad;
    const auto row_name = [](const LauncherPass& p) -> std::string {
        const UiElement* focused = p.document->focused();
        if (focused == nullptr || !focused->has_class("browse-row")) return {};
        const int row = std::stoi(focused->attribute_or("row", "-1"));
        if (row < 0 || row >= static_cast<int>(p.model->browse_rows.size())) return {};
        return p.model->browse_rows[static_cast<std::size_t>(row)].name;
    };
    const auto to_alpha = [row_name](const LauncherPass& p) {
        const std::string name = row_name(p);
        if (name == "alpha") return true;
        pad_press(name.empty() || name > "alpha" ? SDL_CONTROLLER_BUTTON_DPAD_UP
                                                 : SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        return false;
    };
    const auto browser_open = [](const LauncherPass& p) {
        return p.router->has_modal() && p.router->modals().back() == "modal-browse";
    };
    LauncherScript script(3000);
    script.settle("the empty library")
        .then("the D-pad to Добавить игру",
              [](const LauncherPass& p) {
                  if (focused_id(p) == "empty-add") return true;
                  pad_press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
                  return false;
              })
        .act("A", [](const LauncherPass&) { pad_press(SDL_CONTROLLER_BUTTON_A); })
        .until("the browser on a row",
               [&](const LauncherPass& p) { return browser_open(p) && !row_name(p).empty(); })
        .settle("drawn")
        .act("X named", [](const LauncherPass& p) { EXPECT_EQ(hint_label(p, "X"), "Вверх"); })
        .then("the D-pad to alpha", to_alpha)
        .act("A opens it", [](const LauncherPass&) { pad_press(SDL_CONTROLLER_BUTTON_A); })
        .until("in alpha",
               [&](const LauncherPass& p) { return p.model->browse_path == (games / "alpha").string(); })
        .settle("listed")
        .act("X", [](const LauncherPass&) { pad_press(SDL_CONTROLLER_BUTTON_X); })
        .until("back up, on the folder left",
               [&](const LauncherPass& p) {
                   return p.model->browse_path == games.string() && row_name(p) == "alpha";
               })
        .act("A opens it again", [](const LauncherPass&) { pad_press(SDL_CONTROLLER_BUTTON_A); })
        .until("in alpha",
               [&](const LauncherPass& p) { return p.model->browse_path == (games / "alpha").string(); })
        .settle("listed")
        .then("B out of the rows, the D-pad to Добавить",
              [](const LauncherPass& p) {
                  const UiElement* focused = p.document->focused();
                  const std::string id = focused != nullptr ? focused->id() : std::string();
                  if (id == "browse-select") return true;
                  if (focused != nullptr && focused->has_class("browse-row")) {
                      pad_press(SDL_CONTROLLER_BUTTON_B);
                  } else if (id == "browse-cancel") {
                      pad_press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
                  } else {
                      pad_press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
                  }
                  return false;
              })
        .settle("drawn")
        .act("A adds it",
             [&](const LauncherPass& p) {
                 EXPECT_TRUE(browser_open(p));
                 pad_press(SDL_CONTROLLER_BUTTON_A);
             })
        .until("added, its tile in focus",
               [](const LauncherPass& p) {
                   const UiElement* focused = p.document->focused();
                   return !p.router->has_modal() && p.model->games.size() == 1 && focused != nullptr &&
                          focused->has_class("tile");
               })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    ASSERT_EQ(library_.entries.size(), 1u);
    EXPECT_EQ(library_.entries[0].display_title, "Alpha");
}

// The confirmation opens on its cancel button: Enter (A) is named after the button in focus, and does
// what the bar says, the keys' Enter on "Отмена" keeping the game and a controller's A on "Удалить"
// removing it. On the game page Start plays the game with the focus on the remove button.
TEST_F(LauncherFixture, TheConfirmationNamesWhatEnterPressesAndStartPlaysFromTheGamePage) {
    const std::string alpha = add_game("alpha", "alpha", "Alpha");
    const std::string beta = add_game("beta", "beta", "Beta");
    const auto confirming = [](const LauncherPass& p) {
        return p.router->has_modal() && p.router->modals().back() == "modal-confirm";
    };
    const auto open_page_of = [this](LauncherScript& script, const std::string& id) {
        script
            .then("Tab to " + id + "'s tile",
                  [id](const LauncherPass& p) {
                      const UiElement* focused = p.document->focused();
                      if (focused != nullptr && focused->attribute_or("game-id") == id) return true;
                      input::key(SDLK_TAB);
                      return false;
                  })
            .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); })
            .until("its page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
            .then("Tab to the remove button", tab_to("btn-remove"));
    };
    LauncherScript script(3000);
    script.settle("drawn");
    open_page_of(script, alpha);
    script.act("Enter: the confirmation", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("open on its cancel button",
               [&](const LauncherPass& p) { return confirming(p) && focused_id(p) == "confirm-cancel"; })
        .settle("drawn")
        .act("the keys' bar; Right",
             [](const LauncherPass& p) {
                 EXPECT_EQ(hint_keys(p), "←→ Enter Esc");
                 EXPECT_EQ(hint_label(p, "Enter"), "Отмена");
                 input::key(SDLK_RIGHT);
             })
        .until("on the remove button", [](const LauncherPass& p) { return focused_id(p) == "confirm-ok"; })
        .settle("drawn")
        .act("Enter names it; Left, Enter",
             [](const LauncherPass& p) {
                 EXPECT_EQ(hint_label(p, "Enter"), "Удалить");
                 input::key(SDLK_LEFT);
             })
        .until("on the cancel button",
               [](const LauncherPass& p) { return focused_id(p) == "confirm-cancel"; })
        .act("Enter on Отмена", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("closed", [&](const LauncherPass& p) { return !p.router->has_modal(); })
        .act("the game stays; A on the remove button with a controller",
             [&](const LauncherPass& p) {
                 EXPECT_NE(library_.find(alpha), nullptr);
                 EXPECT_EQ(p.router->current(), "screen-game");
                 pad_press(SDL_CONTROLLER_BUTTON_A);
             })
        .until("the confirmation again", confirming)
        .act("Right", [](const LauncherPass&) { pad_press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT); })
        .until("on the remove button", [](const LauncherPass& p) { return focused_id(p) == "confirm-ok"; })
        .settle("drawn")
        .act("the controller's bar; A",
             [](const LauncherPass& p) {
                 EXPECT_EQ(hint_keys(p), "←→ A B");
                 EXPECT_EQ(hint_label(p, "A"), "Удалить");
                 EXPECT_EQ(hint_label(p, "Start"), "") << "Start plays nothing from the confirmation";
                 pad_press(SDL_CONTROLLER_BUTTON_A);
             })
        .until("removed", [&](const LauncherPass&) { return library_.find(alpha) == nullptr; });
    open_page_of(script, beta);
    script
        .act("LB: the controller leads",
             [](const LauncherPass&) { pad_press(SDL_CONTROLLER_BUTTON_LEFTSHOULDER); })
        .until("the controller's bar",
               [](const LauncherPass& p) { return p.document->body().has_class("input-pad"); })
        .settle("drawn")
        .act("Start, the remove button in focus", [](const LauncherPass& p) {
            EXPECT_EQ(focused_id(p), "btn-remove");
            EXPECT_EQ(hint_label(p, "Start"), "Играть");
            pad_press(SDL_CONTROLLER_BUTTON_START);
        });
    const std::optional<GameCandidate> result = run(script);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(chosen_id_, beta);
}

// A search that found nothing has no game for Enter to go to: the field's bar names no Enter, and Enter
// leaves the field taking the typing, the input mode as it was.
TEST_F(LauncherFixture, EnterInASearchThatFoundNothingKeepsTheTyping) {
    add_game("alpha", "alpha", "Alpha");
    LauncherScript script;
    script.settle("drawn")
        .act("search for what is not there",
             [](const LauncherPass&) {
                 input::type(SDLK_SLASH, "/");
                 input::type_word("zz");
             })
        .until("nothing found: the field's keys without Enter",
               [](const LauncherPass& p) {
                   return p.model->query == "zz" && p.model->games_shown == 0 && hint_keys(p) == "↑↓ Esc";
               })
        .act("Enter, then a letter",
             [](const LauncherPass&) {
                 input::key(SDLK_RETURN);
                 input::type_word("z");
             })
        .until("still typing in the field",
               [](const LauncherPass& p) { return p.model->query == "zzz" && focused_id(p) == "search"; })
        .act("the text taken back, a word that finds",
             [](const LauncherPass&) {
                 input::key(SDLK_BACKSPACE);
                 input::key(SDLK_BACKSPACE);
                 input::key(SDLK_BACKSPACE);
                 input::type_word("Al");
             })
        .until("Enter is named again",
               [](const LauncherPass& p) {
                   return p.model->query == "Al" && p.model->games_shown == 1 &&
                          hint_keys(p) == "↑↓ Enter Esc";
               })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// Esc backs out of a search before it asks to end the program: from a tile of the result, and from the
// search field reached by the keys (which takes no letters until Enter) as from the field that types. Enter
// from the field to the result leads with the keys: the tile's ring shows.
TEST_F(LauncherFixture, EscapeBacksOutOfTheSearchBeforeItAsksToQuit) {
    const std::string alpha = add_game("alpha", "alpha", "Alpha");
    add_game("beta", "beta", "Beta");
    const auto on_alpha = [alpha](const LauncherPass& p) {
        const UiElement* focused = p.document->focused();
        return focused != nullptr && focused->attribute_or("game-id") == alpha;
    };
    LauncherScript script;
    script.settle("drawn")
        .act("search, Enter to the result", [](const LauncherPass&) { input::search_and_enter("al"); })
        .until("the one tile found has the focus",
               [&](const LauncherPass& p) { return p.model->games_shown == 1 && on_alpha(p); })
        .act("Escape on the tile",
             [](const LauncherPass& p) {
                 EXPECT_TRUE(p.document->body().has_class("input-keys")) << "the tile's ring shows";
                 EXPECT_EQ(hint_label(p, "Esc"), "Сбросить поиск");
                 EXPECT_EQ(hint_label(p, "P"), "Играть");
                 input::key(SDLK_ESCAPE);
             })
        .until("every game again, the tile keeps the focus",
               [&](const LauncherPass& p) {
                   return p.model->query.empty() && p.model->games_shown == 2 && on_alpha(p);
               })
        .act("search again, Enter, back up to the field",
             [](const LauncherPass& p) {
                 EXPECT_EQ(hint_label(p, "Esc"), "Выход");
                 input::search_and_enter("al");
             })
        .until("on the result", [&](const LauncherPass& p) { return on_alpha(p); })
        .act("up", [](const LauncherPass&) { input::key(SDLK_UP); })
        .until("the field has the focus and waits for Enter",
               [](const LauncherPass& p) { return focused_id(p) == "search" && !p.model->query.empty(); })
        .act("Escape in the field", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the text is gone, the field keeps the focus",
               [](const LauncherPass& p) {
                   return p.model->query.empty() && p.model->games_shown == 2 && focused_id(p) == "search";
               })
        .act("second Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the field is left", [](const LauncherPass& p) { return focused_id(p) != "search"; })
        .act("third Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the question", [](const LauncherPass& p) { return focused_id(p) == "confirm-ok"; })
        .act("Enter on \"Выйти\"", [](const LauncherPass&) { input::key(SDLK_RETURN); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_TRUE(passes_.empty() || passes_.back().router->current() == "screen-library");
}

// "/" over a search left in the field selects its text: what is typed next is a new search, not more of
// the old one.
TEST_F(LauncherFixture, SlashOverALeftSearchStartsANewOne) {
    add_game("alpha", "alpha", "Alpha");
    add_game("beta", "beta", "Beta");
    LauncherScript script;
    script.settle("drawn")
        .act("search, Enter to the result", [](const LauncherPass&) { input::search_and_enter("al"); })
        .until("the search is left for its result",
               [](const LauncherPass& p) { return focused_id(p) != "search" && p.model->query == "al"; })
        .act("\"/\" and another word",
             [](const LauncherPass&) {
                 input::type(SDLK_SLASH, "/");
                 input::type_word("be");
             })
        .until("the new search",
               [](const LauncherPass& p) { return p.model->query.size() >= 2 && p.model->query != "al"; })
        .act("close", [](const LauncherPass& p) {
            EXPECT_EQ(p.model->query, "be");
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// The first frame does not wait for the games' folders to be looked at; a game found gone is marked on
// the very next frame, and a game that is there never is.
TEST_F(LauncherFixture, AGoneFolderIsMarkedByTheSecondFrame) {
    const std::string alpha = add_game("alpha", "alpha", "Альфа");
    const std::string beta = add_game("beta", "beta", "Бета");
    fs::remove_all(dir_ / "games" / "beta");

    LauncherScript script;
    script.until("the first frame", [](const LauncherPass& p) { return p.rendered; })
        .until("the next frame", [](const LauncherPass& p) { return p.rendered; })
        .act("the gone game is marked",
             [&](const LauncherPass& p) {
                 ASSERT_NE(row_of(p, beta), nullptr);
                 EXPECT_EQ(row_of(p, beta)->sub, "Папка игры не найдена");
                 EXPECT_TRUE(p.document->query_selector(tile(beta))->has_class("unplayable"));
                 EXPECT_EQ(row_of(p, alpha)->problem, "");
                 EXPECT_FALSE(p.document->query_selector(tile(alpha))->has_class("unplayable"));
             })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// A game folder's files are read beneath it when the launcher looks at it: when it is added and when the
// library's games are looked at again. A marker file linked to another file of the folder is that file;
// one whose link leads out (to the path of a file outside, up and out by "..", or through a folder linked
// outside) is a file that is not there, with one line, and what it leads to is never opened.
TEST_F(LauncherFixture, AGameFolderIsReadBeneathItWhenAddedAndLookedAtAgain) {
    const fs::path outside = dir_ / "outside";
    velkoran::test::write_fake_game(outside, "outside", "Снаружи");
    velkoran::test::write_fake_game(outside / "folder", "outside", "Снаружи");
    struct Case {
        const char* name;
        const char* target;  // of the marker's link
        bool found;
    };
    const Case cases[] = {
        {"inside", "data/real.txt", true},
        {"absolute", nullptr, false},  // the outside file's absolute path
        {"climbing", "../../outside/fake-game.txt", false},
        {"through-a-folder", "data/fake-game.txt", false},
    };
    const auto make = [&](const Case& c, const fs::path& folder) {
        fs::remove(folder / velkoran::test::kFakeGameFile);
        if (c.found) velkoran::test::write_fake_game(folder / "data", c.name, c.name, "real.txt");
        if (std::string_view(c.name) == "through-a-folder")
            fs::create_directory_symlink(outside / "folder", folder / "data");
        fs::create_symlink(c.target != nullptr ? fs::path(c.target) : outside / velkoran::test::kFakeGameFile,
                           folder / velkoran::test::kFakeGameFile);
    };
    // Each case twice: a game of the library whose marker became the link, and a folder added with it.
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        kept.push_back(add_game(std::string(c.name) + "-kept", c.name, c.name));
        make(c, dir_ / "games" / (std::string(c.name) + "-kept"));
        const fs::path added = dir_ / "games" / (std::string(c.name) + "-added");
        fs::create_directories(added);
        make(c, added);
    }
    velkoran::test::OpenWatch watch;
    for (const fs::path& file :
         {outside / velkoran::test::kFakeGameFile, outside / "folder" / velkoran::test::kFakeGameFile})
        watch.watch(file);
    if (!watch.why_not().empty()) GTEST_SKIP() << "cannot tell whether a file is opened: " << watch.why_not();
    ScriptedFolderPicker picker;
    picker_ = &picker;
    settings_.use_system_file_browser = true;
    ASSERT_TRUE(settings_.save(*backend_.fs, ini_));

    LauncherScript script;
    script.until("the library's games looked at", [&](const LauncherPass& p) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const GameVM* row = row_of(p, kept[i]);
            if (row == nullptr || row->problem != (cases[i].found ? "" : "Игра в папке не опознана"))
                return false;
        }
        return true;
    });
    for (const Case& c : cases) {
        const fs::path folder = dir_ / "games" / (std::string(c.name) + "-added");
        script
            .act(std::string("add ") + c.name,
                 [&picker, folder](const LauncherPass& p) {
                     picker.answer = folder;
                     EXPECT_TRUE(input::click(p, "#btn-add"));
                 })
            .until(std::string("looked at ") + c.name, [this, folder, id = c.name](const LauncherPass&) {
                return log_.find(LogLevel::Warning, "launcher: no engine recognized " + folder.string()) >=
                           0 ||
                       library_.find(GameLibrary::make_id(id, folder)) != nullptr;
            });
    }
    script.act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* copy : {"-kept", "-added"}) {
            const fs::path marker =
                dir_ / "games" / (std::string(c.name) + copy) / velkoran::test::kFakeGameFile;
            const std::string line =
                "files: " + marker.string() + " leads out of the game folder through a link: not read";
            EXPECT_EQ(log_.contains(LogLevel::Warning, line), !c.found) << log_.dump();
        }
        const fs::path added = dir_ / "games" / (std::string(c.name) + "-added");
        EXPECT_EQ(log_.find(LogLevel::Warning, "launcher: no engine recognized " + added.string()) >= 0,
                  !c.found);
    }
    EXPECT_EQ(saved_library().entries.size(), std::size(cases) + 1) << "the inside link's folder was added";
    EXPECT_EQ(watch.opened(), std::vector<fs::path>{}) << "a file behind a link out was opened";
}

struct WindowCase {
    int width;
    int height;
};

// A display of 1280 by 1024 (the launcher takes 1152 by 800 of it) and a phone-narrow one, 480 wide.
class LauncherWindows : public LauncherFixture, public ::testing::WithParamInterface<WindowCase> {
  protected:
    void SetUp() override {
        window_w_ = GetParam().width;
        window_h_ = GetParam().height;
        // Nine tenths of the usable height is the window's; its width is all of a narrow display's.
        usable_w_ = window_w_ == 1152 ? 1280 : 480;
        usable_h_ = window_w_ == 1152 ? 1024 : 712;
        LauncherFixture::SetUp();
    }

    void shoot(const std::string& what) {
        const std::vector<std::uint32_t> words = pixels();
        shot(words, width_, height_,
             what + "-" + std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height));
    }
};

// A game whose folder is gone and one whose folder no longer holds it: their tiles and pages say so, and
// Play refuses with a toast instead of starting an empty game or counting a play. A folder that goes
// away while the launcher runs is found out at Play.
TEST_P(LauncherWindows, AGameThatIsGoneSaysSoAndDoesNotStart) {
    const std::string alpha = add_game("alpha", "alpha", "Альфа");
    const std::string beta = add_game("beta", "beta", "Бета");
    const std::string gamma = add_game("gamma", "gamma", "Гамма");
    fs::remove_all(dir_ / "games" / "beta");
    fs::remove(dir_ / "games" / "gamma" / velkoran::test::kFakeGameFile);

    LauncherScript script;
    script.settle("drawn")
        .act("the tiles",
             [&](const LauncherPass& p) {
                 shoot("launcher-missing-library");
                 ASSERT_NE(row_of(p, beta), nullptr);
                 EXPECT_EQ(row_of(p, alpha)->problem, "");
                 EXPECT_EQ(row_of(p, beta)->sub, "Папка игры не найдена");
                 EXPECT_EQ(row_of(p, gamma)->sub, "Игра в папке не опознана");
                 EXPECT_FALSE(p.document->query_selector(tile(alpha))->has_class("unplayable"));
                 EXPECT_TRUE(p.document->query_selector(tile(beta))->has_class("unplayable"));
                 EXPECT_TRUE(input::click(p, tile(beta).c_str()));
             })
        .until("its page", [&](const LauncherPass& p) { return p.model->game.id == beta; })
        .settle("drawn")
        .act("the page says why; Play",
             [&](const LauncherPass& p) {
                 shoot("launcher-missing-game");
                 const UiElement* problem = p.document->get_element_by_id("game-problem");
                 ASSERT_NE(problem, nullptr);
                 EXPECT_TRUE(problem->is_visible(true));
                 EXPECT_GT(problem->rect().width(), 0.0f);
                 EXPECT_EQ(p.model->game.problem, "Папка игры не найдена");
                 EXPECT_TRUE(p.document->get_element_by_id("btn-play")->has_class("disabled"));
                 EXPECT_TRUE(input::click(p, "#btn-play"));
             })
        .until("refused",
               [](const LauncherPass& p) {
                   return has_toast(p, "Не удалось запустить «Бета»: папка игры не найдена", "error");
               })
        .settle("drawn")
        .act("back; the first game's folder goes meanwhile",
             [&](const LauncherPass& p) {
                 shoot("launcher-missing-refused");
                 EXPECT_EQ(p.router->current(), "screen-game");
                 fs::remove_all(dir_ / "games" / "alpha");
                 input::key(SDLK_ESCAPE);
             })
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("its play button",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(row_of(p, alpha)->problem, "") << "not looked at again before Play";
                 EXPECT_TRUE(input::click(p, (tile(alpha) + " .tile-play").c_str()));
             })
        .until("refused too",
               [&](const LauncherPass& p) {
                   return has_toast(p, "Не удалось запустить «Альфа»: папка игры не найдена", "error") &&
                          row_of(p, alpha)->problem == "Папка игры не найдена";
               })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    for (const GameLibrary::Entry& entry : saved_library().entries)
        EXPECT_EQ(entry.last_played, "") << entry.id << " counted as played";
    EXPECT_TRUE(library_.last_played_id.empty());
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "launcher: " + beta +
                                                     " cannot start: Папка игры не найдена (" +
                                                     (dir_ / "games" / "beta").string() + ")"))
        << log_.dump();
}

// Keys on a 1280 by 1024 display and a 480 wide one: a focused tile and the last settings section (whose
// strip scrolls sideways in the narrow window) show their focus rings whole; a toast stands above the
// settings footer and the hint bar.
TEST_P(LauncherWindows, FocusRingsAndToastsStayInTheWindow) {
    add_game("alpha", "alpha", "Альфа");
    add_game("beta", "beta", "Бета");
    LauncherScript script;
    script.settle("drawn")
        .act("keys: the first tile", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .settle("drawn")
        .act("settings",
             [&](const LauncherPass&) {
                 shoot("launcher-focus-ring");
                 input::key(SDLK_TAB);
             })
        .then("tab to the settings button", tab_to("btn-settings"))
        .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("the settings", [](const LauncherPass& p) { return p.router->current() == "screen-settings"; })
        .act("down to the last section",
             [](const LauncherPass&) {
                 for (int i = 0; i < 4; ++i)
                     input::key(SDLK_DOWN);
             })
        .until("the about section",
               [](const LauncherPass& p) { return p.model->settings_section == "about"; })
        .settle("drawn")
        .act("its item whole in the window, ring included; back up",
             [&](const LauncherPass& p) {
                 shoot("launcher-settings-last-section");
                 const UiElement* item = p.document->query_selector("#settings-nav .nav-item.active");
                 ASSERT_NE(item, nullptr);
                 EXPECT_TRUE(item->is_focused());
                 const float ring = 3.0f * p.document->dp_ratio();
                 EXPECT_GE(item->rect().left - ring, 0.0f);
                 EXPECT_LE(item->rect().right + ring, static_cast<float>(p.document->width()));
                 for (int i = 0; i < 4; ++i)
                     input::key(SDLK_UP);
             })
        .until("the graphics section",
               [](const LauncherPass& p) { return p.model->settings_section == "graphics"; })
        .act("keys: switch fullscreen on",
             [](const LauncherPass&) {
                 input::key(SDLK_RIGHT);
                 input::key(SDLK_RETURN);
             })
        .until("changed", [](const LauncherPass& p) { return p.model->settings.dirty; })
        .act("down to the save button, Enter",
             [](const LauncherPass&) {
                 for (SDL_Keycode key : {SDLK_DOWN, SDLK_DOWN, SDLK_RETURN})
                     input::key(key);
             })
        .until("saved", [](const LauncherPass& p) { return has_toast(p, "Настройки сохранены", "ok"); })
        .settle("drawn")
        .act("the toast is clear of the footer and the hint bar", [&](const LauncherPass& p) {
            shoot("launcher-settings-toast");
            const UiElement* footer = p.document->query_selector(".settings-footer");
            const UiElement* hints = p.document->get_element_by_id("hintbar");
            const UiElement* toast = p.document->query_selector("#toasts .toast");
            ASSERT_NE(footer, nullptr);
            ASSERT_NE(toast, nullptr);
            EXPECT_TRUE(hints->is_visible(true)) << "keys mode";
            EXPECT_LE(toast->rect().bottom, footer->rect().top);
            EXPECT_LE(toast->rect().bottom, hints->rect().top);
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

INSTANTIATE_TEST_SUITE_P(Sizes, LauncherWindows,
                         ::testing::Values(WindowCase{1152, 800}, WindowCase{480, 640}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             return "w" + std::to_string(info.param.width);
                         });

// Typing in the folder browser replaces the shown path (the field has the focus, its text selected); T
// is a letter there. Ctrl+A, Ctrl+C and Ctrl+V go through SDL's clipboard, Shift+arrows select, a click
// places the caret and a drag selects.
TEST_F(LauncherFixture, TextFieldsSelectReplaceCopyAndPaste) {
    const fs::path home = dir_ / "home";
    velkoran::test::write_fake_game(home / "Игры" / "Квест", "quest", "Квест");
    velkoran::test::EnvGuard home_guard("HOME", home.string());
    const std::string games = (home / "Игры").string();
    SDL_SetClipboardText(games.c_str());
    // The text's left edge in the path field and a point past its end.
    const auto text_left = [](const LauncherPass& p) {
        const UiRect box = p.document->get_element_by_id("browse-path")->rect();
        return box.left + 14.0f * p.document->dp_ratio() + 1.0f;
    };
    const auto field_middle = [](const LauncherPass& p) {
        const UiRect box = p.document->get_element_by_id("browse-path")->rect();
        return (box.top + box.bottom) * 0.5f;
    };

    LauncherScript script;
    script.settle("drawn")
        .act("add a game", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-add")); })
        .until("the path field has the focus",
               [](const LauncherPass& p) { return focused_id(p) == "browse-path"; })
        .settle("drawn")
        .act("type T",
             [](const LauncherPass& p) {
                 EXPECT_FALSE(p.model->browse_path.empty()) << "the home folder is shown";
                 input::key(SDLK_t, SDL_SCANCODE_T);
                 input::text("t");
             })
        .until("the path is that letter", [](const LauncherPass& p) { return p.model->browse_path == "t"; })
        .act("select all, paste, Enter",
             [](const LauncherPass& p) {
                 EXPECT_FALSE(p.model->theme_light) << "T is a letter in a field";
                 input::key(SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL);
                 input::key(SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
                 input::key(SDLK_RETURN);
             })
        .until("the pasted folder is shown",
               [&](const LauncherPass& p) {
                   return p.model->browse_path == games && !p.model->browse_rows.empty() &&
                          p.model->browse_rows[0].name == "Квест";
               })
        .settle("drawn")
        .act("copy it; Shift+Left four times, type over the selection",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(focused_id(p), "browse-path");
                 SDL_SetClipboardText("");
                 input::key(SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL);
                 input::key(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
                 input::key(SDLK_END);
                 for (int i = 0; i < 4; ++i)
                     input::key(SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LSHIFT);
                 input::text("Х");
             })
        .until("the last word replaced",
               [&](const LauncherPass& p) { return p.model->browse_path == (home / "Х").string(); })
        .settle("drawn")
        .act("select the last letter",
             [](const LauncherPass&) { input::key(SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LSHIFT); })
        .settle("drawn")
        .act("a look at the selection",
             [&](const LauncherPass&) { shot(pixels(), width_, height_, "launcher-path-selection"); })
        .act("a click at the text's start, then typing",
             [&](const LauncherPass& p) {
                 char* copied = SDL_GetClipboardText();
                 EXPECT_EQ(std::string(copied != nullptr ? copied : ""), games);
                 SDL_free(copied);
                 const float x = text_left(p);
                 input::move(p, x, field_middle(p));
                 input::button(p, true, x, field_middle(p));
                 input::button(p, false, x, field_middle(p));
                 input::text("Z");
             })
        .until("typed in front",
               [&](const LauncherPass& p) { return p.model->browse_path == "Z" + (home / "Х").string(); })
        .settle("drawn")
        .act("a drag over the whole text, then typing",
             [&](const LauncherPass& p) {
                 const UiRect box = p.document->get_element_by_id("browse-path")->rect();
                 const float y = field_middle(p);
                 input::move(p, text_left(p), y);
                 input::button(p, true, text_left(p), y);
                 input::move(p, box.right - 2.0f, y, SDL_BUTTON_LMASK);
                 input::button(p, false, box.right - 2.0f, y);
                 input::text("Q");
             })
        .until("all replaced", [](const LauncherPass& p) { return p.model->browse_path == "Q"; })
        .act("Down from the field", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .until("into the rows",
               [](const LauncherPass& p) {
                   const UiElement* focused = p.document->focused();
                   return focused != nullptr && focused->has_class("browse-row");
               })
        .act("leave the rows, then the browser",
             [](const LauncherPass&) {
                 input::key(SDLK_ESCAPE);
                 input::key(SDLK_ESCAPE);
             })
        .until("the library", [](const LauncherPass& p) { return !p.router->has_modal(); })
        .act("\"/\" and a word",
             [](const LauncherPass&) {
                 input::key(SDLK_SLASH);
                 input::text("/");
                 input::text("abc");
             })
        .until("the query", [](const LauncherPass& p) { return p.model->query == "abc"; })
        .act("select all and type over it",
             [](const LauncherPass&) {
                 input::key(SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL);
                 input::text("d");
             })
        .until("replaced", [](const LauncherPass& p) { return p.model->query == "d"; })
        .act("leave the field, come back by Tab",
             [](const LauncherPass&) {
                 input::key(SDLK_ESCAPE);
                 input::key(SDLK_ESCAPE);
             })
        .until("the field lost the focus", [](const LauncherPass& p) { return focused_id(p) != "search"; })
        .then("tab to the field", tab_to("search"))
        .act("T and P on the focused field, not typing",
             [](const LauncherPass&) {
                 input::key(SDLK_t, SDL_SCANCODE_T);
                 input::text("t");
                 input::key(SDLK_p, SDL_SCANCODE_P);
                 input::text("p");
             })
        .settle("drawn")
        .act("close", [](const LauncherPass& p) {
            EXPECT_FALSE(p.model->theme_light) << "T is no theme key in a text field";
            EXPECT_EQ(p.model->query, "");
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// Removing a game by the keys puts the focus where the player can go on: the tile that took the removed
// one's place; when the search shows nothing more, the search field, taking letters, its own keys in the
// hint bar and Esc clearing the search, not closing the launcher.
TEST_F(LauncherFixture, RemovingAGameByTheKeysLeavesTheFocusWhereThePlayerCanGoOn) {
    const std::string alpha = add_game("alpha", "alpha", "Альфа");
    add_game("beta", "beta", "Бета");
    const std::string gamma = add_game("gamma", "gamma", "Гамма");
    const auto focused_game = [](const LauncherPass& p) {
        const UiElement* focused = p.document->focused();
        return focused != nullptr ? focused->attribute_or("game-id") : std::string();
    };
    // From a focused tile: its page, the remove button, the confirmation's remove button.
    const auto remove_focused = [](LauncherScript& script) {
        script.act("Enter on the tile", [](const LauncherPass&) { input::key(SDLK_RETURN); })
            .until("its page",
                   [](const LauncherPass& p) {
                       return p.router->current() == "screen-game" && focused_id(p) == "btn-play";
                   })
            .then("to the remove button", tab_to("btn-remove"))
            .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); })
            .until("the confirmation",
                   [](const LauncherPass& p) { return focused_id(p) == "confirm-cancel"; })
            .then("to its remove button", tab_to("confirm-ok"))
            .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); })
            .until("back on the library",
                   [](const LauncherPass& p) { return !p.router->has_modal() && p.model->lib_total < 3; });
    };
    LauncherScript script;
    script.settle("drawn")
        .act("search for the second game",
             [](const LauncherPass&) {
                 input::type(SDLK_SLASH, "/");
                 input::text("Бе");
                 input::key(SDLK_RETURN);
             })
        .until("its tile has the focus",
               [](const LauncherPass& p) { return p.model->games_shown == 1 && p.model->query == "Бе"; });
    remove_focused(script);
    script.settle("settled")
        .act("nothing found: the search field takes letters",
             [](const LauncherPass& p) {
                 EXPECT_EQ(focused_id(p), "search");
                 EXPECT_EQ(hint_keys(p), "↑↓ Esc") << "no game for Enter to go to";
                 EXPECT_EQ(p.model->games_shown, 0);
                 input::text("т");
             })
        .until("typed", [](const LauncherPass& p) { return p.model->query == "Бет"; })
        .act("Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the search is cleared, the launcher still there",
               [](const LauncherPass& p) { return p.model->query.empty() && p.model->games_shown == 2; })
        .act("Enter: the first tile", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("the first tile", [&](const LauncherPass& p) { return focused_game(p) == alpha; });
    remove_focused(script);
    script.settle("settled").act("the tile in its place has the focus", [&](const LauncherPass& p) {
        EXPECT_EQ(focused_game(p), gamma);
        input::quit();
    });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_EQ(saved_library().entries.size(), 1u);
}

// A title with a line break shows on one line, so its second line does not cover the caption under it;
// a known game's tile shows its glyph only while the glyph fits the title shown, else the title's first
// letter (a demo the player named "Демо Vorlenk" gets «Д», not the «В» of the game's own title). The
// letter is the title's first letter, a capital, past blanks and quotes; the title loses its outer blanks.
TEST_F(LauncherFixture, TileTitlesStayOnOneLineAndTheirLetterFollowsThem) {
    const std::string bell = add_game("bell", "vorlenk1", "Ворленк: Дело о ветре");
    const std::string wind = add_game("wind", "vorlenk2", "Ворленк 2: Дальний путь");
    const std::string quoted = add_game("quoted", "quoted", "Кругоход");
    // The player's own title, as `add-games --title` or the settings file can give it.
    library_.rename(bell, "Демо Vorlenk:\nколокол");
    library_.rename(quoted, "   «кругоход»  ");
    library_.save(*backend_.fs, ini_);
    LauncherScript script;
    script.settle("drawn").act("look", [&](const LauncherPass& p) {
        const GameVM* first = row_of(p, bell);
        const GameVM* second = row_of(p, wind);
        const GameVM* third = row_of(p, quoted);
        ASSERT_TRUE(first != nullptr && second != nullptr && third != nullptr);
        EXPECT_EQ(first->title, "Демо Vorlenk: колокол");
        EXPECT_EQ(first->glyph, "Д");
        EXPECT_EQ(second->glyph, "В2");
        EXPECT_EQ(third->title, "«кругоход»");
        EXPECT_EQ(third->glyph, "К");
        const std::vector<std::uint32_t> words = pixels();
        shot(words, width_, height_, "launcher-two-line-title");
        // The caption line is drawn in the muted colour only: no letter of the title's colour there.
        const UiElement* sub = p.document->query_selector(tile(bell) + " .tile-sub");
        ASSERT_NE(sub, nullptr);
        const gui::Color title_colour = gui::Theme::of(ThemeKind::dark, false).text;
        int title_ink = 0;
        for (int y = static_cast<int>(sub->rect().top); y < static_cast<int>(sub->rect().bottom); ++y) {
            for (int x = static_cast<int>(sub->rect().left); x < static_cast<int>(sub->rect().right); ++x)
                title_ink += gui::test::distance(words[static_cast<std::size_t>(y) * width_ + x],
                                                 gui::test::argb(title_colour)) <= 60
                                 ? 1
                                 : 0;
        }
        EXPECT_EQ(title_ink, 0);
        input::quit();
    });
    EXPECT_FALSE(run(script).has_value());
}

// A key of a keyboard layout pressed with Ctrl: its code, its place, the text it makes (none for null).
void ctrl_chord(SDL_Keycode sym, SDL_Scancode place, const char* text) {
    input::key_edge(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL, true);
    input::layout_key(sym, place, text, KMOD_LCTRL);
    input::key_edge(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_NONE, false);
}

std::string clipboard_text() {
    char* text = SDL_GetClipboardText();
    std::string copied = text != nullptr ? text : "";
    SDL_free(text);
    return copied;
}

// With the Russian layout SDL gives a letter key the Cyrillic letter's code and, while Ctrl is held, its
// text too: the shortcuts go by the key's place, Ctrl types nothing, and AltGr (Ctrl with right Alt on
// some systems) still types.
TEST_F(LauncherFixture, ShortcutsWorkInTheRussianLayoutAndCtrlTypesNothing) {
    add_game("kvest", "kvest", "Квест");
    SDL_SetClipboardText("");
    struct Letter {
        SDL_Keycode sym;  // the Cyrillic letter's code point
        SDL_Scancode place;
        const char* text;
    };
    const Letter k{0x43A, SDL_SCANCODE_R, "к"}, v{0x432, SDL_SCANCODE_D, "в"}, a{0x430, SDL_SCANCODE_F, "а"};
    const Letter ef{0x444, SDL_SCANCODE_A, "ф"}, es{0x441, SDL_SCANCODE_C, "с"};
    const Letter che{0x447, SDL_SCANCODE_X, "ч"}, em{0x43C, SDL_SCANCODE_V, "м"};
    const auto chord = [](const Letter& letter) { ctrl_chord(letter.sym, letter.place, letter.text); };
    LauncherScript script;
    script.settle("drawn")
        .act("\"/\", then a word in Russian",
             [&](const LauncherPass&) {
                 input::type(SDLK_SLASH, "/");
                 for (const Letter& letter : {k, v, a})
                     input::layout_key(letter.sym, letter.place, letter.text);
             })
        .until("typed", [](const LauncherPass& p) { return p.model->query == "ква"; })
        .act("Ctrl+A, Ctrl+C",
             [&](const LauncherPass&) {
                 chord(ef);
                 chord(es);
             })
        .until("copied", [&](const LauncherPass&) { return clipboard_text() == "ква"; })
        .act("Ctrl+X",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(p.model->query, "ква") << "selecting and copying type nothing";
                 chord(che);
             })
        .until("cut", [&](const LauncherPass& p) { return p.model->query.empty(); })
        .act("Ctrl+V twice",
             [&](const LauncherPass&) {
                 chord(em);
                 chord(em);
             })
        .until("pasted twice", [&](const LauncherPass& p) { return p.model->query == "кваква"; })
        .act("AltGr+E as Ctrl with right Alt, then a letter after Ctrl is let go",
             [&](const LauncherPass&) {
                 input::layout_key(0x443, SDL_SCANCODE_E, "€", KMOD_LCTRL | KMOD_RALT);
                 input::layout_key(a.sym, a.place, a.text);
             })
        .until("both typed", [&](const LauncherPass& p) { return p.model->query == "кваква€а"; })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// In a layout of Latin letters a shortcut goes by the letter the layout puts on the key, wherever the key
// sits: French AZERTY has A where a US keyboard has Q and Q where it has A, Dvorak has C where it has I
// and J where it has C. In each, Ctrl with the key that types A selects everything and Ctrl with the one
// that types C copies; the keys at the US places of A and C do neither.
TEST_F(LauncherFixture, ShortcutsFollowTheLettersOfALatinLayout) {
    add_game("kvest", "kvest", "Квест");
    struct Key {
        SDL_Keycode sym;
        SDL_Scancode place;
    };
    struct Layout {
        const char* name;
        Key select_all;  // the key that types A
        Key copy;        // the key that types C
        Key at_a;        // the key at the US place of A
        Key at_c;        // the key at the US place of C
    };
    const Layout layouts[] = {
        {"us",
         {SDLK_a, SDL_SCANCODE_A},
         {SDLK_c, SDL_SCANCODE_C},
         {SDLK_a, SDL_SCANCODE_A},
         {SDLK_c, SDL_SCANCODE_C}},
        {"fr",
         {SDLK_a, SDL_SCANCODE_Q},
         {SDLK_c, SDL_SCANCODE_C},
         {SDLK_q, SDL_SCANCODE_A},
         {SDLK_c, SDL_SCANCODE_C}},
        {"dvorak",
         {SDLK_a, SDL_SCANCODE_A},
         {SDLK_c, SDL_SCANCODE_I},
         {SDLK_a, SDL_SCANCODE_A},
         {SDLK_j, SDL_SCANCODE_C}},
    };
    const auto chord = [](const Key& key) { ctrl_chord(key.sym, key.place, nullptr); };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        SDL_SetClipboardText("");
        const bool same_a = layout.at_a.place == layout.select_all.place;
        const bool same_c = layout.at_c.place == layout.copy.place;
        LauncherScript script;
        script.settle("drawn")
            .act("\"/\", then a word",
                 [](const LauncherPass&) {
                     input::type(SDLK_SLASH, "/");
                     input::type_word("abc");
                 })
            .until("typed", [](const LauncherPass& p) { return p.model->query == "abc"; })
            .act("Ctrl with the key at A's place, then Ctrl with the key that types C",
                 [&](const LauncherPass&) {
                     if (!same_a) chord(layout.at_a);
                     chord(layout.copy);
                 })
            .settle("handled")
            .act("nothing was selected to copy; Ctrl with the keys that type A and at C's place",
                 [&](const LauncherPass&) {
                     EXPECT_EQ(clipboard_text(), "");
                     chord(layout.select_all);
                     if (!same_c) chord(layout.at_c);
                 })
            .settle("handled again")
            .act("selected, not copied; Ctrl with the key that types C",
                 [&](const LauncherPass& p) {
                     EXPECT_EQ(clipboard_text(), "");
                     EXPECT_EQ(p.model->query, "abc");
                     chord(layout.copy);
                 })
            .until("copied", [&](const LauncherPass&) { return clipboard_text() == "abc"; })
            .act("close", [](const LauncherPass&) { input::quit(); });
        EXPECT_FALSE(run(script).has_value());
    }
}

// "/" opens the search by the character it types, wherever the layout puts it: French AZERTY types it with
// Shift on the key a US keyboard has "." on, Dvorak where US has "[", the Russian layout with Shift on
// the backslash key, and the keypad in every one. The key at the US place of "/" types "!", "z" or "."
// there and opens nothing, even where SDL still names it by the US layout's character.
TEST_F(LauncherFixture, SlashOpensTheSearchByTheCharacterInEveryLayout) {
    add_game("kvest", "kvest", "Квест");
    struct Key {
        SDL_Keycode sym;
        SDL_Scancode place;
        Uint16 mod;
        const char* text;
    };
    struct Layout {
        const char* name;
        Key slash;     // the key that types "/"
        Key at_slash;  // the key at the US place of "/"
    };
    const Layout layouts[] = {
        {"us",
         {SDLK_SLASH, SDL_SCANCODE_SLASH, KMOD_NONE, "/"},
         {SDLK_PERIOD, SDL_SCANCODE_PERIOD, KMOD_NONE, "."}},
        {"fr",
         {SDLK_COLON, SDL_SCANCODE_PERIOD, KMOD_LSHIFT, "/"},
         {SDLK_SLASH, SDL_SCANCODE_SLASH, KMOD_NONE, "!"}},
        {"fr, the keypad",
         {SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, KMOD_NONE, "/"},
         {SDLK_EXCLAIM, SDL_SCANCODE_SLASH, KMOD_NONE, "!"}},
        {"dvorak",
         {SDLK_SLASH, SDL_SCANCODE_LEFTBRACKET, KMOD_NONE, "/"},
         {SDLK_z, SDL_SCANCODE_SLASH, KMOD_NONE, "z"}},
        {"ru",
         {SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, KMOD_LSHIFT, "/"},
         {SDLK_PERIOD, SDL_SCANCODE_SLASH, KMOD_NONE, "."}},
    };
    const auto press = [](const Key& key) { input::layout_key(key.sym, key.place, key.text, key.mod); };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        LauncherScript script;
        script.settle("drawn")
            .act("the key at the US place of \"/\"", [&](const LauncherPass&) { press(layout.at_slash); })
            .settle("handled")
            .act("no search; the key that types \"/\", then a word",
                 [&](const LauncherPass& p) {
                     EXPECT_NE(focused_id(p), "search");
                     EXPECT_EQ(p.model->query, "");
                     press(layout.slash);
                     input::type_word("ab");
                 })
            .until("typed into the search, without the slash",
                   [](const LauncherPass& p) { return focused_id(p) == "search" && p.model->query == "ab"; })
            .act("close", [](const LauncherPass&) { input::quit(); });
        EXPECT_FALSE(run(script).has_value());
    }
}

}  // namespace
}  // namespace velkoran::gui::launcher::test
