#include "engines/tamrel/script/server/python_dialog_bridge.h"

#include <utility>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"

namespace tamrel::script {

namespace {

// What one conversion may still make, and whether it takes tuples (only when the game's profile allows
// them).
struct Walk {
    std::size_t budget = kMaxDialogValueCount;
    bool tuples = false;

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
    if (py::is_exact_float(value)) {
        out = DialogValue::make_float(static_cast<float>(py::to_float(value).value_or(0.0)));
        return true;
    }
    if (py::is_exact_str(value)) {
        out = DialogValue::make_text(py::to_str(value).value_or(std::string()));
        return true;
    }
    const bool list = py::is_exact_list(value);
    const bool tuple = py::is_exact_tuple(value) && walk.tuples;
    const bool dict = py::is_exact_dict(value);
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

py::Ref dialog_value_to_python(const DialogValue& value) {
    return to_python(value, 0);
}

bool dialog_value_from_python(PyObject* value, DialogValue& out) {
    Walk walk;
    walk.tuples = script_value_format()[1] != 0;
    return value && from_python(value, out, 0, walk);
}

}  // namespace tamrel::script
