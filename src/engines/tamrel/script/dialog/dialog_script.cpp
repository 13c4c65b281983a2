/*
 * Builds and stores the cue list a script attaches to an animation, converts between DialogValue
 * lists and FrameCue entries, and reports the memory a script holds. save and load are the
 * save-game path. save writes a single value, chosen by which of cues, live value or stored value
 * is set. load reads one value back, counts its memory, and then passes the new script to the
 * process-wide load hook. The hook lives in a function-local static, so set_load_hook and load
 * always reach the same object.
 */
#include "engines/tamrel/script/dialog/dialog_script.h"

#include <utility>

namespace tamrel {

namespace {

// Function-local, so the hook exists before any load whatever order static objects are built in.
DialogScript::LoadHook& load_hook() {
    static DialogScript::LoadHook hook;
    return hook;
}

// Keeps the low 32 bits through unsigned casts, so the narrowing is defined: 4294967301 gives 5,
// and 4294967295 gives -1.
std::int32_t low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

std::int32_t int_or_zero(const DialogValue& value) {
    return value.kind == DialogValue::Kind::Int ? low32(value.int_value) : 0;
}

std::string text_or_empty(const DialogValue& value) {
    return value.kind == DialogValue::Kind::Text ? value.text : std::string();
}

}  // namespace

DialogValueRef DialogScript::value_ref() const {
    // The live value is used only when both its backend and its pointer are set; a half-set live
    // reference falls back to the stored value.
    return live.complete() ? live : NativeDialogBackend::ref(value);
}

std::vector<FrameCue> DialogScript::cues_from_value(const DialogValue& value) {
    std::vector<FrameCue> cues;
    if (value.kind != DialogValue::Kind::List) return cues;
    cues.reserve(value.items.size());
    for (const DialogValue& item : value.items) {
        // Items shorter than 4, or of another kind, are skipped rather than made into empty cues,
        // so a cue's index need not match its position in the list.
        if (item.kind != DialogValue::Kind::List || item.items.size() < 4) continue;
        FrameCue cue;
        cue.frame = int_or_zero(item.items[0]);
        cue.mode = int_or_zero(item.items[1]);
        cue.name = text_or_empty(item.items[2]);
        // The fourth item is read as an int for modes -9 to -1 and as a text otherwise, and the
        // other field keeps its default: [10, -3, "x", "y"] gives value 0 and an empty text.
        if (FrameCue::carries_value(cue.mode)) {
            cue.value = int_or_zero(item.items[3]);
        } else {
            cue.text = text_or_empty(item.items[3]);
        }
        cues.push_back(std::move(cue));
    }
    // Room only for the cues made: a list of plain values makes none, and the script is kept as long as
    // its animation.
    cues.shrink_to_fit();
    return cues;
}

DialogValue DialogScript::to_value(const DialogScript& script) {
    std::vector<DialogValue> items;
    items.reserve(script.cues.size());
    for (const FrameCue& cue : script.cues) {
        // The inverse of cues_from_value: the fourth item holds only the field its mode selects,
        // so the unused field is not saved.
        items.push_back(DialogValue::make_list({
            DialogValue::make_int(cue.frame),
            DialogValue::make_int(cue.mode),
            DialogValue::make_text(cue.name),
            FrameCue::carries_value(cue.mode) ? DialogValue::make_int(cue.value)
                                              : DialogValue::make_text(cue.text),
        }));
    }
    return DialogValue::make_list(std::move(items));
}

bool DialogScript::save(velkoran::WriteStream& out) const {
    // Cues win over everything else and are written as a rebuilt list. A live value is copied
    // through snapshot, which caps its depth and its count.
    if (!cues.empty()) return to_value(*this).save(out);
    if (live.complete()) return live.snapshot().save(out);
    return value.save(out);
}

std::shared_ptr<DialogScript> DialogScript::load(velkoran::ReadStream& in) {
    auto script = std::make_shared<DialogScript>();
    script->value = DialogValue::load(in);
    // Memory is counted before the hook runs, so anything the hook adds later is counted only if
    // it goes through add_cue.
    script->count_held();
    if (const LoadHook& hook = load_hook()) hook(*script);
    return script;
}

void DialogScript::set_load_hook(LoadHook hook) {
    load_hook() = std::move(hook);
}

void DialogScript::add_cue(FrameCue cue) {
    // The vector's own growth is counted as it grows: a loop of added cues costs in step with them.
    const std::size_t capacity = cues.capacity();
    const std::size_t texts = cue.name.capacity() + cue.text.capacity();
    cues.push_back(std::move(cue));
    // A push that grows capacity from 4 to 8 adds the two texts plus 4 * sizeof(FrameCue); a push
    // within capacity adds only the texts.
    held.add(texts + (cues.capacity() - capacity) * sizeof(FrameCue));
}

std::size_t DialogScript::memory_bytes() const {
    // Counts capacities rather than sizes, because capacity is what the heap actually holds;
    // count_held adds sizeof(DialogScript) on top.
    std::size_t total = cues.capacity() * sizeof(FrameCue);
    for (const FrameCue& cue : cues)
        total += cue.name.capacity() + cue.text.capacity();
    return total + value.heap_bytes();
}

}  // namespace tamrel
