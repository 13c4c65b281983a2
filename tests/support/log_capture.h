#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace velkoran::test {

// Installs itself as the log sink (at debug level) for its lifetime and keeps every message.
class LogCapture final : public LogSink {
  public:
    LogCapture() : previous_level_(log_level()) {
        set_log_level(LogLevel::Debug);
        set_log_sink(this);
    }
    ~LogCapture() override {
        set_log_sink(nullptr);
        set_log_level(previous_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void write(std::int32_t level, const char* text) override { lines_.emplace_back(level, text); }

    const std::vector<std::pair<std::int32_t, std::string>>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

    // True when a message at `level` contains `text`.
    bool contains(std::int32_t level, std::string_view text) const {
        for (const auto& [line_level, line] : lines_)
            if (line_level == level && line.find(text) != std::string::npos) return true;
        return false;
    }
    // True when any message contains `text`.
    bool contains(std::string_view text) const {
        for (const auto& line : lines_)
            if (line.second.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t count(std::int32_t level) const {
        std::size_t n = 0;
        for (const auto& line : lines_)
            if (line.first == level) ++n;
        return n;
    }

  private:
    int previous_level_;
    std::vector<std::pair<std::int32_t, std::string>> lines_;
};

}  // namespace velkoran::test
