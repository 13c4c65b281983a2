#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

// Plugins are shared libraries of ours, built with the program, that hold the code over a large library
// most runs need late or never (FFmpeg for videos and non-Ogg sounds, librsvg for the launcher's icons,
// libcurl for cover downloads). The program starts without those libraries and loads a plugin, with its
// library, the first time its feature is used. A plugin that cannot be loaded (its library is not
// installed, say) is logged once and its feature is off.

namespace velkoran {

// Changes whenever the tables plugins hand out change; a plugin of another build refuses to serve.
inline constexpr std::int32_t kPluginAbi = 8;

// What the program hands a plugin when it is loaded.
struct PluginHost {
    std::int32_t abi = kPluginAbi;
    // Writes a finished log line through the program's log (its level and sink).
    void (*log)(std::int32_t level, const char* text) = nullptr;
    // Loads a plugin through the program's loader (load_plugin inside a plugin goes here).
    const void* (*load_plugin)(const char* name, const char* feature) = nullptr;
    // Reads a file's bytes as the program reads them (RegularFile::read_at inside a plugin goes here): a
    // wait for the disk is kept by the calling thread's keeper of the program's (platform/wait_keeper.h),
    // and given up with the program's own.
    std::size_t (*read_at)(int fd, std::uint64_t offset, void* buffer, std::size_t count) = nullptr;
    // Opens a file as the program opens it (game_files::open inside a plugin goes here): beneath the game
    // folder it lies in while its game plays. The descriptor, or -errno.
    int (*open)(const char* path, int flags) = nullptr;
    // Has the calling thread run `release` as it ends (release_at_thread_end inside a plugin goes here):
    // the program outlives the threads, a plugin may be unloaded before them.
    void (*release_at_thread_end)(void (*release)()) = nullptr;
    // Whether the calling thread's log lines go through one of the program's meters (a game's budget).
    bool (*log_metered)() = nullptr;
    // The calling thread's meter of the program's, held for another thread (HeldLogMeter inside a plugin
    // goes here): a handle, null without one; let go of with release_log_meter.
    void* (*hold_log_meter)() = nullptr;
    void (*release_log_meter)(void* held) = nullptr;
    // Puts the held meter in as the calling thread's (null: none) and answers the one it had, which
    // leave_log_meter puts back.
    void* (*enter_log_meter)(void* held) = nullptr;
    void (*leave_log_meter)(void* previous) = nullptr;
};

// Every plugin exports this function: it answers the plugin's table of functions (its type is agreed
// between the plugin and its caller), or null when it cannot serve this program.
using PluginEntry = const void* (*)(const PluginHost* host);
inline constexpr const char* kPluginEntryName = "velkoran_plugin_entry";
// Beside its entry, every plugin exports how many of the objects it handed out are alive (hand_out): a
// plugin with none can be unloaded.
using PluginLiveObjects = long (*)();
inline constexpr const char* kPluginLiveObjectsName = "velkoran_plugin_live_objects";
#define VELKORAN_PLUGIN_ENTRY                                                               \
    extern "C" __attribute__((visibility("default"))) long velkoran_plugin_live_objects() { \
        return ::velkoran::plugin_live_objects().load(std::memory_order_acquire);           \
    }                                                                                       \
    extern "C" __attribute__((visibility("default"))) const void* velkoran_plugin_entry

// Inside a plugin: how many of the objects it handed out are alive. Each plugin counts its own.
std::atomic<long>& plugin_live_objects() noexcept;

// The deleter of an object a plugin hands out. The plugin's code destroys the object (its destructor and
// its operator delete run there); the plugin's count drops here, in the code of whoever lets the object
// go, once that has returned: nothing of the object runs in the plugin any more when the count says
// the plugin may be unloaded. Made without a plugin (an object of the program, a test's fake) it deletes
// as std::default_delete does.
template <class T>
class PluginDeleter {
  public:
    PluginDeleter() noexcept = default;
    PluginDeleter(void (*destroy)(T*), std::atomic<long>* live) noexcept : destroy_(destroy), live_(live) {}
    template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
    PluginDeleter(const std::default_delete<U>&) noexcept {}

