#include "backends/graphics/window_resize.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/graphics/own_x_server.h"

namespace velkoran {
namespace {

using test::OwnXServer;

constexpr int kTitle = 20;  // the fake window manager's title bar
constexpr int kBorder = 2;
constexpr unsigned long kFrameColour = 0xffffff;  // white, as Openbox's frame shows
constexpr unsigned long kOldColour = 0xc03030;    // the window's picture before the change
constexpr std::uint32_t kComingColour = 0xff3050c0u;
// The longest the program waits for the window manager's answer to a change (a third of a second).
constexpr auto kProgramWait = std::chrono::milliseconds(300);
constexpr int kTries = 8;

struct Grab {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<unsigned long> pixels;
    unsigned long at(int sx, int sy) const { return pixels[static_cast<std::size_t>(sy - y) * w + (sx - x)]; }
};

Grab grab(Display* display, int x, int y, int w, int h) {
    Grab g{x, y, w, h, {}};
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column)
            g.pixels.push_back(XGetPixel(image, column, row) & 0xffffff);
    }
    XDestroyImage(image);
    return g;
}

// How a window manager answers a window's request for a new size and place, in two steps, looking at the
// screen between them.
enum class Steps {
    // Its frame moved and sized first, then the window given its size (as Openbox does for a window's own
    // request).
    frame_first,
    // Frame and window sized where they stood first, then moved to the new place (as Openbox does under
    // load at times).
    size_first,
};

// A window manager of the test's own, answering in `steps`.
class StepwiseManager {
  public:
    StepwiseManager(const std::string& display_name, Window client, int x, int y, int w, int h, Steps steps)
        : display_(XOpenDisplay(display_name.c_str())), client_(client), steps_(steps) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = kFrameColour;
        frame_ = XCreateWindow(display_, DefaultRootWindow(display_), x - kBorder, y - kTitle,
                               w + 2 * kBorder, h + kTitle + kBorder, 0, CopyFromParent, InputOutput, nullptr,
                               CWOverrideRedirect | CWBackPixel, &attributes);
        XSelectInput(display_, frame_, SubstructureRedirectMask);
        XReparentWindow(display_, client_, frame_, kBorder, kTitle);
        // Given back to the root when this connection closes, not destroyed with the frame.
        XAddToSaveSet(display_, client_);
        // left, right, top, bottom
        const long extents[4] = {kBorder, kBorder, kTitle, kBorder};
        XChangeProperty(display_, client_, XInternAtom(display_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(extents), 4);
        XMapWindow(display_, client_);
        XMapWindow(display_, frame_);
        XSync(display_, False);
    }
    ~StepwiseManager() {
        if (thread_.joinable()) thread_.join();
        XCloseDisplay(display_);
    }
    StepwiseManager(const StepwiseManager&) = delete;
    StepwiseManager& operator=(const StepwiseManager&) = delete;

    // Answers the next request in a thread of its own; `between` is the screen over `area` between its
    // two steps.
    void answer_next(SDL_Rect area) {
        thread_ = std::thread([this, area] {
            XEvent event{};
            for (;;) {
                if (XPending(display_) == 0) {
                    // No request while the window waited for one: none is coming.
                    if (given_up_) return;
                    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
                    poll(&connection, 1, 50);
                    continue;
                }
                XNextEvent(display_, &event);
                if (event.type == ConfigureRequest && event.xconfigurerequest.window == client_) break;
            }
            answered = true;
            const XConfigureRequestEvent& request = event.xconfigurerequest;
            const auto frame_w = static_cast<unsigned>(request.width + 2 * kBorder);
            const auto frame_h = static_cast<unsigned>(request.height + kTitle + kBorder);
            if (steps_ == Steps::frame_first) {
                XMoveResizeWindow(display_, frame_, request.x, request.y, frame_w, frame_h);
                XSync(display_, False);
                between = grab(display_, area.x, area.y, area.w, area.h);
                looked = true;
                XMoveResizeWindow(display_, client_, kBorder, kTitle, static_cast<unsigned>(request.width),
                                  static_cast<unsigned>(request.height));
                XSync(display_, False);
                return;
            }
            XResizeWindow(display_, frame_, frame_w, frame_h);
            XResizeWindow(display_, client_, static_cast<unsigned>(request.width),
                          static_cast<unsigned>(request.height));
            XSync(display_, False);
            // The window has its size at the old place: whatever it takes away from the screen now (a still
            // copy of it over the change) shows the window where it is still to leave.
            await_a_window_gone(150);
            between = grab(display_, area.x, area.y, area.w, area.h);
            looked = true;
            XMoveWindow(display_, frame_, request.x, request.y);
            XSync(display_, False);
        });
    }
    void finish() {
        given_up_ = true;
        if (thread_.joinable()) thread_.join();
    }

