#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/server/script_server.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <map>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/boundary/script_memory_limit.h"
#include "engines/tamrel/script/channel/engine_functions.h"
#include "engines/tamrel/script/channel/script_ops.h"
#include "engines/tamrel/script/dialog/module_state.h"
#include "engines/tamrel/script/dialog/script_value_conversion.h"
#include "engines/tamrel/script/server/compile_check.h"
#include "engines/tamrel/script/server/game_exit.h"
#include "engines/tamrel/script/server/game_importer.h"
#include "engines/tamrel/script/server/open_files.h"
#include "engines/tamrel/script/server/python_dialog_bridge.h"
#include "platform/log.h"

namespace tamrel::script {

using channel::Message;
using channel::MessageKind;
using channel::RaisedError;
using channel::ScriptOp;
using channel::ScriptValue;
using velkoran::LogLevel;

namespace {

constexpr const char* kAbortText = "Goto aborted";
constexpr std::string_view kEngineModule = "engine";

std::uint32_t op_number(ScriptOp op) {
    return static_cast<std::uint32_t>(op);
}

Message reply(std::vector<ScriptValue> values) {
    Message message;
    message.kind = MessageKind::Reply;
    message.args = std::move(values);
    return message;
}

const ScriptValue& arg(const Message& message, std::size_t index) {
    static const ScriptValue none;
    return index < message.args.size() ? message.args[index] : none;
}

std::string text_arg(const Message& message, std::size_t index) {
    const ScriptValue& value = arg(message, index);
    return value.kind == ScriptValue::Kind::Str || value.kind == ScriptValue::Kind::Bytes ? value.text : "";
}

std::int64_t int_arg(const Message& message, std::size_t index) {
    const ScriptValue& value = arg(message, index);
    return value.kind == ScriptValue::Kind::Int || value.kind == ScriptValue::Kind::Bool ? value.int_value
                                                                                         : 0;
}

bool is_game_module_name(std::string_view name) {
    return name == "init" || name.starts_with("level");
}

bool loaded_from_script_file(const std::string& name) {
    const std::vector<std::string>& loaded = PythonHost::loaded_modules();
    return std::find(loaded.begin(), loaded.end(), name) != loaded.end();
}

}  // namespace

class ScriptServer::GameWork {
  public:
    explicit GameWork(ScriptServer& server) : server_(server) {
        if (server_.game_work_++ == 0) server_.release_queued();
    }
    ~GameWork() { --server_.game_work_; }
    GameWork(const GameWork&) = delete;
    GameWork& operator=(const GameWork&) = delete;

