// libFuzzer target; the regular suite replays fuzz/corpus/vrlenk_video_fuzz/ through the same entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engines/vrlenk/log/engine_log.h"
#include "platform/log.h"
#include "support/video_player_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once, on the first input: the program's log level is set one past Error and the
    // engine's lines go to an empty sink, for every later input too.
    static const bool quiet = [] {
        velkoran::set_log_level(velkoran::LogLevel::Error + 1);
        vrlenk::SetLogSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    velkoran::test::fuzz_vrlenk_video(data, size);
    return 0;
}
