#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/video/avi_backend.h"

namespace velkoran::test {

// A door the calls of a FakeAviBackend that read (open, next_frame, decode_audio) pass first: closed, a
// call waits there as one waits for a slow disk. It notes the thread of the last call, how many wait, and
// when the decoder goes.
class AviDoor {
  public:
    void set_open(bool open) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = open;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        last_thread_ = std::this_thread::get_id();
        ++waiting_;
        changed_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    int waiting() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }
    std::thread::id last_thread() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return last_thread_;
    }
    std::atomic<bool> decoder_gone = false;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
    std::thread::id last_thread_;
};

// An IAviBackend with scripted pictures: picture i is a flat Y level of luma(i) with neutral chroma,
// or, when `planes` is set, those planes for every picture. With an audio rate it also has a sound track:
// `audio_pieces` pieces of `audio_piece_samples` interleaved samples (sample n of the track is n & 0x7FFF),
// or pieces without end when `audio_pieces` is negative; piece `audio_fails_at` fails to decode (the
// pieces after it decode again, if asked). It records what it was asked. With a door, its reading calls
// pass the door first.
class FakeAviBackend final : public video::IAviBackend {
  public:
    struct Script {
        int width = 8;
        int height = 6;
        double frame_ms = 100.0;
        int frames = 10;
        bool open_result = true;
        // Fixed planes for every picture (pitches below); empty: flat pictures.
        std::vector<std::uint8_t> y, u, v;
        int y_pitch = 0, u_pitch = 0, v_pitch = 0;
        int audio_rate = 0;  // 0: no sound track
        int audio_channels = 1;
        int audio_piece_samples = 0;
        int audio_pieces = 0;
        int audio_fails_at = -1;
        std::shared_ptr<AviDoor> door;
        // Called as each piece of sound is decoded, on the thread that decodes it.
        std::function<void()> on_audio_piece;
    };
    struct Log {
        std::vector<std::string> opened;
        std::vector<bool> converted;  // one entry per next_frame call
        int closes = 0;
        int audio_pieces_read = 0;
        int audio_requests = 0;  // decode_audio calls, failed ones included
    };

    static int luma(int index) { return 16 + (index * 20) % 220; }

    FakeAviBackend(Script script, Log* log) : script_(std::move(script)), log_(log) {}
    ~FakeAviBackend() override {
        if (script_.door) script_.door->decoder_gone = true;
    }
    FakeAviBackend(const FakeAviBackend&) = delete;
    FakeAviBackend& operator=(const FakeAviBackend&) = delete;

    bool open(std::string_view path, video::VideoInfo* out) override {
        if (script_.door) script_.door->pass();
        log_->opened.emplace_back(path);
        next_ = 0;
        audio_next_ = 0;
        audio_pieces_ = 0;
        audio_failed_ = false;
        open_ = script_.open_result;
        if (!open_) return false;
        if (out != nullptr) *out = video::VideoInfo{script_.width, script_.height, script_.frame_ms};
        return true;
    }
    bool next_frame(bool convert, video::VideoFrame* out) override {
        if (script_.door) script_.door->pass();
        log_->converted.push_back(convert);
        if (!open_ || next_ >= script_.frames) return false;
        const int index = next_++;
        if (!convert) return true;
        if (!script_.y.empty()) {
            *out = video::VideoFrame{script_.y.data(), script_.u.data(), script_.v.data(),
                                     script_.y_pitch,  script_.u_pitch,  script_.v_pitch};
            return true;
        }
        const int chroma_w = (script_.width + 1) / 2;
        const int chroma_h = (script_.height + 1) / 2;
        y_.assign(static_cast<std::size_t>(script_.width * script_.height),
                  static_cast<std::uint8_t>(luma(index)));
        c_.assign(static_cast<std::size_t>(chroma_w * chroma_h), 128);
        *out = video::VideoFrame{y_.data(), c_.data(), c_.data(), script_.width, chroma_w, chroma_w};
        return true;
    }
    bool audio_info(video::AudioInfo* out) override {
        *out = video::AudioInfo{script_.audio_rate, script_.audio_channels, script_.audio_rate != 0};
        return out->has_audio;
    }
    bool decode_audio(std::vector<std::int16_t>* out) override {
        if (script_.door) script_.door->pass();
        ++log_->audio_requests;
        if (!open_ || script_.audio_rate == 0) return false;
        if (script_.audio_pieces >= 0 && audio_pieces_ >= script_.audio_pieces) return false;
        if (audio_pieces_ == script_.audio_fails_at && !audio_failed_) {
            audio_failed_ = true;
            return false;
        }
        ++audio_pieces_;
        ++log_->audio_pieces_read;
        if (script_.on_audio_piece) script_.on_audio_piece();
        for (int i = 0; i < script_.audio_piece_samples; ++i) {
            const auto sample = static_cast<std::int16_t>(audio_next_++ & 0x7FFF);
            if (out != nullptr) out->push_back(sample);
        }
        return true;
    }
    void close() override {
        ++log_->closes;
        open_ = false;
    }

  private:
    Script script_;
    Log* log_;
    int next_ = 0;
    std::int64_t audio_next_ = 0;
    int audio_pieces_ = 0;
    bool audio_failed_ = false;
    bool open_ = false;
    std::vector<std::uint8_t> y_, c_;
};

}  // namespace velkoran::test
