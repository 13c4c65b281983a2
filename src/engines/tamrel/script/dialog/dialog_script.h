#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/tamrel/script/dialog/dialog_backend.h"
#include "engines/tamrel/script/dialog/dialog_value.h"
#include "platform/game_memory_share.h"

namespace velkoran {
class ReadStream;
class WriteStream;
}  // namespace velkoran

namespace tamrel {

// One cue entry of a script list: [frame, mode, name, value or text]. Modes -9 to -1 carry an integer,
// all others a text.
struct FrameCue {
    std::int32_t frame = 0;
    std::int32_t mode = 0;
    std::string name;
    std::string text;        // empty for modes -9 to -1
    std::int32_t value = 0;  // 0 unless the mode is -9 to -1

    static bool carries_value(std::int32_t mode) { return mode >= -9 && mode <= -1; }

    bool operator==(const FrameCue& other) const = default;
};

// The data a script attaches to an animation object: the cue entries built from a script list, the
// stored value, and the live script value when the scripting layer keeps one. Held by shared pointers
// (an animation object and the script bindings may share one). The stored value and the cues do not
// change after the script is made or loaded.
class DialogScript {
  public:
    std::vector<FrameCue> cues;
    // What a save game holds, or the converted script value when no live value is kept.
    DialogValue value;
    // Keeps the live value alive for as long as the script lives.
    std::shared_ptr<void> keep_alive;
    DialogValueRef live;

    // The live value when both its parts are set, else the stored value.
    DialogValueRef value_ref() const;

    // The cues of a list: each item that is a list (not a tuple) of at least 4 items gives one; others
    // are skipped. Nothing for a value that is not a list.
    static std::vector<FrameCue> cues_from_value(const DialogValue& value);
    // A list with one [frame, mode, name, value or text] list per cue, in order.
    static DialogValue to_value(const DialogScript& script);

    // Exactly one encoded value: the cues when there are any, else a snapshot of the live value, else
    // the stored value. False when a write failed.
    bool save(velkoran::WriteStream& out) const;
    // A new script holding the value read (no cues: its reader rebuilds them when it needs them), handed
    // to the load hook when one is installed. Throws SaveFormatError as DialogValue::load does.
    static std::shared_ptr<DialogScript> load(velkoran::ReadStream& in);

    // The one process-wide hook that load runs on every script it reads; an empty one removes it.
    using LoadHook = std::function<void(DialogScript&)>;
    static void set_load_hook(LoadHook hook);

    std::size_t memory_bytes() const;

    // What the script holds counts toward the game's memory (a cue list of a game's can be long): set
    // once the script is made or read, and taken on as a cue is added.
    velkoran::GameMemoryShare held;
    void count_held() { held.set(sizeof(DialogScript) + memory_bytes()); }
    void add_cue(FrameCue cue);
};

}  // namespace tamrel
