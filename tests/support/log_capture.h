#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/log.h"

namespace velkoran::test {

// Collects every log line while it is alive (installed as the log sink on construction).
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

    void write(std::int32_t level, const char* text) override { lines.push_back({level, text}); }

    std::vector<Line> lines;
};

}  // namespace velkoran::test
