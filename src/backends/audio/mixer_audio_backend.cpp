/*
 * Plays game sounds through SDL_mixer, one voice per mixer channel. open_clip looks at the first
 * bytes and wraps either a Vorbis or an FFmpeg stream source in a MixerClipSource. play opens a
 * decoder into a VoiceStream, loops a silent chunk on a chosen channel and registers render_voice
 * as that channel's effect, so the mixing thread pulls the voice's samples. The caller's thread
 * keeps a ChannelState per channel in Device and hands out handles that pack a generation with the
 * channel; update must run regularly to free finished channels and log decode errors. A post-mix
 * callback scales all mixed output and, while any echo tap is enabled, also runs a reverb instance
 * on it.
 */
#include "backends/audio/mixer_audio_backend.h"

#include <SDL.h>
#include <SDL_mixer.h>

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "backends/audio/ffmpeg_audio_plugin.h"
#include "backends/audio/voice_stream.h"
#include "backends/audio/vorbis_mem_stream.h"
#include "platform/log.h"
#include "platform/thread_end.h"

namespace velkoran {

namespace {

// Ten bits hold channel numbers 0..1023, enough for kMaxVoices (1023) channels; the generation
// sits in the bits above them.
constexpr int kChannelBits = 10;  // room for kMaxVoices channels
constexpr std::uint32_t kChannelMask = (1u << kChannelBits) - 1;
// Generations stay below 2^21, so a handle (generation << 10 | channel) is at most 2^31 - 1 and
// stays a positive int. Example: generation 3 on channel 5 gives 3 * 1024 + 5 = 3077.
constexpr std::uint32_t kGenerationLimit = 1u << (31 - kChannelBits);  // handles stay positive ints
// Frames per mixer buffer asked of the device; the post-mix state also sizes its planar scratch
// from it.
constexpr int kBufferFrames = 1024;
// Frames of the silent block every voice's channel loops.
constexpr std::size_t kSilenceFrames = 4096;

}  // namespace

// The device's parts: named outside the file's unnamed namespace, as the device the header declares
// holds them.
namespace mixer_detail {

// The format the device actually opened with, read back by Mix_QuerySpec, which may differ from
// the one asked for.
struct OutputSpec {
    int rate = 0;
    Uint16 format = 0;
    int channels = 0;

