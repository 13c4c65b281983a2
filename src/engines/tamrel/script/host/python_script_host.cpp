#include "engines/tamrel/script/host/python_script_host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/channel/engine_functions.h"
#include "engines/tamrel/script/channel/script_ops.h"
#include "engines/tamrel/script/dialog/script_value_conversion.h"
#include "platform/log.h"

namespace tamrel::script {

using channel::ChannelPeer;
using channel::Message;
using channel::MessageKind;
using channel::ScriptOp;
using channel::ScriptValue;
using velkoran::LogLevel;
using Clock = std::chrono::steady_clock;

namespace {

// How long the process may take to start its interpreter.
constexpr std::chrono::milliseconds kStartDeadline{10'000};
// How long a game's process may take to end its game when asked.
constexpr std::chrono::milliseconds kEndDeadline{500};
// What one piece of script work may send besides its engine calls: more is a flood.
constexpr std::size_t kMaxNoticesPerWork = 200'000;
constexpr std::size_t kMaxPrintedBytesPerWork = std::size_t{64} << 20;
// A script's engine calls between two frames: a level's set-up makes a few hundred; this many keep the
// picture still for half a minute.
constexpr std::size_t kMaxEngineCallsPerWork = 1'000'000;

const ScriptValue& arg(const Message& message, std::size_t index) {
    static const ScriptValue none;
    return index < message.args.size() ? message.args[index] : none;
}

bool is_true(const ScriptValue& value) {
    return (value.kind == ScriptValue::Kind::Bool || value.kind == ScriptValue::Kind::Int) &&
           value.int_value != 0;
}

std::int64_t int_of(const ScriptValue& value) {
    return value.kind == ScriptValue::Kind::Int ? value.int_value : 0;
}

const std::string& text_of(const ScriptValue& value) {
    static const std::string empty;
    return value.kind == ScriptValue::Kind::Str ? value.text : empty;
}

// A script error's traceback (or any text of the script process's with lines) as the log shows it: its
// first and its last lines, each as loggable_text shows outside text. A recursion that went deep gives tens
// of thousands of lines; the innermost calls and the error itself are at the end.
std::string traceback_for_the_log(std::string_view text) {
    constexpr std::size_t kHeadLines = 10;
    constexpr std::size_t kTailLines = 40;
    if (text.ends_with('\n')) text.remove_suffix(1);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // Where the lines kept at the end begin, found from the end: a text of many lines is not split whole.
    std::size_t tail = 0;
    if (lines > kHeadLines + kTailLines) {
        tail = text.size();
        for (std::size_t i = 0; i < kTailLines; ++i)
            tail = text.rfind('\n', tail - 1);
        ++tail;
    }
    std::string kept;
    std::size_t start = 0;
    for (std::size_t i = 0; start <= text.size(); ++i) {
        if (i == kHeadLines && tail != 0) {
            kept += "  ... (" + std::to_string(lines - kHeadLines - kTailLines) + " lines left out)\n";
            start = tail;
        }
        const std::size_t end = std::min(text.find('\n', start), text.size());
        kept += velkoran::loggable_text(text.substr(start, end - start));
        if (end == text.size()) break;
        kept += '\n';
        start = end + 1;
    }
    return kept;
}

std::filesystem::path absolute_scripts_folder(const std::string& scripts_dir) {
    if (scripts_dir.empty()) return {};
    std::error_code error;
    std::filesystem::path scripts = std::filesystem::absolute(scripts_dir, error).lexically_normal();
    if (error) return {};
    if (scripts.filename().empty()) scripts = scripts.parent_path();
    return scripts;
}

}  // namespace

// A loaded module as the engine holds it: the process keeps the module object for its handle.
class ScriptModule {
  public:
    ScriptModule(std::string name, std::shared_ptr<RemoteObject> held)
        : name_(std::move(name)), held_(std::move(held)) {}
    const std::string& name() const { return name_; }
    std::uint64_t handle() const { return held_ ? held_->handle() : 0; }

  private:
    std::string name_;
    std::shared_ptr<RemoteObject> held_;
};

// What travels with the turn: nothing; what a stuck holder is ended by: its process, killed.
class PythonScriptHost::ProcessTurn final : public ScriptTurnLock {
  public:
    // How the work of a compile is named while it runs.
    static constexpr std::string_view kCompiling = "compile ";

