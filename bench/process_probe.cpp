// Preloaded (LD_PRELOAD) into a fresh process by process_start_bench: it notes when `main` is entered and
// how many shared objects are loaded by then, when the first frame is shown (the first return from
// SDL_GL_SwapWindow, SDL_RenderPresent or SDL_UpdateWindowSurfaceRects) and, when asked, when the first
// picture is shown (the first frame whose content is not one uniform colour), and, following a plan, types
// keys, notes the resident memory and ends the process, writing what it saw to a report file. It changes
// nothing else.
//
// VELKORAN_PROBE_REPORT: the report file, one "name value" line per figure.
// VELKORAN_PROBE_PLAN: steps "ms:action" apart by ';', ms counted from the first frame, in time order.
//   Actions: "exit" (report and end the process at once), "exit-at-picture" (end the process at the first
//   picture, at once when it has been shown), "mark" (note the frames shown and the CPU time used since
//   the first frame), "rss" (note the resident memory), "key=NAME" (an SDL key name, pressed and
//   released; when, and when the next frame was shown, are noted as key_NAME_ns and key_NAME_frame_ns),
//   "quit" (the window is closed, as by its close button), "term" (note the time as "term_ns" and send the
//   process SIGTERM, as a session's end does; the process then ends on its own), "click=X,Y" (the left
//   button pressed and released at X, Y thousandths of the window's width and height), "pad=BUTTON" (an
//   SDL_GameControllerButton of the program's first virtual controller, tools/virtual-pad's, pressed 30 to
//   46 ms later from a thread of the probe's, while the program sleeps in its wait, and released 200 ms
//   after: when, and when the next frame was shown, are noted as pad_ns and pad_frame_ns). A process whose
//   plan is empty ends at its first frame.
//
// Pictures are looked for only when the plan holds "exit-at-picture", in every frame until one is found:
// before the real swap or present, eight rows spread over the frame are read back and compared. The
// rendering of the frame is finished first (work the swap does anyway); the read and the comparison are
// the probe's own cost, taken out of the times noted and reported as "picture_check_ns".
#include <SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Step {
    std::int64_t at_ms = 0;
    std::string action;
};

struct Probe {
    std::vector<Step> plan;
    std::size_t next = 0;
    std::string report;
    std::int64_t first_frame_ns = 0;
    bool look_for_picture = false;
    bool exit_at_picture = false;
    std::int64_t first_picture_ns = 0;
    std::int64_t check_ns = 0;  // the probe's own time spent looking for the picture so far
    std::uint64_t frames = 0;
    std::int64_t cpu_at_first_ns = 0;
    int rss_notes = 0;
    int marks = 0;
    bool in_step = false;
    std::string key_awaiting_frame;  // the last key pressed whose next frame is still to be noted
    std::atomic<std::int64_t> pad_pressed_ns{0};  // set by the probe's thread once it pressed
    bool pad_noted = false;
    SDL_Window* window = nullptr;    // the window last shown
};

Probe& probe() {
    static Probe instance;
    return instance;
}

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// User and system time of every thread of the process (the GL driver's threads included).
std::int64_t process_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t status_kb(const char* field) {
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return 0;
    char line[256];
    std::int64_t value = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtoll(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

void note(const std::string& name, std::int64_t value) {
    if (probe().report.empty()) return;
    FILE* file = std::fopen(probe().report.c_str(), "a");
    if (file == nullptr) return;
    std::fprintf(file, "%s %lld\n", name.c_str(), static_cast<long long>(value));
    std::fclose(file);
}

template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The program's SDL functions the probe calls, looked up at main: a lookup takes the C library's loader
// lock, which a library loading on another thread of the program holds for its whole load, and the
// probe must not wait where the program itself does not.
constexpr const char* kSdlFunctions[] = {
    "SDL_GL_GetDrawableSize",    "SDL_GL_GetProcAddress",  "SDL_GL_SwapWindow",    "SDL_GetKeyFromName",
    "SDL_GetRendererOutputSize", "SDL_GetScancodeFromKey", "SDL_PollEvent",        "SDL_PushEvent",
    "SDL_RenderPresent",         "SDL_RenderReadPixels",   "SDL_WaitEventTimeout", "SDL_GetWindowSize",
    "SDL_RenderGetWindow",       "SDL_GetWindowID",        "SDL_LockJoysticks",    "SDL_UnlockJoysticks",
    "SDL_NumJoysticks",          "SDL_JoystickIsVirtual",  "SDL_JoystickFromInstanceID",
    "SDL_JoystickGetDeviceInstanceID", "SDL_JoystickSetVirtualButton"};
void* g_sdl_functions[std::size(kSdlFunctions)] = {};

// SDL_UpdateWindowSurfaceRects, looked up with them.
void* g_update_window_surface_rects = nullptr;

void look_up_sdl_functions() {
    for (std::size_t i = 0; i < std::size(kSdlFunctions); ++i)
        g_sdl_functions[i] = dlsym(RTLD_NEXT, kSdlFunctions[i]);
    g_update_window_surface_rects = dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects");
}

void* sdl_function(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kSdlFunctions); ++i)
        if (name == kSdlFunctions[i]) return g_sdl_functions[i];
    return nullptr;
}

