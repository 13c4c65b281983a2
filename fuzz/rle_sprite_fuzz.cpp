// libFuzzer target; the regular suite replays fuzz/corpus/rle_sprite_fuzz/ through the same entry.
#include <cstddef>
#include <cstdint>

#include "support/vrlenk_gfx_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkoran::test::fuzz_rle_sprite(data, size);
    return 0;
}
