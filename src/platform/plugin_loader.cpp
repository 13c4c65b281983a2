/*
 * Loads plugin shared libraries on demand and records one registry entry per name under a single
 * mutex, so later calls for that name answer the recorded table, or a recorded failure, without
 * opening the file again. open_plugin walks the folders from folders_locked in order, opens the
 * first regular file with that name, and hands the plugin's entry a static PluginHost of the
 * program's functions. Inside a plugin, accept_plugin_host stores the host's functions in atomics,
 * and from then on load_plugin, the log writer and HeldLogMeter go through the program instead of
 * local code. unload_plugin_if_idle closes a plugin only when its exported count of live objects
 * reads zero.
 */
#include "platform/plugin_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/game_files.h"
#include "platform/install_layout.h"
#include "platform/log.h"
#include "platform/regular_file.h"
#include "platform/system_backend.h"
#include "platform/thread_end.h"

namespace velkoran {

namespace {

namespace fs = std::filesystem;

// One registry entry: a null table with a null handle records a failed load, so the name is not
// tried again.
struct Loaded {
    const void* table = nullptr;  // null: tried and failed
    void* handle = nullptr;
};

struct Registry {
    std::mutex mutex;
    // std::less<> lets find take the string_view name without building a std::string.
    std::map<std::string, Loaded, std::less<>> plugins;
    // When not empty, replaces the usual search folders entirely.
    std::vector<fs::path> folders_for_testing;
};

// The count plugin_live_objects answers: hand_out adds one per object and the object's deleter
// takes one away.
std::atomic<long> g_plugin_objects{0};
// Inside a plugin: the program's own loader, so every plugin of the process is loaded (and let go) once,
// by the program, whichever plugin asks for it.
std::atomic<const void* (*)(const char*, const char*)> g_program_loader{nullptr};
// Inside a plugin: the program's writer of finished lines, and its answer whether a thread's are metered.
std::atomic<void (*)(std::int32_t, const char*)> g_program_log{nullptr};
std::atomic<bool (*)()> g_program_metered{nullptr};
// Inside a plugin: the program's holding of a thread's meter for another thread.
std::atomic<void* (*)()> g_program_hold_meter{nullptr};
std::atomic<void (*)(void*)> g_program_release_meter{nullptr};
std::atomic<void* (*)(void*)> g_program_enter_meter{nullptr};
std::atomic<void (*)(void*)> g_program_leave_meter{nullptr};

// A function-local static, constructed on first use.
Registry& registry() {
    static Registry instance;
    return instance;
}

void log_for_plugin(std::int32_t level, const char* text) {
    // The text is an argument to "%s", so a '%' in a plugin's line is not read as a format; null
    // logs an empty line.
    log(level, "%s", text != nullptr ? text : "");
}

bool log_metered_for_plugin() {
    return log_meter_active();
}

// Copies the shared_ptr to the heap so the opaque handle keeps the meter alive until
// release_held_log_meter; a failed allocation answers null, as having no meter does.
void* hold_log_meter_here() {
    std::shared_ptr<LogMeter> meter = shared_log_meter();
    if (!meter) return nullptr;
    return new (std::nothrow) std::shared_ptr<LogMeter>(std::move(meter));
}

void release_held_log_meter(void* held) {
    delete static_cast<std::shared_ptr<LogMeter>*>(held);
}

// Makes the held meter the thread's own and answers the previous one (possibly null) as the handle
// leave_held_log_meter puts back; `held` must not be null.
void* enter_held_log_meter(void* held) {
    return exchange_thread_log_meter(static_cast<std::shared_ptr<LogMeter>*>(held)->get());
}

void leave_held_log_meter(void* previous) {
    exchange_thread_log_meter(static_cast<LogMeter*>(previous));
}

// Null arguments become empty strings, so a null name searches for "velkoran-.so".
const void* load_for_plugin(const char* name, const char* feature) {
    return load_plugin(name != nullptr ? name : "", feature != nullptr ? feature : "");
}

// Forwards the plugin's finished lines to the program; the program's level decides what is written.
class ForwardingSink final : public LogSink {
  public:
    explicit ForwardingSink(void (*forward)(std::int32_t, const char*)) : forward_(forward) {}
    void write(std::int32_t level, const char* text) override { forward_(level, text); }

