/*
 * Checks SoundManager, the process-wide sound player. It reads a named file through a loader, uses
 * select_clip_bytes to drop any lip-sync trailer and RIFF wrapper, opens the rest as a clip on a
 * backend and plays it on one slot of a fixed pool, keeping time on its own clock. A sound that
 * cannot be heard still counts as playing and ends on that clock after the length its bytes tell;
 * reap_finished closes ended slots and runs the hooks. The fixture points the singleton at a fake
 * backend, an in-memory file map, a settable clock and recording hooks, and TearDown undoes all of
 * these. Later tests repeat the checks against the real mixer, with and without a working audio
 * device.
 */
#include "engines/tamrel/media/sound_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "backends/audio/mixer_plugin.h"
#include "engines/tamrel/media/lipsync.h"
#include "format_writers/audio_signals.h"
#include "format_writers/lipsync_trailer_writer.h"
#include "format_writers/wav_writer.h"
#include "support/encoded_audio_writer.h"
#include "support/env_guard.h"
#include "support/fake_audio_backend.h"
#include "support/log_recorder.h"
#include "support/ogg_vorbis_writer.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::FakeAudioBackend;
using velkoran::test::LogRecorder;
using velkoran::test::RiffChunk;

std::vector<std::uint8_t> short_wav(int frames = 441) {
    return velkoran::test::write_wav(
        velkoran::test::to_s16(velkoran::test::sine_wave(frames, 1, 44100, 440.0)), {});
}

std::vector<std::uint8_t> short_ogg() {
    return velkoran::test::write_ogg_vorbis(velkoran::test::sine_wave(4410, 1, 44100, 440.0), 1, 44100);
}

// The manager is one per process; each case leaves it as it found it.
class SoundManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_.initialized = true;  // an output that opened: its refusals are each sound's own
        sounds_.set_backend(&backend_);
        // The loader logs each name it is asked for and serves files_ by exact name; a name that
        // is not there gives nullopt, the same as a missing file.
        sounds_.set_loader([this](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
            loads_.emplace_back(name);
            auto it = files_.find(std::string(name));
            if (it == files_.end()) return std::nullopt;
            return it->second;
        });
        // The clock reads now_ms_, so tests move time forward by adding to it; it starts at 1000,
        // not at 0.
        sounds_.set_clock(
            [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms_)); });
        // Each hook records "<event> <name>", in the order the calls arrive.
        sounds_.set_release_hook(
            [this](std::string_view name) { hooks_.push_back("release " + std::string(name)); });
        sounds_.set_play_hook(
            [this](std::string_view name) { hooks_.push_back("play " + std::string(name)); });
        sounds_.set_pause_hook(
            [this](std::string_view name) { hooks_.push_back("pause " + std::string(name)); });
    }
    // Every setter gets nullptr or 0, and stop_all closes every slot, so the next test starts from
    // the singleton's bare state.
    void TearDown() override {
        sounds_.stop_all();
        sounds_.set_backend(nullptr);
        sounds_.set_loader(nullptr);
        sounds_.set_release_hook(nullptr);
        sounds_.set_play_hook(nullptr);
        sounds_.set_pause_hook(nullptr);
        sounds_.set_volume_source(nullptr);
        sounds_.set_clock(nullptr);
        sounds_.set_sample_rate(0);
    }

    // Reads the voice of the slot holding name; a voice of 0 means no voice on the backend is
    // playing it.
    int voice_of(std::string_view name) const { return sounds_.slot(sounds_.find_slot(name)).voice; }

    SoundManager& sounds_ = SoundManager::instance();
    FakeAudioBackend backend_;
    std::map<std::string, std::vector<std::uint8_t>> files_;
    std::vector<std::string> loads_;
    std::vector<std::string> hooks_;
    std::int64_t now_ms_ = 1000;
};

