#include "platform/game_memory_share.h"

#include <atomic>

namespace velkoran {

namespace {

// Shares are set on the script worker and on the engine thread, by turns, and read by the budget.
std::atomic<std::uint64_t> g_total{0};

}  // namespace

void GameMemoryShare::set(std::uint64_t bytes) {
    // Unsigned arithmetic: a smaller share takes its difference off again.
    g_total.fetch_add(bytes - bytes_, std::memory_order_relaxed);
    bytes_ = bytes;
}

std::uint64_t GameMemoryShare::total() {
    return g_total.load(std::memory_order_relaxed);
}

}  // namespace velkoran
