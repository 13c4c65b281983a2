#include "engines/tamrel/script/host/python_dialog_script_host.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "engines/tamrel/script/dialog/dialog_script.h"
#include "engines/tamrel/script/dialog/python_dialog_bridge.h"
#include "engines/tamrel/script/host/python_script_host.h"

namespace tamrel::script {

namespace {

std::int32_t low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace

PythonDialogScriptHost::~PythonDialogScriptHost() {
    py::LockScope lock;
    kept_.reset();
}

std::optional<DialogCallResult> PythonDialogScriptHost::call_dialog(std::string_view name,
                                                                    DialogValueRef arguments,
                                                                    DialogValueRef extra) {
    PyObject* first = PythonDialogBackend::value_of(arguments);
    PyObject* second = PythonDialogBackend::value_of(extra);
    if (!first) return std::nullopt;
    std::shared_ptr<LiveAnchor> answer = host_.call_python_object(name, first, second);
    if (!answer) return std::nullopt;
    PyObject* result = answer->value.get();
    if (!py::is_exact_list(result) || py::sequence_size(result) < 2) return std::nullopt;
    PyObject* list = py::borrowed_item(result, 0);
    PyObject* start = py::borrowed_item(result, 1);
    if (!py::is_exact_list(list) || !py::is_exact_int(start)) return std::nullopt;
    kept_ = std::move(answer);
    return DialogCallResult{PythonDialogBackend::ref(list), low32(py::to_int(start).value_or(0))};
}

std::string PythonDialogScriptHost::base_search(std::string_view name) {
    return host_.call_python_string("BaseSearch", name);
}

void PythonDialogScriptHost::call(std::string_view name) {
    if (name.empty()) {
        host_.resume_script();
    } else {
        host_.call_python(name, 0, 0);
    }
}

void start_dialog_scripting(PythonScriptHost& host, std::unique_ptr<PythonDialogScriptHost>& owned,
                            const std::function<void(DialogScriptHost*)>& give_to_scene) {
    auto dialogs = std::make_unique<PythonDialogScriptHost>(host);
    if (give_to_scene) give_to_scene(dialogs.get());
    owned = std::move(dialogs);
    install_dialog_load_hook();
}

void stop_dialog_scripting() {
    set_live_hook_enabled(false);
    DialogScript::set_load_hook({});
}

}  // namespace tamrel::script
