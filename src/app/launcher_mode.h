#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gui/launcher/launcher_app.h"

namespace velkoran {

struct Backend;
class EngineRegistry;

// Seams for tests; the program runs with the defaults.
struct LauncherModeHooks {
    gui::launcher::LauncherHooks launcher;  // handed to every launcher run; its `site` also names the catalog
};

// The games catalog address: the environment's value when it is not empty, else the project site's
// "/api/v1/games.json"; empty when neither is set (no catalog, covers only from the covers folder).
std::string games_catalog_url(std::string_view env_value, std::string_view site);

// After a game: unloads the plugins only games use (FFmpeg's video and sound decoders, the text
// rasterizer, libtiff) with the libraries they brought; the next game loads them again. True when every
// one of them is let go; one that something still holds stays, with a debug line.
bool let_go_of_game_plugins();

// Launcher mode: one shared window for the launcher, the pause menu and the games, looping between the
// launcher and the game the user picks until the launcher is closed or the pause menu's "Выход" is chosen.
// Returns the process exit code: 1 when the window or the interface host cannot be made, else 0.
int run_launcher_mode(EngineRegistry& registry, Backend& backend, const LauncherModeHooks& hooks = {});

}  // namespace velkoran
