#include "engines/tamrel/script/host/python_script_host.h"

#include <algorithm>
#include <utility>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/boundary/host_namespace_gate.h"
#include "engines/tamrel/script/boundary/script_boundary.h"
#include "engines/tamrel/script/boundary/script_confinement.h"
#include "engines/tamrel/script/boundary/script_memory_limit.h"
#include "engines/tamrel/script/dialog/python_dialog_bridge.h"
#include "engines/tamrel/script/host/game_exit.h"
#include "platform/log.h"

namespace tamrel::script {

using velkoran::LogLevel;

namespace {

bool is_game_module_name(std::string_view name) {
    return name == "init" || name.starts_with("level");
}

// A name read from a save file, fit for one log line.
std::string printable(std::string_view name) {
    std::string text(name);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
        '?');
    return text;
}

// While it lives, module top-level code runs: the script keeps the turn.
class ModuleCode {
  public:
    explicit ModuleCode(ScriptThreadSync& sync) : sync_(sync) { sync_.keep_turn(true); }
    ~ModuleCode() { sync_.keep_turn(false); }
    ModuleCode(const ModuleCode&) = delete;
    ModuleCode& operator=(const ModuleCode&) = delete;

  private:
    ScriptThreadSync& sync_;
};

bool loaded_from_script_file(const std::string& name) {
    const std::vector<std::string>& loaded = PythonHost::loaded_modules();
    return std::find(loaded.begin(), loaded.end(), name) != loaded.end();
}

}  // namespace

// A module kept by its handles. The last handle may go wherever its holder lives, so the reference is
// let go under the interpreter lock.
class ScriptModule {
  public:
    ScriptModule(std::string name, py::Ref module) : name_(std::move(name)), module_(std::move(module)) {}
    ~ScriptModule() {
        py::LockScope lock;
        if (lock.active()) {
            module_.reset();
        } else {
            module_.release();
        }
    }
    ScriptModule(const ScriptModule&) = delete;
    ScriptModule& operator=(const ScriptModule&) = delete;

    PyObject* get() const { return module_.get(); }

  private:
    std::string name_;
    py::Ref module_;
};

struct PythonScriptHost::Argument {
    enum class Kind { Int, Text, Value };

    static Argument of(int value) { return {Kind::Int, value, {}, {}}; }
    static Argument of(std::string_view text) { return {Kind::Text, 0, std::string(text), {}}; }
    // Made on the engine thread, which holds the turn: copying the reference needs the lock.
    static Argument of(PyObject* value) {
        return {Kind::Value, 0, {}, value ? py::Ref::borrow(value) : py::none()};
    }

    py::Ref make() const {
        switch (kind) {
            case Kind::Int:
                return py::make_int(number);
            case Kind::Text:
                return py::make_str(text);
            case Kind::Value:
                return value;
        }
        return py::none();
    }

    Kind kind;
    int number;
    std::string text;
    py::Ref value;
};

PythonScriptHost::~PythonScriptHost() {
    // The worker is joined before anything it could still touch goes.
    stop_worker();
    py::LockScope lock;
    kept_result_.reset();
    forget_modules();
}

bool PythonScriptHost::init(const std::string& scripts_dir, bool cache) {
    // Modules of an earlier set-up belong to a script state that is about to go.
    kept_result_.reset();
    forget_modules();
    // The game of an earlier set-up ends first, on its script thread and with its interpreter: that
    // worker is confined to its folder, and this game gets an interpreter of its own.
    if (worker_running()) {
        end_game_on_stop_ = true;
        stop_worker();
        end_game_on_stop_ = false;
    }
    if (!python_.start()) return false;
    if (!process_before_) process_before_ = velkoran::ProcessState::take();
    // Known before the worker starts: it confines itself to this folder first.
    game_folder_ = PythonHost::game_folder_for(scripts_dir);
    set_turn_lock(&PythonHost::turn_lock());
    start_worker();
    // From here on no game object goes, and no game code runs, off the script thread.
    py::hand_releases_over(true);
    auto begun = std::make_shared<bool>(false);
    dispatch_work([this, begun, scripts_dir, cache] { *begun = python_.begin_game(scripts_dir, cache); });
    if (!*begun) {
        // The interpreter that was to be the game's goes with the worker.
        end_game_on_stop_ = true;
        stop_worker();
        end_game_on_stop_ = false;
    }
    return *begun;
}

void PythonScriptHost::compile_cache() {
    if (!is_initialized()) return;
    // The game's text, compiled where it may run.
    dispatch_work([this] {
        const ScriptMemoryLimit::Scope game_text;
        python_.compile_pyc_cache();
    });
}

void PythonScriptHost::on_worker_start() {
    own_descriptors_ = ScriptConfinement::confine_worker(game_folder_);
    py::set_script_thread(true);
}

