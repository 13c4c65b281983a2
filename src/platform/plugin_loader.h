#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

// Plugins are shared libraries of ours, built with the program, that hold the code over a large library
// most runs need late or never (FFmpeg for videos and non-Ogg sounds, librsvg for the launcher's icons,
// libcurl for cover downloads). The program starts without those libraries and loads a plugin, with its
// library, the first time its feature is used. A plugin that cannot be loaded (its library is not
// installed, say) is logged once and its feature is off.

namespace velkoran {

// Changes whenever the tables plugins hand out change; a plugin of another build refuses to serve.
inline constexpr std::int32_t kPluginAbi = 1;

// What the program hands a plugin when it is loaded.
struct PluginHost {
    std::int32_t abi = kPluginAbi;
    // Writes a finished log line through the program's log (its level and sink).
    void (*log)(std::int32_t level, const char* text) = nullptr;
};

// Every plugin exports this function: it answers the plugin's table of functions (its type is agreed
// between the plugin and its caller), or null when it cannot serve this program.
using PluginEntry = const void* (*)(const PluginHost* host);
inline constexpr const char* kPluginEntryName = "velkoran_plugin_entry";
#define VELKORAN_PLUGIN_ENTRY \
    extern "C" __attribute__((visibility("default"))) const void* velkoran_plugin_entry

// Loads "velkoran-<name>.so" at the first call for that name and answers its table; later calls answer
// the same. Null when the plugin cannot be loaded or refuses, logged once per name:
// "plugins: velkoran-<name> cannot be loaded (<reason>): <feature> off". Thread-safe. A plugin stays
// loaded to the end of the process.
const void* load_plugin(std::string_view name, std::string_view feature);

template <class Table>
const Table* load_plugin_table(std::string_view name, std::string_view feature) {
    return static_cast<const Table*>(load_plugin(name, feature));
}

// The folders searched, in order: "plugins" beside the executable, then the build's own plugin folder.
std::vector<std::filesystem::path> plugin_folders();
// Tests: search these folders instead (empty: the usual ones again), and forget the plugins looked up so
// far (the loaded ones stay loaded).
void set_plugin_folders_for_testing(std::vector<std::filesystem::path> folders);

// Inside a plugin, at its entry: whether the host is of this build; when it is, the plugin's log lines go
// through the program's log from now on.
bool accept_plugin_host(const PluginHost* host);

}  // namespace velkoran