  private:
    void (*forward_)(std::int32_t, const char*);
};

// The folders to search, with the lock held.
std::vector<fs::path> folders_locked(const Registry& r) {
    // Testing folders replace the whole list; the build tree's folder is not added to them.
    if (!r.folders_for_testing.empty()) return r.folders_for_testing;
    std::vector<fs::path> folders;
    for (const fs::path& folder : private_file_folders())
        folders.push_back(folder / "plugins");
    // Used only when non-null; its folder is appended unless the list already holds it.
    if (velkoran_build_tree_plugin_folder) {
        const fs::path built = velkoran_build_tree_plugin_folder();
        if (std::find(folders.begin(), folders.end(), built) == folders.end()) folders.push_back(built);
    }
    return folders;
}

// The plugin's table and handle, or a null table with the reason.
Loaded open_plugin(const std::vector<fs::path>& folders, const std::string& file, std::string& reason) {
    // The reason starts as the searched list, e.g. "not found in /a/plugins /b/plugins", and stays
    // so only if no folder holds a regular file of that name.
    reason = "not found in";
    for (const fs::path& folder : folders)
        reason += " " + folder.string();
    for (const fs::path& folder : folders) {
        const fs::path path = folder / file;
        std::error_code ec;
        // An error checking the path counts as absent, and the search goes on to the next folder.
        if (!fs::is_regular_file(path, ec)) continue;
        // RTLD_LOCAL: the plugin and the libraries it brings are seen only through its entry.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The first regular file found ends the search: a failed dlopen is answered without trying
        // later folders.
        if (handle == nullptr) {
            const char* error = dlerror();
            reason = error != nullptr ? error : "dlopen failed";
            return {};
        }
        // A file that cannot serve goes at once: a stale plugin would keep its libraries mapped (FFmpeg's,
        // whose constructors have run) for the rest of the run.
        const auto entry = reinterpret_cast<PluginEntry>(dlsym(handle, kPluginEntryName));
        if (entry == nullptr) {
            reason = path.string() + " has no entry";
            dlclose(handle);
            return {};
        }
        // Built once and kept for the process, so the pointer every plugin's entry receives stays
        // valid after the entry returns.
        static const PluginHost host{kPluginAbi,
                                     &log_for_plugin,
                                     &load_for_plugin,
                                     &RegularFile::read_here,
                                     &game_files::open_for_plugin,
                                     &release_at_thread_end,
                                     &log_metered_for_plugin,
                                     &hold_log_meter_here,
                                     &release_held_log_meter,
                                     &enter_held_log_meter,
                                     &leave_held_log_meter};
        // A plugin that refuses this host, for instance when accept_plugin_host fails, answers
        // null.
        const void* table = entry(&host);
        if (table == nullptr) {
            reason = path.string() + " is of another build";
            dlclose(handle);
            return {};
        }
        return {table, handle};
    }
    // No folder holds the file: a null table, with the "not found in" reason.
    return {};
}

}  // namespace

const void* load_plugin(std::string_view name, std::string_view feature) {
    // The temporary strings live until the call returns, so their c_str pointers stay valid for
    // it.
    if (const auto program = g_program_loader.load(std::memory_order_acquire); program != nullptr)
        return program(std::string(name).c_str(), std::string(feature).c_str());
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A known name answers its recorded table, which is null for a recorded failure, and logs
    // nothing new.
    if (const auto found = r.plugins.find(name); found != r.plugins.end()) return found->second.table;
    const std::string file = "velkoran-" + std::string(name) + ".so";
    std::string reason;
    // The search and the dlopen run with the lock held, so concurrent first calls are serialized
    // and each name is opened once.
    const Loaded loaded = open_plugin(folders_locked(r), file, reason);
    if (loaded.table == nullptr) {
        log(LogLevel::Warning, "plugins: velkoran-%.*s cannot be loaded (%s): %.*s off",
            static_cast<int>(name.size()), name.data(), reason.c_str(), static_cast<int>(feature.size()),
            feature.data());
    } else {
        log(LogLevel::Debug, "plugins: velkoran-%.*s loaded", static_cast<int>(name.size()), name.data());
    }
    // Failures are recorded as well, which keeps the warning to one per name.
    r.plugins.emplace(std::string(name), loaded);
    return loaded.table;
}

bool unload_plugin_if_idle(std::string_view name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.plugins.find(name);
    // A name never looked up, or one recorded as failed, answers true; a failed entry stays, so it
    // is still not retried.
    if (found == r.plugins.end() || found->second.handle == nullptr) return true;
    const auto live =
        reinterpret_cast<PluginLiveObjects>(dlsym(found->second.handle, kPluginLiveObjectsName));
    if (live == nullptr) {
        log(LogLevel::Debug, "plugins: velkoran-%.*s stays loaded (it does not count its objects)",
            static_cast<int>(name.size()), name.data());
        return false;
    }
    // The count comes from the plugin's own export; any nonzero value keeps it loaded.
    if (const long alive = live(); alive != 0) {
        log(LogLevel::Debug, "plugins: velkoran-%.*s stays loaded (%ld of its objects alive)",
            static_cast<int>(name.size()), name.data(), alive);
        return false;
    }
    void* handle = found->second.handle;
    // Erased before closing, so the next load_plugin for this name finds no entry and opens the
    // file afresh.
    r.plugins.erase(found);
    dlclose(handle);
    log(LogLevel::Debug, "plugins: velkoran-%.*s unloaded", static_cast<int>(name.size()), name.data());
    return true;
}

std::vector<fs::path> plugin_folders() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return folders_locked(r);
}