// For Ogg or tag-85 MPEG data inside RIFF, only the data chunk's bytes are chosen; anything else
// is handed over as the whole audio length from offset 0.
TEST(SelectClipBytesTest, HandsOnlyTheDataOfCompressedStreamsInsideRiff) {
    const std::vector<std::uint8_t> ogg = {'O', 'g', 'g', 'S', 1, 2, 3, 4, 5, 6};
    const std::vector<std::uint8_t> mp3 = {0xFF, 0xFB, 0x90, 0x00, 7, 7, 7};
    const std::vector<std::uint8_t> pcm = {1, 0, 2, 0, 3, 0};
    const std::vector<std::uint8_t> fmt85 = {85, 0, 1, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    const std::vector<std::uint8_t> fmt1 = {1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::size_t audio_length;  // 0: the whole file
        std::size_t offset;
        std::size_t length;  // 0: the audio length
    };
    const std::vector<std::uint8_t> ogg_in_riff = velkoran::test::wrap_in_wave(ogg, 0x674f, 1, 44100);
    const std::vector<std::uint8_t> mp3_in_riff = velkoran::test::wrap_in_wave(mp3, 85, 1, 44100);
    // This data chunk claims 1000000 bytes while holding only 7.
    const std::vector<RiffChunk> lying = {{"fmt ", fmt85, std::nullopt}, {"data", mp3, 1000000u}};
    const std::vector<RiffChunk> pcm_chunks = {{"fmt ", fmt1, std::nullopt}, {"data", pcm, std::nullopt}};
    const std::vector<RiffChunk> list_first = {
        {"LIST", {'x', 'y', 'z'}, std::nullopt}, {"fmt ", fmt85, std::nullopt}, {"data", mp3, std::nullopt}};
    // The junk chunk claims 5000 bytes, so the walk never reaches a data chunk.
    const std::vector<RiffChunk> past_end = {{"fmt ", fmt85, std::nullopt}, {"junk", {1, 2}, 5000u}};
    std::vector<std::uint8_t> truncated = velkoran::test::wrap_in_wave(mp3, 85, 1, 44100);
    truncated.resize(30);  // cut inside the format chunk
    // RIFF header 12 bytes, format chunk header 8 and body 16, data chunk header 8: the data
    // starts at byte 44. The wrapper's format body is 18 bytes, so its data starts at 46.
    const std::size_t data_at = 12 + 8 + 16 + 8;
    const std::size_t wrapped_data_at =
        12 + 8 + 18 + 8;  // the wrapper's format chunk has its extra-size field
    // A case length of 0 means the audio length. The 3-byte LIST chunk puts the data at 12 + 11 +
    // 24 + 8 = 55, with no pad byte after it.
    const Case cases[] = {
        {"Ogg in RIFF", ogg_in_riff, 0, wrapped_data_at, ogg.size()},
        {"MPEG layer 3 (tag 85) in RIFF", mp3_in_riff, 0, wrapped_data_at, mp3.size()},
        {"lying data size is cut at the end of the file", velkoran::test::write_riff_wave(lying), 0, data_at,
         mp3.size()},
        {"chunk sizes are not rounded up", velkoran::test::write_riff_wave(list_first), 0,
         12 + 8 + 3 + 8 + 16 + 8, mp3.size()},
        {"PCM is handed over whole", velkoran::test::write_riff_wave(pcm_chunks), 0, 0, 0},
        {"PCM with a trailer: whole but the trailer", velkoran::test::write_riff_wave(pcm_chunks), 40, 0, 40},
        {"a chunk reaching past the end before the data", velkoran::test::write_riff_wave(past_end), 0, 0, 0},
        {"truncated RIFF", truncated, 0, 0, 0},
        {"not RIFF", ogg, 0, 0, 0},
        {"RIFF but too short", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t audio_length = c.audio_length != 0 ? c.audio_length : c.file.size();
        const ClipBytes chosen = select_clip_bytes(c.file.data(), c.file.size(), audio_length);
        EXPECT_EQ(chosen.offset, c.offset);
        EXPECT_EQ(chosen.length, c.length != 0 ? c.length : audio_length);
        // Whatever the input, the chosen range lies inside the file.
        EXPECT_LE(chosen.offset + chosen.length, c.file.size());
    }
}

TEST(SelectClipBytesTest, EveryCutOfAWrappedFileStaysInsideIt) {
    const std::vector<std::uint8_t> mp3 = {0xFF, 0xFB, 0x90, 0x00, 7, 7, 7, 7, 7};
    std::vector<std::uint8_t> file = velkoran::test::wrap_in_wave(mp3, 85, 1, 44100);
    velkoran::test::append_lipsync_trailer(file, std::vector<std::uint8_t>{0xE4, 0x01});
    for (std::size_t size = 0; size <= file.size(); ++size) {
        // Copied so that a read past the cut lands outside the buffer.
        const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        const std::vector<std::uint8_t> levels = read_lipsync_trailer(cut.data(), cut.size());
        // The trailer is its levels plus 4 more bytes, and the audio ends where the trailer
        // begins.
        const std::size_t audio = levels.empty() ? size : size - levels.size() - 4;
        const ClipBytes chosen = select_clip_bytes(cut.data(), cut.size(), audio);
        ASSERT_LE(chosen.offset + chosen.length, size) << size;
    }
}

TEST(SoundNameTest, CaseAndSeparatorsDoNotMatterAndEffectsAreNamedEf) {
    EXPECT_TRUE(same_sound_name("Sound\\Speech\\Hello.WAV", "sound/speech/hello.wav"));
    EXPECT_FALSE(same_sound_name("sound\\a.wav", "sound\\a.wa"));
    EXPECT_FALSE(same_sound_name("sound\\a.wav", "sound\\b.wav"));
    const std::pair<const char*, int> kinds[] = {
        {"ef_door.wav", 1},
        {"sound\\ef_door.wav", 1},
        {"sound/ef_door.wav", 1},
        {"sound\\EF_door.wav", 0},
        {"sound\\Ef.wav", 0},
        {"sound\\e", 0},
        {"ef", 1},
        {"sound\\speech.wav", 0},
        {"ef\\speech.wav", 0},
        {"", 0},
    };
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(sound_kind(name), kind) << name;
}

// Every slot is taken with one sound each, and then a 21st name is asked for.
TEST_F(SoundManagerTest, PoolOfTwentyRefusesTheNextSoundWhichStillCountsAsPlaying) {
    for (int i = 0; i <= SoundManager::kSlotCount; ++i)
        files_["s" + std::to_string(i)] = short_wav();
    for (int i = 0; i < SoundManager::kSlotCount; ++i)
        sounds_.play("s" + std::to_string(i), false);
    LogRecorder log;
    // The 21st name gets a warning and no slot, yet it counts as playing, with no position (-1).
    sounds_.play("s20", false);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "SoundManager: no free slot for s20 (pool of 20 exhausted)"));
    EXPECT_EQ(sounds_.find_slot("s20"), -1);
    EXPECT_TRUE(sounds_.is_playing("s20"));
    EXPECT_EQ(backend_.count("play"), 20);
    EXPECT_EQ(sounds_.position_ms("s20"), -1);

    // s0's slot stays taken until the reap, after which open hands slot 0 to s20.
    sounds_.stop("s0");
    sounds_.reap_finished();
    EXPECT_EQ(sounds_.open("s20", false), 0) << "a reaped slot is free again";
}

