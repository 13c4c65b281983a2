#include "engines/tamrel/world/world_reset.h"

#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"

namespace tamrel {

namespace {

// A suspended script (a walk, a video, an animation it waits for) runs out now, every engine call it
// still makes returning at once, so nothing of it reaches the new world.
void cancel_running_script(script::IScriptHost& host, HeroScene* heroes) {
    if (heroes != nullptr) heroes->set_walk_abort(true);
    host.cancel = 1;
    host.resume_script();
    if (heroes != nullptr) heroes->set_walk_abort(false);
    // The worker clears the flag when the script ends; with no script in flight (or no worker) nothing
    // would, and the new level's "Init" would then run with every engine call refused.
    if (!host.in_flight()) host.cancel = 0;
}

}  // namespace

void reset_world(const SaveContext& context) {
    HeroScene* heroes = context.heroes;
    if (context.scene_host != nullptr && heroes != nullptr) context.scene_host->clear_current(*heroes);
    if (context.host != nullptr) {
        cancel_running_script(*context.host, heroes);
        context.host->reload_game_modules();
    }
    SoundManager::instance().stop_all();
    if (heroes != nullptr) {
        heroes->music().reset(context.music_volume);
        // Each hero's own index entry goes, never an object's entry that happens to share its name.
        heroes->clear_heroes(context.registry);
    }
    if (context.registry != nullptr) context.registry->clear_for_load();
    if (context.scene_host != nullptr && heroes != nullptr) context.scene_host->delete_levels(*heroes);
    if (context.registry != nullptr) context.registry->forget_last_pick();
}

void reset_world_for_new_game(const SaveContext& context) {
    if (context.heroes != nullptr) context.heroes->set_game_started(true);
    reset_world(context);
    if (context.registry != nullptr) context.registry->clear_for_new_game();
}

}  // namespace tamrel
