/*
 * Chooses, for each game, where a scene's data record is found and whether game 1's catch scene is
 * running, and builds the script functions and the rules object for a game number.
 */
#include "engines/vrlenk/engine/game_rules.h"

#include <utility>

namespace vrlenk {

namespace {

constexpr int kLastCatalogChapter = 6;
constexpr std::int64_t kSceneRecordBytes = 8000;
constexpr int kCatchChapter = 4;
constexpr int kCatchScene = 1;
constexpr std::size_t kCatchSwitchObject = 2;

}  // namespace

SceneCatalogRef Vorlenk1Rules::SceneCatalog(const GamePaths& paths, int chapter, int scene) const {
    if (chapter <= kLastCatalogChapter) {
        // Scenes count from 1, so scene 3 of chapter 2 starts (3 - 1) * 8000 = 16000 bytes into
        // chapter 2's catalogue; widening to 64 bits before multiplying keeps large scene numbers
        // from overflowing.
        return {paths.ChapterCatalog(chapter), (static_cast<std::int64_t>(scene) - 1) * kSceneRecordBytes};
    }
    return {paths.SceneFile(chapter, scene), 0};
}

bool Vorlenk1Rules::IsCatchScene(const Scene& scene, int chapter, int scene_number) {
    // The size check comes before the index, so a scene with fewer than three objects reads false
    // instead of out of range.
    return chapter == kCatchChapter && scene_number == kCatchScene &&
           scene.objects.size() > kCatchSwitchObject && scene.objects[kCatchSwitchObject].Active();
}

SceneCatalogRef Vorlenk2Rules::SceneCatalog(const GamePaths& paths, int chapter, int scene) const {
    return {paths.SceneFile(chapter, scene), 0};
}

std::unique_ptr<ScriptFunctions> GameRules::MakeScriptFunctions(Scene& scene, Hero& hero, ScriptVM& vm,
                                                                ScriptFnHooks hooks) const {
    return std::make_unique<ScriptFunctions>(scene, hero, vm, std::move(hooks),
                                             ScriptFunctions::DefaultRandom());
}

std::unique_ptr<GameRules> MakeGameRules(int game_number) {
    if (game_number == 2) return std::make_unique<Vorlenk2Rules>();
    return std::make_unique<Vorlenk1Rules>();
}

}  // namespace vrlenk
