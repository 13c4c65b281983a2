#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace velkoran {

// Watches what each full-screen filter costs the game's thread a frame (from the frame's draw to its
// present) and tells, once per filter and run, when one cannot keep up with the game: its frames take
// longer than a game's frame may (fewer than kLeastPicturesPerS pictures a second) and clearly longer than
// those of the filter shown before it, so a machine that is slow with every filter blames none.
class FilterPace {
  public:
    static constexpr double kLeastPicturesPerS = 12.0;
    // Of the filter shown before, at least this many times faster.
    static constexpr double kSlowerThanBefore = 2.0;
    // Frames a verdict takes, after the first few (which may still build caches) are left out.
    static constexpr std::size_t kFramesJudged = 12;
    static constexpr std::size_t kFramesSkipped = 3;

    struct Slow {
        int kind = 0;               // the filter that cannot keep up
        int before = -1;            // the filter shown before it, -1 when none was measured
        double pictures_per_s = 0;  // what the filter's frames allow
    };

    // A frame shown through `kind` took `cost_ms`; the answer comes once, on the frame that decides.
    std::optional<Slow> frame(int kind, double cost_ms);
    // Frames not shown through a full-screen filter (in a window, or while one is built): the next filter
    // measured starts afresh, with the last one measured as the one before it.
    void pause();

  private:
    void close_kind();

    int kind_ = -1;
    int before_ = -1;
    std::size_t seen_ = 0;
    std::vector<double> costs_;
    std::map<int, double> typical_ms_;  // each filter's median cost, once measured
    std::set<int> told_;
};

}  // namespace velkoran