TEST_F(SoundManagerTest, RiffWrappedStreamsReachTheBackendWithoutWrapperOrTrailer) {
    const std::vector<std::uint8_t> ogg = short_ogg();
    std::vector<std::uint8_t> wrapped = velkoran::test::wrap_in_wave(ogg, 0x674f, 1, 44100);
    const std::vector<int> levels = {0, 1, 2, 3, 1};
    velkoran::test::append_lipsync_trailer(wrapped, velkoran::test::pack_lipsync_levels(levels));
    files_["speech\\wrapped.wav"] = wrapped;
    std::vector<std::uint8_t> pcm = short_wav();
    const std::size_t pcm_size = pcm.size();
    velkoran::test::append_lipsync_trailer(pcm, velkoran::test::pack_lipsync_levels(levels));
    files_["speech\\pcm.wav"] = pcm;

    const int wrapped_slot = sounds_.open("speech\\wrapped.wav", false);
    const int pcm_slot = sounds_.open("speech\\pcm.wav", true);
    ASSERT_GE(wrapped_slot, 0);
    ASSERT_GE(pcm_slot, 0);
    ASSERT_EQ(backend_.opened.size(), 2u);
    // The Ogg stream reaches the backend without its RIFF wrapper or trailer, and the PCM file
    // arrives whole except for its trailer.
    EXPECT_EQ(backend_.opened[0].bytes, ogg);
    EXPECT_EQ(backend_.opened[1].bytes, std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + pcm_size));
    EXPECT_TRUE(backend_.opened[1].loop);
    // The user pointer carries the slot index, which the end callback passes back.
    EXPECT_EQ(backend_.opened[1].user, reinterpret_cast<void*>(static_cast<std::intptr_t>(pcm_slot)));
    EXPECT_EQ(sounds_.slot(pcm_slot).levels, velkoran::test::pack_lipsync_levels(levels));
    EXPECT_EQ(sounds_.slot_bytes(pcm_slot), pcm) << "the slot keeps the whole file while it is open";
    // Of the two slots that carry levels, the one opened later drives the lip sync.
    EXPECT_EQ(sounds_.lipsync_slot(), pcm_slot);
    // open on its own runs the release hook for each name and never the play hook.
    EXPECT_EQ(hooks_, (std::vector<std::string>{"release speech\\wrapped.wav", "release speech\\pcm.wav"}));
}

TEST_F(SoundManagerTest, PlayingASoundAgainRestartsItFromItsStartOnTheSameSlot) {
    files_["speech\\hello.wav"] = short_wav();
    sounds_.play("speech\\hello.wav", false);
    const int slot = sounds_.find_slot("speech\\hello.wav");
    const int first_voice = voice_of("speech\\hello.wav");
    ASSERT_NE(first_voice, 0);
    // The backend's clock and the slot's clock both move 300 ms.
    backend_.now_ms += 300;
    now_ms_ += 300;
    EXPECT_EQ(sounds_.position_ms("speech\\hello.wav"), 300);

    backend_.calls.clear();
    // A different case and separator name the same slot. The old voice is stopped before the new
    // one plays, both clocks start again from 0, and the clip is not opened again.
    sounds_.play("Speech/HELLO.wav", false);
    EXPECT_EQ(sounds_.find_slot("speech\\hello.wav"), slot);
    const int second_voice = voice_of("speech\\hello.wav");
    EXPECT_NE(second_voice, first_voice);
    EXPECT_EQ(backend_.calls, (std::vector<std::string>{"stop", "play"})) << "the old voice is stopped first";
    EXPECT_FALSE(backend_.is_playing(first_voice));
    EXPECT_EQ(sounds_.position_ms("speech\\hello.wav"), 0);
    EXPECT_EQ(sounds_.slot(slot).clock_ms, 0);
    EXPECT_EQ(backend_.opened.size(), 1u) << "the clip is reused";
    EXPECT_EQ(sounds_.playing().size(), 1u);

    // Asked for again after a stop, before the slot was reaped: it plays on, not reaped away.
    sounds_.stop("speech\\hello.wav");
    sounds_.play("speech\\hello.wav", false);
    // The play after the stop clears the stopped mark, so this reap keeps the slot.
    sounds_.reap_finished();
    EXPECT_EQ(sounds_.find_slot("speech\\hello.wav"), slot);
    EXPECT_TRUE(backend_.is_playing(voice_of("speech\\hello.wav")));
}

TEST_F(SoundManagerTest, VolumeComesFromTheSourceForTheSoundKind) {
    std::vector<int> asked;
    // The source is asked with the kind of the name as written: kind 1 gets 200 and every other
    // kind gets 60.
    sounds_.set_volume_source([&](int kind) {
        asked.push_back(kind);
        return kind == 1 ? 200 : 60;
    });
    files_["sound\\ef_door.wav"] = short_wav();
    files_["sound\\EF_door.wav"] = short_wav();
    sounds_.play("sound\\ef_door.wav", false);
    sounds_.play("sound\\EF_door.wav", false);  // the same sound: slot lookups ignore case
    EXPECT_EQ(asked, (std::vector<int>{1, 0})) << "the kind follows the name asked for";
    // The second play, of kind 0, set the shared slot's voice to 60.
    EXPECT_EQ(backend_.volume_of(voice_of("sound\\ef_door.wav")), 60);

    // With no source, a new sound plays at kDefaultVolume; set_volume finds the slot whatever the
    // case of the name.
    sounds_.set_volume_source(nullptr);
    files_["x.wav"] = short_wav();
    sounds_.play("x.wav", false);
    EXPECT_EQ(backend_.volume_of(voice_of("x.wav")), SoundManager::kDefaultVolume);
    sounds_.set_volume("X.WAV", 17);
    EXPECT_EQ(backend_.volume_of(voice_of("x.wav")), 17);
}

TEST_F(SoundManagerTest, StopFreesTheSlotAtTheNextReapingWithTheHooks) {
    files_["a.wav"] = short_wav();
    sounds_.play("a.wav", false);
    hooks_.clear();
    sounds_.stop("a.wav");
    EXPECT_FALSE(sounds_.is_playing("a.wav"));
    EXPECT_GE(sounds_.find_slot("a.wav"), 0) << "the slot waits for the reaping";
    EXPECT_TRUE(hooks_.empty());
    sounds_.reap_finished();
    EXPECT_EQ(sounds_.find_slot("a.wav"), -1);
    // The reap runs the release hook, then the pause hook, and closes the clip once.
    EXPECT_EQ(hooks_, (std::vector<std::string>{"release a.wav", "pause a.wav"}));
    EXPECT_EQ(backend_.count("close"), 1);
}

