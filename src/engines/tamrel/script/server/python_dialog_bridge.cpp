#include "engines/tamrel/script/server/python_dialog_bridge.h"

#include <limits>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"

namespace tamrel::script {

namespace {

PyObject* object(const void* handle) {
    return static_cast<PyObject*>(const_cast<void*>(handle));
}

bool is_sequence(PyObject* value) {
    return py::is_exact_list(value) || py::is_exact_tuple(value);
}

// What one conversion may still make, and what it takes: all six kinds (tuples only when the game's
// profile allows them), or the engine module's arguments (ints, strs and lists).
struct Walk {
    std::size_t budget = kMaxDialogValueCount;
    bool tuples = false;
    bool arguments = false;

    bool take() {
        if (budget == 0) return false;
        --budget;
        return true;
    }
};

// `depth`: the containers around the value. The parts are collected apart, so a failure leaves `out`
// as it was.
bool from_python(PyObject* value, DialogValue& out, int depth, Walk& walk) {
    if (!walk.take()) return false;
    if (py::is_exact_int(value)) {
        out = DialogValue::make_int(py::to_int(value).value_or(0));
        return true;
    }
    if (py::is_exact_float(value) && !walk.arguments) {
        out = DialogValue::make_float(static_cast<float>(py::to_float(value).value_or(0.0)));
        return true;
    }
    if (py::is_exact_str(value)) {
        out = DialogValue::make_text(py::to_str(value).value_or(std::string()));
        return true;
    }
    const bool list = py::is_exact_list(value);
    const bool tuple = py::is_exact_tuple(value) && walk.tuples && !walk.arguments;
    const bool dict = py::is_exact_dict(value) && !walk.arguments;
    if (!(list || tuple || dict) || depth >= kMaxDialogValueDepth) return false;
    if (dict) {
        std::vector<std::pair<DialogValue, DialogValue>> entries;
        for (const auto& [key, item] : py::dict_items(value)) {
            DialogValue k;
            DialogValue v;
            if (!from_python(key.get(), k, depth + 1, walk) || !from_python(item.get(), v, depth + 1, walk)) {
                return false;
            }
            entries.emplace_back(std::move(k), std::move(v));
        }
        out = DialogValue::make_dict(std::move(entries));
        return true;
    }
    const std::vector<py::Ref> elements = py::sequence_items(value);
    std::vector<DialogValue> items(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!from_python(elements[i].get(), items[i], depth + 1, walk)) return false;
    }
    out = list ? DialogValue::make_list(std::move(items)) : DialogValue::make_tuple(std::move(items));
    return true;
}

py::Ref to_python(const DialogValue& value, int depth) {
    using Kind = DialogValue::Kind;
    const bool container = value.kind == Kind::List || value.kind == Kind::Tuple || value.kind == Kind::Dict;
    if (container && depth >= kMaxDialogValueDepth) return py::make_int(0);
    switch (value.kind) {
        case Kind::Int:
            return py::make_int(value.int_value);
        case Kind::Float:
            return py::make_float(static_cast<double>(value.float_value));
        case Kind::Text:
            return py::make_str(value.text);
        case Kind::List:
        case Kind::Tuple: {
            std::vector<py::Ref> items;
            items.reserve(value.items.size());
            for (const DialogValue& item : value.items) {
                py::Ref converted = to_python(item, depth + 1);
                if (!converted) return {};
                items.push_back(std::move(converted));
            }
            return value.kind == Kind::List ? py::make_list(items) : py::make_tuple(items);
        }
        case Kind::Dict: {
            py::Ref dict = py::make_dict();
            if (!dict) return {};
            for (const auto& [key, item] : value.entries) {
                py::Ref k = to_python(key, depth + 1);
                py::Ref v = to_python(item, depth + 1);
                if (!k || !v) return {};
                // A key Python cannot hash (a list, say) drops its entry.
                if (!py::dict_set(dict, k, v)) py::clear_exception();
            }
            return dict;
        }
    }
    return py::make_int(0);
}

}  // namespace

// --- PythonDialogBackend ---

const PythonDialogBackend& PythonDialogBackend::instance() {
    static const PythonDialogBackend backend;
    return backend;
}

std::shared_ptr<LiveAnchor> PythonDialogBackend::own(const void* value) {
    return own_live_value(object(value));
}

DialogValueRef PythonDialogBackend::ref(const void* value) {
    if (!value || py::is_none(object(value))) return {};
    return {&instance(), value};
}

