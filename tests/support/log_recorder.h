#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace velkoran::test {

// Installs itself as the log sink and keeps every message; restores the start-up log state on destruction.
class LogRecorder final : public LogSink {
  public:
    struct Entry {
        std::int32_t level;
        std::string text;
    };

    LogRecorder() {
        reset_log_for_testing();
        set_log_sink(this);
    }
    ~LogRecorder() override { reset_log_for_testing(); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    void write(std::int32_t level, const char* text) override { entries_.push_back({level, text}); }

    const std::vector<Entry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

    // Whether a message of that level has exactly that text.
    bool contains(std::int32_t level, std::string_view text) const {
        for (const Entry& entry : entries_) {
            if (entry.level == level && entry.text == text) return true;
        }
        return false;
    }

  private:
    std::vector<Entry> entries_;
};

}  // namespace velkoran::test
