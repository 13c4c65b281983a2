#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engines/tamrel/script/channel/script_value.h"
#include "engines/tamrel/script/dialog/dialog_backend.h"
#include "engines/tamrel/script/dialog/dialog_script.h"
#include "platform/game_memory_share.h"

namespace tamrel::script {

// A value that stays in the game's script process while the program holds it: the program keeps its
// handle, and lets go of it when the last holder goes (at the next turn of the channel).
class RemoteObject {
  public:
    using Release = std::function<void(std::uint64_t handle)>;
    RemoteObject(std::uint64_t handle, Release release) : handle_(handle), release_(std::move(release)) {}
    ~RemoteObject() {
        if (release_) release_(handle_);
    }
    RemoteObject(const RemoteObject&) = delete;
    RemoteObject& operator=(const RemoteObject&) = delete;

    std::uint64_t handle() const { return handle_; }

  private:
    std::uint64_t handle_;
    Release release_;
};

// The dialog runtime's access to values that live in the game's script process, read live through the
// channel: a container's length and items are asked for whenever they are read, as the script may change
// them; a value's kind, an int's value and a text's bytes never change and are kept once read. Types are
// told exactly: a bool is not an int, a subclass not its base. A value is its handle. Every read needs
// the script turn, as every use of the channel.
class RemoteValues final : public DialogBackend {
  public:
    // How the values reach the process: asks (handle, what: 0 length / 1 item, index) and answers the
    // process's reply, or nothing when the process is gone; lets go of handles.
    using Inspect = std::function<std::optional<channel::ScriptValue>(std::uint64_t handle, int what,
                                                                      std::int64_t index)>;
    using Keep = std::function<std::optional<channel::ScriptValue>(const channel::ScriptValue& value)>;

    RemoteValues(Inspect inspect, Keep keep);
    ~RemoteValues() override;

    // A held value for a handle the process gave with `shape` (its kind, exactness, scalar value).
    std::shared_ptr<RemoteObject> own(const channel::ScriptValue& shape);
    // The reference of a held value.
    DialogValueRef ref(const RemoteObject& object) const;
    // The handle of a reference of this backend; 0 for another's.
    std::uint64_t handle_of(const DialogValueRef& ref) const;

    // During an engine call: the handles of the call's arguments the program keeps are told to the
    // process with its reply.
    void begin_call(std::vector<std::uint64_t>* kept) { kept_ = kept; }
    void end_call() { kept_ = nullptr; }
    // Handles let go of since the last turn, taken once.
    std::vector<std::uint64_t> take_released();
    // The process went: every value reads as none from now on.
    void forget_all();

    DialogValue::Kind kind(const void* value) const override;
    std::int64_t as_int(const void* value) const override;
    std::string_view as_string(const void* value) const override;
    std::int32_t length(const void* value) const override;
    const void* item(const void* value, std::uint32_t index) const override;

    // --- Cue scripts of AddAnim and Connect, and GetList's answer ---
    // A cue script made from an engine call's argument: none for None and a value that is not an int, a
    // str or a list of these. Cues are built when the value is a list; the script keeps the value itself
    // alive and reads it live, its stored value staying empty.
    std::shared_ptr<DialogScript> make_dialog_script(const channel::ScriptValue& value);
    // What GetList answers for a script: the very object it was made from or restored with, else a new
    // value from its stored value (no cues) or from its cues.
    channel::ScriptValue list_value(const DialogScript& script) const;
    // A loaded script with no live value whose stored value is a list gets a live copy of that list in
    // the process.
    void restore_live_copy(DialogScript& script);

  private:
    struct Node {
        std::uint64_t handle = 0;
        std::uint64_t owner = 0;     // the held value an item belongs to; 0 for a held value
        channel::ScriptValue shape;  // kind, exactness and scalar value; no items
        int holders = 0;             // of a held value: the RemoteObjects made for it not let go of yet
    };
    // Nodes by (owner, handle): a held value's is (0, handle), an item's (its held value, its handle), so
    // that the items of a held value lie together. The handles are the process's word: one it gives twice,
    // as a held value and as another's item, or twice held, names separate nodes or a node held twice,
    // never a node another's release takes away under a holder.
    using NodeKey = std::pair<std::uint64_t, std::uint64_t>;
    // What RemoteObjects let go of, from whichever thread; taken at the next turn.
    struct ReleaseQueue {
        std::mutex mutex;
        std::vector<std::uint64_t> handles;
    };
    static const Node* node(const void* value) { return static_cast<const Node*>(value); }
    Node* add_node(const channel::ScriptValue& shape, std::uint64_t owner) const;
    void erase_nodes(std::map<NodeKey, std::unique_ptr<Node>>::iterator from,
                     std::map<NodeKey, std::unique_ptr<Node>>::iterator to);
    std::optional<channel::ScriptValue> ask(std::uint64_t handle, int what, std::int64_t index) const;

    Inspect inspect_;
    Keep keep_;
    std::vector<std::uint64_t>* kept_ = nullptr;
    mutable std::map<NodeKey, std::unique_ptr<Node>> nodes_;
    // The nodes count toward the game's memory: a held list read item by item gains one per item.
    mutable velkoran::GameMemoryShare held_;
    std::shared_ptr<ReleaseQueue> releases_ = std::make_shared<ReleaseQueue>();
    bool gone_ = false;
};

// The engine's converter of script arguments: an int, a str or a list of these nested at most
// kMaxDialogValueDepth lists deep, at most kMaxDialogValueCount values, exact types only; `out` is
// replaced on success and untouched on failure.
bool dialog_value_from_argument(const channel::ScriptValue& value, DialogValue& out);

}  // namespace tamrel::script
