#include "backends/graphics/window_release.h"

// Before Xlib's names (None) reach them.
#include "backends/graphics/gl_host_window.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "backends/input/sdl_input_backend.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "backends/graphics/own_x_server.h"
#include "backends/graphics/x_error_guard.h"
#include "support/deadline.h"
#include "support/log_recorder.h"

namespace velkoran {
namespace {

using test::display_for_cases;
using test::OwnXServer;

// The X server a test's own process started, named to the process the test starts afresh for its case.
constexpr const char* kServerForCases = "VELKORAN_TEST_X_DISPLAY";
// Far past what a window's end takes on a loaded machine: a case still at it then never ends by itself.
constexpr unsigned kHangSeconds = 60;

// Another client of the X server destroys the window, as `xdotool windowclose` does, while a window
// manager keeps it; the program takes in what the server then said, as a game's loop does, and is asked to
// end.
void destroyed_from_outside(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) std::_Exit(3);
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr) std::_Exit(4);
    XDestroyWindow(other, info.info.x11.window);
    XSync(other, False);
    XCloseDisplay(other);
    XSync(info.info.x11.display, False);
    SDL_PumpEvents();
}

// Openbox on the test's X server, as players run one; stopped with the test.
class OwnWindowManager {
  public:
    explicit OwnWindowManager(const std::string& display) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string variable = "DISPLAY=" + display;
        char* const environment[] = {const_cast<char*>(variable.c_str()), nullptr};
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        if (posix_spawnp(&pid_, "openbox", &actions, nullptr, const_cast<char**>(argv), environment) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ <= 0) return;
        // It manages the screen once it owns the screen's manager selection.
        Display* connection = XOpenDisplay(display.c_str());
        if (connection == nullptr) return;
        const Atom selection = XInternAtom(connection, "WM_S0", False);
        running_ = test::poll_until([&] { return XGetSelectionOwner(connection, selection) != None; },
                                    std::chrono::seconds(60));
        XCloseDisplay(connection);
    }
    ~OwnWindowManager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    OwnWindowManager(const OwnWindowManager&) = delete;
    OwnWindowManager& operator=(const OwnWindowManager&) = delete;

    bool running() const { return running_; }

  private:
    pid_t pid_ = -1;
    bool running_ = false;
};

enum class Kind { software, hardware, launcher };

// Each kind of window the program makes: a game's (SDL's renderer, or OpenGL) and the launcher's.
[[noreturn]] void end_after_destroyed_from_outside(const std::string& display, Kind kind) {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    ::alarm(kHangSeconds);
    if (kind == Kind::launcher) {
        std::optional<GlHostWindow> window;
        window.emplace("launcher", 320, 200);
        if (window->window() == nullptr) std::_Exit(2);
        SDL_ShowWindow(window->window());
        destroyed_from_outside(window->window());
        window.reset();
    } else {
        SdlGraphicsBackend graphics;
        if (!graphics.create_window("game", 320, 200, kind == Kind::software ? "software" : "hardware"))
            std::_Exit(2);
        destroyed_from_outside(graphics.window());
        graphics.destroy_window();
    }
    std::_Exit(0);
}

// Runs `child` for each kind of window in a process of its own (it ends with 0 when all went well), under
// an X server and a window manager of the test's own: made here, or the one the cases' processes are given.
void in_each_window_kind(void (*child)(const std::string& display, Kind kind)) {
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"a game's window, SDL's renderer", Kind::software},
        {"a game's window, OpenGL", Kind::hardware},
        {"the launcher's window", Kind::launcher},
    };
    std::optional<OwnXServer> server;
    std::optional<OwnWindowManager> manager;
    const std::string display = display_for_cases(kServerForCases, server);
    if (display.empty()) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
    if (server) {
        manager.emplace(display);
        if (!manager->running()) {
            unsetenv(kServerForCases);
            GTEST_SKIP() << "no Openbox to manage the test's X server's windows";
        }
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(child(display, c.kind), ::testing::ExitedWithCode(0), "");
    }
    unsetenv(kServerForCases);
}

// A window another client destroyed first ends with the program, whichever kind it is: SDL's wait for its
// unmap, which never comes, is answered. Each case in a process of its own, under an X server and a window
// manager of the test's own.
TEST(WindowReleaseOnX, AWindowDestroyedFromOutsideStillEnds) {
    in_each_window_kind(end_after_destroyed_from_outside);
}

// Frames drawn into a window another client destroyed, as a game's loop draws them before it reads its
// input: every one is refused by the X server.
constexpr int kFramesIntoNothing = 400;
// The log's bound for them: the first refusal of each kind, its count at the 10th and 100th time.
constexpr int kMostRefusalLines = 12;

// The window destroyed from outside while the program draws into it: the program reads it as its window's
// close (a game's input gives its quit; the launcher's loop asks window_gone) and ends, its log bounded.
[[noreturn]] void close_after_destroyed_from_outside(const std::string& display, Kind kind) {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    ::alarm(kHangSeconds);
    test::LogRecorder log;
    const auto refusals = [&log] {
        return log.count_starting_with(LogLevel::Warning, "graphics: the X server refused");
    };
    if (kind == Kind::launcher) {
        std::optional<GlHostWindow> window;
        window.emplace("launcher", 320, 200);
        if (window->window() == nullptr) std::_Exit(2);
        SDL_ShowWindow(window->window());
        if (XErrorGuard::window_gone()) std::_Exit(5);
        destroyed_from_outside(window->window());
        for (int frame = 0; frame < kFramesIntoNothing; ++frame) {
            SDL_GL_SwapWindow(window->window());
            SDL_PumpEvents();
        }
        if (!XErrorGuard::window_gone()) std::_Exit(6);
        window.reset();
    } else {
        SdlGraphicsBackend graphics;
        if (!graphics.create_window("game", 320, 200, kind == Kind::software ? "software" : "hardware"))
            std::_Exit(2);
        SdlInputBackend input(&graphics);
        InputEvent event{};
        while (input.poll(&event)) {
            if (event.type == InputEventType::Quit) std::_Exit(5);
        }
        destroyed_from_outside(graphics.window());
        for (int frame = 0; frame < kFramesIntoNothing; ++frame) {
            graphics.clear(0xff000000u);
            graphics.present();
        }
        bool closed = false;
        while (!closed && input.poll(&event))
            closed = event.type == InputEventType::Quit;
        if (!closed) std::_Exit(6);
        // Told once: the game's loop, or the launcher's after it, reads no second close.
        while (input.poll(&event)) {
            if (event.type == InputEventType::Quit) std::_Exit(7);
        }
        graphics.destroy_window();
    }
    if (refusals() < 1) std::_Exit(8);
    if (refusals() > kMostRefusalLines) std::_Exit(9);
    if (XErrorGuard::window_gone()) std::_Exit(10);  // the window released is watched no more
    std::_Exit(0);
}

// A window another client destroyed while the program draws into it is read as closed, whichever kind it
// is, and the X server's refusal of every frame drawn into it meanwhile is a few lines of the log, not one
// a frame. Exit codes: 5 closed before it was destroyed, 6 never closed, 7 closed twice, 8 no refusal
// logged, 9 the log unbounded, 10 still gone once released.
TEST(WindowReleaseOnX, AWindowDestroyedFromOutsideIsClosedAndTheLogBounded) {
    in_each_window_kind(close_after_destroyed_from_outside);
}

}  // namespace
}  // namespace velkoran