// A slot holds its sound's bytes while it plays and gives them back when it closes, by the reaping or as the
// game ends: a program that played a game's large sounds holds none of them afterwards.
TEST_F(SoundManagerTest, AClosedSlotHoldsNoneOfItsSoundsBytes) {
    files_["a.wav"] = short_wav(44100);
    files_["b.wav"] = short_wav(4410);
    sounds_.play("a.wav", false);
    sounds_.play("b.wav", false);
    const int a = sounds_.find_slot("a.wav");
    const int b = sounds_.find_slot("b.wav");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(sounds_.held_bytes(), files_["a.wav"].size() + files_["b.wav"].size());

    sounds_.stop("a.wav");
    sounds_.reap_finished();
    // The check is on capacity, not size: the memory is given back, not just emptied. held_bytes
    // sums what the open slots still keep.
    EXPECT_EQ(sounds_.slot_bytes(a).capacity(), 0u);
    EXPECT_EQ(sounds_.held_bytes(), files_["b.wav"].size());

    sounds_.stop_all();
    EXPECT_EQ(sounds_.slot_bytes(b).capacity(), 0u);
    EXPECT_EQ(sounds_.held_bytes(), 0u);
}

TEST_F(SoundManagerTest, ReapingClosesEndedSoundsButNotLoopedOnes) {
    files_["once.wav"] = short_wav();
    files_["loop.wav"] = short_wav();
    files_["paused.wav"] = short_wav();
    sounds_.play("once.wav", false);
    sounds_.play("loop.wav", true);
    sounds_.play("paused.wav", false);
    // A paused slot survives reaps even after its voice has ended.
    sounds_.set_paused_by_path("paused.wav", true);
    sounds_.reap_finished();
    EXPECT_GE(sounds_.find_slot("once.wav"), 0) << "still playing";
    for (const char* name : {"once.wav", "loop.wav", "paused.wav"})
        backend_.end_voice(voice_of(name));
    sounds_.reap_finished();
    EXPECT_EQ(sounds_.find_slot("once.wav"), -1);
    EXPECT_FALSE(sounds_.is_playing("once.wav"));
    EXPECT_GE(sounds_.find_slot("loop.wav"), 0);
    EXPECT_GE(sounds_.find_slot("paused.wav"), 0);

    // The end callback marks a slot finished, looped or not.
    const auto& record = backend_.opened[1];
    record.on_end(record.user);
    record.on_end(reinterpret_cast<void*>(static_cast<std::intptr_t>(57)));  // out of range: ignored
    sounds_.reap_finished();
    EXPECT_EQ(sounds_.find_slot("loop.wav"), -1);

    // stop_all empties the playing and paused lists and clears every slot's name.
    sounds_.stop_all();
    EXPECT_TRUE(sounds_.playing().empty());
    EXPECT_TRUE(sounds_.paused().empty());
    for (int i = 0; i < SoundManager::kSlotCount; ++i)
        EXPECT_TRUE(sounds_.slot(i).name.empty());
}

TEST_F(SoundManagerTest, PauseAndResumeDriveTheVoiceTheClockAndTheHooks) {
    files_["talk.wav"] = short_wav();
    LogRecorder log;
    // Pausing a name that is not playing logs nothing and runs no hook.
    sounds_.set_paused_by_path("talk.wav", true);
    EXPECT_TRUE(log.entries().empty()) << "a sound that is not playing is left alone";
    sounds_.set_backend(nullptr);  // the slot clock alone
    sounds_.play("talk.wav", false);
    now_ms_ += 250;
    // After 250 ms the pause stores the slot clock; the name is logged and passed to the hook
    // exactly as it was asked for.
    sounds_.set_paused_by_path("TALK.wav", true);
    EXPECT_TRUE(log.contains(LogLevel::Info, "SoundManager::set_paused_by_path TALK.wav paused=1"));
    const int slot = sounds_.find_slot("talk.wav");
    EXPECT_EQ(sounds_.slot(slot).clock_ms, 250);
    EXPECT_TRUE(sounds_.slot(slot).paused);
    now_ms_ += 1000;  // paused time does not count
    // A second pause keeps one entry in paused() but runs the pause hook again; resuming runs the
    // play hook.
    sounds_.set_paused_by_path("talk.wav", true);
    EXPECT_EQ(sounds_.paused().size(), 1u);
    sounds_.set_paused_by_path("talk.wav", false);
    EXPECT_TRUE(sounds_.paused().empty());
    EXPECT_EQ(hooks_, (std::vector<std::string>{"release talk.wav", "play talk.wav", "pause TALK.wav",
                                                "pause talk.wav", "play talk.wav"}));
}

TEST_F(SoundManagerTest, PauseReachesTheBackendVoice) {
    files_["talk.wav"] = short_wav();
    sounds_.play("talk.wav", false);
    sounds_.set_paused_by_path("talk.wav", true);
    // The fake voice's paused flag follows each pause and resume.
    EXPECT_TRUE(backend_.voices[voice_of("talk.wav")].paused);
    sounds_.set_paused_by_path("talk.wav", false);
    EXPECT_FALSE(backend_.voices[voice_of("talk.wav")].paused);
}

TEST_F(SoundManagerTest, WithoutBackendNamesPlaySilentlyAndLipSyncFollowsTheSlotClock) {
    sounds_.set_backend(nullptr);
    std::vector<std::uint8_t> file = short_wav();
    velkoran::test::append_lipsync_trailer(file, std::vector<std::uint8_t>{0xE4, 0x01});
    files_["speech\\line.wav"] = file;
    sounds_.play("speech\\line.wav", false);
    EXPECT_TRUE(sounds_.is_playing("speech\\line.wav"));
    EXPECT_EQ(sounds_.position_ms("speech\\line.wav"), 0) << "the slot clock, just started";
    // Each level spans 512 samples, 11.6 ms at the default 44100 Hz. 12 ms falls in the second
    // level and 35 ms in the fourth. 93 ms lies past the eight levels of the two trailer bytes,
    // where the level reads 0.
    const std::pair<int, int> expected[] = {{0, 0}, {12, 1}, {24, 2}, {35, 3}, {47, 1}, {93, 0}};
    int elapsed = 0;
    for (const auto& [at_ms, level] : expected) {
        now_ms_ += at_ms - elapsed;
        elapsed = at_ms;
        EXPECT_EQ(sounds_.lipsync_level(), level) << at_ms << " ms";
    }
    // With no voice, stop frees the slot at once, and lip sync returns to no slot and level 0.
    sounds_.stop("speech\\line.wav");
    EXPECT_EQ(sounds_.lipsync_level(), 0);
    EXPECT_EQ(sounds_.lipsync_slot(), -1);
    EXPECT_EQ(sounds_.find_slot("speech\\line.wav"), -1) << "a slot without a voice is freed at once";
}

