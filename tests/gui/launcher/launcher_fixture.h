#pragma once

// The launcher on a real host window (SDL's offscreen driver): a temporary configuration folder with
// "velkoran.ini" and the covers, games of the fake engine family in temporary folders, a recording cover
// fetcher, the test clock and a script that plays the user.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/backend.h"
#include "contracts/engine_registry.h"
#include "covers/cover_store.h"
#include "gui/gui_gl_fixture.h"
#include "gui/input_mode.h"
#include "gui/launcher/launcher_app.h"
#include "gui/launcher/launcher_model.h"
#include "gui/texture_cache.h"
#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/system_backend.h"
#include "support/fake_engine_plugin.h"
#include "support/launcher_script.h"
#include "support/png_file.h"
#include "support/recording_cover_fetcher.h"
#include "support/temp_dir.h"

namespace velkoran::gui::launcher::test {

namespace fs = std::filesystem;
using velkoran::test::LauncherClock;
using velkoran::test::LauncherScript;
using velkoran::test::tab_to;
namespace input = velkoran::test::launcher_input;

// The id of the element with the focus, empty when none has it.
inline std::string focused_id(const LauncherPass& pass) {
    const UiElement* focused = pass.document->focused();
    return focused != nullptr ? focused->id() : std::string();
}

// The text of the last toast shown, empty when none is.
inline std::string last_toast(const LauncherPass& pass) {
    std::string text;
    for (const ToastVM& toast : pass.model->toasts) {
        if (toast.shown) text = toast.text;
    }
    return text;
}

// The label of the hint of the key given; empty when the bar shows no such key.
inline std::string hint_label(const LauncherPass& pass, std::string_view key) {
    for (const HintVM& hint : pass.model->hints)
        if (hint.shown && hint.key == key) return hint.label;
    return {};
}

// A controller's button pressed and let go, as SDL reports it.
inline void pad_press(SDL_GameControllerButton button) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.button = static_cast<Uint8>(button);
    event.cbutton.state = SDL_PRESSED;
    input::push(event);
    event.type = SDL_CONTROLLERBUTTONUP;
    event.cbutton.state = SDL_RELEASED;
    input::push(event);
}

class LauncherFixture : public gui::test::GuiGlTest {
  protected:
    // The launcher sizes its window to 90% of the usable area the display reports (`usable_w_`); the
    // offscreen driver keeps a window's GL surface at the size it was made with, so the window is made
    // at that size to begin with.
    void SetUp() override {
        open(window_w_, window_h_);
        if (IsSkipped() || HasFatalFailure()) return;
        registry_.add(std::make_unique<velkoran::test::FakeEnginePlugin>());
        covers_ = std::make_unique<CoverStore>(config_ / "covers");
        covers_->set_fetcher(&fetcher_);
    }

    void TearDown() override {
        covers_.reset();
        GuiGlTest::TearDown();
    }

    // A game folder of the fake family added to the library (and the file); its library id.
    std::string add_game(std::string_view folder_name, std::string_view game_id, std::string_view title) {
        const fs::path folder = dir_ / "games" / folder_name;
        velkoran::test::write_fake_game(folder, game_id, title);
        const GameLibrary::AddResult added = library_.add(folder, *backend_.fs, registry_);
        EXPECT_TRUE(added.added) << folder;
        library_.save(*backend_.fs, ini_);
        return added.id;
    }

    // A picture of one colour as the game's cover file.
    fs::path write_cover(std::string_view game_id, Color colour, int side = 64) {
        velkoran::test::RgbaImage image{side, side, {}};
        for (int i = 0; i < side * side; ++i)
            image.rgba.insert(image.rgba.end(), {colour.r, colour.g, colour.b, 255});
        const fs::path path = config_ / "covers" / (std::string(game_id) + ".png");
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(velkoran::test::write_png(path, image));
        return path;
    }