  private:
    ScriptServer& server_;
};

ScriptServer::ScriptServer(channel::ChannelPeer& peer) : peer_(peer) {
    handlers_.request = [this](const Message& request) { return on_request(request); };
    handlers_.notice = [this](const Message& notice) { return on_notice(notice); };
}

ScriptServer::~ScriptServer() = default;

bool ScriptServer::start() {
    return python_.start();
}

int ScriptServer::serve() {
    const channel::ChannelPeer::Status status = peer_.serve(handlers_, [this] { return ended_; });
    return status == channel::ChannelPeer::Status::Ok ? 0 : 1;
}

bool ScriptServer::on_notice(const Message& notice) {
    if (notice.op != op_number(ScriptOp::Release)) return false;
    for (const ScriptValue& handle : notice.args) {
        if (handle.kind == ScriptValue::Kind::Int)
            release_queue_.push_back(static_cast<std::uint64_t>(handle.int_value));
    }
    // Not let go of here, while no game code runs: what that lets go of may run a finalizer of the
    // game's, so it goes at the start of the next piece of game work.
    return true;
}

void ScriptServer::release_queued() {
    std::vector<std::uint64_t> queued;
    queued.swap(release_queue_);
    for (const std::uint64_t handle : queued)
        objects_.release(handle);
}

Message ScriptServer::on_request(const Message& request) {
    const auto op = static_cast<ScriptOp>(request.op);
    switch (op) {
        case ScriptOp::Begin:
            return begin(request);
        case ScriptOp::CompileCache: {
            if (!python_.initialized()) return reply({ScriptValue::list({})});
            const GameWork work(*this);
            const ScriptMemoryLimit::Scope game_text;
            std::vector<ScriptValue> trusted;
            for (const auto& [name, digest] : python_.compile_pyc_cache())
                trusted.push_back(ScriptValue::list({ScriptValue::str(name), ScriptValue::str(digest)}));
            return reply({ScriptValue::list(std::move(trusted))});
        }
        case ScriptOp::CheckCompile:
            return check_compile(request);
        case ScriptOp::Import:
            return import(request);
        case ScriptOp::SetCurrent: {
            PyObject* module = objects_.object(static_cast<std::uint64_t>(int_arg(request, 0)));
            if (module) current_module_ = py::Ref::borrow(module);
            return reply({});
        }
        case ScriptOp::Call:
            return call(request);
        case ScriptOp::HasCallable: {
            const std::string name = text_arg(request, 0);
            bool found = false;
            if (int_arg(request, 1) != 0) {
                const py::Ref value =
                    current_module_ ? py::namespace_get(current_module_.get(), name) : py::Ref();
                found = value && py::is_callable(value.get());
            } else {
                found = static_cast<bool>(lookup(name));
            }
            return reply({ScriptValue::boolean(found)});
        }
        case ScriptOp::LoadedModules: {
            std::vector<ScriptValue> names;
            for (const std::string& name : PythonHost::loaded_modules())
                names.push_back(ScriptValue::str(name));
            return reply({ScriptValue::list(std::move(names))});
        }
        case ScriptOp::CollectGlobals:
            return collect_globals();
        case ScriptOp::ApplyGlobals: {
            const GameWork work(*this);
            apply_globals(arg(request, 0));
            report_pending();
            return reply({});
        }
        case ScriptOp::Reload: {
            const GameWork work(*this);
            reload();
            report_pending();
            return reply({});
        }
        case ScriptOp::Inspect: {
            const auto handle = static_cast<std::uint64_t>(int_arg(request, 0));
            if (int_arg(request, 1) == 0) return reply({objects_.length(handle)});
            return reply({objects_.item(handle, int_arg(request, 2))});
        }
        case ScriptOp::Keep: {
            py::Ref value = objects_.to_python(arg(request, 0));
            const std::uint64_t handle = value ? objects_.keep(value.get()) : 0;
            py::clear_exception();
            return reply({handle ? objects_.shape(handle) : ScriptValue::none()});
        }
        case ScriptOp::ExecSource: {
            const GameWork work(*this);
            std::string error;
            const bool ok = python_.exec_string(text_arg(request, 0), &error);
            report_pending();
            return reply({ScriptValue::boolean(ok), ScriptValue::str(error)});
        }
        case ScriptOp::End: {
            const GameWork work(*this);
            close_files_left_open();
            ended_ = true;
            return reply({});
        }
        default: {
            Message error;
            error.kind = MessageKind::Error;
            error.args = {ScriptValue::str("unknown request")};
            return error;
        }
    }
}

Message ScriptServer::begin(const Message& request) {
    if (python_.initialized())
        return reply({ScriptValue::boolean(false), ScriptValue::str("a game runs already")});
    const std::string game_folder = text_arg(request, 0);
    const std::string scripts_dir = text_arg(request, 1);
    const bool cache = int_arg(request, 2) != 0;
    const std::uint64_t memory_mb = static_cast<std::uint64_t>(int_arg(request, 3));
    set_script_value_format({static_cast<std::uint8_t>(int_arg(request, 5) != 0),
                             static_cast<std::uint8_t>(int_arg(request, 4) != 0)});
    for (const ScriptValue& name : arg(request, 6).items) {
        if (name.is_exact(ScriptValue::Kind::Str)) PythonHost::allow_module(name.text);
    }
    std::map<std::string, std::string> trusted;
    for (const ScriptValue& entry : arg(request, 7).items) {
        if (entry.items.size() == 2 && entry.items[0].is(ScriptValue::Kind::Str) &&
            entry.items[1].is(ScriptValue::Kind::Str))
            trusted[entry.items[0].text] = entry.items[1].text;
    }
    GameImporter::set_trusted_compiled(std::move(trusted));
    if (memory_mb > 0) ScriptMemoryLimit::set_limit(memory_mb << 20);
    // No game code has run yet: the process confines itself before any does.
    const auto began = std::chrono::steady_clock::now();
    if (confine_) {
        const std::string failure = confine_(game_folder, scripts_dir, ScriptMemoryLimit::limit());
        if (!failure.empty()) return reply({ScriptValue::boolean(false), ScriptValue::str(failure)});
    }
    const auto confined = std::chrono::steady_clock::now();
    if (!python_.begin_game(scripts_dir, cache, game_folder))
        return reply({ScriptValue::boolean(false), ScriptValue::str("the interpreter could not be set up")});
    if (!register_engine_module())
        return reply({ScriptValue::boolean(false), ScriptValue::str("the engine module could not be made")});
    using std::chrono::duration;
    velkoran::log(LogLevel::Debug, "ScriptProcess: confined in %.1f ms, its game begun in %.1f ms",
                  duration<double, std::milli>(confined - began).count(),
                  duration<double, std::milli>(std::chrono::steady_clock::now() - confined).count());
    return reply({ScriptValue::boolean(true), ScriptValue::str("")});
}

bool ScriptServer::register_engine_module() {
    PythonHost::allow_module(kEngineModule);
    py::Ref module = py::replace_module(kEngineModule);
    if (!module) return false;
    for (std::size_t i = 0; i < channel::kEngineFunctionCount; ++i) {
        const auto function = [this, i](const py::Args& args) { return engine_call(i, args); };
        if (!py::add_function(module.get(), channel::kEngineFunctions[i], function)) return false;
    }
    return true;
}

py::Ref ScriptServer::engine_call(std::size_t function, const py::Args& args) {
    // Outside the game's work (a finalizer run while the program asks after a value) the engine answers
    // nothing: the program is not waiting for game code then.
    if (game_work_ == 0) return {};
    const std::size_t mark = objects_.begin_call();
    std::vector<ScriptValue> values;
    values.reserve(args.size() + 1);
    values.push_back(ScriptValue::integer(static_cast<std::int64_t>(function)));
    for (std::size_t i = 0; i < args.size(); ++i)
        values.push_back(objects_.to_value(args[i]));
    const channel::ChannelPeer::Result result =
        peer_.call(op_number(ScriptOp::EngineCall), std::move(values), handlers_);
    if (result.status == channel::ChannelPeer::Status::Ok) {
        py::Ref answer = objects_.to_python(arg(result.reply, 0));
        std::vector<std::uint64_t> kept;
        for (const ScriptValue& handle : arg(result.reply, 1).items) {
            if (handle.kind == ScriptValue::Kind::Int)
                kept.push_back(static_cast<std::uint64_t>(handle.int_value));
        }
        objects_.end_call(mark, kept);
        return answer;
    }
    objects_.end_call(mark, {});
    if (result.status != channel::ChannelPeer::Status::Error) {
        // The program is gone: so is the game.
        ::_exit(0);
    }
    const std::string text = text_arg(result.reply, 1);
    switch (static_cast<RaisedError>(int_arg(result.reply, 0))) {
        case RaisedError::Type:
            py::raise_type_error(text);
            break;
        case RaisedError::Memory:
            py::raise_memory_error(text);
            break;
        case RaisedError::Value:
            py::raise_value_error(text);
            break;
        case RaisedError::Abort:
            abort_reported_ = true;
            py::raise_runtime_error(kAbortText);
            break;
        case RaisedError::Runtime:
        default:
            py::raise_runtime_error(text);
            break;
    }
    return {};
}

py::Ref ScriptServer::lookup(std::string_view name) const {
    for (const py::Ref* module : {&current_module_, &init_module_}) {
        if (!*module) continue;
        py::Ref value = py::namespace_get(module->get(), name);
        if (!value) continue;
        // Bound but not callable: it hides a function of that name further on.
        return py::is_callable(value.get()) ? value : py::Ref();
    }
    return {};
}

void ScriptServer::take_call_error() {
    // The exception that ended an aborted walk is the player's click, not a fault of the script. It is
    // told from any other by what it is, not by its place among the errors of this piece of work.
    if (abort_reported_ && py::runtime_error_pending(kAbortText)) {
        py::clear_exception();
        abort_reported_ = false;
        return;
    }
    if (GameExit::take_pending_exception()) return;
    const std::optional<std::string> text = py::take_exception_text();
    if (text) peer_.notify(op_number(ScriptOp::ScriptError), {ScriptValue::str(*text)});
}

void ScriptServer::report_pending() {
    if (const std::optional<std::string> ended = GameExit::take())
        peer_.notify(op_number(ScriptOp::GameExit), {ScriptValue::str(*ended)});
}

Message ScriptServer::call(const Message& request) {
    if (!python_.initialized()) return reply({});
    const GameWork work(*this);
    const std::string name = text_arg(request, 0);
    const std::int64_t wanted = int_arg(request, 2);
    py::Ref function = lookup(name);
    if (!function) return reply({});
    std::vector<py::Ref> values;
    for (const ScriptValue& value : arg(request, 1).items) {
        py::Ref converted = objects_.to_python(value);
        values.push_back(converted ? std::move(converted) : py::none());
    }
    py::Ref result;
    {
        const ScriptMemoryLimit::Scope game_code;
        result = py::call(function.get(), values);
    }
    ScriptValue answer;
    if (!result) {
        take_call_error();
    } else if (wanted == 1 && py::is_str(result.get())) {
        answer = ScriptValue::str(py::to_str(result.get()).value_or(""));
    } else if (wanted == 2 && !py::is_none(result.get())) {
        const std::uint64_t handle = objects_.keep(result.get());
        answer = objects_.to_value(result.get());
        // The copy's handles were the call's; the kept one stands for it.
        objects_.end_call(objects_.begin_call(), {});
        answer.handle = handle;
    }
    // The walk's abort holds for this piece of work only: a script that caught it must not hide a later
    // error of its own.
    abort_reported_ = false;
    report_pending();
    return reply({std::move(answer)});
}

Message ScriptServer::import(const Message& request) {
    const std::string name = text_arg(request, 0);
    const GameWork work(*this);
    std::string error;
    const bool imported = python_.import_module(name, &error);
    report_pending();
    if (!imported) return reply({ScriptValue::integer(error.empty() ? 1 : 2), ScriptValue::str(error)});
    py::Ref module = py::get_module(name);
    if (!module) return reply({ScriptValue::integer(1), ScriptValue::str("")});
    // A module the game took out of sys.modules and imported anew is another module, with a handle of
    // its own; one the program let go of is kept again.
    std::uint64_t& handle = module_handles_[name];
    if (handle == 0 || objects_.object(handle) != module.get()) handle = objects_.keep(module.get());
    current_module_ = module;
    if (name == "init") init_module_ = module;
    return reply({ScriptValue::integer(0), ScriptValue::str(""),
                  ScriptValue::integer(static_cast<std::int64_t>(handle))});
}

Message ScriptServer::check_compile(const Message& request) {
    const GameWork work(*this);
    const std::uint64_t refused = ScriptMemoryLimit::refusals();
    CompileCheck outcome;
    {
        const ScriptMemoryLimit::Scope game_text;
        outcome = CompileCheck::run(text_arg(request, 0), text_arg(request, 1));
    }
    const bool reached_limit = ScriptMemoryLimit::refusals() != refused;
    return reply({ScriptValue::integer(static_cast<std::int64_t>(outcome.verdict)),
                  ScriptValue::integer(outcome.line), ScriptValue::integer(outcome.column),
                  ScriptValue::str(outcome.message), ScriptValue::boolean(reached_limit),
                  ScriptValue::integer(static_cast<std::int64_t>(ScriptMemoryLimit::limit() >> 20))});
}

Message ScriptServer::collect_globals() {
    ModuleStateList list;
    if (python_.initialized()) {
        const bool floats = script_value_format()[0] != 0;
        for (const std::string& name : PythonHost::loaded_modules()) {
            if (!is_saved_module_name(name)) continue;
            py::Ref module = py::get_module(name);
            if (!module) continue;
            SavedModule& entry = list.modules.emplace_back(SavedModule{name, {}});
            for (const auto& [key, value] : py::namespace_items(module.get())) {
                if (!is_saved_global_name(key) || py::is_callable(value.get())) continue;
                DialogValue converted;
                if (!dialog_value_from_python(value.get(), converted)) continue;
                // No tag of its own there: written under the text's tag it would not read back.
                if (converted.kind == DialogValue::Kind::Float && !floats) continue;
                entry.globals.push_back({key, std::move(converted)});
            }
        }
    }
    return reply({to_script_value(list)});
}

void ScriptServer::apply_globals(const ScriptValue& value) {
    const std::optional<ModuleStateList> list = module_state_from_script_value(value);
    if (!list || !python_.initialized()) return;
    for (const SavedModule& module : list->modules) {
        const std::string module_name = printable_saved_text(module.name);
        if (!is_saved_module_name(module.name)) {
            velkoran::log(LogLevel::Warning,
                          "PythonScriptHost::load_modules: module '%s' holds no saved globals; skipped",
                          module_name.c_str());
            continue;
        }
        std::string error;
        if (!python_.import_module(module.name, &error)) {
            velkoran::log(LogLevel::Error, "PythonScriptHost::load_modules: import '%s' failed: %s",
                          module_name.c_str(), error.c_str());
            continue;
        }
        // A name the importer resolved to anything but the game's own script files.
        if (!loaded_from_script_file(module.name)) {
            velkoran::log(LogLevel::Warning,
                          "PythonScriptHost::load_modules: '%s' is not a game module; skipped",
                          module_name.c_str());
            continue;
        }
        py::Ref target = py::get_module(module.name);
        if (!target) continue;
        for (const SavedGlobal& global : module.globals) {
            if (!is_saved_global_name(global.name)) {
                velkoran::log(
                    LogLevel::Warning,
                    "PythonScriptHost::load_modules: global '%s' of '%s' is not a saved name; skipped",
                    printable_saved_text(global.name).c_str(), module_name.c_str());
                continue;
            }
            py::Ref converted = dialog_value_to_python(global.value);
            if (!converted || !py::namespace_set(target.get(), global.name, converted)) py::clear_exception();
        }
    }
}

void ScriptServer::reload() {
    if (!python_.initialized()) return;
    // A reload may import more modules, which lengthens the list.
    const std::vector<std::string> names = PythonHost::loaded_modules();
    for (const std::string& name : names) {
        if (!is_game_module_name(name)) continue;
        py::Ref module = py::get_module(name);
        if (!module) continue;
        std::string error;
        const ScriptMemoryLimit::Scope game_code;
        if (!py::reload_module(module, &error)) {
            velkoran::log(LogLevel::Error, "PythonScriptHost::reload_game_modules: reload '%s' failed:\n%s",
                          name.c_str(), error.c_str());
        }
    }
}

}  // namespace tamrel::script