    void acquire() override {}
    void release() override {}
    void worker_exit() override {}
    std::optional<std::string> interrupt_holder() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!process_) return std::nullopt;
        stuck_ = true;
        process_->kill();
        return running_.empty() ? std::optional<std::string>("?") : running_;
    }
    // A compile runs in the interpreter's native code, which only its end reaches, and what it makes is
    // of no use once the game is left: the process goes at once.
    void game_left() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (process_ && running_.starts_with(kCompiling)) process_->kill();
    }
    std::optional<std::string> describe_holder() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (running_.empty()) return std::nullopt;
        return running_;
    }

    void set_process(ScriptProcess* process) {
        const std::lock_guard<std::mutex> lock(mutex_);
        process_ = process;
        stuck_ = false;
    }
    // Whether the process was ended because a script ran on past the leave's deadline (a compile ended
    // as the game is left was not stuck: the player left it).
    bool ended_stuck() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return stuck_;
    }
    // What runs now, "module.function"; the one before it back when it ends.
    std::string set_running(std::string what) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(running_, std::move(what));
    }

  private:
    std::mutex mutex_;
    ScriptProcess* process_ = nullptr;
    std::string running_;
    bool stuck_ = false;
};

PythonScriptHost::PythonScriptHost() : turn_(std::make_unique<ProcessTurn>()) {
    worker_handlers_.request = [this](const Message& request) { return engine_call(request); };
    worker_handlers_.notice = [this](const Message& notice) { return take_notice(notice); };
    // The leave deadline of a process is short: killing it loses nothing of the program's.
    set_leave_deadline(std::chrono::milliseconds(500));
}

PythonScriptHost::~PythonScriptHost() {
    // The worker is joined before anything it could still touch goes.
    stop_worker();
    end_process(std::chrono::milliseconds(0));
}

pid_t PythonScriptHost::process_id() const {
    return process_ ? process_->pid() : -1;
}

bool PythonScriptHost::init(const std::string& scripts_dir, bool cache) {
    if (process_) shutdown();
    start_failure_.clear();
    lost_.reset();
    lost_told_ = false;
    errors_.clear();
    exit_asked_.reset();
    output_.clear();
    log_budget_.start_game();
    const auto fail = [this](std::string why) {
        start_failure_ = velkoran::loggable_text(why);
        // The game's start says it fails, and why, as its one error.
        velkoran::log(LogLevel::Warning, "PythonScriptHost: %s", start_failure_.c_str());
        lost_told_ = true;
        stop_worker();
        end_process(std::chrono::milliseconds(0));
        return false;
    };
    std::string failure;
    process_ = ScriptProcess::launch(failure);
    if (!process_) return fail(failure);
    if (!process_->wait_ready(kStartDeadline, failure)) return fail(failure);
    peer_ = std::make_unique<ChannelPeer>(process_->channel());
    values_ = std::make_unique<RemoteValues>(
        [this](std::uint64_t handle, int what, std::int64_t index) -> std::optional<ScriptValue> {
            const ChannelPeer::Result result =
                request_here(ScriptOp::Inspect, {ScriptValue::integer(static_cast<std::int64_t>(handle)),
                                                 ScriptValue::integer(what), ScriptValue::integer(index)});
            if (result.status != Status::Ok) return std::nullopt;
            return arg(result.reply, 0);
        },
        [this](const ScriptValue& value) -> std::optional<ScriptValue> {
            const ChannelPeer::Result result = request_here(ScriptOp::Keep, {value});
            if (result.status != Status::Ok) return std::nullopt;
            return arg(result.reply, 0);
        });
    turn_->set_process(process_.get());
    set_turn_lock(turn_.get());
    start_worker();

    const std::filesystem::path scripts = absolute_scripts_folder(scripts_dir);
    const std::array<std::uint8_t, 2> format = script_value_format();
    std::vector<ScriptValue> compiled;
    for (const auto& [name, digest] : trusted_compiled_)
        compiled.push_back(ScriptValue::list({ScriptValue::str(name), ScriptValue::str(digest)}));
    const ScriptValue trusted = ScriptValue::list(std::move(compiled));
    const ChannelPeer::Result begun = request_here(
        ScriptOp::Begin,
        {ScriptValue::str(scripts.empty() ? std::string() : scripts.parent_path().string()),
         ScriptValue::str(scripts.string()), ScriptValue::boolean(cache),
         ScriptValue::integer(static_cast<std::int64_t>(memory_mb_)), ScriptValue::boolean(format[1] != 0),
         ScriptValue::boolean(format[0] != 0), ScriptValue::list({ScriptValue::str("engine")}), trusted});
    if (begun.status != Status::Ok) return fail("the game's script process " + lost_.value_or("broke off"));
    if (!is_true(arg(begun.reply, 0)))
        return fail("the game's scripts cannot start: " + text_of(arg(begun.reply, 1)));
    initialized_ = true;
    return true;
}

