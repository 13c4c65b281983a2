/*
 * Plays one mult animation onto the scene, or walks a dialog script when its frame interval is 0.
 * For a framed animation, init loads the mult reader and start sets the frame range and the
 * completion handler. After that, tick_mult advances one chunk per interval: it runs the script's
 * frame cues (z changes, sounds, lip-synced speech) and then hands each entry of the chunk to the
 * scene registry. When a non-looping animation passes its last frame with no speech pending, its
 * sounds stop and the host calls the completion handler. Pause, stop, speech skipping and release
 * act on the sounds the cues name, or on the current dialog entry's sound. save and load write and
 * read one record whose dialog index field depends on the profile's save format.
 */
#include "engines/tamrel/world/anim_object.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "engines/tamrel/media/lipsync.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/script/dialog/dialog_script_host.h"
#include "engines/tamrel/world/dialog_runtime.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/int32_bounds.h"
#include "engines/tamrel/world/save_io.h"
#include "engines/tamrel/world/scene_registry.h"
#include "platform/ascii.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

// A cue whose mode carries a value changes a z order instead of naming a sound, so the sound loops
// below skip it before testing the mode.
bool is_z_cue(std::int32_t mode) {
    return FrameCue::carries_value(mode);
}

// Sounds that a finished or stopped animation takes with it: speech segments and the looped and
// negative-mode sounds; a mode 0 sound plays on.
bool stops_with_anim(std::int32_t mode) {
    // Modes -1 to -9 fail both tests: for example, a -5 sound is left playing.
    return mode >= 1 || mode <= -10;
}

// Like stops_with_anim, but mode 0 is included too; release and set_paused use it where every cue
// sound must be reached.
bool any_sound_cue(std::int32_t mode) {
    return mode >= 0 || mode <= -10;
}

void stop_playing(std::string_view sound) {
    SoundManager& sounds = SoundManager::instance();
    // An empty name is ignored, and only a sound that is still playing is stopped.
    if (!sound.empty() && sounds.is_playing(sound)) sounds.stop(sound);
}

// The leading decimal number of a text as strtol reads it (blanks and a sign first, 0 without digits),
// held to the int32 range.
std::int32_t leading_number(const std::string& text) {
    // For example, "12 apples" gives 12 and "x" gives 0.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return clamp32(value);
}

}  // namespace

AnimObject::~AnimObject() = default;

// A fixed estimate rather than real string sizes. It is the object size, plus 7 × 256 = 1792 bytes
// of names, plus 64 remembered entries, each with a 32-byte name; held_ reserves this amount for
// every object.
std::uint64_t AnimObject::counted_bytes() {
    constexpr std::uint64_t kNameBytes = 256;
    constexpr std::uint64_t kNames = 7;  // its name, file, handler, mirror pair, speaker and speech
    // The entries' names are the mult file's, short in every game.
    constexpr std::uint64_t kEntryNameBytes = 32;
    return sizeof(AnimObject) + kNames * kNameBytes +
           kRememberedTargets * (sizeof(RememberedEntry) + kEntryNameBytes);
}

std::int32_t AnimObject::interval_for_fps(std::int32_t fps) {
    // Integer division: 30 fps gives 33 ms and 1000 fps gives 1. 1001 fps gives 0, as do 0 and
    // negative values, and any of these makes the object a dialog animation.
    return fps >= 1 ? 1000 / fps : 0;
}

void AnimObject::init(std::string_view anim_name, std::string_view path, std::int32_t fps,
                      std::shared_ptr<DialogScript> attached, ResourceManager& resources) {
    name.assign(anim_name);
    mult_path.assign(path);
    frame = 1;
    running = false;
    skippable = false;
    paused = false;
    last_step = 0;
    lipsync_looping = false;
    talk_synced = false;
    completion.clear();
    mirror_entry.clear();
    mirror_target.clear();
    speaker.clear();
    speech.clear();
    frame_interval = interval_for_fps(fps);
    script = std::move(attached);
    clear_dialog_state();
    choice_start = -1;
    choice_entries.clear();
    reader.reset();
    // Only a framed animation with a path loads its file here. A failed load is only logged,
    // because open_reader tries again at the next tick.
    if (frame_interval >= 1 && !mult_path.empty()) {
        reader = resources.load_mult(mult_path);
        if (!reader) {
            velkoran::log(LogLevel::Warning, "AnimObject::init: load_mult failed for %s (%s)", name.c_str(),
                          mult_path.c_str());
        }
    }
}

