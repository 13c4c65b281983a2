// One launcher frame's work on the UI tree with a library of 500 games: the view re-declares the
// document, the loop runs its focus guard and looks a tile up by its game id, and an arrow key moves
// the focus. Beside it, a plain copy of the same rectangles, for scale.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gui/focus_nav.h"
#include "gui/router.h"
#include "gui/ui_tree.h"
#include "support/launcher_tree.h"

namespace {

using velkoran::gui::FocusNav;
using velkoran::gui::Router;
using velkoran::gui::UiElement;
using velkoran::gui::UiRect;
using velkoran::gui::UiTree;

constexpr int kGames = 500;

struct Launcher {
    UiTree tree;
    velkoran::test::LauncherTreeView view;
    Router router;

    Launcher() {
        view.width = 1920;
        view.height = 1080;
        view.columns = 6;
        for (int i = 0; i < kGames; ++i)
            view.game_ids.push_back("brenko4-" + std::to_string(10000000 + i));
        view.build(tree);
        router.attach(&tree, {});
        router.show("screen-library");
        view.build(tree);
        tree.body().set_class("input-keys", true);
        view.build(tree);
    }

    // The loop's focus guard: is the focused element inside the front?
    bool focus_guard() {
        UiElement* root = router.active_root();
        UiElement* focused = tree.focused();
        return root != nullptr && focused != nullptr && focused != &tree.body() && !root->contains(focused);
    }

    UiElement* tile(int index) {
        return tree.query_selector(".tile[game-id=\"" + view.game_ids[static_cast<std::size_t>(index)] +
                                   "\"]");
    }
};

void BM_DeclareTree(benchmark::State& state) {
    Launcher launcher;
    for (auto _ : state)
        launcher.view.build(launcher.tree);
    state.counters["elements"] = static_cast<double>(launcher.tree.element_count());
}
BENCHMARK(BM_DeclareTree)->Unit(benchmark::kMicrosecond);

void BM_FocusGuardAndTileSelector(benchmark::State& state) {
    Launcher launcher;
    launcher.tile(250)->focus(true);
    int index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(launcher.focus_guard());
        benchmark::DoNotOptimize(launcher.tile(index));
        index = (index + 97) % kGames;
    }
}
BENCHMARK(BM_FocusGuardAndTileSelector)->Unit(benchmark::kMicrosecond);

void BM_FocusMove(benchmark::State& state) {
    Launcher launcher;
    UiElement* start = launcher.tile(250);
    for (auto _ : state) {
        start->focus(true);
        benchmark::DoNotOptimize(FocusNav::move(launcher.router.active_root(), start, FocusNav::down));
    }
}
BENCHMARK(BM_FocusMove)->Unit(benchmark::kMicrosecond);

// All of one pass together; the target is well under 0.5 ms.
void BM_FramePass(benchmark::State& state) {
    Launcher launcher;
    UiElement* focused = launcher.tile(250);
    focused->focus(true);
    int index = 0;
    for (auto _ : state) {
        launcher.view.build(launcher.tree);
        benchmark::DoNotOptimize(launcher.focus_guard());
        benchmark::DoNotOptimize(launcher.tile(index));
        FocusNav::move(launcher.router.active_root(), launcher.tree.focused(),
                       index % 2 == 0 ? FocusNav::down : FocusNav::up);
        index = (index + 97) % kGames;
    }
}
BENCHMARK(BM_FramePass)->Unit(benchmark::kMicrosecond);

// The floor: copying every element's rectangle once.
void BM_CopyRects(benchmark::State& state) {
    Launcher launcher;
    std::vector<UiRect> source;
    std::vector<UiElement*> stack{&launcher.tree.body()};
    while (!stack.empty()) {
        UiElement* element = stack.back();
        stack.pop_back();
        source.push_back(element->rect());
        for (UiElement* child : element->children())
            stack.push_back(child);
    }
    std::vector<UiRect> copy(source.size());
    for (auto _ : state) {
        copy = source;
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["elements"] = static_cast<double>(source.size());
}
BENCHMARK(BM_CopyRects)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