// A sound nobody hears ends as a heard one would, on the slot clock: after the length its bytes tell, at
// once (the next reap) when they tell none or could not be read. A looped one plays on until stopped.
TEST_F(SoundManagerTest, AnUnheardSoundEndsByItselfAfterTheLengthItsBytesTell) {
    // Five ways a sound goes unheard: no backend, the clip refused, the voice refused, or a file
    // that is missing or empty.
    enum class Deafness { no_backend, clip_refused, voice_refused, file_missing, file_empty };
    // The WAV and the Ogg file last 100 ms; the WAV carries a lip-sync trailer, which must not change its
    // length.
    std::vector<std::uint8_t> wav = short_wav(4410);
    velkoran::test::append_lipsync_trailer(wav, std::vector<std::uint8_t>{0xE4, 0x01});
    const std::vector<std::uint8_t> ogg = short_ogg();
    // MPEG 1 layer III at 128 kbit/s and 48000 Hz: 384 bytes a frame of 24 ms.
    const std::vector<std::uint8_t> mp3 = velkoran::test::write_mpeg_frames(0xFFFB9400u, 384, 5);
    const std::vector<std::uint8_t> unknown = {'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd'};
    struct File {
        const char* what;
        const std::vector<std::uint8_t>* bytes;
        bool loop;
        int length_ms;  // -1: plays until stopped
    };
    // A 4410-frame WAV at 44100 Hz lasts 100 ms, and five 24 ms frames make 120 ms. Unknown bytes
    // tell no length, so their length is 0.
    const File files[] = {
        {"WAV of 100 ms", &wav, false, 100}, {"Ogg Vorbis of 100 ms", &ogg, false, 100},
        {"MP3 of 120 ms", &mp3, false, 120}, {"bytes of no known format", &unknown, false, 0},
        {"looped WAV", &wav, true, -1},
    };
    const std::pair<Deafness, const char*> modes[] = {
        {Deafness::no_backend, "no backend"}, {Deafness::clip_refused, "clip refused"},
        {Deafness::voice_refused, "voice 0"}, {Deafness::file_missing, "file missing"},
        {Deafness::file_empty, "file empty"},
    };
    for (const auto& [mode, mode_name] : modes) {
        for (const File& file : files) {
            SCOPED_TRACE(std::string(mode_name) + ", " + file.what);
            // Missing and empty files get no slot, so whatever bytes the case names, they end at
            // the first reap.
            const bool unreadable = mode == Deafness::file_missing || mode == Deafness::file_empty;
            sounds_.set_backend(mode == Deafness::no_backend ? nullptr : &backend_);
            backend_.refuse_open = mode == Deafness::clip_refused;
            backend_.refuse_play = mode == Deafness::voice_refused;
            files_.clear();
            // For file_empty the name maps to zero bytes; for file_missing it is absent from
            // files_.
            if (mode == Deafness::file_empty) files_["speech\\line.wav"] = {};
            if (!unreadable) files_["speech\\line.wav"] = *file.bytes;
            hooks_.clear();

            sounds_.play("speech\\line.wav", file.loop);
            ASSERT_TRUE(sounds_.is_playing("speech\\line.wav"));
            const std::int64_t started_ms = now_ms_;
            if (!unreadable && file.bytes == &wav) {
                now_ms_ += 12;
                EXPECT_EQ(sounds_.lipsync_level(), 1) << "the mouth follows the slot clock";
            }
            // A length of -1 means it loops; 0 means it ends at the first reap.
            const int length_ms = file.loop ? -1 : unreadable ? 0 : file.length_ms;
            if (length_ms != 0) {
                // One millisecond before its end, or an hour into a loop, the sound still plays;
                // its position is the slot clock, or -1 when there is no slot.
                now_ms_ = started_ms + (length_ms > 0 ? length_ms - 1 : 3'600'000);
                sounds_.reap_finished();
                ASSERT_TRUE(sounds_.is_playing("speech\\line.wav")) << "still playing";
                EXPECT_EQ(sounds_.position_ms("speech\\line.wav"), unreadable ? -1 : now_ms_ - started_ms)
                    << "its slot clock; none without a slot";
                // At exactly its length the sound ends at the next reap; a loop has to be stopped.
                now_ms_ = started_ms + length_ms;
                if (length_ms < 0) sounds_.stop("speech\\line.wav");
            }
            if (unreadable) {
                EXPECT_EQ(sounds_.position_ms("speech\\line.wav"), -1) << "no slot, no clock";
            }
            sounds_.reap_finished();
            EXPECT_FALSE(sounds_.is_playing("speech\\line.wav")) << "it has ended";
            EXPECT_EQ(sounds_.position_ms("speech\\line.wav"), -1);
            EXPECT_EQ(sounds_.find_slot("speech\\line.wav"), -1);
            EXPECT_TRUE(sounds_.playing().empty());
            if (!unreadable) {
                EXPECT_EQ(hooks_.back(), "pause speech\\line.wav") << "its subtitle is taken down";
            }
            // stop_all clears the slots before the next combination runs.
            sounds_.stop_all();
        }
    }
}