PyObject* PythonDialogBackend::value_of(const DialogValueRef& ref) {
    return ref.backend == &instance() ? object(ref.value) : nullptr;
}

DialogValue::Kind PythonDialogBackend::kind(const void* value) const {
    PyObject* v = object(value);
    if (py::is_exact_list(v)) return DialogValue::Kind::List;
    if (py::is_exact_tuple(v)) return DialogValue::Kind::Tuple;
    if (py::is_exact_str(v)) return DialogValue::Kind::Text;
    if (py::is_exact_float(v)) return DialogValue::Kind::Float;
    if (py::is_exact_dict(v)) return DialogValue::Kind::Dict;
    return DialogValue::Kind::Int;
}

std::int64_t PythonDialogBackend::as_int(const void* value) const {
    PyObject* v = object(value);
    return py::is_exact_int(v) ? py::to_int(v).value_or(0) : 0;
}

std::string_view PythonDialogBackend::as_string(const void* value) const {
    PyObject* v = object(value);
    if (!py::is_exact_str(v)) return {};
    const std::string_view text = py::utf8_view(v);
    return text.substr(0, text.find('\0'));
}

std::int32_t PythonDialogBackend::length(const void* value) const {
    PyObject* v = object(value);
    if (!is_sequence(v)) return 0;
    constexpr std::size_t kMost = std::numeric_limits<std::int32_t>::max();
    const std::size_t size = py::sequence_size(v);
    return static_cast<std::int32_t>(size < kMost ? size : kMost);
}

const void* PythonDialogBackend::item(const void* value, std::uint32_t index) const {
    PyObject* v = object(value);
    return is_sequence(v) ? py::borrowed_item(v, index) : nullptr;
}

namespace {

// Lets go of its anchor with the interpreter lock held, whichever thread drops the last holder.
struct LockedAnchor {
    std::shared_ptr<LiveAnchor> anchor;
    ~LockedAnchor() {
        py::LockScope lock;
        anchor.reset();
    }
};

}  // namespace

std::shared_ptr<void> PythonDialogBackend::hold(const void* value) const {
    py::LockScope lock;
    if (!lock.active()) return {};
    std::shared_ptr<LiveAnchor> anchor = own(value);
    if (!anchor) return {};
    auto held = std::make_shared<LockedAnchor>();
    held->anchor = std::move(anchor);
    return held;
}

// --- Cue scripts ---

std::shared_ptr<DialogScript> make_dialog_script(PyObject* value) {
    if (!value || py::is_none(value)) return {};
    DialogValue converted;
    if (!dialog_value_from_argument(value, converted)) return {};
    auto script = std::make_shared<DialogScript>();
    if (converted.kind == DialogValue::Kind::List) script->cues = DialogScript::cues_from_value(converted);
    std::shared_ptr<LiveAnchor> anchor = PythonDialogBackend::own(value);
    script->live = PythonDialogBackend::ref(anchor->value.get());
    script->keep_alive = std::move(anchor);
    return script;
}

py::Ref get_list_value(const DialogScript& script) {
    const DialogValueRef ref = script.value_ref();
    if (PyObject* live = PythonDialogBackend::value_of(ref)) return py::Ref::borrow(live);
    if (script.cues.empty()) return dialog_value_to_python(script.value);
    return dialog_value_to_python(DialogScript::to_value(script));
}

void install_dialog_load_hook() {
    set_live_hook_enabled(true);
    DialogScript::set_load_hook(restore_dialog_script_object);
}

void restore_dialog_script_object(DialogScript& script) {
    if (!live_hook_enabled() || script.live.complete() || script.value.kind != DialogValue::Kind::List)
        return;
    if (!py::interpreter_running()) return;
    py::LockScope lock;
    py::Ref value = dialog_value_to_python(script.value);
    if (!value) {
        py::clear_exception();
        return;
    }
    std::shared_ptr<LiveAnchor> anchor = PythonDialogBackend::own(value.get());
    script.live = PythonDialogBackend::ref(anchor->value.get());
    script.keep_alive = std::move(anchor);
}

// --- Conversions ---

py::Ref dialog_value_to_python(const DialogValue& value) {
    return to_python(value, 0);
}

bool dialog_value_from_python(PyObject* value, DialogValue& out) {
    Walk walk;
    walk.tuples = script_value_format()[1] != 0;
    return value && from_python(value, out, 0, walk);
}

bool dialog_value_from_argument(PyObject* value, DialogValue& out) {
    Walk walk;
    walk.arguments = true;
    return value && from_python(value, out, 0, walk);
}

}  // namespace tamrel::script
