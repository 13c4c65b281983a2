#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace velkoran::test {

// Installs itself as the log sink for its lifetime and keeps every message (level and text).
class LogCapture final : public LogSink {
  public:
    struct Line {
        std::int32_t level;
        std::string text;
    };

    LogCapture() { set_log_sink(this); }
    ~LogCapture() override { set_log_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void write(std::int32_t level, const char* text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, text});
    }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // Messages of `level` that begin with `prefix`.
    int count(std::int32_t level, std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const Line& line : lines_)
            if (line.level == level && std::string_view(line.text).starts_with(prefix)) ++n;
        return n;
    }

    bool contains(std::int32_t level, std::string_view prefix) const { return count(level, prefix) > 0; }

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace velkoran::test
