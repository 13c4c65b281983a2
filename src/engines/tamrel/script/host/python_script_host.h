#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/channel/channel_peer.h"
#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/channel/script_ops.h"
#include "engines/tamrel/script/dialog/module_state.h"
#include "engines/tamrel/script/host/game_log_budget.h"
#include "engines/tamrel/script/host/game_write_budget.h"
#include "engines/tamrel/script/host/remote_values.h"
#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/script/host/script_process.h"

namespace tamrel::script {

// The script host over a game's script process (ScriptProcess), where the game's interpreter runs. Work
// for the scripts is handed over as ever (ScriptThreadSync): the worker thread of this side carries it
// to the process and answers the process's engine calls there, so a blocking engine call still gives
// the turn to the engine thread once per frame. The engine thread asks the process itself only while
// the worker is parked, watched as it watches the worker. Every message is written and read by its one
// definition (channel/script_messages.h). Functions are looked up in the current module, else in "init".
// Script errors come as text and are logged on the engine thread after the hand-off, once each.
//
// Whatever the process does ends only its game: one that crashes, exhausts its memory, ends or breaks
// the rules of its channel is gone, with one log line naming what happened, and the game ends (see
// set_process_lost). While the game is being left, script work that does not end within the leave
// deadline ends with the process, which is killed.
class PythonScriptHost : public IScriptHost {
  public:
    PythonScriptHost();
    ~PythonScriptHost() override;

    // What each engine call of the game's scripts runs: the function's number and its arguments; its
    // result, or the error the script raises.
    using EngineCalls = std::function<channel::EngineAnswer(std::size_t function, const channel::Args& args)>;
    void set_engine_calls(EngineCalls calls) { engine_calls_ = std::move(calls); }

    // The scripts' memory limit, in MiB; set before init.
    void set_memory_limit_mb(std::uint64_t mb) { memory_mb_ = mb; }
    std::uint64_t memory_limit_mb() const { return memory_mb_; }
    // What the game may write to the disk in one run, in MiB (GameWriteBudget); set before init.
    void set_write_limit_mb(std::uint64_t mb) { write_mb_ = mb; }
    std::uint64_t write_limit_mb() const { return write_mb_; }
    // What the program writes for the game counts here (velkoran::ScopedWriteMeter): its script work's
    // engine calls are counted on their own; the program's work for the game besides (its scripts'
    // translations) is counted by whoever does it.
    velkoran::WriteMeter* game_write_meter() { return &write_budget_; }
    // What the game has written to the disk so far in this run, as its budget counts it.
    std::uint64_t written_bytes() const { return write_budget_.written_bytes(); }

    // Takes a script process (one started ahead, or a new one), gives it the game on the scripts
    // folder and starts the worker. False, with one log line, leaves every later call doing nothing; the
    // reason stays in start_failure().
    bool init(const std::string& scripts_dir, bool cache);
    // The game folder the scripts' process is confined to and works in; set before init. Empty: the
    // scripts folder's parent (scripts translated into the game folder's own "ScriptsPy3").
    void set_game_folder(std::filesystem::path folder) { game_folder_ = std::move(folder); }
    const std::string& start_failure() const { return start_failure_; }
    // The compiled files of the scripts folder the program wrote (file name -> SHA-256), kept where the
    // game cannot reach them; set before init. Only those stand in for their sources.
    void set_trusted_compiled(std::map<std::string, std::string> digests) {
        trusted_compiled_ = std::move(digests);
    }
    // Compiles the cache of the scripts folder, in the process, before any game code runs there; answers
    // the compiled files the program may trust from now on. With `hand_over` (a scripts folder the process
    // may only read) the files it made come back there, unchecked, for the program to check and write.
    std::map<std::string, std::string> compile_cache(std::vector<channel::MadeFile>* hand_over = nullptr);

    // Also carries out a game's end that its scripts asked for (sys.exit and the like) through the
    // exit request, and the loss of the process through the loss handler.
    void report_script_error() override;
    // What ends the game as engine.Exit does; run on the thread that reports.
    void set_exit_request(std::function<void()> request) { exit_request_ = std::move(request); }
    // Told once, on the engine thread, when the process ended or broke off while the game went on:
    // what happened to it, in words ("crashed (SIGSEGV)").
    void set_process_lost(std::function<void(const std::string& what)> lost) {
        lost_handler_ = std::move(lost);
    }
    const std::optional<std::string>& process_lost() const { return lost_; }
    // What happened to the process (as process_lost says it), told to the player in the program's own
    // language.
    static std::string lost_in_words_of_the_player(const std::string& what);
    void yield() override;
    velkoran::LogMeter* game_log_meter() override { return &log_budget_; }
    std::uint64_t memory_limit_bytes() const override { return memory_mb_ << 20; }
    void start_frame() override;
    std::string running_work() override;
    void game_left() override;
    bool end_running_work() override;
    void watch_running_work() override;

    bool is_initialized() const override { return initialized_; }
    // The game's end: the process ends its game and itself, or is killed.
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
    // whose names is_saved_global_name keeps, whose values are not callable and convert; a float global
    // is left out where the format has no float.
    bool save_module_globals(velkoran::WriteStream& out, const ModuleStateList* saved) override;
    // A save file is untrusted: only the modules and globals the writer would write are applied (the
    // rest skipped with a warning each), modules are imported through the game's importer and must be
    // game modules, and values come back only as plain data.
    bool load_modules(velkoran::ReadStream& in, ModuleStateList* copy) override;
    // What save_module_globals writes without a snapshot; empty when not initialised.
    ModuleStateList collect_module_globals();