    // The library as the file holds it now.
    GameLibrary saved_library() {
        GameLibrary saved;
        saved.load(*backend_.fs, ini_);
        return saved;
    }

    const GameLibrary::Entry& entry(std::string_view library_id) {
        const GameLibrary::Entry* found = library_.find(library_id);
        EXPECT_NE(found, nullptr) << library_id;
        static const GameLibrary::Entry none;
        return found != nullptr ? *found : none;
    }

    static std::string tile(std::string_view library_id) {
        return ".tile[game-id=\"" + std::string(library_id) + "\"]";
    }

    // One run of the launcher with the script as the user.
    std::optional<GameCandidate> run(LauncherScript& script) {
        LauncherApp app(backend_);
        LauncherHooks hooks;
        clock_.install(hooks);
        hooks.measure = [this](SDL_Window* window) {
            DisplayMetrics metrics = measure_display(window);
            metrics.dpi = dpi_;
            metrics.usable_w = usable_w_;
            metrics.usable_h = usable_h_;
            if (drawable_scale_ != 1) {
                metrics.drawable_w *= drawable_scale_;
                metrics.drawable_h *= drawable_scale_;
            }
            return metrics;
        };
        hooks.folder_picker = picker_;
        hooks.open_url = open_url_;
        hooks.site = site_;
        hooks.program = program_;
        hooks.on_pass = [this, &script](const LauncherPass& pass) {
            passes_.push_back(pass);
            script.observe(pass);
            clock_.after_pass(pass);
        };
        app.set_hooks(hooks);
        app.set_input_mode(start_mode_);
        app.report_start_load(start_load_);
        std::optional<GameCandidate> result = app.run(registry_, library_, settings_, ini_, *covers_, *host_);
        chosen_id_ = app.chosen_id();
        EXPECT_TRUE(script.finished());
        return result;
    }

    // The window's pixels as the last pass left them.
    std::vector<std::uint32_t> pixels() {
        SDL_GL_GetDrawableSize(window_->window(), &width_, &height_);
        return read();
    }

    velkoran::test::TempDir dir_;
    fs::path config_ = dir_ / "config";
    fs::path ini_ = config_ / "velkoran.ini";
    Backend backend_;
    EngineRegistry registry_;
    GameLibrary library_;
    AppSettings settings_;
    velkoran::test::RecordingCoverFetcher fetcher_;
    std::unique_ptr<CoverStore> covers_;
    LauncherClock clock_;
    std::vector<LauncherPass> passes_;
    std::string chosen_id_;  // the library id of the game the last run returned
    // What the display reports: no DPI, a usable area whose 90% is a 960 by 600 window.
    int window_w_ = 960;
    int window_h_ = 600;
    float dpi_ = 0.0f;
    int usable_w_ = 1067;
    int usable_h_ = 667;
    int drawable_scale_ = 1;
    // The platform's folder picker, the link opener and the project's site, when a test sets them.
    FolderPicker* picker_ = nullptr;
    std::function<int(const char*)> open_url_;
    std::optional<std::string> site_;
    // The program's path, beside which the demo writers lie, when a test sets it.
    std::optional<fs::path> program_;
    // What loading the settings file at start did, as the launcher is told.
    SettingsFileLoad start_load_;
    // The input mode the run starts in, as the last press before it left it (InputMode).
    std::int32_t start_mode_ = InputMode::mouse;
};

// A folder picker that exists and answers what the test gives it, noting whether the window was
// fullscreen while it was asked.
struct ScriptedFolderPicker final : FolderPicker {
    std::optional<fs::path> answer;
    SDL_Window* window = nullptr;
    std::vector<bool> fullscreen_while_asked;
    std::vector<std::string> titles;
    std::optional<fs::path> pick_folder(const std::string& title) override {
        titles.push_back(title);
        if (window != nullptr)
            fullscreen_while_asked.push_back((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) !=
                                             0);
        return answer;
    }
    bool available() const override { return true; }
};

}  // namespace velkoran::gui::launcher::test
