// The fuzz corpora of the second family's file readers: replayed on every run, and (re)made from the
// writers on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R DataFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_menu_screen_writer.h"
#include "support/fuzz_corpus.h"
#include "support/vrlenk_data_fuzz_entries.h"
#include "support/vrlenk_game_folder.h"

namespace velkoran::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Seeds for the scene resource reader: two files written from the sample game, then files whose
// entries, sprite and animation stream carry values past what the file holds.
FuzzSeeds scene_res_seeds() {
    const VrlenkSampleGame game = vrlenk_sample_game();
    FuzzSeeds seeds;
    seeds["chapter_two_scenes"] = write_res_file({game.scene1_1, game.scene1_2});
    seeds["scene_file"] = write_scene_res(game.scene7_1);
    std::vector<ResEntry> lying = {res_entry(Bytes{1, 2, 3, 4}, 6), res_entry(Bytes(20, 1), 4),
                                   res_entry(Bytes(600, 2), 1)};
    // A size of 0xFFFFFFF0 and an offset of 0xFFFFFFF8 both claim data far past the end of this
    // small file, and adding almost anything to either overflows 32 bits.
    lying[1].size = 0xFFFFFFF0;
    lying[2].offset = 0xFFFFFFF8;
    seeds["lying_entries"] = write_scene_res(lying);
    const Bytes sprite = write_indexed_rle_sprite(random_rle_picture(7, 5, 9, 256));
    AnimStreamWriter stream;
    // A sound cue, an inline and a pooled frame sit between a pool position of 0xFFFFFF and a
    // trailing word of 0x01FFFFFF; the stream is then wrapped with the test palette as one
    // resource.
    stream.pooled_at(0xFFFFFF)
        .sound_cue(Bytes{1, 2, 3})
        .inline_frame(Bytes{1, 0})
        .pooled_frame(sprite)
        .word(0x01FFFFFF);
    seeds["odd_animation"] =
        write_scene_res({res_entry(paletted_resource(test_palette_555(), stream.bytes()), 1)});
    // The three rows claim 5, 0 and 65535 bytes, yet only 4 bytes of row data follow.
    seeds["broken_direct_sprite"] = write_scene_res({res_entry(
        write_raw_rle_sprite(9, 3, std::vector<std::uint16_t>{5, 0, 0xFFFF}, Bytes{3, 1, 2, 3}), 4)});
    return seeds;
}

FuzzSeeds quest_seeds() {
    const VrlenkSampleGame game = vrlenk_sample_game();
    FuzzSeeds seeds;
    seeds["sample"] = write_quest_file(game.quest1_1);
    QuestSpec spec;
    spec.zone_length = 0xFFFFFFFF;
    seeds["zone_length_past_the_file"] = write_quest_file(spec);
    Bytes cut = write_quest_file(game.quest1_2);
    // Cuts the second sample quest seven bytes past kQuestRulesAt.
    cut.resize(kQuestRulesAt + 7);
    seeds["cut_in_the_rules"] = cut;
    return seeds;
}

FuzzSeeds sounds_res_seeds() {
    const VrlenkSampleGame game = vrlenk_sample_game();
    FuzzSeeds seeds;
    seeds["sample"] = write_sounds_res(game.sounds);
    // Keyed by index: entries 0 and 1 get impossible sizes and offsets, keys 100 and 101 leave a
    // gap after 1, and entry 101 claims 11 bytes where 10 were written.
    std::map<int, SoundsResEntry> lying;
    lying[0] = sounds_entry(Bytes{1, 2, 3, 4});
    lying[0].size = 0xFFFFFFFF;
    lying[1] = sounds_entry(Bytes{5, 6, 7});
    lying[1].offset = 0xFFFFFFF0;
    lying[100] = sounds_entry(Bytes(10, 3));
    lying[101] = sounds_entry(Bytes(10, 4));
    lying[101].size = 11;
    seeds["lying_index"] = write_sounds_res(lying);
    seeds["short_index"] = Bytes(100, 0xFF);
    return seeds;
}