void PythonScriptHost::end_process(std::chrono::milliseconds wait) {
    turn_->set_process(nullptr);
    if (values_) values_->forget_all();
    if (process_) {
        process_->channel().close();
        process_->finish(wait);
    }
    peer_.reset();
    process_.reset();
}

ChannelPeer::Result PythonScriptHost::request(ScriptOp op, std::vector<ScriptValue> args,
                                              const ChannelPeer::Handlers& handlers) {
    ChannelPeer::Result result;
    if (!peer_ || lost_) return result;
    // What the engine let go of since the last turn goes first.
    std::vector<ScriptValue> released;
    if (values_) {
        for (const std::uint64_t handle : values_->take_released())
            released.push_back(ScriptValue::integer(static_cast<std::int64_t>(handle)));
    }
    if (!released.empty() &&
        !peer_->notify(static_cast<std::uint32_t>(ScriptOp::Release), std::move(released))) {
        lose_process(Status::Closed);
        return result;
    }
    if (peer_->depth() == 0) start_counting();
    {
        // What the game's scripts cause to be logged meanwhile, on this thread, is the game's to pay for.
        const velkoran::ScopedLogMeter metered(&log_budget_);
        result = peer_->call(static_cast<std::uint32_t>(op), std::move(args), handlers, true);
    }
    if (result.status == Status::Closed || result.status == Status::Broken ||
        result.status == Status::Abandoned)
        lose_process(result.status);
    return result;
}

ChannelPeer::Result PythonScriptHost::request_on_worker(ScriptOp op, std::vector<ScriptValue> args) {
    return request(op, std::move(args), worker_handlers_);
}

ChannelPeer::Result PythonScriptHost::request_here(ScriptOp op, std::vector<ScriptValue> args) {
    if (on_worker_thread()) return request_on_worker(op, std::move(args));
    // The engine thread asks only what runs no game code; still, it waits only as long as the game is
    // not being left, and names a process that keeps it waiting.
    const Clock::time_point began = Clock::now();
    std::optional<Clock::time_point> left_at;
    bool stuck_told = false;
    ChannelPeer::Handlers handlers;
    handlers.notice = [this](const Message& notice) { return take_notice(notice); };
    handlers.watch = [&] {
        const Clock::time_point now = Clock::now();
        if (!left_at && (poll_leave() || leave_requested())) left_at = now;
        if (!stuck_told && now - began >= std::chrono::milliseconds(1000)) {
            stuck_told = true;
            velkoran::log(LogLevel::Warning,
                          "PythonScriptHost: the game's script process keeps the game waiting");
        }
        return !(left_at && now - *left_at >= leave_deadline());
    };
    return request(op, std::move(args), handlers);
}

void PythonScriptHost::lose_process(Status status) {
    if (lost_ || !process_) return;
    // Ended by the program as the game was left (a script ran on past the leave's grace, a compile under
    // way): the leave's own line names what ran, and the game ends as the player asked.
    const bool ended_stuck = turn_->ended_stuck();
    const bool ended_for_leave = process_->killed();
    std::string what;
    if (status == Status::Broken) {
        what = "broke the rules of its channel (" + (peer_ ? peer_->failure() : std::string()) + ")";
        process_->kill();
    } else if (status == Status::Abandoned) {
        what = "was ended: it kept the game waiting after the game was left";
        process_->kill();
    } else {
        process_->channel().close();
        what = process_->finish(std::chrono::milliseconds(200));
        if (ended_stuck) what = "was ended: a script ran on after the game was left";
    }
    lost_ = what;
    if (ended_for_leave) lost_told_ = true;
    if (values_) values_->forget_all();
}

