/*
 * Plays one decoded sound as a voice. refill() pulls blocks from the decoder into block_, and
 * convert() runs them through libswresample into pending_. render() then takes frames from
 * pending_ one at a time, applying per-channel gains that move toward their targets by one step
 * each frame. The caller's thread sets targets, pause and stop through atomics, while render() and
 * stop() share the decoder and buffers under mutex_. Looping rewinds the same decoder without
 * resetting the resampler, and the first pass fixes the period used by position_ms().
 * render_source() drives the same path without a device.
 */
#include "backends/audio/voice_stream.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velkoran {

namespace {

inline std::int16_t to_s16(float v) {
    // NaN becomes silence; any other value is scaled, clipped to the 16-bit range and rounded.
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(std::lrint(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)));
}

inline float approach(float value, float target, float step) {
    // Moves at most step toward target. With step 1/240, a gain goes from 1 to 0 in 240 frames.
    return value + std::clamp(target - value, -step, step);
}

// Float in, float out; a single source channel goes to every output channel at full level (the default
// matrix would lower it by 3 dB).
SwrContext* make_resampler(int in_channels, int in_rate, const OutputFormat& out) {
    AVChannelLayout in_layout;
    AVChannelLayout out_layout;
    av_channel_layout_default(&in_layout, in_channels);
    av_channel_layout_default(&out_layout, out.channels);
    SwrContext* resampler = nullptr;
    bool ok = swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_FLT, out.rate, &in_layout,
                                  AV_SAMPLE_FMT_FLT, in_rate, 0, nullptr) >= 0;
    if (ok && in_channels == 1) {
        // One coefficient of 1.0 for each output channel, against the single input column.
        const std::vector<double> matrix(static_cast<std::size_t>(out.channels), 1.0);
        ok = swr_set_matrix(resampler, matrix.data(), 1) >= 0;
    }
    ok = ok && swr_init(resampler) >= 0;
    // The layouts are released on every path; on failure the half-built context is freed and null
    // is returned.
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (!ok) swr_free(&resampler);
    return resampler;
}

}  // namespace

VoiceStream::VoiceStream(PluginPtr<AudioDecoder> decoder, OutputFormat out, bool loop, float left_gain,
                         float right_gain)
    : decoder_(std::move(decoder)), out_(out), loop_(loop) {
    gains_[0] = left_gain;
    gains_[1] = right_gain;
    target_left_.store(left_gain, std::memory_order_relaxed);
    target_right_.store(right_gain, std::memory_order_relaxed);
    // On any bad format the voice keeps a null resampler, so ok() is false and render() finishes
    // at once.
    if (!decoder_ || out_.rate <= 0 || out_.channels <= 0) return;
    in_channels_ = decoder_->channels();
    in_rate_ = decoder_->sample_rate();
    if (!source_format_ok(in_channels_, in_rate_)) return;
    resampler_ = make_resampler(in_channels_, in_rate_, out_);
    if (resampler_ == nullptr) return;
    // Example: 48000 Hz and 5 ms give 240 frames. The minimum of 1 keeps the step in render()
    // finite.
    ramp_frames_ =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(out_.rate * kRampMs / 1000.0)));
    block_.resize(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(in_channels_));
    // Sized for one converted block plus a ramp's worth of frames; convert() grows it further when
    // a call needs more.
    pending_.resize(static_cast<std::size_t>(swr_get_out_samples(resampler_, static_cast<int>(kBlockFrames)) +
                                             ramp_frames_) *
                    static_cast<std::size_t>(out_.channels));
}

VoiceStream::~VoiceStream() {
    swr_free(&resampler_);
}

void VoiceStream::set_gains(float left, float right) {
    target_left_.store(left, std::memory_order_relaxed);
    target_right_.store(right, std::memory_order_relaxed);
    // Before the first frame sounds there is no wave to cut: a pan or volume set right after `play`
    // holds from the first frame instead of fading in from the starting gains.
    std::lock_guard<std::mutex> lock(mutex_);
    if (frames_played_.load(std::memory_order_relaxed) == 0) {
        gains_[0] = left;
        gains_[1] = right;
    }
}

void VoiceStream::set_paused(bool paused) {
    paused_.store(paused, std::memory_order_relaxed);
}

