// Script arguments turned into engine values: exact types only (a bool is no int, a tuple no list).
#include <utility>

#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/script/dialog/python_dialog_bridge.h"

namespace tamrel::bindings {

namespace py = script::py;

bool EngineModule::to_dialog_value(PyObject* value, DialogValue& target) {
    // The same converter makes the cue scripts of AddAnim and Connect.
    return script::dialog_value_from_argument(value, target);
}

bool EngineModule::to_int_list(PyObject* value, std::vector<std::int32_t>& target) {
    if (!py::is_exact_list(value)) return false;
    const std::vector<py::Ref> elements = py::sequence_items(value);
    target.clear();
    target.reserve(elements.size());
    for (const py::Ref& element : elements) {
        if (!py::is_exact_int(element.get())) return false;
        target.push_back(detail::low32(detail::int_arg(element.get())));
    }
    return true;
}

bool EngineModule::to_eight_int_lists(PyObject* value, std::vector<std::vector<std::int32_t>>& target) {
    if (!py::is_exact_list(value)) return false;
    const std::vector<py::Ref> rows = py::sequence_items(value);
    if (rows.size() != 8) return false;
    target.resize(8);
    for (std::vector<std::int32_t>& row : target)
        row.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!to_int_list(rows[i].get(), target[i])) return false;
    }
    return true;
}

bool EngineModule::to_string_lists(PyObject* value, std::vector<std::vector<std::string>>& target) {
    if (!py::is_exact_list(value)) return false;
    const std::vector<py::Ref> rows = py::sequence_items(value);
    target.clear();
    target.reserve(rows.size());
    for (const py::Ref& row : rows) {
        if (!py::is_exact_list(row.get())) return false;
        std::vector<std::string> texts;
        for (const py::Ref& item : py::sequence_items(row.get())) {
            if (!py::is_exact_str(item.get())) return false;
            texts.push_back(detail::str_arg(item.get()));
        }
        target.push_back(std::move(texts));
    }
    return true;
}

}  // namespace tamrel::bindings
