#include "backends/graphics/window_resize.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace velkoran {

namespace {

constexpr Uint32 kFullscreenFlags = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP;
// How long a window manager under load may take to answer; the window shows a whole picture meanwhile.
constexpr Uint64 kWaitMs = 300;

// Xlib as SDL loaded it; null when SDL runs on another window system.
struct Xlib {
    using MoveResize = int (*)(Display*, Window, int, int, unsigned, unsigned);
    using ChangeAttributes = int (*)(Display*, Window, unsigned long, XSetWindowAttributes*);
    using GetAttributes = Status (*)(Display*, Window, XWindowAttributes*);
    using CreatePixmap = Pixmap (*)(Display*, Drawable, unsigned, unsigned, unsigned);
    using FreePixmap = int (*)(Display*, Pixmap);
    using CreateGc = GC (*)(Display*, Drawable, unsigned long, XGCValues*);
    using FreeGc = int (*)(Display*, GC);
    using InitImage = Status (*)(XImage*);
    using PutImage = int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);
    using Flush = int (*)(Display*);
    using GetGeometry = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*,
                                   unsigned*);
    using CreateWindow = Window (*)(Display*, Window, int, int, unsigned, unsigned, unsigned, int, unsigned,
                                    Visual*, unsigned long, XSetWindowAttributes*);
    using MapRaised = int (*)(Display*, Window);
    using DestroyWindow = int (*)(Display*, Window);
    using CopyArea = int (*)(Display*, Drawable, Drawable, GC, int, int, unsigned, unsigned, int, int);
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    using GetSelectionOwner = Window (*)(Display*, Atom);
    using TranslateCoordinates = Bool (*)(Display*, Window, Window, int, int, int*, int*, Window*);
    MoveResize move_resize = nullptr;
    ChangeAttributes change_attributes = nullptr;
    GetAttributes get_attributes = nullptr;
    CreatePixmap create_pixmap = nullptr;
    FreePixmap free_pixmap = nullptr;
    CreateGc create_gc = nullptr;
    FreeGc free_gc = nullptr;
    InitImage init_image = nullptr;
    PutImage put_image = nullptr;
    Flush flush = nullptr;
    GetGeometry get_geometry = nullptr;
    CreateWindow create_window = nullptr;
    MapRaised map_raised = nullptr;
    DestroyWindow destroy_window = nullptr;
    CopyArea copy_area = nullptr;
    InternAtom intern_atom = nullptr;
    GetSelectionOwner get_selection_owner = nullptr;
    TranslateCoordinates translate_coordinates = nullptr;

    bool pictures() const {
        return change_attributes != nullptr && get_attributes != nullptr && create_pixmap != nullptr &&
               free_pixmap != nullptr && create_gc != nullptr && free_gc != nullptr &&
               init_image != nullptr && put_image != nullptr;
    }
    bool curtains() const {
        return get_attributes != nullptr && create_pixmap != nullptr && free_pixmap != nullptr &&
               create_gc != nullptr && free_gc != nullptr && create_window != nullptr &&
               map_raised != nullptr && destroy_window != nullptr && copy_area != nullptr &&
               intern_atom != nullptr && get_selection_owner != nullptr;
    }
};

template <typename F>
void look_up(void* handle, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(handle, name));
}

const Xlib& xlib() {
    static const Xlib loaded = [] {
        Xlib x;
        // The copy SDL already holds, without loading another; its reference stays, as SDL's does.
        void* handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return x;
        look_up(handle, "XMoveResizeWindow", x.move_resize);
        look_up(handle, "XChangeWindowAttributes", x.change_attributes);
        look_up(handle, "XGetWindowAttributes", x.get_attributes);
        look_up(handle, "XCreatePixmap", x.create_pixmap);
        look_up(handle, "XFreePixmap", x.free_pixmap);
        look_up(handle, "XCreateGC", x.create_gc);
        look_up(handle, "XFreeGC", x.free_gc);
        look_up(handle, "XInitImage", x.init_image);
        look_up(handle, "XPutImage", x.put_image);
        look_up(handle, "XFlush", x.flush);
        look_up(handle, "XGetGeometry", x.get_geometry);
        look_up(handle, "XCreateWindow", x.create_window);
        look_up(handle, "XMapRaised", x.map_raised);
        look_up(handle, "XDestroyWindow", x.destroy_window);
        look_up(handle, "XCopyArea", x.copy_area);
        look_up(handle, "XInternAtom", x.intern_atom);
        look_up(handle, "XGetSelectionOwner", x.get_selection_owner);
        look_up(handle, "XTranslateCoordinates", x.translate_coordinates);
        return x;
    }();
    return loaded;
}

