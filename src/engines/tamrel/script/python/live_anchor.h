#pragma once

#include <cstdint>
#include <memory>

#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script {

// A Python value kept alive while a native object holds it: besides the reference held here, the
// value is bound under "L<id>" in the interpreter module "__tamrel_live__", where it can be seen and
// where the interpreter's collector finds it rooted.
struct LiveAnchor {
    py::Ref value;
    std::int32_t id = -1;
    // The interpreter the value lives in: once it has ended, a later one's is none of this.
    std::uint64_t generation = py::interpreter_generation();
};

// The module that roots anchored values.
inline constexpr const char* kLiveAnchorModule = "__tamrel_live__";

// Anchors `value`; empty for null or None. Made and released with the script turn held. The last
// holder letting go unbinds the key (when the module still exists) and recycles the id: the id
// released last is reused first.
std::shared_ptr<LiveAnchor> own_live_value(PyObject* value);

// Process-wide switch of the dialog bridge's save-load hook.
bool live_hook_enabled();
void set_live_hook_enabled(bool enabled);

}  // namespace tamrel::script
