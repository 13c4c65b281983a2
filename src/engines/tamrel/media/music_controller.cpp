/*
 * Runs one fade state machine against the sound manager: tick turns elapsed time into 3 ms steps,
 * and each step moves the volume by one unit. A change of next_ fades current_ down to 0, stops
 * it, starts next_ looped at 0 and fades it up to the target. Only the wanted track's name is
 * saved, and it is loaded into next_, so a loaded track is reached by the usual fade.
 */
#include "engines/tamrel/media/music_controller.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/save_format_error.h"
#include "platform/byte_reader.h"

namespace tamrel {

// Each call credits at most 250 ms, so a long stall runs at most 83 steps at once. The remainder
// under 3 ms carries over: 10 ms gives 3 steps and keeps 1.
void MusicController::tick(SoundManager& sounds, int music_volume, unsigned elapsed_ms) {
    accumulator_ += static_cast<std::int32_t>(std::min(elapsed_ms, kMaxCreditMs));
    while (accumulator_ >= kMsPerStep) {
        accumulator_ -= kMsPerStep;
        step(sounds, music_volume);
    }
}

bool MusicController::settled(int music_volume) const {
    return state_ == kSteady && target_ == music_volume && same_sound_name(current_, next_);
}

void MusicController::step(SoundManager& sounds, int music_volume) {
    const bool same_track = same_sound_name(current_, next_);
    switch (state_) {
        case kSteady:
            // A steady track follows a changed volume option at once, without a fade. Only when
            // the volume is unchanged does a different next_ start the fade-out.
            if (music_volume != target_) {
                volume_ = music_volume;
                target_ = music_volume;
                sounds.set_volume(current_, music_volume);
            } else if (!same_track) {
                state_ = kFadingOut;
            }
            break;
        case kFadingIn:
            // A track change during a fade-in turns it around from the volume it had reached.
            if (!same_track) {
                state_ = kFadingOut;
                break;
            }
            if (volume_ < target_) {
                ++volume_;
            } else {
                state_ = kSteady;
                volume_ = target_;
            }
            sounds.set_volume(current_, volume_);
            break;
        case kFadingOut:
            if (volume_ > 0) {
                --volume_;
                sounds.set_volume(current_, volume_);
            } else if (same_track) {
                sounds.set_volume(current_, 0);
                state_ = kFadingIn;
            } else {
                sounds.stop(current_);
                current_ = next_;
                sounds.play(current_, true);
                sounds.set_volume(current_, 0);
                state_ = kFadingIn;
            }
            break;
        default:
            break;
    }
}

void MusicController::reset(int target_volume) {
    current_ = kNoMusic;
    next_ = kNoMusic;
    target_ = target_volume;
    volume_ = 0;
    state_ = kSteady;
    accumulator_ = 0;
}

bool MusicController::save(velkoran::WriteStream& out) const {
    // During a fade-out, next_ is the track that will be heard. "Town" is written as 05 00 00 00,
    // then T o w n, then 00.
    const std::string& name = state_ == kFadingOut ? next_ : current_;
    const auto length = static_cast<std::uint32_t>(name.size() + 1);
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 24)};
    bool ok = out.write(header, 4) == 4;
    if (!name.empty()) ok = ok && out.write(name.data(), name.size()) == name.size();
    const std::uint8_t terminator = 0;
    ok = ok && out.write(&terminator, 1) == 1;
    return ok;
}

void MusicController::load(velkoran::ReadStream& in) {
    std::uint8_t header[4] = {};
    if (in.read(header, 4) != 4) throw SaveFormatError("music block: the saved game ends before its length");
    const auto length = static_cast<std::int32_t>(velkoran::load_le32(header));
    if (length == 0) {
        next_.clear();
        return;
    }
    if (length < 0 || length > kMaxSavedNameBytes) {
        throw SaveFormatError("music block: track name length " + std::to_string(length) + " out of range");
    }
    std::string name(static_cast<std::size_t>(length), '\0');
    in.read(name.data(), name.size());  // a short read leaves zeros: the name ends where the data did
    // The name ends at its first zero byte, which drops the terminator and anything after it.
    name.resize(std::strlen(name.c_str()));
    next_ = std::move(name);
}

}  // namespace tamrel
