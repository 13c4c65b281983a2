// The library "libvelkoran-ffmpeg-log.so": FFmpeg's log callback, in code that stays loaded.
#include "backends/audio/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "platform/log.h"

namespace {

using velkoran::kLoggableTextBytes;

// What one thread's line may hold while FFmpeg writes it in pieces; the rest is cut (loggable_text cuts
// the line shorter still).
constexpr std::size_t kHeldBytes = 2 * kLoggableTextBytes;

// The line a thread is writing, until a piece ends it. Plain bytes: nothing to destroy at a thread's end.
thread_local char t_line[kHeldBytes + 1];
thread_local std::size_t t_held = 0;
thread_local bool t_cut = false;

// Where finished lines go: the program's writer, set once, never unloaded. Null: the callback is inert.
std::atomic<void (*)(std::int32_t, const char*)> g_write{nullptr};
// Whether the calling thread's lines go through a meter of the program's (a game's budget counts them).
std::atomic<bool (*)()> g_metered{nullptr};
std::once_flag g_set_once;

// FFmpeg's threads and the players' own write lines no game's meter counts, and a damaged video can make a
// line of every packet: the process may write kBurstLines at once, then one a kRefillSeconds; what is left
// out is counted and said with the next line that goes.
constexpr std::int64_t kBurstLines = 100;
constexpr std::int64_t kRefillSeconds = 10;
std::mutex g_rate_lock;
std::int64_t g_tokens = kBurstLines;
std::int64_t g_refilled_at = 0;  // seconds on the monotonic clock
std::uint64_t g_left_out = 0;

// Whether this line may be written; `left_out` gets how many were not since the last that was.
bool take_token(std::uint64_t& left_out) {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::lock_guard<std::mutex> hold(g_rate_lock);
    if (g_refilled_at == 0) g_refilled_at = now.tv_sec;
    const std::int64_t earned = (now.tv_sec - g_refilled_at) / kRefillSeconds;
    if (earned > 0) {
        if (g_tokens < kBurstLines) g_tokens = std::min(kBurstLines, g_tokens + earned);
        g_refilled_at += earned * kRefillSeconds;
    }
    if (g_tokens == 0) {
        ++g_left_out;
        return false;
    }
    --g_tokens;
    left_out = g_left_out;
    g_left_out = 0;
    return true;
}

void append(const char* text, std::size_t size) {
    const std::size_t room = kHeldBytes - t_held;
    if (size > room) {
        size = room;
        t_cut = true;
    }
    std::memcpy(t_line + t_held, text, size);
    t_held += size;
    t_line[t_held] = '\0';
}

void write_line(int ffmpeg_level) {
    std::string_view line(t_line, t_held);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const auto write = g_write.load(std::memory_order_acquire);
    const auto metered = g_metered.load(std::memory_order_acquire);
    std::uint64_t left_out = 0;
    // A game's meter bounds its own lines (and its frames' repeats); they take nothing of the allowance
    // that bounds the lines nobody counts, and say nothing of those left out.
    if (!line.empty() && write != nullptr && ((metered != nullptr && metered()) || take_token(left_out))) {
        try {
            std::string shown = "ffmpeg: " + velkoran::loggable_text(line) + (t_cut ? " (cut)" : "");
            if (left_out > 0)
                shown += " (" + std::to_string(left_out) + " earlier lines of FFmpeg's left out: too many)";
            write(velkoran_ffmpeg_log_level(ffmpeg_level), shown.c_str());
        } catch (const std::bad_alloc&) {
        }
    }
    t_held = 0;
    t_cut = false;
    t_line[0] = '\0';
}

void forward(void* context, int level, const char* format, std::va_list args) {
    if (level > av_log_get_level() || format == nullptr) return;
    // A line starts with the name of what wrote it; no address, so a line that comes again is the same
    // line (and a game's repeats of it are counted, not written).
    if (t_held == 0 && context != nullptr) {
        const AVClass* type = *static_cast<const AVClass* const*>(context);
        const char* name = nullptr;
        if (type != nullptr) name = type->item_name != nullptr ? type->item_name(context) : type->class_name;
        if (name != nullptr) {
            char prefix[64];
            const int made = std::snprintf(prefix, sizeof prefix, "[%s] ", name);
            if (made > 0) append(prefix, std::min(static_cast<std::size_t>(made), sizeof prefix - 1));
        }
    }
    char piece[kHeldBytes + 1];
    std::va_list copy;
    va_copy(copy, args);
    const int made = std::vsnprintf(piece, sizeof piece, format, copy);
    va_end(copy);
    if (made > 0) {
        const std::size_t size = std::min(static_cast<std::size_t>(made), sizeof piece - 1);
        if (static_cast<std::size_t>(made) > size) t_cut = true;
        append(piece, size);
        // A piece without its line end leaves the line open for the next.
        if (piece[size - 1] == '\n' || static_cast<std::size_t>(made) > size) write_line(level);
    }
}

}  // namespace

extern "C" {

std::int32_t velkoran_ffmpeg_log_level(int ffmpeg_level) {
    using velkoran::LogLevel;
    if (ffmpeg_level <= AV_LOG_ERROR) return LogLevel::Error;
    if (ffmpeg_level <= AV_LOG_WARNING) return LogLevel::Warning;
    if (ffmpeg_level <= AV_LOG_INFO) return LogLevel::Info;
    return LogLevel::Debug;
}

void velkoran_ffmpeg_log_allow(std::int64_t lines) {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::lock_guard<std::mutex> hold(g_rate_lock);
    g_tokens = std::max<std::int64_t>(lines, 0);
    g_refilled_at = now.tv_sec;
}

void velkoran_route_ffmpeg_log(void (*write_line)(std::int32_t level, const char* text), bool (*metered)()) {
    if (write_line == nullptr) return;
    bool (*no_question)() = nullptr;
    if (metered != nullptr) g_metered.compare_exchange_strong(no_question, metered, std::memory_order_acq_rel);
    // The first writer stays: every plugin names the same one, the program's, and a line under way on
    // another thread keeps the one it read.
    void (*none)(std::int32_t, const char*) = nullptr;
    g_write.compare_exchange_strong(none, write_line, std::memory_order_acq_rel);
    // Set once: the plugins that ask, on their threads, do not race over FFmpeg's one pointer. This
    // library and libavutil stay loaded, so it never needs handing back.
    std::call_once(g_set_once, [] { av_log_set_callback(&forward); });
}

}  // extern "C"
