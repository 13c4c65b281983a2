// The full-screen filters' pace: which filter is named as too slow for the game, against what, and once.

#include "backends/graphics/filter_pace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backends/graphics/graphics_backend.h"

namespace velkoran {
namespace {

// A stretch of frames shown through one filter at one cost; `pause` stands for frames outside full screen
// or while a filter is built.
struct Stretch {
    int kind;
    double cost_ms;
    int frames;
    bool pause_after = false;
};

struct PaceCase {
    const char* name;
    std::vector<Stretch> stretches;
    std::optional<FilterPace::Slow> expected;  // the one verdict, if any
};

TEST(FilterPaceTest, NamesOnlyAFilterClearlySlowerThanTheOneBeforeAndBelowTheGamesPace) {
    const PaceCase cases[] = {
        {"Anime4K after Lanczos, as on a machine without a graphics card",
         {{FilterKind::Lanczos, 45.0, 30}, {FilterKind::Anime4K, 250.0, 30}},
         FilterPace::Slow{FilterKind::Anime4K, FilterKind::Lanczos, 4.0}},
        {"slower, but the game keeps its pace",
         {{FilterKind::Bilinear, 5.0, 30}, {FilterKind::Anime4K, 30.0, 30}},
         std::nullopt},
        {"every filter slow alike: the machine, not the filter",
         {{FilterKind::Lanczos, 70.0, 30}, {FilterKind::Fsr, 90.0, 30}},
         std::nullopt},
        {"too few frames of the one before to compare: judged against the pace alone",
         {{FilterKind::Lanczos, 10.0, 5}, {FilterKind::Anime4K, 200.0, 30}},
         FilterPace::Slow{FilterKind::Anime4K, -1, 5.0}},
        {"first frames slow as caches fill, then quick",
         {{FilterKind::Bilinear, 5.0, 30}, {FilterKind::Fsr, 400.0, 3}, {FilterKind::Fsr, 8.0, 30}},
         std::nullopt},
        {"frames outside full screen in between: the filter measured before stays the one before",
         {{FilterKind::Nearest, 5.0, 30, true}, {FilterKind::Anime4K, 300.0, 30}},
         FilterPace::Slow{FilterKind::Anime4K, FilterKind::Nearest, 1000.0 / 300.0}},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        FilterPace pace;
        std::vector<FilterPace::Slow> told;
        for (const Stretch& s : c.stretches) {
            for (int i = 0; i < s.frames; ++i) {
                if (const std::optional<FilterPace::Slow> slow = pace.frame(s.kind, s.cost_ms))
                    told.push_back(*slow);
            }
            if (s.pause_after) pace.pause();
        }
        ASSERT_EQ(told.size(), c.expected ? 1u : 0u);
        if (!c.expected) continue;
        EXPECT_EQ(told[0].kind, c.expected->kind);
        EXPECT_EQ(told[0].before, c.expected->before);
        EXPECT_NEAR(told[0].pictures_per_s, c.expected->pictures_per_s, 0.01);
    }
}

// Named once a run: chosen again later, the same slow filter says nothing more.
TEST(FilterPaceTest, ASlowFilterIsNamedOnce) {
    FilterPace pace;
    int told = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 30; ++i)
            told += pace.frame(FilterKind::Bilinear, 5.0) ? 1 : 0;
        for (int i = 0; i < 30; ++i)
            told += pace.frame(FilterKind::Anime4K, 200.0) ? 1 : 0;
    }
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace velkoran