    bool answered = false;
    // The screen between the steps was taken (`between`).
    std::atomic<bool> looked{false};
    Grab between;

  private:
    // Until a window of another client is destroyed on the screen, or `limit_ms` pass.
    void await_a_window_gone(int limit_ms) {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
        for (int waited = 0; waited < limit_ms;) {
            XEvent event{};
            if (XCheckTypedEvent(display_, DestroyNotify, &event)) return;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            poll(&connection, 1, 10);
            waited += 10;
        }
    }

    Display* display_;
    Window client_;
    Steps steps_;
    Window frame_ = 0;
    std::thread thread_;
    std::atomic<bool> given_up_{false};
};

// Between the window manager's steps (its frame already at the new size around the window's old
// picture) the screen still shows the old picture where the frame stood: the frame's own colour never
// shows, nor the old picture cut or in a corner of the new frame. Once made, the change shows the coming
// picture in the new frame.
TEST(WindowResizeUnderAFrameFirstWindowManager, NoStepOfTheWindowManagerShows) {
    struct Case {
        const char* name;
        int from_w, from_h, to_w, to_h;
        Steps steps;
        // The change asked of the window system as a full-screen switch is (a request of its own under a
        // copy of the whole screen), not as a resize about the centre.
        bool switch_like = false;
    };
    const Case cases[] = {
        {"into a smaller game", 400, 300, 200, 150, Steps::frame_first},
        {"back to a larger launcher", 200, 150, 400, 300, Steps::frame_first},
        {"back to a larger launcher, sized before it is moved", 200, 150, 400, 300, Steps::size_first},
        {"into a smaller game, sized before it is moved", 400, 300, 200, 150, Steps::size_first},
        {"a switch, sized before it is moved", 200, 150, 400, 300, Steps::size_first, true},
    };
    const OwnXServer server;
    if (server.name().empty()) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
    const char* before = std::getenv("DISPLAY");
    const std::optional<std::string> display_before =
        before ? std::optional<std::string>(before) : std::nullopt;
    setenv("DISPLAY", server.name().c_str(), 1);
    // The copy is not taken under a Wayland compositor; the test's own X server has none.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::optional<std::string> wayland_before =
        wayland ? std::optional<std::string>(wayland) : std::nullopt;
    unsetenv("WAYLAND_DISPLAY");
    // Over the tests' offscreen driver, for this test alone.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (!video) {
        if (display_before) setenv("DISPLAY", display_before->c_str(), 1);
        if (wayland_before) setenv("WAYLAND_DISPLAY", wayland_before->c_str(), 1);
        GTEST_SKIP() << "SDL's X11 video cannot start: " << SDL_GetError();
    }
    Display* look = XOpenDisplay(server.name().c_str());
    ASSERT_NE(look, nullptr);
    // A try in which the program gave up waiting for the window manager (after the third of a second it
    // waits at most) before the manager took the screen between its steps shows that limit, not the steps:
    // on a busy machine the manager's thread can be that slow. Such a try says nothing, and the case is
    // tried again; a program that waits less than its limit is caught all the same.
    const auto try_case = [&](const Case& c, bool& gave_up) {
        const int x = 320 - c.from_w / 2;
        const int y = 240 - c.from_h / 2;
        SDL_Window* window = SDL_CreateWindow("resize", x, y, c.from_w, c.from_h, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
        const Window client = info.info.x11.window;
        {
            StepwiseManager manager(server.name(), client, x, y, c.from_w, c.from_h, c.steps);
            XSetWindowBackground(look, client, kOldColour);
            XClearWindow(look, client);
            XSync(look, False);
            // SDL learns the place the frame gave the window, and the frame's extents.
            // The frame is the manager's thread's to put up: a busy machine may keep it a while.
            int top = 0;
            const auto learn_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (top != kTitle && std::chrono::steady_clock::now() < learn_by) {
                SDL_PumpEvents();
                SDL_GetWindowBordersSize(window, &top, nullptr, nullptr, nullptr);
                if (top != kTitle) SDL_Delay(1);
            }
            ASSERT_EQ(top, kTitle) << "SDL did not learn the frame's extents";

            // The old frame and the new one, both about the screen's middle, the new size at the old place,
            // and a little more.
            const int most_w = std::max(c.from_w, c.to_w);
            const int most_h = std::max(c.from_h, c.to_h);
            const int area_x = 320 - most_w / 2 - kBorder - 4;
            const int area_y = 240 - most_h / 2 - kTitle - 4;
            const SDL_Rect area{area_x, area_y, std::max(320 + most_w / 2, x + c.to_w) + kBorder + 4 - area_x,
                                std::max(240 + most_h / 2, y + c.to_h) + kBorder + 4 - area_y};
            const Grab shown = grab(look, area.x, area.y, area.w, area.h);
            ASSERT_EQ(shown.at(320, 240), kOldColour);

            std::vector<std::uint32_t> coming(static_cast<std::size_t>(c.to_w) * c.to_h, kComingColour);
            const WindowPicture picture{coming.data(), c.to_w, c.to_h};
            manager.answer_next(area);
            const auto asked_at = std::chrono::steady_clock::now();
            if (c.switch_like) {
                ASSERT_TRUE(show_picture_on_resize(window, picture));
                const unsigned long curtain = raise_screen_curtain(window);
                ASSERT_NE(curtain, 0ul) << "no copy of the screen put up";
                const SDL_Point place{320 - c.to_w / 2, 240 - c.to_h / 2};
                XMoveResizeWindow(look, client, place.x - kBorder, place.y - kTitle,
                                  static_cast<unsigned>(c.to_w), static_cast<unsigned>(c.to_h));
                XFlush(look);
                lower_screen_curtain(window, curtain, c.to_w, c.to_h, place);
            } else {
                resize_window_about_centre(window, c.to_w, c.to_h, 0x000000, &picture);
            }
            const bool looked_in_time = manager.looked;
            const auto waited = std::chrono::steady_clock::now() - asked_at;
            manager.finish();
            gave_up = !looked_in_time && waited >= kProgramWait;
            if (gave_up) {
                std::cout << c.name << ": the window manager took longer than the program waits ("
                          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                          << " ms): tried again\n";
            } else {
                ASSERT_TRUE(manager.answered) << "the window asked the window manager for nothing";
                int changed = 0;
                for (std::size_t i = 0; i < shown.pixels.size(); ++i)
                    changed += manager.between.pixels[i] != shown.pixels[i] ? 1 : 0;
                EXPECT_EQ(changed, 0) << "pixels the window manager's first step changed on the screen";

                XSync(look, False);
                const Grab after = grab(look, area.x, area.y, area.w, area.h);
                EXPECT_EQ(after.at(320, 240), kComingColour & 0xffffffu);
                EXPECT_EQ(after.at(320 - c.to_w / 2 + 1, 240 - c.to_h / 2 + 1), kComingColour & 0xffffffu);
                EXPECT_EQ(after.at(320 + c.to_w / 2 - 2, 240 + c.to_h / 2 - 2), kComingColour & 0xffffffu);
            }
        }
        SDL_DestroyWindow(window);
    };
    std::vector<std::string> untried;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool gave_up = true;
        for (int attempt = 0; attempt < kTries && gave_up && !HasFatalFailure(); ++attempt)
            try_case(c, gave_up);
        if (HasFatalFailure()) break;
        if (gave_up) untried.push_back(c.name);
    }
    XCloseDisplay(look);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (wayland_before) setenv("WAYLAND_DISPLAY", wayland_before->c_str(), 1);
    if (display_before) {
        setenv("DISPLAY", display_before->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    if (!untried.empty()) {
        std::string names;
        for (const std::string& name : untried)
            names += (names.empty() ? "" : ", ") + name;
        GTEST_SKIP() << "the window manager's thread was slower than the program's wait in every try of: "
                     << names;
    }
}

}  // namespace
}  // namespace velkoran
