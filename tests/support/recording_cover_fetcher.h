#pragma once

// A cover fetcher that downloads nothing and records what the cover store asks of it. Header-only.

#include <string>
#include <vector>

#include "covers/cover_store.h"

namespace velkoran::test {

struct RecordingCoverFetcher final : ICoverFetcher {
    std::vector<std::string> requested;
    std::vector<std::string> refused;
    int cancels = 0;
    void request(const std::string& id) override { requested.push_back(id); }
    void cancel_all() override { ++cancels; }
    void refuse(const std::string& id) override { refused.push_back(id); }
};

}  // namespace velkoran::test