void VoiceStream::convert(const float* in, std::uint32_t frames) {
    const auto channels = static_cast<std::size_t>(out_.channels);
    // The most frames this call can produce, including what the resampler still holds from earlier
    // input.
    const int room = swr_get_out_samples(resampler_, static_cast<int>(frames));
    if (room <= 0) return;
    const std::size_t needed = (pending_frames_ + static_cast<std::size_t>(room)) * channels;
    if (pending_.size() < needed) pending_.resize(needed);
    // Converted frames are appended after the ones not yet played.
    auto* target = reinterpret_cast<std::uint8_t*>(pending_.data() + pending_frames_ * channels);
    const auto* source = reinterpret_cast<const std::uint8_t*>(in);
    const int made =
        swr_convert(resampler_, &target, room, in != nullptr ? &source : nullptr, static_cast<int>(frames));
    if (made > 0) pending_frames_ += static_cast<std::size_t>(made);
}

bool VoiceStream::refill() {
    const auto channels = static_cast<std::size_t>(out_.channels);
    // Moving the played frames out first keeps pending_ from growing with every refill.
    if (pending_read_ > 0) {
        std::memmove(pending_.data(), pending_.data() + pending_read_ * channels,
                     (pending_frames_ - pending_read_) * channels * sizeof(float));
        pending_frames_ -= pending_read_;
        pending_read_ = 0;
    }
    const std::size_t had = pending_frames_;
    // Keeps decoding until at least one new output frame appears, since the resampler may hold a
    // whole block without output, or until the source is done.
    while (pending_frames_ == had && !source_done_) {
        std::uint32_t got = 0;
        if (decoder_ && resampler_) {
            got = decoder_->read(block_.data(), kBlockFrames);
            // Only the first error is kept.
            if (decode_error_.load(std::memory_order_relaxed) == 0 && decoder_->error() != 0)
                decode_error_.store(decoder_->error(), std::memory_order_relaxed);
        }
        pass_source_frames_ += got;
        bool at_end = false;
        if (got < kBlockFrames) {
            // Requiring pass_source_frames_ > 0 stops a source that yields nothing from rewinding
            // forever. A failed rewind ends the voice like a non-looping one.
            if (loop_ && pass_source_frames_ > 0 && decoder_->rewind()) {
                // The next pass follows in the same resampler, so the loop point is as seamless as the
                // sound itself.
                if (pass_output_frames_.load(std::memory_order_relaxed) == 0) {
                    // Set once, from the first pass: 22050 source frames at 22050 Hz into 48000 Hz
                    // output give a 48000-frame pass.
                    const double out_frames =
                        static_cast<double>(pass_source_frames_) * out_.rate / static_cast<double>(in_rate_);
                    pass_output_frames_.store(std::max<std::uint64_t>(1, std::llround(out_frames)),
                                              std::memory_order_relaxed);
                }
                pass_source_frames_ = 0;
            } else {
                at_end = true;
            }
        }
        if (resampler_ == nullptr) {
            source_done_ = true;
            break;
        }
        if (got > 0) convert(block_.data(), got);
        if (at_end) {
            // Drain what the resampler still holds: the last milliseconds of the sound.
            for (std::size_t before = 0; before != pending_frames_;) {
                before = pending_frames_;
                convert(nullptr, 0);
            }
            // With source_done_ set, later refill() calls only compact the buffer and report what
            // is left.
            source_done_ = true;
        }
    }
    return pending_frames_ > 0;
}

