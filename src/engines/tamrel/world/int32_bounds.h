#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tamrel {

// A sum or product worked out in 64 bits, held inside int32 as the world keeps its coordinates and times:
// a script's value far out of range saturates instead of wrapping.
inline std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// A text's length as the precision a "%.*s" of the log takes, cut at the largest int.
inline int length_of(std::string_view text) {
    return static_cast<int>(std::min<std::size_t>(text.size(), std::numeric_limits<int>::max()));
}

}  // namespace tamrel
