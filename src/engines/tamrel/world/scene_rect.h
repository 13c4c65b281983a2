#pragma once

#include <cstdint>

namespace tamrel {

// A rectangle in scene coordinates (top-left of the background, y down): left and top inside, right and
// bottom one past the last column and row.
struct SceneRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool operator==(const SceneRect&) const = default;
};

}  // namespace tamrel
