// libFuzzer target; the regular suite replays fuzz/corpus/sound_open_fuzz/ through the same entry.
extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>

#include "platform/log.h"
#include "support/sound_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        velkoran::set_log_level(velkoran::LogLevel::Error + 1);
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    velkoran::test::fuzz_sound_open(data, size);
    return 0;
}
