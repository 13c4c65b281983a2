/*
 * Loads a scene's walk and depth mask and its "small\" companion, and answers depth queries on
 * them. LoadMask normalises the name and returns early when that mask is already loaded. Otherwise
 * it unloads the current pair, then takes the new one from the resource manager's kept pictures,
 * or else reads and decodes it through load_mask_file. unload drops the cached bytes of both names
 * and hands a valid decoded pair to the kept pictures, so a later LoadMask of the same name skips
 * reading and decoding. A missing companion is logged but never fails the load.
 */
#include "engines/tamrel/resources/scene_mask.h"

#include <utility>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

bool SceneMask::is_valid(const MaskImage& mask) {
    return mask.width > 0 && mask.height > 0 && !mask.values.empty();
}

// Bounds are checked in signed 64-bit before the index is formed, so negative coordinates never
// wrap. The index is y * width + x: for example (3, 2) in a 10-wide mask reads values[23].
std::uint8_t SceneMask::depth_in(const MaskImage& mask, std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) return 0;
    const auto at = static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(mask.width) +
                    static_cast<std::uint64_t>(x);
    // A decoder always fills width x height values; a short record reads as not walkable.
    if (at >= mask.values.size()) return 0;
    // Inverted so that 255 (white) gives depth 0, not walkable, and 0 gives 255, the deepest.
    return static_cast<std::uint8_t>(255 - mask.values[at]);
}

std::string small_mask_name(std::string_view name) {
    // For "scene\room1.tif" the last backslash is at 5, giving "scene\small\room1.tif"; a name
    // with no backslash, such as "room1.tif", becomes "small\room1.tif".
    const std::size_t slash = name.rfind('\\');
    if (slash == std::string_view::npos) return "small\\" + std::string(name);
    return std::string(name.substr(0, slash + 1)) + "small\\" + std::string(name.substr(slash + 1));
}

std::optional<MaskImage> load_mask_file(ResourceManager& resources, const RuntimeConfig& holder,
                                        std::string_view name) {
    // The resource manager is tried first; only when it yields no bytes is the game folder
    // searched for a loose file, read up to the same picture limit.
    if (const SharedBytes bytes = resources.load_shared(name, velkoran::kPictureReadLimit)) {
        std::optional<MaskImage> mask = decode_mask_tiff(bytes->data(), bytes->size());
        // Bytes that are no mask are not kept: a game naming one undecodable record after another would
        // hold them all.
        if (!mask) resources.evict(name);
        return mask;
    }
    const std::optional<std::filesystem::path> loose = find_loose_file(holder.game_dir, name);
    if (!loose) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> bytes =
        read_file_bytes(*loose, velkoran::kPictureReadLimit);
    if (!bytes) return std::nullopt;
    // Loose bytes live in a local buffer, so nothing stays cached when decoding fails.
    return decode_mask_tiff(bytes->data(), bytes->size());
}

bool SceneMask::LoadMask(ResourceManager& resources, const RuntimeConfig& holder, std::string_view name) {
    const std::string wanted = normalise_resource_name(name);
    if (wanted.empty()) {
        velkoran::log(LogLevel::Error, "LoadMask: empty path");
        return false;
    }
    // The early return also needs a valid full mask, so a name whose earlier load left nothing
    // behind is loaded again.
    if (wanted == path && is_valid(full)) {
        velkoran::log(LogLevel::Debug, "LoadMask: same path %s — no-op", wanted.c_str());
        return true;
    }
    // Unloading first means that a failed load below leaves no mask at all rather than the
    // previous scene's.
    unload(resources);

    // Decoded before and not in use since: neither read nor decoded again.
    std::string companion = small_mask_name(wanted);
    // A pair kept by an earlier unload is reused as decoded, including an empty small mask.
    if (std::optional<KeptPictures::Mask> kept = resources.kept_pictures().take_mask(wanted)) {
        if (!is_valid(kept->small))
            velkoran::log(LogLevel::Warning, "LoadMask: small mask missing %s — using full only",
                          companion.c_str());
        take_masks(wanted, std::move(companion), std::move(kept->full), std::move(kept->small));
        return true;
    }

    std::optional<MaskImage> loaded = load_mask_file(resources, holder, wanted);
    if (!loaded) {
        velkoran::log(LogLevel::Warning, "LoadMask: failed to load %s", wanted.c_str());
        return false;
    }
    // The companion is loaded only after the full mask succeeded; when it fails, an empty 0 x 0
    // MaskImage takes its place.
    std::optional<MaskImage> loaded_small = load_mask_file(resources, holder, companion);
    if (!loaded_small)
        velkoran::log(LogLevel::Warning, "LoadMask: small mask missing %s — using full only",
                      companion.c_str());
    take_masks(wanted, std::move(companion), std::move(*loaded),
               loaded_small ? std::move(*loaded_small) : MaskImage{});
    return true;
}

void SceneMask::take_masks(std::string name, std::string companion, MaskImage loaded_full,
                           MaskImage loaded_small) {
    path = std::move(name);
    small_path = std::move(companion);
    full = std::move(loaded_full);
    small = std::move(loaded_small);
    velkoran::log(LogLevel::Info, "LoadMask: %s (%dx%d), small=%s (%dx%d)", path.c_str(), full.width,
                  full.height, small_path.c_str(), small.width, small.height);
}

void SceneMask::unload(ResourceManager& resources) {
    if (!path.empty()) resources.evict(path);
    if (!small_path.empty()) resources.evict(small_path);
    // The masks as decoded are kept for the scene's next LoadMask of them.
    if (!path.empty() && is_valid(full))
        resources.kept_pictures().keep_mask(path, KeptPictures::Mask{std::move(full), std::move(small)});
    // Cleared after the move, so the names and masks never describe a pair that was handed to the
    // kept pictures.
    path.clear();
    small_path.clear();
    full = MaskImage{};
    small = MaskImage{};
}

}  // namespace tamrel
