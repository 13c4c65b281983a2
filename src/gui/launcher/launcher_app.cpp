/*
 * Measures the first display before any window exists to size the launcher's first window and
 * predict its dp ratio, and runs one launcher session. A set measure hook replaces measuring
 * display index 0. `run` passes LauncherApp's stored state into a LauncherRun, then reads back the
 * chosen id and the input mode.
 */
#include "gui/launcher/launcher_app.h"

#include "gui/launcher/launcher_run.h"

#include <utility>

namespace velkoran::gui::launcher {

WindowSize launcher_first_window_size(std::int32_t platform_kind, const LauncherHooks& hooks) {
    const DisplayMetrics metrics = hooks.measure ? hooks.measure(nullptr) : measure_display_index(0);
    return metrics.launcher_window_size(ui_scale_limits(platform_kind));
}

float launcher_first_dp_ratio(std::int32_t platform_kind, const LauncherHooks& hooks, WindowSize size) {
    DisplayMetrics metrics = hooks.measure ? hooks.measure(nullptr) : measure_display_index(0);
    // Drawable pixels are set equal to window units for the planned size, so the ratio assumes no
    // high-density scaling.
    metrics.window_w = metrics.drawable_w = size.width;
    metrics.window_h = metrics.drawable_h = size.height;
    return metrics.dp_ratio(ui_scale_limits(platform_kind), 1.0f);
}

std::optional<GameCandidate> LauncherApp::run(const EngineRegistry& registry, GameLibrary& library,
                                              AppSettings& settings, const std::filesystem::path& ini_path,
                                              CoverStore& covers, GuiHost& host) {
    // A carry is made on first use and then shared by later runs, unless one was given through
    // set_carry.
    if (!carry_) carry_ = std::make_shared<LauncherCarry>();
    LauncherRun run(backend_, registry, library, settings, ini_path, covers, host, hooks_, *carry_);
    // std::exchange resets the stored load, so only the next run reports it.
    run.report_start_load(std::exchange(start_load_, SettingsFileLoad{}));
    if (!back_from_.empty()) run.set_back_from(back_from_);
    if (!failed_id_.empty()) run.set_failed_start(failed_id_, failed_reason_);
    run.set_input_mode(input_mode_);
    if (library_unsaved_) run.set_library_unsaved();
    std::optional<GameCandidate> chosen = run.run();
    chosen_id_ = chosen ? run.chosen_id() : std::string();
    input_mode_ = run.input_mode();
    return chosen;
}

}  // namespace velkoran::gui::launcher
