// The first family's animation tick: one frame of a scene's animations, each stepping and showing its
// chunk's two entries on the sprites they name, with the scripts' frame cues running.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/world/anim_registry.h"
#include "engines/tamrel/world/scene_registry.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace {

using velkoran::test::MultEntrySpec;

// `count` looping animations over mults of 14 chunks, animation i driving sprites "s<i>a" and "s<i>b".
void tick_scene(benchmark::State& state) {
    velkoran::set_log_level(velkoran::LogLevel::Error);
    const int count = static_cast<int>(state.range(0));
    velkoran::test::TempDir dir("velkoran-bench-anims");
    velkoran::test::GameFolderBuilder game(dir.path() / "game");
    tamrel::SceneRegistry registry;
    for (int i = 0; i < count; ++i) {
        const std::string base = "s" + std::to_string(i);
        velkoran::test::MultFileWriter mult;
        mult.set_color(1, 0, 0, 255, 255);
        for (int k = 1; k <= 14; ++k) {
            const std::int32_t chunk = mult.add_chunk();
            mult.add_entry(chunk, MultEntrySpec::sprite(base + "a", 16 + k, 16));
            mult.add_entry(chunk, MultEntrySpec::sprite(base + "b", 8, 8 + k));
        }
        game.mult("Anim\\a" + std::to_string(i) + ".mult", mult);
        registry.add_visible(base + "a", 0, i, true);
        registry.add_visible(base + "b", 0, i, true);
    }
    game.write_archives();
    tamrel::ResourceManager resources;
    resources.open(game.dir());
    tamrel::AnimRegistry anims;
    for (int i = 0; i < count; ++i) {
        auto anim = std::make_unique<tamrel::AnimObject>();
        anim->init("a" + std::to_string(i), "Anim\\a" + std::to_string(i) + ".mult", 12, nullptr, resources);
        anim->add_change_z_cue(7, "s" + std::to_string(i) + "a", i + 1);
        anims.add(std::move(anim));
        anims.start("a" + std::to_string(i), 1, -1, true, std::nullopt, false);
    }
    const tamrel::AnimTickContext context{nullptr, &registry, &resources, nullptr, 0};
    for (auto _ : state) {
        anims.tick(registry, resources, context, 0, nullptr);  // 0: every animation steps
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(tick_scene)->Name("BM_TickAnims")->Arg(30)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