    // Bytes per interleaved frame: for 16-bit stereo, 16 / 8 * 2 = 4.
    int frame_bytes() const { return static_cast<int>(SDL_AUDIO_BITSIZE(format) / 8) * channels; }
};

// Per mixer channel, on the caller's thread; the voice itself is shared with the mixing thread.
struct ChannelState {
    std::unique_ptr<VoiceStream> voice;
    AudioClip* clip = nullptr;     // what the voice plays; null once stopped
    std::uint32_t generation = 0;  // of the voice last started here, 0 when none
    std::uint64_t started = 0;     // start order, for the voice limit
    float volume = 1.0f;
    float pan_left = 1.0f;
    float pan_right = 1.0f;
    // Kept only for the decode-error log line; clip_bytes is 0 for voices of open_stream clips.
    const char* decoder_name = "";
    std::uint32_t clip_bytes = 0;
    // Set once a decode error is logged, so each voice logs at most one; cleared when the channel
    // is released or restarted.
    bool error_reported = false;
};

// What the post-mix callback works with; replaced whole (under the mixer's lock) when the taps change.
struct PostMixState {
    std::unique_ptr<ReverbFilterInstance> reverb;
    // Planar scratch for the reverb, in which channel ch's frames start at ch * frames; it is
    // sized ahead so the mixing callback rarely allocates.
    std::vector<float> planar;
    int channels = 2;
    float rate = 44100.0f;
};

}  // namespace mixer_detail

namespace {

using mixer_detail::ChannelState;
using mixer_detail::OutputSpec;
using mixer_detail::PostMixState;

// The channel's effect: writes the voice's next samples over the silent block the channel plays.
void SDLCALL render_voice(int /*channel*/, void* stream, int len, void* udata) {
    // udata is the VoiceStream that play registered; it stays alive until release_channel halts
    // the channel and unregisters the effect.
    auto* voice = static_cast<VoiceStream*>(udata);
    // The buffer is treated as 16-bit interleaved samples. With stereo output, len 4096 bytes is
    // 4096 / 4 = 1024 frames.
    const int frame_bytes = static_cast<int>(sizeof(std::int16_t)) * voice->output().channels;
    if (len > 0 && frame_bytes > 0)
        voice->render(static_cast<std::int16_t*>(stream), static_cast<std::uint32_t>(len / frame_bytes));
}

inline float s16_to_float(Sint16 v) {
    // Maps the full 16-bit range onto -1..1: -32768 becomes -1.0 and 16384 becomes 0.5.
    return static_cast<float>(v) / 32768.0f;
}

inline Sint16 float_to_s16(float v) {
    // Scales by kPostClipScaler before rounding, then clamps to the 16-bit range. Example: 0.5
    // becomes 0.5 * 0.95 * 32768 = 15564.8, rounded to 15565.
    const float scaled = std::nearbyint(v * MixerAudioBackend::kPostClipScaler * 32768.0f);
    return static_cast<Sint16>(std::clamp(scaled, -32768.0f, 32767.0f));
}

void SDLCALL post_mix(void* udata, Uint8* stream, int len) {
    auto* state = static_cast<PostMixState*>(udata);
    // A null state, a null buffer or an empty length leaves the mixed buffer untouched.
    if (state == nullptr || stream == nullptr || len <= 0) return;
    auto* samples = reinterpret_cast<Sint16*>(stream);
    const auto count = static_cast<std::size_t>(len) / sizeof(Sint16);
    // Without an echo, each sample goes through the float round trip only to be scaled by
    // kPostClipScaler.
    if (!state->reverb) {
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = float_to_s16(s16_to_float(samples[i]));
        return;
    }
    // The reverb works on planar floats: interleaved samples are split per channel, filtered, then
    // interleaved back.
    const auto channels = static_cast<std::size_t>(state->channels);
    const std::size_t frames = count / channels;
    // Grows only when a buffer is larger than the one install_post_mix sized for.
    if (state->planar.size() < frames * channels) state->planar.resize(frames * channels);
    float* planar = state->planar.data();
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t ch = 0; ch < channels; ++ch)
            planar[ch * frames + i] = s16_to_float(samples[i * channels + ch]);
    state->reverb->filter(planar, static_cast<std::uint32_t>(frames), static_cast<std::uint32_t>(channels),
                          state->rate, static_cast<std::uint32_t>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t ch = 0; ch < channels; ++ch)
            samples[i * channels + ch] = float_to_s16(planar[ch * frames + i]);
}

// Turns a 0..255 volume into a 0..1 gain, clamping values outside the range: 128 gives about
// 0.502, 300 gives 1.0 and -5 gives 0.
float to_gain(int volume) {
    return static_cast<float>(std::clamp(volume, 0, 255)) / 255.0f;
}

// Answers false when the data is shorter than the magic, so short data is never read past its end.
bool starts_with(const std::uint8_t* data, std::uint32_t size, const char* magic) {
    const auto n = static_cast<std::uint32_t>(std::strlen(magic));
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// SDL keeps data of each thread that calls it (the text of its last error), which a thread it did not
// start gives back as it ends. Any thread of the program's may start the output or a voice (the one that
// carries a game's script work, which ends with the game).
void release_sdl_data_at_thread_end() {
    release_at_thread_end(SDL_TLSCleanup);
}

// Starts SDL's audio part on the user's choice of output, or on the silent "dummy" driver. The driver is
// named to SDL directly: the environment, which other threads may be reading, is never written.
bool start_sdl_audio(bool audible) {
    // If audio fails to start, an audible request fails outright. A silent request retries with
    // the dummy driver forced by hint, then drops the hint so later starts read the user's choice
    // again.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (audible) return false;
        // The environment names a driver that cannot start here; the silent one needs nothing.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        return started;
    }
    // If audio started, an audible request is done. A silent one needs the dummy driver: it
    // reinitialises the driver as dummy if another one came up, and shuts the subsystem again if
    // even that fails.
    if (audible) return true;
    const char* current = SDL_GetCurrentAudioDriver();
    if (current != nullptr && std::strcmp(current, "dummy") == 0) return true;
    if (SDL_AudioInit("dummy") == 0) return true;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
}

}  // namespace

