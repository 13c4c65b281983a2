#include "platform/log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/readable_text.h"
#include "platform/stdio_file.h"
#include "platform/utf8.h"

namespace velkoran {

namespace {

// Written at start-up (and by tests); atomics only so that a late change is not a data race.
std::atomic<int> g_min_level{LogLevel::Info};
std::atomic<LogSink*> g_installed_sink{nullptr};

// Set once the default sink has been destroyed at exit, so that a message from a later static
// destructor goes straight to stderr instead of touching a dead object.
std::atomic<bool> g_default_sink_gone{false};
// The default sink's log file while it is open, for the lines of an end that may not use the sink.
std::atomic<int> g_open_log_fd{-1};
// The meter of the lines this thread logs for someone else, if any.
thread_local LogMeter* t_meter = nullptr;

struct DefaultSinkHolder {
    NativeLogSink sink;
    ~DefaultSinkHolder() { g_default_sink_gone.store(true); }
};

NativeLogSink& default_sink() {
    static DefaultSinkHolder holder;
    return holder.sink;
}

// The stream of a descriptor opened without waiting, made to wait again as a log's writes do.
StdioFile stream_of(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    StdioFile file(::fdopen(fd, "w"));
    if (!file) ::close(fd);
    return file;
}

// The log file, created or emptied. A name the player gave (VELKORAN_LOG_FILE) is opened as it stands,
// links followed, but never waited for: a FIFO nobody reads is no log file. The default name lies in
// whatever folder the program was started from, a game's folder or a shared one among them: only a
// regular file of its own is written there (the user's, with no other name), never one reached through a
// link (which could take the emptying anywhere), a hard link, another user's file (who would read the
// log), a FIFO or a device; one line says so.
StdioFile open_log_file() {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (const char* name = std::getenv("VELKORAN_LOG_FILE")) {
        const int fd = ::open(name, kFlags | O_TRUNC, 0666);
        return fd < 0 ? nullptr : stream_of(fd);
    }
    constexpr const char* kName = "velkoran.log";
    const int fd = ::open(kName, kFlags | O_NOFOLLOW, 0666);
    struct stat status {};
    const char* refused = nullptr;
    if (fd < 0) {
        if (errno == ELOOP) refused = "a link";
        if (errno == ENXIO) refused = "a FIFO or a socket";
        if (errno == EISDIR) refused = "a folder";
    } else if (::fstat(fd, &status) != 0) {
        refused = "out of reach";
    } else if (!S_ISREG(status.st_mode)) {
        refused = S_ISDIR(status.st_mode) ? "a folder" : "no regular file";
    } else if (status.st_nlink != 1) {
        refused = "a file of several names (a hard link)";
    } else if (status.st_uid != ::geteuid()) {
        refused = "another user's file";
    } else if (::ftruncate(fd, 0) != 0) {
        refused = "a file that cannot be emptied";
    }
    if (refused == nullptr) return fd < 0 ? nullptr : stream_of(fd);
    if (fd >= 0) ::close(fd);
    // Straight to the standard error stream: the log's own open is under way.
    std::fprintf(stderr, "[WRN] files: %s in the working folder is %s: the log file is not written\n", kName,
                 refused);
    return nullptr;
}

}  // namespace

struct NativeLogSink::State {
    std::atomic<bool> file_logging{false};
    std::atomic<bool> open_attempted{false};
    // Taken only around the one open, so that threads racing into the first file write open it once.
    std::mutex open_mutex;
    StdioFile file;

