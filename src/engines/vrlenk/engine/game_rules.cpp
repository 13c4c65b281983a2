#include "engines/vrlenk/engine/game_rules.h"

namespace vrlenk {

namespace {

constexpr int kLastCatalogChapter = 6;
constexpr std::int64_t kSceneRecordBytes = 8000;

}  // namespace

SceneCatalogRef Vorlenk1Rules::SceneCatalog(const GamePaths& paths, int chapter, int scene) const {
    if (chapter <= kLastCatalogChapter) {
        return {paths.ChapterCatalog(chapter), (static_cast<std::int64_t>(scene) - 1) * kSceneRecordBytes};
    }
    return {paths.SceneFile(chapter, scene), 0};
}

SceneCatalogRef Vorlenk2Rules::SceneCatalog(const GamePaths& paths, int chapter, int scene) const {
    return {paths.SceneFile(chapter, scene), 0};
}

std::unique_ptr<GameRules> MakeGameRules(int game_number) {
    if (game_number == 2) return std::make_unique<Vorlenk2Rules>();
    return std::make_unique<Vorlenk1Rules>();
}

}  // namespace vrlenk