std::int32_t AnimObject::start(std::int32_t first, std::int32_t last, bool looped,
                               std::optional<std::string_view> handler, bool can_skip) {
    loop = looped;
    talk_synced = false;
    paused = false;
    running = true;
    choice_start = -1;
    skippable = can_skip;
    completion.clear();
    // An absent or empty handler leaves completion empty, and completion_pending then finds
    // nothing to wait for.
    if (handler && !handler->empty()) {
        completion = "Click_";
        completion.append(*handler);
    }
    if (frame_interval >= 1) {
        frame = first;
        if (loop && reader) reader->load_all_chunks();
        // A last of -1 means the file's last chunk, and the first tick replaces it with the chunk
        // count.
        last_frame = last;
        return 1;
    }
    // A dialog animation ignores the frame range and restarts its list at index 0 with no current
    // entry. Without a script, the list is an empty ref.
    set_dialog_list(script ? script->value_ref() : DialogValueRef{}, 0);
    set_dialog_entry({});
    return 1;
}

void AnimObject::open_reader(ResourceManager& resources) {
    if (!reader && !mult_path.empty()) reader = resources.load_mult(mult_path);
}

void AnimObject::tick_mult(SceneRegistry& registry, ResourceManager& resources,
                           const AnimTickContext& context, std::uint32_t now, DialogScriptHost* host) {
    if (!running || paused || frame_interval < 1) return;
    open_reader(resources);
    if (!reader) {
        velkoran::log(LogLevel::Debug, "AnimObject::tick_mult: no mult_reader for %s path=%s", name.c_str(),
                      mult_path.c_str());
        return;
    }
    // A now of 0 steps without a timing check. With interval 33 and last_step 1000, a tick at 1040
    // steps and sets last_step to 1033, so the average rate holds. A tick at 1100 (100 ≥ 66)
    // resets last_step to 1100 instead of trying to catch up. The unsigned difference stays right
    // when the clock wraps.
    if (now != 0) {
        const auto interval = static_cast<std::uint32_t>(frame_interval);
        const std::uint32_t since = now - last_step;
        if (since < interval) return;
        if (last_step == 0) {
            last_step = now;
        } else if (static_cast<std::uint64_t>(since) < 2ull * interval) {
            last_step += interval;  // keeps the cadence
        } else {
            last_step = now;  // after a stall
        }
    }

    // Cues run before the chunk is applied, so a lip-sync cue can move frame before that frame is
    // shown.
    process_frame_cues(registry);
    // Once last_frame is known, a frame past it is not applied; while last_frame is still -1, the
    // current frame always is.
    if (last_frame == -1 || last_frame >= frame) apply_frame(registry, resources, context);
    if (last_frame == -1) {
        reader->open();
        // The chunk count, clamped to int32, becomes the inclusive last frame.
        last_frame = static_cast<std::int32_t>(std::min<std::uint32_t>(reader->chunk_count(), INT32_MAX));
    }
    if (talk_synced) return;  // the speech's level chooses the frame

    // past_end is taken before the increment. With last_frame 10, the tick that shows frame 10
    // moves frame to 11 and then either loops back to 1 or ends the animation.
    const bool past_end = frame >= last_frame;
    // frame stops at INT32_MAX instead of overflowing.
    if (frame < INT32_MAX) ++frame;
    if (!past_end) return;
    if (loop) {
        frame = 1;
        return;
    }
    if (!speaker.empty()) return;  // waits for its speech

    stop_own_sounds(stops_with_anim);
    paused = false;
    running = false;
    // The handler may add, start or stop animations: nothing of this object is touched after it.
    if (host != nullptr) host->call(completion);
}

