#pragma once

// The small scene the script tests run their words in: full flag, item and rule tables, four objects
// showing a still (so a start action on them does not wait), and four resources: an animation, a still,
// a sound and a streamed sound.

#include <cstdint>
#include <vector>

#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/world/scene.h"
#include "format_writers/vrlenk_script_assembler.h"

namespace vrlenk::test {

inline constexpr std::uint32_t kAnimation = 0;
inline constexpr std::uint32_t kStill = 1;
inline constexpr std::uint32_t kSound = 2;
inline constexpr std::uint32_t kStreamedSound = 3;

inline void FillTestScene(Scene& scene, std::size_t objects = 4) {
    scene.script_flags.assign(kScriptFlagCount, 0);
    scene.items.assign(kSceneItemCount, SceneItem{});
    scene.rules.assign(kRuleCount, QuestRule{});
    scene.conditions.assign(kConditionWords, velkoran::test::kScriptEndWord);
    scene.code.assign(kCodeWords, velkoran::test::kScriptEndWord);
    scene.objects.assign(objects, Object{});
    for (std::size_t i = 0; i < objects; ++i) {
        Object& object = scene.objects[i];
        object.x = static_cast<std::int16_t>(100 * i + 10);
        object.y = static_cast<std::int16_t>(200 + i);
        object.layer = static_cast<std::int8_t>(i % 4);
        object.end_frame = 1;
        object.flags = kResourceIndexedImage;
    }
    scene.resources.assign(4, SceneResource{});
    scene.resources[kAnimation].kind = kResourceAnimation;
    scene.resources[kStill].kind = kResourceIndexedImage;
    scene.resources[kSound] = SceneResource{{}, 1000, 50, 0, kResourceSound, -1, false};
    scene.resources[kStreamedSound] =
        SceneResource{{}, 2000, 60, 0, kResourceSound | kResourceStreamed, -1, false};
}

// Puts `words` into `table` from `at`.
inline void PutWords(std::vector<std::uint32_t>& table, std::size_t at,
                     const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        table.at(at + i) = words[i];
}

}  // namespace vrlenk::test
