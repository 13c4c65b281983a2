#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/host/module_state.h"
#include "engines/tamrel/script/host/python_host.h"
#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/script/python/live_anchor.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "platform/process_state.h"

namespace tamrel::script {

// The script host over the embedded CPython interpreter. Functions are looked up in the current
// module, else in "init"; a name the current module binds to something that is not callable hides
// the one in "init". Script errors are taken on the worker as text and logged on the engine thread
// after the hand-off, once each; the exception that ends an aborted walk is dropped silently.
class PythonScriptHost : public IScriptHost {
  public:
    PythonScriptHost() = default;
    // Stops the worker first, then lets go of what it kept. shutdown() is the game's end: its objects
    // and its interpreter go on the script thread.
    ~PythonScriptHost() override;

    // Starts the game's own interpreter on the scripts folder, and the worker. The compiled-script cache
    // is made by compile_cache, once the scripts are translated. False leaves every later call doing
    // nothing.
    bool init(const std::string& scripts_dir, bool cache);
    // Compiles the cache of the scripts folder, on the script thread.
    void compile_cache();

    // Also carries out a game's end that its scripts asked for (sys.exit and the like) through the
    // exit request.
    void report_script_error() override;
    // What ends the game as engine.Exit does; run on the thread that reports.
    void set_exit_request(std::function<void()> request) { exit_request_ = std::move(request); }
    // The worker confines itself to the game folder before any game code runs on it, and closes the
    // files its scripts left open before the game's objects go (see ScriptConfinement). At the game's end
    // it ends the game's interpreter too, under the stop's watch.
    void on_worker_start() override;
    void on_worker_stop() override;

    bool is_initialized() const override { return python_.initialized(); }
    // The game's end. What of the whole process game code could have changed is put back afterwards
    // (velkoran::ProcessState), with a log line naming it.
    void shutdown() override;
    int loaded_module_count() const override;
    ModuleHandle load_module(std::string_view name) override;
    void set_current_module(const ModuleHandle& module) override;

    void call_python(std::string_view name) override;
    void call_python(std::string_view name, int a, int b) override;
    void call_python(std::string_view name, std::string_view s) override;
    void call_python(std::string_view name, std::string_view s, int a, int b) override;
    std::string call_python_string(std::string_view name, std::string_view s) override;
    bool has_callable(std::string_view name) override;
    bool has_own_callable(std::string_view name) override;

    void click_object(std::string_view name, int x, int y) override;
    void goto_heroes(int x, int y) override;
    void unclick(int x, int y) override;
    void click_keypress(int char_code, int key_code) override;
    void leave_object(std::string_view name) override;
    void enter_object(std::string_view name) override;

    // Saved: "init" and the modules whose names contain "level", in import order, each with its globals
    // whose names is_saved_global_name keeps, whose values are not callable and convert
    // (dialog_value_from_python); a float global is left out where the format has no float.
    bool save_module_globals(velkoran::WriteStream& out, const ModuleStateList* saved) override;
    // A save file is untrusted: only the modules and globals the writer would write are applied (the
    // rest skipped with a warning each), modules are imported through the game's importer and must be
    // game modules, and values come back only as plain data.
    bool load_modules(velkoran::ReadStream& in, ModuleStateList* copy) override;
    // What save_module_globals writes without a snapshot; empty when not initialised.
    ModuleStateList collect_module_globals() const;

    void reload_game_modules() override;

    // Calls the function with two script values (null stands for None) and keeps what it returned
    // alive until the next such call; the kept value, or empty when the function is missing, failed,
    // returned None or has not returned yet.
    std::shared_ptr<LiveAnchor> call_python_object(std::string_view name, PyObject* first, PyObject* second);

  private:
    struct Argument;
    // Runs the function with arguments made on the worker; `done` (when given) gets its result.
    void call_with(std::string_view name, std::vector<Argument> args,
                   std::function<void(const py::Ref& result)> done = {});
    // On the worker, after a script function raised: keeps the error's text for the next report.
    void take_call_error();
    py::Ref lookup(std::string_view name) const;
    ModuleHandle handle_for(std::string_view name, py::Ref module);
    void forget_modules();
    void apply_module_globals(const ModuleStateList& list);
    void reload_on_script_thread();

    PythonHost python_;
    ModuleHandle current_module_;
    ModuleHandle init_module_;
    std::map<std::string, ModuleHandle, std::less<>> handles_;
    std::shared_ptr<LiveAnchor> kept_result_;
    py::ScriptErrorInbox errors_;
    std::filesystem::path game_folder_;
    std::optional<velkoran::ProcessState> process_before_;
    bool own_descriptors_ = false;
    // Set while shutdown() stops the worker: the game's objects then go as the worker ends.
    bool end_game_on_stop_ = false;
    std::function<void()> exit_request_;
};

}  // namespace tamrel::script
