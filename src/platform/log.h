#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velkoran {

// A log level is a plain signed integer so that any value can be logged; the sink writes "???" for
// values outside the named ones.
struct LogLevel {
    static constexpr std::int32_t Debug = 0;
    static constexpr std::int32_t Info = 1;
    static constexpr std::int32_t Warning = 2;
    static constexpr std::int32_t Error = 3;
};

// Receives every finished message. `text` is NUL-terminated, carries no line end and is valid only
// during the call.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(std::int32_t level, const char* text) = 0;
};

// Writes "[TAG] text\n" to stderr and, once file logging is on, to the log file named by
// VELKORAN_LOG_FILE (else "velkoran.log" in the working directory). The file is opened at the first
// message after the switch goes on, once per sink: a failed open is not retried, and switching off and
// on again keeps using the stream opened the first time.
class NativeLogSink final : public LogSink {
  public:
    NativeLogSink();
    ~NativeLogSink() override;
    NativeLogSink(const NativeLogSink&) = delete;
    NativeLogSink& operator=(const NativeLogSink&) = delete;

    void write(std::int32_t level, const char* text) override;

    void set_file_logging(bool on);
    bool file_logging() const;
    // The log file's descriptor, opening the file now when file logging is on; -1 when there is none.
    // A thread that gives up the program's descriptors keeps this one, and has the file opened before.
    int file_descriptor();

    // Back to the state of a new sink (file closed, switch off, open not attempted). Not safe while
    // other threads log; meant for tests.
    void reset();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The tag written for a level: "DBG", "INF", "WRN", "ERR", or "???".
const char* log_level_tag(std::int32_t level);

void log(std::int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vlog(std::int32_t level, const char* format, std::va_list args) __attribute__((format(printf, 2, 0)));

// Lines end only where the format says so: a line break inside a value put into the message (a folder's or
// file's name, a game's text) is shown as "\n", so that no name makes a line of its own.

// The message `format` makes of `args`, each line break of a value escaped as log() writes it; false when
// it cannot be formatted. For an engine family's own log.
bool format_message(std::string& out, const char* format, std::va_list args)
    __attribute__((format(printf, 2, 0)));
// A text whose line breaks are its own (a traceback, whose every line is shown escaped): written as log()
// writes a message, each break ending a line.
void log_lines(std::int32_t level, std::string_view text);

void set_log_level(int level);
int log_level();

// Replaces the default sink for later messages; null returns to the default. The caller owns the sink
// and keeps it alive while it is installed.
void set_log_sink(LogSink* sink);

// Measures the lines a thread logs on behalf of someone the program does not trust (a game's scripts),
// before any sink sees them. Only lines at or above the log level reach it.
class LogMeter {
  public:
    virtual ~LogMeter() = default;
    // The line as it is to be written (the meter may change `text`); false drops it. What the meter
    // logs itself goes out unmeasured.
    virtual bool pass(std::int32_t level, std::string& text) = 0;
    // The meter as other threads may hold it for the lines they log on the same behalf (a thread the game
    // starts, a job handed to a helper thread, a voice decoded on the mixing thread); null when it is the
    // installing thread's alone.
    virtual std::shared_ptr<LogMeter> shared() { return nullptr; }
    // Whether the lines it is given are measured (a held meter whose owner is gone lets them pass).
    virtual bool measures() const { return true; }
};

// A meter's stand-in on the threads that work for its owner: each line goes to the meter while the link
// holds it, and passes unmeasured once the owner has let go of it (a thread that ends after its game).
class LogMeterLink final : public LogMeter, public std::enable_shared_from_this<LogMeterLink> {
  public:
    explicit LogMeterLink(LogMeter* meter) : meter_(meter) {}
    bool pass(std::int32_t level, std::string& text) override;
    std::shared_ptr<LogMeter> shared() override { return shared_from_this(); }
    bool measures() const override;
    // The meter goes: no line reaches it from now on. Waits for a line it is measuring.
    void let_go();

  private:
    mutable std::mutex mutex_;
    LogMeter* meter_;
};

// A line the calling thread writes by other means than log() (an engine family's own log) through the
// thread's meter, as log() passes its lines: false when the meter drops it; true, unchanged, without one.
bool pass_log_meter(std::int32_t level, std::string& text);
// Whether the calling thread's lines go through a meter now.
bool log_meter_active() noexcept;

// The calling thread's meter as another thread may hold it (LogMeter::shared); null without one.
std::shared_ptr<LogMeter> shared_log_meter();
// `work`, to run on another thread, with the lines it logs there going through the calling thread's meter
// (shared_log_meter), as they would here; `work` itself without one.
std::function<void()> with_log_meter_of_this_thread(std::function<void()> work);
// Puts `meter` in as the calling thread's and answers the one it had: ScopedLogMeter's work, for a caller
// that enters and leaves in two calls.
LogMeter* exchange_thread_log_meter(LogMeter* meter) noexcept;

// While it lives, the lines the constructing thread logs go through `meter`; the meter the thread had
// before comes back at its end.
class ScopedLogMeter {
  public:
    explicit ScopedLogMeter(LogMeter* meter);
    ~ScopedLogMeter();
    ScopedLogMeter(const ScopedLogMeter&) = delete;
    ScopedLogMeter& operator=(const ScopedLogMeter&) = delete;

  private:
    LogMeter* previous_;
};

// What a piece of text from outside the program is cut to in a log line, by default.
inline constexpr std::size_t kLoggableTextBytes = 1000;

// Text from outside the program (a game's scripts, its files, its script process) as it may go into a
// log line: control characters shown escaped ("\n", "\r", "\t", "\x1b"; those of Latin-1's upper half
// as "\u009b"), bytes that are no UTF-8 as "\xff", and, once what is shown reaches `max_bytes`, cut at a
// character's end with a note of how long the text was. With `keep_line_breaks`, "\n" stays a line break
// and each line is cut on its own.
std::string loggable_text(std::string_view text, std::size_t max_bytes = kLoggableTextBytes,
                          bool keep_line_breaks = false);

// Switches file logging of the default sink, constructing it if needed, also while another sink is
// installed.
void set_file_logging(bool on);
// The default sink's log file descriptor (see NativeLogSink::file_descriptor); -1 when none.
int log_file_descriptor();
// The default sink's log file descriptor if the file is open now, else -1. Opens nothing, takes no lock:
// for a line written as the process ends (platform/end_lines.h).
int open_log_file_descriptor() noexcept;

// Restores the start-up state: minimum level Info, no installed sink, default sink reset. Not safe while
// other threads log; meant for tests that run several cases in one process.
void reset_log_for_testing();

}  // namespace velkoran