    std::FILE* log_file() {
        if (!open_attempted.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(open_mutex);
            if (!open_attempted.load(std::memory_order_relaxed)) {
                file = open_log_file();
                if (file) g_open_log_fd.store(::fileno(file.get()), std::memory_order_release);
                open_attempted.store(true, std::memory_order_release);
            }
        }
        return file.get();
    }
};

NativeLogSink::NativeLogSink() : state_(std::make_unique<State>()) {}

NativeLogSink::~NativeLogSink() {
    if (state_->file) {
        int open_fd = ::fileno(state_->file.get());
        g_open_log_fd.compare_exchange_strong(open_fd, -1);
    }
}

void NativeLogSink::write(std::int32_t level, const char* text) {
    const char* tag = log_level_tag(level);
    std::fprintf(stderr, "[%s] %s\n", tag, text);
    if (!state_->file_logging.load(std::memory_order_acquire)) return;
    if (std::FILE* file = state_->log_file()) {
        std::fprintf(file, "[%s] %s\n", tag, text);
        std::fflush(file);
    }
}

void NativeLogSink::set_file_logging(bool on) {
    state_->file_logging.store(on, std::memory_order_release);
}

int NativeLogSink::file_descriptor() {
    if (!state_->file_logging.load(std::memory_order_acquire)) return -1;
    std::FILE* file = state_->log_file();
    return file != nullptr ? ::fileno(file) : -1;
}

bool NativeLogSink::file_logging() const {
    return state_->file_logging.load(std::memory_order_acquire);
}

void NativeLogSink::reset() {
    std::lock_guard<std::mutex> lock(state_->open_mutex);
    if (state_->file) {
        int open_fd = ::fileno(state_->file.get());
        g_open_log_fd.compare_exchange_strong(open_fd, -1);
    }
    state_->file.reset();
    state_->file_logging.store(false);
    state_->open_attempted.store(false);
}

const char* log_level_tag(std::int32_t level) {
    switch (level) {
        case LogLevel::Debug:
            return "DBG";
        case LogLevel::Info:
            return "INF";
        case LogLevel::Warning:
            return "WRN";
        case LogLevel::Error:
            return "ERR";
        default:
            return "???";
    }
}

void log(std::int32_t level, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vlog(level, format, args);
    va_end(args);
}

namespace {

// A message made, through the thread's meter, escaped and to the sink.
void write_message(std::int32_t level, std::string message) {
    if (t_meter != nullptr && !pass_log_meter(level, message)) return;
    const char* text = message.c_str();
    // A folder named in another code page than UTF-8 is written as the words it is.
    std::string readable;
    try {
        readable = readable_text(text);
        text = readable.c_str();
    } catch (const std::bad_alloc&) {
    }
    // Names of folders and files a game brings go into lines as they stand: no control character of
    // theirs reaches a terminal or the log file as such. A message's own line breaks stay.
    std::string shown;
    try {
        shown = loggable_text(text, SIZE_MAX, true);
    } catch (const std::bad_alloc&) {
        return;
    }
    text = shown.c_str();

    if (LogSink* sink = g_installed_sink.load(std::memory_order_acquire)) {
        sink->write(level, text);
    } else if (g_default_sink_gone.load()) {
        std::fprintf(stderr, "[%s] %s\n", log_level_tag(level), text);
    } else {
        default_sink().write(level, text);
    }
}

// Stands for a line break of the format while the message is made: a byte no format of ours holds.
constexpr char kOwnBreak = '\x1e';

}  // namespace

bool format_message(std::string& out, const char* format, std::va_list args) {
    out.clear();
    if (format == nullptr) return false;
    const std::string_view given(format);
    const auto own_breaks = static_cast<std::size_t>(std::count(given.begin(), given.end(), '\n'));
    std::string marked;
    if (own_breaks > 0 && given.find(kOwnBreak) == std::string_view::npos) {
        marked.assign(given);
        std::replace(marked.begin(), marked.end(), '\n', kOwnBreak);
        format = marked.c_str();
    }
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return false;
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    const std::string_view made(buffer.data(), static_cast<std::size_t>(length));
    // Marks that are not all the format's own (a value held the byte too) cannot be told apart: then
    // the whole message is one line.
    const auto marks = static_cast<std::size_t>(std::count(made.begin(), made.end(), kOwnBreak));
    const bool marks_are_own = !marked.empty() && marks == own_breaks;
    out.reserve(made.size());
    for (const char c : made) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == kOwnBreak && !marked.empty()) {
            if (marks_are_own)
                out += '\n';
            else
                out += "\\n";
        } else {
            out += c;
        }
    }
    return true;
}

void vlog(std::int32_t level, const char* format, std::va_list args) {
    if (level < g_min_level.load(std::memory_order_relaxed)) return;
    std::string text;
    try {
        if (!format_message(text, format, args)) return;
    } catch (const std::bad_alloc&) {
        return;  // the log never fails its caller
    }
    write_message(level, std::move(text));
}

void log_lines(std::int32_t level, std::string_view text) {
    if (level < g_min_level.load(std::memory_order_relaxed)) return;
    try {
        write_message(level, std::string(text));
    } catch (const std::bad_alloc&) {
    }
}

bool pass_log_meter(std::int32_t level, std::string& text) {
    LogMeter* meter = t_meter;
    if (meter == nullptr) return true;
    // What the meter logs itself is not measured again.
    t_meter = nullptr;
    bool keep = false;
    try {
        keep = meter->pass(level, text);
    } catch (const std::bad_alloc&) {
        keep = false;
    }
    t_meter = meter;
    return keep;
}

bool log_meter_active() noexcept {
    return t_meter != nullptr && t_meter->measures();
}

bool LogMeterLink::pass(std::int32_t level, std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return meter_ == nullptr || meter_->pass(level, text);
}

