// The folder browser in the launcher: its keys, typed paths, odd folders, adding a game from it, and the
// system folder picker in its place.

#include "gui/launcher/browse_modal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gui/launcher/launcher_fixture.h"
#include "gui/launcher/toasts.h"
#include "support/env_guard.h"

namespace velkoran::gui::launcher::test {
namespace {

// The "row" of the focused folder row, -1 when no row has the focus.
int focused_row(const LauncherPass& pass) {
    const UiElement* focused = pass.document->focused();
    if (focused == nullptr || !focused->has_class("browse-row")) return -1;
    return std::stoi(focused->attribute_or("row", "-1"));
}

bool browser_open(const LauncherPass& pass) {
    return pass.router->has_modal() && pass.router->modals().back() == "modal-browse";
}

// Empties the focused path field and pastes `text` into it: the field changes once, so the list follows
// only the whole path (a path typed a letter at a time is followed through each folder it names on the way).
void retype_path_field(const std::string& text) {
    input::key(SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL);
    input::key(SDLK_BACKSPACE);
    if (text.empty()) return;
    SDL_SetClipboardText(text.c_str());
    input::key(SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
}

int row_named(const LauncherPass& pass, const std::string& name) {
    for (std::size_t i = 0; i < pass.model->browse_rows.size(); ++i) {
        if (pass.model->browse_rows[i].shown && pass.model->browse_rows[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

class BrowseModalTest : public LauncherFixture {
  protected:
    void SetUp() override {
        LauncherFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // HOME: two folders, then files; the folder browser starts here.
        fs::create_directories(home_ / "aaa");
        velkoran::test::write_fake_game(home_ / "game", "newgame", "Новая игра");
        dir_.write("home/notes.txt", "x");
        dir_.write("home/zz.txt", "x");
        home_guard_.emplace("HOME", home_.string());
    }

    // Tabs to the add button and presses Enter: the browser opens at HOME with the path field focused.
    LauncherScript& press_add(LauncherScript& script) {
        return script.settle("the library")
            .then("tab to the add button",
                  [](const LauncherPass& p) {
                      if (focused_id(p) == "btn-add") return true;
                      input::key(SDLK_TAB);
                      return false;
                  })
            .act("Enter", [](const LauncherPass&) { input::key(SDLK_RETURN); });
    }

    // Opens the browser with the keyboard and goes down from the path field into the rows.
    LauncherScript& open_browser(LauncherScript& script) {
        return press_add(script)
            .until("the browser at HOME, the path field focused",
                   [this](const LauncherPass& p) {
                       return browser_open(p) && p.model->browse_path == home_.string() &&
                              focused_id(p) == "browse-path";
                   })
            .act("Down into the rows", [](const LauncherPass&) { input::key(SDLK_DOWN); })
            .until("the first row", [](const LauncherPass& p) { return focused_row(p) == 0; });
    }

    fs::path home_ = dir_ / "home";
    std::optional<velkoran::test::EnvGuard> home_guard_;
};

// Opened by the keys, the browser's path field takes what is typed next, the shown path replaced (the keys
// typed at once wait for it); on the dialog's buttons the launcher's letter keys, by the letter or by the
// key's place in a layout without Latin letters, do nothing behind it.
TEST_F(BrowseModalTest, TypingInTheBrowserStaysInTheBrowser) {
    struct LayoutKey {
        const char* layout;
        SDL_Keycode t;  // the key in the T place
        SDL_Keycode p;  // the key in the P place
    };
    const LayoutKey layouts[] = {{"us", SDLK_t, SDLK_p}, {"ru", 0x0435, 0x0437}};
    for (const LayoutKey& layout : layouts) {
        SCOPED_TRACE(layout.layout);
        LauncherScript script;
        press_add(script)
            .act("type a path at once",
                 [](const LauncherPass&) {
                     for (const char c : std::string("/tmp/t")) {
                         const char typed[2] = {c, '\0'};
                         input::key(c == '/' ? SDLK_SLASH : static_cast<SDL_Keycode>(c),
                                    c == '/' ? SDL_SCANCODE_SLASH : SDL_GetScancodeFromKey(c));
                         input::text(typed);
                     }
                 })
            .until("the typed path, in the browser",
                   [](const LauncherPass& p) {
                       return browser_open(p) && focused_id(p) == "browse-path" &&
                              p.model->browse_path == "/tmp/t";
                   })
            .act("Shift+Tab to the up button",
                 [](const LauncherPass&) { input::key(SDLK_TAB, SDL_SCANCODE_UNKNOWN, KMOD_LSHIFT); })
            .until("the up button", [](const LauncherPass& p) { return focused_id(p) == "browse-up"; })
            .act("T and P",
                 [&layout](const LauncherPass&) {
                     input::key(layout.t, SDL_SCANCODE_T);
                     input::key(layout.p, SDL_SCANCODE_P);
                 })
            .settle("drawn")
            .act("close", [](const LauncherPass& p) {
                EXPECT_FALSE(p.model->theme_light) << "the theme key reached the library";
                EXPECT_TRUE(browser_open(p));
                EXPECT_EQ(focused_id(p), "browse-up");
                input::quit();
            });
        EXPECT_FALSE(run(script).has_value()) << "no game started";
        EXPECT_EQ(settings_.ui_theme, 0);
    }
}

// Escape leaves the rows for the list and then closes; Backspace goes up with the folder just left
// selected and focused, while in the path field it only edits the text.
TEST_F(BrowseModalTest, EscapeAndBackspaceThroughTheBrowser) {
    LauncherScript script;
    open_browser(script)
        .act("into the game folder: Down, Enter",
             [](const LauncherPass&) {
                 input::key(SDLK_DOWN);
                 input::key(SDLK_RETURN);
             })
        .until("inside, the list focused (no folder rows)",
               [this](const LauncherPass& p) {
                   return p.model->browse_path == (home_ / "game").string() && focused_id(p) == "browse-list";
               })
        .act("Backspace", [](const LauncherPass&) { input::key(SDLK_BACKSPACE); })
        .until("HOME again with the game folder selected and focused",
               [this](const LauncherPass& p) {
                   const int game = row_named(p, "game");
                   return p.model->browse_path == home_.string() && game >= 0 &&
                          p.model->browse_selected == game && focused_row(p) == game;
               })
        .act("Escape on a row", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the list has the focus, the browser stays",
               [](const LauncherPass& p) { return browser_open(p) && focused_id(p) == "browse-list"; })
        .act("Tab backwards to the path field and type",
             [](const LauncherPass&) { input::key(SDLK_TAB, SDL_SCANCODE_UNKNOWN, KMOD_LSHIFT); })
        .until("the path field", [](const LauncherPass& p) { return focused_id(p) == "browse-path"; })
        .act("End (Tab selected the text), type x, then Backspace",
             [](const LauncherPass&) {
                 input::key(SDLK_END);
                 input::text("x");
                 input::key(SDLK_BACKSPACE);
                 input::key(SDLK_BACKSPACE);
             })
        .until("the field lost two characters, the folder stayed",
               [this](const LauncherPass& p) {
                   const std::string home = home_.string();
                   return p.model->browse_path == home.substr(0, home.size() - 1) && browser_open(p) &&
                          p.model->browse_rows.size() >= 4 && row_named(p, "game") >= 0;
               })
        .act("Escape on the field closes", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("closed, the focus back on the add button",
               [](const LauncherPass& p) { return !p.router->has_modal() && focused_id(p) == "btn-add"; })
        .act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_EQ(settings_.last_browse_dir, home_.string()) << "the folder shown when it closed";
    AppSettings saved;
    saved.load(*backend_.fs, ini_, nullptr);
    EXPECT_EQ(saved.last_browse_dir, home_.string());
}

// From the "add games" dialog as it opens (its path field focused), one Esc closes it and the next, on the
// library, asks before the program ends: a third Esc stays. Esc and Enter on "Выйти", then, quit, and what
// was changed just before (the theme, by T) is on file all the same.
TEST_F(BrowseModalTest, OneEscapeClosesTheBrowserTheNextAsksBeforeQuittingLosingNothing) {
    LauncherScript script;
    press_add(script)
        .until("the browser, the path field focused",
               [](const LauncherPass& p) { return browser_open(p) && focused_id(p) == "browse-path"; })
        .act("Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("closed, the library in front",
               [](const LauncherPass& p) {
                   return !p.router->has_modal() && p.router->current() == "screen-library";
               })
        .act("Escape on the library", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the question, on its leaving button",
               [](const LauncherPass& p) {
                   return p.router->has_modal() && p.router->modals().back() == "modal-confirm" &&
                          focused_id(p) == "confirm-ok";
               })
        .act("the question and its keys",
             [](const LauncherPass& p) {
                 EXPECT_EQ(p.model->confirm_title, "Выйти из Velkoran?");
                 EXPECT_EQ(p.model->confirm_label, "Выйти");
                 EXPECT_EQ(hint_label(p, "Enter"), "Выйти");
                 EXPECT_EQ(hint_label(p, "Esc"), "Отмена");
                 input::key(SDLK_ESCAPE);
             })
        .until("a third Escape closed it: the library stays",
               [](const LauncherPass& p) {
                   return !p.router->has_modal() && p.router->current() == "screen-library";
               })
        .settle("still running")
        .act("T, Escape and Enter at once", [](const LauncherPass&) {
            input::key(SDLK_t, SDL_SCANCODE_T);
            input::key(SDLK_ESCAPE);
            input::key(SDLK_RETURN);
        });
    EXPECT_FALSE(run(script).has_value());
    AppSettings saved;
    saved.load(*backend_.fs, ini_, nullptr);
    EXPECT_EQ(saved.ui_theme, 1) << "the theme changed right before the quit";
}

// Up on the first row and Down on the last folder (files follow) change nothing; Left and Right leave
// the rows for the list and move on from it.
TEST_F(BrowseModalTest, ArrowsStopAtTheRowEndsAndLeaveTheRowsSideways) {
    LauncherScript script;
    open_browser(script)
        .act("Up on the first row", [](const LauncherPass&) { input::key(SDLK_UP); })
        .settle("nothing moved")
        .act("Down twice: the last folder, then files only",
             [](const LauncherPass& p) {
                 EXPECT_EQ(focused_row(p), 0);
                 input::key(SDLK_DOWN);
                 input::key(SDLK_DOWN);
             })
        .settle("settled")
        .act("Right",
             [](const LauncherPass& p) {
                 EXPECT_EQ(focused_row(p), 1) << "files are never selected";
                 EXPECT_EQ(p.model->browse_selected, 1);
                 EXPECT_FALSE(p.model->browse_rows[2].is_dir);
                 input::key(SDLK_RIGHT);
             })
        .until("off the rows", [](const LauncherPass& p) { return focused_row(p) < 0; })
        .act("quit", [](const LauncherPass& p) {
            EXPECT_NE(focused_id(p), "") << "a control beside the list";
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
}

// Typed paths: Enter follows a folder (names with "?" or "\" are plain names here); empty text, a file,
// a missing or a 4,000-character path give the error toast and keep the listing.
TEST_F(BrowseModalTest, TypedPathsGoToFoldersOrSayWhatIsMissing) {
    fs::create_directories(home_ / "what?");
    fs::create_directories(home_ / "back\\slash");
    const std::string long_path = "/" + std::string(3999, 'x');
    struct Case {
        std::string typed;
        bool found;
    };
    const std::vector<Case> cases = {
        {(home_ / "what?").string(), true},
        {(home_ / "back\\slash").string(), true},
        {"", false},
        {(home_ / "notes.txt").string(), false},
        {(home_ / "missing").string(), false},
        {long_path, false},
        {home_.string(), true},
    };
    std::size_t next = 0;
    std::string shown = home_.string();
    bool typed = false;
    LauncherScript script(2000);
    open_browser(script).then("every typed path", [&](const LauncherPass& p) {
        // A case was typed: check it once the toast or the new folder shows.
        if (typed) {
            const Case& c = cases[next];
            const std::string expected_toast = "Папка не найдена: " + c.typed;
            if (c.found ? p.model->browse_path != c.typed : last_toast(p) != expected_toast) return false;
            if (c.found) {
                shown = c.typed;
            } else {
                EXPECT_EQ(p.model->browse_path, shown) << "the listing stays: " << c.typed.substr(0, 40);
            }
            typed = false;
            ++next;
            if (next == cases.size()) return true;
        }
        if (focused_id(p) != "browse-path") {
            input::click(p, "#browse-path");
            return false;
        }
        // Clear the field, type the case, Enter.
        retype_path_field(cases[next].typed);
        input::key(SDLK_RETURN);
        typed = true;
        return false;
    });
    script.act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_EQ(next, cases.size());
}

// The list follows a path typed a letter at a time (or pasted) to each folder it names; the field keeps
// the text, and the keys then walk the rows of that folder, Enter on a row going on from the typed path
// instead of dropping it. A text that names no folder leaves the list where it is.
TEST_F(BrowseModalTest, TheListFollowsATypedPath) {
    velkoran::test::write_fake_game(home_ / "Игры" / "Квест", "quest", "Квест");
    const std::string games = (home_ / "Игры").string();
    LauncherScript script;
    open_browser(script)
        .act("into the path field, a name typed after the shown folder",
             [](const LauncherPass& p) {
                 EXPECT_TRUE(input::click(p, "#browse-path"));
                 input::key(SDLK_END);
                 input::text("/И");
             })
        .until("half a name: the list stays",
               [&](const LauncherPass& p) {
                   return p.model->browse_path == home_.string() + "/И" && row_named(p, "aaa") >= 0;
               })
        .act("the rest of the name", [](const LauncherPass&) { input::text("гры"); })
        .until("that folder is listed, the field as typed",
               [&](const LauncherPass& p) {
                   return row_named(p, "Квест") == 0 && p.model->browse_path == games &&
                          focused_id(p) == "browse-path";
               })
        .act("Down into the rows, Enter",
             [](const LauncherPass&) {
                 input::key(SDLK_DOWN);
                 input::key(SDLK_RETURN);
             })
        .until("the row of the typed folder entered",
               [&](const LauncherPass& p) {
                   return p.model->browse_path == (home_ / "Игры" / "Квест").string();
               })
        .act("close", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// Folders with links, broken links, names that are not UTF-8 and an unreadable folder list and draw;
// a broken link is a file.
TEST_F(BrowseModalTest, OddEntriesListAndDraw) {
    fs::create_symlink(home_ / "aaa", home_ / "link-to-aaa");
    fs::create_symlink(home_ / "nowhere", home_ / "broken-link");
    fs::create_directories(home_ / "bad\xff\xfe-name");
    fs::create_directories(home_ / "locked");
    fs::permissions(home_ / "locked", fs::perms::none);
    LauncherScript script;
    open_browser(script)
        .settle("drawn")
        .act(
            "check the rows, then into the locked folder",
            [&](const LauncherPass& p) {
                const int link = row_named(p, "link-to-aaa");
                const int broken = row_named(p, "broken-link");
                ASSERT_GE(link, 0);
                ASSERT_GE(broken, 0);
                EXPECT_TRUE(p.model->browse_rows[static_cast<std::size_t>(link)].is_dir);
                EXPECT_FALSE(p.model->browse_rows[static_cast<std::size_t>(broken)].is_dir);
                // Shown as Latin-1 reads it; the row keeps the bytes.
                EXPECT_GE(row_named(p, "badÿþ-name"), 0);
                const UiElement* row = p.document->query_selector(
                    "#browse-list .browse-row[row=\"" + std::to_string(row_named(p, "locked")) + "\"]");
                ASSERT_NE(row, nullptr);
                input::move(p, row->rect().left + 20, (row->rect().top + row->rect().bottom) * 0.5f);
                input::button(p, true, row->rect().left + 20, (row->rect().top + row->rect().bottom) * 0.5f);
                input::button(p, false, row->rect().left + 20, (row->rect().top + row->rect().bottom) * 0.5f);
                input::button(p, true, row->rect().left + 20, (row->rect().top + row->rect().bottom) * 0.5f);
                input::button(p, false, row->rect().left + 20, (row->rect().top + row->rect().bottom) * 0.5f);
            })
        .until("the double click entered it",
               [&](const LauncherPass& p) { return p.model->browse_path == (home_ / "locked").string(); })
        .settle("drawn again")
        .act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    fs::permissions(home_ / "locked", fs::perms::owner_all);
}

// A game folder whose name holds a line break: its row, and the path field once the browser is in it,
// show it on one line; "Добавить" takes the folder itself, not the text shown.
TEST_F(BrowseModalTest, AFolderNameWithALineBreakIsShownOnOneLineAndAdded) {
    const fs::path folder = home_ / "two\nlines";
    velkoran::test::write_fake_game(folder, "broken", "Две строки");
    LauncherScript script;
    open_browser(script)
        .act("into the folder",
             [](const LauncherPass& p) {
                 const int row = row_named(p, "two lines");
                 ASSERT_GE(row, 0) << "the row shows the name on one line";
                 const UiElement* element = p.document->query_selector("#browse-list .browse-row[row=\"" +
                                                                       std::to_string(row) + "\"]");
                 ASSERT_NE(element, nullptr);
                 input::click(p, element);
                 input::click(p, element);
             })
        .until(
            "in it, the path on one line",
            [this](const LauncherPass& p) { return p.model->browse_path == (home_ / "two lines").string(); })
        .act("Добавить", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#browse-select")); })
        .until("added", [](const LauncherPass& p) { return !browser_open(p) && p.model->games_shown == 1; })
        .act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    const GameLibrary saved = saved_library();
    ASSERT_EQ(saved.entries.size(), 1u);
    EXPECT_EQ(saved.entries[0].candidate.game_dir, folder);
}

// "Добавить" takes the folder shown: a folder without a game and a game already in the library keep the
// browser open with the status line; a game its family knows only by its files (confidence 40, as the
// first family's demo) is a game, named after its folder: the browser closes and its tile appears.
TEST_F(BrowseModalTest, ConfirmAddsTheShownFolderOrSaysWhy) {
    registry_.add(
        std::make_unique<velkoran::test::FakeEnginePlugin>("weak", "Weak Engine", 40, "weak-game.txt"));
    velkoran::test::write_fake_game(home_ / "Моя слабая", "unknown", "Unknown game", "weak-game.txt");
    velkoran::test::write_fake_game(home_ / "known", "known", "Уже здесь");
    ASSERT_TRUE(library_.add(home_ / "known", *backend_.fs, registry_).added);
    library_.save(*backend_.fs, ini_);
    const auto into = [](const std::string& name) {
        return [name](const LauncherPass& p) {
            const UiElement* row = p.document->query_selector("#browse-list .browse-row[row=\"" +
                                                              std::to_string(row_named(p, name)) + "\"]");
            ASSERT_NE(row, nullptr);
            input::click(p, row);
            input::click(p, row);
        };
    };
    const auto up = [](const LauncherPass& p) {
        EXPECT_TRUE(browser_open(p));
        EXPECT_TRUE(input::click(p, "#browse-up"));
    };
    const auto at = [this](const fs::path& folder) {
        return [folder](const LauncherPass& p) { return p.model->browse_path == folder.string(); };
    };
    const auto confirm = [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#browse-select")); };
    LauncherScript script;
    open_browser(script)
        .act("into aaa (no game), Добавить", [](const LauncherPass&) { input::key(SDLK_RETURN); })
        .until("in aaa", at(home_ / "aaa"))
        .act("confirm", confirm)
        .until("not found",
               [](const LauncherPass& p) { return p.model->browse_status == "Игра в этой папке не найдена"; })
        .act("up", up)
        .until("HOME", at(home_))
        .act("into known", into("known"))
        .until("in known", at(home_ / "known"))
        .act("confirm", confirm)
        .until("already there",
               [](const LauncherPass& p) { return p.model->browse_status == "«Уже здесь» уже в библиотеке"; })
        .act("up", up)
        .until("HOME again", at(home_))
        .act("into the weak game's folder", into("Моя слабая"))
        .until("in it", at(home_ / "Моя слабая"))
        .act("confirm", confirm)
        .until("added", [](const LauncherPass& p) { return !browser_open(p) && p.model->games_shown == 2; })
        .act("its tile and toast, quit", [](const LauncherPass& p) {
            const GameVM* tile = nullptr;
            for (const GameVM& game : p.model->games) {
                if (game.shown && game.title == "Моя слабая" && game.glyph == "М") tile = &game;
            }
            ASSERT_NE(tile, nullptr) << "named after its folder";
            const UiElement* focused = p.document->focused();
            EXPECT_TRUE(focused != nullptr && focused->attribute_or("game-id") == tile->id)
                << "the added game's tile has the focus";
            EXPECT_EQ(last_toast(p), "Добавлена игра: Моя слабая");
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
    const GameLibrary saved = saved_library();
    ASSERT_EQ(saved.entries.size(), 2u);
    EXPECT_EQ(saved.entries[1].display_title, "Моя слабая");
    EXPECT_EQ(saved.entries[1].candidate.engine_id, "weak");
}

// A path typed or pasted into the field without Enter is what "Добавить" takes: a folder that is not
// there keeps the browser open and says so; a game folder is added.
TEST_F(BrowseModalTest, ConfirmTakesAPathTypedWithoutEnter) {
    const std::vector<std::pair<std::string, std::string>> typed = {
        {(home_ / "missing").string(), "Папка не найдена: " + (home_ / "missing").string()},
        {(home_ / "game").string(), ""},
    };
    std::size_t next = 0;
    int phase = 0;  // 0 type, 1 confirm (a later pass, as a person's click), 2 look
    LauncherScript script(2000);
    open_browser(script).then("each typed path, confirmed", [&](const LauncherPass& p) {
        if (phase == 2) {
            const std::string& status = typed[next].second;
            if (!status.empty()) {
                if (p.model->browse_status != status) return false;
                EXPECT_TRUE(browser_open(p));
            } else if (browser_open(p)) {
                return false;
            }
            phase = 0;
            if (++next == typed.size()) return true;
        }
        if (phase == 1) {
            EXPECT_TRUE(input::click(p, "#browse-select"));
            phase = 2;
            return false;
        }
        if (focused_id(p) != "browse-path") {
            input::click(p, "#browse-path");
            return false;
        }
        retype_path_field(typed[next].first);
        phase = 1;
        return false;
    });
    script.act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_EQ(next, typed.size());
    ASSERT_EQ(saved_library().entries.size(), 1u);
    EXPECT_EQ(saved_library().entries[0].candidate.game_dir, home_ / "game");
}

// With a finger, a tap on a folder row enters it at once.
TEST_F(BrowseModalTest, ATapEntersAFolder) {
    LauncherScript script;
    script.settle("the library")
        .act("tap Добавить игру",
             [](const LauncherPass& p) {
                 EXPECT_TRUE(input::tap(p, p.document->get_element_by_id("btn-add")));
             })
        .until("the browser at HOME, its rows listed",
               [this](const LauncherPass& p) {
                   return browser_open(p) && p.model->browse_path == home_.string() &&
                          row_named(p, "game") >= 0;
               })
        .act("tap the game folder",
             [](const LauncherPass& p) {
                 EXPECT_TRUE(
                     input::tap(p, p.document->query_selector("#browse-list .browse-row[row=\"" +
                                                              std::to_string(row_named(p, "game")) + "\"]")));
             })
        .until("inside it",
               [this](const LauncherPass& p) { return p.model->browse_path == (home_ / "game").string(); })
        .act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// With "Системный диалог выбора папки" on but no picker on the platform, "Добавить игру" opens the
// built-in browser instead of doing nothing.
TEST_F(BrowseModalTest, WithoutASystemPickerTheBuiltInBrowserOpens) {
    settings_.use_system_file_browser = true;
    LauncherScript script;
    script.settle("the library")
        .act("Добавить игру", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-add")); })
        .until("the browser", [](const LauncherPass& p) { return browser_open(p); })
        .act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
}

// Six games added one right after the other give six toasts close together: four are on screen at once,
// the others wait their turn, and each is shown for its whole time (none pushed out early), in the order
// they came.
TEST_F(BrowseModalTest, ToastsComingCloseTogetherAreEachShownInTurnForTheirWholeTime) {
    settings_.use_system_file_browser = true;
    ScriptedFolderPicker picker;
    picker.window = window_->window();
    picker_ = &picker;
    constexpr int kGames = 6;
    std::vector<std::string> expected;
    for (int i = 1; i <= kGames; ++i) {
        const std::string title = "Игра " + std::to_string(i);
        velkoran::test::write_fake_game(home_ / ("g" + std::to_string(i)), "game" + std::to_string(i), title);
        expected.push_back("Добавлена игра: " + title);
    }
    // Each text in the order it first showed, and the ticks it showed at, first and last (not leaving).
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> shown;
    const auto note = [&](const LauncherPass& p) {
        for (const ToastVM& toast : p.model->toasts) {
            if (!toast.shown || toast.leaving) continue;
            if (!shown.contains(toast.text)) {
                order.push_back(toast.text);
                shown[toast.text] = {p.ticks_ms, p.ticks_ms};
            }
            shown[toast.text].second = p.ticks_ms;
        }
    };
    int asked = 0;
    LauncherScript script;
    script.settle("the library")
        .then("six folders, each as soon as the one before is in the library",
              [&](const LauncherPass& p) {
                  note(p);
                  if (p.model->lib_total < asked) return false;
                  if (asked == kGames) return true;
                  picker.answer = home_ / ("g" + std::to_string(++asked));
                  EXPECT_TRUE(input::click(p, "#btn-add"));
                  return false;
              })
        .until("every toast shown and gone",
               [&](const LauncherPass& p) {
                   note(p);
                   return order.size() == expected.size() &&
                          std::none_of(p.model->toasts.begin(), p.model->toasts.end(),
                                       [](const ToastVM& toast) { return toast.shown; });
               })
        .act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_EQ(order, expected);
    for (const std::string& text : expected) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(shown.contains(text));
        // Seen at a pass at least 2.6 s after the one it first showed at, less the frame between passes.
        EXPECT_GE(shown[text].second - shown[text].first, Toasts::kShowMs - 300);
    }
}

// A picker that exists takes the path of the system dialog: fullscreen is left while it asks and
// restored after; a new game is added with its toast, an unrecognised folder and a game already there
// give toasts; the browser never opens.
TEST_F(BrowseModalTest, ASystemPickerAddsWhatItReturns) {
    settings_.use_system_file_browser = true;
    ScriptedFolderPicker picker;
    picker.window = window_->window();
    picker_ = &picker;
    SDL_SetWindowFullscreen(window_->window(), SDL_WINDOW_FULLSCREEN_DESKTOP);
    struct Step {
        fs::path folder;
        std::string toast;
    };
    const std::vector<Step> steps = {
        {home_ / "game", "Добавлена игра: Новая игра"},
        {home_ / "aaa", "В этой папке игра не опознана"},
        {home_ / "game", "«Новая игра» уже в библиотеке"},
    };
    std::size_t next = 0;
    bool asked = false;
    LauncherScript script;
    script.settle("the library").then("each answer of the picker", [&](const LauncherPass& p) {
        if (asked) {
            if (last_toast(p) != steps[next].toast) return false;
            EXPECT_FALSE(browser_open(p));
            asked = false;
            if (++next == steps.size()) return true;
        }
        picker.answer = steps[next].folder;
        EXPECT_TRUE(input::click(p, "#btn-add"));
        asked = true;
        return false;
    });
    script.act("quit", [](const LauncherPass& p) {
        EXPECT_EQ(p.model->lib_total, 1);
        input::quit();
    });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_EQ(picker.titles.size(), steps.size());
    EXPECT_EQ(picker.titles.front(), "Выберите папку с установленной игрой");
    EXPECT_EQ(picker.fullscreen_while_asked, std::vector<bool>(steps.size(), false));
    EXPECT_NE(SDL_GetWindowFlags(window_->window()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u) << "restored";
    EXPECT_TRUE(
        log_.contains(LogLevel::Warning, "launcher: no engine recognized " + (home_ / "aaa").string()));
    ASSERT_EQ(saved_library().entries.size(), 1u);
    EXPECT_EQ(fetcher_.requested, std::vector<std::string>{"newgame"}) << "its cover asked for";
}

}  // namespace
}  // namespace velkoran::gui::launcher::test