// A clip as this backend keeps it: the opened bytes and whether its voices loop.
class MixerClipSource final : public AudioClipSource {
  public:
    // size is the clip's byte count for the decode-error log, and 0 for streams.
    MixerClipSource(PluginPtr<AudioStreamSource> stream, std::uint32_t size, bool loop)
        : stream(std::move(stream)), size(size), loop(loop) {}

    PluginPtr<AudioStreamSource> stream;
    std::uint32_t size;
    bool loop;
};

// Holds everything that exists only while the output is open; shutdown destroys it after the mixer
// is closed.
struct MixerAudioBackend::Device {
    mixer_detail::OutputSpec spec;
    int voices = 0;
    // One ChannelState per mixer channel, indexed by channel number.
    std::unique_ptr<mixer_detail::ChannelState[]> channels;
    std::unique_ptr<mixer_detail::PostMixState> post_mix;
    // Zeroed bytes for kSilenceFrames frames (4096 * 4 = 16384 bytes for 16-bit stereo);
    // silence_chunk points into this vector.
    std::vector<std::uint8_t> silence;
    Mix_Chunk silence_chunk{};
    // Start counter: each play takes the next value, so the smallest started value marks the
    // oldest voice.
    std::uint64_t next_start = 1;
};

namespace {

MixerClipSource* source_of(const AudioClip* clip) {
    // Null for a null clip or for one whose source is not a MixerClipSource, such as a clip from
    // another backend.
    return clip == nullptr ? nullptr : dynamic_cast<MixerClipSource*>(clip->source.get());
}

}  // namespace

const AudioStreamSource* MixerAudioBackend::stream_of(const AudioClip* clip) {
    const MixerClipSource* source = source_of(clip);
    return source != nullptr ? source->stream.get() : nullptr;
}

MixerAudioBackend::MixerAudioBackend() = default;

// shutdown does nothing when the backend was never initialised.
MixerAudioBackend::~MixerAudioBackend() {
    shutdown();
}

