/*
 * Plays in-memory sound clips through SDL_mixer, one mixer channel per voice, with an optional
 * reverb applied to the whole mix afterwards. init opens the device and allocates a ChannelState
 * per channel plus the post-mix state. open_clip recognises or decodes the clip bytes into a
 * MixerClipSource, and decode rebuilds the playable chunk whenever the device format differs from
 * the one it was made for. play stamps the chosen channel with a generation and returns a handle
 * that packs generation and channel; channel_of checks that handle before every voice call, so a
 * stale handle does nothing, while an effect callback counts played frames and refresh_reverb
 * swaps the post-mix state when taps change.
 */
#include "backends/mixer_audio_backend.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "backends/vorbis_mem_stream.h"
#include "platform/log.h"

namespace velkoran {

namespace {

// A handle's low kChannelBits bits select the channel; the bits above them hold the generation.
constexpr int kChannelBits = 10;  // room for kMaxVoices channels
// 1023: masks the channel index out of a handle.
constexpr std::uint32_t kChannelMask = (1u << kChannelBits) - 1;
// Generations stay below 1 << 21, so the largest handle, (2^21 - 1) << 10 | 1023, is 2^31 - 1 and
// still fits a positive int.
constexpr std::uint32_t kGenerationLimit = 1u << (31 - kChannelBits);  // handles stay positive ints
// Mixer buffer size in sample frames, passed to Mix_OpenAudioDevice; it also sizes the post-mix
// scratch buffer.
constexpr int kBufferFrames = 1024;
// SDL_mixer's own load error has no code; report the one SoLoud-style callers know as "load failed".
constexpr unsigned kLoadFailedCode = 3;

// The device format as Mix_QuerySpec reports it; each clip remembers the one it was decoded for
// and compares it with ==.
struct OutputSpec {
    int rate = 0;
    Uint16 format = 0;
    int channels = 0;

