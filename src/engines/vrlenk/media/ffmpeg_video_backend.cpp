#include "engines/vrlenk/media/ffmpeg_video_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "backends/audio/audio_backend.h"
#include "backends/graphics/graphics_backend.h"
#include "engines/vrlenk/log/engine_log.h"

namespace vrlenk {

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;
constexpr int kFullVolume = 255;
constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kWavHeaderSamples = kWavHeaderBytes / sizeof(std::int16_t);
// Frame indexes stay below this however far the sound's position runs ahead.
constexpr std::int32_t kMaxFrameIndex = std::numeric_limits<std::int32_t>::max() - 1;

int ClampChannel(int value) {
    return std::clamp(value, 0, 255);
}

void PutU16(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::uint8_t* out, std::uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out + 2, value >> 16);
}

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
    if (decoder_ == nullptr || !decoder_->open(path, &info) || info.width <= 0 || info.height <= 0 ||
        !decoder_->next_frame(true, &first)) {
        if (decoder_ != nullptr) decoder_->close();
        decoder_.reset();
        Log("[video] backend: open failed for %s (skipping)\n", name.c_str());
        return false;
    }
    width_ = info.width;
    height_ = info.height;
    frame_ms_ = info.frame_ms;
    ConvertYuvToArgb(first, width_, height_, picture_);
    have_picture_ = true;
    last_frame_ = 0;
    first_shown_ = false;
    if (audio_ != nullptr) LoadSoundtrack(name);
    Log("[video] backend: play %s (%dx%d, %.2f ms/frame, audio=%s)\n", name.c_str(), width_, height_,
        frame_ms_, voice_ != 0 ? "yes" : "no");
    return true;
}

void FfmpegVideoBackend::LoadSoundtrack(const std::string& path) {
    velkoran::video::AudioInfo info;
    if (!decoder_->audio_info(&info) || !info.has_audio) return;
    const std::int64_t channels = info.channels;
    const std::int64_t rate = info.sample_rate;
    constexpr std::int64_t kMaxBytes = std::numeric_limits<std::uint32_t>::max() - 36;
    if (channels <= 0 || channels > 0xFFFF || rate <= 0 || channels * rate * 2 > kMaxBytes) {
        Log("[video] backend: soundtrack of %s unusable (%d Hz, %d channels); playing silently\n",
            path.c_str(), info.sample_rate, info.channels);
        return;
    }
    // Whole sample frames only, within 30 minutes and within what a WAV header can state.
    const std::int64_t limit_samples =
        std::min(rate * kMaxSoundtrackSeconds, kMaxBytes / 2 / channels) * channels;

    soundtrack_.assign(kWavHeaderSamples, 0);
    while (decoder_->decode_audio(&soundtrack_)) {
        if (static_cast<std::int64_t>(soundtrack_.size() - kWavHeaderSamples) > limit_samples) {
            soundtrack_.resize(kWavHeaderSamples + static_cast<std::size_t>(limit_samples));
            Log("[video] backend: soundtrack of %s cut at %lld s (it is held in memory whole)\n",
                path.c_str(), static_cast<long long>(limit_samples / channels / rate));
            break;
        }
    }
    const std::size_t data_bytes = (soundtrack_.size() - kWavHeaderSamples) * sizeof(std::int16_t);
    if (data_bytes == 0) {
        std::vector<std::int16_t>().swap(soundtrack_);
        return;
    }
    const std::array<std::uint8_t, 44> header =
        WavHeader(info.channels, info.sample_rate, static_cast<std::uint32_t>(data_bytes));
    std::memcpy(soundtrack_.data(), header.data(), header.size());
    clip_ = audio_->open_clip(soundtrack_.data(), static_cast<std::uint32_t>(kWavHeaderBytes + data_bytes),
                              false, nullptr, nullptr);
    if (clip_ == nullptr) {
        std::vector<std::int16_t>().swap(soundtrack_);
        return;
    }
    voice_ = audio_->play(clip_, kFullVolume);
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
        if (frame_ms_ > 0.0) {
            const double due = std::floor(position_ms / frame_ms_);
            target = due >= kMaxFrameIndex ? kMaxFrameIndex : static_cast<std::int32_t>(due);
        }
    }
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
    if (decoder_ != nullptr) {
        decoder_->close();
        decoder_.reset();
    }
    std::vector<std::uint32_t>().swap(picture_);
    have_picture_ = false;
    if (clip_ != nullptr) {
        // The mixer reads the image until the clip is closed.
        audio_->stop(clip_);
        audio_->close_clip(clip_);
    }
    clip_ = nullptr;
    voice_ = 0;
    std::vector<std::int16_t>().swap(soundtrack_);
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

std::array<std::uint8_t, 44> WavHeader(int channels, int sample_rate, std::uint32_t data_bytes) {
    std::array<std::uint8_t, 44> header{};
    std::uint8_t* h = header.data();
    std::memcpy(h, "RIFF", 4);
    PutU32(h + 4, data_bytes + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutU32(h + 16, 16);
    PutU16(h + 20, 1);
    PutU16(h + 22, static_cast<std::uint32_t>(channels));
    PutU32(h + 24, static_cast<std::uint32_t>(sample_rate));
    PutU32(h + 28, static_cast<std::uint32_t>(channels) * static_cast<std::uint32_t>(sample_rate) * 2);
    PutU16(h + 32, static_cast<std::uint32_t>(channels) * 2);
    PutU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutU32(h + 40, data_bytes);
    return header;
}

}  // namespace vrlenk
