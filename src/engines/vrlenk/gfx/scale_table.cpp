#include "engines/vrlenk/gfx/scale_table.h"

namespace vrlenk {

const std::vector<std::int32_t>& ScaleTable::Get(std::int32_t total, std::int32_t parts) {
    if (cached_ && total == total_ && parts == parts_) return table_;
    cached_ = true;
    total_ = total;
    parts_ = parts;
    table_.clear();
    if (parts <= 0) return table_;
    if (parts == 1) {
        table_.push_back(total);
        return table_;
    }
    // An error term spreads the remainder: each step adds it, and an entry takes one unit more whenever
    // the term reaches half a part. 64 bits keep the sums clear of overflow for any pair.
    const std::int64_t q = total / parts;
    const std::int64_t r = total % parts;
    const std::int64_t half = parts / 2;
    std::int64_t sum = 0;
    table_.reserve(static_cast<std::size_t>(parts));
    for (std::int32_t i = 0; i < parts; ++i) {
        sum += r;
        if (sum < half) {
            table_.push_back(static_cast<std::int32_t>(q));
        } else {
            table_.push_back(static_cast<std::int32_t>(q + 1));
            sum -= parts;
        }
    }
    return table_;
}

}  // namespace vrlenk