TEST_F(SoundManagerTest, AnUnheardSoundEndsOnlyOnceItIsNeitherPausedNorStartedAgain) {
    sounds_.set_backend(nullptr);
    files_["a.wav"] = short_wav(4410);
    sounds_.play("a.wav", false);
    // 60 ms of play, then 1000 ms of pause that do not count; 39 more make 99 of the 100 ms.
    now_ms_ += 60;
    sounds_.set_paused_by_path("a.wav", true);
    now_ms_ += 1000;  // paused time does not count
    sounds_.reap_finished();
    EXPECT_TRUE(sounds_.is_playing("a.wav"));
    sounds_.set_paused_by_path("a.wav", false);
    now_ms_ += 39;
    sounds_.reap_finished();
    EXPECT_TRUE(sounds_.is_playing("a.wav"));
    // Playing again resets the clock: 99 ms later the sound still plays, and 1 ms more ends it.
    sounds_.play("a.wav", false);  // from its start again
    now_ms_ += 99;
    sounds_.reap_finished();
    EXPECT_TRUE(sounds_.is_playing("a.wav"));
    now_ms_ += 1;
    sounds_.reap_finished();
    EXPECT_FALSE(sounds_.is_playing("a.wav"));

    // A name that could not be opened, paused or asked for looped, is kept; opened later, it plays on.
    sounds_.play("missing.wav", false);
    sounds_.set_paused_by_path("missing.wav", true);
    // Asked for unlooped and then looped: the looped request holds, so this name never ends by
    // itself.
    sounds_.play("missing_loop.wav", false);
    sounds_.play("missing_loop.wav", true);
    // late.wav is missing at its first play and present at its second, which opens and plays it.
    sounds_.play("late.wav", false);
    files_["late.wav"] = short_wav(4410);
    sounds_.play("late.wav", false);
    sounds_.reap_finished();
    EXPECT_TRUE(sounds_.is_playing("missing.wav"));
    EXPECT_TRUE(sounds_.is_playing("missing_loop.wav"));
    EXPECT_TRUE(sounds_.is_playing("late.wav"));
    // Once resumed, the missing name ends at the next reap.
    sounds_.set_paused_by_path("missing.wav", false);
    sounds_.reap_finished();
    EXPECT_FALSE(sounds_.is_playing("missing.wav"));
    EXPECT_TRUE(sounds_.is_playing("missing_loop.wav"));
}

// With a voice, the slot clock no longer ends the sound: 10 s into a 100 ms file it still plays,
// until the backend ends its voice.
TEST_F(SoundManagerTest, AHeardSoundIsLeftToItsVoice) {
    files_["a.wav"] = short_wav(4410);
    sounds_.play("a.wav", false);
    now_ms_ += 10'000;
    sounds_.reap_finished();
    EXPECT_TRUE(sounds_.is_playing("a.wav")) << "its voice still plays, whatever the slot clock says";
    backend_.end_voice(voice_of("a.wav"));
    sounds_.reap_finished();
    EXPECT_FALSE(sounds_.is_playing("a.wav"));
}

TEST_F(SoundManagerTest, LipSyncUsesTheBackendPositionWhenThereIsOne) {
    std::vector<std::uint8_t> file = short_wav();
    velkoran::test::append_lipsync_trailer(file, std::vector<std::uint8_t>{0xE4, 0x01});
    files_["line.wav"] = file;
    sounds_.set_sample_rate(22050);
    sounds_.play("line.wav", false);
    // At 22050 Hz a level spans 512 samples, 23.2 ms, so the backend's 24 ms falls in the second
    // level.
    backend_.now_ms += 24;  // level 1 at 22050 Hz (23.2 ms each)
    now_ms_ += 100;
    EXPECT_EQ(sounds_.lipsync_level(), 1);
}

// A script that asks for one sound after another that cannot be opened, looped so that none ends:
// each name counts as playing, and every later play walks the names. Past kMaxPlayingNames a new name is
// refused with its line; names already playing, and a name once one has stopped, still play.
TEST_F(SoundManagerTest, NamesPlayingAtOnceAreBounded) {
    const std::size_t most = SoundManager::kMaxPlayingNames;
    files_["heard.wav"] = short_wav();
    // One heard looped sound plus 1023 missing looped names reach kMaxPlayingNames, which the
    // warning gives as 1024.
    sounds_.play("heard.wav", true);
    for (std::size_t i = 1; i < most; ++i)
        sounds_.play("Sound\\missing" + std::to_string(i) + ".wav", true);
    ASSERT_EQ(sounds_.playing().size(), most);
    LogRecorder log;
    loads_.clear();
    // The refused name is neither played nor loaded.
    sounds_.play("Sound\\one_more.wav", true);
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "SoundManager: 1024 sounds are playing already: Sound\\one_more.wav not played"))
        << log.dump();
    EXPECT_FALSE(sounds_.is_playing("Sound\\one_more.wav"));
    EXPECT_TRUE(loads_.empty()) << "nothing is read for a refused name";

    // Names already counted, in any case or with either separator, do not grow the count; only the
    // heard sound has played on the backend, twice.
    sounds_.play("HEARD.WAV", true);  // the same sound, started again
    sounds_.play("sound/missing5.wav", true);
    EXPECT_EQ(sounds_.playing().size(), most);
    EXPECT_EQ(backend_.count("play"), 2);

    // Stopping one name makes room for the one that was refused.
    sounds_.stop("Sound\\missing7.wav");
    sounds_.play("Sound\\one_more.wav", true);
    EXPECT_TRUE(sounds_.is_playing("Sound\\one_more.wav"));
}

TEST_F(SoundManagerTest, FailuresAreWarningsAndLeaveNothingPlaying) {
    LogRecorder log;
    // An empty name starts nothing at all.
    sounds_.play("", false);
    EXPECT_TRUE(sounds_.playing().empty());

    sounds_.play("missing.wav", false);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "SoundManager: failed to open missing.wav"));
    EXPECT_EQ(sounds_.find_slot("missing.wav"), -1);
    EXPECT_TRUE(sounds_.is_playing("missing.wav")) << "counts as playing until stopped or reaped";
    sounds_.stop("missing.wav");
    EXPECT_FALSE(sounds_.is_playing("missing.wav"));

    files_["empty.wav"] = {};
    sounds_.play("empty.wav", false);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "SoundManager: failed to open empty.wav"));

    files_["refused.wav"] = short_wav();
    // With the clip refused, the slot still opens and keeps its clock, but no voice is played.
    backend_.refuse_open = true;
    sounds_.play("refused.wav", false);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "SoundManager: backend open_stream failed for refused.wav"));
    const int refused = sounds_.find_slot("refused.wav");
    ASSERT_GE(refused, 0) << "the slot keeps the name";
    EXPECT_EQ(sounds_.slot(refused).clip, nullptr);
    EXPECT_EQ(backend_.count("play"), 0);
    EXPECT_EQ(sounds_.position_ms("refused.wav"), 0) << "it plays silently, on its slot clock";

    backend_.refuse_open = false;
    // With the voice refused, the clip opens but the slot's voice stays 0.
    backend_.refuse_play = true;
    files_["silent.wav"] = short_wav();
    sounds_.play("silent.wav", false);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "SoundManager: failed to play silent.wav"));
    EXPECT_EQ(voice_of("silent.wav"), 0);

    // With no loader, open returns -1.
    sounds_.set_loader(nullptr);
    EXPECT_EQ(sounds_.open("other.wav", false), -1);
}