void VoiceStream::render(std::int16_t* out, std::uint32_t frames) {
    // The meter is held for the whole call, so it also covers what the decoder logs during
    // refill().
    const HeldLogMeter::Use metered(meter_);
    const auto channels = static_cast<std::size_t>(out_.channels);
    std::lock_guard<std::mutex> lock(mutex_);
    // Pause and stop both aim the gains at zero, and the ramp fades over ramp_frames_ frames.
    const bool silencing =
        paused_.load(std::memory_order_relaxed) || stopping_.load(std::memory_order_relaxed);
    const float target_left = silencing ? 0.0f : target_left_.load(std::memory_order_relaxed);
    const float target_right = silencing ? 0.0f : target_right_.load(std::memory_order_relaxed);
    const float step = 1.0f / static_cast<float>(ramp_frames_);
    std::uint32_t i = 0;
    std::uint64_t played = 0;
    while (i < frames && !finished_.load(std::memory_order_relaxed)) {
        // A paused voice holds its place once its fade has reached silence; a stopped one is over.
        if (silencing && gains_[0] == 0.0f && gains_[1] == 0.0f) {
            if (stopping_.load(std::memory_order_relaxed)) finished_.store(true, std::memory_order_release);
            break;
        }
        // An empty buffer that refill() cannot top up means the sound is over.
        if (pending_read_ == pending_frames_ && !refill()) {
            finished_.store(true, std::memory_order_release);
            break;
        }
        const float* frame = pending_.data() + pending_read_ * channels;
        gains_[0] = approach(gains_[0], target_left, step);
        gains_[1] = approach(gains_[1], target_right, step);
        std::int16_t* target = out + static_cast<std::size_t>(i) * channels;
        for (std::size_t ch = 0; ch < channels; ++ch)
            target[ch] = to_s16(frame[ch] * gains_[ch == 0 ? 0 : 1]);
        ++pending_read_;
        ++played;
        ++i;
    }
    // Whatever is not played is written as zeros, so out is always filled in full.
    std::fill(out + static_cast<std::size_t>(i) * channels, out + static_cast<std::size_t>(frames) * channels,
              std::int16_t{0});
    // Only frames actually played count, so pauses and trailing silence do not move the position.
    frames_played_.fetch_add(played, std::memory_order_relaxed);
}

void VoiceStream::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second stop() returns at once.
    if (stopping_.exchange(true, std::memory_order_acq_rel)) return;
    // What the fade-out plays is decoded now, so the decoder can go before this returns.
    const bool audible = gains_[0] != 0.0f || gains_[1] != 0.0f;
    if (audible && !finished_.load(std::memory_order_relaxed)) {
        // Decodes until a full ramp of frames is waiting, so the fade in render() plays only from
        // pending_ and never reads the decoder released below.
        while (pending_frames_ - pending_read_ < ramp_frames_ && !source_done_ && refill()) {
        }
    }
    // A voice already silent ends now; an audible one ends when render()'s fade reaches zero.
    if (!audible) finished_.store(true, std::memory_order_release);
    decoder_.reset();
    // source_done_ keeps refill() from decoding again after the decoder is gone.
    source_done_ = true;
}

int VoiceStream::position_ms() const {
    std::uint64_t frames = frames_played();
    const std::uint64_t pass = pass_output_frames_.load(std::memory_order_relaxed);
    // A looping voice reports its place in the current pass: 60000 frames played with a
    // 48000-frame pass at 48000 Hz gives 250 ms.
    if (loop_ && pass > 0) frames %= pass;
    if (out_.rate <= 0) return 0;
    const double ms = static_cast<double>(frames) * 1000.0 / out_.rate + 0.5;
    // Clamped so that a very long play does not overflow int.
    return ms >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                      : static_cast<int>(ms);
}

std::vector<std::int16_t> render_source(const AudioStreamSource& source, OutputFormat out,
                                        std::size_t max_frames) {
    PluginPtr<AudioDecoder> decoder = source.open_decoder();
    if (!decoder) return {};
    // Not looping and at unity gain, so the output is the sound exactly as decoded and converted.
    VoiceStream voice(std::move(decoder), out, false, 1.0f, 1.0f);
    if (!voice.ok()) return {};
    const auto channels = static_cast<std::size_t>(out.channels);
    std::vector<std::int16_t> samples;
    constexpr std::uint32_t kChunk = 4096;
    // Renders in 4096-frame chunks. The last chunk may overshoot max_frames or end in silence, and
    // the resize below cuts both off.
    while (!voice.finished() && voice.frames_played() < max_frames) {
        const std::size_t old = samples.size();
        samples.resize(old + kChunk * channels);
        voice.render(samples.data() + old, kChunk);
    }
    samples.resize(static_cast<std::size_t>(std::min<std::uint64_t>(voice.frames_played(), max_frames)) *
                   channels);
    return samples;
}

}  // namespace velkoran
