#include "engines/tamrel/world/load_back.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/decoded_image.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/scene_registry.h"
#include "platform/log.h"
#include "platform/wait_keeper.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

void take_picture(BackgroundImage& background, DecodedImage image, std::string name) {
    background.width = image.width;
    background.height = image.height;
    background.pixels = std::move(image.pixels);
    background.name = std::move(name);
    background.painted = false;
    velkoran::log(LogLevel::Info, "LoadBack: %s (%dx%d)", background.name.c_str(), background.width,
                  background.height);
}

}  // namespace

void unload_background(SceneRegistry& registry, ResourceManager& resources) {
    BackgroundImage& background = registry.background;
    if (!background.name.empty()) {
        resources.evict(background.name);
        // The picture as decoded is kept for the scene's next LoadBack of it; one drawn into is not.
        if (!background.painted && registry.has_background()) {
            DecodedImage image;
            image.width = background.width;
            image.height = background.height;
            image.pixels = std::move(background.pixels);
            resources.kept_pictures().keep_background(background.name, std::move(image));
        }
    }
    background.name.clear();
    background.width = 0;
    background.height = 0;
    background.painted = false;
    std::vector<std::uint8_t>().swap(background.pixels);
}

bool LoadBack(SceneRegistry& registry, ResourceManager& resources, const RuntimeConfig& config,
              std::string_view requested) {
    std::string name = normalise_resource_name(requested);
    if (name.empty()) {
        velkoran::log(LogLevel::Error, "%s", "LoadBack: empty path");
        return false;
    }
    if (name == registry.background.name) {
        // Whatever was painted into the picture since (a save's thumbnail) stays.
        velkoran::log(LogLevel::Debug, "LoadBack: same path %s — no-op", name.c_str());
        return registry.has_background();
    }
    unload_background(registry, resources);

    // Decoded before and not shown since: neither read nor decoded again.
    if (std::optional<DecodedImage> kept = resources.kept_pictures().take_background(name)) {
        take_picture(registry.background, std::move(*kept), std::move(name));
        return true;
    }

    // The cached blob itself: a picture's bytes are only decoded, never kept twice.
    SharedBytes bytes = resources.load_shared(name, velkoran::kPictureReadLimit);
    if (!bytes) {
        // path_in_game_dir refuses (and logs) names that would leave the game folder.
        const std::filesystem::path loose = path_in_game_dir(config.game_dir, name);
        std::optional<std::vector<std::uint8_t>> read;
        if (!loose.empty()) read = read_file_bytes(loose, velkoran::kPictureReadLimit);
        if (read) {
            velkoran::log(LogLevel::Info, "LoadBack RSS miss — loose %s", loose.c_str());
            bytes = std::make_shared<const BlobBytes>(std::move(*read));
        }
    }
    if (!bytes) {
        // A read given up as the game is left says nothing of the file.
        if (velkoran::wait_given_up_here()) {
            velkoran::log(LogLevel::Info, "LoadBack: %s not read: the game is being left", name.c_str());
        } else {
            velkoran::log(LogLevel::Warning, "LoadBack: resource not found: %s", name.c_str());
        }
        return false;
    }
    std::optional<DecodedImage> image = decode_tiff_bgra(bytes->data(), bytes->size());
    if (!image) {
        // Bytes that are no picture are not kept: a game naming one undecodable record after another
        // would hold them all.
        bytes.reset();
        resources.evict(name);
        velkoran::log(LogLevel::Warning, "LoadBack: failed to decode TIFF: %s", name.c_str());
        return false;
    }
    take_picture(registry.background, std::move(*image), std::move(name));
    return true;
}

}  // namespace tamrel