void read_plan() {
    Probe& p = probe();
    if (const char* report = std::getenv("VELKORAN_PROBE_REPORT")) p.report = report;
    const char* text = std::getenv("VELKORAN_PROBE_PLAN");
    std::string plan = text != nullptr ? text : "";
    std::size_t start = 0;
    while (start < plan.size()) {
        std::size_t end = plan.find(';', start);
        if (end == std::string::npos) end = plan.size();
        const std::string step = plan.substr(start, end - start);
        const std::size_t colon = step.find(':');
        if (colon != std::string::npos)
            p.plan.push_back({std::strtoll(step.c_str(), nullptr, 10), step.substr(colon + 1)});
        start = end + 1;
    }
    if (p.plan.empty()) p.plan.push_back({0, "exit"});
    for (const Step& step : p.plan)
        p.look_for_picture = p.look_for_picture || step.action == "exit-at-picture";
}

void report_and_exit(std::int64_t since_ms) {
    note("exit_after_ms", since_ms);
    note("vm_hwm_kb", status_kb("VmHWM"));
    std::_Exit(0);
}

void close_window() {
    using Push = int (*)(SDL_Event*);
    const auto push = reinterpret_cast<Push>(sdl_function("SDL_PushEvent"));
    SDL_Event event{};
    event.type = SDL_QUIT;
    if (push != nullptr) push(&event);
}

void press(const std::string& name) {
    using GetKey = SDL_Keycode (*)(const char*);
    using GetScancode = SDL_Scancode (*)(SDL_Keycode);
    using Push = int (*)(SDL_Event*);
    const auto get_key = reinterpret_cast<GetKey>(sdl_function("SDL_GetKeyFromName"));
    const auto get_scancode = reinterpret_cast<GetScancode>(sdl_function("SDL_GetScancodeFromKey"));
    const auto push = reinterpret_cast<Push>(sdl_function("SDL_PushEvent"));
    if (get_key == nullptr || get_scancode == nullptr || push == nullptr) return;
    const SDL_Keycode key = get_key(name.c_str());
    for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event event{};
        event.type = type;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = key;
        event.key.keysym.scancode = get_scancode(key);
        event.key.timestamp = 0;
        push(&event);
    }
}

void click(const std::string& where) {
    using WindowSize = void (*)(SDL_Window*, int*, int*);
    using WindowId = Uint32 (*)(SDL_Window*);
    using Push = int (*)(SDL_Event*);
    const auto window_size = reinterpret_cast<WindowSize>(sdl_function("SDL_GetWindowSize"));
    const auto window_id = reinterpret_cast<WindowId>(sdl_function("SDL_GetWindowID"));
    const auto push = reinterpret_cast<Push>(sdl_function("SDL_PushEvent"));
    SDL_Window* window = probe().window;
    if (window_size == nullptr || window_id == nullptr || push == nullptr || window == nullptr) return;
    int width = 0;
    int height = 0;
    window_size(window, &width, &height);
    const std::size_t comma = where.find(',');
    if (comma == std::string::npos) return;
    const int x = static_cast<int>(std::strtol(where.c_str(), nullptr, 10) * width / 1000);
    const int y = static_cast<int>(std::strtol(where.c_str() + comma + 1, nullptr, 10) * height / 1000);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = window_id(window);
    motion.motion.x = x;
    motion.motion.y = y;
    push(&motion);
    for (const Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = window_id(window);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
        push(&event);
    }
}