Message PythonScriptHost::engine_call(const Message& call) {
    Message answer;
    answer.kind = MessageKind::Reply;
    const ScriptValue& function = arg(call, 0);
    if (call.op != static_cast<std::uint32_t>(ScriptOp::EngineCall) ||
        function.kind != ScriptValue::Kind::Int || function.int_value < 0 ||
        static_cast<std::uint64_t>(function.int_value) >= channel::kEngineFunctionCount) {
        // No such request: the process is not to be trusted any more.
        if (peer_) {
            peer_->refuse(call.op != static_cast<std::uint32_t>(ScriptOp::EngineCall)
                              ? "a request the program does not take (" + std::to_string(call.op) + ")"
                          : function.kind == ScriptValue::Kind::Int
                              ? "an engine function that does not exist (" +
                                    std::to_string(function.int_value) + ")"
                              : "an engine function named by a " + function.type_name());
        }
        answer.kind = MessageKind::Error;
        return answer;
    }
    if (++engine_calls_in_work_ > kMaxEngineCallsPerWork) {
        if (peer_) {
            peer_->refuse("a flood of engine calls: more than " + std::to_string(kMaxEngineCallsPerWork) +
                          " without giving the game a frame");
        }
        answer.kind = MessageKind::Error;
        return answer;
    }
    if (!engine_calls_) {
        answer.args = {ScriptValue::none(), ScriptValue::list({})};
        return answer;
    }
    const channel::Args args(std::vector<ScriptValue>(call.args.begin() + 1, call.args.end()));
    std::vector<std::uint64_t> kept;
    if (values_) values_->begin_call(&kept);
    answer = engine_calls_(static_cast<std::size_t>(function.int_value), args);
    if (values_) values_->end_call();
    if (!within_log_budget()) {
        answer = Message{};
        answer.kind = MessageKind::Error;
        return answer;
    }
    if (answer.kind == MessageKind::Reply) {
        std::vector<ScriptValue> handles;
        for (const std::uint64_t handle : kept)
            handles.push_back(ScriptValue::integer(static_cast<std::int64_t>(handle)));
        if (answer.args.empty()) answer.args.push_back(ScriptValue::none());
        answer.args.resize(1);
        answer.args.push_back(ScriptValue::list(std::move(handles)));
    }
    return answer;
}

bool PythonScriptHost::take_notice(const Message& notice) {
    if (++notices_ > kMaxNoticesPerWork) {
        if (peer_) {
            peer_->refuse("a flood of notices: more than " + std::to_string(kMaxNoticesPerWork) +
                          " in one piece of script work");
        }
        return false;
    }
    const auto op = static_cast<ScriptOp>(notice.op);
    const ScriptValue& first = arg(notice, 0);
    switch (op) {
        case ScriptOp::Log: {
            const ScriptValue& text = arg(notice, 1);
            if (first.kind != ScriptValue::Kind::Int || text.kind != ScriptValue::Kind::Str) return false;
            // Its lines may carry a traceback (a module that failed to load again): kept as one is.
            velkoran::log(static_cast<std::int32_t>(std::clamp<std::int64_t>(first.int_value, 0, 3)), "%s",
                          traceback_for_the_log(text.text).c_str());
            return within_log_budget();
        }
        case ScriptOp::Print: {
            if (first.kind != ScriptValue::Kind::Str) return false;
            printed_bytes_ += first.text.size();
            if (printed_bytes_ > kMaxPrintedBytesPerWork) {
                if (peer_) {
                    peer_->refuse("a flood of printed text: more than " +
                                  std::to_string(kMaxPrintedBytesPerWork >> 20) +
                                  " MiB in one piece of script work");
                }
                return false;
            }
            // Only the last of it is kept: a game may print for as long as it runs.
            const std::string_view printed =
                std::string_view(first.text)
                    .substr(first.text.size() > kKeptOutputBytes ? first.text.size() - kKeptOutputBytes : 0);
            if (output_.size() + printed.size() > kKeptOutputBytes)
                output_.erase(0, output_.size() + printed.size() - kKeptOutputBytes);
            output_ += printed;
            std::fwrite(first.text.data(), 1, first.text.size(), stdout);
            std::fflush(stdout);
            return true;
        }
        case ScriptOp::ScriptError: {
            if (first.kind != ScriptValue::Kind::Str) return false;
            // Counted as it comes, so that what waits to be logged stays within the budget too.
            std::string traceback = traceback_for_the_log(first.text);
            if (!log_budget_.take(traceback)) return within_log_budget();
            errors_.push_back(std::move(traceback));
            return true;
        }
        case ScriptOp::GameExit:
            if (first.kind != ScriptValue::Kind::Str) return false;
            exit_asked_ = first.text;
            return true;
        default:
            return false;
    }
}

