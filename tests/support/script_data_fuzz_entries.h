#pragma once

// What the fuzz target for the scripts' save data does with one input. The fuzzer and the corpus replay
// in the regular suite both call it. Header-only: whoever includes it links velkoran_tamrel_script.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/save_format_error.h"
#include "engines/tamrel/script/dialog/dialog_value.h"
#include "engines/tamrel/script/dialog/module_state.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"

namespace velkoran::test {

// Input: one byte of format flags (bit 0: F, bit 1: tuples), then a globals block. The block is read;
// what a whole block holds must write back to bytes that read back to the same bytes. The same bytes are
// also read as one value and as a cue script's value.
inline void fuzz_script_data(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    tamrel::set_script_value_format(
        {static_cast<std::uint8_t>(data[0] & 1), static_cast<std::uint8_t>((data[0] >> 1) & 1)});
    const std::vector<std::uint8_t> bytes(data + 1, data + size);

    MemoryReadStream block_in(bytes);
    const tamrel::script::ModuleStateBlock block = tamrel::script::read_module_state_block(block_in);
    if (block.complete) {
        MemoryWriteStream first;
        tamrel::script::write_module_state_block(block.list, first);
        MemoryReadStream again(first.bytes);
        const tamrel::script::ModuleStateBlock reread = tamrel::script::read_module_state_block(again);
        MemoryWriteStream second;
        tamrel::script::write_module_state_block(reread.list, second);
        if (!reread.complete || second.bytes != first.bytes) std::abort();
    }

    MemoryReadStream value_in(bytes);
    try {
        const tamrel::DialogValue value = tamrel::DialogValue::load(value_in);
        MemoryWriteStream out;
        value.save(out);
        (void)value.heap_bytes();
    } catch (const tamrel::SaveFormatError&) {
    }
    tamrel::reset_profile_state_for_testing();
}

}  // namespace velkoran::test
