/*
 * Wraps the embedded Python host so the engine can call functions in the game's script modules by
 * name, with every call run as a work item on the host's worker. Modules are held through shared
 * ScriptModule handles kept in a map by name; lookups search the current module first and then the
 * one named "init". Call arguments are captured as Argument values and turned into Python objects
 * only inside the work item. Failed calls leave their exceptions in errors_ until
 * report_script_error logs them. init starts the worker last, and shutdown and the destructor stop
 * it before dropping any module or result.
 */
#include "engines/tamrel/script/python_script_host.h"

#include <utility>

#include "platform/log.h"

namespace tamrel::script {

using velkoran::LogLevel;

namespace {

// True for "init" and for any name beginning with "level", such as "level3" or "levels"; only
// these modules are reloaded.
bool is_game_module_name(std::string_view name) {
    return name == "init" || name.starts_with("level");
}

}  // namespace

// A module kept by its handles. The last handle may go wherever its holder lives, so the reference is
// let go under the interpreter lock.
class ScriptModule {
  public:
    ScriptModule(std::string name, py::Ref module) : name_(std::move(name)), module_(std::move(module)) {}
    // Dropping the reference needs the interpreter lock; when the lock is not active, the
    // reference is released from the holder rather than reset.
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

    // Each maker fills only the field its kind reads; the others stay zero or empty.
    static Argument of(int value) { return {Kind::Int, value, {}, {}}; }
    static Argument of(std::string_view text) { return {Kind::Text, 0, std::string(text), {}}; }
    // Made on the engine thread, which holds the turn: copying the reference needs the lock.
    static Argument of(PyObject* value) {
        // A null object becomes None, so make always has a reference to return.
        return {Kind::Value, 0, {}, value ? py::Ref::borrow(value) : py::none()};
    }