bool PythonScriptHost::within_log_budget() {
    const std::optional<std::string> flood = log_budget_.exceeded();
    if (!flood) return true;
    if (peer_) peer_->refuse(*flood);
    return false;
}

void PythonScriptHost::report_script_error() {
    // The flag holds for this hand-off only.
    abort_reported = 0;
    // Counted against the game's budget as they came.
    for (const std::string& text : std::exchange(errors_, {}))
        velkoran::log(LogLevel::Error, "CPython script error:\n%s", text.c_str());
    if (const std::optional<std::string> ended = std::exchange(exit_asked_, std::nullopt)) {
        {
            const velkoran::ScopedLogMeter metered(&log_budget_);
            velkoran::log(LogLevel::Info, "PythonScriptHost: a script ended the game (%s)", ended->c_str());
        }
        if (exit_request_) exit_request_();
    }
    if (!lost_ && process_ && !within_log_budget()) lose_process(Status::Broken);
    if (lost_ && !lost_told_) {
        lost_told_ = true;
        velkoran::log(LogLevel::Error, "PythonScriptHost: the game's scripts ended: their process %s",
                      lost_->c_str());
        if (lost_handler_) lost_handler_(*lost_);
        if (exit_request_) exit_request_();
    }
}

void PythonScriptHost::on_worker_stop() {}

std::string PythonScriptHost::lost_in_words_of_the_player(const std::string& what) {
    if (what.starts_with("crashed (")) return "процесс сценариев упал (" + what.substr(9);
    if (what.starts_with("ended with status "))
        return "процесс сценариев завершился с кодом " + what.substr(18);
    if (what.starts_with("exceeded its memory")) return "процесс сценариев исчерпал свою память";
    if (what.starts_with("was killed")) return "процесс сценариев был убит";
    if (what.starts_with("broke the rules")) return "процесс сценариев нарушил правила обмена с программой";
    if (what.starts_with("was ended"))
        return "сценарий не закончился после выхода из игры, его процесс остановлен";
    return "процесс сценариев завершился";
}

void PythonScriptHost::start_counting() {
    log_budget_.start_work();
    notices_ = 0;
    printed_bytes_ = 0;
    engine_calls_in_work_ = 0;
}

void PythonScriptHost::yield() {
    // The game gets its frame: what the script sends from now on is counted afresh.
    start_counting();
    ScriptThreadSync::yield();
}

void PythonScriptHost::shutdown() {
    // A script that waits runs out on the worker (every engine call answers at once meanwhile), under
    // the stop's watch; then the process ends its game and itself.
    stop_worker();
    if (peer_ && !lost_) {
        const ChannelPeer::Result ended = request_here(ScriptOp::End, {});
        static_cast<void>(ended);
    }
    lost_told_ = true;
    end_process(kEndDeadline);
    kept_result_.reset();
    current_module_.reset();
    handles_.clear();
    values_.reset();
    initialized_ = false;
    cancel = 0;
    abort_reported = 0;
}

int PythonScriptHost::loaded_module_count() const {
    return static_cast<int>(const_cast<PythonScriptHost*>(this)->loaded_modules().size());
}

std::vector<std::string> PythonScriptHost::loaded_modules() {
    std::vector<std::string> names;
    if (!initialized_) return names;
    const ChannelPeer::Result result = request_here(ScriptOp::LoadedModules, {});
    if (result.status != Status::Ok) return names;
    for (const ScriptValue& name : arg(result.reply, 0).items)
        if (name.kind == ScriptValue::Kind::Str) names.push_back(name.text);
    return names;
}

ModuleHandle PythonScriptHost::handle_for(std::string_view name, std::uint64_t handle) {
    auto found = handles_.find(name);
    if (found != handles_.end() && found->second->handle() == handle) return found->second;
    ScriptValue shape = ScriptValue::object(handle, "module", false);
    ModuleHandle module = std::make_shared<const ScriptModule>(std::string(name), values_->own(shape));
    handles_.insert_or_assign(std::string(name), module);
    return module;
}