void AnimObject::apply_frame(SceneRegistry& registry, ResourceManager& resources,
                             const AnimTickContext& context) {
    // Reads entries until entry() returns null or count is reached, and passes each entry's
    // position i along with its name.
    const std::int32_t chunk = frame;
    const int count = reader->entry_count(chunk);
    std::string unremembered;
    for (int i = 0; i < count; ++i) {
        const mult::MultEntry* entry = reader->entry(chunk, i);
        if (entry == nullptr) break;
        // The name is copied (into its remembered lookup): showing a frame may load other chunks of the
        // same reader. An animation names the same objects step after step, so the lookups are kept.
        RememberedEntry* target = nullptr;
        // Each of the first 64 positions keeps its RememberedEntry, which is replaced only when
        // the name at that position changes, so the registry's cached lookup inside it carries
        // over between steps. Entries at later positions get no cache.
        if (static_cast<std::size_t>(i) < kRememberedTargets) {
            if (targets_.size() <= static_cast<std::size_t>(i))
                targets_.resize(static_cast<std::size_t>(i) + 1);
            target = &targets_[static_cast<std::size_t>(i)];
            if (target->name != entry->name) *target = RememberedEntry{entry->name};
        } else {
            unremembered = entry->name;
        }
        const std::string& entry_name = target != nullptr ? target->name : unremembered;
        // During a lip-sync loop only the speaker's entry is shown, so every other object keeps
        // its last image.
        if (lipsync_looping && entry_name != speaker) continue;
        // A mirrored entry is sent to mirror_target as well, without a remembered lookup.
        if (entry_name == mirror_entry) {
            registry.SetObjectMultFrame(resources, context.config, mirror_target, chunk, mult_path, i);
        }
        registry.SetObjectMultFrame(resources, context.config, entry_name, chunk, mult_path, i, target);
    }
}

void AnimObject::process_frame_cues(SceneRegistry& registry) {
    // Without a script, only a talk-synced animation acts here, and its frame comes from the
    // lip-sync mouth frame.
    if (!script) {
        if (talk_synced && last_frame > 0) frame = lipsync_mouth_frame();
        return;
    }
    SoundManager& sounds = SoundManager::instance();
    // Nothing a cue does reaches a script, so the list stays as it is during the loop.
    const std::vector<FrameCue>& cues = script->cues;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const FrameCue& cue = cues[i];
        if (is_z_cue(cue.mode)) {
            if (cue.frame == frame) {
                velkoran::log(LogLevel::Info, "AnimObject::process_frame_cues: %s frame=%d ChangeZ %s z=%d",
                              name.c_str(), frame, cue.name.c_str(), cue.value);
                registry.set_z(cue.name, cue.value);
            }
            continue;
        }
        if (cue.frame == frame) {
            // A mode of 0 or below plays a sound, looped when the mode is -10. A positive mode
            // starts a lip-synced speech only when none is active, and the cue's name becomes the
            // speaker.
            if (cue.mode <= 0) {
                // Modes of -12 and below are logged but still played.
                if (cue.mode <= -12) {
                    velkoran::log(LogLevel::Warning,
                                  "AnimObject::process_frame_cues: %s frame=%d unknown cue mode=%d",
                                  name.c_str(), frame, cue.mode);
                }
                sounds.play(cue.text, cue.mode == -10);
            } else if (speaker.empty()) {
                speaker = cue.name;
                speech = cue.text;
                velkoran::log(LogLevel::Info, "AnimObject::process_frame_cues: %s frame=%d lipsync cue",
                              name.c_str(), frame);
                sounds.play(cue.text, false);
            }
        }
        // This runs for every cue whose text matches the active speech (case ignored), at any
        // frame, not only at the cue's own frame. The mode is treated as the segment's last frame.
        // Example with cue frame 20 and mode 25: at frame 26 with the sound still playing, frame
        // returns to 20 and the lip-sync loops; once the sound has ended, frame becomes 26 and the
        // speech is cleared.
        if (cue.text.empty() || !velkoran::ascii_equal_ignoring_case(cue.text, speech)) continue;
        // Done in 64 bits so that a mode of INT32_MAX plus 1 is clamped instead of overflowing.
        const std::int64_t after_segment = std::int64_t{cue.mode} + 1;
        if (!sounds.is_playing(speech)) {
            frame = clamp32(after_segment);
            speaker.clear();
            speech.clear();
            lipsync_looping = false;
        } else if (lipsync_looping && std::int64_t{cue.mode} - cue.frame == 2) {
            frame = clamp32(std::int64_t{cue.frame} - 1 + lipsync_mouth_frame());
        } else if (frame == after_segment) {
            lipsync_looping = true;
            frame = cue.frame;
        }
    }
}

template <class Pick>
void AnimObject::stop_own_sounds(Pick pick) {
    // A dialog animation has only its entry's sound to stop.
    if (frame_interval <= 0) {
        stop_playing(dialog_sound());
        return;
    }
    if (!script) return;
    for (const FrameCue& cue : script->cues)
        if (!is_z_cue(cue.mode) && pick(cue.mode)) stop_playing(cue.text);
}

