// libFuzzer target; the regular suite replays fuzz/corpus/vrlenk_save_slot_fuzz/ through the same entry.
#include <cstddef>
#include <cstdint>

#include "support/vrlenk_slot_game.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkoran::test::fuzz_vrlenk_save_slot(data, size);
    return 0;
}
