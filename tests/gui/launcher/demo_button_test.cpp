// "Добавить демо-игры" on the empty library, with writers beside the program that wait for the test
// before they write their games.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/launcher/demo_games.h"
#include "gui/launcher/launcher_fixture.h"
#include "support/env_guard.h"

namespace velkoran::gui::launcher::test {
namespace {

// A family that finds its files but knows no game's title, as the Tamrel family knows the demo's.
constexpr const char* kUntitledMarker = "untitled-game.txt";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DemoButton : public LauncherFixture {
  protected:
    void SetUp() override {
        LauncherFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        registry_.add(std::make_unique<velkoran::test::FakeEnginePlugin>("untitled", "Untitled Engine", 40,
                                                                         kUntitledMarker));
    }

    // The two writers beside `program_`, each noting its runs and waiting for the gate before it writes:
    // the Vorlenk demo's as the family's first game (a title its family knows), the Tamrel demo's as files
    // its family knows by no title. A writer left waiting gives up after 30 s.
    void write_writers(const fs::path& bin) {
        fs::create_directories(bin);
        const struct {
            const char* name;
            std::string write;
        } writers[] = {
            {"velkoran-vrlenk-demo", std::string("printf 'vrlenk1\\nВорленк: Дело о ветре\\n' > \"$1/") +
                                         velkoran::test::kFakeGameFile + "\""},
            {"velkoran-tamrel-demo",
             std::string("printf 'unknown\\nUnknown game\\n' > \"$1/") + kUntitledMarker + "\""},
        };
        for (const auto& writer : writers) {
            std::ofstream(bin / writer.name)
                << "#!/bin/sh\necho run >> \"$0.runs\"\nn=0\nwhile [ ! -e '" << gate_.string()
                << "' ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done\nmkdir -p \"$1\" && "
                << writer.write << "\n";
            fs::permissions(bin / writer.name, fs::perms::owner_all);
        }
        program_ = bin / "velkoran";
    }

    void open_gate() { std::ofstream(gate_) << "go\n"; }

    fs::path gate_ = dir_ / "gate";
};

// While the writers work, the button says so and presses nothing, by the keys, a controller or the
// mouse: the focus stays on it, the bar names no Enter (A) for it, and each writer runs once. Once they
// are done, both games are in the library, each by its one name (the Tamrel demo's is the one its folder
// gets when added by hand), and the keys go on from a game's tile.
TEST_F(DemoButton, WhileTheDemosAreWrittenTheButtonIsBusyAndPressesNothingMore) {
    struct Case {
        const char* name;
        std::int32_t mode;
        const char* confirm;  // the bar's key that presses
    };
    const Case cases[] = {
        {"keys", InputMode::keys, "Enter"},
        {"pad", InputMode::pad, "A"},
        {"mouse", InputMode::mouse, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir_ / c.name;
        fs::remove(gate_);
        library_ = GameLibrary{};
        ini_ = root / "velkoran.ini";
        write_writers(root / "bin");
        velkoran::test::EnvGuard data("XDG_DATA_HOME", (root / "data").string());
        start_mode_ = c.mode;
        const auto press = [&c](const LauncherPass& p) {
            if (c.mode == InputMode::keys) {
                input::key(SDLK_RETURN);
            } else if (c.mode == InputMode::pad) {
                pad_press(SDL_CONTROLLER_BUTTON_A);
            } else {
                EXPECT_TRUE(input::click(p, "#empty-demos"));
            }
        };
        const auto busy = [](const LauncherPass& p) {
            const UiElement* button = p.document->get_element_by_id("empty-demos");
            return button != nullptr && button->has_class("disabled") && p.model->demos_writing;
        };
        LauncherScript script(3000);
        script.settle("the empty library")
            .then("to the demo button",
                  [&c](const LauncherPass& p) {
                      if (c.mode == InputMode::mouse || focused_id(p) == "empty-demos") return true;
                      if (c.mode == InputMode::pad) {
                          pad_press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
                      } else {
                          input::key(SDLK_DOWN);
                      }
                      return false;
                  })
            .act("press it", press)
            .until("busy", busy)
            .settle("drawn")
            .act("the focus stays, nothing to press; press again",
                 [&](const LauncherPass& p) {
                     if (c.mode != InputMode::mouse) {
                         EXPECT_EQ(focused_id(p), "empty-demos");
                         EXPECT_EQ(hint_label(p, c.confirm), "");
                     }
                     press(p);
                 })
            .settle("pressed again")
            .act("still busy; once more",
                 [&](const LauncherPass& p) {
                     EXPECT_TRUE(busy(p));
                     press(p);
                 })
            .settle("pressed once more")
            .act("let the writers write",
                 [&](const LauncherPass& p) {
                     EXPECT_TRUE(busy(p));
                     open_gate();
                 })
            .until(
                "both games in the library, the button done",
                [](const LauncherPass& p) { return p.model->games.size() == 2 && !p.model->demos_writing; })
            .settle("drawn")
            .act("look, close", [&](const LauncherPass& p) {
                std::set<std::string> titles;
                for (const GameVM& game : p.model->games)
                    titles.insert(game.title);
                EXPECT_EQ(titles,
                          (std::set<std::string>{"Демо Vorlenk: колокол", "Демо Tamrel: комната деда"}));
                // One toast names both games, so neither's news is pushed aside by the other's.
                std::vector<std::string> added;
                for (const ToastVM& toast : p.model->toasts)
                    if (toast.text.starts_with("Добавлен")) added.push_back(toast.text);
                EXPECT_EQ(added, (std::vector<std::string>{
                                     "Добавлены игры: Демо Vorlenk: колокол, Демо Tamrel: комната деда"}));
                if (c.mode != InputMode::mouse) {
                    const UiElement* focused = p.document->focused();
                    ASSERT_NE(focused, nullptr);
                    EXPECT_TRUE(focused->has_class("tile") && focused->is_visible(true)) << focused->id();
                }
                input::quit();
            });
        EXPECT_FALSE(run(script).has_value());
        open_gate();
        for (const char* runs : {"velkoran-vrlenk-demo.runs", "velkoran-tamrel-demo.runs"})
            EXPECT_EQ(read_text(root / "bin" / runs), "run\n") << runs << " ran once";

        // The Tamrel demo's folder added by hand gets the name the button gave it.
        const fs::path folder = demo_games_folder(backend_.system->saves_dir()) / kDemoGames[1].folder;
        const std::vector<GameCandidate> found = registry_.detect(folder, *backend_.fs);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(GameLibrary::title_for(found.front()), kDemoGames[1].title);
    }
}

}  // namespace
}  // namespace velkoran::gui::launcher::test