// Sets the button of the first virtual controller the program opened; false when there is none.
bool set_pad_button(int button, bool down) {
    using Lock = void (*)();
    using Count = int (*)();
    using IsVirtual = SDL_bool (*)(int);
    using DeviceId = SDL_JoystickID (*)(int);
    using FromId = SDL_Joystick* (*)(SDL_JoystickID);
    using SetButton = int (*)(SDL_Joystick*, int, Uint8);
    const auto lock = reinterpret_cast<Lock>(sdl_function("SDL_LockJoysticks"));
    const auto unlock = reinterpret_cast<Lock>(sdl_function("SDL_UnlockJoysticks"));
    const auto count = reinterpret_cast<Count>(sdl_function("SDL_NumJoysticks"));
    const auto is_virtual = reinterpret_cast<IsVirtual>(sdl_function("SDL_JoystickIsVirtual"));
    const auto device_id = reinterpret_cast<DeviceId>(sdl_function("SDL_JoystickGetDeviceInstanceID"));
    const auto from_id = reinterpret_cast<FromId>(sdl_function("SDL_JoystickFromInstanceID"));
    const auto set_button = reinterpret_cast<SetButton>(sdl_function("SDL_JoystickSetVirtualButton"));
    if (lock == nullptr || unlock == nullptr || count == nullptr || is_virtual == nullptr ||
        device_id == nullptr || from_id == nullptr || set_button == nullptr)
        return false;
    bool done = false;
    lock();
    for (int index = 0; index < count() && !done; ++index) {
        if (is_virtual(index) != SDL_TRUE) continue;
        SDL_Joystick* joystick = from_id(device_id(index));
        done = joystick != nullptr && set_button(joystick, button, down ? 1 : 0) == 0;
    }
    unlock();
    return done;
}

