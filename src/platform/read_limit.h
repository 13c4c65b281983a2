#pragma once

#include <cstdint>

namespace velkoran {

// The most bytes the program takes from one file of a kind. Each is far above any real game's file of
// that kind: a file past it is damaged or hostile (a sparse file of gigabytes of zeros, say), and reading
// it whole would only freeze the program and fill the memory.
struct ReadLimit {
    const char* kind;  // for the log line: "more than a <kind> may hold"
    std::uint64_t max_bytes;
};

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

inline constexpr ReadLimit kScriptReadLimit{"script", 16 * kMiB};
inline constexpr ReadLimit kSettingsReadLimit{"settings file", 16 * kMiB};
// A shader preset, each of its shaders and each file they include.
inline constexpr ReadLimit kShaderReadLimit{"shader", 16 * kMiB};
inline constexpr ReadLimit kFontReadLimit{"font", 64 * kMiB};
inline constexpr ReadLimit kSaveReadLimit{"save", 64 * kMiB};
inline constexpr ReadLimit kCoverReadLimit{"cover", 64 * kMiB};
inline constexpr ReadLimit kExecutableReadLimit{"game executable", 64 * kMiB};
inline constexpr ReadLimit kPictureReadLimit{"picture", 256 * kMiB};
inline constexpr ReadLimit kSoundReadLimit{"sound", 512 * kMiB};
// A loose file a game looks up by name: a picture, a sound or an animation.
inline constexpr ReadLimit kResourceReadLimit{"game resource", 512 * kMiB};
inline constexpr ReadLimit kVideoReadLimit{"video", 2048 * kMiB};
inline constexpr ReadLimit kArchiveReadLimit{"archive", 2048 * kMiB};
// Whatever a reader does not name: no file the program reads is larger.
inline constexpr ReadLimit kAnyFileReadLimit{"file", 2048 * kMiB};

}  // namespace velkoran
