// Script arguments turned into engine values: exact types only (a bool is no int, a tuple no list).
#include <utility>

#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/bindings/engine_module.h"

namespace tamrel::bindings {

namespace {

namespace py = script::py;

// `lists` counts the lists this value sits in; a list may open only while fewer than the limit are
// open, which also ends a list that holds itself.
bool convert_value(PyObject* value, DialogValue& out, int lists) {
    if (py::is_exact_int(value)) {
        out = DialogValue::make_int(detail::int_arg(value));
        return true;
    }
    if (py::is_exact_str(value)) {
        out = DialogValue::make_text(detail::str_arg(value));
        return true;
    }
    if (!py::is_exact_list(value) || lists >= kMaxDialogValueDepth) return false;
    const std::vector<py::Ref> elements = py::sequence_items(value);
    std::vector<DialogValue> items(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!convert_value(elements[i].get(), items[i], lists + 1)) return false;
    }
    out = DialogValue::make_list(std::move(items));
    return true;
}

}  // namespace

bool EngineModule::to_dialog_value(PyObject* value, DialogValue& target) {
    DialogValue converted;
    if (!value || !convert_value(value, converted, 0)) return false;
    target = std::move(converted);
    return true;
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
