// Preloaded (LD_PRELOAD) into a fresh process by process_start_bench: it notes when `main` is entered and
// how many shared objects are loaded by then, when the first frame is shown (the first return from
// SDL_GL_SwapWindow or SDL_RenderPresent), and, following a plan, types keys, notes the resident memory
// and ends the process, writing what it saw to a report file. It changes nothing else.
//
// VELKORAN_PROBE_REPORT: the report file, one "name value" line per figure.
// VELKORAN_PROBE_PLAN: steps "ms:action" apart by ';', ms counted from the first frame, in time order.
//   Actions: "exit" (report and end the process at once), "mark" (note the frames shown and the CPU time
//   used since the first frame), "rss" (note the resident memory), "key=NAME" (an SDL key name, pressed
//   and released). A process whose plan is empty ends at its first frame.
#include <SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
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
    std::uint64_t frames = 0;
    std::int64_t cpu_at_first_ns = 0;
    int rss_notes = 0;
    int marks = 0;
    bool in_step = false;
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
}

void press(const std::string& name) {
    using GetKey = SDL_Keycode (*)(const char*);
    using GetScancode = SDL_Scancode (*)(SDL_Keycode);
    using Push = int (*)(SDL_Event*);
    static const auto get_key = real<GetKey>("SDL_GetKeyFromName");
    static const auto get_scancode = real<GetScancode>("SDL_GetScancodeFromKey");
    static const auto push = real<Push>("SDL_PushEvent");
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

// Runs the steps that are due.
void run_plan() {
    Probe& p = probe();
    if (p.first_frame_ns == 0 || p.in_step) return;
    p.in_step = true;
    const std::int64_t since_ms = (monotonic_ns() - p.first_frame_ns) / 1000000;
    while (p.next < p.plan.size() && p.plan[p.next].at_ms <= since_ms) {
        const std::string action = p.plan[p.next++].action;
        if (action == "exit") {
            note("exit_after_ms", since_ms);
            note("vm_hwm_kb", status_kb("VmHWM"));
            std::_Exit(0);
        } else if (action == "mark") {
            ++p.marks;
            note("mark" + std::to_string(p.marks) + "_ms", since_ms);
            note("mark" + std::to_string(p.marks) + "_frames", static_cast<std::int64_t>(p.frames));
            note("mark" + std::to_string(p.marks) + "_cpu_ns", process_cpu_ns() - p.cpu_at_first_ns);
        } else if (action == "rss") {
            ++p.rss_notes;
            note("rss" + std::to_string(p.rss_notes) + "_kb", status_kb("VmRSS"));
        } else if (action.rfind("key=", 0) == 0) {
            press(action.substr(4));
        }
    }
    p.in_step = false;
}

void frame_shown() {
    Probe& p = probe();
    ++p.frames;
    if (p.first_frame_ns == 0) {
        p.first_frame_ns = monotonic_ns();
        p.cpu_at_first_ns = process_cpu_ns();
        note("first_frame_ns", p.first_frame_ns);
        note("cpu_to_first_frame_ns", p.cpu_at_first_ns);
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
    static const auto swap = real<void (*)(SDL_Window*)>("SDL_GL_SwapWindow");
    swap(window);
    frame_shown();
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    static const auto present = real<void (*)(SDL_Renderer*)>("SDL_RenderPresent");
    present(renderer);
    frame_shown();
}

// Loops that only wait for input still run the plan.
int SDL_PollEvent(SDL_Event* event) {
    static const auto poll = real<int (*)(SDL_Event*)>("SDL_PollEvent");
    run_plan();
    return poll(event);
}

int SDL_WaitEventTimeout(SDL_Event* event, int timeout_ms) {
    static const auto wait = real<int (*)(SDL_Event*, int)>("SDL_WaitEventTimeout");
    run_plan();
    return wait(event, timeout_ms);
}

}  // extern "C"