ModuleHandle PythonScriptHost::load_module(std::string_view name) {
    if (!is_initialized()) {
        velkoran::log(LogLevel::Error, "PythonScriptHost::load_module: VM not initialized (%.*s)",
                      static_cast<int>(name.size()), name.data());
        return {};
    }
    // A module's top-level code is game code: it runs in the process, as a piece of script work.
    struct Import {
        bool done = false;
        std::int64_t status = 1;
        std::string error;
        std::uint64_t handle = 0;
    };
    auto import = std::make_shared<Import>();
    dispatch_work([this, import, module_name = std::string(name)] {
        keep_turn(true);
        const std::string before = turn_->set_running(module_name + " (top level)");
        const ChannelPeer::Result result =
            request_on_worker(ScriptOp::Import, {ScriptValue::str(module_name)});
        turn_->set_running(before);
        keep_turn(false);
        if (result.status != Status::Ok) return;
        import->status = int_of(arg(result.reply, 0));
        import->error = text_of(arg(result.reply, 1));
        import->handle = static_cast<std::uint64_t>(int_of(arg(result.reply, 2)));
        import->done = true;
    });
    if (!import->done) return {};
    if (import->status == 1) return {};
    if (import->status != 0 || import->handle == 0) {
        velkoran::log(LogLevel::Warning, "PythonScriptHost::load_module: import '%.*s' failed: %s",
                      static_cast<int>(name.size()), name.data(),
                      traceback_for_the_log(import->error).c_str());
        return {};
    }
    ModuleHandle handle = handle_for(name, import->handle);
    current_module_ = handle;
    return handle;
}

void PythonScriptHost::set_current_module(const ModuleHandle& module) {
    if (!module || !initialized_) return;
    current_module_ = module;
    const ChannelPeer::Result result = request_here(
        ScriptOp::SetCurrent, {ScriptValue::integer(static_cast<std::int64_t>(module->handle()))});
    static_cast<void>(result);
}

bool PythonScriptHost::has_callable(std::string_view name) {
    if (!initialized_) return false;
    const ChannelPeer::Result result = request_here(
        ScriptOp::HasCallable, {ScriptValue::str(std::string(name)), ScriptValue::boolean(false)});
    return result.status == Status::Ok && is_true(arg(result.reply, 0));
}

bool PythonScriptHost::has_own_callable(std::string_view name) {
    if (!initialized_ || !current_module_) return false;
    const ChannelPeer::Result result = request_here(
        ScriptOp::HasCallable, {ScriptValue::str(std::string(name)), ScriptValue::boolean(true)});
    return result.status == Status::Ok && is_true(arg(result.reply, 0));
}

void PythonScriptHost::call_with(std::string_view name, std::vector<ScriptValue> args, int wanted,
                                 std::function<void(const ScriptValue& result)> done) {
    if (!is_initialized()) return;
    dispatch_work(
        [this, function_name = std::string(name), args = std::move(args), wanted, done = std::move(done)] {
            const std::string module = current_module_ ? current_module_->name() : std::string("?");
            const std::string before = turn_->set_running(module + "." + function_name);
            const ChannelPeer::Result result = request_on_worker(
                ScriptOp::Call,
                {ScriptValue::str(function_name), ScriptValue::list(args), ScriptValue::integer(wanted)});
            turn_->set_running(before);
            if (result.status == Status::Ok && done) done(arg(result.reply, 0));
        });
}

void PythonScriptHost::call_python(std::string_view name) {
    call_with(name, {}, 0);
}

void PythonScriptHost::call_python(std::string_view name, int a, int b) {
    call_with(name, {ScriptValue::integer(a), ScriptValue::integer(b)}, 0);
}

void PythonScriptHost::call_python(std::string_view name, std::string_view s) {
    call_with(name, {ScriptValue::str(std::string(s))}, 0);
}

void PythonScriptHost::call_python(std::string_view name, std::string_view s, int a, int b) {
    call_with(name, {ScriptValue::str(std::string(s)), ScriptValue::integer(a), ScriptValue::integer(b)}, 0);
}

std::string PythonScriptHost::call_python_string(std::string_view name, std::string_view s) {
    // The result lives in the work item: a function that yields returns later, into a slot that
    // nobody reads any more, never into this frame.
    auto slot = std::make_shared<std::string>();
    call_with(name, {ScriptValue::str(std::string(s))}, 1, [slot](const ScriptValue& result) {
        if (result.kind == ScriptValue::Kind::Str) *slot = result.text;
    });
    return *slot;
}