bool LogMeterLink::measures() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return meter_ != nullptr && meter_->measures();
}

void LogMeterLink::let_go() {
    const std::lock_guard<std::mutex> lock(mutex_);
    meter_ = nullptr;
}

std::shared_ptr<LogMeter> shared_log_meter() {
    return t_meter != nullptr ? t_meter->shared() : nullptr;
}

std::function<void()> with_log_meter_of_this_thread(std::function<void()> work) {
    std::shared_ptr<LogMeter> meter = shared_log_meter();
    if (!meter) return work;
    return [meter = std::move(meter), work = std::move(work)] {
        const ScopedLogMeter metered(meter.get());
        work();
    };
}

LogMeter* exchange_thread_log_meter(LogMeter* meter) noexcept {
    return std::exchange(t_meter, meter);
}

ScopedLogMeter::ScopedLogMeter(LogMeter* meter) : previous_(t_meter) {
    t_meter = meter;
}

ScopedLogMeter::~ScopedLogMeter() {
    t_meter = previous_;
}

namespace {

void append_escaped_byte(std::string& out, unsigned value, const char* format) {
    char escaped[12];
    std::snprintf(escaped, sizeof escaped, format, value);
    out += escaped;
}

// Characters that change how the text around them reads without showing themselves: the marks and
// overrides of writing direction (U+202E turns the rest of a line around, a file name's end before its
// start), the invisible ones (zero widths, joiners, the byte order mark, soft hyphen, tags) and the line
// and paragraph separators some terminals break lines at. Unicode's format characters, mostly.
bool is_hidden_mark(std::uint32_t c) {
    return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
           c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// One line of outside text as loggable_text shows it.
void append_loggable_line(std::string& out, std::string_view line, std::size_t max_bytes) {
    const std::size_t start = out.size();
    std::size_t pos = 0;
    while (pos < line.size()) {
        const Utf8Char c = decode_utf8(line, pos);
        const std::size_t before = out.size();
        if (!c.valid) {
            for (std::size_t i = 0; i < c.size_bytes; ++i)
                append_escaped_byte(out, static_cast<std::uint8_t>(line[pos + i]), "\\x%02x");
        } else if (c.code_point == '\n') {
            out += "\\n";
        } else if (c.code_point == '\r') {
            out += "\\r";
        } else if (c.code_point == '\t') {
            out += "\\t";
        } else if (c.code_point < 0x20 || c.code_point == 0x7F) {
            append_escaped_byte(out, static_cast<unsigned>(c.code_point), "\\x%02x");
        } else if (c.code_point >= 0x80 && c.code_point < 0xA0) {
            // C1 controls: a terminal may take U+009B for the start of a command.
            append_escaped_byte(out, static_cast<unsigned>(c.code_point), "\\u%04x");
        } else if (is_hidden_mark(c.code_point)) {
            append_escaped_byte(out, static_cast<unsigned>(c.code_point),
                                c.code_point > 0xFFFF ? "\\U%08x" : "\\u%04x");
        } else {
            out.append(line.substr(pos, c.size_bytes));
        }
        if (out.size() - start > max_bytes) {
            out.resize(before);
            out += "... (cut: " + std::to_string(line.size()) + " bytes)";
            return;
        }
        pos += c.size_bytes;
    }
}

}  // namespace

std::string loggable_text(std::string_view text, std::size_t max_bytes, bool keep_line_breaks) {
    std::string shown;
    shown.reserve(std::min(text.size(), max_bytes) + 32);
    if (!keep_line_breaks) {
        append_loggable_line(shown, text, max_bytes);
        return shown;
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        append_loggable_line(shown, text.substr(start, end == std::string_view::npos ? end : end - start),
                             max_bytes);
        if (end == std::string_view::npos) return shown;
        shown += '\n';
        start = end + 1;
    }
}

void set_log_level(int level) {
    g_min_level.store(level, std::memory_order_relaxed);
}

int log_level() {
    return g_min_level.load(std::memory_order_relaxed);
}

void set_log_sink(LogSink* sink) {
    g_installed_sink.store(sink, std::memory_order_release);
}

void set_file_logging(bool on) {
    if (g_default_sink_gone.load()) return;
    default_sink().set_file_logging(on);
}

int log_file_descriptor() {
    if (g_default_sink_gone.load()) return -1;
    return default_sink().file_descriptor();
}

int open_log_file_descriptor() noexcept {
    return g_open_log_fd.load(std::memory_order_acquire);
}

void reset_log_for_testing() {
    g_min_level.store(LogLevel::Info);
    g_installed_sink.store(nullptr);
    if (!g_default_sink_gone.load()) default_sink().reset();
}

}  // namespace velkoran
