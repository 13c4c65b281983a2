#pragma once

#include <cstdint>
#include <vector>

namespace vrlenk {

// How many target units each of `parts` source units becomes when `total` target units are spread over
// them as evenly as whole numbers allow (nearest-neighbour scaling). The last pair asked for is cached,
// so a figure scaled to the same size frame after frame costs no rebuild.
class ScaleTable {
  public:
    // `parts` entries adding up to `total` (when it is not negative); with one part the single entry total.
    // For (3, 2) the table is 2, 1; for (5, 4) it is 1, 2, 1, 1. A non-positive `parts` gives an empty table.
    // The reference stays valid until the next Get with another pair.
    const std::vector<std::int32_t>& Get(std::int32_t total, std::int32_t parts);

  private:
    bool cached_ = false;
    std::int32_t total_ = 0;
    std::int32_t parts_ = 0;
    std::vector<std::int32_t> table_;
};

}  // namespace vrlenk
