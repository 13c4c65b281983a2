#include "platform/plugin_loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/log.h"
#include "platform/system_backend.h"

namespace velkoran {

namespace {

namespace fs = std::filesystem;

struct Registry {
    std::mutex mutex;
    std::map<std::string, const void*, std::less<>> tables;  // null: tried and failed
    std::vector<fs::path> folders_for_testing;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

void log_for_plugin(std::int32_t level, const char* text) {
    log(level, "%s", text != nullptr ? text : "");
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
    if (!r.folders_for_testing.empty()) return r.folders_for_testing;
    std::vector<fs::path> folders;
    const fs::path exe = executable_path();
    if (!exe.empty()) folders.push_back(exe.parent_path() / "plugins");
#ifdef VELKORAN_PLUGIN_DIR
    if (folders.empty() || folders.front() != fs::path(VELKORAN_PLUGIN_DIR))
        folders.emplace_back(VELKORAN_PLUGIN_DIR);
#endif
    return folders;
}

// The plugin's table, or null with the reason.
const void* open_plugin(const std::vector<fs::path>& folders, const std::string& file, std::string& reason) {
    reason = "not found in";
    for (const fs::path& folder : folders)
        reason += " " + folder.string();
    for (const fs::path& folder : folders) {
        const fs::path path = folder / file;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        // RTLD_LOCAL: the plugin and the libraries it brings are seen only through its entry.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = dlerror();
            reason = error != nullptr ? error : "dlopen failed";
            return nullptr;
        }
        const auto entry = reinterpret_cast<PluginEntry>(dlsym(handle, kPluginEntryName));
        if (entry == nullptr) {
            reason = path.string() + " has no entry";
            return nullptr;
        }
        static const PluginHost host{kPluginAbi, &log_for_plugin};
        const void* table = entry(&host);
        if (table == nullptr) reason = path.string() + " is of another build";
        return table;
    }
    return nullptr;
}

}  // namespace

const void* load_plugin(std::string_view name, std::string_view feature) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (const auto found = r.tables.find(name); found != r.tables.end()) return found->second;
    const std::string file = "velkoran-" + std::string(name) + ".so";
    std::string reason;
    const void* table = open_plugin(folders_locked(r), file, reason);
    if (table == nullptr) {
        log(LogLevel::Warning, "plugins: velkoran-%.*s cannot be loaded (%s): %.*s off",
            static_cast<int>(name.size()), name.data(), reason.c_str(), static_cast<int>(feature.size()),
            feature.data());
    } else {
        log(LogLevel::Debug, "plugins: velkoran-%.*s loaded", static_cast<int>(name.size()), name.data());
    }
    r.tables.emplace(std::string(name), table);
    return table;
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
    r.tables.clear();
}

bool accept_plugin_host(const PluginHost* host) {
    if (host == nullptr || host->abi != kPluginAbi || host->log == nullptr) return false;
    static ForwardingSink sink(host->log);
    set_log_sink(&sink);
    // Every line goes to the program, which filters by its own level.
    set_log_level(LogLevel::Debug);
    return true;
}

}  // namespace velkoran
