// libFuzzer target; the regular suite replays fuzz/corpus/vrlenk_scene_res_fuzz/ through the same entry.
#include <cstddef>
#include <cstdint>

#include "support/vrlenk_data_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkoran::test::fuzz_vrlenk_scene_res(data, size);
    return 0;
}