// Against the real mixer on SDL's dummy driver: good files play, bad ones warn and play nothing.
class SoundManagerMixerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!mixer_.init(false, 44100, 8)) GTEST_SKIP() << "the mixer cannot start on the dummy audio driver";
        sounds_.set_backend(&mixer_);
        sounds_.set_loader([this](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
            auto it = files_.find(std::string(name));
            if (it == files_.end()) return std::nullopt;
            return it->second;
        });
    }
    void TearDown() override {
        sounds_.stop_all();
        sounds_.set_backend(nullptr);
        sounds_.set_loader(nullptr);
        mixer_.shutdown();
    }

    SoundManager& sounds_ = SoundManager::instance();
    velkoran::MixerAudioBackend mixer_;
    std::map<std::string, std::vector<std::uint8_t>> files_;
};

TEST_F(SoundManagerMixerTest, PlaysPcmAndRiffWrappedOggWithTrailers) {
    std::vector<std::uint8_t> pcm = short_wav(44100);
    // A 40-byte trailer on one second of PCM, and a 1-byte trailer on the wrapped Ogg.
    velkoran::test::append_lipsync_trailer(pcm, std::vector<std::uint8_t>(40, 0x55));
    std::vector<std::uint8_t> wrapped = velkoran::test::wrap_in_wave(short_ogg(), 0x674f, 1, 44100);
    velkoran::test::append_lipsync_trailer(wrapped, std::vector<std::uint8_t>{0xE4});
    files_["Sound\\Speech.wav"] = pcm;
    files_["sound\\ef_wrapped.wav"] = wrapped;
    for (const char* name : {"Sound\\Speech.wav", "sound\\ef_wrapped.wav"}) {
        SCOPED_TRACE(name);
        sounds_.play(name, false);
        const int slot = sounds_.find_slot(name);
        ASSERT_GE(slot, 0);
        ASSERT_NE(sounds_.slot(slot).clip, nullptr);
        EXPECT_NE(sounds_.slot(slot).voice, 0);
        EXPECT_GE(sounds_.position_ms(name), 0);
    }
    sounds_.play("sound/speech.WAV", false);  // the same sound, restarted
    EXPECT_GE(sounds_.position_ms("Sound\\Speech.wav"), 0);
    // The paused sound is kept through the reap, and the stopped one is closed.
    sounds_.set_paused_by_path("Sound\\Speech.wav", true);
    sounds_.stop("sound\\ef_wrapped.wav");
    EXPECT_EQ(sounds_.position_ms("sound\\ef_wrapped.wav"), -1) << "a stopped voice has no position";
    sounds_.reap_finished();
    EXPECT_EQ(sounds_.find_slot("sound\\ef_wrapped.wav"), -1);
    EXPECT_GE(sounds_.find_slot("Sound\\Speech.wav"), 0) << "paused sounds are kept";
}

TEST_F(SoundManagerMixerTest, BadFilesWarnAndPlayNothing) {
    const std::vector<std::uint8_t> ogg = short_ogg();
    std::vector<std::uint8_t> truncated = velkoran::test::wrap_in_wave(ogg, 0x674f, 1, 44100);
    truncated.resize(30);
    const std::vector<std::uint8_t> fmt1 = {1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0};
    // lying_pcm's format chunk claims 0x7fffffff bytes, and lying_ogg's data chunk claims
    // 0xfffffff0 bytes around the start of an Ogg page.
    const std::vector<RiffChunk> lying_pcm = {{"fmt ", fmt1, 0x7fffffffu},
                                              {"data", {1, 0, 2, 0}, std::nullopt}};
    const std::vector<RiffChunk> lying_ogg = {{"fmt ", fmt1, std::nullopt},
                                              {"data", {'O', 'g', 'g', 'S', 0, 0}, 0xfffffff0u}};
    std::vector<std::uint8_t> long_trailer = {'R', 'I', 'F', 'F', 0, 0};
    velkoran::test::append_lipsync_trailer(long_trailer, std::vector<std::uint8_t>{1, 2}, 5000);
    files_["truncated.wav"] = truncated;
    files_["lying_pcm.wav"] = velkoran::test::write_riff_wave(lying_pcm);
    files_["lying_ogg.wav"] = velkoran::test::write_riff_wave(lying_ogg);
    files_["long_trailer.wav"] = long_trailer;
    // files_ is a std::map, so the names are taken in sorted order.
    for (const auto& [name, bytes] : files_) {
        SCOPED_TRACE(name);
        LogRecorder log;
        sounds_.play(name, false);
        EXPECT_TRUE(log.contains(LogLevel::Warning, "SoundManager: backend open_stream failed for " + name));
        const int slot = sounds_.find_slot(name);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(sounds_.slot(slot).clip, nullptr);
        EXPECT_EQ(sounds_.slot(slot).voice, 0);
        EXPECT_TRUE(sounds_.slot(slot).levels.empty());
        EXPECT_GE(sounds_.position_ms(name), 0) << "a silent sound answers its slot clock";
        sounds_.stop(name);
        EXPECT_EQ(sounds_.find_slot(name), -1) << "a slot without a voice closes at once";
    }
}

