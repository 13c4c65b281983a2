/*
 * Keeps, for the dialog runtime, one local node per script-process value that the program holds or
 * has read as an item, keyed by (owner, handle). Kinds, ints and texts are answered from each
 * node's kept shape, while lengths and items are asked of the process through inspect_ on every
 * read. own registers a held value and returns a RemoteObject whose destructor queues its handle;
 * take_released, run at the next turn, drops the held node and all item nodes under it and hands
 * the handles back for the process. After forget_all, reads answer nothing and nothing new is
 * held, and every node's bytes are charged to held_.
 */
#include "engines/tamrel/script/host/remote_values.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "engines/tamrel/script/dialog/script_value_conversion.h"

namespace tamrel::script {

using channel::ScriptValue;
using Kind = ScriptValue::Kind;

namespace {

// The shape of a value: what never changes of it, without its items (not even room for them: a list's
// shape is kept for as long as the list is held).
ScriptValue shape_of(const ScriptValue& value) {
    // Every field but items is copied, so a node never keeps a container's contents.
    ScriptValue shape;
    shape.kind = value.kind;
    shape.exact = value.exact;
    shape.callable = value.callable;
    shape.int_value = value.int_value;
    shape.float_value = value.float_value;
    shape.text = value.text;
    shape.type = value.type;
    shape.handle = value.handle;
    return shape;
}

// What the program holds for one node: the node, its place in the map, its texts.
std::uint64_t node_bytes(const ScriptValue& shape) {
    // Capacity rather than size is counted, to match what is allocated. The shape is fixed once
    // added, so erasing subtracts exactly what adding charged.
    constexpr std::uint64_t kMapEntryBytes = 64;
    return sizeof(ScriptValue) + 2 * sizeof(std::uint64_t) + sizeof(int) + kMapEntryBytes +
           shape.text.capacity() + shape.type.capacity();
}

// budget is shared across the whole walk and counts lists too: a list of three ints uses four.
struct ArgumentWalk {
    std::size_t budget = kMaxDialogValueCount;