struct XWindowHandle {
    Display* display = nullptr;
    Window window = 0;
};

std::optional<XWindowHandle> x11_window(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return std::nullopt;
    return XWindowHandle{info.info.x11.display, info.info.x11.window};
}

// The picture becomes what the X server paints the whole window with when its size changes (its
// background, the old contents forgotten), so the change and the picture show at the same moment, however
// late the next frame comes. Only for a true-colour window of 8 bits a channel, as the picture is.
bool take_picture_as_background(const Xlib& x, const XWindowHandle& w, const WindowPicture& picture) {
    if (!x.pictures() || picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0) return false;
    XWindowAttributes attributes{};
    if (x.get_attributes(w.display, w.window, &attributes) == 0 || attributes.visual == nullptr) return false;
    const Visual& visual = *attributes.visual;
    if ((attributes.depth != 24 && attributes.depth != 32) || visual.red_mask != 0xff0000ul ||
        visual.green_mask != 0xff00ul || visual.blue_mask != 0xfful)
        return false;
    XImage image{};
    image.width = picture.width;
    image.height = picture.height;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(const_cast<std::uint32_t*>(picture.pixels));
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = attributes.depth;
    image.bytes_per_line = picture.width * 4;
    image.bits_per_pixel = 32;
    image.red_mask = visual.red_mask;
    image.green_mask = visual.green_mask;
    image.blue_mask = visual.blue_mask;
    if (x.init_image(&image) == 0) return false;
    const Pixmap pixmap =
        x.create_pixmap(w.display, w.window, static_cast<unsigned>(picture.width),
                        static_cast<unsigned>(picture.height), static_cast<unsigned>(attributes.depth));
    if (pixmap == 0) return false;
    GC gc = x.create_gc(w.display, pixmap, 0, nullptr);
    x.put_image(w.display, pixmap, gc, &image, 0, 0, 0, 0, static_cast<unsigned>(picture.width),
                static_cast<unsigned>(picture.height));
    x.free_gc(w.display, gc);
    XSetWindowAttributes changes{};
    changes.background_pixmap = pixmap;
    changes.bit_gravity = ForgetGravity;
    x.change_attributes(w.display, w.window, CWBackPixmap | CWBitGravity, &changes);
    // The window holds its own reference.
    x.free_pixmap(w.display, pixmap);
    return true;
}

// A compositing manager shows a window's changes only once they are whole; the screen's own contents are
// then not what it shows. Nor are they under a Wayland compositor, whose X server holds only its own
// windows' pictures, whatever owns the selection.
bool composited(const Xlib& x, Display* display) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') return true;
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
    const Atom selection = x.intern_atom(display, name, True);
    return selection != None && x.get_selection_owner(display, selection) != None;
}

// A window manager that moves and sizes its frame before the window inside it (Openbox does for a window's
// own request) shows, between its steps, the new frame around the window's old picture, or a part of it.
// A curtain is a still copy of what the screen shows over `area`, put above every window while the window
// manager makes the change underneath; taken away, it shows the change made. Nothing (0) where the screen
// cannot be copied so.
Window raise_curtain(const Xlib& x, Display* display, SDL_Rect area) {
    if (!x.curtains() || composited(x, display)) return 0;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes screen{};
    if (x.get_attributes(display, root, &screen) == 0) return 0;
    const int left = std::max(0, area.x);
    const int top = std::max(0, area.y);
    const int right = std::min(screen.width, area.x + area.w);
    const int bottom = std::min(screen.height, area.y + area.h);
    if (right <= left || bottom <= top) return 0;
    const auto w = static_cast<unsigned>(right - left);
    const auto h = static_cast<unsigned>(bottom - top);
    const Pixmap still = x.create_pixmap(display, root, w, h, static_cast<unsigned>(screen.depth));
    if (still == 0) return 0;
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    GC gc = x.create_gc(display, root, GCSubwindowMode, &values);
    x.copy_area(display, root, still, gc, left, top, w, h, 0, 0);
    x.free_gc(display, gc);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = still;
    const Window curtain = x.create_window(display, root, left, top, w, h, 0, CopyFromParent, InputOutput,
                                           nullptr, CWOverrideRedirect | CWBackPixmap, &attributes);
    // The curtain holds its own reference.
    x.free_pixmap(display, still);
    if (curtain != 0) x.map_raised(display, curtain);
    return curtain;
}

