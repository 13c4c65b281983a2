#pragma once

// The scripting side of the dialog runtime: live Python values read through the DialogBackend
// interface, cue scripts made from and restored to Python values, and the conversions between Python
// values and DialogValue. The game's dialog functions are called through the DialogScriptHost interface
// by the script host (python_dialog_script_host.h). Every operation that touches a Python value runs on
// the thread that holds the script turn.

#include <memory>
#include <string_view>

#include "engines/tamrel/script/dialog/dialog_backend.h"
#include "engines/tamrel/script/dialog/dialog_script.h"
#include "engines/tamrel/script/dialog/dialog_value.h"
#include "engines/tamrel/script/python/live_anchor.h"
#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script {

// A DialogBackend whose values are live Python objects (a handle is the object's address). Types are
// tested exactly: a bool is not an int, a subclass not its base. An item handle is the item itself,
// without a reference of its own: it stays valid while its container lives and holds it, whatever the
// container's length does meanwhile. One instance for the process; it holds no state.
class PythonDialogBackend final : public DialogBackend {
  public:
    static const PythonDialogBackend& instance();
    // Keeps the value alive (a live anchor); empty for null and None.
    static std::shared_ptr<LiveAnchor> own(const void* value);
    // {the instance, value}; empty for null and None.
    static DialogValueRef ref(const void* value);
    // The value of a reference of this backend, else null.
    static PyObject* value_of(const DialogValueRef& ref);

    // List 3, tuple 5, str 2, float 1, dict 4, everything else 0.
    DialogValue::Kind kind(const void* value) const override;
    // An int's value (its low 64 bits), else 0.
    std::int64_t as_int(const void* value) const override;
    // A str's UTF-8 text up to its first NUL, valid while the str lives; else empty.
    std::string_view as_string(const void* value) const override;
    std::int32_t length(const void* value) const override;
    const void* item(const void* value, std::uint32_t index) const override;
    // A live anchor taken and let go with the interpreter lock held.
    std::shared_ptr<void> hold(const void* value) const override;
};

// A cue script made from a script value (AddAnim, Connect): none for null, None and a value that is
// not an int, a str or a list of these. Cues are built when the value is a list; the script keeps the
// value itself alive and reads it live, its stored value staying empty.
std::shared_ptr<DialogScript> make_dialog_script(PyObject* value);
// What GetList answers for a script: the very object it was made from or restored with, else a new
// value from its stored value (no cues) or from its cues.
py::Ref get_list_value(const DialogScript& script);

// Switches the save-load hook on and installs restore_dialog_script_object as DialogScript's hook.
void install_dialog_load_hook();
// While the hook is on: a loaded script with no live value whose stored value is a list gets a live
// Python copy of that list. Its cues are left to the loader.
void restore_dialog_script_object(DialogScript& script);
// A new Python value: int, float (the 32-bit value widened), str, list, dict (later equal keys win; a
// key Python cannot hash drops its entry) or tuple. Empty only when the interpreter fails to make one.
py::Ref dialog_value_to_python(const DialogValue& value);
// By exact type: int (its low 64 bits), float (narrowed to 32 bits), str, list, dict (in its order),
// and tuple only when the running game's profile allows tuples; nested at most kMaxDialogValueDepth
// containers deep and making at most kMaxDialogValueCount values. Anything else (None, bool,
// functions, other objects) fails, and a container fails as a whole. `out` is replaced on success and
// untouched on failure.
bool dialog_value_from_python(PyObject* value, DialogValue& out);
// The engine module's converter of script arguments: an int, a str or a list of these nested at most
// kMaxDialogValueDepth lists deep, at most kMaxDialogValueCount values; `out` is replaced on success
// and untouched on failure.
bool dialog_value_from_argument(PyObject* value, DialogValue& out);

}  // namespace tamrel::script
