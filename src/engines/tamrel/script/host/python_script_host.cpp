#include "engines/tamrel/script/host/python_script_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/channel/engine_functions.h"
#include "engines/tamrel/script/channel/script_ops.h"
#include "engines/tamrel/script/dialog/script_value_conversion.h"
#include "platform/game_files.h"
#include "platform/log.h"
#include "platform/wait_keeper.h"
#include "platform/write_meter.h"

namespace tamrel::script {

using channel::ChannelPeer;
using channel::Message;
using channel::MessageKind;
using channel::ScriptOp;
using channel::ScriptValue;
using velkoran::LogLevel;
using Clock = std::chrono::steady_clock;

namespace {

// What a script error's lines in the log begin with.
constexpr const char* kScriptErrorHeader = "CPython script error:\n";
// What of a printed line is kept until its end comes: enough to show it cut.
constexpr std::size_t kPrintedLineBytes = 4 * GameLogBudget::kLineBytes;
// How the work of a compile is named while it runs.
constexpr std::string_view kCompiling = "compile ";
// How long the process may take to start its interpreter.
constexpr std::chrono::milliseconds kStartDeadline{10'000};
// How long a game's process may take to end its game when asked, and how long a script may still run
// once its game was left: both before the game ends, which a player sees within a second.
constexpr std::chrono::milliseconds kEndDeadline{250};
constexpr std::chrono::milliseconds kLeaveDeadline{250};
// What one piece of script work may send besides its engine calls: more is a flood.
constexpr std::size_t kMaxNoticesPerWork = 200'000;
constexpr std::size_t kMaxPrintedBytesPerWork = std::size_t{64} << 20;
// A script's engine calls between two frames: a level's set-up makes a few hundred; this many keep the
// picture still for half a minute.
constexpr std::size_t kMaxEngineCallsPerWork = 1'000'000;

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

PythonScriptHost::PythonScriptHost() {
    worker_handlers_.request = [this](const Message& request) { return engine_call(request); };
    worker_handlers_.notice = [this](const Message& notice) { return take_notice(notice); };
    // The leave deadline of a process is short: killing it loses nothing of the program's.
    set_leave_deadline(kLeaveDeadline);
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
    ends_game_.reset();
    lost_told_ = false;
    ended_stuck_.store(false);
    ended_for_writes_.store(false);
    writes_uncounted_told_.store(false);
    write_budget_.start_game(write_mb_ << 20);
    process_written_before_ = 0;
    forget_leave();
    errors_.clear();
    exit_asked_.reset();
    output_.clear();
    printed_line_.clear();
    printed_line_bytes_ = 0;
    log_budget_.start_game();
    const auto fail = [this](std::string why, std::int32_t level = LogLevel::Warning) {
        start_failure_ = velkoran::loggable_text(why);
        // The game's start says it fails, and why, as its one error.
        velkoran::log(level, "PythonScriptHost: %s", start_failure_.c_str());
        lost_told_ = true;
        stop_worker();
        end_process(std::chrono::milliseconds(0));
        return false;
    };
    std::string failure;
    process_ = ScriptProcess::launch(failure);
    if (!process_) return fail(failure);
    // A process slow to start its interpreter holds up no leave: the game is left at once.
    bool left = false;
    const bool ready = process_->wait_ready(kStartDeadline, failure, [this, &left] {
        left = left || poll_leave() || leave_requested();
        return left;
    });
    if (left) return fail("the game was left while its script process started", LogLevel::Info);
    if (!ready) return fail(failure);
    // A process started ahead wrote nothing of this game's before: its start counts not.
    if (const std::optional<std::uint64_t> written = process_->written_bytes()) {
        const std::uint64_t channel = process_->channel().received_bytes();
        process_written_before_ = *written > channel ? *written - channel : 0;
    }
    peer_ = std::make_unique<ChannelPeer>(process_->channel());
    values_ = std::make_unique<RemoteValues>(
        [this](std::uint64_t handle, int what, std::int64_t index) -> std::optional<ScriptValue> {
            const auto reply = ask(channel::Inspect{handle, what, index});
            if (!reply) return std::nullopt;
            return reply->answer;
        },
        [this](const ScriptValue& value) -> std::optional<ScriptValue> {
            const auto reply = ask(channel::Keep{value});
            if (!reply) return std::nullopt;
            return reply->kept;
        });
    start_worker();

    const std::filesystem::path scripts = absolute_scripts_folder(scripts_dir);
    const std::array<std::uint8_t, 2> format = script_value_format();
    channel::Begin begin;
    begin.protocol = channel::protocol_version();
    // The game folder itself, where the scripts' translations went elsewhere (a folder the player may not
    // write).
    begin.game_folder.data = scripts.empty()        ? std::string()
                             : game_folder_.empty() ? scripts.parent_path().string()
                                                    : absolute_scripts_folder(game_folder_.string()).string();
    // The folder held since the game began: a path swapped meanwhile for a link elsewhere (by someone who
    // may write in the folder above) confines the process to no other folder.
    if (const std::optional<int> held =
            velkoran::game_files::open_in_held_folder(begin.game_folder.data, O_PATH | O_DIRECTORY);
        held && *held >= 0) {
        struct stat status {};
        if (::fstat(*held, &status) == 0) {
            begin.game_folder_device = static_cast<std::int64_t>(status.st_dev);
            begin.game_folder_inode = static_cast<std::int64_t>(status.st_ino);
        }
        ::close(*held);
    }
    begin.scripts_folder.data = scripts.string();
    begin.compiled_cache = cache;
    begin.memory_limit_mb = static_cast<std::int64_t>(memory_mb_);
    begin.floats_in_saves = format[0] != 0;
    begin.tuples_in_saves = format[1] != 0;
    begin.modules = {"engine"};
    for (const auto& [name, digest] : trusted_compiled_)
        begin.trusted_compiled.push_back({name, digest});
    const std::optional<channel::BeginReply> begun = ask(begin);
    if (!begun) return fail("the game's script process " + lost_.value_or("broke off"));
    if (begun->protocol != begin.protocol) {
        return fail("the script process '" + ScriptProcess::program_path() +
                    "' is of another build: it speaks version " + std::to_string(begun->protocol) +
                    " of the channel, the program " + std::to_string(begin.protocol));
    }
    if (!begun->ok) return fail("the game's scripts cannot start: " + begun->error);
    initialized_ = true;
    return true;
}

void PythonScriptHost::end_process(std::chrono::milliseconds wait) {
    if (values_) values_->forget_all();
    if (process_) {
        process_->channel().close();
        process_->finish(wait);
    }
    peer_.reset();
    process_.reset();
}

ChannelPeer::Result PythonScriptHost::request(Message message) {
    ChannelPeer::Result result;
    if (!peer_ || lost_) return result;
    // What the engine let go of since the last turn goes first.
    // However many there are, in notices a message carries.
    constexpr std::size_t kReleasedPerNotice = std::size_t{1} << 19;
    const std::vector<std::uint64_t> released = values_ ? values_->take_released() : std::vector<std::uint64_t>();
    for (std::size_t at = 0; at < released.size(); at += kReleasedPerNotice) {
        channel::Release part;
        part.handles.assign(released.begin() + static_cast<std::ptrdiff_t>(at),
                            released.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(released.size(), at + kReleasedPerNotice)));
        if (!peer_->tell(part)) {
            lose_process(Status::Closed);
            return result;
        }
    }
    const bool outermost = peer_->depth() == 0;
    if (outermost) start_counting();
    {
        // What the game's scripts cause to be logged, or written by the program, meanwhile, on this
        // thread, is the game's to pay for.
        const velkoran::ScopedLogMeter metered(&log_budget_);
        const velkoran::ScopedWriteMeter counted(&write_budget_);
        if (on_worker_thread()) {
            // The engine thread watches the worker.
            result = peer_->call(std::move(message), worker_handlers_, true);
        } else {
            // The engine thread asks only what runs no game code; still, it watches the process as it
            // watches the worker, the window answering all the while.
            WaitWatch watch(*this, false, "the game's script process");
            ChannelPeer::Handlers handlers;
            handlers.notice = [this](const Message& notice) { return take_notice(notice); };
            handlers.watch = [&watch] { return watch.step(); };
            result = peer_->call(std::move(message), handlers, true);
        }
    }
    // What the work wrote is looked at as it ends too: a short piece of work ends before any watch.
    if (outermost && result.status == Status::Ok && !ended_for_writes_.load() && !within_write_budget()) {
        end_for_writes();
        result = {};
    }
    if (result.status == Status::TooLarge) {
        // What the game made the program hand its scripts (a saved game's values, say) is more than a
        // message holds: this request fails, and the scripts' process stays as it was.
        velkoran::log(velkoran::LogLevel::Warning,
                      "PythonScriptHost: a request to the game's scripts holds more than a message may (%zu "
                      "MiB, %zu values): not sent",
                      channel::kMaxFrameBytes >> 20, channel::kMaxValueCount);
    }
    if (result.status == Status::Closed || result.status == Status::Broken ||
        result.status == Status::Abandoned)
        lose_process(result.status);
    return result;
}

template <typename Request>
std::optional<typename Request::Reply> PythonScriptHost::ask(const Request& request_message) {
    const ChannelPeer::Result result = request(channel::to_message(request_message));
    if (result.status != Status::Ok) return std::nullopt;
    std::string why;
    std::optional<typename Request::Reply> reply =
        channel::read_message<typename Request::Reply>(result.reply, &why);
    if (!reply && peer_) {
        peer_->refuse(why);
        lose_process(Status::Broken);
    }
    return reply;
}

std::string PythonScriptHost::set_running(std::string what) {
    const std::lock_guard<std::mutex> lock(running_mutex_);
    return std::exchange(running_, std::move(what));
}

std::string PythonScriptHost::running_work() {
    const std::lock_guard<std::mutex> lock(running_mutex_);
    return running_;
}

void PythonScriptHost::game_left() {
    // A compile runs in the interpreter's native code, which only its end reaches, and what it makes is
    // of no use once the game is left: the process goes at once.
    if (process_ && running_work().starts_with(kCompiling)) process_->kill();
}

bool PythonScriptHost::end_running_work() {
    // Killing the process loses nothing of the program's; the worker's call then finds it gone.
    if (!process_) return false;
    ended_stuck_.store(true);
    process_->kill();
    return true;
}

bool PythonScriptHost::within_write_budget() {
    if (process_) {
        int error = 0;
        if (const std::optional<std::uint64_t> written = process_->written_bytes(&error)) {
            // Its channel's bytes are the program's to count (as it reads them), not the disk's.
            const std::uint64_t channel = process_->channel().received_bytes();
            const std::uint64_t files = *written > channel ? *written - channel : 0;
            write_budget_.set_process_bytes(files > process_written_before_ ? files - process_written_before_
                                                                            : 0);
        } else if (error != ESRCH && !writes_uncounted_told_.exchange(true)) {
            velkoran::log(
                LogLevel::Warning,
                "PythonScriptHost: what the game's scripts write cannot be counted (/proc/%d/io: %s): "
                "only what the program writes for them counts toward their %llu MiB",
                static_cast<int>(process_->pid()), std::strerror(error),
                static_cast<unsigned long long>(write_mb_));
        }
    }
    return !write_budget_.exceeded();
}

void PythonScriptHost::end_for_writes() {
    ended_for_writes_.store(true);
    if (process_) process_->kill();
}

void PythonScriptHost::watch_running_work() {
    if (process_ && !ended_for_writes_.load() && !within_write_budget()) end_for_writes();
}

void PythonScriptHost::lose_process(Status status) {
    if (lost_ || !process_) return;
    const bool ended_for_writes = ended_for_writes_.load();
    // Ended by the program as the game was left (a script ran on past the leave's grace, a compile under
    // way): the leave's own line names what ran, and the game ends as the player asked.
    const bool ended_stuck = ended_stuck_.load();
    const bool ended_for_leave = process_->killed() && !ended_for_writes;
    std::string what;
    if (ended_for_writes) {
        what = write_budget_.exceeded().value_or("wrote more than it may to the disk");
        process_->kill();
    } else if (status == Status::Broken && ends_game_) {
        what = *ends_game_;
        process_->kill();
    } else if (status == Status::Broken) {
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

Message PythonScriptHost::engine_call(const Message& request) {
    // Whatever goes wrong here, the process is not to be trusted any more: the call is answered with an
    // error and the work under way ends broken.
    const auto refuse = [this](std::string why) {
        if (peer_) peer_->refuse(std::move(why));
        return channel::to_message(channel::EngineCallError{});
    };
    if (request.op != static_cast<std::uint32_t>(ScriptOp::EngineCall))
        return refuse("a request the program does not take (" + std::to_string(request.op) + ")");
    std::string why;
    const std::optional<channel::EngineCall> call = channel::read_message<channel::EngineCall>(request, &why);
    if (!call) return refuse(why);
    if (call->function < 0 || static_cast<std::uint64_t>(call->function) >= channel::kEngineFunctionCount)
        return refuse("an engine function that does not exist (" + std::to_string(call->function) + ")");
    if (++engine_calls_in_work_ > kMaxEngineCallsPerWork) {
        return refuse("a flood of engine calls: more than " + std::to_string(kMaxEngineCallsPerWork) +
                      " without giving the game a frame");
    }
    channel::EngineCallReply reply;
    // A read of the game's files was given up on this thread (the game is being left): every call answers
    // None at once, so that the script runs out without touching the world or failing reads of its own.
    if (!engine_calls_ || velkoran::wait_given_up_here()) return channel::to_message(reply);
    const channel::Args args(call->arguments);
    if (values_) values_->begin_call(&reply.kept);
    channel::EngineAnswer answer = engine_calls_(static_cast<std::size_t>(call->function), args);
    if (values_) values_->end_call();
    if (!within_log_budget()) return channel::to_message(channel::EngineCallError{});
    // A save past the game's write budget was not written: the game ends here.
    if (!answer.ends_game) answer.ends_game = write_budget_.exceeded();
    if (answer.ends_game) {
        ends_game_ = std::move(answer.ends_game);
        return refuse(*ends_game_);
    }
    if (answer.error) return channel::to_message(*answer.error);
    reply.result = std::move(answer.result);
    return channel::to_message(reply);
}

bool PythonScriptHost::take_notice(const Message& notice) {
    if (++notices_ > kMaxNoticesPerWork) {
        if (peer_) {
            peer_->refuse("a flood of notices: more than " + std::to_string(kMaxNoticesPerWork) +
                          " in one piece of script work");
        }
        return false;
    }
    std::string why;
    // A notice that is not what its definition says breaks the rules.
    const auto read = [&]<typename Notice>(std::optional<Notice> read) {
        if (!read && peer_) peer_->refuse(why);
        return read;
    };
    switch (static_cast<ScriptOp>(notice.op)) {
        case ScriptOp::Log: {
            const auto line = read(channel::read_message<channel::Log>(notice, &why));
            if (!line) return false;
            // Its lines may carry a traceback (a module that failed to load again): kept as one is.
            velkoran::log_lines(static_cast<std::int32_t>(std::clamp<std::int64_t>(line->level, 0, 3)),
                                traceback_for_the_log(line->text));
            return within_log_budget();
        }
        case ScriptOp::Print: {
            const auto printed = read(channel::read_message<channel::Print>(notice, &why));
            if (!printed) return false;
            const std::string& text = printed->text;
            printed_bytes_ += text.size();
            if (printed_bytes_ > kMaxPrintedBytesPerWork) {
                if (peer_) {
                    peer_->refuse("a flood of printed text: more than " +
                                  std::to_string(kMaxPrintedBytesPerWork >> 20) +
                                  " MiB in one piece of script work");
                }
                return false;
            }
            // Only the last of it is kept: a game may print for as long as it runs.
            const std::string_view kept = std::string_view(text).substr(
                text.size() > kKeptOutputBytes ? text.size() - kKeptOutputBytes : 0);
            if (output_.size() + kept.size() > kKeptOutputBytes)
                output_.erase(0, output_.size() + kept.size() - kKeptOutputBytes);
            output_ += kept;
            print(text);
            return within_log_budget();
        }
        case ScriptOp::ScriptError: {
            const auto error = read(channel::read_message<channel::ScriptError>(notice, &why));
            if (!error) return false;
            // Counted as it comes, so that what waits to be logged stays within the budget too.
            std::string traceback = kScriptErrorHeader + traceback_for_the_log(error->traceback);
            if (!log_budget_.take(traceback)) return within_log_budget();
            errors_.push_back(std::move(traceback));
            return true;
        }
        case ScriptOp::GameExit: {
            const auto ended = read(channel::read_message<channel::GameExit>(notice, &why));
            if (!ended) return false;
            exit_asked_ = ended->how;
            return true;
        }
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

void PythonScriptHost::print(std::string_view text) {
    for (;;) {
        const std::size_t end = text.find('\n');
        const std::string_view part = text.substr(0, end);
        const std::size_t room = kPrintedLineBytes - std::min(kPrintedLineBytes, printed_line_.size());
        printed_line_.append(part.substr(0, room));
        printed_line_bytes_ += part.size();
        if (end == std::string_view::npos) return;
        end_printed_line();
        text.remove_prefix(end + 1);
    }
}

void PythonScriptHost::end_printed_line() {
    std::string line = std::exchange(printed_line_, {});
    const std::size_t whole = std::exchange(printed_line_bytes_, 0);
    if (!log_budget_.pass(GameLogBudget::kPrinted, line)) return;
    // Only the beginning of a long line was kept: the note says how long it was.
    const std::string kept_note = "(cut: " + std::to_string(kPrintedLineBytes) + " bytes)";
    if (whole > kPrintedLineBytes && line.ends_with(kept_note))
        line.replace(line.size() - kept_note.size(), kept_note.size(),
                     "(cut: " + std::to_string(whole) + " bytes)");
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void PythonScriptHost::write_repeated(std::vector<GameLogBudget::Repeated> lines) {
    // Counted by the budget as it gave them back.
    const velkoran::ScopedLogMeter unmetered(nullptr);
    for (GameLogBudget::Repeated& line : lines) {
        if (line.level == GameLogBudget::kPrinted) {
            line.text += '\n';
            std::fwrite(line.text.data(), 1, line.text.size(), stdout);
            std::fflush(stdout);
        } else {
            // As the budget took it: a traceback's lines are its own, any name's line break escaped.
            velkoran::log_lines(line.level, line.text);
        }
    }
}

void PythonScriptHost::start_frame() {
    write_repeated(log_budget_.start_frame());
    // What the last frame logged may have gone past the budget: the game ends here then.
    report_script_error();
}

void PythonScriptHost::report_script_error() {
    // Counted against the game's budget as they came; the line that ends the game is written whatever
    // the budget says.
    const velkoran::ScopedLogMeter unmetered(nullptr);
    for (const std::string& text : std::exchange(errors_, {}))
        velkoran::log_lines(LogLevel::Error, text);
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

std::string PythonScriptHost::lost_in_words_of_the_player(const std::string& what) {
    // The signal's name is for the log, which has it.
    if (what.starts_with("crashed (")) return "процесс сценариев упал";
    if (what.starts_with("ended with status "))
        return "процесс сценариев завершился с кодом " + what.substr(18);
    if (what.starts_with("exceeded its memory")) return "процесс сценариев исчерпал свою память";
    if (what.starts_with("was killed")) return "процесс сценариев был убит";
    if (what.starts_with("broke the rules")) return "процесс сценариев нарушил правила обмена с программой";
    if (what.starts_with("made the program hold")) return "игра создала больше объектов, чем ей позволено";
    if (what.starts_with("wrote more than")) return "игра записала на диск больше, чем ей позволено";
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

void PythonScriptHost::finish_logging() {
    if (!printed_line_.empty() || printed_line_bytes_ != 0) end_printed_line();
    write_repeated(log_budget_.finish_game());
}

void PythonScriptHost::shutdown() {
    // A script that waits runs out on the worker (every engine call answers at once meanwhile), under
    // the stop's watch; then the process ends its game and itself.
    stop_worker();
    if (peer_ && !lost_) {
        static_cast<void>(ask(channel::End{}));
    }
    lost_told_ = true;
    end_process(kEndDeadline);
    finish_logging();
    kept_result_.reset();
    current_module_.reset();
    handles_.clear();
    values_.reset();
    initialized_ = false;
    cancel = 0;
}

int PythonScriptHost::loaded_module_count() const {
    return static_cast<int>(const_cast<PythonScriptHost*>(this)->loaded_modules().size());
}

std::vector<std::string> PythonScriptHost::loaded_modules() {
    std::vector<std::string> names;
    if (!initialized_) return names;
    std::optional<channel::LoadedModulesReply> reply = ask(channel::LoadedModules{});
    return reply ? std::move(reply->modules) : names;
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
    auto import = std::make_shared<std::optional<channel::ImportReply>>();
    dispatch_work([this, import, module_name = std::string(name)] {
        keep_turn(true);
        const std::string before = set_running(module_name + " (top level)");
        *import = ask(channel::Import{module_name});
        set_running(before);
        keep_turn(false);
    });
    if (!*import || (*import)->status == channel::ImportReply::kNoSuchModule) return {};
    if ((*import)->status != channel::ImportReply::kImported || (*import)->handle == 0) {
        velkoran::log_lines(LogLevel::Warning, "PythonScriptHost::load_module: import '" +
                                                   velkoran::loggable_text(name) +
                                                   "' failed: " + traceback_for_the_log((*import)->error));
        return {};
    }
    ModuleHandle handle = handle_for(name, (*import)->handle);
    current_module_ = handle;
    return handle;
}

void PythonScriptHost::set_current_module(const ModuleHandle& module) {
    if (!module || !initialized_) return;
    current_module_ = module;
    static_cast<void>(ask(channel::SetCurrent{module->handle()}));
}

bool PythonScriptHost::has_callable(std::string_view name) {
    if (!initialized_) return false;
    const auto reply = ask(channel::HasCallable{std::string(name), false});
    return reply && reply->found;
}

bool PythonScriptHost::has_own_callable(std::string_view name) {
    if (!initialized_ || !current_module_) return false;
    const auto reply = ask(channel::HasCallable{std::string(name), true});
    return reply && reply->found;
}

void PythonScriptHost::call_with(std::string_view name, std::vector<ScriptValue> args, std::int64_t wanted,
                                 std::function<void(const ScriptValue& result)> done) {
    if (!is_initialized()) return;
    dispatch_work(
        [this, function_name = std::string(name), args = std::move(args), wanted, done = std::move(done)] {
            const std::string module = current_module_ ? current_module_->name() : std::string("?");
            const std::string before = set_running(module + "." + function_name);
            const auto reply = ask(channel::Call{function_name, args, wanted});
            set_running(before);
            if (reply && done) done(reply->result);
        });
}

void PythonScriptHost::call_python(std::string_view name) {
    call_with(name, {}, channel::Call::kNothing);
}

void PythonScriptHost::call_python(std::string_view name, int a, int b) {
    call_with(name, {ScriptValue::integer(a), ScriptValue::integer(b)}, channel::Call::kNothing);
}

void PythonScriptHost::call_python(std::string_view name, std::string_view s) {
    call_with(name, {ScriptValue::str(std::string(s))}, channel::Call::kNothing);
}

void PythonScriptHost::call_python(std::string_view name, std::string_view s, int a, int b) {
    call_with(name, {ScriptValue::str(std::string(s)), ScriptValue::integer(a), ScriptValue::integer(b)},
              channel::Call::kNothing);
}

std::string PythonScriptHost::call_python_string(std::string_view name, std::string_view s) {
    // The result lives in the work item: a function that yields returns later, into a slot that
    // nobody reads any more, never into this frame.
    auto slot = std::make_shared<std::string>();
    call_with(name, {ScriptValue::str(std::string(s))}, channel::Call::kItsText,
              [slot](const ScriptValue& result) {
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
    call_with(name, {value_of(first), value_of(second)}, channel::Call::kItselfKept,
              [this, answer](const ScriptValue& value) {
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
        static_cast<void>(ask(channel::Reload{}));
        keep_turn(false);
    });
}

ModuleStateList PythonScriptHost::collect_module_globals() {
    if (!is_initialized()) return {};
    const auto reply = ask(channel::CollectGlobals{});
    if (!reply) return {};
    return module_state_from_script_value(reply->globals).value_or(ModuleStateList{});
}

bool PythonScriptHost::save_module_globals(velkoran::WriteStream& out, const ModuleStateList* saved) {
    if (saved) return write_module_state_block(*saved, out);
    if (!is_initialized()) return write_module_state_block({}, out);
    const auto reply = ask(channel::CollectGlobals{});
    std::optional<ModuleStateList> collected;
    if (reply) collected = module_state_from_script_value(reply->globals);
    if (!collected) {
        // Their process refused them (more than a message holds), or is gone: a save without them
        // would be another game.
        velkoran::log(LogLevel::Error,
                      "PythonScriptHost: the scripts' variables cannot be saved: %s",
                      reply ? "they are not plain data" : "their process did not hand them over");
        return false;
    }
    return write_module_state_block(*collected, out);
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
            static_cast<void>(ask(channel::ApplyGlobals{*list}));
            keep_turn(false);
        });
    }
    if (copy) *copy = std::move(block.list);
    return true;
}

std::map<std::string, std::string> PythonScriptHost::compile_cache(
    std::vector<channel::MadeFile>* hand_over) {
    auto trusted = std::make_shared<std::map<std::string, std::string>>();
    auto made = std::make_shared<std::vector<channel::MadeFile>>();
    if (!is_initialized()) return *trusted;
    dispatch_work([this, trusted, made, wanted = hand_over != nullptr] {
        auto reply = ask(channel::CompileCache{wanted});
        if (!reply) return;
        for (const channel::CompiledFile& file : reply->trusted)
            (*trusted)[file.name] = file.sha256;
        if (wanted) *made = std::move(reply->made);
    });
    if (hand_over) *hand_over = std::move(*made);
    return *trusted;
}

PythonScriptHost::CompileOutcome PythonScriptHost::check_compile(std::string_view text,
                                                                 const std::filesystem::path& file) {
    auto outcome = std::make_shared<CompileOutcome>();
    if (!is_initialized()) return *outcome;
    dispatch_work([this, outcome, source = std::string(text), name = file.string()] {
        keep_turn(true);
        const std::string before = set_running(std::string(kCompiling) + name);
        const auto reply = ask(channel::CheckCompile{{source}, name});
        set_running(before);
        keep_turn(false);
        if (!reply) return;
        outcome->verdict = static_cast<std::int32_t>(std::clamp<std::int64_t>(reply->verdict, 0, 2));
        outcome->line = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            reply->line, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
        outcome->column = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(reply->column, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
        outcome->message = velkoran::loggable_text(reply->message);
        outcome->reached_memory_limit = reply->reached_memory_limit;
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
        const auto reply = ask(channel::ExecSource{text});
        if (!reply) {
            outcome->second = "the game's script process " + lost_.value_or("broke off");
            return;
        }
        *outcome = {reply->ok, reply->error};
    });
    if (error) *error = outcome->second;
    return outcome->first;
}

}  // namespace tamrel::script
