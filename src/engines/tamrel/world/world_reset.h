#pragma once

#include <cstdint>

namespace tamrel {

class HeroScene;
class ResourceManager;
class RuntimeConfig;
class SceneHost;
class SceneRegistry;

namespace script {
class IScriptHost;
}

// What a saved game is written from and read into, and what the resets clear. All borrowed; a save
// made by the scripts fills only the first four.
struct SaveContext {
    SceneRegistry* registry = nullptr;
    HeroScene* heroes = nullptr;
    script::IScriptHost* host = nullptr;
    SceneHost* scene_host = nullptr;
    ResourceManager* resources = nullptr;
    RuntimeConfig* config = nullptr;
    std::int32_t music_volume = 0;  // what the music comes back to (game option 2)
};

// The start of every load and new game: no level is current, a suspended script runs out, the game's
// modules are read again, sounds stop, the music resets, heroes, level objects and level records go and
// the last pick is forgotten. Parts of the context that are null are left alone.
void reset_world(const SaveContext& context);
// A new game: the game counts as started, the world is reset and the registry keeps only what a new
// game keeps.
void reset_world_for_new_game(const SaveContext& context);

}  // namespace tamrel