// No audio device (a driver that does not exist): the mixer does not start, the clips still open, no voice
// plays; a speech ends after its length and its subtitle goes, a looped sound plays on.
TEST(SoundManagerNoDeviceTest, ASpeechEndsAfterItsLengthAndALoopPlaysOn) {
    // SDL_AUDIODRIVER is set to a driver that does not exist, for this test's scope only.
    velkoran::test::EnvGuard driver{"SDL_AUDIODRIVER", "nosuchdriver"};
    velkoran::MixerAudioBackend mixer;
    // Audible, as the program asks: only then is the driver in the environment taken at its word.
    if (mixer.init(true, 44100, 8)) {
        mixer.shutdown();
        GTEST_SKIP() << "an audio device opened on a driver that does not exist";
    }
    SoundManager& sounds = SoundManager::instance();
    std::int64_t now_ms = 0;
    std::vector<std::string> hooks;
    sounds.set_backend(&mixer);
    sounds.set_clock(
        [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms)); });
    // Every name except music.ogg loads as 22050 frames of PCM at 44100 Hz, which is 500 ms.
    sounds.set_loader([](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
        if (name == "music.ogg") return short_ogg();
        return short_wav(22050);
    });
    sounds.set_pause_hook([&](std::string_view name) { hooks.emplace_back(name); });
    sounds.play("speech\\hello.wav", false);
    sounds.play("music.ogg", true);
    // The clip opened, but no voice plays: the voice is 0.
    ASSERT_EQ(sounds.slot(sounds.find_slot("speech\\hello.wav")).voice, 0);
    // At 499 ms the speech still plays; at 500 it has ended, with exactly one call to the pause
    // hook.
    now_ms += 499;
    sounds.reap_finished();
    EXPECT_TRUE(sounds.is_playing("speech\\hello.wav"));
    now_ms += 1;
    sounds.reap_finished();
    EXPECT_FALSE(sounds.is_playing("speech\\hello.wav"));
    EXPECT_EQ(hooks, std::vector<std::string>{"speech\\hello.wav"});
    // An hour later, the looped music still counts as playing.
    now_ms += 3'600'000;
    sounds.reap_finished();
    EXPECT_TRUE(sounds.is_playing("music.ogg"));

    // Undoes every setting on the singleton so that later tests start clean.
    sounds.stop_all();
    sounds.set_backend(nullptr);
    sounds.set_clock(nullptr);
    sounds.set_loader(nullptr);
    sounds.set_pause_hook(nullptr);
}

// The program's own backend (the mixer plugin, started at the first sound) on a machine without a sound
// device: the mixer says once that it did not start, and a game's footsteps, asked for again and again, play
// silently without a line each.
TEST(SoundManagerNoDeviceTest, SoundOffIsSaidOnceNotAtEverySound) {
    velkoran::test::EnvGuard driver{"SDL_AUDIODRIVER", "nosuchdriver"};
    velkoran::MixerPluginAudioBackend backend;
    // The result of init is not checked; the test is about the case where starting fails.
    backend.init(true, 44100, 8);
    SoundManager& sounds = SoundManager::instance();
    std::int64_t now_ms = 0;
    sounds.set_backend(&backend);
    sounds.set_clock(
        [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms)); });
    sounds.set_loader(
        [](std::string_view) -> std::optional<std::vector<std::uint8_t>> { return short_wav(2205); });
    LogRecorder log;
    // Twenty plays alternate between two names, 200 ms apart. Each 2205-frame file lasts 50 ms, so
    // each ends before the next play.
    for (int step = 0; step < 20; ++step) {
        sounds.play(step % 2 == 0 ? "Sound\\step1.wav" : "Sound\\step2.wav", false);
        now_ms += 200;
        sounds.reap_finished();
    }
    // If a device opened after all, the case under test did not arise, so the test cleans up and
    // skips.
    if (backend.is_initialized()) {
        sounds.stop_all();
        sounds.set_backend(nullptr);
        backend.shutdown();
        GTEST_SKIP() << "an audio device opened on a driver that does not exist";
    }
    // No SoundManager warnings, and exactly one line about the mixer failing to start, from either
    // of the two sources.
    EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "SoundManager:"), 0) << log.dump();
    EXPECT_EQ(log.count_starting_with(LogLevel::Error, "MixerAudioBackend: init failed") +
                  log.count_starting_with(LogLevel::Warning, "plugins: velkoran-mixer"),
              1)
        << log.dump();
    EXPECT_FALSE(sounds.is_playing("Sound\\step1.wav")) << "each step ended after its length";

    sounds.stop_all();
    sounds.set_backend(nullptr);
    sounds.set_clock(nullptr);
    sounds.set_loader(nullptr);
    backend.shutdown();
}

// The 21-byte MP3 (an ID3v2.4 tag whose one frame has a broken size) ends a process inside SDL_mixer's
// loader; as a file of its own or as the data of a RIFF/WAVE speech file of format 85 it must only warn.
TEST_F(SoundManagerMixerTest, BrokenMp3TagWarnsOnceAndPlaysNothing) {
    // One title frame whose size field claims 0xFFFFFFFF bytes over a single byte: 21 bytes in
    // all.
    const velkoran::test::Id3Frame bad_title{"TIT2", {0x00}, 0xFFFFFFFFu};
    const std::vector<std::uint8_t> mp3 = velkoran::test::write_id3v2_tag(std::span(&bad_title, 1));
    ASSERT_EQ(mp3.size(), 21u);
    files_["speech\\title.mp3"] = mp3;
    // The same tag as the data of a RIFF/WAVE file under tag 85.
    files_["speech\\title.wav"] = velkoran::test::wrap_in_wave(mp3, 85, 1, 22050);
    for (const auto& [name, bytes] : files_) {
        SCOPED_TRACE(name);
        LogRecorder log;
        sounds_.play(name, false);
        // Each play gives exactly one load-failure line from the mixer.
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning,
                                          "MixerAudioBackend: FfmpegMemStream load failed (error "),
                  1);
        EXPECT_TRUE(log.contains(LogLevel::Warning, "SoundManager: backend open_stream failed for " + name));
        // FFmpeg's own line about the file may come beside them.
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "") -
                      log.count_starting_with(LogLevel::Warning, "ffmpeg: "),
                  2)
            << "one line from each layer\n" << log.dump();
        const int slot = sounds_.find_slot(name);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(sounds_.slot(slot).clip, nullptr);
        EXPECT_EQ(sounds_.slot(slot).voice, 0);
        EXPECT_GE(sounds_.position_ms(name), 0) << "a silent sound answers its slot clock";
        mixer_.update();
        sounds_.stop(name);
    }
}

}  // namespace
}  // namespace tamrel
