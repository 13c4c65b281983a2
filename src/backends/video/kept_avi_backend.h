#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "backends/video/avi_backend.h"
#include "platform/plugin_loader.h"

namespace velkoran::video {

// A decoder whose calls, made on a thread with a wait keeper (a game's window thread), run on a helper
// thread while the window goes on answering: a video on a slow disk, or one dear to probe, never keeps
// the window waiting, however long it takes. Made on another thread (the one that feeds a soundtrack), a
// call runs there. A call whose wait is given up (the game is being left) answers as the end of the video
// does, and so does every later one; the decoder goes when the call has ended on its own.
class KeptAviBackend final : public IAviBackend {
  public:
    explicit KeptAviBackend(PluginPtr<IAviBackend> decoder);
    ~KeptAviBackend() override = default;
    KeptAviBackend(const KeptAviBackend&) = delete;
    KeptAviBackend& operator=(const KeptAviBackend&) = delete;

    bool open(std::string_view path, VideoInfo* out) override;
    bool next_frame(bool convert, VideoFrame* out) override;
    bool audio_info(AudioInfo* out) override;
    bool decode_audio(std::vector<std::int16_t>* out) override;
    void close() override;

  private:
    // The decoder, null once a wait was given up.
    std::shared_ptr<IAviBackend> decoder() const;
    // Lets the decoder go: the call still running on it has it until it ends.
    void give_up();

    mutable std::mutex mutex_;
    std::shared_ptr<IAviBackend> decoder_;
};

}  // namespace velkoran::video