void press_pad(int button) {
    // Not at a fixed phase of the program's reads of its controllers.
    const auto delay = std::chrono::milliseconds(30 + (monotonic_ns() / 1000) % 17);
    std::thread([button, delay] {
        std::this_thread::sleep_for(delay);
        // Noted first: the frame that shows the press may come before this thread runs on.
        probe().pad_pressed_ns = monotonic_ns();
        if (!set_pad_button(button, true)) {
            probe().pad_pressed_ns = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        set_pad_button(button, false);
    }).detach();
}

// Runs the steps that are due.
void run_plan() {
    Probe& p = probe();
    if (p.first_frame_ns == 0 || p.in_step) return;
    p.in_step = true;
    const std::int64_t since_ms = (monotonic_ns() - p.first_frame_ns) / 1000000;
    while (p.next < p.plan.size() && p.plan[p.next].at_ms <= since_ms) {
        const std::string action = p.plan[p.next++].action;
        if (action == "exit") {
            report_and_exit(since_ms);
        } else if (action == "exit-at-picture") {
            if (p.first_picture_ns != 0) report_and_exit(since_ms);
            p.exit_at_picture = true;
        } else if (action == "mark") {
            ++p.marks;
            note("mark" + std::to_string(p.marks) + "_ms", since_ms);
            note("mark" + std::to_string(p.marks) + "_frames", static_cast<std::int64_t>(p.frames));
            note("mark" + std::to_string(p.marks) + "_cpu_ns", process_cpu_ns() - p.cpu_at_first_ns);
        } else if (action == "rss") {
            ++p.rss_notes;
            note("rss" + std::to_string(p.rss_notes) + "_kb", status_kb("VmRSS"));
        } else if (action == "quit") {
            close_window();
        } else if (action == "term") {
            note("term_ns", monotonic_ns());
            ::kill(::getpid(), SIGTERM);
        } else if (action.rfind("click=", 0) == 0) {
            click(action.substr(6));
        } else if (action.rfind("pad=", 0) == 0) {
            press_pad(std::atoi(action.c_str() + 4));
        } else if (action.rfind("key=", 0) == 0) {
            press(action.substr(4));
            p.key_awaiting_frame = action.substr(4);
            note("key_" + p.key_awaiting_frame + "_ns", monotonic_ns());
        }
    }
    p.in_step = false;
}

// Whether the rows read back differ anywhere from their first pixel.
bool varied(const std::vector<std::uint32_t>& pixels) {
    for (const std::uint32_t pixel : pixels)
        if (pixel != pixels.front()) return true;
    return false;
}

constexpr int kRowsChecked = 8;

// The rows of the GL back buffer at kRowsChecked heights, read as RGBA. The read framebuffer and pack
// state the program set are put back.
bool read_gl_rows(SDL_Window* window, std::vector<std::uint32_t>& pixels) {
    using GetProc = void* (*)(const char*);
    using DrawableSize = void (*)(SDL_Window*, int*, int*);
    const auto get_proc = reinterpret_cast<GetProc>(sdl_function("SDL_GL_GetProcAddress"));
    const auto drawable_size = reinterpret_cast<DrawableSize>(sdl_function("SDL_GL_GetDrawableSize"));
    if (get_proc == nullptr || drawable_size == nullptr) return false;
    using GetIntegerv = void (*)(unsigned, int*);
    using BindFramebuffer = void (*)(unsigned, unsigned);
    using BindBuffer = void (*)(unsigned, unsigned);
    using ReadBuffer = void (*)(unsigned);
    using PixelStorei = void (*)(unsigned, int);
    using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
    static const auto get_integer = reinterpret_cast<GetIntegerv>(get_proc("glGetIntegerv"));
    static const auto bind_framebuffer = reinterpret_cast<BindFramebuffer>(get_proc("glBindFramebuffer"));
    static const auto bind_buffer = reinterpret_cast<BindBuffer>(get_proc("glBindBuffer"));
    static const auto read_buffer = reinterpret_cast<ReadBuffer>(get_proc("glReadBuffer"));
    static const auto pixel_store = reinterpret_cast<PixelStorei>(get_proc("glPixelStorei"));
    static const auto read_pixels = reinterpret_cast<ReadPixels>(get_proc("glReadPixels"));
    if (get_integer == nullptr || bind_framebuffer == nullptr || bind_buffer == nullptr ||
        read_buffer == nullptr || pixel_store == nullptr || read_pixels == nullptr)
        return false;
    int width = 0;
    int height = 0;
    drawable_size(window, &width, &height);
    if (width <= 0 || height <= 0) return false;
    constexpr unsigned kReadFramebuffer = 0x8CA8, kReadFramebufferBinding = 0x8CAA, kReadBufferState = 0x0C02,
                       kPackBuffer = 0x88EB, kPackBufferBinding = 0x88ED, kPackAlignment = 0x0D05,
                       kPackRowLength = 0x0D02, kBack = 0x0405, kRgba = 0x1908, kUnsignedByte = 0x1401;
    int framebuffer = 0, buffer = 0, pack_buffer = 0, alignment = 4, row_length = 0;
    get_integer(kReadFramebufferBinding, &framebuffer);
    get_integer(kReadBufferState, &buffer);
    get_integer(kPackBufferBinding, &pack_buffer);
    get_integer(kPackAlignment, &alignment);
    get_integer(kPackRowLength, &row_length);
    bind_framebuffer(kReadFramebuffer, 0);
    read_buffer(kBack);
    bind_buffer(kPackBuffer, 0);
    pixel_store(kPackAlignment, 4);
    pixel_store(kPackRowLength, 0);
    pixels.assign(static_cast<std::size_t>(width) * kRowsChecked, 0);
    for (int i = 0; i < kRowsChecked; ++i)
        read_pixels(0, (2 * i + 1) * height / (2 * kRowsChecked), width, 1, kRgba, kUnsignedByte,
                    pixels.data() + static_cast<std::size_t>(i) * width);
    bind_framebuffer(kReadFramebuffer, static_cast<unsigned>(framebuffer));
    read_buffer(static_cast<unsigned>(buffer));
    bind_buffer(kPackBuffer, static_cast<unsigned>(pack_buffer));
    pixel_store(kPackAlignment, alignment);
    pixel_store(kPackRowLength, row_length);
    return true;
}

// The same rows of the renderer's target.
bool read_renderer_rows(SDL_Renderer* renderer, std::vector<std::uint32_t>& pixels) {
    using OutputSize = int (*)(SDL_Renderer*, int*, int*);
    using ReadPixels = int (*)(SDL_Renderer*, const SDL_Rect*, Uint32, void*, int);
    const auto output_size = reinterpret_cast<OutputSize>(sdl_function("SDL_GetRendererOutputSize"));
    const auto read_pixels = reinterpret_cast<ReadPixels>(sdl_function("SDL_RenderReadPixels"));
    int width = 0;
    int height = 0;
    if (output_size == nullptr || read_pixels == nullptr || output_size(renderer, &width, &height) != 0 ||
        width <= 0 || height <= 0)
        return false;
    pixels.assign(static_cast<std::size_t>(width) * kRowsChecked, 0);
    for (int i = 0; i < kRowsChecked; ++i) {
        const SDL_Rect row{0, (2 * i + 1) * height / (2 * kRowsChecked), width, 1};
        if (read_pixels(renderer, &row, SDL_PIXELFORMAT_ARGB8888,
                        pixels.data() + static_cast<std::size_t>(i) * width, width * 4) != 0)
            return false;
    }
    return true;
}

// Before a frame is shown: whether it is a picture, looked for until the first one is found. `finish`
// completes the frame's rendering, `read` reads its rows; only the read and the comparison count as the
// probe's cost.
template <class Finish, class Read>
void check_picture(Finish finish, Read read, bool& picture) {
    Probe& p = probe();
    picture = false;
    if (!p.look_for_picture || p.first_picture_ns != 0) return;
    finish();
    const std::int64_t start = monotonic_ns();
    static std::vector<std::uint32_t> pixels;
    picture = read(pixels) && varied(pixels);
    p.check_ns += monotonic_ns() - start;
}

// After a frame is shown; `picture` says whether it was a picture. The times noted leave out the probe's
// own checks so far.
void frame_shown(bool picture) {
    Probe& p = probe();
    ++p.frames;
    if (!p.key_awaiting_frame.empty()) {
        note("key_" + p.key_awaiting_frame + "_frame_ns", monotonic_ns());
        p.key_awaiting_frame.clear();
    }
    if (const std::int64_t pressed = p.pad_pressed_ns; pressed != 0 && !p.pad_noted) {
        p.pad_noted = true;
        note("pad_ns", pressed);
        note("pad_frame_ns", monotonic_ns());
    }
    const std::int64_t now = monotonic_ns() - p.check_ns;
    if (p.first_frame_ns == 0) {
        p.first_frame_ns = now;
        p.cpu_at_first_ns = process_cpu_ns() - p.check_ns;
        note("first_frame_ns", p.first_frame_ns);
        note("cpu_to_first_frame_ns", p.cpu_at_first_ns);
    }
    if (picture) {
        p.first_picture_ns = now;
        note("first_picture_ns", now);
        note("cpu_to_first_picture_ns", process_cpu_ns() - p.check_ns);
        note("picture_frame", static_cast<std::int64_t>(p.frames));
        note("picture_check_ns", p.check_ns);
        if (p.exit_at_picture) report_and_exit((now - p.first_frame_ns) / 1000000);
    }
    run_plan();
}

int count_objects(dl_phdr_info*, std::size_t, void* data) {
    ++*static_cast<int*>(data);
    return 0;
}

using Main = int (*)(int, char**, char**);
Main g_main = nullptr;

int probed_main(int argc, char** argv, char** envp) {
    read_plan();
    look_up_sdl_functions();
    note("main_ns", monotonic_ns());
    int objects = 0;
    dl_iterate_phdr(count_objects, &objects);
    note("objects_at_main", objects);
    return g_main(argc, argv, envp);
}

}  // namespace

