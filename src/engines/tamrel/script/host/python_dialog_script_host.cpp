/*
 * Answers the dialog layer's calls by calling the game's Python functions through the script host.
 * call_dialog accepts an answer only in the expected shape, then keeps its remote object alive so
 * that the list reference it returns stays valid. start_dialog_scripting and stop_dialog_scripting
 * set and clear the save-load hook that gives loaded dialog scripts live copies.
 */
#include "engines/tamrel/script/host/python_dialog_script_host.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "engines/tamrel/script/dialog/dialog_script.h"
#include "engines/tamrel/script/host/python_script_host.h"

namespace tamrel::script {

namespace {

using channel::ScriptValue;
using Kind = ScriptValue::Kind;

// Going through unsigned types keeps the wrap defined: 0x100000005 gives 5, and 0x80000000 gives
// -2147483648.
std::int32_t low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace

std::optional<DialogCallResult> PythonDialogScriptHost::call_dialog(std::string_view name,
                                                                    DialogValueRef arguments,
                                                                    DialogValueRef extra) {
    if (!arguments.complete()) return std::nullopt;
    ScriptValue result;
    std::shared_ptr<RemoteObject> answer = host_.call_python_object(name, arguments, extra, &result);
    if (!answer) return std::nullopt;
    if (!result.is_exact(Kind::List) || result.items.size() < 2) return std::nullopt;
    if (!result.items[0].is_exact(Kind::List) || !result.items[1].is_exact(Kind::Int)) return std::nullopt;
    RemoteValues& values = host_.values();
    const DialogValueRef list = values.ref(*answer).item(0);
    if (!list.complete()) return std::nullopt;
    // This is replaced only after every check has passed, so a rejected answer leaves the earlier
    // kept object alive.
    kept_ = std::move(answer);
    return DialogCallResult{list, low32(result.items[1].int_value)};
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
    // The scene takes the new host before owned drops the old one.
    if (give_to_scene) give_to_scene(dialogs.get());
    owned = std::move(dialogs);
    // The hook holds host by reference, so stop_dialog_scripting must clear it before host goes.
    DialogScript::set_load_hook([&host](DialogScript& script) {
        if (host.is_initialized()) host.values().restore_live_copy(script);
    });
}

void stop_dialog_scripting() {
    DialogScript::set_load_hook({});
}

}  // namespace tamrel::script
