// libFuzzer target; the regular suite replays fuzz/corpus/local_file_fuzz/ through the same entry.
#include <cstddef>
#include <cstdint>

#include "platform/log.h"
#include "support/local_file_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        velkoran::set_log_level(velkoran::LogLevel::Error + 1);
        return true;
    }();
    (void)quiet;
    velkoran::test::fuzz_local_file(data, size);
    return 0;
}
