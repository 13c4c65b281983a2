#include "gui/launcher/launcher_app.h"

#include "gui/launcher/launcher_run.h"

namespace velkoran::gui::launcher {

std::optional<GameCandidate> LauncherApp::run(const EngineRegistry& registry, GameLibrary& library,
                                              AppSettings& settings, const std::filesystem::path& ini_path,
                                              CoverStore& covers, GuiHost& host) {
    LauncherRun run(backend_, registry, library, settings, ini_path, covers, host, hooks_);
    return run.run();
}

}  // namespace velkoran::gui::launcher
