// libFuzzer target; the regular suite replays fuzz/corpus/vrlenk_script_fuzz/ through the same entry.
#include <cstddef>
#include <cstdint>

#include "support/vrlenk_script_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkoran::test::fuzz_vrlenk_script(data, size);
    return 0;
}
