/*
 * Keeps the script process's side of values the program refers to by handle, and copies Python
 * values into script values and back. Each handle in entries_ holds a strong reference to its
 * object. A handle is either kept itself (owner 0) or an item read out of a kept value, recorded
 * in items_ under that owner so that it goes when the owner is released. Handles made while
 * copying an engine call's arguments are pushed onto call_handles_; begin_call marks where a
 * call's handles start, and end_call releases those the program did not keep.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/server/script_objects.h"

#include <algorithm>

#include "engines/tamrel/script/dialog/dialog_value.h"

namespace tamrel::script {

using channel::ScriptValue;

namespace {

// Falls back to "object" when the type gives no name.
std::string type_of(PyObject* value) {
    return Py_TYPE(value)->tp_name ? Py_TYPE(value)->tp_name : "object";
}

// Its kind's copy made not exact, naming its type.
ScriptValue marked(ScriptValue value, PyObject* object, bool exact) {
    // Only a subclass instance (not exact) is marked, so the program learns the real type name
    // while still getting the base kind's value.
    if (!exact) {
        value.exact = false;
        value.type = type_of(object);
    }
    return value;
}

}  // namespace

// For an item (owner nonzero) the same object under the same owner always gets back its first
// handle; a kept value (owner 0) always gets a fresh one, so keeping one object twice gives two
// handles.
std::uint64_t ScriptObjects::add(PyObject* object, std::uint64_t owner) {
    if (owner != 0) {
        const auto found = items_.find({owner, object});
        if (found != items_.end()) return found->second;
    }
    // next_ starts at 1 and only grows, so 0 never names a handle and handles are never reused,
    // not even after clear.
    const std::uint64_t handle = next_++;
    entries_.emplace(handle, Entry{py::Ref::borrow(object), owner});
    if (owner != 0) items_.emplace(std::pair{owner, object}, handle);
    return handle;
}

std::uint64_t ScriptObjects::keep(PyObject* object) {
    return object ? add(object, 0) : 0;
}

void ScriptObjects::release(std::uint64_t handle) {
    const auto found = entries_.find(handle);
    // Unknown handles and item handles are ignored: an item goes only when its owner is released.
    if (found == entries_.end() || found->second.owner != 0) return;
    // Its items go with it. What they let go of may run a finalizer of the game's: it runs here, in the
    // game's process, as any of its code.
    std::vector<py::Ref> going;
    // Scans every item entry, because items_ is keyed by (owner, object) and cannot be looked up
    // by owner alone.
    for (auto item = items_.begin(); item != items_.end();) {
        if (item->first.first != handle) {
            ++item;
            continue;
        }
        const auto entry = entries_.find(item->second);
        if (entry != entries_.end()) {
            going.push_back(std::move(entry->second.object));
            entries_.erase(entry);
        }
        item = items_.erase(item);
    }
    // The references in going are dropped when the function returns, after both maps are updated,
    // so any finalizer that runs then finds entries_ and items_ consistent.
    going.push_back(std::move(found->second.object));
    entries_.erase(found);
}

PyObject* ScriptObjects::object(std::uint64_t handle) const {
    const auto found = entries_.find(handle);
    return found == entries_.end() ? nullptr : found->second.object.get();
}

std::size_t ScriptObjects::begin_call() {
    return call_handles_.size();
}

void ScriptObjects::end_call(std::size_t mark, const std::vector<std::uint64_t>& kept) {
    // A mark beyond the current size (from a call whose handles were already cleared) is clamped
    // rather than trusted.
    if (mark > call_handles_.size()) mark = call_handles_.size();
    // The tail is copied and the vector shrunk before releasing, so a release that runs game code
    // and adds call handles does not disturb this loop.
    std::vector<std::uint64_t> ending(call_handles_.begin() + static_cast<std::ptrdiff_t>(mark),
                                      call_handles_.end());
    call_handles_.resize(mark);
    for (const std::uint64_t handle : ending) {
        if (std::find(kept.begin(), kept.end(), handle) == kept.end()) release(handle);
    }
}

ScriptValue ScriptObjects::copy_of(PyObject* value, int depth, std::size_t& budget, bool top) {
    // The fallback for anything not copied whole: a fresh owner-0 handle that lives until the
    // current call ends, unless the program keeps it.
    const auto as_object = [&] {
        const std::uint64_t handle = add(value, 0);
        call_handles_.push_back(handle);
        return ScriptValue::object(handle, type_of(value), PyCallable_Check(value) != 0);
    };
    // budget counts every value visited in the whole tree; once it reaches zero the rest become
    // handles. A list of 3 ints costs 4: one for the list, one for each item.
    if (budget == 0) return as_object();
    --budget;
    if (value == Py_None) return ScriptValue::none();
    if (PyBool_Check(value)) return ScriptValue::boolean(value == Py_True);
    if (PyLong_Check(value)) {
        // Its low 64 bits, as the engine reads any int.
        const auto bits = PyLong_AsUnsignedLongLongMask(value);
        PyErr_Clear();
        // A mask of the low 64 bits: 2**64 + 5 reads as 5, and -1 reads as all bits set, which the
        // cast turns back into -1.
        return marked(ScriptValue::integer(static_cast<std::int64_t>(bits)), value, PyLong_CheckExact(value));
    }
    if (PyFloat_Check(value))
        return marked(ScriptValue::real(PyFloat_AS_DOUBLE(value)), value, PyFloat_CheckExact(value));
    if (PyUnicode_Check(value))
        return marked(ScriptValue::str(py::to_str(value).value_or(std::string())), value,
                      PyUnicode_CheckExact(value));
    const bool list = PyList_Check(value);
    const bool tuple = PyTuple_Check(value);
    const bool dict = PyDict_Check(value);
    // Containers at the depth cap are handed over as objects instead of being copied further.
    if (!(list || tuple || dict) || depth >= kMaxDialogValueDepth) return as_object();
    std::vector<ScriptValue> items;
    if (dict) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        // Dict entries are flattened as key, value, key, value; to_python reads them back in
        // pairs.
        while (PyDict_Next(value, &position, &key, &item)) {
            items.push_back(copy_of(key, depth + 1, budget, false));
            items.push_back(copy_of(item, depth + 1, budget, false));
        }
    } else {
        // Read as the list is now, item by item: nothing here runs code that could change it.
        const Py_ssize_t size = list ? PyList_GET_SIZE(value) : PyTuple_GET_SIZE(value);
        // The reservation is capped at 1024; larger lists still grow the vector as needed.
        items.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(size, 1024)));
        for (Py_ssize_t i = 0; i < size; ++i)
            items.push_back(copy_of(list ? PyList_GET_ITEM(value, i) : PyTuple_GET_ITEM(value, i), depth + 1,
                                    budget, false));
    }
    ScriptValue copy = dict   ? ScriptValue::dict(std::move(items))
                       : list ? ScriptValue::list(std::move(items))
                              : ScriptValue::tuple(std::move(items));
    copy = marked(std::move(copy), value,
                  dict   ? PyDict_CheckExact(value)
                  : list ? PyList_CheckExact(value)
                         : PyTuple_CheckExact(value));
    // Only the outermost container also gets a handle, so the program can hand it back or ask
    // after it; nested copies have none.
    if (top) {
        copy.handle = add(value, 0);
        call_handles_.push_back(copy.handle);
    }
    return copy;
}

ScriptValue ScriptObjects::to_value(PyObject* value) {
    // Each top-level value gets a fresh budget, so every argument of a call can use the full
    // count.
    std::size_t budget = kMaxDialogValueCount;
    return value ? copy_of(value, 0, budget, true) : ScriptValue::none();
}

std::vector<ScriptValue> ScriptObjects::call_arguments(PyObject* const* args, std::size_t count) {
    std::vector<ScriptValue> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(to_value(args[i]));
    return values;
}

py::Ref ScriptObjects::to_python(const ScriptValue& value) {
    using Kind = ScriptValue::Kind;
    switch (value.kind) {
        case Kind::None:
            return py::none();
        case Kind::Bool:
            // A boolean is carried in int_value; any nonzero value reads as True.
            return py::make_bool(value.int_value != 0);
        case Kind::Int:
            return py::make_int(value.int_value);
        case Kind::Float:
            return py::make_float(value.float_value);
        case Kind::Str:
            return py::make_str(value.text);
        case Kind::Bytes:
            return py::Ref::steal(
                PyBytes_FromStringAndSize(value.text.data(), static_cast<Py_ssize_t>(value.text.size())));
        case Kind::List:
        case Kind::Tuple: {
            std::vector<py::Ref> items;
            items.reserve(value.items.size());
            for (const ScriptValue& item : value.items) {
                py::Ref converted = to_python(item);
                // One item that cannot be converted fails the whole container, which then comes
                // back empty.
                if (!converted) return {};
                items.push_back(std::move(converted));
            }
            return value.kind == Kind::List ? py::make_list(items) : py::make_tuple(items);
        }
        case Kind::Dict: {
            py::Ref dict = py::make_dict();
            // A trailing key with no value after it is ignored.
            for (std::size_t i = 0; dict && i + 1 < value.items.size(); i += 2) {
                py::Ref key = to_python(value.items[i]);
                py::Ref item = to_python(value.items[i + 1]);
                if (!key || !item) return {};
                // A key Python cannot hash drops its entry.
                if (!py::dict_set(dict, key, item)) py::clear_exception();
            }
            return dict;
        }
        case Kind::Object: {
            PyObject* held = object(value.handle);
            // A handle this side no longer holds turns into None rather than failing.
            return held ? py::Ref::borrow(held) : py::none();
        }
    }
    return py::none();
}

ScriptValue ScriptObjects::length(std::uint64_t handle) const {
    PyObject* value = object(handle);
    // Only exact lists and tuples report a length; subclasses, dicts, unknown handles and
    // everything else report 0.
    if (value && PyList_CheckExact(value)) return ScriptValue::integer(PyList_GET_SIZE(value));
    if (value && PyTuple_CheckExact(value)) return ScriptValue::integer(PyTuple_GET_SIZE(value));
    return ScriptValue::integer(0);
}

ScriptValue ScriptObjects::item(std::uint64_t handle, std::int64_t index) {
    const auto found = entries_.find(handle);
    if (found == entries_.end()) return ScriptValue::none();
    PyObject* value = found->second.object.get();
    const bool list = PyList_CheckExact(value);
    // Anything but an exact list or tuple, and any index outside 0..size-1, yields None.
    if (!list && !PyTuple_CheckExact(value)) return ScriptValue::none();
    const Py_ssize_t size = list ? PyList_GET_SIZE(value) : PyTuple_GET_SIZE(value);
    if (index < 0 || index >= size) return ScriptValue::none();
    PyObject* item = list ? PyList_GET_ITEM(value, index) : PyTuple_GET_ITEM(value, index);
    // An item of an item is filed under the same kept root, so releasing that root frees the whole
    // chain of items read from it.
    const std::uint64_t owner = found->second.owner != 0 ? found->second.owner : handle;
    return shape_of(item, add(item, owner));
}

ScriptValue ScriptObjects::shape(std::uint64_t handle) {
    PyObject* value = object(handle);
    return value ? shape_of(value, handle) : ScriptValue::none();
}

ScriptValue ScriptObjects::shape_of(PyObject* value, std::uint64_t handle) {
    // Scalars whole, containers without their items (asked for in turn).
    ScriptValue answer;
    if (value == Py_None || PyBool_Check(value) || PyLong_Check(value) || PyFloat_Check(value) ||
        PyUnicode_Check(value)) {
        // A scalar costs exactly one unit, so a budget of 1 copies it whole.
        std::size_t budget = 1;
        answer = copy_of(value, 0, budget, false);
    } else if (PyList_Check(value) || PyTuple_Check(value) || PyDict_Check(value)) {
        answer.kind = PyDict_Check(value)   ? ScriptValue::Kind::Dict
                      : PyList_Check(value) ? ScriptValue::Kind::List
                                            : ScriptValue::Kind::Tuple;
        // The kind alone is set; items are left empty for the program to ask for through item.
        answer = marked(std::move(answer), value,
                        PyList_CheckExact(value) || PyTuple_CheckExact(value) || PyDict_CheckExact(value));
    } else {
        answer = ScriptValue::object(handle, type_of(value), PyCallable_Check(value) != 0);
    }
    // The handle is attached even to a scalar, so the program can still refer to the value.
    answer.handle = handle;
    return answer;
}

void ScriptObjects::clear() {
    // Every held reference is dropped here, but next_ stays, so handles from the ended game never
    // name new values.
    entries_.clear();
    items_.clear();
    call_handles_.clear();
}

}  // namespace tamrel::script