    void operator()(T* object) const noexcept {
        if (destroy_ == nullptr) {
            delete object;
            return;
        }
        destroy_(object);
        live_->fetch_sub(1, std::memory_order_release);
    }

  private:
    void (*destroy_)(T*) = nullptr;
    std::atomic<long>* live_ = nullptr;
};

// An object of a plugin's code (a decoder, a backend), or of the program.
template <class T>
using PluginPtr = std::unique_ptr<T, PluginDeleter<T>>;

// Inside a plugin: the destruction a handed-out object gets, in the plugin's code.
template <class T>
void destroy_handed_out(T* object) noexcept {
    delete object;
}

// Inside a plugin: hands `object` out as one of the plugin's live objects; the plugin is not unloaded
// until its deleter has run.
template <class T, class U>
PluginPtr<T> hand_out(std::unique_ptr<U> object) {
    static_assert(std::is_convertible_v<U*, T*>, "handed out as one of its bases");
    if (!object) return nullptr;
    std::atomic<long>& live = plugin_live_objects();
    live.fetch_add(1, std::memory_order_relaxed);
    return PluginPtr<T>(object.release(), PluginDeleter<T>(&destroy_handed_out<T>, &live));
}

// Loads "velkoran-<name>.so" at the first call for that name and answers its table; later calls answer
// the same. Null when the plugin cannot be loaded or refuses, logged once per name:
// "plugins: velkoran-<name> cannot be loaded (<reason>): <feature> off". Thread-safe. A plugin stays
// loaded until unload_plugin_if_idle lets it go. Inside a plugin the program's loader answers.
const void* load_plugin(std::string_view name, std::string_view feature);

template <class Table>
const Table* load_plugin_table(std::string_view name, std::string_view feature) {
    return static_cast<const Table*>(load_plugin(name, feature));
}

// Unloads the plugin `name` with the libraries only it brought when none of its objects is alive (a
// plugin that cannot say stays), so the next use loads it afresh: for the features a game needs and the
// launcher does not, after the game. True when it is not loaded (any more); a plugin that failed to load
// stays known as failed. The caller makes sure no table of it is in use on another thread.
bool unload_plugin_if_idle(std::string_view name);

// The folders searched, in order: "plugins" in the installed private folder, "plugins" beside the
// executable, then (test programs, tools) the build's own plugin folder.
std::vector<std::filesystem::path> plugin_folders();
// Tests: search these folders instead (empty: the usual ones again), and forget the plugins looked up so
// far (the loaded ones stay loaded).
void set_plugin_folders_for_testing(std::vector<std::filesystem::path> folders);

// The log meter of the thread that made it, held for work a library's thread does later on the same
// behalf (a voice decoded on the mixing thread): its lines are counted as that thread's are. Inside a
// plugin it is the program's meter, as a plugin's lines go through the program's log. Holds none when that
// thread had none that can be shared.
class HeldLogMeter {
  public:
    HeldLogMeter();
    ~HeldLogMeter();
    HeldLogMeter(const HeldLogMeter&) = delete;
    HeldLogMeter& operator=(const HeldLogMeter&) = delete;

    // While it lives, the lines the constructing thread logs go through the held meter.
    class Use {
      public:
        explicit Use(const HeldLogMeter& meter);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

      private:
        bool entered_ = false;
        void* previous_ = nullptr;
    };

  private:
    void* held_ = nullptr;
};

// The program's own writer of a finished line through its log (its level, its sink, the calling thread's
// meter): inside a plugin the host's, else this program's. It stays loaded as long as the process: for a
// library's callback that outlives the plugin that set it.
void (*program_log_writer())(std::int32_t level, const char* text);
// Whether a line the calling thread gives that writer now goes through one of the program's meters (a
// game's budget counts it): inside a plugin the host's answer, else this program's. Stays loaded alike.
bool (*program_log_metered())();

// Inside a plugin, at its entry: whether the host is of this build; when it is, the plugin's log lines go
// through the program's log from now on, and the plugins it loads are loaded by the program.
bool accept_plugin_host(const PluginHost* host);

}  // namespace velkoran
