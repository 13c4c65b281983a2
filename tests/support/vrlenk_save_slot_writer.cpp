/*
 * Serialises a `SaveSlotSpec` into the fixed 22771-byte save-slot record and fills object states
 * for the scene store. `write_save_slot` starts from zeros and writes each field at its offset, so
 * a field or block tail that is not set stays 0. `put_object_state` builds the object-state block
 * that `write_save_slot` then copies in.
 */
#include "support/vrlenk_save_slot_writer.h"

#include <algorithm>

#include "format_writers/le_bytes.h"

namespace velkoran::test {

namespace {

// Copies min(size, limit) bytes. A shorter block leaves zeros after it, and a longer one is cut:
// 2500 switch bytes give 2000.
void put_block(std::vector<std::uint8_t>& out, std::size_t at, const std::vector<std::uint8_t>& block,
               std::size_t limit) {
    std::copy_n(block.begin(), std::min(block.size(), limit), out.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::vector<std::uint8_t> write_save_slot(const SaveSlotSpec& spec) {
    std::vector<std::uint8_t> out(kSaveSlotRecordBytes, 0);
    // Names are cut at 64 bytes with no NUL; a shorter name ends in the record's zeros.
    std::copy_n(spec.name.begin(), std::min<std::size_t>(spec.name.size(), 64), out.begin());
    set_le32(out, 64, static_cast<std::uint32_t>(spec.frame_counter));
    set_le32(out, 68, static_cast<std::uint32_t>(spec.volume));
    set_le32(out, 72, spec.scene_word);
    set_le32(out, 76, static_cast<std::uint32_t>(spec.chapter));
    set_le32(out, 80, static_cast<std::uint32_t>(spec.scene));
    // With the array's five registers they land at 84, 88, 92, 96 and 100.
    for (std::size_t i = 0; i < spec.registers.size(); ++i)
        set_le32(out, 84 + 4 * i, static_cast<std::uint32_t>(spec.registers[i]));
    set_le32(out, kSaveSlotHeroHeadingAt, static_cast<std::uint32_t>(spec.hero_heading));
    set_le32(out, kSaveSlotHeroVariantAt, static_cast<std::uint32_t>(spec.hero_variant));
    set_le32(out, kSaveSlotHeroXAt, static_cast<std::uint32_t>(spec.hero_x));
    set_le32(out, kSaveSlotHeroTopAt, static_cast<std::uint32_t>(spec.hero_top));
    put_block(out, kSaveSlotObjectStatesAt, spec.object_states, 16000);
    put_block(out, kSaveSlotSwitchesAt, spec.switches, 2000);
    put_block(out, kSaveSlotScriptFlagsAt, spec.script_flags, 1000);
    put_block(out, kSaveSlotSceneStatesAt, spec.scene_states, 20);
    put_block(out, kSaveSlotItemStatesAt, spec.item_states, 200);
    return out;
}

void put_object_state(std::vector<std::uint8_t>& states, int scene, int object, std::int16_t resource,
                      std::int16_t x, std::int16_t y, std::uint8_t flags) {
    // Scene s, object o starts at 800s + 8o, so 100 objects fit per scene: scene 2, object 3 is at
    // 1624. Growing the vector fills the skipped slots with 0.
    const std::size_t at = 800 * static_cast<std::size_t>(scene) + 8 * static_cast<std::size_t>(object);
    if (states.size() < at + 8) states.resize(at + 8, 0);
    set_le16(states, at, static_cast<std::uint16_t>(resource));
    set_le16(states, at + 2, static_cast<std::uint16_t>(x));
    set_le16(states, at + 4, static_cast<std::uint16_t>(y));
    states[at + 6] = flags;
    states[at + 7] = 0;
}

}  // namespace velkoran::test
