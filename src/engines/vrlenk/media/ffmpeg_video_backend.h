#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backends/audio/pcm_feed.h"
#include "backends/video/avi_backend.h"
#include "engines/vrlenk/gfx/bilinear_stretch.h"
#include "engines/vrlenk/media/video_control.h"

namespace velkoran {
class GraphicsBackend;
class IAudioBackend;
struct AudioClip;
}  // namespace velkoran

namespace vrlenk {

// Plays a video through the platform's AVI decoder: Play decodes and shows the first picture (a file
// without one is not played), then starts the soundtrack, which the audio backend plays at full volume
// while it is decoded a little ahead (a fixed window, whatever the soundtrack's length); the pictures
// follow its play position (a silent video shows one picture per Update), and a soundtrack that ends
// before the pictures leaves them going on in silence. Of the pictures decoded to catch up with the sound
// only the one due is converted. Each picture is shown stretched over the whole window, with no frame hook
// over it.
class FfmpegVideoBackend final : public IVideoBackend {
  public:
    using DecoderFactory = std::function<velkoran::PluginPtr<velkoran::video::IAviBackend>()>;

    // How far the soundtrack is decoded ahead of what is heard, and how often a thread tops it up (at
    // least four times per window).
    static constexpr int kSoundAheadMs = 2000;
    static constexpr int kFeedPeriodMs = 100;
    // Pieces in a row that decode to no sound, after which a refill gives up until the next one (a track
    // that gives nothing from the start leaves the video silent).
    static constexpr int kMaxEmptyPieces = 64;
    // The most pictures one Update decodes.
    static constexpr std::int32_t kMostPicturesPerUpdate = 16;
    // A soundtrack that ends this much before the pictures is told in the log.
    static constexpr int kQuietTailMs = 250;

    // Neither backend is owned; `audio` may be null (silent videos). A null factory means FFmpeg.
    FfmpegVideoBackend(velkoran::GraphicsBackend* graphics, velkoran::IAudioBackend* audio,
                       DecoderFactory factory = nullptr);
    ~FfmpegVideoBackend() override;
    FfmpegVideoBackend(const FfmpegVideoBackend&) = delete;
    FfmpegVideoBackend& operator=(const FfmpegVideoBackend&) = delete;

    bool Play(std::string_view path) override;
    bool Update() override;
    void Stop() override;
    bool IsPlaying() override { return decoder_ != nullptr; }

    // What tests look at: the last converted picture (ARGB words) and the index of the last decoded frame.
    const std::vector<std::uint32_t>& Picture() const { return picture_; }
    std::int32_t LastFrame() const { return last_frame_; }
    int Voice() const { return voice_; }
    // The soundtrack being fed, null without one.
    const velkoran::PcmFeed* Soundtrack() const { return sound_ != nullptr ? sound_->feed.get() : nullptr; }
    // Off: no thread tops the soundtrack up; each Update does (tests, which decode on their own thread).
    void SetBackgroundFeeding(bool on) { background_feeding_ = on; }
    // Another window than kSoundAheadMs for the next Play (tests refill a small one often).
    void SetSoundAheadMs(int ms) { sound_ahead_ms_ = ms; }

  private:
    // The soundtrack: the feed the voice plays, the decoded piece not yet written into it, and the decoder
    // it is decoded from. While the feeding thread runs, only it fills the feed; it owns all of this with
    // the backend, so a thread still waiting for a slow disk when the game is left may end on its own.
    struct SoundFeed {
        std::shared_ptr<velkoran::video::IAviBackend> decoder;
        std::shared_ptr<velkoran::PcmFeed> feed;
        std::vector<std::int16_t> piece;
        std::size_t piece_frames_taken = 0;
        int period_ms = kFeedPeriodMs;
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;

        // Decodes into the feed until it is full (or the feeding is stopped); false once the soundtrack is
        // over (the feed is ended).
        bool Fill();
        void Loop();
        bool Stopped();
    };

    void StartSoundtrack(const std::string& path);
    void StopFeeding();
    void ReportSoundtrack(int position_ms);
    void ShowPicture();

    velkoran::GraphicsBackend* graphics_;
    velkoran::IAudioBackend* audio_;
    DecoderFactory factory_;
    std::shared_ptr<velkoran::video::IAviBackend> decoder_;
    std::string path_;
    std::vector<std::uint32_t> picture_;
    bool have_picture_ = false;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    double frame_ms_ = 0.0;
    std::int32_t last_frame_ = -1;
    bool first_shown_ = false;
    velkoran::AudioClip* clip_ = nullptr;
    int voice_ = 0;

    std::shared_ptr<SoundFeed> sound_;
    bool background_feeding_ = true;
    int sound_ahead_ms_ = kSoundAheadMs;
    std::thread feeder_;
    // The decoder may be closed: no feeding thread is still at it.
    bool decoder_free_ = true;
    bool end_reported_ = false;
    bool late_reported_ = false;
};

// A BT.601 limited-range YUV 4:2:0 picture as ARGB words (0xAARRGGBB), width x height, rows top first.
void ConvertYuvToArgb(const velkoran::video::VideoFrame& frame, int width, int height,
                      std::vector<std::uint32_t>& out);

}  // namespace vrlenk
