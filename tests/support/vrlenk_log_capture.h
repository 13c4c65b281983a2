#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/vrlenk/log/engine_log.h"

namespace velkoran::test {

// Takes the second family's log messages for its lifetime, then gives the standard output back.
// Header-only: tests that use it link velkoran_vrlenk_log.
class VrlenkLogCapture {
  public:
    VrlenkLogCapture() {
        vrlenk::SetLogSink([this](std::string_view message) { messages_.emplace_back(message); });
    }
    ~VrlenkLogCapture() { vrlenk::SetLogSink({}); }
    VrlenkLogCapture(const VrlenkLogCapture&) = delete;
    VrlenkLogCapture& operator=(const VrlenkLogCapture&) = delete;

    const std::vector<std::string>& messages() const { return messages_; }
    // Every message run together, as the standard output would show them.
    std::string text() const {
        std::string all;
        for (const std::string& message : messages_)
            all += message;
        return all;
    }
    bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

  private:
    std::vector<std::string> messages_;
};

}  // namespace velkoran::test
