#include "engines/vrlenk/media/ffmpeg_video_backend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "backends/audio/audio_backend.h"
#include "backends/graphics/graphics_backend.h"
#include "engines/vrlenk/log/engine_log.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/wait_keeper.h"

namespace vrlenk {

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;
constexpr int kFullVolume = 255;
// Frame indexes stay below this however far the sound's position runs ahead.
constexpr std::int32_t kMaxFrameIndex = std::numeric_limits<std::int32_t>::max() - 1;

int ClampChannel(int value) {
    return std::clamp(value, 0, 255);
}

// A thread handed over to be joined wherever its last owner lets it go; one never joined is let run.
struct JoinedThread {
    explicit JoinedThread(std::thread handed) : thread(std::move(handed)) {}
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;
    ~JoinedThread() {
        if (thread.joinable()) thread.detach();
    }

    std::thread thread;
};

}  // namespace

FfmpegVideoBackend::FfmpegVideoBackend(velkoran::GraphicsBackend* graphics, velkoran::IAudioBackend* audio,
                                       DecoderFactory factory)
    : graphics_(graphics), audio_(audio), factory_(std::move(factory)) {
    if (!factory_) factory_ = [] { return velkoran::video::create_avi_backend(); };
}

FfmpegVideoBackend::~FfmpegVideoBackend() {
    Stop();
}

bool FfmpegVideoBackend::Play(std::string_view path) {
    Stop();
    const std::string name(path);
    decoder_ = factory_();
    velkoran::video::VideoInfo info;
    velkoran::video::VideoFrame first;
    // A file whose first picture cannot be decoded is not played at all, so the game moves on at once.
    const bool opened = decoder_ != nullptr && decoder_->open(path, &info);
    if (opened && !velkoran::video::within_video_bound(info.width, info.height)) {
        decoder_->close();
        decoder_.reset();
        Log("[video] backend: %s is %dx%d, larger than %dx%d (skipping)\n",
            velkoran::loggable_name(name).c_str(), info.width, info.height, velkoran::video::kMaxVideoWidth,
            velkoran::video::kMaxVideoHeight);
        return false;
    }
    if (!opened || info.width <= 0 || info.height <= 0 || !decoder_->next_frame(true, &first)) {
        if (decoder_ != nullptr) decoder_->close();
        decoder_.reset();
        Log("[video] backend: open failed for %s (skipping)\n", velkoran::loggable_name(name).c_str());
        return false;
    }
    width_ = info.width;
    height_ = info.height;
    frame_ms_ = info.frame_ms;
    ConvertYuvToArgb(first, width_, height_, picture_);
    have_picture_ = true;
    last_frame_ = 0;
    first_shown_ = false;
    path_ = name;
    // The first picture is shown at once: opening the sound output (the mixer's first load, at a game's
    // start) and filling the sound's window take a while. The sound's clock starts with its first sample,
    // and the first Update shows the picture due then, this one again.
    ShowPicture();
    if (audio_ != nullptr) StartSoundtrack(name);
    Log("[video] backend: play %s (%dx%d, %.2f ms/frame, audio=%s)\n", velkoran::loggable_name(name).c_str(),
        width_, height_, frame_ms_, voice_ != 0 ? "yes" : "no");
    return true;
}

void FfmpegVideoBackend::StartSoundtrack(const std::string& path) {
    velkoran::video::AudioInfo info;
    if (!decoder_->audio_info(&info) || !info.has_audio) return;
    if (!velkoran::source_format_ok(info.channels, info.sample_rate)) {
        Log("[video] backend: soundtrack of %s unusable (%d Hz, %d channels); playing silently\n",
            path.c_str(), info.sample_rate, info.channels);
        return;
    }
    const auto window = static_cast<std::size_t>(static_cast<std::int64_t>(info.sample_rate) *
                                                 std::max(sound_ahead_ms_, 1) / 1000);
    sound_ = std::make_shared<SoundFeed>();
    sound_->decoder = decoder_;
    sound_->feed = std::make_shared<velkoran::PcmFeed>(info.channels, info.sample_rate, window);
    sound_->period_ms = std::clamp(sound_ahead_ms_ / 4, 1, kFeedPeriodMs);
    const bool more = sound_->Fill();
    // A track without any sound leaves the video silent, its pictures paced by the updates.
    if (sound_->feed->written() > 0) clip_ = audio_->open_stream(velkoran::make_feed_source(sound_->feed));
    if (clip_ != nullptr) voice_ = audio_->play(clip_, kFullVolume);
    if (voice_ == 0) {
        if (clip_ != nullptr) audio_->close_clip(clip_);
        clip_ = nullptr;
        sound_.reset();
        return;
    }
    if (more && background_feeding_) {
        try {
            // What the soundtrack's decoding logs there counts in the game's log, as the pictures' does.
            feeder_ =
                std::thread(velkoran::with_log_meter_of_this_thread([sound = sound_] { sound->Loop(); }));
            decoder_free_ = false;
        } catch (const std::system_error& error) {
            // No thread to be had: the updates decode the soundtrack, as without background feeding.
            Log("[video] backend: soundtrack of %s decoded with its pictures: no thread for it (%s)\n",
                path_.c_str(), error.what());
        }
    }
}