FuzzSeeds hero_model_seeds() {
    const VrlenkSampleGame game = vrlenk_sample_game();
    FuzzSeeds seeds;
    seeds["first_game"] = write_graph_res(game.graph);
    GraphResSpec second = game.graph;
    // Resized to twelve interface blobs, the same graph is seeded as the second game's file.
    second.interface_blobs.resize(12);
    seeds["second_game"] = write_graph_res(second);
    GraphResSpec lying = game.graph;
    HeroBlobSpec hero = sample_hero({1, 2, 1, 3});
    // The hero blob's count and first offset are overridden after the sample hero is built, and
    // hero 1's size is set to 0x7FFFFFFF, so the header claims far more than the file holds.
    hero.count_override = std::make_pair(9, 0xFFFFFFFFu);
    hero.first_offset_override = 0xFFFFFFF0;
    lying.hero0 = write_hero_blob(hero);
    lying.hero1_size = 0x7FFFFFFF;
    lying.items.push_back(GraphItem{0, 5, 9});
    lying.items.push_back(GraphItem{3, 4, 9});
    lying.item_data = item_data_for(lying.items);
    seeds["lying_hero_and_items"] = write_graph_res(lying);
    return seeds;
}

// An indexed picture blob (palette and sprite) of a random picture.
Bytes picture_blob(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    return paletted_resource(test_palette_555(),
                             write_indexed_rle_sprite(random_rle_picture(width, height, seed, 256)));
}

FuzzSeeds interface_seeds() {
    const VrlenkSampleGame game = vrlenk_sample_game();
    FuzzSeeds seeds;
    seeds["first_game"] = write_graph_res(game.graph);
    GraphResSpec second;
    for (std::uint32_t k = 0; k < 12; ++k)
        second.interface_blobs.push_back(k == 5 ? Bytes(512, 7) : picture_blob(8 + k, 5, k));
    add_graph_item(second, 3, Bytes(9, 1), picture_blob(12, 12, 40));
    add_graph_item(second, 4, Bytes(2, 1), Bytes{});
    add_graph_item(second, -5, Bytes(1, 1), Bytes(513, 2));
    // A 40 by 30 sprite whose row table gives only two sizes, the second 65535, over 3 bytes of
    // data.
    add_graph_item(second, 6, Bytes(3, 1),
                   write_raw_rle_sprite(40, 30, std::vector<std::uint16_t>{3, 0xFFFF}, Bytes{0x7F, 1, 2}));
    second.items.push_back(GraphItem{0, 4, 7});
    second.items.push_back(GraphItem{5, 5, 8});
    seeds["second_game_items"] = write_graph_res(second);
    GraphResSpec wrapping = second;
    // 0xFFFFFFF8 plus 0x10 wraps to 8 in 32 bits, which lands inside the 16 bytes of item data.
    wrapping.items = {GraphItem{0xFFFFFFF8, 0x10, 1}, GraphItem{4, 4, 2}};
    wrapping.item_data = Bytes(16, 0x33);
    seeds["wrapping_item_sizes"] = write_graph_res(wrapping);
    Bytes lying = write_graph_res(second);
    lying[4 + second.interface_blobs[0].size()] = 0xF0;  // blob 1 runs past the end
    // Setting the lowest and the highest of those four bytes makes their little-endian value at
    // least 0x7F0000F0.
    lying[7 + second.interface_blobs[0].size()] = 0x7F;
    seeds["blob_past_the_end"] = lying;
    seeds["exit_res"] = write_menu_screen(picture_blob(60, 20, 9));
    seeds["menu_of_513_bytes"] = write_menu_screen(Bytes(513, 4));
    // The second argument writes 0xFFFFFF00 in place of the true length.
    seeds["menu_length_past_the_end"] = write_menu_screen(picture_blob(6, 6, 3), 0xFFFFFF00);
    return seeds;
}

// Each target pairs a corpus name with its seed builder and fuzz entry; all three tests below walk
// this one table.
const FuzzTarget kTargets[] = {
    {"vrlenk_scene_res_fuzz", scene_res_seeds, fuzz_vrlenk_scene_res},
    {"vrlenk_quest_fuzz", quest_seeds, fuzz_vrlenk_quest},
    {"vrlenk_sounds_res_fuzz", sounds_res_seeds, fuzz_vrlenk_sounds_res},
    {"vrlenk_hero_model_fuzz", hero_model_seeds, fuzz_vrlenk_hero_model},
    {"vrlenk_interface_fuzz", interface_seeds, fuzz_vrlenk_interface},
};

// Passes each freshly built seed to its entry in process; no result is compared, the test only
// needs every call to return.
TEST(DataFuzzCorpus, SeedsRunThroughTheEntry) {
    for (const FuzzTarget& target : kTargets) {
        for (const auto& [name, bytes] : target.seeds()) {
            SCOPED_TRACE(std::string(target.name) + "/" + name);
            target.entry(bytes.data(), bytes.size());
        }
    }
}

TEST(DataFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(DataFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
