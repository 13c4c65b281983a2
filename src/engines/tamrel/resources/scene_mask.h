#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/tamrel/resources/decoded_image.h"

namespace tamrel {

class ResourceManager;
class RuntimeConfig;

// The walk and depth mask of the current scene and its smaller companion. A mask byte b gives the
// depth 255 - b: 0 (white) is not walkable, darker is deeper. Points outside a mask have depth 0.
class SceneMask {
  public:
    std::string path;        // normalised name of the loaded mask ('/' turned into '\')
    std::string small_path;  // name of the companion, kept even when it is missing
    MaskImage full;
    MaskImage small;  // 0 x 0 when missing; its size need not match the full mask

    // Loads the mask and its companion ("small\" inserted before the file name). The holder's game
    // folder is where loose masks are looked for when the resource manager has none.
    bool LoadMask(ResourceManager& resources, const RuntimeConfig& holder, std::string_view name);
    // Forgets both masks and drops their bytes from the resource manager's cache; the masks themselves
    // go to its kept pictures.
    void unload(ResourceManager& resources);

    std::uint8_t depth_at(std::int64_t x, std::int64_t y) const { return depth_in(full, x, y); }
    std::uint8_t small_depth_at(std::int64_t x, std::int64_t y) const { return depth_in(small, x, y); }
    bool valid() const { return is_valid(full); }

    static bool is_valid(const MaskImage& mask);
    static std::uint8_t depth_in(const MaskImage& mask, std::int64_t x, std::int64_t y);

  private:
    void take_masks(std::string name, std::string companion, MaskImage loaded_full, MaskImage loaded_small);
};

// The companion's name: "small\" after the last backslash, or in front of a name without one.
std::string small_mask_name(std::string_view name);

// A mask through the resource manager, else as a loose file of the holder's game folder; none when
// there are no bytes or they are no readable mask.
std::optional<MaskImage> load_mask_file(ResourceManager& resources, const RuntimeConfig& holder,
                                        std::string_view name);

}  // namespace tamrel
