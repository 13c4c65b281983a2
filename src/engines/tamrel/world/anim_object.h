#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/dialog/dialog_backend.h"
#include "engines/tamrel/script/dialog/dialog_script.h"
#include "engines/tamrel/world/remembered_entry.h"
#include "platform/game_memory_share.h"

namespace velkoran {
class ReadStream;
class WriteStream;
}  // namespace velkoran

namespace tamrel {

namespace mult {
class MultReader;
}

class DialogScriptHost;
class HeroScene;
class ResourceManager;
class RuntimeConfig;
class SceneRegistry;

// What a tick of the animations reaches: the world they drive and the game clock.
struct AnimTickContext {
    HeroScene* heroes = nullptr;
    SceneRegistry* registry = nullptr;
    ResourceManager* resources = nullptr;
    const RuntimeConfig* config = nullptr;
    std::int32_t clock_ms = 0;
};

// A mult animation played onto the scene, known by its exact name. It has no picture of its own: chunk n
// of its mult file is frame n, and every entry of that chunk names a scene object or hero and the image
// it shows in that frame. While it plays it runs the cues of its script (sounds, looped sounds,
// lip-synced speech, z changes) and when it ends it can call a script function.
//
// A frame interval of 0 makes it a dialog animation: the dialog runtime walks its script instead of the
// frame tick (dialog_tick, dialog_choose).
class AnimObject {
  public:
    AnimObject() = default;
    // A fresh object under that name; init sets up the rest.
    explicit AnimObject(std::string anim_name) : name(std::move(anim_name)) {}
    ~AnimObject();
    AnimObject(const AnimObject&) = delete;
    AnimObject& operator=(const AnimObject&) = delete;

    // 1000 / fps for fps 1 to 1000, else 0 (a dialog animation).
    static std::int32_t interval_for_fps(std::int32_t fps);

    void init(std::string_view anim_name, std::string_view path, std::int32_t fps,
              std::shared_ptr<DialogScript> attached, ResourceManager& resources);
    // Starts or restarts playing; the last step time is kept. Always 1.
    std::int32_t start(std::int32_t first, std::int32_t last, bool looped,
                       std::optional<std::string_view> handler, bool can_skip);
    // One step when due; `now` 0 steps at once. The context reaches SetObjectMultFrame; the host gets the
    // completion call.
    void tick_mult(SceneRegistry& registry, ResourceManager& resources, const AnimTickContext& context,
                   std::uint32_t now, DialogScriptHost* host);
    // The cues of the current frame, and the lip-sync rule.
    void process_frame_cues(SceneRegistry& registry);
    // Stops playing and the cue sounds; the frame reached.
    std::int32_t stop();
    void set_paused(bool pause);
    // A click skips the lip-synced speech of a skippable animation.
    void stop_speech();
    // Leaving the level: cue sounds stop and the decoded chunks go (the file is read again when needed).
    void release();
    void set_fps(std::int32_t fps) { frame_interval = interval_for_fps(fps); }
    void set_frame(std::int32_t n) {
        frame = n;
        last_step = 0;
    }
    void set_mult(std::string_view path, ResourceManager& resources);
    // Makes this a dialog animation over the script.
    void set_script(std::shared_ptr<DialogScript> attached);
    // The number at the start of the first text of an entry (links followed); -1 when there is none.
    std::int32_t mult_entry_number(std::int32_t chunk, std::int32_t entry, ResourceManager& resources);
    void add_change_z_cue(std::int32_t cue_frame, std::string_view object, std::int32_t z);
    void call_completion(DialogScriptHost* host);
    std::size_t memory_estimate() const;

    // A dialog animation's frame: waits for the current entry's sound or talk animation, then plays on.
    // Nothing while an answer block waits for the player.
    void dialog_tick(const AnimTickContext& context);
    // The player clicked while answers are shown: `line` is the answer line under the pointer (-1 for
    // none). The lines go; a line whose entry has a continuation list plays that list, anything else goes
    // on after the block.
    void dialog_choose(const AnimTickContext& context, std::int32_t line);
    // Walks the dialog list from the current index to the next entry that waits (a speech, a talk
    // animation, an answer block), calling the script functions of "$" entries on the way. At the end of
    // a list that does not loop the animation stops and its completion is called.
    void dialog_step(const AnimTickContext& context);
    // Turns this (the shared "Talks") into a talk animation over the mult file, 83 ms a frame.
    void set_talk_mult(std::string_view path, ResourceManager& resources);