// Size and place in one request, the place given for the frame the window manager puts around the
// window (as SDL gives it for its own moves). False when the window is not an X11 one. When the window
// takes `picture`, `covered` (the frame's old and new places together) is curtained meanwhile: `curtain`
// is to be taken away once the window has its size.
bool move_resize_on_x11(SDL_Window* window, int frame_x, int frame_y, int width, int height,
                        std::optional<std::uint32_t> fill_rgb, const WindowPicture* picture, bool* pictured,
                        SDL_Rect covered, Window* curtain) {
    const std::optional<XWindowHandle> w = x11_window(window);
    if (!w) return false;
    const Xlib& x = xlib();
    if (x.move_resize == nullptr || x.flush == nullptr) return false;
    if (picture != nullptr && picture->width == width && picture->height == height)
        *pictured = take_picture_as_background(x, *w, *picture);
    if (!*pictured && fill_rgb && x.change_attributes != nullptr) {
        // What the window system shows where the window grows, until the next frame fills it: the colour
        // of that frame's background rather than white; what is there already stays in place.
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0xff000000u | *fill_rgb;
        attributes.bit_gravity = NorthWestGravity;
        x.change_attributes(w->display, w->window, CWBackPixel | CWBitGravity, &attributes);
    }
    // Only with the coming picture in the window: taken away, the curtain shows the window at its new size
    // with that picture (drawn by the X server the moment it is uncovered), never one not yet drawn.
    if (*pictured) *curtain = raise_curtain(x, w->display, covered);
    x.move_resize(w->display, w->window, frame_x, frame_y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    x.flush(w->display);
    return true;
}

void lower_curtain(SDL_Window* window, Window curtain) {
    const std::optional<XWindowHandle> w = x11_window(window);
    const Xlib& x = xlib();
    if (!w || x.destroy_window == nullptr || x.flush == nullptr) return;
    x.destroy_window(w->display, curtain);
    x.flush(w->display);
}

// Returns once the window has that size, and `place` (its top-left on the screen) when given, or after
// kWaitMs: a frame drawn before would be drawn at the old size, and a curtain taken away would show the
// window manager's steps still to come.
void await_window(SDL_Window* window, int width, int height, std::optional<SDL_Point> place) {
    if (window == nullptr) return;
    // The window manager answers in its own time: until then a frame would still be drawn at the old size.
    // Its answer may tell the new size before the window has it (a window manager that sizes its frame
    // first): on X11 the window itself is asked, or the frame would go in, and the window's picture give
    // way, before the change it was made for.
    const std::optional<XWindowHandle> w = x11_window(window);
    const Xlib& x = xlib();
    const auto has_size = [&] {
        int now_w = 0;
        int now_h = 0;
        SDL_GetWindowSize(window, &now_w, &now_h);
        if (now_w != width || now_h != height) return false;
        if (!w || x.get_geometry == nullptr) return true;
        Window root = 0;
        int left = 0;
        int top = 0;
        unsigned real_w = 0;
        unsigned real_h = 0;
        unsigned border = 0;
        unsigned depth = 0;
        return x.get_geometry(w->display, w->window, &root, &left, &top, &real_w, &real_h, &border, &depth) ==
                   0 ||
               (real_w == static_cast<unsigned>(width) && real_h == static_cast<unsigned>(height));
    };
    // A window manager may size the window where it stood and move it after (or the other way round): the
    // window's place on the screen is asked of the X server, not of the window manager's word.
    const auto has_place = [&] {
        if (!place || !w || x.translate_coordinates == nullptr) return true;
        int screen_x = 0;
        int screen_y = 0;
        Window child = 0;
        if (x.translate_coordinates(w->display, w->window, DefaultRootWindow(w->display), 0, 0, &screen_x,
                                    &screen_y, &child) == False)
            return true;
        return screen_x == place->x && screen_y == place->y;
    };
    const Uint64 deadline = SDL_GetTicks64() + kWaitMs;
    for (;;) {
        SDL_PumpEvents();
        if ((has_size() && has_place()) || SDL_GetTicks64() >= deadline) break;
        SDL_Delay(1);
    }
}

// `start` moved as little as needed for `length` to lie within [low, high); a length that cannot fits
// from `low`.
int within(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length));
}

}  // namespace

void keep_within_display(SDL_Window* window, int& width, int& height) {
    int limit_w = kMaxUnknownDisplaySidePx;
    int limit_h = kMaxUnknownDisplaySidePx;
    SDL_Rect usable{};
    const int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : -1;
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        int top = 0;
        int left = 0;
        int bottom = 0;
        int right = 0;
        if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
            top = left = bottom = right = 0;
        limit_w = std::max(1, usable.w - left - right);
        limit_h = std::max(1, usable.h - top - bottom);
    }
    width = std::min(width, limit_w);
    height = std::min(height, limit_h);
}

