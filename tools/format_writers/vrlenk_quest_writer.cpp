/*
 * Serializes a QuestSpec into the fixed-layout quest file. A zero-filled buffer the size of
 * everything before the zone map is allocated, each block is written at its offset constant, and
 * the zone map is appended at the end. Lists longer than their block's capacity are cut. Shorter
 * lists leave zero bytes, except the condition and code tables, which are padded with end words,
 * and the zone rows, which are padded with -1.
 */
#include "format_writers/vrlenk_quest_writer.h"

#include <algorithm>
#include <type_traits>

#include "format_writers/le_bytes.h"

namespace velkoran::test {

namespace {

template <typename T>
std::uint32_t bits(T value) {
    // Converting through the unsigned type of the same width keeps only that width's bit pattern.
    // An int16 of -1 becomes 0x0000FFFF rather than a sign-extended 0xFFFFFFFF, while an int32 of
    // -1 gives 0xFFFFFFFF.
    return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<T>>(value));
}

}  // namespace

std::vector<std::uint8_t> write_quest_file(const QuestSpec& spec) {
    // The buffer's length is exactly kQuestZoneMapAt (38486), so every byte no loop writes stays
    // 0, and the zone map's bytes later start at that offset.
    std::vector<std::uint8_t> out(kQuestZoneMapAt, 0);
    set_le32(out, 0, spec.entry_word);
    for (std::size_t i = 0; i < 3; ++i)
        set_le32(out, 4 + 4 * i, bits(spec.grid_params[i]));
    for (std::size_t i = 0; i < spec.layers.size(); ++i) {
        const QuestLayerSpec& layer = spec.layers[i];
        // Each layer record takes 32 bytes: layer 2 starts at 16 + 64 = 80. Only bytes 12-15 and
        // 24-30 are written; the others stay zero.
        const std::size_t at = kQuestLayersAt + 32 * i;
        set_le32(out, at + 12, bits(layer.drift_period));
        set_le32(out, at + 24, bits(layer.y));
        set_le16(out, at + 28, bits(layer.resource));
        out[at + 30] = layer.enabled;
    }
    // At most 214 x 67 = 14338 cells are copied. A shorter grid leaves its remaining cells 0
    // (closed), and any cells past 14338 are dropped.
    std::copy_n(spec.walk_grid.begin(), std::min<std::size_t>(spec.walk_grid.size(), 14338),
                out.begin() + kQuestGridAt);
    // Objects past the 100th are silently dropped. Unused records stay all zero, so their flags
    // byte is 0.
    for (std::size_t i = 0; i < spec.objects.size() && i < 100; ++i) {
        const QuestObjectSpec& object = spec.objects[i];
        const std::size_t at = kQuestObjectsAt + 32 * i;
        set_le16(out, at + 12, bits(object.script));
        set_le16(out, at + 14, bits(object.end_script));
        set_le16(out, at + 16, bits(object.resource));
        set_le16(out, at + 18, bits(object.key));
        set_le16(out, at + 24, bits(object.x));
        set_le16(out, at + 26, bits(object.y));
        out[at + 28] = object.flags;
        out[at + 29] = static_cast<std::uint8_t>(object.layer);
        out[at + 30] = object.hold;
    }
    // All 1000 slots are written, so a short list is followed by end words up to the table's end
    // rather than zeros.
    for (std::size_t i = 0; i < 1000; ++i)
        set_le32(out, kQuestConditionsAt + 4 * i,
                 i < spec.conditions.size() ? spec.conditions[i] : 0x7FFFFFFF);
    for (std::size_t i = 0; i < 2000; ++i)
        set_le32(out, kQuestCodeAt + 4 * i, i < spec.code.size() ? spec.code[i] : 0x7FFFFFFF);
    for (std::size_t i = 0; i < spec.rules.size() && i < 300; ++i) {
        const QuestRuleSpec& rule = spec.rules[i];
        const std::size_t at = kQuestRulesAt + 16 * i;
        set_le32(out, at, bits(rule.target));
        set_le32(out, at + 4, bits(rule.condition));
        set_le16(out, at + 8, bits(rule.x));
        set_le16(out, at + 10, bits(rule.y));
        out[at + 12] = static_cast<std::uint8_t>(rule.heading);
        out[at + 13] = 0xEE;  // dropped by the reader
    }
    for (std::size_t i = 0; i < spec.interactions.size() && i < 100; ++i) {
        const QuestInteractionSpec& interaction = spec.interactions[i];
        const std::size_t at = kQuestInteractionsAt + 16 * i;
        set_le32(out, at, bits(interaction.key));
        set_le16(out, at + 6, bits(interaction.rule_a));
        set_le16(out, at + 8, bits(interaction.rule_b));
    }
    for (std::size_t i = 0; i < 600; ++i)
        set_le32(out, kQuestZoneRowsAt + 4 * i, bits(i < spec.zone_rows.size() ? spec.zone_rows[i] : -1));
    // Without an override, the length word equals the bytes appended below. An override lets a
    // test declare a length that does not match them.
    set_le32(out, kQuestZoneLengthAt,
             spec.zone_length.value_or(static_cast<std::uint32_t>(spec.zone_map.size())));
    // Appending lands the map at kQuestZoneMapAt, because no earlier write changed the buffer's
    // size.
    out.insert(out.end(), spec.zone_map.begin(), spec.zone_map.end());
    return out;
}

}  // namespace velkoran::test