    bool convert(const ScriptValue& value, DialogValue& out, int depth) {
        if (budget == 0) return false;
        --budget;
        if (value.is_exact(Kind::Int)) {
            out = DialogValue::make_int(value.int_value);
            return true;
        }
        if (value.is_exact(Kind::Str)) {
            out = DialogValue::make_text(value.text);
            return true;
        }
        // Exact kinds only, so a bool, float, tuple, dict or subclass fails. The top value is at
        // depth 0, so at most kMaxDialogValueDepth lists can nest.
        if (!value.is_exact(Kind::List) || depth >= kMaxDialogValueDepth) return false;
        std::vector<DialogValue> items(value.items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The first failing item aborts the whole conversion.
            if (!convert(value.items[i], items[i], depth + 1)) return false;
        }
        out = DialogValue::make_list(std::move(items));
        return true;
    }
};

}  // namespace

bool dialog_value_from_argument(const ScriptValue& value, DialogValue& out) {
    ArgumentWalk walk;
    DialogValue converted;
    // Converted into a local first, so `out` stays untouched when the walk fails.
    if (!walk.convert(value, converted, 0)) return false;
    out = std::move(converted);
    return true;
}

RemoteValues::RemoteValues(Inspect inspect, Keep keep)
    : inspect_(std::move(inspect)), keep_(std::move(keep)) {}

RemoteValues::~RemoteValues() = default;

RemoteValues::Node* RemoteValues::add_node(const ScriptValue& shape, std::uint64_t owner) const {
    // Const, but it fills the mutable nodes_. A node that already exists keeps its first shape and
    // is charged only once.
    auto& slot = nodes_[NodeKey{owner, shape.handle}];
    if (!slot) {
        slot = std::make_unique<Node>(Node{shape.handle, owner, shape_of(shape)});
        held_.add(node_bytes(slot->shape));
    }
    return slot.get();
}

void RemoteValues::erase_nodes(std::map<NodeKey, std::unique_ptr<Node>>::iterator from,
                               std::map<NodeKey, std::unique_ptr<Node>>::iterator to) {
    // The bytes are summed before erase, which destroys the nodes they are read from.
    std::uint64_t bytes = 0;
    for (auto at = from; at != to; ++at)
        bytes += node_bytes(at->second->shape);
    nodes_.erase(from, to);
    held_.set(held_.bytes() - bytes);
}

std::shared_ptr<RemoteObject> RemoteValues::own(const ScriptValue& shape) {
    // Handle 0 marks a value with no process object, such as a plain number or text.
    if (shape.handle == 0 || gone_) return {};
    // Owning the same handle twice shares one node with holders at 2.
    ++add_node(shape, 0)->holders;
    // During an engine call, the handle is recorded so the process learns the program keeps it.
    if (kept_) kept_->push_back(shape.handle);
    // Weak, so a RemoteObject outliving this backend releases nothing. Pushes may come from any
    // thread, under the queue's mutex.
    std::weak_ptr<ReleaseQueue> queue = releases_;
    return std::make_shared<RemoteObject>(shape.handle, [queue](std::uint64_t handle) {
        if (const std::shared_ptr<ReleaseQueue> live = queue.lock()) {
            const std::lock_guard<std::mutex> lock(live->mutex);
            live->handles.push_back(handle);
        }
    });
}

DialogValueRef RemoteValues::ref(const RemoteObject& object) const {
    // Only held nodes (owner 0) are found; item nodes never are.
    const auto found = nodes_.find(NodeKey{0, object.handle()});
    return found == nodes_.end() ? DialogValueRef{} : DialogValueRef{this, found->second.get()};
}

std::uint64_t RemoteValues::handle_of(const DialogValueRef& ref) const {
    return ref.backend == this && ref.value ? node(ref.value)->handle : 0;
}

std::vector<std::uint64_t> RemoteValues::take_released() {
    std::vector<std::uint64_t> handles;
    {
        // The swap takes every queued handle at once and leaves the queue empty.
        const std::lock_guard<std::mutex> lock(releases_->mutex);
        handles.swap(releases_->handles);
    }
    // A held value's items go with it, once its last holder has gone; the process lets go of them
    // likewise.
    for (const std::uint64_t handle : handles) {
        const auto held = nodes_.find(NodeKey{0, handle});
        // Unknown handles are skipped, and a node still held by another RemoteObject stays.
        if (held == nodes_.end() || --held->second->holders > 0) continue;
        erase_nodes(held, std::next(held));
        // Items of items are also owned by the top held value (see item), so this range holds
        // every node read through it.
        erase_nodes(nodes_.lower_bound(NodeKey{handle, 0}), nodes_.upper_bound(NodeKey{handle, UINT64_MAX}));
    }
    // Once the process is gone, nodes are still pruned, but no handle is handed back.
    return gone_ ? std::vector<std::uint64_t>() : handles;
}

void RemoteValues::forget_all() {
    gone_ = true;
}

std::optional<ScriptValue> RemoteValues::ask(std::uint64_t handle, int what, std::int64_t index) const {
    if (gone_ || !inspect_) return std::nullopt;
    return inspect_(handle, what, index);
}

DialogValue::Kind RemoteValues::kind(const void* value) const {
    const ScriptValue& shape = node(value)->shape;
    if (shape.is_exact(Kind::List)) return DialogValue::Kind::List;
    if (shape.is_exact(Kind::Tuple)) return DialogValue::Kind::Tuple;
    if (shape.is_exact(Kind::Str)) return DialogValue::Kind::Text;
    if (shape.is_exact(Kind::Float)) return DialogValue::Kind::Float;
    if (shape.is_exact(Kind::Dict)) return DialogValue::Kind::Dict;
    // Anything else, None or bool included, reads as Int.
    return DialogValue::Kind::Int;
}

std::int64_t RemoteValues::as_int(const void* value) const {
    const ScriptValue& shape = node(value)->shape;
    return shape.is_exact(Kind::Int) ? shape.int_value : 0;
}

std::string_view RemoteValues::as_string(const void* value) const {
    const ScriptValue& shape = node(value)->shape;
    if (!shape.is_exact(Kind::Str)) return {};
    const std::string_view text = shape.text;
    // The text is cut at its first NUL byte.
    return text.substr(0, text.find('\0'));
}

std::int32_t RemoteValues::length(const void* value) const {
    const Node* held = node(value);
    if (!held->shape.is_exact(Kind::List) && !held->shape.is_exact(Kind::Tuple)) return 0;
    // The length is asked again on each read, as the script may change the list. A non-int or
    // negative answer gives 0, and large answers are clamped to INT32_MAX.
    const std::optional<ScriptValue> answer = ask(held->handle, 0, 0);
    if (!answer || !answer->is_exact(Kind::Int) || answer->int_value < 0) return 0;
    constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(answer->int_value < kMost ? answer->int_value : kMost);
}

const void* RemoteValues::item(const void* value, std::uint32_t index) const {
    const Node* held = node(value);
    if (!held->shape.is_exact(Kind::List) && !held->shape.is_exact(Kind::Tuple)) return nullptr;
    const std::optional<ScriptValue> answer = ask(held->handle, 1, index);
    if (!answer || answer->handle == 0) return nullptr;
    // A second read of the same item reuses its node.
    return add_node(*answer, held->owner != 0 ? held->owner : held->handle);
}

std::shared_ptr<DialogScript> RemoteValues::make_dialog_script(const ScriptValue& value) {
    if (value.is(Kind::None)) return {};
    DialogValue converted;
    if (!dialog_value_from_argument(value, converted)) return {};
    auto script = std::make_shared<DialogScript>();
    if (converted.kind == DialogValue::Kind::List) script->cues = DialogScript::cues_from_value(converted);
    // own fails only for handle 0, so a scalar keeps its converted copy, and an object keeps its
    // stored value empty.
    if (std::shared_ptr<RemoteObject> held = own(value)) {
        script->live = ref(*held);
        script->keep_alive = std::move(held);
    } else {
        // A number or a text never changes: its copy is the value.
        script->value = std::move(converted);
    }
    script->count_held();
    return script;
}

ScriptValue RemoteValues::list_value(const DialogScript& script) const {
    const DialogValueRef ref = script.value_ref();
    if (const std::uint64_t handle = handle_of(ref)) return ScriptValue::object(handle, "list", false);
    // Without cues, the stored value is sent as it is.
    if (script.cues.empty()) return to_script_value(script.value);
    return to_script_value(DialogScript::to_value(script));
}

void RemoteValues::restore_live_copy(DialogScript& script) {
    // Nothing happens when the process is gone, the script is already live, its stored value is
    // not a list, or there is no keep callback.
    if (gone_ || script.live.complete() || script.value.kind != DialogValue::Kind::List || !keep_) return;
    const std::optional<ScriptValue> kept = keep_(to_script_value(script.value));
    if (!kept || kept->handle == 0) return;
    // kept_ is cleared while owning, so the copy's handle is not reported as a kept argument of a
    // call under way; it is restored after.
    std::vector<std::uint64_t>* in_call = std::exchange(kept_, nullptr);
    std::shared_ptr<RemoteObject> held = own(*kept);
    kept_ = in_call;
    if (!held) return;
    script.live = ref(*held);
    script.keep_alive = std::move(held);
}

}  // namespace tamrel::script