    bool operator==(const OutputSpec&) const = default;
    // Bytes per sample frame: 16-bit stereo gives 2 * 2 = 4; it is 0 while the format is unset.
    int frame_bytes() const { return static_cast<int>(SDL_AUDIO_BITSIZE(format) / 8) * channels; }
};

// Per mixer channel; the effect callback counts on the mixing thread what the channel has played.
struct ChannelState {
    // Atomic because the mixing thread adds to it while position_ms reads it elsewhere; only the
    // count itself is read, so relaxed order is used.
    std::atomic<std::uint64_t> frames_played{0};
    // Set at init from the device format, and at least 1, so the callback never divides by zero.
    int frame_bytes = 4;
    std::uint32_t generation = 0;  // of the voice last started here, 0 when none
    // Clip length in frames, used to wrap the played count of a looping voice.
    std::uint64_t clip_frames = 0;
    bool looping = false;
};

// Effect callback: counts len bytes as len / frame_bytes frames and leaves the stream untouched.
void SDLCALL count_played_frames(int /*channel*/, void* /*stream*/, int len, void* udata) {
    auto* state = static_cast<ChannelState*>(udata);
    if (len > 0)
        state->frames_played.fetch_add(static_cast<std::uint64_t>(len / state->frame_bytes),
                                       std::memory_order_relaxed);
}

// What the post-mix callback works with; replaced whole (under the mixer's lock) when the taps change.
struct PostMixState {
    // Null when no tap is enabled; post_mix then only rescales the samples.
    std::unique_ptr<ReverbFilterInstance> reverb;
    // Scratch space for the deinterleaved block, laid out channel after channel; the callback
    // grows it if a block is larger than expected.
    std::vector<float> planar;
    int channels = 2;
    float rate = 44100.0f;
};

// Maps -32768..32767 to -1.0 up to just under 1.0.
inline float s16_to_float(Sint16 v) {
    return static_cast<float>(v) / 32768.0f;
}

inline Sint16 float_to_s16(float v) {
    // Applies kPostClipScaler, rounds to nearest, then clamps, so loud output saturates instead of
    // wrapping around.
    const float scaled = std::nearbyint(v * MixerAudioBackend::kPostClipScaler * 32768.0f);
    return static_cast<Sint16>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Runs on the fully mixed buffer after all channels; len is in bytes and the samples are read as
// Sint16, the format init opens with.
void SDLCALL post_mix(void* udata, Uint8* stream, int len) {
    auto* state = static_cast<PostMixState*>(udata);
    if (state == nullptr || stream == nullptr || len <= 0) return;
    auto* samples = reinterpret_cast<Sint16*>(stream);
    const auto count = static_cast<std::size_t>(len) / sizeof(Sint16);
    // Without reverb, each sample still passes through float_to_s16, so the same scaler applies
    // whether reverb is on or off.
    if (!state->reverb) {
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = float_to_s16(s16_to_float(samples[i]));
        return;
    }
    const auto channels = static_cast<std::size_t>(state->channels);
    // Trailing samples that do not fill a whole frame are left as they are.
    const std::size_t frames = count / channels;
    if (state->planar.size() < frames * channels) state->planar.resize(frames * channels);
    float* planar = state->planar.data();
    // Deinterleave: sample i of channel ch goes to planar[ch * frames + i], the channel-major
    // layout the filter call is given, with frames as the stride.
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t ch = 0; ch < channels; ++ch)
            planar[ch * frames + i] = s16_to_float(samples[i * channels + ch]);
    state->reverb->filter(planar, static_cast<std::uint32_t>(frames), static_cast<std::uint32_t>(channels),
                          state->rate, static_cast<std::uint32_t>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t ch = 0; ch < channels; ++ch)
            samples[i * channels + ch] = float_to_s16(planar[ch * frames + i]);
}

// Maps 0..255 to 0..MIX_MAX_VOLUME with rounding: with MIX_MAX_VOLUME at 128, 128 gives (16384 +
// 127) / 255 = 64 and 255 gives 128.
int to_mixer_volume(int volume) {
    const int v = std::clamp(volume, 0, 255);
    return (v * MIX_MAX_VOLUME + 127) / 255;
}

// Checks the length first, so memcmp stays within size; a magic that does not fit gives false.
bool starts_with(const std::uint8_t* data, std::uint32_t size, const char* magic, std::uint32_t at = 0) {
    const auto n = static_cast<std::uint32_t>(std::strlen(magic));
    return size >= at + n && std::memcmp(data + at, magic, n) == 0;
}

// Sets SDL_AUDIODRIVER for the lifetime of the guard; SDL reads it only when its audio part starts.
class DriverOverride {
  public:
    // Keeps any previous value so the destructor can restore it.
    explicit DriverOverride(const char* driver) {
        if (const char* old = std::getenv("SDL_AUDIODRIVER")) old_ = old;
        setenv("SDL_AUDIODRIVER", driver, 1);
    }
    ~DriverOverride() {
        if (old_) {
            setenv("SDL_AUDIODRIVER", old_->c_str(), 1);
        } else {
            // There was no value before, so the variable is removed rather than left set.
            unsetenv("SDL_AUDIODRIVER");
        }
    }
    DriverOverride(const DriverOverride&) = delete;
    DriverOverride& operator=(const DriverOverride&) = delete;

