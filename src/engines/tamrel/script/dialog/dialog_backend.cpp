/*
 * Implements the reference accessors, the capped deep copy of a referenced value, and the backend
 * that reads stored DialogValues. Each DialogValueRef accessor forwards to its backend only when
 * both pointers are set; otherwise it answers the same defaults a backend gives for a value of the
 * wrong kind. snapshot walks a reference recursively and shares one count of the values still
 * allowed, turning reads through any backend into an owned DialogValue. NativeDialogBackend casts
 * the untyped pointer back to a DialogValue and checks its kind before reading a field.
 */
#include "engines/tamrel/script/dialog/dialog_backend.h"

#include <algorithm>
#include <limits>

namespace tamrel {

namespace {

// The pointers this backend hands out, from ref and item, all point at DialogValues, so the cast
// restores their type.
const DialogValue& stored(const void* value) {
    return *static_cast<const DialogValue*>(value);
}

bool is_sequence_kind(DialogValue::Kind kind) {
    return kind == DialogValue::Kind::List || kind == DialogValue::Kind::Tuple;
}

// `depth`: the containers around the value; `budget`: the values still to be made.
DialogValue snapshot_of(const DialogValueRef& ref, int depth, std::size_t& budget) {
    // An incomplete reference and any value past the budget both become the default value. The
    // budget is taken before the children are walked, so a list costs one plus its items.
    if (!ref.complete() || budget == 0) return {};
    --budget;
    const DialogValue::Kind kind = ref.kind();
    switch (kind) {
        case DialogValue::Kind::Int:
            return DialogValue::make_int(ref.as_int());
        case DialogValue::Kind::Text:
            return DialogValue::make_text(std::string(ref.as_string()));
        case DialogValue::Kind::List:
        case DialogValue::Kind::Tuple: {
            // Checked before any item is read, so a container at this depth is replaced whole,
            // together with everything inside it.
            if (depth >= kMaxDialogValueDepth) return {};
            DialogValue result;
            result.kind = kind;
            const std::int32_t length = ref.length();
            // The reservation is capped by the budget left, so a huge reported length does not
            // allocate in advance. The loop still visits every index, and each item past the
            // budget is pushed as the default value.
            result.items.reserve(std::min(static_cast<std::size_t>(length), budget));
            for (std::int32_t i = 0; i < length; ++i)
                result.items.push_back(
                    snapshot_of(ref.item(static_cast<std::uint32_t>(i)), depth + 1, budget));
            return result;
        }
        // Float, Dict and any other kind have no case here and become the default value.
        default:
            return {};
    }
}

}  // namespace

DialogValue::Kind DialogValueRef::kind() const {
    // An incomplete reference reports Int, so together with as_int's 0 it reads as the int 0.
    return complete() ? backend->kind(value) : DialogValue::Kind::Int;
}

std::int64_t DialogValueRef::as_int() const {
    return complete() ? backend->as_int(value) : 0;
}

std::string_view DialogValueRef::as_string() const {
    return complete() ? backend->as_string(value) : std::string_view();
}

std::int32_t DialogValueRef::length() const {
    return complete() ? backend->length(value) : 0;
}

DialogValueRef DialogValueRef::item(std::uint32_t index) const {
    // The backend is kept even when item returns null, which leaves the result incomplete rather
    // than pointing at nothing.
    return {backend, complete() ? backend->item(value, index) : nullptr};
}

DialogValue DialogValueRef::snapshot() const {
    // Each call starts a fresh budget of kMaxDialogValueCount at depth 0.
    std::size_t budget = kMaxDialogValueCount;
    return snapshot_of(*this, 0, budget);
}

const NativeDialogBackend& NativeDialogBackend::instance() {
    // Built on the first call; every later call returns the same instance.
    static const NativeDialogBackend backend;
    return backend;
}

// The reference borrows value: it stays usable only while that DialogValue lives and its
// containing vectors are not reallocated.
DialogValueRef NativeDialogBackend::ref(const DialogValue& value) {
    return {&instance(), &value};
}

DialogValue::Kind NativeDialogBackend::kind(const void* value) const {
    const DialogValue::Kind kind = stored(value).kind;
    const auto number = static_cast<std::int32_t>(kind);
    // A negative kind number, or one above Tuple's, reads as Int, as the interface requires for
    // values of no other kind.
    return number >= 0 && number <= static_cast<std::int32_t>(DialogValue::Kind::Tuple)
               ? kind
               : DialogValue::Kind::Int;
}

std::int64_t NativeDialogBackend::as_int(const void* value) const {
    const DialogValue& v = stored(value);
    return v.kind == DialogValue::Kind::Int ? v.int_value : 0;
}

std::string_view NativeDialogBackend::as_string(const void* value) const {
    const DialogValue& v = stored(value);
    return v.kind == DialogValue::Kind::Text ? std::string_view(v.text) : std::string_view();
}

std::int32_t NativeDialogBackend::length(const void* value) const {
    const DialogValue& v = stored(value);
    if (!is_sequence_kind(v.kind)) return 0;
    constexpr std::size_t kMost = std::numeric_limits<std::int32_t>::max();
    // Clamped to the int32 maximum, so a vector longer than 2147483647 items still answers a
    // non-negative length.
    return static_cast<std::int32_t>(v.items.size() < kMost ? v.items.size() : kMost);
}

const void* NativeDialogBackend::item(const void* value, std::uint32_t index) const {
    const DialogValue& v = stored(value);
    // Returns a pointer into the vector, which holds only until the parent's items change.
    if (!is_sequence_kind(v.kind) || index >= v.items.size()) return nullptr;
    return &v.items[index];
}

}  // namespace tamrel
