#include "backends/graphics/x_error_guard.h"

// Before Xlib's names (None) reach it.
#include "backends/graphics/sdl_graphics_backend.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "backends/graphics/own_x_server.h"
#include "platform/end_lines.h"

namespace velkoran {
namespace {

using test::display_for_cases;
using test::OwnXServer;

// The X server a test's own process started, named to the process the test starts afresh for its case.
constexpr const char* kServerForCases = "VELKORAN_TEST_X_DISPLAY";

// A window id no client of a fresh server owns (the last client's last id).
constexpr Window kNoWindow = 0x1fffffff;

// A message to a window that does not exist, left in Xlib's queue: the server refuses it (BadWindow of
// SendEvent) only once it reads it, and the answer comes back whenever the connection is next synced.
void send_to_no_window(SDL_Window* window, bool sync) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) std::_Exit(3);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = kNoWindow;
    event.xclient.message_type = XInternAtom(info.info.x11.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    XSendEvent(info.info.x11.display, kNoWindow, False, NoEventMask, &event);
    if (sync) XSync(info.info.x11.display, False);
}

// A game's window made and closed `videos` times (SDL's video started and ended each time, as the
// launcher's window and a game's are), the refused request sent in the last one.
[[noreturn]] void play_on_x(const std::string& display, int videos, bool sync) {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    for (int video = 1; video <= videos; ++video) {
        SdlGraphicsBackend graphics;
        if (!graphics.create_window("guard", 64, 64, "software")) std::_Exit(2);
        if (video == videos) send_to_no_window(graphics.window(), sync);
        graphics.destroy_window();
    }
    std::_Exit(0);
}

// An error the X server answers at any moment, the video's end included, is one line of the program's
// and the program goes on to its own exit: Xlib's handler (its "X Error of failed request" and exit 1)
// never gets it. Each case in a process of its own started afresh, under an X server of the test's own.
TEST(XErrorGuardOnX, ARefusedRequestNeverEndsTheProgram) {
    struct Case {
        const char* name;
        int videos;
        bool sync;
    };
    const Case cases[] = {
        {"answered while the video ends", 1, false},
        {"answered at once in a second video", 2, true},
        {"answered while a second video ends", 2, false},
    };
    std::optional<OwnXServer> server;
    const std::string display = display_for_cases(kServerForCases, server);
    if (display.empty()) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(play_on_x(display, c.videos, c.sync), ::testing::ExitedWithCode(0),
                    "graphics: the X server refused a request \\(error 3, request 25\\.0\\); going on");
    }
    unsetenv(kServerForCases);
}

// Another part's IO error handler, put in place before the program's.
int other_io_handler(Display*) {
    constexpr char kRan[] = "another handler ran\n";
    if (::write(STDERR_FILENO, kRan, sizeof kRan - 1) < 0) std::_Exit(7);
    return 0;
}

// A game's window whose X server ends under it (its own, started here): Xlib meets the loss at the next
// read of its events.
[[noreturn]] void lose_the_x_server(bool other_handler_first) {
    OwnXServer server;
    if (server.name().empty()) std::_Exit(2);
    setenv("DISPLAY", server.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    if (other_handler_first) XSetIOErrorHandler(other_io_handler);
    const EndLines::Scope launcher("Launcher: ends: ");
    const EndLines::Scope game("Game: the game ends: ");
    SdlGraphicsBackend graphics;
    if (!graphics.create_window("lost", 64, 64, "software")) std::_Exit(3);
    server.end();
    for (int frame = 0; frame < 1000; ++frame) {
        graphics.present();
        SDL_PumpEvents();
        ::usleep(1000);
    }
    std::_Exit(4);
}

// The X server gone (it ended, or ended the program's connection as xkill does) ends the program with its
// own lines, the game's and the launcher's end lines after the reason, and with its exit code; a handler
// another part put in place first still runs after them. Each case in a process of its own, under an X
// server of its own.
TEST(XErrorGuardOnX, ALostServerEndsTheProgramWithItsEndLines) {
    if (OwnXServer().name().empty()) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
    const std::string lines =
        "\\[ERR\\] graphics: the connection to the X server was lost \\(the server ended, or it closed the "
        "program's connection\\); the program ends\n"
        "\\[ERR\\] Game: the game ends: the connection to the X server was lost\n"
        "\\[ERR\\] Launcher: ends: the connection to the X server was lost\n";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(lose_the_x_server(false), ::testing::ExitedWithCode(XErrorGuard::kDisplayLostExitCode),
                lines + "$");
    EXPECT_EXIT(lose_the_x_server(true), ::testing::ExitedWithCode(XErrorGuard::kDisplayLostExitCode),
                lines + "another handler ran\n$");
}

}  // namespace
}  // namespace velkoran
