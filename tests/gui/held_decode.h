#pragma once

// A decoder for the texture cache's picture reader that holds each picture until the test lets it go.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/embedded_file_interface.h"
#include "gui/picture_reader.h"

namespace velkoran::gui::test {

// Waits, up to a generous limit, until `done` answers true.
inline bool eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A decoder for the reader thread that holds each picture until the test lets it go, and says what it
// decoded: the file as the program reads it.
class HeldDecode {
  public:
    // The reader may outlive the test's decoder: whatever it is still asked lets itself through.
    ~HeldDecode() { let_through(1 << 20); }

    PictureReader::Decode decode() {
        return [gate = gate_](std::string_view source, PictureFit fit) -> std::optional<Picture> {
            {
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->begun.emplace_back(source);
                gate->changed.wait(lock, [&gate] { return gate->open > 0; });
                --gate->open;
            }
            std::optional<Picture> picture;
            if (std::unique_ptr<EmbeddedFile> file = EmbeddedFileInterface{}.open(source))
                picture = decode_picture(file->bytes(), source, fit);
            const std::lock_guard<std::mutex> lock(gate->mutex);
            gate->ended.emplace_back(source);
            return picture;
        };
    }
    // Lets `count` more decodings through.
    void let_through(int count) {
        const std::lock_guard<std::mutex> lock(gate_->mutex);
        gate_->open += count;
        gate_->changed.notify_all();
    }
    std::vector<std::string> begun() const {
        const std::lock_guard<std::mutex> lock(gate_->mutex);
        return gate_->begun;
    }
    std::vector<std::string> ended() const {
        const std::lock_guard<std::mutex> lock(gate_->mutex);
        return gate_->ended;
    }

  private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int open = 0;
        std::vector<std::string> begun;
        std::vector<std::string> ended;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace velkoran::gui::test
