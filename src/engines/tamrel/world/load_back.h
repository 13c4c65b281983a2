#pragma once

#include <string_view>

namespace tamrel {

class ResourceManager;
class RuntimeConfig;
class SceneRegistry;

// Loads the named TIFF background ('/' read as '\') into the registry: from the block archives or a loose
// file, else from the file of that name in the game folder. A name equal to the current one (exactly) is
// not loaded again. Any other name first unloads the current picture, so a failed load leaves no
// background. True when the registry then holds the named picture.
bool LoadBack(SceneRegistry& registry, ResourceManager& resources, const RuntimeConfig& config,
              std::string_view name);

// Forgets the registry's background and drops its bytes from the resource manager's cache.
void unload_background(SceneRegistry& registry, ResourceManager& resources);

}  // namespace tamrel
