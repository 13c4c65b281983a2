// The demo game that `tamrel-demo` writes, measured as a player runs it, each figure beside its reference
// in the same run:
// - translating its four scripts on the first start, and again when they are up to date;
// - the start to the first presented frame, translation excluded, directly and as the launcher starts it,
//   beside a bare window's first present with the same renderer (target: under 200 ms);
// - one frame of the busiest scene (the room while the grandfather speaks: his talking, the subtitle,
//   the lit lamp, the clock timer, the hero, the cursor and the toolbar), the application's update and
//   compose, beside the compose alone of the same frame right after it; medians over the frames of the
//   pair and of their difference (the update's share), so a frame the machine slowed down by other work
//   does not tip the comparison;
// - the peak resident memory over a playthrough (walk, lamp, dialog, door, save, load), beside the
//   process's resident memory before the game starts and with a bare window of the same renderer open
//   (target: under 150 MB).
// The game runs on the offscreen video driver and the dummy audio driver.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/render/background_layer.h"
#include "engines/tamrel/render/frame_compositor.h"
#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/text_object.h"
#include "format_writers/tamrel_demo_game.h"
#include "headless_main.h"
#include "support/fake_frame_hook.h"
#include "support/script_output.h"
#include "support/sdl_events.h"
#include "support/temp_dir.h"
#include "tamrel_first_present.h"

namespace {

namespace fs = std::filesystem;
namespace demo = velkoran::test::tamrel_demo;
using Clock = std::chrono::steady_clock;

// Frames of the speech measured; it lasts 1.5 s.
constexpr std::size_t kSpeechFrames = 200;
constexpr auto kStepDeadline = std::chrono::seconds(10);

const fs::path& game_dir() {
    static velkoran::test::TempDir dir("velkoran-demo-bench");
    static const fs::path game = [] {
        const fs::path path = dir.path() / "demo";
        std::string error;
        if (!demo::write_demo_game(path, &error)) std::abort();
        return path;
    }();
    return game;
}

// With the compile check the interpreter starts, as on a first start.
void translate(bool force) {
    tamrel::PythonScriptCompiler compiler;
    const tamrel::ScriptTranslator::SyncReport report =
        tamrel::ScriptTranslator::sync(game_dir(), {}, force, force ? &compiler : nullptr);
    if (!report.ok || report.failed != 0) std::abort();
}

// The application whose game is being played, whose scripts' printed text the steps look at.
tamrel::Application* g_playing = nullptr;

bool printed(const std::string& mark) {
    return g_playing != nullptr &&
           velkoran::test::script_output(g_playing->engine()).find(mark) != std::string::npos;
}

// Resident memory of this process from /proc/self/status ("VmRSS" now, "VmHWM" its peak); 0 when it
// cannot be read.
std::uint64_t status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
    return 0;
}

// Starts the peak over from the resident memory now.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

// A step of a playthrough: what the player does, and what shows it done.
struct Step {
    std::function<void()> act;
    std::function<bool()> done;
};

// The demo run by its application with a hook that takes the steps in turn, each within its deadline, and
// then leaves. `on_frame` sees every frame from the first on, between the compose and the present; `at_loop`
// the start of every turn of the loop. False when a step did not happen or the game did not start.
struct Playthrough {
    std::function<void(tamrel::Application&)> on_frame;
    std::function<void()> at_loop;
};

bool play(tamrel::Application& app, velkoran::Backend& backend,
          const std::function<std::vector<Step>(SDL_Window*)>& make_steps, const Playthrough& hooks = {}) {
    velkoran::CliOptions options;
    options.renderer = "software";
    velkoran::test::FakeFrameHook hook;
    std::vector<Step> steps;
    std::size_t index = 0;
    bool acted = false;
    bool failed = false;
    Clock::time_point step_start;
    hook.on_leave_query = [&] {
        if (hooks.at_loop) hooks.at_loop();
        if (hook.renders == 0 || hook.leave) return;
        if (steps.empty())
            steps = make_steps(dynamic_cast<velkoran::SdlGraphicsBackend&>(*backend.graphics).window());
        if (index == steps.size()) {
            hook.leave = true;
            return;
        }
        if (!acted) {
            if (steps[index].act) steps[index].act();
            acted = true;
            step_start = Clock::now();
        } else if (steps[index].done()) {
            ++index;
            acted = false;
        } else if (Clock::now() - step_start > kStepDeadline) {
            failed = true;
            hook.leave = true;
        }
    };
    hook.on_render = [&](velkoran::GraphicsBackend&) {
        if (hooks.on_frame) hooks.on_frame(app);
    };
    app.set_frame_hook(&hook);
    g_playing = &app;
    const bool started = app.init(game_dir(), options);
    if (started) {
        app.run();
        app.shutdown();
    }
    g_playing = nullptr;
    if (!started) return false;
    return !failed && index == steps.size();
}