std::string_view AnimObject::dialog_sound() const {
    const std::string_view action = dialog_entry_action(dialog_entry);
    // An action counts as a sound only when it contains a dot. Any other action gives an empty
    // view, which stop_playing ignores.
    return action.find('.') != std::string_view::npos ? action : std::string_view();
}

void AnimObject::clear_dialog_state() {
    // The refs are cleared before the holds are released, so no ref outlives what keeps its data
    // alive.
    dialog_list = {};
    dialog_entry = {};
    dialog_index = -1;
    dialog_list_hold.reset();
    dialog_entry_hold.reset();
}

std::int32_t AnimObject::stop() {
    // Sounds stop only when it was running. A dialog animation also drops its list and entry. The
    // frame returned is the one that would have been applied next.
    if (running) stop_own_sounds(stops_with_anim);
    paused = false;
    running = false;
    if (frame_interval <= 0) clear_dialog_state();
    return frame;
}

void AnimObject::set_paused(bool pause) {
    // A stopped animation ignores the call, so paused stays false.
    if (!running) return;
    paused = pause;
    SoundManager& sounds = SoundManager::instance();
    if (frame_interval > 0) {
        if (!script) return;
        for (const FrameCue& cue : script->cues) {
            // Pausing reaches mode 0 sounds as well, which stop leaves playing.
            if (!is_z_cue(cue.mode) && any_sound_cue(cue.mode)) sounds.set_paused_by_path(cue.text, pause);
        }
    } else if (const std::string_view sound = dialog_sound(); !sound.empty()) {
        sounds.set_paused_by_path(sound, pause);
    }
}

void AnimObject::stop_speech() {
    if (!running || !skippable) return;
    if (frame_interval > 0) {
        if (speaker.empty() || !script) return;
        for (const FrameCue& cue : script->cues) {
            // Only sound cues named for the speaker are stopped. speaker stays set, so
            // process_frame_cues ends the lip-sync once it sees the sound is gone.
            if (cue.mode >= 0 && cue.name == speaker) stop_playing(cue.text);
        }
    } else {
        stop_playing(dialog_sound());
    }
}

void AnimObject::release() {
    // Leaving the level stops even mode 0 sounds. The reader stays; only its decoded chunks are
    // dropped.
    if (running) stop_own_sounds(any_sound_cue);
    if (reader) reader->drop_decoded();
}

void AnimObject::set_mult(std::string_view path, ResourceManager& resources) {
    // The same path does nothing. Otherwise the old file is evicted from the resource cache before
    // the new one loads, and an empty path leaves no reader.
    if (path == mult_path) return;
    reader.reset();
    if (!mult_path.empty()) resources.evict(mult_path);
    mult_path.assign(path);
    if (!mult_path.empty()) reader = resources.load_mult(mult_path);
}

void AnimObject::set_script(std::shared_ptr<DialogScript> attached) {
    // A framed animation loses its file and becomes a dialog animation; a dialog animation keeps
    // its state and only swaps the script.
    if (frame_interval > 0) {
        reader.reset();
        mult_path.clear();
        frame_interval = 0;
    }
    script = std::move(attached);
}

std::int32_t AnimObject::mult_entry_number(std::int32_t chunk, std::int32_t entry,
                                           ResourceManager& resources) {
    if (mult_path.empty()) return -1;
    // Loads the reader again on every call, replacing the one held.
    reader = resources.load_mult(mult_path);
    if (!reader) return -1;
    const mult::MultEntry* found = reader->resolve_entry(chunk, entry);
    if (found == nullptr || found->texts.empty()) return -1;
    return leading_number(found->texts.front());
}

void AnimObject::add_change_z_cue(std::int32_t cue_frame, std::string_view object, std::int32_t z) {
    // Creates an empty script when there is none, so the cue has a list to join.
    if (!script) script = std::make_shared<DialogScript>();
    FrameCue cue;
    cue.frame = cue_frame;
    cue.mode = -1;
    cue.name.assign(object);
    cue.value = z;
    script->add_cue(std::move(cue));
}

void AnimObject::call_completion(DialogScriptHost* host) {
    if (host != nullptr) host->call(completion);
}

