// "Добавить демо-игры" on the empty library, with writers beside the program that wait for the test
// before they write their games.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/launcher/demo_games.h"
#include "gui/launcher/launcher_fixture.h"
#include "support/env_guard.h"

namespace velkoran::gui::launcher::test {
namespace {

using gui::test::argb;
using gui::test::distance;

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
    // its family knows by no title; each with its cover picture, when `covers` holds one for it (by the
    // writer's name). A writer left waiting gives up after 30 s.
    void write_writers(const fs::path& bin, const std::map<std::string, fs::path>& covers = {}) {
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
            const auto cover = covers.find(writer.name);
            std::ofstream(bin / writer.name)
                << "#!/bin/sh\necho run >> \"$0.runs\"\nn=0\nwhile [ ! -e '" << gate_.string()
                << "' ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done\nmkdir -p \"$1\" && "
                << writer.write
                << (cover == covers.end() ? std::string()
                                          : " && cp '" + cover->second.string() + "' \"$1/cover.png\"")
                << "\n";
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

// Each demo wears the cover its writer painted, its own: the Vorlenk demo, whose files are a real game's,
// not the cover of that game (which the player's covers folder holds here), and the two demos not one
// letter. The covers stay theirs when the launcher comes again.
TEST_F(DemoButton, EachDemoWearsItsOwnCover) {
    const Color vrlenk_colour{200, 40, 40};
    const Color tamrel_colour{40, 40, 200};
    const Color real_game_colour{40, 200, 40};
    const fs::path pictures = dir_ / "pictures";
    fs::create_directories(pictures);
    const auto picture = [&](const char* name, Color colour) {
        velkoran::test::RgbaImage image{48, 64, {}};
        for (int i = 0; i < 48 * 64; ++i)
            image.rgba.insert(image.rgba.end(), {colour.r, colour.g, colour.b, 255});
        EXPECT_TRUE(velkoran::test::write_png(pictures / name, image));
        return pictures / name;
    };
    write_writers(dir_ / "bin", {{"velkoran-vrlenk-demo", picture("vrlenk.png", vrlenk_colour)},
                                 {"velkoran-tamrel-demo", picture("tamrel.png", tamrel_colour)}});
    write_cover("vrlenk1", real_game_colour);
    open_gate();
    velkoran::test::EnvGuard data("XDG_DATA_HOME", (dir_ / "data").string());
    // The colour in the middle of each demo's tile, by title.
    const auto tile_colours = [this](const LauncherPass& p) {
        std::map<std::string, std::uint32_t> colours;
        const std::vector<std::uint32_t> shown = pixels();
        for (const GameVM& game : p.model->games) {
            const UiElement* cover = p.document->query_selector(tile(game.id) + " .tile-cover");
            if (cover == nullptr) continue;
            const int x = static_cast<int>((cover->rect().left + cover->rect().right) * 0.5f);
            const int y = static_cast<int>(cover->rect().top + cover->rect().height() * 0.3f);
            colours[game.title] = shown[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                        static_cast<std::size_t>(x)];
        }
        return colours;
    };
    const auto wear_their_own = [&](const LauncherPass& p) {
        const std::map<std::string, std::uint32_t> colours = tile_colours(p);
        const auto near = [&colours](const char* title, Color colour) {
            const auto found = colours.find(title);
            return found != colours.end() && distance(found->second, argb(colour)) <= 2;
        };
        return near("Демо Vorlenk: колокол", vrlenk_colour) &&
               near("Демо Tamrel: комната деда", tamrel_colour);
    };
    LauncherScript script(3000);
    script.settle("the empty library")
        .act("Добавить демо-игры",
             [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#empty-demos")); })
        .until("both games in the library, each in its own cover", [&](const LauncherPass& p) {
            if (p.model->games.size() != 2 || p.model->demos_writing) return false;
            if (!wear_their_own(p)) return false;
            input::quit();
            return true;
        });
    EXPECT_FALSE(run(script).has_value());

    LauncherScript again(3000);
    again.until("back: the same covers", [&](const LauncherPass& p) {
        if (!wear_their_own(p)) return false;
        input::quit();
        return true;
    });
    EXPECT_FALSE(run(again).has_value());
}

}  // namespace
}  // namespace velkoran::gui::launcher::test
