/*
 * Serves the program's requests for one game in the script process: begin a game, import modules,
 * call script functions, check and compile sources, inspect and keep values, save and restore
 * globals, reload, run source, end. Requests come through a ChannelPeer and are dispatched by
 * on_request; game code calls back into the program through the engine module's functions, which
 * send an EngineCall with the same handlers, so the program's requests can be served while a call
 * is in progress. GameWork counts nested pieces of game work, and release notices are queued and
 * applied only when the outermost piece starts. Errors raised in game code and game exits are sent
 * to the program as notices, not as replies.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/server/script_server.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <map>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/boundary/script_memory_limit.h"
#include "engines/tamrel/script/channel/engine_functions.h"
#include "engines/tamrel/script/channel/notice_text.h"
#include "engines/tamrel/script/channel/script_messages.h"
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

// The module name game code imports to reach the engine; begin makes it importable and fills it
// with the engine functions.
constexpr std::string_view kEngineModule = "engine";

// What the program asked, read by its definition: a request that is not one is refused with the reason.
template <typename Request>
std::optional<Request> read_request(const Message& request, Message& refusal) {
    std::string why;
    std::optional<Request> read = channel::read_message<Request>(request, &why);
    // The refusal carries the request's op so the program can match it to what it asked.
    if (!read) refusal = channel::to_message(channel::Refused{why}, request.op);
    return read;
}

bool is_game_module_name(std::string_view name) {
    // Matches "init" and any name beginning with "level", such as "level2" or "levels.town"; only
    // reload uses it.
    return name == "init" || name.starts_with("level");
}

// True only for names PythonHost recorded as read from script files.
bool loaded_from_script_file(const std::string& name) {
    const std::vector<std::string>& loaded = PythonHost::loaded_modules();
    return std::find(loaded.begin(), loaded.end(), name) != loaded.end();
}

}  // namespace

// Scoped marker for a piece of game work; engine_call answers only while at least one is alive.
class ScriptServer::GameWork {
  public:
    explicit GameWork(ScriptServer& server) : server_(server) {
        // The old count is compared, so queued releases run only when work begins from none; a
        // request served during an engine call (count already above 0) does not release handles
        // mid-call.
        if (server_.game_work_++ == 0) server_.release_queued();
    }
    ~GameWork() { --server_.game_work_; }
    GameWork(const GameWork&) = delete;
    GameWork& operator=(const GameWork&) = delete;

  private:
    ScriptServer& server_;
};

ScriptServer::ScriptServer(channel::ChannelPeer& peer) : peer_(peer) {
    // Both handlers are also passed to peer_.call in engine_call, so requests and notices arriving
    // during an engine call go through the same code.
    handlers_.request = [this](const Message& request) { return on_request(request); };
    handlers_.notice = [this](const Message& notice) { return on_notice(notice); };
}

ScriptServer::~ScriptServer() = default;

bool ScriptServer::start() {
    return python_.start();
}

int ScriptServer::serve() {
    // Serves until an End request sets ended_; any other ending status makes the exit code 1.
    const channel::ChannelPeer::Status status = peer_.serve(handlers_, [this] { return ended_; });
    return status == channel::ChannelPeer::Status::Ok ? 0 : 1;
}

bool ScriptServer::on_notice(const Message& notice) {
    const std::optional<channel::Release> release = channel::read_message<channel::Release>(notice);
    // A notice that is not a Release is not handled.
    if (!release) return false;
    release_queue_.insert(release_queue_.end(), release->handles.begin(), release->handles.end());
    // Not let go of here, while no game code runs: what that lets go of may run a finalizer of the
    // game's, so it goes at the start of the next piece of game work.
    return true;
}

void ScriptServer::release_queued() {
    std::vector<std::uint64_t> queued;
    // Swapped out first: a finalizer run by a release may call the engine, and notices arriving
    // then go to the fresh queue instead of the one being walked.
    queued.swap(release_queue_);
    for (const std::uint64_t handle : queued)
        objects_.release(handle);
}

Message ScriptServer::on_request(const Message& request) {
    Message refusal;
    switch (static_cast<ScriptOp>(request.op)) {
        case ScriptOp::Begin:
            return begin(request);
        case ScriptOp::CompileCache: {
            const auto wanted = read_request<channel::CompileCache>(request, refusal);
            if (!wanted) return refusal;
            channel::CompileCacheReply reply;
            // Before a game has begun, the reply is empty.
            if (!python_.initialized()) return channel::to_message(reply);
            const GameWork work(*this);
            // Compilation runs inside a ScriptMemoryLimit scope, like game text.
            const ScriptMemoryLimit::Scope game_text;
            std::vector<GameImporter::MadeFile> made;
            // The compiled files are collected only when the program asked to have them handed
            // over.
            for (const auto& [name, digest] : python_.compile_pyc_cache(wanted->hand_over ? &made : nullptr))
                reply.trusted.push_back({name, digest});
            for (GameImporter::MadeFile& file : made)
                reply.made.push_back(
                    {std::move(file.name), {std::string(file.bytes.begin(), file.bytes.end())}});
            return channel::to_message(reply);
        }
        case ScriptOp::CheckCompile: {
            const auto check = read_request<channel::CheckCompile>(request, refusal);
            return check ? check_compile(*check) : refusal;
        }
        case ScriptOp::Import: {
            const auto wanted = read_request<channel::Import>(request, refusal);
            return wanted ? import(wanted->module) : refusal;
        }
        case ScriptOp::SetCurrent: {
            const auto current = read_request<channel::SetCurrent>(request, refusal);
            if (!current) return refusal;
            PyObject* module = objects_.object(current->module);
            // An unknown handle leaves the current module as it was; the reply is the same either
            // way.
            if (module) current_module_ = py::Ref::borrow(module);
            return channel::to_message(channel::SetCurrentReply{});
        }
        case ScriptOp::Call: {
            const auto wanted = read_request<channel::Call>(request, refusal);
            return wanted ? call(*wanted) : refusal;
        }
        case ScriptOp::HasCallable: {
            const auto asked = read_request<channel::HasCallable>(request, refusal);
            if (!asked) return refusal;
            bool found = false;
            // own_module_only asks about the current module alone; otherwise lookup also falls
            // back to init.
            if (asked->own_module_only) {
                const py::Ref value =
                    current_module_ ? py::namespace_get(current_module_.get(), asked->name) : py::Ref();
                found = value && py::is_callable(value.get());
            } else {
                found = static_cast<bool>(lookup(asked->name));
            }
            return channel::to_message(channel::HasCallableReply{found});
        }
        case ScriptOp::LoadedModules:
            if (!read_request<channel::LoadedModules>(request, refusal)) return refusal;
            return channel::to_message(channel::LoadedModulesReply{PythonHost::loaded_modules()});
        case ScriptOp::CollectGlobals:
            if (!read_request<channel::CollectGlobals>(request, refusal)) return refusal;
            return channel::to_message(channel::CollectGlobalsReply{collect_globals()});
        case ScriptOp::ApplyGlobals: {
            const auto globals = read_request<channel::ApplyGlobals>(request, refusal);
            if (!globals) return refusal;
            const GameWork work(*this);
            apply_globals(globals->globals);
            report_pending();
            return channel::to_message(channel::ApplyGlobalsReply{});
        }
        case ScriptOp::Reload: {
            if (!read_request<channel::Reload>(request, refusal)) return refusal;
            const GameWork work(*this);
            reload();
            report_pending();
            return channel::to_message(channel::ReloadReply{});
        }
        case ScriptOp::Inspect: {
            const auto inspect = read_request<channel::Inspect>(request, refusal);
            if (!inspect) return refusal;
            // Any other value of what asks for an item at index.
            if (inspect->what == channel::Inspect::kLength)
                return channel::to_message(channel::InspectReply{objects_.length(inspect->handle)});
            return channel::to_message(channel::InspectReply{objects_.item(inspect->handle, inspect->index)});
        }
        case ScriptOp::Keep: {
            const auto keep = read_request<channel::Keep>(request, refusal);
            if (!keep) return refusal;
            py::Ref value = objects_.to_python(keep->value);
            // A value that could not be converted gives handle 0 and a None reply; the exception
            // the conversion may have left is cleared.
            const std::uint64_t handle = value ? objects_.keep(value.get()) : 0;
            py::clear_exception();
            return channel::to_message(
                channel::KeepReply{handle ? objects_.shape(handle) : ScriptValue::none()});
        }
        case ScriptOp::ExecSource: {
            const auto source = read_request<channel::ExecSource>(request, refusal);
            if (!source) return refusal;
            const GameWork work(*this);
            std::string error;
            const bool ok = python_.exec_string(source->source, &error);
            report_pending();
            return channel::to_message(channel::ExecSourceReply{ok, error});
        }
        case ScriptOp::End: {
            if (!read_request<channel::End>(request, refusal)) return refusal;
            const GameWork work(*this);
            // Files the game left open are closed before ended_ stops serve.
            close_files_left_open();
            ended_ = true;
            return channel::to_message(channel::EndReply{});
        }
        default:
            // Unknown ops are refused, never dropped, so the program always gets an answer.
            return channel::to_message(channel::Refused{"unknown request"}, request.op);
    }
}

Message ScriptServer::begin(const Message& request) {
    channel::BeginReply reply;
    reply.protocol = channel::protocol_version();
    // The version first, where every build reads it: a program of another build is refused by name.
    const ScriptValue none;
    const ScriptValue& theirs = request.args.empty() ? none : request.args.front();
    // The version is checked before the full read, since another build's Begin may not match this
    // one's layout. Example: a program speaking 5 to a process speaking 6 is told "it speaks
    // version 5 of the channel, this process 6".
    if (!channel::message_detail::plain(theirs, ScriptValue::Kind::Int) ||
        theirs.int_value != reply.protocol) {
        reply.error = "the program is of another build: it speaks " +
                      (theirs.kind == ScriptValue::Kind::Int ? "version " + std::to_string(theirs.int_value)
                                                             : std::string("another version")) +
                      " of the channel, this process " + std::to_string(reply.protocol);
        return channel::to_message(reply);
    }
    std::string why;
    const std::optional<channel::Begin> game = channel::read_message<channel::Begin>(request, &why);
    if (!game) {
        reply.error = why;
        return channel::to_message(reply);
    }
    // One game per process: a second Begin is refused once the interpreter is set up.
    if (python_.initialized()) {
        reply.error = "a game runs already";
        return channel::to_message(reply);
    }
    // Byte 0 holds the floats flag and byte 1 the tuples flag; collect_globals reads them back in
    // the same order.
    set_script_value_format({static_cast<std::uint8_t>(game->floats_in_saves ? 1 : 0),
                             static_cast<std::uint8_t>(game->tuples_in_saves ? 1 : 0)});
    for (const std::string& name : game->modules)
        PythonHost::allow_module(name);
    std::map<std::string, std::string> trusted;
    // A later entry with the same name overwrites an earlier one.
    for (const channel::CompiledFile& file : game->trusted_compiled)
        trusted[file.name] = file.sha256;
    GameImporter::set_trusted_compiled(std::move(trusted));
    if (game->memory_limit_mb > 0)
        ScriptMemoryLimit::set_limit(static_cast<std::uint64_t>(game->memory_limit_mb) << 20);
    // No game code has run yet: the process confines itself before any does.
    const auto began = std::chrono::steady_clock::now();
    if (confine_) {
        // confine_ is optional; it gets the memory limit as set just above.
        const std::string failure =
            confine_(game->game_folder.data, game->scripts_folder.data, ScriptMemoryLimit::limit());
        if (!failure.empty()) {
            reply.error = failure;
            return channel::to_message(reply);
        }
    }
    // The folder it is confined to is the one the program holds: the path may have come to name another
    // since the program looked.
    if (game->game_folder_device != 0 || game->game_folder_inode != 0) {
        struct stat status {};
        if (::stat(game->game_folder.data.c_str(), &status) != 0 ||
            static_cast<std::int64_t>(status.st_dev) != game->game_folder_device ||
            static_cast<std::int64_t>(status.st_ino) != game->game_folder_inode) {
            reply.error = "its game folder is not the one the game started from: its path names another now";
            return channel::to_message(reply);
        }
    }
    const auto confined = std::chrono::steady_clock::now();
    // The interpreter's game state is set up only after confinement and the folder check pass.
    if (!python_.begin_game(game->scripts_folder.data, game->compiled_cache, game->game_folder.data)) {
        reply.error = "the interpreter could not be set up";
        return channel::to_message(reply);
    }
    // The engine module is made after begin_game, in the state that game just set up.
    if (!register_engine_module()) {
        reply.error = "the engine module could not be made";
        return channel::to_message(reply);
    }
    using std::chrono::duration;
    velkoran::log(LogLevel::Debug, "ScriptProcess: confined in %.1f ms, its game begun in %.1f ms",
                  duration<double, std::milli>(confined - began).count(),
                  duration<double, std::milli>(std::chrono::steady_clock::now() - confined).count());
    reply.ok = true;
    return channel::to_message(reply);
}

bool ScriptServer::register_engine_module() {
    // Allowed before it exists, so game code may import it once made.
    PythonHost::allow_module(kEngineModule);
    py::Ref module = py::replace_module(kEngineModule);
    if (!module) return false;
    for (std::size_t i = 0; i < channel::kEngineFunctionCount; ++i) {
        // Each function captures its index, which is what EngineCall carries as the function's
        // identity on the program's side.
        const auto function = [this, i](const py::Args& args) { return engine_call(i, args); };
        if (!py::add_function(module.get(), channel::kEngineFunctions[i], function)) return false;
    }
    return true;
}

py::Ref ScriptServer::engine_call(std::size_t function, const py::Args& args) {
    // Outside the game's work (a finalizer run while the program asks after a value) the engine answers
    // nothing: the program is not waiting for game code then.
    if (game_work_ == 0) return {};
    // The mark and end_call below bracket the handles this call's arguments create.
    const std::size_t mark = objects_.begin_call();
    channel::EngineCall call;
    call.function = static_cast<std::int64_t>(function);
    call.arguments.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
        call.arguments.push_back(objects_.to_value(args[i]));
    // Blocks until the program replies; requests it sends in the meantime are served through
    // handlers_.
    const channel::ChannelPeer::Result result = peer_.call(channel::to_message(call), handlers_);
    if (result.status == channel::ChannelPeer::Status::TooLarge) {
        // Arguments no message can carry (megabytes of text, a million values): the engine keeps nothing of them, as of a
        // text past what it keeps.
        objects_.end_call(mark, {});
        py::raise_memory_error("an engine call may hand the engine at most " +
                               std::to_string(channel::kMaxFrameBytes >> 20) + " MiB, " +
                               std::to_string(channel::kMaxValueCount) + " values");
        return {};
    }
    if (result.status == channel::ChannelPeer::Status::Ok) {
        if (const auto reply = channel::read_message<channel::EngineCallReply>(result.reply)) {
            // The answer is converted before end_call so that objects it names by handle are still
            // held.
            py::Ref answer = objects_.to_python(reply->result);
            objects_.end_call(mark, reply->kept);
            return answer;
        }
    }
    // Every failure path releases all of this call's handles.
    objects_.end_call(mark, {});
    const std::optional<channel::EngineCallError> error =
        result.status == channel::ChannelPeer::Status::Error
            ? channel::read_message<channel::EngineCallError>(result.reply)
            : std::nullopt;
    if (!error) {
        // The program is gone, or answers what no program of this build does: so is the game.
        ::_exit(0);
    }
    // Each raised kind becomes the matching Python exception; unknown kinds become RuntimeError.
    switch (static_cast<RaisedError>(error->raised)) {
        case RaisedError::Type:
            py::raise_type_error(error->text);
            break;
        case RaisedError::Memory:
            py::raise_memory_error(error->text);
            break;
        case RaisedError::Value:
            py::raise_value_error(error->text);
            break;
        case RaisedError::Abort:
            // Marked so take_call_error can tell this exception from a real script error.
            abort_reported_ = true;
            py::raise_runtime_error(channel::kAbortText);
            break;
        case RaisedError::Runtime:
        default:
            py::raise_runtime_error(error->text);
            break;
    }
    return {};
}

py::Ref ScriptServer::lookup(std::string_view name) const {
    // The current module is searched first, then init.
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
    if (abort_reported_ && py::runtime_error_pending(channel::kAbortText)) {
        py::clear_exception();
        abort_reported_ = false;
        return;
    }
    // An exception GameExit claims is not reported as a script error.
    if (GameExit::take_pending_exception()) return;
    const std::optional<std::string> text = py::take_exception_text();
    // An error's text may be as long as the game makes it (a message of megabytes): what is sent is cut
    // to what a notice carries.
    if (text) peer_.tell(channel::ScriptError{channel::notice_text(*text)});
}

void ScriptServer::report_pending() {
    // A game exit recorded during this work is told to the program once; take clears it.
    if (const std::optional<std::string> ended = GameExit::take()) peer_.tell(channel::GameExit{*ended});
}

Message ScriptServer::call(const channel::Call& request) {
    channel::CallReply reply;
    // Without a game, and below when the function is not found, the reply is empty and no error is
    // told.
    if (!python_.initialized()) return channel::to_message(reply);
    const GameWork work(*this);
    py::Ref function = lookup(request.function);
    if (!function) return channel::to_message(reply);
    std::vector<py::Ref> values;
    for (const ScriptValue& value : request.arguments) {
        py::Ref converted = objects_.to_python(value);
        // An argument that cannot be converted is passed as None rather than failing the call.
        values.push_back(converted ? std::move(converted) : py::none());
    }
    py::Ref result;
    {
        // Only the call itself runs inside the memory limit scope.
        const ScriptMemoryLimit::Scope game_code;
        result = py::call(function.get(), values);
    }
    if (!result) {
        take_call_error();
    } else if (request.wanted == channel::Call::kItsText && py::is_str(result.get())) {
        reply.result = ScriptValue::str(py::to_str(result.get()).value_or(""));
    } else if (request.wanted == channel::Call::kItselfKept && !py::is_none(result.get())) {
        const std::uint64_t handle = objects_.keep(result.get());
        reply.result = objects_.to_value(result.get());
        // The copy's handles were the call's; the kept one stands for it.
        objects_.end_call(objects_.begin_call(), {});
        reply.result.handle = handle;
    }
    // The walk's abort holds for this piece of work only: a script that caught it must not hide a later
    // error of its own.
    abort_reported_ = false;
    report_pending();
    return channel::to_message(reply);
}

Message ScriptServer::import(const std::string& name) {
    const GameWork work(*this);
    std::string error;
    const bool imported = python_.import_module(name, &error);
    report_pending();
    channel::ImportReply reply;
    if (!imported) {
        // An empty error text gives kNoSuchModule; any other text gives kFailed with that text.
        reply.status = error.empty() ? channel::ImportReply::kNoSuchModule : channel::ImportReply::kFailed;
        reply.error = error;
        return channel::to_message(reply);
    }
    py::Ref module = py::get_module(name);
    // A module missing from sys.modules after a successful import gives a reply with the default
    // status.
    if (!module) return channel::to_message(reply);
    // A module the game took out of sys.modules and imported anew is another module, with a handle of
    // its own; one the program let go of is kept again.
    std::uint64_t& handle = module_handles_[name];
    if (handle == 0 || objects_.object(handle) != module.get()) handle = objects_.keep(module.get());
    current_module_ = module;
    // init_module_ is the fallback lookup searches after the current module.
    if (name == "init") init_module_ = module;
    reply.status = channel::ImportReply::kImported;
    reply.handle = handle;
    return channel::to_message(reply);
}

Message ScriptServer::check_compile(const channel::CheckCompile& request) {
    const GameWork work(*this);
    // The refusal count is read before and after, so the reply tells whether this compile hit the
    // memory limit.
    const std::uint64_t refused = ScriptMemoryLimit::refusals();
    CompileCheck outcome;
    {
        const ScriptMemoryLimit::Scope game_text;
        outcome = CompileCheck::run(request.text.data, request.file);
    }
    channel::CheckCompileReply reply;
    reply.verdict = static_cast<std::int64_t>(outcome.verdict);
    reply.line = outcome.line;
    reply.column = outcome.column;
    reply.message = outcome.message;
    reply.reached_memory_limit = ScriptMemoryLimit::refusals() != refused;
    // Shifted by 20, the limit in bytes is reported in MiB.
    reply.memory_limit_mb = static_cast<std::int64_t>(ScriptMemoryLimit::limit() >> 20);
    return channel::to_message(reply);
}

ScriptValue ScriptServer::collect_globals() {
    ModuleStateList list;
    // Plain data a save cannot hold (a list past the value cap): the save goes on without it, and says
    // which.
    constexpr std::size_t kNamedLeftOut = 8;
    std::string left_out;
    std::size_t left_out_count = 0;
    const auto leave_out = [&](const std::string& module, const std::string& global) {
        // Counts every omission. Example: with 11 left out, 8 are named and the log ends "and 3
        // more".
        if (left_out_count++ >= kNamedLeftOut) return;
        if (!left_out.empty()) left_out += ", ";
        left_out += printable_saved_text(module) + "." + printable_saved_text(global);
    };
    if (python_.initialized()) {
        const bool floats = script_value_format()[0] != 0;
        const bool tuples = script_value_format()[1] != 0;
        // Walks modules in first-import order, keeping only saved module names and, within each,
        // saved global names that are not callable.
        for (const std::string& name : PythonHost::loaded_modules()) {
            if (!is_saved_module_name(name)) continue;
            py::Ref module = py::get_module(name);
            if (!module) continue;
            SavedModule& entry = list.modules.emplace_back(SavedModule{name, {}});
            for (const auto& [key, value] : py::namespace_items(module.get())) {
                if (!is_saved_global_name(key) || py::is_callable(value.get())) continue;
                DialogValue converted;
                if (!dialog_value_from_python(value.get(), converted)) {
                    // Data of a kind a save holds that could not be had whole (past the value cap, or
                    // holding what no save holds). None, True, modules, objects are never saved: no word.
                    PyObject* v = value.get();
                    // Only values a save could hold are reported as left out.
                    if (py::is_exact_int(v) || py::is_exact_str(v) || py::is_exact_list(v) ||
                        py::is_exact_dict(v) || (tuples && py::is_exact_tuple(v)))
                        leave_out(name, key);
                    continue;
                }
                // No tag of its own there: written under the text's tag it would not read back.
                if (converted.kind == DialogValue::Kind::Float && !floats) continue;
                entry.globals.push_back({key, std::move(converted)});
            }
        }
    }
    if (left_out_count > 0) {
        // The log is written only when something was left out.
        const std::size_t unnamed = left_out_count > kNamedLeftOut ? left_out_count - kNamedLeftOut : 0;
        velkoran::log(LogLevel::Warning,
                      "PythonScriptHost: the save leaves out %zu variable(s) it cannot hold: %s%s%s", left_out_count,
                      left_out.c_str(), unnamed > 0 ? " and " : "",
                      unnamed > 0 ? (std::to_string(unnamed) + " more").c_str() : "");
    }
    // A game that has not begun gives an empty list.
    return to_script_value(list);
}

void ScriptServer::apply_globals(const ScriptValue& value) {
    const std::optional<ModuleStateList> list = module_state_from_script_value(value);
    // A value that does not read as a module list, or no game, applies nothing.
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
        // The module is imported first so its globals exist; this may run its code.
        if (!python_.import_module(module.name, &error)) {
            // The error is a traceback: its lines stay its own.
            velkoran::log_lines(LogLevel::Error, "PythonScriptHost::load_modules: import '" + module_name +
                                                     "' failed: " + error);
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
            // A value that cannot be converted or set is skipped, its exception cleared; the other
            // globals still apply.
            if (!converted || !py::namespace_set(target.get(), global.name, converted)) py::clear_exception();
        }
    }
}

void ScriptServer::reload() {
    if (!python_.initialized()) return;
    // A reload may import more modules, which lengthens the list.
    const std::vector<std::string> names = PythonHost::loaded_modules();
    for (const std::string& name : names) {
        // Only game module names are reloaded, in first-import order.
        if (!is_game_module_name(name)) continue;
        py::Ref module = py::get_module(name);
        if (!module) continue;
        std::string error;
        // Each module's reload runs in its own memory limit scope.
        const ScriptMemoryLimit::Scope game_code;
        // A failed reload is logged and the next module is still reloaded.
        if (!py::reload_module(module, &error)) {
            velkoran::log_lines(LogLevel::Error, "PythonScriptHost::reload_game_modules: reload '" +
                                                     velkoran::loggable_text(name) + "' failed:\n" + error);
        }
    }
}

}  // namespace tamrel::script