// A second init while the output is open returns true and ignores the new arguments.
bool MixerAudioBackend::init(bool audible, int sample_rate, int voices) {
    if (initialized_) return true;
    // Registered here and again in play, since either may run on a thread that later ends.
    release_sdl_data_at_thread_end();
    // A negative rate counts as none, and none means MIX_DEFAULT_FREQUENCY.
    const int rate = sample_rate < 0 ? 0 : sample_rate;
    const char* backend_name = audible ? "AUTO" : "dummy";
    if (!start_sdl_audio(audible)) {
        log(LogLevel::Error, "MixerAudioBackend: init failed (error '%s', backend %s)", SDL_GetError(),
            backend_name);
        return false;
    }
    // Asks for 16-bit native-endian stereo on the default device. On failure the audio subsystem
    // is shut again, so a later init starts clean.
    if (Mix_OpenAudioDevice(rate > 0 ? rate : MIX_DEFAULT_FREQUENCY, AUDIO_S16SYS, 2, kBufferFrames, nullptr,
                            0) != 0) {
        log(LogLevel::Error, "MixerAudioBackend: init failed (error '%s', backend %s)", Mix_GetError(),
            backend_name);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    auto device = std::make_unique<Device>();
    // Voices convert to this actual spec, and the silence block is sized by it.
    Mix_QuerySpec(&device->spec.rate, &device->spec.format, &device->spec.channels);
    // An out-of-range voice count (0, negative or above 1023) becomes kDefaultVoices; voices then
    // holds what the mixer actually allocated.
    device->voices = Mix_AllocateChannels(voices > 0 && voices <= kMaxVoices ? voices : kDefaultVoices);
    device->channels = std::make_unique<ChannelState[]>(static_cast<std::size_t>(device->voices));
    device->silence.assign(kSilenceFrames * static_cast<std::size_t>(std::max(device->spec.frame_bytes(), 1)),
                           0);
    // allocated 0 marks the buffer as not the mixer's to free; the silence vector owns it.
    device->silence_chunk.allocated = 0;
    device->silence_chunk.abuf = device->silence.data();
    device->silence_chunk.alen = static_cast<Uint32>(device->silence.size());
    device->silence_chunk.volume = MIX_MAX_VOLUME;
    device_ = std::move(device);
    // The post-mix callback is installed even without an echo, so kPostClipScaler applies to all
    // output.
    install_post_mix(false);
    initialized_ = true;

    const SDL_version* version = Mix_Linked_Version();
    log(LogLevel::Info, "MixerAudioBackend: initialized SDL_mixer %u (%s output, %u Hz, %d voices)",
        static_cast<unsigned>(SDL_VERSIONNUM(version->major, version->minor, version->patch)),
        audible ? "real" : "dummy", static_cast<unsigned>(rate), voices);
    return true;
}

void MixerAudioBackend::shutdown() {
    if (!initialized_) return;
    // Halting every channel first stops the effects before the voices' errors are read and the
    // voices are destroyed.
    Mix_HaltChannel(-1);
    for (int channel = 0; channel < device_->voices; ++channel)
        report_decode_error(channel);
    // The post-mix is removed before closing. The device, with its voices and post-mix state, is
    // freed only after the mixer is closed, so the mixing thread no longer reads them.
    Mix_SetPostMix(nullptr, nullptr);
    reverb_installed_ = false;
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_.reset();
    initialized_ = false;
}

std::string MixerAudioBackend::description() const {
    if (!initialized_) return "disabled";
    const SDL_version* version = Mix_Linked_Version();
    return std::to_string(SDL_VERSIONNUM(version->major, version->minor, version->patch));
}

int MixerAudioBackend::voice_count() const {
    return device_ ? device_->voices : 0;
}

int MixerAudioBackend::output_rate() const {
    return device_ ? device_->spec.rate : 0;
}

// Returns null for null or empty data, or when the chosen decoder cannot open the bytes. The end
// callback and its user pointer are not used.
AudioClip* MixerAudioBackend::open_clip(const void* data, std::uint32_t size, bool loop, AudioEndCallback,
                                        void*) {
    if (data == nullptr || size == 0) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    PluginPtr<AudioStreamSource> stream;
    if (starts_with(bytes, size, "OggS")) {
        auto vorbis = std::make_unique<VorbisMemStream>();
        // A stream cut before any sound fails to load; one cut later still opens and plays the
        // part before the cut.
        if (!vorbis->load(bytes, size)) {
            if (vorbis->ends_early()) {
                log(LogLevel::Warning, "MixerAudioBackend: Ogg data ends early (%u bytes), before any sound",
                    size);
                return nullptr;
            }
            log(LogLevel::Warning, "MixerAudioBackend: libvorbis open failed (%u bytes)", size);
            return nullptr;
        }
        if (vorbis->ends_early()) {
            log(LogLevel::Warning,
                "MixerAudioBackend: Ogg data ends early (%u bytes): playing the %.2f s before the cut", size,
                vorbis->length_seconds());
        }
        stream = std::move(vorbis);
    } else {
        int code = 0;
        stream = open_ffmpeg_sound(bytes, size, &code);
        if (stream == nullptr) {
            // Without the plugin the loader has said why, once; every such sound stays silent.
            if (code != 0) {
                log(LogLevel::Warning, "MixerAudioBackend: FfmpegMemStream load failed (error %u, %u bytes)",
                    static_cast<unsigned>(AVUNERROR(code)), size);
            }
            return nullptr;
        }
    }
    // The caller owns the returned clip and gives it back through close_clip.
    auto clip = std::make_unique<AudioClip>();
    clip->length_seconds = stream->length_seconds();
    clip->source = std::make_unique<MixerClipSource>(std::move(stream), size, loop);
    return clip.release();
}

AudioClip* MixerAudioBackend::open_stream(std::unique_ptr<AudioStreamSource> stream) {
    if (!stream) return nullptr;
    auto clip = std::make_unique<AudioClip>();
    clip->length_seconds = stream->length_seconds();
    // Stream clips never loop and carry no byte size.
    clip->source = std::make_unique<MixerClipSource>(std::move(stream), 0, false);
    return clip.release();
}

// Decodes a handle: 3077 gives channel 3077 & 1023 = 5 and generation 3077 >> 10 = 3. It answers
// -1 when the channel holds a later generation, has no voice, or its voice is fading out or
// finished.
int MixerAudioBackend::channel_of(int voice) const {
    if (voice <= 0 || !device_) return -1;
    const auto handle = static_cast<std::uint32_t>(voice);
    const auto channel = static_cast<int>(handle & kChannelMask);
    const std::uint32_t generation = handle >> kChannelBits;
    if (channel >= device_->voices || generation == 0) return -1;
    const ChannelState& state = device_->channels[channel];
    if (state.generation != generation || !state.voice) return -1;
    if (state.voice->stopping() || state.voice->finished()) return -1;
    return channel;
}

// Reads the voice's decode error, where 0 means none, and logs it at most once.
void MixerAudioBackend::report_decode_error(int channel) {
    ChannelState& state = device_->channels[channel];
    if (!state.voice || state.error_reported) return;
    const int code = state.voice->decode_error();
    if (code == 0) return;
    state.error_reported = true;
    log(LogLevel::Warning, "MixerAudioBackend: %s decode error %d after %llu frames (%u bytes)",
        state.decoder_name, code, static_cast<unsigned long long>(state.voice->frames_played()),
        state.clip_bytes);
}

void MixerAudioBackend::release_channel(int channel) {
    report_decode_error(channel);
    // Halting takes the mixer's lock, so the effect is not running (and is unregistered) afterwards.
    Mix_HaltChannel(channel);
    // Unregisters render_voice, so the next voice on this channel registers its own.
    Mix_UnregisterAllEffects(channel);
    ChannelState& state = device_->channels[channel];
    // The voice is freed only after the halt, because the effect holds a raw pointer to it.
    state.voice.reset();
    state.clip = nullptr;
    state.error_reported = false;
}

// Runs on the caller's thread, not the mixing thread; finished voices are released here, while the
// rest only have their errors reported.
void MixerAudioBackend::update() {
    if (!device_) return;
    for (int channel = 0; channel < device_->voices; ++channel) {
        const ChannelState& state = device_->channels[channel];
        if (!state.voice) continue;
        if (state.voice->finished()) {
            release_channel(channel);
        } else {
            report_decode_error(channel);
        }
    }
}

// Picks an empty channel first, then one fading out after stop, then the oldest by started.
// Example: if all channels are busy with started values 7, 3 and 9, channel 1 is taken. It answers
// -1 only when there are no channels.
int MixerAudioBackend::channel_for_new_voice() const {
    const auto voices = static_cast<std::size_t>(device_->voices);
    const ChannelState* channels = device_->channels.get();
    const auto found = [&](auto&& wanted) -> int {
        for (std::size_t c = 0; c < voices; ++c) {
            if (wanted(channels[c])) return static_cast<int>(c);
        }
        return -1;
    };
    if (const int c = found([](const ChannelState& s) { return !s.voice; }); c >= 0) return c;
    if (const int c = found([](const ChannelState& s) { return s.voice->stopping(); }); c >= 0) return c;
    // Every voice busy: the oldest one makes room, as a voice limit does.
    const ChannelState* oldest =
        std::min_element(channels, channels + voices,
                         [](const ChannelState& a, const ChannelState& b) { return a.started < b.started; });
    return oldest == channels + voices ? -1 : static_cast<int>(oldest - channels);
}

int MixerAudioBackend::play(AudioClip* clip, int volume) {
    if (!device_ || clip == nullptr) return 0;
    // If the clip's last voice still plays, that voice's handle is returned instead of starting
    // another.
    if (clip->voice != 0 && channel_of(static_cast<int>(clip->voice)) >= 0)
        return static_cast<int>(clip->voice);
    const MixerClipSource* source = source_of(clip);
    if (source == nullptr) return 0;
    // Frees finished channels first so they count as empty.
    update();

    const int channel = channel_for_new_voice();
    if (channel < 0) return 0;

    // The decoder and voice are made before release_channel, so a clip that fails to open leaves
    // the chosen channel's current voice playing.
    PluginPtr<AudioDecoder> decoder = source->stream->open_decoder();
    if (!decoder) return 0;
    const float gain = to_gain(volume);
    auto voice = std::make_unique<VoiceStream>(std::move(decoder),
                                               OutputFormat{device_->spec.rate, device_->spec.channels},
                                               source->loop, gain, gain);
    if (!voice->ok()) return 0;
    release_channel(channel);

    ChannelState& state = device_->channels[channel];
    release_sdl_data_at_thread_end();
    const std::uint32_t generation = next_generation_;
    // Generations cycle through 1..2^21-1 and skip 0, which channel_of treats as no voice.
    next_generation_ = next_generation_ + 1 < kGenerationLimit ? next_generation_ + 1 : 1;
    // Registered while the channel is idle (starting a busy channel would drop its effects).
    if (Mix_RegisterEffect(channel, render_voice, nullptr, voice.get()) == 0) return 0;
    // The channel plays at full volume because level and pan are applied as gains inside the
    // voice.
    Mix_Volume(channel, MIX_MAX_VOLUME);
    // Loops the silent chunk forever (-1), so the channel ends only when halted; the effect writes
    // the voice's samples over it.
    if (Mix_PlayChannel(channel, &device_->silence_chunk, -1) < 0) {
        Mix_UnregisterAllEffects(channel);
        return 0;
    }
    state.voice = std::move(voice);
    state.clip = clip;
    state.generation = generation;
    state.started = device_->next_start++;
    state.volume = gain;
    // A fresh voice plays at full level on both sides.
    state.pan_left = 1.0f;
    state.pan_right = 1.0f;
    state.decoder_name = source->stream->decoder_name();
    state.clip_bytes = source->size;
    state.error_reported = false;
    // Example: generation 3 on channel 5 gives handle 3077. The clip remembers its latest handle
    // for the check at the top of play.
    const std::uint32_t handle = (generation << kChannelBits) | static_cast<std::uint32_t>(channel);
    clip->voice = handle;
    return static_cast<int>(handle);
}

void MixerAudioBackend::set_volume(int voice, int volume) {
    const int channel = channel_of(voice);
    if (channel < 0) return;
    ChannelState& state = device_->channels[channel];
    state.volume = to_gain(volume);
    // Each side's gain is the volume times that side's pan.
    state.voice->set_gains(state.volume * state.pan_left, state.volume * state.pan_right);
}

void MixerAudioBackend::set_paused(int voice, bool paused) {
    const int channel = channel_of(voice);
    if (channel >= 0) device_->channels[channel].voice->set_paused(paused);
}

void MixerAudioBackend::set_pan(int voice, float pan) {
    const int channel = channel_of(voice);
    if (channel < 0) return;
    // NaN counts as centre, and values outside -1..1 are clamped.
    const float p = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
    // Constant power: centre is -3 dB on both sides, the ends silence the other side.
    const double angle = (static_cast<double>(p) + 1.0) * std::numbers::pi / 4.0;
    ChannelState& state = device_->channels[channel];
    state.pan_left = static_cast<float>(std::clamp(std::cos(angle), 0.0, 1.0));
    state.pan_right = static_cast<float>(std::clamp(std::sin(angle), 0.0, 1.0));
    state.voice->set_gains(state.volume * state.pan_left, state.volume * state.pan_right);
}

bool MixerAudioBackend::is_playing(int voice) {
    return channel_of(voice) >= 0;
}

void MixerAudioBackend::stop(AudioClip* clip) {
    // Clips from other backends, and calls made without a device, do nothing.
    if (source_of(clip) == nullptr || !device_) return;
    for (int channel = 0; channel < device_->voices; ++channel) {
        ChannelState& state = device_->channels[channel];
        if (state.clip != clip || !state.voice) continue;
        // Fades out over the next milliseconds; the voice no longer reads the clip's bytes.
        state.voice->stop();
        // Cleared so the channel no longer counts for this clip; update frees the channel once the
        // fade finishes.
        state.clip = nullptr;
    }
}

void MixerAudioBackend::close_clip(AudioClip* clip) {
    if (clip == nullptr) return;
    // Takes ownership, so the clip is deleted when this returns, after stop has detached it from
    // every channel.
    std::unique_ptr<AudioClip> owned(clip);
    stop(clip);
}

int MixerAudioBackend::position_ms(AudioClip*, int voice) {
    const int channel = channel_of(voice);
    // Answers -1 for a stale handle or for a device that reports no rate.
    if (channel < 0 || device_->spec.rate <= 0) return -1;
    return device_->channels[channel].voice->position_ms();
}

int MixerAudioBackend::length_ms(AudioClip* clip) {
    if (clip == nullptr) return 0;
    // A damaged header may claim any length; the answer stays a valid int.
    const double ms = clip->length_seconds * 1000.0 + 0.5;
    if (!(ms > 0.0)) return 0;
    return ms >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                      : static_cast<int>(ms);
}

// The index is not used. Taps get ids from 1 upward, and id 0 marks a tap that is not in the
// filter.
void MixerAudioBackend::add_reverb_tap(ReverbTap* tap, int) {
    if (tap == nullptr) return;
    if (!reverb_) reverb_ = std::make_unique<ReverbFilter>();
    tap->id = next_tap_id_++;
    reverb_->add({tap->id, tap->delay_ms, tap->gain, tap->pan, true});
    refresh_reverb();
}

void MixerAudioBackend::set_reverb_enabled(ReverbTap* tap, bool enabled) {
    if (!reverb_ || tap == nullptr || tap->id == 0) return;
    reverb_->set_enabled(tap->id, enabled);
    refresh_reverb();
}

void MixerAudioBackend::remove_reverb_tap(ReverbTap* tap) {
    if (!reverb_ || tap == nullptr || tap->id == 0) return;
    reverb_->remove(tap->id);
    // Reset to 0 so later calls on this tap are ignored.
    tap->id = 0;
    refresh_reverb();
}

// While any tap is enabled, every change installs a fresh post-mix state with a new reverb
// instance. Once none is enabled, the plain scaler is put back, and only once.
void MixerAudioBackend::refresh_reverb() {
    if (!device_ || !reverb_) return;
    if (reverb_->any_enabled()) {
        install_post_mix(true);
        reverb_installed_ = true;
    } else if (reverb_installed_) {
        install_post_mix(false);
        reverb_installed_ = false;
    }
}

const ReverbFilterInstance* MixerAudioBackend::reverb_instance() const {
    return device_ && device_->post_mix ? device_->post_mix->reverb.get() : nullptr;
}

void MixerAudioBackend::install_post_mix(bool with_reverb) {
    auto state = std::make_unique<PostMixState>();
    // At least one channel, so the callback's count / channels never divides by zero.
    state->channels = std::max(device_->spec.channels, 1);
    state->rate = static_cast<float>(device_->spec.rate);
    // Room for four device buffers of frames: 1024 * 4 * 2 = 8192 floats for stereo.
    state->planar.resize(static_cast<std::size_t>(kBufferFrames) * 4 *
                         static_cast<std::size_t>(state->channels));
    if (with_reverb && reverb_) {
        state->reverb = reverb_->create_instance();
        // The delay lines (up to seconds of sound per tap) are built here, not in the mixing callback.
        state->reverb->prepare(static_cast<std::uint32_t>(state->channels), state->rate);
    }
    // The mixer swaps the callback's data under its lock, so the old state is idle once this returns.
    Mix_SetPostMix(post_mix, state.get());
    // The previous state is destroyed here, after the mixer has stopped using it.
    device_->post_mix = std::move(state);
}

}  // namespace velkoran