    void reload_game_modules() override;

    // Calls the function with two values (none for None) and keeps what it returned alive until the next
    // such call; the kept value, or empty when the function is missing, failed, returned None or has not
    // returned yet. `result` gets a copy of it.
    std::shared_ptr<RemoteObject> call_python_object(std::string_view name, DialogValueRef first,
                                                     DialogValueRef second,
                                                     channel::ScriptValue* result = nullptr);

    // The values of the process the engine holds.
    RemoteValues& values() { return *values_; }
    RemoteValues* remote_values() override { return values_.get(); }

    // Compiles a script's text in the process without running it. Nothing when the process is gone.
    struct CompileOutcome {
        std::int32_t verdict = 2;  // 0 compiled, 1 failed, 2 unavailable
        std::int32_t line = 0;
        std::int32_t column = 0;
        std::string message;
        bool reached_memory_limit = false;
    };
    CompileOutcome check_compile(std::string_view text, const std::filesystem::path& file);

    // Tools and tests: source run in the main module as game code, on the worker.
    bool exec_string(std::string_view source, std::string* error = nullptr);
    // What the game's scripts printed last since init (or the last clear): at most kKeptOutputBytes.
    static constexpr std::size_t kKeptOutputBytes = std::size_t{1} << 20;
    const std::string& output() const { return output_; }
    void clear_output() { output_.clear(); }
    std::vector<std::string> loaded_modules();
    // The process's id while it runs; -1 for none.
    pid_t process_id() const;

  private:
    using Status = channel::ChannelPeer::Status;

    // A request and its reply, on whichever thread asks: on the worker, which the engine thread watches, or
    // on the engine thread while the worker is parked, under a watch of its own. Nothing when the process
    // is gone or broke off, or its reply is not what the request's definition says (which breaks the
    // rules).
    template <typename Request>
    std::optional<typename Request::Reply> ask(const Request& request);
    channel::ChannelPeer::Result request(channel::Message message);
    channel::Message engine_call(const channel::Message& request);
    bool take_notice(const channel::Message& notice);
    // Printed text, shown line by line as the log shows a line, counted in the log's budget: a line is
    // written once its end comes (or the game's).
    void print(std::string_view text);
    void end_printed_line();
    // What the log's budget gave back, written: to the log, or printed lines to the standard output.
    void write_repeated(std::vector<GameLogBudget::Repeated> lines);
    // The game's last lines: the printed line under way, the repeats still counted.
    void finish_logging();
    // False, with the call under way broken off, once the game has logged more than its budget.
    bool within_log_budget();
    // Brings what the process wrote to its files into the game's write budget: false once the game is
    // past it. Safe on the engine thread while the worker runs.
    bool within_write_budget();
    // The game went past its write budget: its process is ended, and its loss names the budget.
    void end_for_writes();
    // The process ended or broke off on its own: noted once, told at the next report.
    void lose_process(Status status);
    void call_with(std::string_view name, std::vector<channel::ScriptValue> args, std::int64_t wanted,
                   std::function<void(const channel::ScriptValue& result)> done = {});
    ModuleHandle handle_for(std::string_view name, std::uint64_t handle);
    void end_process(std::chrono::milliseconds wait);
    // What runs now, "module.function" (read by the engine thread's watch); the one before it back.
    std::string set_running(std::string what);

    std::unique_ptr<ScriptProcess> process_;
    std::unique_ptr<channel::ChannelPeer> peer_;
    std::unique_ptr<RemoteValues> values_;
    // What the worker runs, for the engine thread's watch.
    std::mutex running_mutex_;
    std::string running_;
    // The process was ended because its work ran on past the leave's deadline.
    std::atomic<bool> ended_stuck_{false};
    channel::ChannelPeer::Handlers worker_handlers_;
    EngineCalls engine_calls_;
    std::uint64_t memory_mb_ = 512;
    std::uint64_t write_mb_ = 4096;
    GameWriteBudget write_budget_;
    // What the process had written, less its channel's bytes, when the game was given to it.
    std::uint64_t process_written_before_ = 0;
    std::atomic<bool> ended_for_writes_{false};
    std::atomic<bool> writes_uncounted_told_{false};
    std::map<std::string, std::string> trusted_compiled_;
    bool initialized_ = false;
    std::filesystem::path game_folder_;
    std::string start_failure_;
    ModuleHandle current_module_;
    std::map<std::string, ModuleHandle, std::less<>> handles_;
    std::shared_ptr<RemoteObject> kept_result_;
    std::vector<std::string> errors_;
    std::optional<std::string> exit_asked_;
    std::optional<std::string> lost_;
    // Why an engine call ended the game (it made more than the program holds for a game).
    std::optional<std::string> ends_game_;
    bool lost_told_ = false;
    std::string output_;
    // The printed line under way: its beginning, and its length.
    std::string printed_line_;
    std::size_t printed_line_bytes_ = 0;
    // What came over the channel in the piece of work under way, against floods.
    void start_counting();
    std::size_t notices_ = 0;
    std::size_t engine_calls_in_work_ = 0;
    std::size_t printed_bytes_ = 0;
    GameLogBudget log_budget_;
    std::function<void()> exit_request_;
    std::function<void(const std::string&)> lost_handler_;
};

}  // namespace tamrel::script
