// libFuzzer target; the regular suite replays fuzz/corpus/script_channel_fuzz/ through the same entry.
#include <cstddef>
#include <cstdint>

#include "platform/log.h"
#include "support/script_channel_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        velkoran::set_log_level(velkoran::LogLevel::Error + 1);
        return true;
    }();
    (void)quiet;
    velkoran::test::fuzz_script_channel(data, size);
    return 0;
}