    // Game time from `clock_ms` until this animation next acts by itself: 0 while it acts at every tick
    // (a dialog playing its lines, a lip-synced speech, a talk following its sound, a first step, a file
    // still to open); none while it stands (stopped, paused, answers waiting for the player).
    std::optional<std::uint32_t> ms_to_next_step(std::uint32_t clock_ms) const;
    // Playing as far as a waiting script is concerned: running, and for an animation with frames a mult
    // file that opened with at least one chunk (nothing else could ever end it).
    bool plays(ResourceManager* resources);

    // The animation record of a saved game (the profile's anim_save_format adds the dialog index).
    void save(velkoran::WriteStream& out) const;
    // Fills a fresh object; throws SaveFormatError on a malformed script value.
    void load(velkoran::ReadStream& in, ResourceManager& resources);

    std::string name;
    std::string mult_path;  // empty for a dialog animation
    std::shared_ptr<mult::MultReader> reader;
    std::int32_t frame = 1;           // the chunk applied next, from 1
    std::int32_t frame_interval = 0;  // ms per frame; 0: a dialog animation
    std::int32_t last_frame = -1;     // inclusive; -1: up to the file's last chunk
    bool loop = false;
    bool running = false;
    bool skippable = false;
    bool paused = false;
    std::uint32_t last_step = 0;  // engine clock of the last step; 0: none yet
    std::string completion;       // "Click_" + handler, or empty
    std::string mirror_entry;     // entries of this name also go to mirror_target
    std::string mirror_target;
    std::string speaker;  // object of the active lip-sync; empty when none
    std::string speech;   // its sound
    bool lipsync_looping = false;
    bool talk_synced = false;
    // The bytes a load read for running, loop and talk_synced, written back while the flag keeps its truth.
    std::array<std::uint8_t, 3> loaded_flags{};
    std::shared_ptr<DialogScript> script;
    DialogValueRef dialog_list;
    DialogValueRef dialog_entry;
    std::int32_t dialog_index = -1;
    std::int32_t choice_start = -1;
    std::vector<std::int32_t> choice_entries;
    // Keep the list and entry being played alive when their backend only borrows them.
    std::shared_ptr<void> dialog_list_hold;
    std::shared_ptr<void> dialog_entry_hold;

  private:
    // Entries at positions past this are looked up each time they are shown.
    static constexpr std::size_t kRememberedTargets = 64;

    void open_reader(ResourceManager& resources);
    void apply_frame(SceneRegistry& registry, ResourceManager& resources, const AnimTickContext& context);
    // Stops the still-playing sounds of the cues `pick` selects by mode, or a dialog animation's entry sound.
    template <class Pick>
    void stop_own_sounds(Pick pick);
    // The current dialog entry's sound, when it names one.
    std::string_view dialog_sound() const;
    void clear_dialog_state();
    void set_dialog_list(const DialogValueRef& list, std::int32_t index);
    void set_dialog_entry(const DialogValueRef& entry);
    // Starts the talk animation named `anim` (the host's mult for "Talks" when there is none of that name).
    void start_talk(std::string_view anim, bool synced, const AnimTickContext& context);
    // The end of a list: stopped, and the completion called.
    void finish_dialog(const AnimTickContext& context);

    // By entry position: the entry's name and the scene object or hero it was last found to name.
    std::vector<RememberedEntry> targets_;

    // What an animation costs the game's memory besides its cue list (which counts for itself): the
    // object, its names (of at most 255 bytes each) and the entries it remembers.
    static std::uint64_t counted_bytes();
    velkoran::GameMemoryShare held_{counted_bytes()};
};

// An owned list of animations in the order they were made; slots may be null.
using AnimList = std::vector<std::unique_ptr<AnimObject>>;

}  // namespace tamrel