bool resize_window_about_centre(SDL_Window* window, int width, int height,
                                std::optional<std::uint32_t> fill_rgb, const WindowPicture* picture,
                                std::optional<SDL_Point> place) {
    if (window == nullptr || width <= 0 || height <= 0) return false;
    int old_w = 0;
    int old_h = 0;
    SDL_GetWindowSize(window, &old_w, &old_h);
    if (old_w == width && old_h == height) return false;
    if ((SDL_GetWindowFlags(window) & kFullscreenFlags) != 0) {
        SDL_SetWindowSize(window, width, height);
        return false;
    }
    int old_x = 0;
    int old_y = 0;
    SDL_GetWindowPosition(window, &old_x, &old_y);
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    int x = place ? place->x : old_x + (old_w - width) / 2;
    int y = place ? place->y : old_y + (old_h - height) / 2;
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        x = within(x - left, width + left + right, usable.x, usable.x + usable.w) + left;
        y = within(y - top, height + top + bottom, usable.y, usable.y + usable.h) + top;
    }
    // The frame's old place and its new one, and the new size at the old place (a window manager may size
    // the window where it stands before it moves it).
    const int covered_x = std::min(old_x, x) - left;
    const int covered_y = std::min(old_y, y) - top;
    const int covered_right = std::max({old_x + old_w, x + width, old_x + width}) + right;
    const int covered_bottom = std::max({old_y + old_h, y + height, old_y + height}) + bottom;
    const SDL_Rect covered{covered_x, covered_y, covered_right - covered_x, covered_bottom - covered_y};
    bool pictured = false;
    Window curtain = 0;
    if (!move_resize_on_x11(window, x - left, y - top, width, height, fill_rgb, picture, &pictured, covered,
                            &curtain)) {
        // Elsewhere two requests (a Wayland compositor places windows itself); SDL waits for each.
        SDL_SetWindowSize(window, width, height);
        SDL_SetWindowPosition(window, x, y);
        return false;
    }
    // SDL, asked for anything more of the window before the answer, would ask for its old size again. The
    // place the window manager chooses may differ from the one asked for (it keeps its frame on the screen
    // its own way).
    // Under a curtain the window's place counts too: taken away before the window manager moved the window
    // (it may size it first where it stood), the curtain would show the new size at the old place, and
    // what the move leaves behind there.
    await_window(window, width, height,
                 curtain != 0 ? std::optional<SDL_Point>(SDL_Point{x, y}) : std::nullopt);
    if (curtain != 0) lower_curtain(window, curtain);
    return pictured;
}

unsigned long raise_screen_curtain(SDL_Window* window) {
    if (window == nullptr) return 0;
    const std::optional<XWindowHandle> w = x11_window(window);
    const Xlib& x = xlib();
    if (!w || x.flush == nullptr) return 0;
    const Window curtain = raise_curtain(x, w->display, SDL_Rect{0, 0, 1 << 15, 1 << 15});
    x.flush(w->display);
    return curtain;
}

void lower_screen_curtain(SDL_Window* window, unsigned long curtain, int width, int height,
                          std::optional<SDL_Point> place) {
    if (window == nullptr || curtain == 0) return;
    await_window(window, width, height, place);
    lower_curtain(window, curtain);
}

bool show_picture_on_resize(SDL_Window* window, const WindowPicture& picture) {
    if (window == nullptr) return false;
    const std::optional<XWindowHandle> w = x11_window(window);
    const Xlib& x = xlib();
    if (!w || x.flush == nullptr || !take_picture_as_background(x, *w, picture)) return false;
    x.flush(w->display);
    return true;
}

bool window_takes_pictures(SDL_Window* window) {
    return window != nullptr && x11_window(window) && xlib().pictures();
}

void await_window_size(SDL_Window* window, int width, int height) {
    await_window(window, width, height, std::nullopt);
}

void settle_window_background(SDL_Window* window, std::uint32_t fill_rgb) {
    if (window == nullptr) return;
    const std::optional<XWindowHandle> w = x11_window(window);
    const Xlib& x = xlib();
    if (!w || x.change_attributes == nullptr || x.flush == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0xff000000u | fill_rgb;
    attributes.bit_gravity = NorthWestGravity;
    x.change_attributes(w->display, w->window, CWBackPixel | CWBitGravity, &attributes);
    x.flush(w->display);
}

}  // namespace velkoran
