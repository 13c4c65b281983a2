#pragma once

#include <cstdint>

namespace velkoran {

// FFmpeg's own lines ("[wav] Too many channels") go through the program's log instead of straight to
// stderr: at the level they map to, shown as outside text is shown (control characters escaped, cut to
// kLoggableTextBytes), through the logging thread's meter (a game's log budget counts them as its own
// lines, repeats included). Lines above FFmpeg's own level (av_log_get_level) are dropped, as FFmpeg
// drops them. Installed by every plugin over FFmpeg at its entry, and again before its work starts: the
// callback is FFmpeg's one for the process, and a plugin let go hands FFmpeg's default back.
void route_ffmpeg_log();

// The program's level of an FFmpeg level (AV_LOG_ERROR, ...).
std::int32_t ffmpeg_log_level(int ffmpeg_level);

}  // namespace velkoran
