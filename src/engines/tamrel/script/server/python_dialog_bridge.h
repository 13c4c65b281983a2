#pragma once

// The script process's side of saved script variables: Python values converted to and from the dialog
// runtime's DialogValue, as the saved globals of the game's modules are collected and applied.

#include "engines/tamrel/script/dialog/dialog_value.h"
#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script {

// A new Python value: int, float (the 32-bit value widened), str, list, dict (later equal keys win; a
// key Python cannot hash drops its entry) or tuple. Empty only when the interpreter fails to make one.
py::Ref dialog_value_to_python(const DialogValue& value);
// By exact type: int (its low 64 bits), float (narrowed to 32 bits), str, list, dict (in its order),
// and tuple only when the running game's profile allows tuples; nested at most kMaxDialogValueDepth
// containers deep and making at most kMaxDialogValueCount values. Anything else (None, bool,
// functions, other objects) fails, and a container fails as a whole. `out` is replaced on success and
// untouched on failure.
bool dialog_value_from_python(PyObject* value, DialogValue& out);

}  // namespace tamrel::script
