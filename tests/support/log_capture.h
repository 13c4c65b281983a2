#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace velkoran::test {

// Collects every log message while it lives (it installs itself as the log sink and removes itself
// on destruction). Messages below the log threshold never reach it.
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

    // Index of the first line at `level` containing `needle`, or -1.
    int find(std::int32_t level, std::string_view needle) const {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].level == level && lines_[i].text.find(needle) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    bool contains(std::int32_t level, std::string_view needle) const { return find(level, needle) >= 0; }

    // Every line, one per row, for failure messages.
    std::string dump() const {
        std::string out;
        for (const Line& line : lines_) {
            out += log_level_tag(line.level);
            out += ' ';
            out += line.text;
            out += '\n';
        }
        return out;
    }

  private:
    std::vector<Line> lines_;
};

}  // namespace velkoran::test