void set_plugin_folders_for_testing(std::vector<fs::path> folders) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.folders_for_testing = std::move(folders);
    // Forgets the entries without closing their handles: loaded plugins stay mapped, and the next
    // call for a name searches the new folders.
    r.plugins.clear();
}

void (*program_log_writer())(std::int32_t level, const char* text) {
    // Without an accepted host, this program's own writer answers.
    if (const auto program = g_program_log.load(std::memory_order_acquire); program != nullptr) return program;
    return &log_for_plugin;
}

bool (*program_log_metered())() {
    if (const auto program = g_program_metered.load(std::memory_order_acquire); program != nullptr) return program;
    return &log_metered_for_plugin;
}

// Holds through the host inside a plugin, otherwise locally; held_ stays null when the thread has
// no meter that can be shared.
HeldLogMeter::HeldLogMeter() {
    const auto hold = g_program_hold_meter.load(std::memory_order_acquire);
    held_ = hold != nullptr ? hold() : hold_log_meter_here();
}

HeldLogMeter::~HeldLogMeter() {
    if (held_ == nullptr) return;
    const auto release = g_program_release_meter.load(std::memory_order_acquire);
    (release != nullptr ? release : &release_held_log_meter)(held_);
}

// With nothing held, nothing is entered, so the destructor restores nothing.
HeldLogMeter::Use::Use(const HeldLogMeter& meter) {
    if (meter.held_ == nullptr) return;
    const auto enter = g_program_enter_meter.load(std::memory_order_acquire);
    // previous_ is the thread's former meter, possibly null, and ~Use puts it back.
    previous_ = (enter != nullptr ? enter : &enter_held_log_meter)(meter.held_);
    entered_ = true;
}

HeldLogMeter::Use::~Use() {
    if (!entered_) return;
    const auto leave = g_program_leave_meter.load(std::memory_order_acquire);
    (leave != nullptr ? leave : &leave_held_log_meter)(previous_);
}

std::atomic<long>& plugin_live_objects() noexcept {
    return g_plugin_objects;
}

bool accept_plugin_host(const PluginHost* host) {
    // Every function is checked before any is stored, so a rejected host leaves the plugin on its
    // own local code.
    if (host == nullptr || host->abi != kPluginAbi || host->log == nullptr || host->load_plugin == nullptr ||
        host->read_at == nullptr || host->open == nullptr || host->release_at_thread_end == nullptr ||
        host->log_metered == nullptr || host->hold_log_meter == nullptr ||
        host->release_log_meter == nullptr || host->enter_log_meter == nullptr ||
        host->leave_log_meter == nullptr)
        return false;
    g_program_loader.store(host->load_plugin, std::memory_order_release);
    g_program_log.store(host->log, std::memory_order_release);
    g_program_metered.store(host->log_metered, std::memory_order_release);
    g_program_hold_meter.store(host->hold_log_meter, std::memory_order_release);
    g_program_release_meter.store(host->release_log_meter, std::memory_order_release);
    g_program_enter_meter.store(host->enter_log_meter, std::memory_order_release);
    g_program_leave_meter.store(host->leave_log_meter, std::memory_order_release);
    // File reads, file opens and thread-end releases also go through the host from here on.
    RegularFile::read_through(host->read_at);
    game_files::open_through(host->open);
    release_at_thread_end_through(host->release_at_thread_end);
    // Initialized only on the first accepted host: later calls reuse that first host's log
    // function.
    static ForwardingSink sink(host->log);
    set_log_sink(&sink);
    // Every line goes to the program, which filters by its own level.
    set_log_level(LogLevel::Debug);
    return true;
}

}  // namespace velkoran
