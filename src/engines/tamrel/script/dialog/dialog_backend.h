#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engines/tamrel/script/dialog/dialog_value.h"

namespace tamrel {

// Read-only access to values of one representation, so that the dialog runtime reads the values the
// engine stores and the live values a script keeps alike. Values are untyped pointers that only
// their backend interprets.
class DialogBackend {
  public:
    virtual ~DialogBackend() = default;

    // Int for every value of no other kind.
    virtual DialogValue::Kind kind(const void* value) const = 0;
    // The integer of an int, else 0.
    virtual std::int64_t as_int(const void* value) const = 0;
    // The bytes of a text, else empty.
    virtual std::string_view as_string(const void* value) const = 0;
    // The item count of a list or tuple, else 0; never negative.
    virtual std::int32_t length(const void* value) const = 0;
    // Item `index` of a list or tuple when the index is below its length, else null.
    virtual const void* item(const void* value, std::uint32_t index) const = 0;
    // Keeps the value alive for as long as the answer is held, for a backend whose items are borrowed
    // (a container may drop them meanwhile); empty for one that owns its values.
    virtual std::shared_ptr<void> hold(const void* value) const { return {}; }
};

// A borrowed value of some backend, copied freely. Every accessor answers 0, empty or none when the
// backend or the value is missing.
struct DialogValueRef {
    const DialogBackend* backend = nullptr;
    const void* value = nullptr;

    // Both parts are there.
    bool complete() const { return backend && value; }

    DialogValue::Kind kind() const;
    std::int64_t as_int() const;
    std::string_view as_string() const;
    std::int32_t length() const;
    // Keeps the backend; the value is none when the index is out of range.
    DialogValueRef item(std::uint32_t index) const;
    // See DialogBackend::hold; empty for an incomplete reference.
    std::shared_ptr<void> hold() const { return complete() ? backend->hold(value) : nullptr; }

    // A stored copy of what the reference reaches: ints, texts, lists and tuples (their items in
    // turn, an item that is none as the int 0); anything else, anything nested deeper than
    // kMaxDialogValueDepth containers (a list that holds itself) and every value past the first
    // kMaxDialogValueCount, as the int 0.
    DialogValue snapshot() const;

    bool operator==(const DialogValueRef& other) const = default;
};

// The backend over stored values. One instance for the process, made on first use and never torn
// down; it holds no state.
class NativeDialogBackend final : public DialogBackend {
  public:
    static const NativeDialogBackend& instance();
    static DialogValueRef ref(const DialogValue& value);

    DialogValue::Kind kind(const void* value) const override;
    std::int64_t as_int(const void* value) const override;
    std::string_view as_string(const void* value) const override;
    std::int32_t length(const void* value) const override;
    const void* item(const void* value, std::uint32_t index) const override;
};

}  // namespace tamrel