  private:
    std::optional<std::string> old_;
};

// Starts SDL's audio part on the user's choice of output, or on the silent "dummy" driver.
bool start_sdl_audio(bool audible) {
    // Audible output takes SDL's own choice of driver.
    if (audible) return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    // First start of the audio part: the dummy driver is forced through the environment for this
    // one call only.
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        DriverOverride dummy("dummy");
        return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    // Audio is already running: this takes another reference on it, then switches the driver to
    // dummy unless it already is.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    const char* current = SDL_GetCurrentAudioDriver();
    if (current != nullptr && std::strcmp(current, "dummy") == 0) return true;
    if (SDL_AudioInit("dummy") == 0) return true;
    // Drops the reference taken above when the switch fails.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
}

}  // namespace

// The decoded form of a clip, made for one output format.
class MixerClipSource final : public AudioClipSource {
  public:
    // Keeps the caller's pointer: decode reads WAV bytes from data again on each rebuild, so they
    // must outlive the source.
    MixerClipSource(const std::uint8_t* data, std::uint32_t size, bool loop)
        : data(data), size(size), loop(loop) {}
    ~MixerClipSource() override { release(); }

    // Drops only the decoded form; data, vorbis and failed stay, so decode can rebuild the chunk
    // for another output format.
    void release() {
        if (loaded_chunk != nullptr) Mix_FreeChunk(loaded_chunk);
        loaded_chunk = nullptr;
        pcm.clear();
        pcm.shrink_to_fit();
        // own_chunk points into pcm, so it is cleared together with it.
        own_chunk = Mix_Chunk{};
        chunk = nullptr;
    }

    const std::uint8_t* data;
    std::uint32_t size;
    bool loop;
    std::optional<VorbisMemStream> vorbis;  // set for Ogg data

    Mix_Chunk* chunk = nullptr;         // what channels play: loaded_chunk or &own_chunk
    Mix_Chunk* loaded_chunk = nullptr;  // from Mix_LoadWAV_RW, freed with Mix_FreeChunk
    Mix_Chunk own_chunk{};              // over pcm, for decoded Ogg
    std::vector<std::uint8_t> pcm;
    // The format the current chunk was made for; decode rebuilds the chunk when the device's
    // format differs.
    OutputSpec spec;
    // Set after a failed decode, so later calls do not retry the same bytes.
    bool failed = false;
};

// Exists only between a successful init and shutdown; a null device_ is how the other methods know
// there is no output.
struct MixerAudioBackend::Device {
    OutputSpec spec;
    int voices = 0;
    // One entry per allocated mixer channel, indexed by channel number; the count callbacks hold
    // pointers into it.
    std::unique_ptr<ChannelState[]> channels;
    // Owns the data the post-mix callback currently points at.
    std::unique_ptr<PostMixState> post_mix;
};

namespace {

// Null for a null clip or for a clip whose source is of another type.
MixerClipSource* source_of(AudioClip* clip) {
    return clip == nullptr ? nullptr : dynamic_cast<MixerClipSource*>(clip->source.get());
}

// Decodes the whole Ogg stream into the output format. False when nothing could be made of it.
bool decode_vorbis(MixerClipSource& source, const OutputSpec& out) {
    const VorbisMemStream& stream = *source.vorbis;
    // A fresh decoder instance, so each decode starts from the beginning of the stream.
    VorbisMemStreamInstance decoder(stream);
    if (!decoder.opened()) return false;
    // Converts the decoder's float frames to the device's rate, format and channel count.
    SDL_AudioStream* converter =
        SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(stream.channels()), stream.sample_rate(),
                           out.format, static_cast<Uint8>(out.channels), out.rate);
    if (converter == nullptr) {
        log(LogLevel::Warning, "MixerAudioBackend: cannot convert %d Hz, %d ch audio: %s",
            stream.sample_rate(), stream.channels(), SDL_GetError());
        return false;
    }
    // Cap on the decoded size: kMaxClipSeconds of output, where 16-bit stereo at 44100 Hz takes
    // 176400 bytes per second.
    const std::uint64_t max_bytes =
        static_cast<std::uint64_t>(MixerAudioBackend::kMaxClipSeconds) * out.rate * out.frame_bytes();
    // With a known length, reserves the expected output plus 4096 bytes, but no more than the cap:
    // 88200 frames at 22050 Hz into 44100 Hz stereo S16 expects 176400 frames, which is 705600
    // bytes.
    if (stream.total_frames() != 0) {
        const double expected = static_cast<double>(stream.total_frames()) * out.rate / stream.sample_rate();
        source.pcm.reserve(static_cast<std::size_t>(
            std::min<double>(expected * out.frame_bytes() + 4096.0, static_cast<double>(max_bytes))));
    }

