/*
 * Converts between DialogValue and Python objects by giving the shared walks,
 * make_from_dialog_value and read_dialog_value, one policy type for each direction. PythonMaker
 * builds new references on the way into Python. PythonReader sorts borrowed objects by type and
 * reads them on the way back. Whether tuples are read is set on each call from the running game's
 * script value format.
 */
#include "engines/tamrel/script/server/python_dialog_bridge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/dialog/dialog_value_walk.h"

namespace tamrel::script {

namespace {

// The interpreter's objects as the walk over a DialogValue makes them.
struct PythonMaker {
    using Value = py::Ref;

    static py::Ref integer(std::int64_t value) { return py::make_int(value); }
    static py::Ref real(double value) { return py::make_float(value); }
    static py::Ref text(const std::string& value) { return py::make_str(value); }
    // The walk's tuple flag picks the Python type; the items it has already made go to make_tuple
    // or make_list.
    static py::Ref sequence(bool tuple, std::vector<py::Ref> items) {
        return tuple ? py::make_tuple(items) : py::make_list(items);
    }
    static py::Ref dict(std::vector<std::pair<py::Ref, py::Ref>> entries) {
        py::Ref dict = py::make_dict();
        if (!dict) return {};
        // Entries are set in order, so with two equal keys the later one overwrites the earlier.
        for (const auto& [key, item] : entries) {
            // A key Python cannot hash (a list, say) drops its entry.
            if (!py::dict_set(dict, key, item)) py::clear_exception();
        }
        return dict;
    }
    // The walk asks this after each value: an empty Ref means the interpreter could not make it.
    static bool made(const py::Ref& value) { return static_cast<bool>(value); }
};

// The interpreter's objects as the walk into a DialogValue reads them, by exact type; tuples only when
// the game's profile allows them.
struct PythonReader {
    using Value = PyObject*;
    // Off by default; dialog_value_from_python sets it for each call.
    bool tuples = false;

    // No match gives nullopt, which fails the walk; with tuples off, a tuple reaches no check and
    // fails too.
    std::optional<DialogValue::Kind> kind(PyObject* value) const {
        if (py::is_exact_int(value)) return DialogValue::Kind::Int;
        if (py::is_exact_float(value)) return DialogValue::Kind::Float;
        if (py::is_exact_str(value)) return DialogValue::Kind::Text;
        if (py::is_exact_list(value)) return DialogValue::Kind::List;
        if (tuples && py::is_exact_tuple(value)) return DialogValue::Kind::Tuple;
        if (py::is_exact_dict(value)) return DialogValue::Kind::Dict;
        return std::nullopt;
    }
    // A conversion that gives nothing reads as 0, 0.0 or an empty string instead of failing the
    // walk.
    static std::int64_t integer(PyObject* value) { return py::to_int(value).value_or(0); }
    static double real(PyObject* value) { return py::to_float(value).value_or(0.0); }
    static std::string text(PyObject* value) { return py::to_str(value).value_or(std::string()); }
    template <typename Each>
    static bool each_item(PyObject* value, Each&& each) {
        // The first item the callback refuses stops the loop and fails the whole container.
        for (const py::Ref& item : py::sequence_items(value)) {
            if (!each(item.get())) return false;
        }
        return true;
    }
    template <typename Each>
    static bool each_entry(PyObject* value, Each&& each) {
        for (const auto& [key, item] : py::dict_items(value)) {
            if (!each(key.get(), item.get())) return false;
        }
        return true;
    }
};

}  // namespace

py::Ref dialog_value_to_python(const DialogValue& value) {
    PythonMaker maker;
    return make_from_dialog_value(value, maker);
}

bool dialog_value_from_python(PyObject* value, DialogValue& out) {
    PythonReader reader;
    // A nonzero second byte of the format turns tuple reading on.
    reader.tuples = script_value_format()[1] != 0;
    // A null value fails at once, before any walk.
    return value && read_dialog_value(value, out, reader);
}

}  // namespace tamrel::script
