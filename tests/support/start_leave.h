#pragma once

// A first-family game whose start the player leaves at a chosen moment of it: while its large first scene
// is translated, checked, or imported (an import that never ends). The test holds what the leave leaves
// behind, the benchmark how soon it takes effect.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/input/input_backend.h"
#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/start_notice.h"
#include "format_writers/game_folder_builder.h"
#include "support/deadline.h"
#include "support/fake_backend_bundle.h"

namespace velkoran::test {

// `head`, then `unit` `count` times, then `tail`.
inline std::string repeated_lines(std::string_view head, std::string_view unit, std::size_t count,
                                  std::string_view tail) {
    std::string text(head);
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    text += tail;
    return text;
}

// The start's first scene: its init loads level1.
inline constexpr const char* kBombInit = "import engine\n\ndef Start():\n\tengine.LoadLevel('level1', '')\n";

// A game whose first scene is large, long to translate and to check, and whose import never ends; the
// module after it is reached only by a start that went on.
inline void write_endless_start_game(GameFolderBuilder& game) {
    game.init_script(kBombInit);
    game.module("level1.py", repeated_lines("", "x = 1\n", 150'000, "while 1:\n\tpass\n"));
    game.module("level2.py", "y = 2\n");
}

// Where the start is when the player leaves.
enum class StartMoment { translating, checking, importing };

struct StartLeave {
    bool left = false;  // the start reached the moment and the player left there
    bool started = false;
    int ran = -1;
    std::chrono::steady_clock::duration after{};  // from the leave to the end of the game's run
};

// Starts the game of `dir` in `app` (on `bundle`), and leaves as its start reaches `moment`: the window
// closed, or F12. The window is polled every few milliseconds while the start runs; each poll moves its
// clock on a second, so that the start's notice is due at once. A start or run that never ends ends the
// process after a minute.
//
// The start goes on while the window is polled, and a busy machine may keep the polls away for long: a
// start the window first sees past the moment (the large scene translated already) is left there all
// the same, and so is a leave the start had gone past by the time it took it in. Either is no leave at
// the moment (`left` false): the caller starts again.
inline StartLeave leave_start_at(tamrel::Application& app, FakeBackendBundle& bundle,
                                 const std::filesystem::path& dir, StartMoment moment, bool closed) {
    using Stage = tamrel::Engine::StartStage;
    const std::filesystem::path scripts = dir / "ScriptsPy3";
    // A translation is written once its copy is: the copies of one start are put in place together at its
    // end, and till then each stands beside its output under a temporary name ("init.py.tmp-...").
    const auto written = [&scripts](const char* name) {
        std::error_code error;
        if (std::filesystem::exists(scripts / name, error)) return true;
        const std::string copy = std::string(name) + ".tmp-";
        for (std::filesystem::directory_iterator it(scripts, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (it->path().filename().string().starts_with(copy)) return true;
        }
        return false;
    };
    StartLeave leave;
    // The large scene's own check seen (one after init.py's translation was written).
    bool seen_scene_checked = false;
    bool at_moment = false;
    std::optional<bool> taken_at_moment;
    std::optional<std::chrono::steady_clock::time_point> left_at;
    // Where the start is for the moment: the large scene not yet written, and for its translation, not
    // yet checked either.
    const auto at = [&](Stage stage) {
        switch (moment) {
            case StartMoment::translating:
                return stage == Stage::translating && written("init.py") && !seen_scene_checked &&
                       !written("level1.py");
            case StartMoment::checking:
                return stage == Stage::checking && !written("level1.py");
            case StartMoment::importing:
                return stage == Stage::starting && written("level1.py");
        }
        return false;
    };
    bundle.input->on_poll = [&] {
        bundle.input->advance(1000);
        const Stage stage = app.engine().start_stage();
        if (stage == Stage::checking) seen_scene_checked = seen_scene_checked || written("init.py");
        if (left_at) {
            // The first poll after the leave was taken: the start was still where the player left it.
            if (!taken_at_moment && app.engine().leaving())
                taken_at_moment = !at_moment || moment == StartMoment::importing || at(stage);
            return;
        }
        // Past the moment: the large scene's translation was written, or for its translation, checked.
        const bool past =
            moment != StartMoment::importing &&
            (written("level1.py") || (moment == StartMoment::translating && seen_scene_checked));
        const bool now = at(stage);
        // The player leaves once the window has said what the start is doing: a leave taken at the very
        // poll that first saw the stage could end it before its line was shown.
        const std::vector<std::string>& said = bundle.graphics->toasts;
        const char* line = tamrel::StartNotice::text(stage);
        const bool told = line != nullptr && std::find(said.begin(), said.end(), line) != said.end();
        if (!past && !(now && told)) return;
        at_moment = !past;
        left_at = std::chrono::steady_clock::now();
        bundle.input->push(closed ? FakeInputBackend::quit() : FakeInputBackend::key_down(Key::F12));
    };
    run_with_deadline(std::chrono::seconds(60), [&] {
        leave.started = app.start(dir, {});
        leave.ran = app.run();
    });
    const auto ended = std::chrono::steady_clock::now();
    bundle.input->on_poll = nullptr;
    leave.left = at_moment && taken_at_moment.value_or(false);
    if (left_at) leave.after = ended - *left_at;
    return leave;
}

}  // namespace velkoran::test