std::size_t AnimObject::memory_estimate() const {
    // Unlike counted_bytes, this uses the actual string and vector capacities; a script adds its
    // own bytes plus a fixed 160.
    std::size_t bytes = sizeof(*this) + name.capacity() + mult_path.capacity() + completion.capacity() +
                        mirror_entry.capacity() + mirror_target.capacity() + speaker.capacity() +
                        speech.capacity() + choice_entries.capacity() * sizeof(std::int32_t);
    if (script) bytes += script->memory_bytes() + 160;
    return bytes;
}

std::optional<std::uint32_t> AnimObject::ms_to_next_step(std::uint32_t clock_ms) const {
    if (!running || paused) return std::nullopt;
    if (frame_interval < 1) {
        // A dialog animation stands while an answer block waits (choice_start set), and otherwise
        // acts at every tick.
        if (choice_start >= 0) return std::nullopt;
        return 0;
    }
    if (talk_synced || !speaker.empty() || !reader || last_step == 0) return 0;
    // The same unsigned difference the step's own timing takes.
    const std::uint32_t since = clock_ms - last_step;
    const auto interval = static_cast<std::uint32_t>(frame_interval);
    // Example: with interval 33, last_step 1000 and clock 1020, the result is 13.
    return since >= interval ? 0 : interval - since;
}

bool AnimObject::plays(ResourceManager* resources) {
    if (!running) return false;
    if (frame_interval < 1) return true;
    if (!reader && resources != nullptr) open_reader(*resources);
    // A reader that does not open, or has no chunks, counts as not playing even while running is
    // true.
    return reader && reader->open() && reader->chunk_count() > 0;
}

// string name | string mult_path | string completion | int32 last_frame | int32 frame |
// int32 frame_interval | u8 running | u8 loop | u8 talk_synced | [int32 dialog index] |
// u8 has script [, script value]
void AnimObject::save(velkoran::WriteStream& out) const {
    using namespace save_io;
    write_string(out, name);
    write_string(out, mult_path);
    write_string(out, completion);
    write_int32(out, last_frame);
    write_int32(out, frame);
    write_int32(out, frame_interval);
    write_byte(out, flag_byte(running, loaded_flags[0]));
    write_byte(out, flag_byte(loop, loaded_flags[1]));
    write_byte(out, flag_byte(talk_synced, loaded_flags[2]));
    // Load reads this field under the same condition, so the save and the load must use the same
    // profile.
    if (anim_save_format() != 0) write_int32(out, dialog_index);
    write_byte(out, script ? 1 : 0);
    if (script) script->save(out);
}

void AnimObject::load(velkoran::ReadStream& in, ResourceManager& resources) {
    using namespace save_io;
    name = read_string(in, "AnimObject name");
    mult_path = read_string(in, "AnimObject mult path");
    completion = read_string(in, "AnimObject completion");
    last_frame = read_int32(in);
    frame = read_int32(in);
    frame_interval = read_int32(in);
    for (std::size_t i = 0; i < loaded_flags.size(); ++i)
        loaded_flags[i] = read_byte(in);
    running = loaded_flags[0] != 0;
    loop = loaded_flags[1] != 0;
    talk_synced = loaded_flags[2] != 0;
    // Without the field, the dialog index is -1.
    const std::int32_t saved_index = anim_save_format() != 0 ? read_int32(in) : -1;
    clear_dialog_state();
    dialog_index = saved_index;
    script.reset();
    if (read_byte(in) != 0) {
        script = DialogScript::load(in);
        // A framed animation rebuilds its cue list from the script value and counts what it holds
        // again.
        if (frame_interval > 0) {
            script->cues = DialogScript::cues_from_value(script->value);
            script->count_held();
        }
    }
    // A running dialog animation resumes its list at the saved index. A negative index other than
    // -1 gives the list with no current entry.
    if (running && dialog_index != -1) {
        dialog_list = script ? script->value_ref() : DialogValueRef{};
        if (dialog_index >= 0) dialog_entry = dialog_list.item(static_cast<std::uint32_t>(dialog_index));
    }
    // The reader is reopened rather than restored, and last_step 0 makes the next tick count as a
    // first step.
    reader.reset();
    if (frame_interval > 0) open_reader(resources);

    paused = false;
    last_step = 0;
    skippable = false;
    mirror_entry.clear();
    mirror_target.clear();
    speaker.clear();
    speech.clear();
    lipsync_looping = false;
    choice_start = -1;
    choice_entries.clear();
}

}  // namespace tamrel