    constexpr std::uint32_t kBlock = 4096;
    const auto channels = static_cast<std::size_t>(stream.channels());
    // The decoder fills planar channel by channel with kBlock as the stride; interleaved is the
    // layout the converter takes.
    std::vector<float> planar(kBlock * channels);
    std::vector<float> interleaved(kBlock * channels);
    bool cut = false;
    // Moves converted bytes into pcm. Without all, it waits until at least 65536 bytes are ready;
    // with all, it empties the converter.
    auto drain = [&](bool all) {
        for (;;) {
            const int available = SDL_AudioStreamAvailable(converter);
            if (available <= 0 || (!all && available < 65536)) return;
            const std::size_t old = source.pcm.size();
            std::size_t take = static_cast<std::size_t>(available);
            // Taking everything would pass the cap: only what fits is taken, and decoding stops
            // afterwards.
            if (old + take > max_bytes) {
                take = static_cast<std::size_t>(max_bytes - old);
                cut = true;
            }
            // Takes whole frames only, so pcm never ends mid-frame.
            take -= take % static_cast<std::size_t>(out.frame_bytes());
            if (take == 0) return;
            source.pcm.resize(old + take);
            const int got = SDL_AudioStreamGet(converter, source.pcm.data() + old, static_cast<int>(take));
            // Shrinks pcm back to what the converter actually gave, which is nothing on an error.
            source.pcm.resize(old + static_cast<std::size_t>(std::max(got, 0)));
            if (got <= 0 || cut) return;
        }
    };
    // Ends on a short block from the decoder, on a converter error, or once the cap is hit.
    while (!cut) {
        const std::uint32_t got = decoder.get_audio(planar.data(), kBlock, kBlock);
        for (std::uint32_t i = 0; i < got; ++i)
            for (std::size_t ch = 0; ch < channels; ++ch)
                interleaved[i * channels + ch] = planar[ch * kBlock + i];
        if (got > 0 && SDL_AudioStreamPut(converter, interleaved.data(),
                                          static_cast<int>(got * channels * sizeof(float))) != 0) {
            break;
        }
        drain(false);
        // A block shorter than kBlock means the stream has ended.
        if (got < kBlock) break;
    }
    // After a cut the remainder is discarded; otherwise the flush pushes out what the converter
    // still holds.
    if (!cut) {
        SDL_AudioStreamFlush(converter);
        drain(true);
    }
    SDL_FreeAudioStream(converter);
    if (cut) {
        log(LogLevel::Warning, "MixerAudioBackend: Ogg clip cut at %lld seconds (%u bytes)",
            static_cast<long long>(MixerAudioBackend::kMaxClipSeconds), source.size);
    }
    // allocated 0 marks abuf as not owned by the mixer; pcm owns the memory.
    source.own_chunk.allocated = 0;
    source.own_chunk.abuf = source.pcm.data();
    source.own_chunk.alen = static_cast<Uint32>(source.pcm.size());
    source.own_chunk.volume = MIX_MAX_VOLUME;
    source.chunk = &source.own_chunk;
    return true;
}

// Without an output the mixer cannot decode: tell the formats it reads from the rest, and read a WAV's
// header (SDL's WAV reader needs no output) for its length.
bool probe_without_output(const std::uint8_t* data, std::uint32_t size, double& length_seconds) {
    // RIFF at offset 0 and WAVE at offset 8 mark a WAV file.
    if (starts_with(data, size, "RIFF") && starts_with(data, size, "WAVE", 8)) {
        SDL_AudioSpec spec;
        Uint8* buffer = nullptr;
        Uint32 length = 0;
        // freesrc 1 makes the call close the RWops; data larger than INT32_MAX is read as
        // INT32_MAX bytes.
        if (SDL_LoadWAV_RW(
                SDL_RWFromConstMem(data, static_cast<int>(std::min<std::uint32_t>(size, INT32_MAX))), 1,
                &spec, &buffer, &length) == nullptr) {
            return false;
        }
        const int frame_bytes = static_cast<int>(SDL_AUDIO_BITSIZE(spec.format) / 8) * spec.channels;
        // Length = bytes / frame bytes / rate: 88200 bytes of 16-bit mono at 22050 Hz is 2
        // seconds. The length is left unchanged when the header gives no usable format.
        if (frame_bytes > 0 && spec.freq > 0)
            length_seconds = static_cast<double>(length) / frame_bytes / spec.freq;
        SDL_FreeWAV(buffer);
        return true;
    }
    // These formats pass on their signature alone, and length_seconds is not touched.
    if (starts_with(data, size, "fLaC") || starts_with(data, size, "ID3") ||
        starts_with(data, size, "FORM") || starts_with(data, size, "Creative Voice File")) {
        return true;
    }
    // An MPEG audio frame header: 11 set sync bits.
    return size >= 4 && data[0] == 0xff && (data[1] & 0xe0) == 0xe0;
}

}  // namespace