void PythonScriptHost::on_worker_stop() {
    {
        py::LockScope lock;
        if (lock.active()) {
            boundary::HostNamespaceGate::let_go_of_import_lock();
            if (own_descriptors_) ScriptConfinement::close_files_left_open();
        }
    }
    if (end_game_on_stop_) {
        kept_result_.reset();
        forget_modules();
        python_.end_game();
    }
    py::set_script_thread(false);
}

void PythonScriptHost::report_script_error() {
    // The flag holds for this hand-off only: a script that caught the abort exception must not hide
    // a later error of its own.
    abort_reported = 0;
    for (const std::string& text : errors_.take())
        velkoran::log(LogLevel::Error, "CPython script error:\n%s", text.c_str());
    if (const std::optional<std::string> ended = GameExit::take()) {
        velkoran::log(LogLevel::Info, "PythonScriptHost: a script ended the game (%s)", ended->c_str());
        if (exit_request_) exit_request_();
    }
}

void PythonScriptHost::take_call_error() {
    // The exception that ended an aborted walk is the player's click, not a fault of the script. It is
    // told from any other by what it is, not by its place among the errors of this hand-off.
    if (abort_reported && py::runtime_error_pending(kAbortText)) {
        py::clear_exception();
        abort_reported = 0;
        return;
    }
    if (GameExit::take_pending_exception()) return;
    errors_.capture_pending();
}

void PythonScriptHost::shutdown() {
    // The game's objects go on its script thread, after a script that waited has run out, under the
    // stop's watch: a finalizer that loops is named and cancelled like any script. Its interpreter ends
    // there after them.
    end_game_on_stop_ = true;
    stop_worker();
    end_game_on_stop_ = false;
    kept_result_.reset();
    set_live_hook_enabled(false);
    forget_modules();
    python_.shutdown();
    cancel = 0;
    abort_reported = 0;
    if (process_before_) {
        for (const std::string& what : process_before_->put_back())
            velkoran::log(LogLevel::Warning, "PythonScriptHost: the game changed the program's %s; put back",
                          what.c_str());
        process_before_.reset();
    }
}

void PythonScriptHost::forget_modules() {
    current_module_.reset();
    init_module_.reset();
    handles_.clear();
}

int PythonScriptHost::loaded_module_count() const {
    return static_cast<int>(PythonHost::loaded_modules().size());
}

ModuleHandle PythonScriptHost::handle_for(std::string_view name, py::Ref module) {
    auto found = handles_.find(name);
    if (found != handles_.end() && found->second->get() == module.get()) return found->second;
    ModuleHandle handle = std::make_shared<const ScriptModule>(std::string(name), std::move(module));
    handles_.insert_or_assign(std::string(name), handle);
    return handle;
}

ModuleHandle PythonScriptHost::load_module(std::string_view name) {
    if (!is_initialized()) {
        velkoran::log(LogLevel::Error, "PythonScriptHost::load_module: VM not initialized (%.*s)",
                      static_cast<int>(name.size()), name.data());
        return {};
    }
    // A module's top-level code is game code: it runs on the script thread, under the watch. It lives
    // in the work item, as a script that waits there ends later.
    struct Import {
        bool done = false;
        bool imported = false;
        std::string error;
    };
    auto import = std::make_shared<Import>();
    dispatch_work([this, import, module_name = std::string(name)] {
        const ModuleCode module_code(*this);
        import->imported = python_.import_module(module_name, &import->error);
        import->done = true;
    });
    if (!import->done) {
        velkoran::log(LogLevel::Error,
                      "PythonScriptHost::load_module: import '%.*s' waits for the game at its top level; "
                      "it is not taken as a level",
                      static_cast<int>(name.size()), name.data());
        return {};
    }
    if (!import->imported && import->error.empty()) return {};
    if (!import->imported) {
        velkoran::log(LogLevel::Error, "PythonScriptHost::load_module: import '%.*s' failed: %s",
                      static_cast<int>(name.size()), name.data(), import->error.c_str());
        return {};
    }
    py::Ref module = py::get_module(name);
    if (!module) return {};
    ModuleHandle handle = handle_for(name, std::move(module));
    current_module_ = handle;
    if (name == "init") init_module_ = handle;
    return handle;
}

void PythonScriptHost::set_current_module(const ModuleHandle& module) {
    if (module) current_module_ = module;
}

py::Ref PythonScriptHost::lookup(std::string_view name) const {
    for (const ModuleHandle* module : {&current_module_, &init_module_}) {
        if (!*module) continue;
        py::Ref value = py::namespace_get((*module)->get(), name);
        if (!value) continue;
        // Bound but not callable: it hides a function of that name further on.
        return py::is_callable(value.get()) ? value : py::Ref();
    }
    return {};
}

bool PythonScriptHost::has_callable(std::string_view name) {
    return static_cast<bool>(lookup(name));
}

bool PythonScriptHost::has_own_callable(std::string_view name) {
    if (!current_module_) return false;
    const py::Ref value = py::namespace_get(current_module_->get(), name);
    return value && py::is_callable(value.get());
}

