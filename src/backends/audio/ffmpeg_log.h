#pragma once

#include <cstdint>

#include "platform/plugin_loader.h"

// FFmpeg's own lines ("[wav] Too many channels") go through the program's log instead of straight to
// stderr: at the level they map to, shown as outside text is shown (control characters escaped, cut to
// kLoggableTextBytes), through the meter of the thread that logs them (a game's log budget counts them as
// its own lines, repeats included, and they leave the process's allowance alone). Lines no meter counts
// (FFmpeg's decoder threads, a video's own thread) are bounded for the whole process: 100 at once, then one every 10 seconds; the next line written says how
// many were left out. Lines above FFmpeg's own level (av_log_get_level) are dropped, as FFmpeg
// drops them.
//
// The callback is FFmpeg's one for the whole process, and FFmpeg calls it from any thread that logs, its
// own decoder threads included, at any time. So it is not in a plugin: it lives in the small library
// "libvelkoran-ffmpeg-log.so", which both FFmpeg plugins link and which is never unloaded (linked with
// -z nodelete, it keeps libavutil, whose pointer to it it is, loaded with it). It is set once per process,
// by the first plugin that asks; lines go to the writer that plugin names, which must be the program's own
// (never unloaded) too.

extern "C" {
// Sets the callback (once per process) and, the first time, the writer of its finished lines and the
// question whether the calling thread's lines go through a meter of the program's.
__attribute__((visibility("default"))) void velkoran_route_ffmpeg_log(void (*write_line)(std::int32_t level,
                                                                                          const char* text),
                                                                       bool (*metered)());
// How many lines the process may write before the slow refill (one a kRefillSeconds, up to kBurstLines)
// holds it back; lines left out so far stay counted. Tests start from a known allowance with it.
__attribute__((visibility("default"))) void velkoran_ffmpeg_log_allow(std::int64_t lines);
// The program's level of an FFmpeg level (AV_LOG_ERROR, ...).
__attribute__((visibility("default"))) std::int32_t velkoran_ffmpeg_log_level(int ffmpeg_level);
}

namespace velkoran {

// Inside a plugin: FFmpeg's lines go to the program's log. Elsewhere (a test, a tool): to this program's.
inline void route_ffmpeg_log() {
    velkoran_route_ffmpeg_log(program_log_writer(), program_log_metered());
}

inline std::int32_t ffmpeg_log_level(int ffmpeg_level) {
    return velkoran_ffmpeg_log_level(ffmpeg_level);
}

}  // namespace velkoran