extern "C" {

// The C library's start calls `main` through here, after every library is loaded and initialised.
int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtld_fini)(),
                      void* stack_end) {
    using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
    g_main = main;
    return real<Start>("__libc_start_main")(probed_main, argc, argv, init, fini, rtld_fini, stack_end);
}

void SDL_GL_SwapWindow(SDL_Window* window) {
    const auto swap = reinterpret_cast<void (*)(SDL_Window*)>(sdl_function("SDL_GL_SwapWindow"));
    using GetProc = void* (*)(const char*);
    const auto get_proc = reinterpret_cast<GetProc>(sdl_function("SDL_GL_GetProcAddress"));
    bool picture = false;
    check_picture(
        [get_proc] {
            static const auto finish =
                reinterpret_cast<void (*)()>(get_proc != nullptr ? get_proc("glFinish") : nullptr);
            if (finish != nullptr) finish();
        },
        [window](std::vector<std::uint32_t>& pixels) { return read_gl_rows(window, pixels); }, picture);
    swap(window);
    probe().window = window;
    frame_shown(picture);
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    const auto present = reinterpret_cast<void (*)(SDL_Renderer*)>(sdl_function("SDL_RenderPresent"));
    bool picture = false;
    check_picture(
        [] {},
        [renderer](std::vector<std::uint32_t>& pixels) { return read_renderer_rows(renderer, pixels); },
        picture);
    present(renderer);
    const auto renderer_window =
        reinterpret_cast<SDL_Window* (*)(SDL_Renderer*)>(sdl_function("SDL_RenderGetWindow"));
    if (renderer_window != nullptr) probe().window = renderer_window(renderer);
    frame_shown(picture);
}

// A frame the software renderer shows in the rectangles that changed alone, after a whole first frame.
int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
    const auto update =
        reinterpret_cast<int (*)(SDL_Window*, const SDL_Rect*, int)>(g_update_window_surface_rects);
    const int result = update(window, rects, count);
    probe().window = window;
    frame_shown(false);
    return result;
}

// Loops that only wait for input still run the plan.
int SDL_PollEvent(SDL_Event* event) {
    const auto poll = reinterpret_cast<int (*)(SDL_Event*)>(sdl_function("SDL_PollEvent"));
    run_plan();
    return poll(event);
}

int SDL_WaitEventTimeout(SDL_Event* event, int timeout_ms) {
    const auto wait = reinterpret_cast<int (*)(SDL_Event*, int)>(sdl_function("SDL_WaitEventTimeout"));
    run_plan();
    return wait(event, timeout_ms);
}

}  // extern "C"