bool FfmpegVideoBackend::SoundFeed::Stopped() {
    const std::lock_guard<std::mutex> lock(mutex);
    return stop;
}

bool FfmpegVideoBackend::SoundFeed::Fill() {
    const auto channels = static_cast<std::size_t>(feed->channels());
    int empty_pieces = 0;
    while (feed->room() > 0 && !Stopped()) {
        const std::size_t piece_frames = piece.size() / channels;
        if (piece_frames_taken < piece_frames) {
            piece_frames_taken +=
                feed->write(piece.data() + piece_frames_taken * channels, piece_frames - piece_frames_taken);
            continue;
        }
        piece.clear();
        piece_frames_taken = 0;
        // The end of the track and a decoding error alike: the rest plays silent.
        if (!decoder->decode_audio(&piece)) {
            feed->end();
            std::vector<std::int16_t>().swap(piece);
            return false;
        }
        // Pieces the decoder gives nothing for (a muted track) are not read to the end of the file at once.
        empty_pieces = piece.size() < channels ? empty_pieces + 1 : 0;
        if (empty_pieces >= kMaxEmptyPieces) return true;
    }
    return true;
}

void FfmpegVideoBackend::SoundFeed::Loop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
        lock.unlock();
        const bool more = Fill();
        lock.lock();
        if (!more) return;
        wake.wait_for(lock, std::chrono::milliseconds(period_ms), [this] { return stop; });
    }
}

void FfmpegVideoBackend::StopFeeding() {
    if (!feeder_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(sound_->mutex);
        sound_->stop = true;
    }
    sound_->wake.notify_all();
    // The feeder may be waiting for a slow disk: the window answers meanwhile, and a game being left does
    // not wait for it (it ends on its own, with the soundtrack and the decoder it holds).
    auto joined = std::make_shared<JoinedThread>(std::move(feeder_));
    decoder_free_ = velkoran::run_kept([joined] { joined->thread.join(); });
}

void FfmpegVideoBackend::ReportSoundtrack(int position_ms) {
    const velkoran::PcmFeed& feed = *sound_->feed;
    if (!late_reported_ && feed.missed() > 0) {
        late_reported_ = true;
        Log("[video] backend: soundtrack of %s decoded too late; a moment of it played silent\n",
            path_.c_str());
    }
    if (end_reported_ || !feed.ended()) return;
    const double end_ms = static_cast<double>(feed.written()) * 1000.0 / feed.sample_rate();
    if (position_ms <= end_ms + kQuietTailMs) return;
    end_reported_ = true;
    Log("[video] backend: soundtrack of %s ends at %.1f s, before its pictures; going on silently\n",
        path_.c_str(), end_ms / 1000.0);
}