bool answers_shown(tamrel::Application& app) {
    const tamrel::StableObject* dialog = app.engine().scene_registry().texts.dialog_object();
    return dialog != nullptr && dialog->line_count >= 2;
}

bool level_started(tamrel::Application& app) {
    return app.engine().scene_host().current_level_name() == "level1";
}

void BM_TranslateDemoScripts(benchmark::State& state) {
    game_dir();
    const bool first = state.range(0) == 0;
    for (auto _ : state)
        translate(first);
    state.SetLabel(first ? "first start" : "up to date");
}

void BM_BareWindowFirstPresent(benchmark::State& state) {
    velkoran::bench::bare_window_first_present(state);
}

void BM_DemoStartToFirstPresent(benchmark::State& state) {
    translate(false);
    velkoran::bench::game_start_to_first_present(state, game_dir());
}

// The same, started as the launcher starts it: beside its window, its script process started ahead.
void BM_DemoStartFromTheLauncherToFirstPresent(benchmark::State& state) {
    translate(false);
    velkoran::bench::game_start_to_first_present(state, game_dir(),
                                                 velkoran::bench::GameStart::as_the_launcher);
}

// Seconds per frame while the grandfather speaks: the update and compose of the application, and the
// compose alone of the same draw list over the same background.
struct SpeechFrames {
    std::vector<double> whole_s;
    std::vector<double> compose_s;
    bool ok = false;
};