MixerAudioBackend::MixerAudioBackend() = default;

// Destruction closes the device the same way an explicit shutdown does.
MixerAudioBackend::~MixerAudioBackend() {
    shutdown();
}

// A second call while initialized succeeds without touching the device. A negative rate is treated
// like 0, which means the mixer's default.
bool MixerAudioBackend::init(bool audible, int sample_rate, int voices) {
    if (initialized_) return true;
    const int rate = sample_rate < 0 ? 0 : sample_rate;
    const char* backend_name = audible ? "AUTO" : "dummy";
    if (!start_sdl_audio(audible)) {
        log(LogLevel::Error, "MixerAudioBackend: init failed (error '%s', backend %s)", SDL_GetError(),
            backend_name);
        return false;
    }
    // Asks for signed 16-bit stereo with no changes allowed; post_mix reads the mixed samples as
    // Sint16.
    if (Mix_OpenAudioDevice(rate > 0 ? rate : MIX_DEFAULT_FREQUENCY, AUDIO_S16SYS, 2, kBufferFrames, nullptr,
                            0) != 0) {
        log(LogLevel::Error, "MixerAudioBackend: init failed (error '%s', backend %s)", Mix_GetError(),
            backend_name);
        // Undoes start_sdl_audio, so a failed init leaves nothing open.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    auto device = std::make_unique<Device>();
    Mix_QuerySpec(&device->spec.rate, &device->spec.format, &device->spec.channels);
    // A requested count outside 1..kMaxVoices falls back to kDefaultVoices; the rest of the code
    // uses the count the mixer returns.
    device->voices = Mix_AllocateChannels(voices > 0 && voices <= kMaxVoices ? voices : kDefaultVoices);
    device->channels = std::make_unique<ChannelState[]>(static_cast<std::size_t>(device->voices));
    for (int i = 0; i < device->voices; ++i)
        device->channels[i].frame_bytes = std::max(device->spec.frame_bytes(), 1);
    // device_ must be set before install_post_mix, which reads its spec.
    device_ = std::move(device);
    install_post_mix(false);
    initialized_ = true;

    const SDL_version* version = Mix_Linked_Version();
    log(LogLevel::Info, "MixerAudioBackend: initialized SDL_mixer %u (%s output, %u Hz, %d voices)",
        static_cast<unsigned>(SDL_VERSIONNUM(version->major, version->minor, version->patch)),
        audible ? "real" : "dummy", static_cast<unsigned>(rate), voices);
    return true;
}

// Halts every channel and removes the post-mix callback before the device closes, so no callback
// runs on the states that device_.reset() frees.
void MixerAudioBackend::shutdown() {
    if (!initialized_) return;
    Mix_HaltChannel(-1);
    Mix_SetPostMix(nullptr, nullptr);
    // The reverb filter and its taps are kept; only the flag saying the callback carries reverb is
    // cleared.
    reverb_installed_ = false;
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_.reset();
    initialized_ = false;
}

// The linked version as one number from SDL_VERSIONNUM, or "disabled" before init.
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

// Returns a clip that close_clip frees, or null; the end callback and its data are ignored. With a
// device, the clip is decoded now. Without one, Ogg data is only parsed and other data only
// recognised, and decode then runs at play.
AudioClip* MixerAudioBackend::open_clip(const void* data, std::uint32_t size, bool loop, AudioEndCallback,
                                        void*) {
    if (data == nullptr || size == 0) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto source = std::make_unique<MixerClipSource>(bytes, size, loop);
    auto clip = std::make_unique<AudioClip>();
    // Ogg goes through libvorbis, whose length is known without decoding.
    if (starts_with(bytes, size, "OggS")) {
        source->vorbis.emplace();
        if (!source->vorbis->load(bytes, size)) {
            log(LogLevel::Warning, "MixerAudioBackend: libvorbis open failed (%u bytes)", size);
            return nullptr;
        }
        clip->length_seconds = source->vorbis->length_seconds();
        clip->source = std::move(source);
        // With a device, a clip that cannot be decoded is refused at once.
        if (device_ && !decode(*clip)) return nullptr;
        return clip.release();
    }
    clip->source = std::move(source);
    if (device_) {
        if (!decode(*clip)) return nullptr;
    } else if (!probe_without_output(bytes, size, clip->length_seconds)) {
        log(LogLevel::Warning, "MixerAudioBackend: Mix_LoadWAV_RW load failed (error %u, %u bytes)",
            kLoadFailedCode, size);
        return nullptr;
    }
    return clip.release();
}

// Makes source->chunk playable at the current device format. It returns true at once when the
// chunk was made for this spec, and a source that failed once fails again without retrying.
bool MixerAudioBackend::decode(AudioClip& clip) {
    auto* source = source_of(&clip);
    if (source == nullptr || !device_) return false;
    if (source->chunk != nullptr && source->spec == device_->spec) return true;
    if (source->failed) return false;
    source->release();
    source->spec = device_->spec;
    if (source->vorbis) {
        if (!decode_vorbis(*source, device_->spec)) {
            log(LogLevel::Warning, "MixerAudioBackend: libvorbis decode failed (%u bytes)", source->size);
            source->failed = true;
            return false;
        }
        return true;
    }
    SDL_RWops* rw =
        SDL_RWFromConstMem(source->data, static_cast<int>(std::min<std::uint32_t>(source->size, INT32_MAX)));
    // Mix_LoadWAV_RW converts to the device format and closes rw itself.
    source->loaded_chunk = rw != nullptr ? Mix_LoadWAV_RW(rw, 1) : nullptr;
    if (source->loaded_chunk == nullptr) {
        log(LogLevel::Warning, "MixerAudioBackend: Mix_LoadWAV_RW load failed (error %u, %u bytes)",
            kLoadFailedCode, source->size);
        source->failed = true;
        return false;
    }
    source->chunk = source->loaded_chunk;
    const int frame_bytes = device_->spec.frame_bytes();
    if (frame_bytes > 0 && device_->spec.rate > 0)
        clip.length_seconds = static_cast<double>(source->chunk->alen) / frame_bytes / device_->spec.rate;
    return true;
}

// Gives -1 when the handle is not positive, names no allocated channel, has generation 0, belongs
// to an older voice on that channel, or its voice has ended. Handle 3074 = 3 << 10 | 2 is channel
// 2, generation 3.
int MixerAudioBackend::channel_of(int voice) const {
    if (voice <= 0 || !device_) return -1;
    const auto handle = static_cast<std::uint32_t>(voice);
    const auto channel = static_cast<int>(handle & kChannelMask);
    const std::uint32_t generation = handle >> kChannelBits;
    if (channel >= device_->voices || generation == 0) return -1;
    if (device_->channels[channel].generation != generation) return -1;
    // A voice still stamped on its channel but no longer playing counts as gone.
    return Mix_Playing(channel) != 0 ? channel : -1;
}

// Returns the voice handle, or 0 when nothing plays. A clip still sounding on its last voice is
// not restarted; that existing handle is returned instead.
int MixerAudioBackend::play(AudioClip* clip, int volume) {
    if (!device_ || clip == nullptr) return 0;
    if (clip->voice != 0 && channel_of(static_cast<int>(clip->voice)) >= 0)
        return static_cast<int>(clip->voice);
    auto* source = source_of(clip);
    // Decoding here covers clips opened before a device existed or made for another format.
    if (source == nullptr || !decode(*clip)) return 0;

    // Every voice busy: the oldest one makes room, as a voice limit does.
    int channel = Mix_GroupAvailable(-1);
    if (channel < 0) channel = Mix_GroupOldest(-1);
    if (channel < 0 || channel >= device_->voices) return 0;
    // The chosen channel may hold the oldest voice; halting it and dropping its effects first
    // keeps the old count callback away from the state reset below.
    Mix_HaltChannel(channel);
    Mix_UnregisterAllEffects(channel);

    ChannelState& state = device_->channels[channel];
    const std::uint32_t generation = next_generation_;
    // Advances the counter, wrapping back to 1 before kGenerationLimit so handles stay in range.
    next_generation_ = next_generation_ + 1 < kGenerationLimit ? next_generation_ + 1 : 1;
    state.generation = generation;
    state.frames_played.store(0, std::memory_order_relaxed);
    // Frames in the chunk, used to wrap the position of a looping voice.
    state.clip_frames = source->chunk->alen / static_cast<std::uint32_t>(state.frame_bytes);
    state.looping = source->loop;
    // Registered while the channel is idle, so the count starts with the voice's first frame.
    Mix_RegisterEffect(channel, count_played_frames, nullptr, &state);
    Mix_Volume(channel, to_mixer_volume(volume));
    // Loops -1 play forever; 0 plays once.
    if (Mix_PlayChannel(channel, source->chunk, source->loop ? -1 : 0) < 0) {
        // On a failed start the stamp is cleared, so no handle matches this channel.
        state.generation = 0;
        Mix_UnregisterAllEffects(channel);
        return 0;
    }
    // No panning effect: a fresh voice plays at full level on both sides.
    const std::uint32_t handle = (generation << kChannelBits) | static_cast<std::uint32_t>(channel);
    // The clip remembers its newest voice, which is what the early return above checks.
    clip->voice = handle;
    return static_cast<int>(handle);
}

// Stale or finished handles are ignored here, as in every voice call.
void MixerAudioBackend::set_volume(int voice, int volume) {
    const int channel = channel_of(voice);
    if (channel >= 0) Mix_Volume(channel, to_mixer_volume(volume));
}

void MixerAudioBackend::set_paused(int voice, bool paused) {
    const int channel = channel_of(voice);
    if (channel < 0) return;
    if (paused) {
        Mix_Pause(channel);
    } else {
        Mix_Resume(channel);
    }
}

void MixerAudioBackend::set_pan(int voice, float pan) {
    const int channel = channel_of(voice);
    if (channel < 0) return;
    // NaN is treated as centre; other values are clamped to -1..1.
    const float p = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
    // Constant power: centre is -3 dB on both sides, the ends silence the other side.
    const double angle = (static_cast<double>(p) + 1.0) * std::numbers::pi / 4.0;
    const auto left = static_cast<Uint8>(std::lround(std::clamp(std::cos(angle), 0.0, 1.0) * 255.0));
    const auto right = static_cast<Uint8>(std::lround(std::clamp(std::sin(angle), 0.0, 1.0) * 255.0));
    Mix_SetPanning(channel, left, right);
}

bool MixerAudioBackend::is_playing(int voice) {
    return channel_of(voice) >= 0;
}

// Halts each channel that is playing this clip's chunk, matched by pointer, so all the clip's
// voices stop, not only the last one handed out.
void MixerAudioBackend::stop(AudioClip* clip) {
    auto* source = source_of(clip);
    if (source == nullptr || !device_ || source->chunk == nullptr) return;
    for (int channel = 0; channel < device_->voices; ++channel) {
        if (Mix_Playing(channel) != 0 && Mix_GetChunk(channel) == source->chunk) Mix_HaltChannel(channel);
    }
}

// The clip is destroyed when this returns, after stop has halted its voices, so no channel is left
// playing freed sound data.
void MixerAudioBackend::close_clip(AudioClip* clip) {
    if (clip == nullptr) return;
    std::unique_ptr<AudioClip> owned(clip);
    stop(clip);
}

// Milliseconds from the played-frame count, or -1 for a dead handle; a looping voice wraps at the
// clip length. 66150 frames at 44100 Hz is 1500 ms, or 500 ms when looping over a 44100-frame
// clip.
int MixerAudioBackend::position_ms(AudioClip*, int voice) {
    const int channel = channel_of(voice);
    // A channel from channel_of means device_ is set.
    if (channel < 0 || device_->spec.rate <= 0) return -1;
    const ChannelState& state = device_->channels[channel];
    std::uint64_t frames = state.frames_played.load(std::memory_order_relaxed);
    if (state.looping && state.clip_frames > 0) frames %= state.clip_frames;
    return static_cast<int>(static_cast<double>(frames) * 1000.0 / device_->spec.rate + 0.5);
}

// Rounded to the nearest millisecond; a null clip gives 0.
int MixerAudioBackend::length_ms(AudioClip* clip) {
    if (clip == nullptr) return 0;
    return static_cast<int>(clip->length_seconds * 1000.0 + 0.5);
}

// Ids come from next_tap_id_ and are written back into the tap; the other tap calls treat id 0 as
// not added. The filter is created on first use.
void MixerAudioBackend::add_reverb_tap(ReverbTap* tap, int) {
    if (tap == nullptr) return;
    if (!reverb_) reverb_ = std::make_unique<ReverbFilter>();
    tap->id = next_tap_id_++;
    // A new tap starts enabled.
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
    // Clearing the id makes a second remove do nothing.
    tap->id = 0;
    refresh_reverb();
}

// While any tap is enabled, each tap change reinstalls the post-mix state with a fresh reverb
// instance. Once none is enabled, it falls back to the plain callback a single time. Without a
// device nothing is installed.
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

// Builds a complete new state and hands it to the mixer before the old one is replaced, so the
// callback never sees a half-built or freed state.
void MixerAudioBackend::install_post_mix(bool with_reverb) {
    auto state = std::make_unique<PostMixState>();
    state->channels = std::max(device_->spec.channels, 1);
    state->rate = static_cast<float>(device_->spec.rate);
    // Room for four buffers' worth of frames; post_mix grows it if a block is ever larger.
    state->planar.resize(static_cast<std::size_t>(kBufferFrames) * 4 *
                         static_cast<std::size_t>(state->channels));
    if (with_reverb && reverb_) state->reverb = reverb_->create_instance();
    // The mixer swaps the callback's data under its lock, so the old state is idle once this returns.
    Mix_SetPostMix(post_mix, state.get());
    device_->post_mix = std::move(state);
}

}  // namespace velkoran