void PythonScriptHost::call_with(std::string_view name, std::vector<Argument> args,
                                 std::function<void(const py::Ref& result)> done) {
    if (!is_initialized()) return;
    dispatch_work([this, function_name = std::string(name), args = std::move(args), done = std::move(done)] {
        py::Ref function = lookup(function_name);
        if (!function) return;
        std::vector<py::Ref> values;
        values.reserve(args.size());
        for (const Argument& arg : args)
            values.push_back(arg.make());
        py::Ref result;
        {
            const ScriptMemoryLimit::Scope game_code;
            result = py::call(function.get(), values);
        }
        if (!result) {
            take_call_error();
            return;
        }
        if (done) done(result);
    });
}

void PythonScriptHost::call_python(std::string_view name) {
    call_with(name, {});
}

void PythonScriptHost::call_python(std::string_view name, int a, int b) {
    call_with(name, {Argument::of(a), Argument::of(b)});
}

void PythonScriptHost::call_python(std::string_view name, std::string_view s) {
    call_with(name, {Argument::of(s)});
}

void PythonScriptHost::call_python(std::string_view name, std::string_view s, int a, int b) {
    call_with(name, {Argument::of(s), Argument::of(a), Argument::of(b)});
}

std::string PythonScriptHost::call_python_string(std::string_view name, std::string_view s) {
    // The result lives in the work item: a function that yields returns later, into a slot that
    // nobody reads any more, never into this frame.
    auto slot = std::make_shared<std::string>();
    call_with(name, {Argument::of(s)}, [slot](const py::Ref& result) {
        if (py::is_str(result.get())) *slot = py::to_str(result.get()).value_or("");
    });
    return *slot;
}

std::shared_ptr<LiveAnchor> PythonScriptHost::call_python_object(std::string_view name, PyObject* first,
                                                                 PyObject* second) {
    if (!is_initialized()) return {};
    kept_result_.reset();
    call_with(name, {Argument::of(first), Argument::of(second)},
              [this](const py::Ref& result) { kept_result_ = own_live_value(result.get()); });
    return kept_result_;
}

void PythonScriptHost::click_object(std::string_view name, int x, int y) {
    const std::int32_t calls_before = api_calls;
    call_python("Click_" + std::string(name), x, y);
    if (api_calls == calls_before) call_python("Unhandled", name);
}

void PythonScriptHost::goto_heroes(int x, int y) {
    call_python("GotoHeroes", std::string_view(), x, y);
}

void PythonScriptHost::unclick(int x, int y) {
    call_python("Unclick", x, y);
}

void PythonScriptHost::click_keypress(int char_code, int key_code) {
    call_python("Click_Keypress", char_code, key_code);
}

void PythonScriptHost::leave_object(std::string_view name) {
    call_python("Leave_" + std::string(name));
}

void PythonScriptHost::enter_object(std::string_view name) {
    call_python("Enter_" + std::string(name));
}

void PythonScriptHost::reload_game_modules() {
    if (!is_initialized()) return;
    // A reload runs the modules' top-level code again: on the script thread.
    dispatch_work([this] {
        const ModuleCode module_code(*this);
        reload_on_script_thread();
    });
}

void PythonScriptHost::reload_on_script_thread() {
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

ModuleStateList PythonScriptHost::collect_module_globals() const {
    ModuleStateList list;
    if (!is_initialized()) return list;
    py::LockScope lock;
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
    return list;
}

bool PythonScriptHost::save_module_globals(velkoran::WriteStream& out, const ModuleStateList* saved) {
    if (saved) return write_module_state_block(*saved, out);
    return write_module_state_block(collect_module_globals(), out);
}

bool PythonScriptHost::load_modules(velkoran::ReadStream& in, ModuleStateList* copy) {
    ModuleStateBlock block = read_module_state_block(in);
    if (!block.complete) {
        velkoran::log(
            LogLevel::Error,
            "PythonScriptHost::load_modules: damaged globals block (%s) after %zu module(s) and %zu "
            "global(s); nothing applied",
            printable(block.damage).c_str(), block.list.modules.size(), block.list.global_count());
        return false;
    }
    if (is_initialized()) {
        // Imports run top-level code, and a global set anew lets go of the value it held.
        auto list = std::make_shared<ModuleStateList>(block.list);
        dispatch_work([this, list] {
            const ModuleCode module_code(*this);
            apply_module_globals(*list);
        });
    }
    if (copy) *copy = std::move(block.list);
    return true;
}

void PythonScriptHost::apply_module_globals(const ModuleStateList& list) {
    py::LockScope lock;
    for (const SavedModule& module : list.modules) {
        const std::string module_name = printable(module.name);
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
                    printable(global.name).c_str(), module_name.c_str());
                continue;
            }
            py::Ref value = dialog_value_to_python(global.value);
            if (!value || !py::namespace_set(target.get(), global.name, value)) py::clear_exception();
        }
    }
}

}  // namespace tamrel::script
