#include "backends/graphics/filter_pace.h"

#include <algorithm>

namespace velkoran {

namespace {

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

void FilterPace::close_kind() {
    if (kind_ >= 0 && costs_.size() >= kFramesJudged) {
        typical_ms_[kind_] = median(costs_);
        before_ = kind_;
    }
    kind_ = -1;
    seen_ = 0;
    costs_.clear();
}

void FilterPace::pause() {
    close_kind();
}

std::optional<FilterPace::Slow> FilterPace::frame(int kind, double cost_ms) {
    if (kind != kind_) {
        close_kind();
        kind_ = kind;
    }
    if (++seen_ <= kFramesSkipped) return std::nullopt;
    // The latest frames count: a filter that was slow only at first is judged by how it goes on.
    if (costs_.size() == kFramesJudged) costs_.erase(costs_.begin());
    costs_.push_back(cost_ms);
    if (costs_.size() < kFramesJudged || told_.count(kind) != 0) return std::nullopt;
    const double typical = median(costs_);
    if (typical <= 1000.0 / kLeastPicturesPerS) return std::nullopt;
    const auto before = typical_ms_.find(before_);
    // Without a filter measured before, only one far below the pace counts.
    const double bar = before != typical_ms_.end() && before_ != kind
                           ? before->second * kSlowerThanBefore
                           : 1000.0 / kLeastPicturesPerS * kSlowerThanBefore;
    if (typical <= bar) return std::nullopt;
    told_.insert(kind);
    return Slow{kind, before != typical_ms_.end() && before_ != kind ? before_ : -1, 1000.0 / typical};
}

}  // namespace velkoran
