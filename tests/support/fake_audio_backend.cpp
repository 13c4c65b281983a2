/*
 * Stands in for an audio device that plays nothing. Every entry point except is_playing,
 * position_ms and the reverb-tap calls appends its name to `calls`, and clips and voices sit in
 * plain containers that tests inspect. open_clip and open_stream create an AudioClip owned by
 * clips_ and add an Opened record. play hands out a new voice number, starts that voice's clock at
 * now_ms and, for a streamed clip, opens a decoder that pull reads from. stop and end_voice clear
 * a voice's playing flag, while close_clip also marks the record closed and frees the clip.
 */
#include "support/fake_audio_backend.h"

#include <algorithm>

namespace velkoran::test {

namespace {

// What a clip opened by open_stream keeps.
struct FakeStream final : AudioClipSource {
    // Kept so that play can open a fresh decoder for each voice, and so that play's dynamic_cast
    // can tell streamed clips apart by this type.
    std::unique_ptr<AudioStreamSource> stream;
};

}  // namespace

bool FakeAudioBackend::init(bool audible, int sample_rate, int voice_count) {
    calls.push_back("init");
    last_init_audible = audible;
    last_init_rate = sample_rate;
    last_init_voices = voice_count;
    // is_initialized follows the scripted result, so a failing init leaves the backend
    // uninitialised.
    initialized = init_result;
    return init_result;
}

void FakeAudioBackend::shutdown() {
    calls.push_back("shutdown");
    ++shutdowns;
    initialized = false;
}

AudioClip* FakeAudioBackend::open_clip(const void* data, std::uint32_t size, bool loop,
                                       AudioEndCallback on_end, void* user) {
    calls.push_back("open");
    // The call is recorded before the refusal, so count("open") includes refused and invalid
    // opens.
    if (refuse_open || data == nullptr || size == 0) return nullptr;
    clips_.push_back(std::make_unique<AudioClip>());
    Opened record;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The bytes are copied, so the caller's buffer may go away after the call.
    record.bytes.assign(bytes, bytes + size);
    record.loop = loop;
    record.on_end = on_end;
    record.user = user;
    record.clip = clips_.back().get();
    opened.push_back(std::move(record));
    return clips_.back().get();
}

AudioClip* FakeAudioBackend::open_stream(std::unique_ptr<AudioStreamSource> stream) {
    calls.push_back("open");
    if (refuse_open || !stream) return nullptr;
    clips_.push_back(std::make_unique<AudioClip>());
    auto source = std::make_unique<FakeStream>();
    source->stream = std::move(stream);
    clips_.back()->source = std::move(source);
    Opened record;
    record.clip = clips_.back().get();
    record.streamed = true;
    opened.push_back(std::move(record));
    return clips_.back().get();
}

int FakeAudioBackend::play(AudioClip* clip, int volume) {
    calls.push_back("play");
    if (refuse_play || clip == nullptr) return 0;
    // Voice numbers start at 1 and are never reused, so 0 stays free to mean failure, and stopped
    // voices remain in the map.
    const int voice = next_voice_++;
    // Positional fields: clip, volume, started_ms = now_ms, playing, not paused, no decoder yet.
    voices[voice] = Voice{clip, volume, now_ms, true, false, nullptr};
    if (const auto* streamed = dynamic_cast<const FakeStream*>(clip->source.get()))
        voices[voice].decoder = streamed->stream->open_decoder();
    // The clip remembers only its most recent voice.
    clip->voice = static_cast<std::uint32_t>(voice);
    return voice;
}

void FakeAudioBackend::set_volume(int voice, int volume) {
    calls.push_back("volume");
    auto it = voices.find(voice);
    // A set_volume for an unknown voice is ignored, but the call is still recorded.
    if (it != voices.end()) it->second.volume = volume;
}

void FakeAudioBackend::set_paused(int voice, bool paused) {
    calls.push_back(paused ? "pause" : "resume");
    auto it = voices.find(voice);
    if (it != voices.end()) it->second.paused = paused;
}

bool FakeAudioBackend::is_playing(int voice) {
    auto it = voices.find(voice);
    return it != voices.end() && it->second.playing;
}

void FakeAudioBackend::stop(AudioClip* clip) {
    calls.push_back("stop");
    // Stops every voice started from this clip, not only the latest one.
    for (auto& [id, voice] : voices) {
        if (voice.clip != clip) continue;
        voice.playing = false;
        // Dropping the decoder makes pull return empty from now on, as the mixer lets go of a
        // stopped voice's decoder.
        voice.decoder.reset();
    }
}

void FakeAudioBackend::close_clip(AudioClip* clip) {
    calls.push_back("close");
    if (clip == nullptr) return;
    stop(clip);
    if (Opened* record = find(clip)) {
        record->closed = true;
        record->clip = nullptr;
    }
    // Voices keep their entries for inspection but no longer point at the clip that is about to be
    // freed.
    for (auto& [id, voice] : voices) {
        if (voice.clip == clip) voice.clip = nullptr;
    }
    // Destroying the owning pointer frees the clip together with its source, including a
    // FakeStream's stream.
    std::erase_if(clips_, [clip](const std::unique_ptr<AudioClip>& owned) { return owned.get() == clip; });
}

int FakeAudioBackend::position_ms(AudioClip* clip, int voice) {
    auto it = voices.find(voice);
    if (clip == nullptr || it == voices.end() || !it->second.playing) return -1;
    // Example: a voice started at now_ms 1000, read at now_ms 1250, gives 250. Pausing does not
    // hold this clock.
    return static_cast<int>(now_ms - it->second.started_ms);
}

void FakeAudioBackend::add_reverb_tap(ReverbTap* tap, int) {
    // Ids start at 1, so the 0 written on removal marks a tap that is not registered.
    tap->id = next_tap_id_++;
    taps.push_back(tap);
}

void FakeAudioBackend::remove_reverb_tap(ReverbTap* tap) {
    ++removed_taps;
    tap->id = 0;
    std::erase(taps, tap);
}

std::vector<float> FakeAudioBackend::pull(int voice, std::uint32_t frames) {
    auto it = voices.find(voice);
    if (it == voices.end() || !it->second.decoder) return {};
    AudioDecoder& decoder = *it->second.decoder;
    // Sized for the requested frames, then shrunk to the frames actually read. Example: 2
    // channels, 100 frames asked, 30 left: 200 floats, then 60.
    std::vector<float> out(static_cast<std::size_t>(frames) * static_cast<std::size_t>(decoder.channels()));
    out.resize(static_cast<std::size_t>(decoder.read(out.data(), frames)) *
               static_cast<std::size_t>(decoder.channels()));
    return out;
}

void FakeAudioBackend::end_voice(int voice) {
    auto it = voices.find(voice);
    if (it != voices.end()) it->second.playing = false;
}

FakeAudioBackend::Opened* FakeAudioBackend::find(const AudioClip* clip) {
    for (auto& record : opened) {
        // Returns the first record that is not yet closed; close_clip also nulls the record's
        // clip, so a closed clip is never found.
        if (record.clip == clip && !record.closed) return &record;
    }
    return nullptr;
}

int FakeAudioBackend::volume_of(int voice) const {
    auto it = voices.find(voice);
    return it == voices.end() ? -1 : it->second.volume;
}

int FakeAudioBackend::count(const std::string& call) const {
    // Counts exact matches only, so "pause" and "resume" are counted separately.
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace velkoran::test
