#include "backends/audio/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/log.h"

namespace velkoran {
namespace {

// What one thread's line may hold while FFmpeg writes it in pieces; the rest is cut (loggable_text cuts
// the line shorter still).
constexpr std::size_t kHeldBytes = 2 * kLoggableTextBytes;

// The line a thread is writing, until a piece ends it. Plain bytes: nothing to destroy at a thread's end
// once the plugin is gone.
thread_local char t_line[kHeldBytes + 1];
thread_local std::size_t t_held = 0;
thread_local bool t_cut = false;

// Calls of the callback under way: the plugin is not let go while one runs.
std::atomic<int> g_running{0};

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
    if (!line.empty()) {
        try {
            const std::string shown = loggable_text(line);
            log(ffmpeg_log_level(ffmpeg_level), "ffmpeg: %s%s", shown.c_str(), t_cut ? " (cut)" : "");
        } catch (const std::bad_alloc&) {
        }
    }
    t_held = 0;
    t_cut = false;
    t_line[0] = '\0';
}

void forward(void* context, int level, const char* format, std::va_list args) {
    if (level > av_log_get_level() || format == nullptr) return;
    g_running.fetch_add(1, std::memory_order_acq_rel);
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
    g_running.fetch_sub(1, std::memory_order_acq_rel);
}

std::atomic<bool> g_routed{false};

// The plugin is let go: FFmpeg (kept by another plugin, or the mixer's resampler) must not call into it.
__attribute__((destructor)) void hand_back_default() {
    if (!g_routed.load(std::memory_order_acquire)) return;
    av_log_set_callback(av_log_default_callback);
    while (g_running.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

}  // namespace

std::int32_t ffmpeg_log_level(int ffmpeg_level) {
    if (ffmpeg_level <= AV_LOG_ERROR) return LogLevel::Error;
    if (ffmpeg_level <= AV_LOG_WARNING) return LogLevel::Warning;
    if (ffmpeg_level <= AV_LOG_INFO) return LogLevel::Info;
    return LogLevel::Debug;
}

void route_ffmpeg_log() {
    g_routed.store(true, std::memory_order_release);
    av_log_set_callback(&forward);
}

}  // namespace velkoran