const SpeechFrames& speech_frames() {
    static const SpeechFrames frames = [] {
        SpeechFrames out;
        translate(false);
        velkoran::Backend backend;
        tamrel::Application app(backend);
        tamrel::BackgroundLayer background;
        tamrel::FrameCompositor compositor;
        std::vector<tamrel::DrawEntry> copy;
        bool speaking = false;
        Clock::time_point turn_start;
        const auto steps = [&](SDL_Window* window) {
            return std::vector<Step>{
                {nullptr, [&] { return level_started(app); }},
                {[&, window] { velkoran::test::sdl::push_click(window, demo::kLampX, demo::kLampY); },
                 [] { return printed("demo: lamp 1"); }},
                {[&, window] {
                     velkoran::test::sdl::push_click(window, demo::kGrandpaX, demo::kGrandpaY);
                     speaking = true;
                 },
                 [&] { return out.whole_s.size() >= kSpeechFrames || answers_shown(app); }},
            };
        };
        Playthrough hooks;
        hooks.at_loop = [&] { turn_start = Clock::now(); };
        hooks.on_frame = [&](tamrel::Application& running) {
            if (!speaking || answers_shown(running) || out.whole_s.size() >= kSpeechFrames) return;
            out.whole_s.push_back(std::chrono::duration<double>(Clock::now() - turn_start).count());
            tamrel::SceneRegistry& registry = running.engine().scene_registry();
            if (background.width() == 0) {
                background.set_rgb565_parity(running.config().rgb565_parity);
                background.upload(registry.background);
                compositor.set_rgb565_parity(running.config().rgb565_parity);
            }
            compositor.set_graphics(&*backend.graphics);
            copy.assign(registry.published_draw_list.begin(), registry.published_draw_list.end());
            const Clock::time_point start = Clock::now();
            compositor.compose(&background, copy, registry.camera.scroll_x, registry.camera.scroll_y,
                               registry.camera.gamma);
            out.compose_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
        out.ok = play(app, backend, steps, hooks) && !out.whole_s.empty();
        return out;
    }();
    return frames;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void BM_DemoSpeechFrame(benchmark::State& state) {
    const SpeechFrames& frames = speech_frames();
    if (!frames.ok || frames.whole_s.empty() || frames.compose_s.size() != frames.whole_s.size()) {
        state.SkipWithError("the speech was not reached");
        for (auto _ : state) {
        }
        return;
    }
    std::vector<double> update_s;
    std::vector<double> ratio;
    for (std::size_t i = 0; i < frames.whole_s.size(); ++i) {
        update_s.push_back(frames.whole_s[i] - frames.compose_s[i]);
        if (frames.compose_s[i] > 0.0) ratio.push_back(frames.whole_s[i] / frames.compose_s[i]);
    }
    const double whole = median_of(frames.whole_s);
    for (auto _ : state)
        state.SetIterationTime(whole);
    state.counters["frames"] = static_cast<double>(frames.whole_s.size());
    state.counters["whole_us"] = whole * 1e6;
    state.counters["compose_us"] = median_of(frames.compose_s) * 1e6;
    state.counters["update_us"] = median_of(update_s) * 1e6;
    state.counters["whole_per_compose"] = ratio.empty() ? 0.0 : median_of(ratio);
    state.SetLabel("update and compose, medians");
}

// The peak of the resident memory while the demo is played through, beside the memory before it starts.
void BM_DemoPlaythroughPeakMemory(benchmark::State& state) {
    translate(false);
    for (auto _ : state) {
        const std::uint64_t before_kb = status_kb("VmRSS");
        // What a bare window of the same renderer holds (the video driver's libraries stay loaded).
        std::uint64_t window_kb = 0;
        {
            velkoran::Backend bare;
            if (bare.graphics->create_window("bench", 800, 600, "software")) {
                bare.graphics->clear(velkoran::color_word(0, 0, 0));
                bare.graphics->present();
                window_kb = status_kb("VmRSS");
                bare.graphics->destroy_window();
            }
        }
        if (before_kb == 0 || window_kb == 0 || !reset_peak()) {
            state.SkipWithError("no window, /proc/self/status or clear_refs");
            break;
        }
        velkoran::Backend backend;
        tamrel::Application app(backend);
        const auto steps = [&](SDL_Window* window) {
            using velkoran::test::sdl::push_click;
            using velkoran::test::sdl::push_key;
            return std::vector<Step>{
                {nullptr, [&] { return level_started(app); }},
                {[window] { push_click(window, 600, 520); }, [] { return printed("demo: arrived"); }},
                {[window] { push_click(window, demo::kLampX, demo::kLampY); },
                 [] { return printed("demo: lamp 1"); }},
                {[window] { push_click(window, demo::kGrandpaX, demo::kGrandpaY); },
                 [&] { return answers_shown(app); }},
                // The lower line of the two, at the bottom of the box that grows upwards from y 580.
                {[window] { push_click(window, 200, 568); }, [] { return printed("demo: answered"); }},
                {[window] { push_click(window, demo::kDoorX, demo::kDoorY); },
                 [] { return printed("demo: meadow"); }},
                {[] { push_key(SDLK_s); }, [] { return printed("demo: saved"); }},
                {[] { push_key(SDLK_l); }, [] { return printed("demo: loaded"); }},
            };
        };
        if (!play(app, backend, steps)) {
            state.SkipWithError("the playthrough stopped early");
            break;
        }
        const std::uint64_t peak_kb = status_kb("VmHWM");
        state.counters["before_MB"] = static_cast<double>(before_kb) / 1024.0;
        state.counters["bare_window_MB"] = static_cast<double>(window_kb) / 1024.0;
        state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
        state.counters["game_MB"] = static_cast<double>(peak_kb - std::min(peak_kb, before_kb)) / 1024.0;
    }
}

BENCHMARK(BM_TranslateDemoScripts)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoPlaythroughPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWindowFirstPresent)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoStartToFirstPresent)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoStartFromTheLauncherToFirstPresent)
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoSpeechFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return velkoran::bench::run_headless_benchmarks(argc, argv);
}
