#include "engines/vrlenk/engine/scene_plugin.h"

#include <filesystem>
#include <system_error>

#include "engines/vrlenk/log/engine_log.h"

namespace vrlenk {

void ScenePlugin::Init(const GamePaths& paths) {
    paths_ = paths;
    active_ = 0;
    name_.clear();
}

void ScenePlugin::Probe(std::int32_t chapter, std::int32_t scene, std::int32_t number) {
    name_ = "GAME" + std::to_string(chapter) + std::to_string(scene) + std::to_string(number) + ".DLL";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(paths_.game_dir / name_, ec);
    if (!ec && std::filesystem::exists(status)) {
        Log("[plugin] %s present but scene-plugin overlays are not supported (dormant feature) — ignoring\n",
            name_.c_str());
    } else {
        Log("[plugin] %s not found (dormant feature)\n", name_.c_str());
    }
    active_ = 0;
}

}  // namespace vrlenk
