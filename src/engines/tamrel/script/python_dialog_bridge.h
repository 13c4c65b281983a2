#pragma once

// The scripting side of the dialog runtime: live Python values read through the DialogBackend
// interface, the game's dialog functions called through the DialogScriptHost interface, cue scripts
// made from and restored to Python values, and the conversions between Python values and DialogValue.
// Every operation that touches a Python value runs on the thread that holds the script turn.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engines/tamrel/script/dialog_backend.h"
#include "engines/tamrel/script/dialog_script.h"
#include "engines/tamrel/script/dialog_script_host.h"
#include "engines/tamrel/script/dialog_value.h"
#include "engines/tamrel/script/live_anchor.h"
#include "engines/tamrel/script/python_adapter.h"

namespace tamrel::script {

class PythonScriptHost;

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

// The dialog script host of a running game: calls the game's dialog functions through the script
// host and checks what they answer. Keeps the last accepted answer alive.
class PythonDialogScriptHost final : public DialogScriptHost {
  public:
    explicit PythonDialogScriptHost(PythonScriptHost& host) : host_(host) {}
    ~PythonDialogScriptHost() override;
    PythonDialogScriptHost(const PythonDialogScriptHost&) = delete;
    PythonDialogScriptHost& operator=(const PythonDialogScriptHost&) = delete;

    // Only values of this bridge are passed on; none at all without a first one. Accepts exactly a
    // list whose item 0 is a list and item 1 an int (further items ignored): the list, and the low 32
    // bits of the int as the start. Anything else gives no answer and keeps the earlier one alive.
    std::optional<DialogCallResult> call_dialog(std::string_view name, DialogValueRef arguments,
                                                DialogValueRef extra) override;
    // What the game's "BaseSearch" returns for the name when it is a str, else "".
    std::string base_search(std::string_view name) override;
    // The function with (0, 0); an empty name resumes the suspended script.
    void call(std::string_view name) override;

    // The answer kept alive since the last accepted call; empty before one.
    const std::shared_ptr<LiveAnchor>& kept() const { return kept_; }

  private:
    PythonScriptHost& host_;
    std::shared_ptr<LiveAnchor> kept_;
};

// A cue script made from a script value (AddAnim, Connect): none for null, None and a value that is
// not an int, a str or a list of these. Cues are built when the value is a list; the script keeps the
// value itself alive and reads it live, its stored value staying empty.
std::shared_ptr<DialogScript> make_dialog_script(PyObject* value);
// What GetList answers for a script: the very object it was made from or restored with, else a new
// value from its stored value (no cues) or from its cues.
py::Ref get_list_value(const DialogScript& script);

// The dialog side of a scripting start, once the engine module is registered: a new dialog script host
// over `host` takes the place of the one `owned` held (destroyed once the scene has let go of it),
// `give_to_scene` hands it to the hero scene, and the save-load hook is installed.
void start_dialog_scripting(PythonScriptHost& host, std::unique_ptr<PythonDialogScriptHost>& owned,
                            const std::function<void(DialogScriptHost*)>& give_to_scene);

// Switches the save-load hook on and installs restore_dialog_script_object as DialogScript's hook.
void install_dialog_load_hook();
// While the hook is on: a loaded script with no live value whose stored value is a list gets a live
// Python copy of that list. Its cues are left to the loader.
void restore_dialog_script_object(DialogScript& script);
// The dialog side of a scripting end, as its dialog host goes: the hook off and removed, as at start-up,
// so that nothing of the game that ended reaches the next one's saves.
void stop_dialog_scripting();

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