    // Python objects are built here, inside the work item, rather than when the call is queued.
    py::Ref make() const {
        switch (kind) {
            case Kind::Int:
                return py::make_int(number);
            case Kind::Text:
                return py::make_str(text);
            case Kind::Value:
                // Hands back the same kept reference, so every make of one Argument yields the
                // same object.
                return value;
        }
        // Only reached when kind holds a value outside the enum.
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
    // The kept result and the module handles are dropped while the interpreter lock is held.
    kept_result_.reset();
    forget_modules();
}

bool PythonScriptHost::init(const std::string& scripts_dir, bool cache) {
    // Modules of an earlier set-up belong to a script state that is about to go.
    kept_result_.reset();
    // Cleared before python_.init runs, because the old script state still owns these objects.
    forget_modules();
    if (!python_.init(scripts_dir, cache)) return false;
    if (cache) python_.compile_pyc_cache();
    // The turn lock is set before start_worker, so the worker never runs without it.
    set_turn_lock(&PythonHost::turn_lock());
    start_worker();
    return true;
}

void PythonScriptHost::report_script_error() {
    std::vector<std::string> texts = errors_.take();
    std::size_t first = 0;
    if (abort_reported) {
        // The exception that ended an aborted walk: the player's click, not a fault of the script. The
        // flag holds for this hand-off only, so a script that caught that exception cannot hide a
        // later error of its own.
        abort_reported = 0;
        // Only the first captured text is skipped; any later ones are still logged.
        if (!texts.empty()) first = 1;
    }
    for (std::size_t i = first; i < texts.size(); ++i)
        velkoran::log(LogLevel::Error, "CPython script error:\n%s", texts[i].c_str());
}

void PythonScriptHost::shutdown() {
    // The worker stops first, so no queued call can touch modules or a result after they are
    // dropped.
    stop_worker();
    kept_result_.reset();
    set_live_hook_enabled(false);
    forget_modules();
    python_.shutdown();
    // Clears both flags, so a later init begins with no pending abort.
    cancel = 0;
    abort_reported = 0;
}

void PythonScriptHost::forget_modules() {
    current_module_.reset();
    init_module_.reset();
    handles_.clear();
}

int PythonScriptHost::loaded_module_count() const {
    // Counts every module the interpreter has loaded, including ones that have no handle here.
    return static_cast<int>(PythonHost::loaded_modules().size());
}

ModuleHandle PythonScriptHost::handle_for(std::string_view name, py::Ref module) {
    auto found = handles_.find(name);
    // Reuses the handle when the name maps to that very module object; after a reload that yields
    // a new object, a new handle replaces the entry while older holders keep the old one.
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
    std::string error;
    if (!python_.import_module(name, &error)) {
        velkoran::log(LogLevel::Error, "PythonScriptHost::load_module: import '%.*s' failed: %s",
                      static_cast<int>(name.size()), name.data(), error.c_str());
        return {};
    }
    py::Ref module = py::get_module(name);
    if (!module) return {};
    ModuleHandle handle = handle_for(name, std::move(module));
    // Every successful load becomes the current module; "init" is also kept as the fallback for
    // lookup.
    current_module_ = handle;
    if (name == "init") init_module_ = handle;
    return handle;
}

void PythonScriptHost::set_current_module(const ModuleHandle& module) {
    if (module) current_module_ = module;
}

py::Ref PythonScriptHost::lookup(std::string_view name) const {
    // The current module is searched before init, so a name defined in both resolves to the
    // current one.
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

void PythonScriptHost::call_with(std::string_view name, std::vector<Argument> args,
                                 std::function<void(const py::Ref& result)> done) {
    if (!is_initialized()) return;
    dispatch_work([this, function_name = std::string(name), args = std::move(args), done = std::move(done)] {
        // The function is looked up when the work item runs, not when it is queued, so a module
        // change in between decides which function is called.
        py::Ref function = lookup(function_name);
        if (!function) return;
        std::vector<py::Ref> values;
        values.reserve(args.size());
        for (const Argument& arg : args)
            values.push_back(arg.make());
        py::Ref result = py::call(function.get(), values);
        if (!result) {
            // A call that fails leaves its exception for report_script_error, and done is not
            // called.
            errors_.capture_pending();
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
    // The slot is shared with the callback, so a result that arrives after this function has
    // returned is written to the slot, not to freed memory.
    call_with(name, {Argument::of(s)}, [slot](const py::Ref& result) {
        if (py::is_str(result.get())) *slot = py::to_str(result.get()).value_or("");
    });
    return *slot;
}

std::shared_ptr<LiveAnchor> PythonScriptHost::call_python_object(std::string_view name, PyObject* first,
                                                                 PyObject* second) {
    if (!is_initialized()) return {};
    // Cleared first, so a call that does not complete leaves the returned pointer empty rather
    // than holding a previous result.
    kept_result_.reset();
    call_with(name, {Argument::of(first), Argument::of(second)},
              [this](const py::Ref& result) { kept_result_ = own_live_value(result.get()); });
    return kept_result_;
}

void PythonScriptHost::click_object(std::string_view name, int x, int y) {
    const std::int32_t calls_before = api_calls;
    call_python("Click_" + std::string(name), x, y);
    // api_calls is compared with its value before the call; if it has not changed, Unhandled gets
    // the object name, e.g. clicking "Door" with no API use from Click_Door leads to
    // Unhandled("Door").
    if (api_calls == calls_before) call_python("Unhandled", name);
}

void PythonScriptHost::goto_heroes(int x, int y) {
    // The empty name is passed as the first argument, ahead of the coordinates.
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
    // A reload may import more modules, which lengthens the list.
    const std::vector<std::string> names = PythonHost::loaded_modules();
    for (const std::string& name : names) {
        if (!is_game_module_name(name)) continue;
        py::Ref module = py::get_module(name);
        if (!module) continue;
        std::string error;
        // A failed reload is logged and the loop moves on to the next module.
        if (!py::reload_module(module, &error)) {
            velkoran::log(LogLevel::Error, "PythonScriptHost::reload_game_modules: reload '%s' failed:\n%s",
                          name.c_str(), error.c_str());
        }
    }
}

}  // namespace tamrel::script