bool FfmpegVideoBackend::Update() {
    if (decoder_ == nullptr) return true;
    // Silent videos show one picture per update, the one decoded by Play first.
    std::int32_t target = first_shown_ ? last_frame_ + 1 : last_frame_;
    first_shown_ = true;
    if (voice_ != 0) {
        const int position_ms = audio_->position_ms(clip_, voice_);
        if (position_ms < 0) {
            Stop();
            return true;
        }
        if (!feeder_.joinable() && !sound_->feed->ended()) sound_->Fill();
        ReportSoundtrack(position_ms);
        if (frame_ms_ > 0.0) {
            const double due = std::floor(position_ms / frame_ms_);
            target = due >= kMaxFrameIndex ? kMaxFrameIndex : static_cast<std::int32_t>(due);
        }
    }
    // A video far behind its sound (a rate in its header of millions of pictures a second, a long stall)
    // catches up over several updates, the window answering between them.
    target = static_cast<std::int32_t>(
        std::min<std::int64_t>(target, std::int64_t{last_frame_} + kMostPicturesPerUpdate));
    bool converted = false;
    velkoran::video::VideoFrame frame;
    while (last_frame_ < target) {
        ++last_frame_;
        const bool convert = last_frame_ == target;
        if (!decoder_->next_frame(convert, &frame)) {
            Stop();
            return true;
        }
        converted = convert;
    }
    if (converted) {
        ConvertYuvToArgb(frame, width_, height_, picture_);
        have_picture_ = true;
    }
    ShowPicture();
    return false;
}

void FfmpegVideoBackend::ShowPicture() {
    if (!have_picture_ || graphics_ == nullptr) return;
    int target_w = 0;
    int target_h = 0;
    graphics_->logical_size(&target_w, &target_h);
    if (target_w == 0 || target_h == 0) graphics_->output_size(&target_w, &target_h);
    if (target_w < 1 || target_h < 1) return;

    graphics_->clear(kOpaqueBlack);
    graphics_->ensure_frame(target_w, target_h);
    void* pixels = nullptr;
    int pitch = 0;
    if (!graphics_->lock_frame(&pixels, &pitch)) return;
    // A frame narrower than asked for is left alone rather than written past.
    if (pixels == nullptr || pitch < target_w * 4) {
        graphics_->unlock_frame();
        return;
    }
    auto* bytes = static_cast<std::uint8_t*>(pixels);
    std::memset(bytes, 0, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(target_h));
    StretchBilinear(picture_, width_, height_, bytes, target_w, target_h, pitch);
    graphics_->unlock_frame();
    graphics_->draw_frame();
    graphics_->present();
}

void FfmpegVideoBackend::Stop() {
    StopFeeding();
    if (clip_ != nullptr) {
        audio_->stop(clip_);
        audio_->close_clip(clip_);
    }
    clip_ = nullptr;
    voice_ = 0;
    sound_.reset();
    end_reported_ = false;
    late_reported_ = false;
    if (decoder_ != nullptr) {
        // A feeder left to a slow disk still decodes: the decoder closes when the feeder lets it go.
        if (decoder_free_) decoder_->close();
        decoder_.reset();
    }
    decoder_free_ = true;
    std::vector<std::uint32_t>().swap(picture_);
    have_picture_ = false;
    width_ = 0;
    height_ = 0;
    frame_ms_ = 0.0;
    last_frame_ = -1;
}

void ConvertYuvToArgb(const velkoran::video::VideoFrame& frame, int width, int height,
                      std::vector<std::uint32_t>& out) {
    if (width <= 0 || height <= 0) {
        out.clear();
        return;
    }
    out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kOpaqueBlack);
    if (frame.y == nullptr || frame.u == nullptr || frame.v == nullptr) return;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* y_row = frame.y + static_cast<std::ptrdiff_t>(row) * frame.y_pitch;
        const std::uint8_t* u_row = frame.u + static_cast<std::ptrdiff_t>(row / 2) * frame.u_pitch;
        const std::uint8_t* v_row = frame.v + static_cast<std::ptrdiff_t>(row / 2) * frame.v_pitch;
        std::uint32_t* target = out.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        for (int column = 0; column < width; ++column) {
            const int c = 298 * (y_row[column] - 16);
            const int d = u_row[column / 2] - 128;
            const int e = v_row[column / 2] - 128;
            const int red = ClampChannel((c + 409 * e + 128) >> 8);
            const int green = ClampChannel((c - 100 * d - 208 * e + 128) >> 8);
            const int blue = ClampChannel((c + 516 * d + 128) >> 8);
            target[column] = kOpaqueBlack | static_cast<std::uint32_t>(red) << 16 |
                             static_cast<std::uint32_t>(green) << 8 | static_cast<std::uint32_t>(blue);
        }
    }
}

}  // namespace vrlenk
