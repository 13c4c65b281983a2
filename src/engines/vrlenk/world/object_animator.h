#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "engines/vrlenk/world/object.h"
#include "engines/vrlenk/world/scene.h"
#include "engines/vrlenk/world/sprite_bank.h"
#include "platform/file_system.h"

// Starting scene objects from their resources and stepping their animations once per frame.
//
// Picture resources, little-endian:
//   kind 1 animation:       512-byte palette (256 colours), then the animation stream;
//   kind 3 indexed still:   512-byte palette, then one serialised sprite;
//   kind 4 direct still:    one serialised sprite.
// Animation stream: 32-bit words, operation in bits 24-31, L in bits 0-23:
//   0  end: the animation ends after the frame shown now;
//   1  inline frame: a sprite of L bytes follows the word;
//   2  pooled frame: the frame at stream offset L (offsets count from the first byte after the palette),
//      where a u32 holds its length in the low 24 bits and the sprite follows; the next word follows this
//      one directly;
//   3  sound cue: a wave of L bytes follows the word; the frame stays;
//   other: like an inline frame, without loading further.
//
// A stream is read only inside its data: a word, a pooled frame or the data of a word that lies outside
// the resource's bytes (or the bank's buffer) ends the animation as an end word would, with one "[warn]"
// line per resource.
namespace vrlenk {

class ObjectAnimator {
  public:
    // Runs the object's script in object mode from `script` and answers the new script start (negative:
    // none). The gameplay binds it to the script VM.
    using RunScriptHook = std::function<std::int16_t(Object& object, std::int16_t script)>;
    // Plays an animation's sound cue: raw 16-bit mono 22050 Hz bytes, a volume in hundredths of a
    // decibel (0 full) and a pan from -10000 (left) to 10000 (right).
    using PlayWaveHook = std::function<void(std::span<const std::uint8_t> wave, int volume, int pan)>;

    // Streamed resources are read through `files`, the standard file system when it is null. The scene must
    // outlive the animator. The scene builder uses one without hooks.
    explicit ObjectAnimator(Scene& scene, velkoran::FileSystem* files = nullptr);

    void SetRunScriptHook(RunScriptHook hook) { run_script_ = std::move(hook); }
    void SetPlayWaveHook(PlayWaveHook hook) { play_wave_ = std::move(hook); }

    // (Re)starts the object from its resource: layer and position from the resource when its default
    // layer is not negative; first frame, palette, size and counters; an animation's script becomes its
    // end script. A perspective-scaled object (kObjectPerspective) takes the size of the perspective row
    // at its y. Starting a streamed resource reopens the shared sprite bank: the object that held it
    // before loses its frame and stream position (it neither draws nor steps until it is started again).
    // False, with the object as it was, when the resource does not exist, is not a picture, cannot be
    // decoded or read, or a streamed animation holds fewer than 520 bytes. A streamed resource that cannot
    // be opened or is too short is named by one "[warn]" line, however often it is started again. The
    // starts of one step read loaded resources of kStepStartBytes together at most, each costing its size
    // but at least kStartCostBytes: a start past that fails too, named once per resource (a list may start
    // a large animation at each of its words, and every object's end script at every step).
    bool InitObject(Object& object);

    // One animation step of every object of the scene, in order: holds count down on every 16th tick and
    // then run the object's script; active animations that have ended rewind (the scene's armed rewind
    // object) or run their end script; the others step to their next word, showing its frame or playing
    // its sound cue. A new step for the starts' budgets too (kStepStartBytes, SpriteBank::NewStep).
    void Tick();

    // Jumps an animation to its last frame without playing its sounds or running scripts.
    void SkipToEnd(Object& object);

    // The pan of a sound played by an object at x: 0 at pan_center, 10000 at 1200 pixels to the right.
    static int SoundPan(std::int32_t x, std::int32_t pan_center);

    SpriteBank& Bank() { return bank_; }

    static constexpr std::uint64_t kStepStartBytes = std::uint64_t{512} << 20;
    static constexpr std::uint64_t kStartCostBytes = std::uint64_t{64} << 10;

  private:
    struct StreamView;
    StreamView ViewOf(const Object& object) const;
    void LoadUpTo(StreamView& view, const Object& object, std::uint64_t end);
    void Step(Object& object);
    void EndHere(Object& object, const StreamView& view, std::uint32_t word_at, std::int16_t frame_before);
    bool InitStreamed(Object& object, const SceneResource& resource);
    void ReleaseBank();
    std::optional<std::size_t> IndexOf(const Object& object) const;
    void WarnOutside(const Object& object, std::uint64_t at);
    // What a resource's "[warn]" line is about; each is written once per resource.
    enum class Warning { kOutside, kNotOpened, kRefused, kPastStepBudget };
    bool FirstWarning(Warning warning, std::int16_t resource);

    Scene* scene_;
    RunScriptHook run_script_;
    PlayWaveHook play_wave_;
    SpriteBank bank_;
    std::optional<std::size_t> bank_owner_;  // the scene object started from the bank's current buffer
    std::set<std::pair<Warning, std::int16_t>> warned_;
    std::uint64_t step_start_bytes_ = 0;  // what this step's starts of loaded resources have read
};

}  // namespace vrlenk
