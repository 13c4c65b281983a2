#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace tamrel {

class SoundManager;

// One looped background track at a time; a change of track fades the old one out and the new one in,
// one volume unit per 3 ms of ticks.
class MusicController {
  public:
    static constexpr std::int32_t kSteady = 0;
    static constexpr std::int32_t kFadingIn = 10;
    static constexpr std::int32_t kFadingOut = -10;
    static constexpr unsigned kMaxCreditMs = 250;
    static constexpr std::int32_t kMsPerStep = 3;
    // Longest track name a saved game may hold (its length field counts the terminating 0 too).
    static constexpr std::int32_t kMaxSavedNameBytes = 4096;
    static constexpr const char* kNoMusic = "Empty";

    MusicController() = default;

    void set_next_track(std::string name) { next_ = std::move(name); }
    void tick(SoundManager& sounds, int music_volume, unsigned elapsed_ms);
    void step(SoundManager& sounds, int music_volume);
    // Whether a step would change nothing: no fade runs, no other track waits, the volume is the option's.
    bool settled(int music_volume) const;
    void reset(int target_volume);

    // The music block of a saved game: int32 length (name bytes + 1), the name, a 0 byte. save answers
    // whether every byte was written; load throws SaveFormatError on a length that cannot be right.
    bool save(velkoran::WriteStream& out) const;
    void load(velkoran::ReadStream& in);

    const std::string& current() const { return current_; }
    const std::string& next() const { return next_; }
    std::int32_t volume() const { return volume_; }
    std::int32_t target() const { return target_; }
    std::int32_t state() const { return state_; }
    std::int32_t accumulator() const { return accumulator_; }

  private:
    std::string current_ = kNoMusic;
    std::string next_ = kNoMusic;
    std::int32_t volume_ = 0;
    std::int32_t target_ = 0;
    std::int32_t state_ = kSteady;
    std::int32_t accumulator_ = 0;
};

}  // namespace tamrel
