#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace velkoran::test {

// Installs itself as the log sink and keeps every message; restores the start-up log state on destruction.
// Messages may come from any thread (a downloader's worker logs while the main thread does); the queries
// take the same lock, and `entries()` is for reading once the threads that log are done.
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

    void write(std::int32_t level, const char* text) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({level, text});
    }

    const std::vector<Entry>& entries() const { return entries_; }
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

    // Whether a message of that level has exactly that text.
    bool contains(std::int32_t level, std::string_view text) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& entry : entries_) {
            if (entry.level == level && entry.text == text) return true;
        }
        return false;
    }

    // How many messages of that level begin with `prefix`.
    int count_starting_with(std::int32_t level, std::string_view prefix) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const Entry& entry : entries_) {
            if (entry.level == level && std::string_view(entry.text).starts_with(prefix)) ++n;
        }
        return n;
    }

    // Index of the first message of that level that contains `needle`, or -1.
    int find(std::int32_t level, std::string_view needle) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].level == level && entries_[i].text.find(needle) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Every message on its own line with its level tag, for failure output.
    std::string dump() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::string out;
        for (const Entry& entry : entries_) {
            out += log_level_tag(entry.level);
            out += ' ';
            out += entry.text;
            out += '\n';
        }
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace velkoran::test
