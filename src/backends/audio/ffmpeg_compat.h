#pragma once

// FFmpeg as Debian 12 (5.1) and Debian 13 (7.1) ship it: what differs between the two for the program and
// its tests, in one place.

extern "C" {
#include <libavformat/avio.h>
#include <libavformat/version.h>
}

#include <cstdint>

namespace velkoran::ffmpeg {

// The bytes an output's write callback is handed: const from FFmpeg 7 (libavformat 61) on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const std::uint8_t*;
#else
using WrittenBytes = std::uint8_t*;
#endif

}  // namespace velkoran::ffmpeg
