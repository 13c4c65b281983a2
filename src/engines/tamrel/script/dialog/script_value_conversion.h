#pragma once

#include <optional>

#include "engines/tamrel/script/channel/script_value.h"
#include "engines/tamrel/script/dialog/dialog_value.h"
#include "engines/tamrel/script/dialog/module_state.h"

namespace tamrel {

// Engine-owned script values as they cross between the program and a game's script process. A float
// crosses as its 32-bit value widened.
script::channel::ScriptValue to_script_value(const DialogValue& value);
// Exact ints, floats, strs, lists, tuples and dicts only, nested at most kMaxDialogValueDepth
// containers deep and at most kMaxDialogValueCount values; nothing for anything else.
std::optional<DialogValue> from_script_value(const script::channel::ScriptValue& value);

// A save's globals: a list of [module name, list of [global name, value]].
script::channel::ScriptValue to_script_value(const script::ModuleStateList& list);
// Nothing for a value of another shape.
std::optional<script::ModuleStateList> module_state_from_script_value(
    const script::channel::ScriptValue& value);

}  // namespace tamrel
