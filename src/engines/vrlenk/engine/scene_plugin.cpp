/*
 * Builds a plug-in library name from three numbers, logs once per name since Init whether that
 * file is in the game folder, and never becomes active.
 */
#include "engines/vrlenk/engine/scene_plugin.h"

#include <filesystem>
#include <system_error>

#include "engines/vrlenk/log/engine_log.h"
#include "platform/file_system.h"

namespace vrlenk {

void ScenePlugin::Init(const GamePaths& paths) {
    paths_ = paths;
    active_ = 0;
    name_.clear();
    probed_.clear();
}

void ScenePlugin::Probe(std::int32_t chapter, std::int32_t scene, std::int32_t number) {
    // Numbers are joined with no separator: chapter 1, scene 2, number 3 give GAME123.DLL.
    name_ = "GAME" + std::to_string(chapter) + std::to_string(scene) + std::to_string(number) + ".DLL";
    active_ = 0;
    // name_ and active_ are set before this check, so a repeated probe still changes Name() but
    // logs nothing.
    if (!probed_.insert(name_).second) return;
    if (velkoran::disk::exists(paths_.game_dir / name_)) {
        Log("[plugin] %s present but scene-plugin overlays are not supported (dormant feature) — ignoring\n",
            name_.c_str());
    } else {
        Log("[plugin] %s not found (dormant feature)\n", name_.c_str());
    }
}

}  // namespace vrlenk
