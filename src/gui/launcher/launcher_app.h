#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "contracts/game_candidate.h"
#include "gui/display_metrics.h"
#include "library/settings_file.h"

namespace velkoran {
class FolderPicker;
struct AppSettings;
struct Backend;
class CoverStore;
class EngineRegistry;
class GameLibrary;
}  // namespace velkoran

namespace velkoran::gui {
class GuiHost;
class Router;
class UiTree;
}  // namespace velkoran::gui

namespace velkoran::gui::launcher {

class LauncherModel;
struct LauncherCarry;

// What a test sees at the end of each pass of the launcher loop.
struct LauncherPass {
    std::uint64_t index = 0;      // counts from 1
    std::uint32_t ticks_ms = 0;   // the loop's clock at the end of the pass
    std::int32_t waited_ms = -1;  // how long the pass was allowed to wait for an event; -1: it did not wait
    bool rendered = false;        // the pass drew and swapped
    bool saving = false;          // a write of the settings file is under way
    SDL_Window* window = nullptr;
    float pixel_ratio = 1.0f;  // drawable pixels per window unit: events carry window units
    UiTree* document = nullptr;
    const LauncherModel* model = nullptr;
    const Router* router = nullptr;
};

// Seams for tests; an empty function keeps the real one.
struct LauncherHooks {
    std::function<std::uint32_t()> ticks;                       // SDL_GetTicks
    std::function<int(SDL_Event*, int timeout_ms)> wait_event;  // SDL_WaitEventTimeout
    std::function<DisplayMetrics(SDL_Window*)> measure;         // measure_display
    std::function<void(const LauncherPass&)> on_pass;           // after every pass; may push SDL events
    std::function<int(const char* url)> open_url;               // SDL_OpenURL: 0 when opened
    FolderPicker* folder_picker = nullptr;                      // the platform's picker (not owned)
    std::optional<std::string> site;                            // the build's project site
    std::optional<std::filesystem::path> program;  // the program's path, beside which the demo writers lie
};

// The launcher's first window size on the display the host window opens on (the first), measured before
// the window exists. The host window is made at this size, so no frame is ever drawn into a surface the
// window manager has yet to resize.
WindowSize launcher_first_window_size(std::int32_t platform_kind, const LauncherHooks& hooks);
// The dp ratio the launcher's first frame is expected at in a window of `size` on that display. A
// high-density window tells its pixel ratio only once it exists: there the guess may be wrong.
float launcher_first_dp_ratio(std::int32_t platform_kind, const LauncherHooks& hooks, WindowSize size);

// The launcher in the host window: the game library, the game page, the settings and the folder browser,
// over the backend bundle. `run` blocks until the user picks a game to play (its candidate comes back)
// or closes the launcher (none). It saves the settings and the library itself whenever the user changes
// them. The window and the interface host outlive a run; its drawing context does not.
class LauncherApp {
  public:
    explicit LauncherApp(Backend& backend) : backend_(backend) {}

    std::optional<GameCandidate> run(const EngineRegistry& registry, GameLibrary& library,
                                     AppSettings& settings, const std::filesystem::path& ini_path,
                                     CoverStore& covers, GuiHost& host);

    void set_hooks(LauncherHooks hooks) { hooks_ = std::move(hooks); }
    // The launcher comes back from the game of that library id (played, or failed to start): the library
    // is there at once as it was, that game's tile in focus, so the keys go on from it.
    void set_back_from(std::string game_id) { back_from_ = std::move(game_id); }
    // The game played before this run did not start: the library opens with a toast naming it and why.
    void set_failed_start(std::string game_id, std::string reason) {
        failed_id_ = std::move(game_id);
        failed_reason_ = std::move(reason);
    }
    // The library id of the game `run` returned; empty when it returned none.
    const std::string& chosen_id() const { return chosen_id_; }
    // What the player used last (InputMode: mouse, touch or keys): a run starts in it and leaves the one
    // it ended in, so the launcher comes back from a game as the player left it.
    void set_input_mode(std::int32_t mode) { input_mode_ = mode; }
    std::int32_t input_mode() const { return input_mode_; }
    // What loading the settings file at start did: the run shows what the player should know of it (a
    // damaged file kept aside, a file that could not be written).
    void report_start_load(const SettingsFileLoad& load) { start_load_ = load; }
    // The library changed since it was written (a game was played): the run writes it, off the window's
    // thread, as it writes the player's own changes.
    void set_library_unsaved() { library_unsaved_ = true; }
    // What the run left for the next one of the session (the library's rows and what they were made of);
    // a run given none starts without.
    void set_carry(std::shared_ptr<LauncherCarry> carry) { carry_ = std::move(carry); }
    const std::shared_ptr<LauncherCarry>& carry() const { return carry_; }

  private:
    Backend& backend_;
    LauncherHooks hooks_;
    std::string back_from_;
    std::string failed_id_;
    std::string failed_reason_;
    std::string chosen_id_;
    std::int32_t input_mode_ = 0;
    SettingsFileLoad start_load_;
    std::shared_ptr<LauncherCarry> carry_;
    bool library_unsaved_ = false;
};

}  // namespace velkoran::gui::launcher
