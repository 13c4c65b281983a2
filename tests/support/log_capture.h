#pragma once

#include <string>
#include <vector>

#include "platform/log.h"

namespace velkoran::test {

// Installs itself as the log sink for its lifetime and keeps every line (level and text).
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

    void write(std::int32_t level, const char* text) override { lines_.push_back({level, text}); }

    const std::vector<Line>& lines() const { return lines_; }
    // True when some line contains `part`.
    bool contains(const std::string& part) const {
        for (const Line& line : lines_) {
            if (line.text.find(part) != std::string::npos) return true;
        }
        return false;
    }
    void clear() { lines_.clear(); }

  private:
    std::vector<Line> lines_;
};

}  // namespace velkoran::test