std::shared_ptr<RemoteObject> PythonScriptHost::call_python_object(std::string_view name,
                                                                   DialogValueRef first,
                                                                   DialogValueRef second,
                                                                   ScriptValue* result) {
    if (!is_initialized()) return {};
    kept_result_.reset();
    const auto value_of = [this](const DialogValueRef& ref) {
        if (const std::uint64_t handle = values_->handle_of(ref))
            return ScriptValue::object(handle, "value", false);
        if (!ref.complete()) return ScriptValue::none();
        return to_script_value(ref.snapshot());
    };
    auto answer = std::make_shared<ScriptValue>();
    call_with(name, {value_of(first), value_of(second)}, 2, [this, answer](const ScriptValue& value) {
        *answer = value;
        kept_result_ = values_->own(value);
    });
    if (result) *result = *answer;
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
    // A reload runs the modules' top-level code again: game work.
    dispatch_work([this] {
        keep_turn(true);
        const ChannelPeer::Result result = request_on_worker(ScriptOp::Reload, {});
        static_cast<void>(result);
        keep_turn(false);
    });
}

ModuleStateList PythonScriptHost::collect_module_globals() {
    if (!is_initialized()) return {};
    const ChannelPeer::Result result = request_here(ScriptOp::CollectGlobals, {});
    if (result.status != Status::Ok) return {};
    return module_state_from_script_value(arg(result.reply, 0)).value_or(ModuleStateList{});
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
            printable_saved_text(block.damage).c_str(), block.list.modules.size(), block.list.global_count());
        return false;
    }
    if (is_initialized()) {
        // Imports run top-level code, and a global set anew lets go of the value it held.
        auto list = std::make_shared<ScriptValue>(to_script_value(block.list));
        dispatch_work([this, list] {
            keep_turn(true);
            const ChannelPeer::Result result = request_on_worker(ScriptOp::ApplyGlobals, {*list});
            static_cast<void>(result);
            keep_turn(false);
        });
    }
    if (copy) *copy = std::move(block.list);
    return true;
}

std::map<std::string, std::string> PythonScriptHost::compile_cache() {
    auto trusted = std::make_shared<std::map<std::string, std::string>>();
    if (!is_initialized()) return *trusted;
    dispatch_work([this, trusted] {
        const ChannelPeer::Result result = request_on_worker(ScriptOp::CompileCache, {});
        if (result.status != Status::Ok) return;
        for (const ScriptValue& entry : arg(result.reply, 0).items) {
            if (entry.items.size() == 2 && entry.items[0].kind == ScriptValue::Kind::Str &&
                entry.items[1].kind == ScriptValue::Kind::Str)
                (*trusted)[entry.items[0].text] = entry.items[1].text;
        }
    });
    return *trusted;
}

PythonScriptHost::CompileOutcome PythonScriptHost::check_compile(std::string_view text,
                                                                 const std::filesystem::path& file) {
    auto outcome = std::make_shared<CompileOutcome>();
    if (!is_initialized()) return *outcome;
    dispatch_work([this, outcome, source = std::string(text), name = file.string()] {
        keep_turn(true);
        const std::string before = turn_->set_running(std::string(ProcessTurn::kCompiling) + name);
        const ChannelPeer::Result result =
            request_on_worker(ScriptOp::CheckCompile, {ScriptValue::bytes(source), ScriptValue::str(name)});
        turn_->set_running(before);
        keep_turn(false);
        if (result.status != Status::Ok) return;
        outcome->verdict =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(int_of(arg(result.reply, 0)), 0, 2));
        outcome->line = static_cast<std::int32_t>(int_of(arg(result.reply, 1)));
        outcome->column = static_cast<std::int32_t>(int_of(arg(result.reply, 2)));
        outcome->message = velkoran::loggable_text(text_of(arg(result.reply, 3)));
        outcome->reached_memory_limit = is_true(arg(result.reply, 4));
    });
    return *outcome;
}

bool PythonScriptHost::exec_string(std::string_view source, std::string* error) {
    auto outcome =
        std::make_shared<std::pair<bool, std::string>>(false, "the game's scripts are not running");
    if (!is_initialized()) {
        if (error) *error = outcome->second;
        return false;
    }
    dispatch_work([this, outcome, text = std::string(source)] {
        const ChannelPeer::Result result = request_on_worker(ScriptOp::ExecSource, {ScriptValue::str(text)});
        if (result.status != Status::Ok) {
            outcome->second = "the game's script process " + lost_.value_or("broke off");
            return;
        }
        *outcome = {is_true(arg(result.reply, 0)), text_of(arg(result.reply, 1))};
    });
    if (error) *error = outcome->second;
    return outcome->first;
}

}  // namespace tamrel::script
