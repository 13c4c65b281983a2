/*
 * Builds the sample game folder from the format writers and writes it to disk. Small helpers make
 * stills, an animation, quest specs and interface pictures. `vrlenk_sample_game` puts them
 * together into a `VrlenkSampleGame`. `vrlenk_flooding_game` takes that result and edits its first
 * scene. `write_vrlenk_game` serialises each part under its own file name, so tests can hold the
 * returned contents against what the readers load from the folder.
 */
#include "support/vrlenk_game_folder.h"

#include <algorithm>
#include <string>

#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_menu_screen_writer.h"
#include "format_writers/vrlenk_script_assembler.h"
#include "platform/ascii.h"
#include "platform/file_system.h"

namespace velkoran::test {

namespace {

// A random picture with indices below 256, written as an indexed RLE sprite and wrapped with the
// shared test palette.
std::vector<std::uint8_t> indexed_still(int width, int height, std::uint32_t seed) {
    return paletted_resource(test_palette_555(),
                             write_indexed_rle_sprite(random_rle_picture(width, height, seed, 256)));
}

// A direct-colour still in the archives' RGB555.
std::vector<std::uint8_t> direct_still(int width, int height, std::uint32_t seed) {
    return write_direct_rle_sprite(random_rle_picture(width, height, seed, 0x8000));
}

// Three 12x10 indexed frames with seeds 21, 22 and 23: the first inline, the second pooled, then a
// sound cue, the third inline, closed by end(3). The stream is wrapped with the test palette like
// an indexed still.
std::vector<std::uint8_t> animation() {
    const std::vector<std::uint8_t> first = write_indexed_rle_sprite(random_rle_picture(12, 10, 21, 256));
    const std::vector<std::uint8_t> pooled = write_indexed_rle_sprite(random_rle_picture(12, 10, 22, 256));
    const std::vector<std::uint8_t> last = write_indexed_rle_sprite(random_rle_picture(12, 10, 23, 256));
    AnimStreamWriter stream;
    stream.inline_frame(first).pooled_frame(pooled).sound_cue(pcm_tone(400, 660.0)).inline_frame(last).end(3);
    return paletted_resource(test_palette_555(), stream.bytes());
}

// `objects` regular objects are followed by two fixed ones. `interactions` interaction entries are
// added, and the first of them has -1 in its last field.
QuestSpec quest(std::uint32_t entry, std::int16_t background, int objects, int interactions,
                std::uint8_t seed) {
    QuestSpec spec;
    spec.entry_word = entry;
    spec.grid_params = {300, 100, 2};
    spec.layers[0] = QuestLayerSpec{0, 0, background, 3};
    spec.layers[2] = QuestLayerSpec{12, 40, background, 3};
    // 14338 bytes in bands of 214 that cycle through 0-4, shifted by the seed: with seed 1, bytes
    // 0-213 hold 1, bytes 214-427 hold 2, and so on.
    spec.walk_grid.resize(14338);
    for (std::size_t i = 0; i < spec.walk_grid.size(); ++i)
        spec.walk_grid[i] = static_cast<std::uint8_t>((i / 214 + seed) % 5);
    for (int i = 0; i < objects; ++i)
        spec.objects.push_back(
            QuestObjectSpec{static_cast<std::int16_t>(10 * i), -1, static_cast<std::int16_t>(i),
                            static_cast<std::int16_t>(100 + i), static_cast<std::int16_t>(50 * i),
                            static_cast<std::int16_t>(300 + i), 1, 1, 0});
    // The default entry with flags 0; the entry after it is not read.
    spec.objects.push_back(QuestObjectSpec{.flags = 0});
    spec.objects.push_back(QuestObjectSpec{.resource = 9, .flags = 7});  // after the end: never read
    for (std::uint32_t i = 0; i < 20; ++i)
        spec.conditions.push_back(i * 3 + seed);
    for (std::uint32_t i = 0; i < 40; ++i)
        spec.code.push_back(0x01000000u + i + seed);
    spec.rules = {QuestRuleSpec{0, 0x7FFFFFFF, -1, -1, -1}, QuestRuleSpec{5, 3, 120, 400, 6},
                  QuestRuleSpec{-2, 0x7FFFFFFF, 10, 20, 2}};
    for (int i = 0; i < interactions; ++i)
        spec.interactions.push_back(
            QuestInteractionSpec{100 + i, 1, static_cast<std::int16_t>(i == 0 ? -1 : 2)});
    // Rows without a zone hold -1. Rows 300-309 point 4 bytes apart into the 40-byte zone map, 0
    // through 36, so the last row's 4 bytes still lie inside it.
    spec.zone_rows.assign(600, -1);
    for (std::size_t row = 300; row < 310; ++row)
        spec.zone_rows[row] = static_cast<std::int32_t>(4 * (row - 300));
    for (int i = 0; i < 40; ++i)
        spec.zone_map.push_back(static_cast<std::uint8_t>(i + seed));
    return spec;
}

// Blob n is a (4 + n) x 3 picture filled with index n, so blobs differ in width and colour: n = 2
// gives 6x3 of colour 2.
std::vector<std::uint8_t> interface_blob(int n) {
    RlePicture picture{4 + n, 3, {}};
    picture.pixels.assign(static_cast<std::size_t>(3 * (4 + n)), n);
    return paletted_resource(test_palette_555(), write_indexed_rle_sprite(picture));
}

// Only the file name is lowered; the directory path is used as given.
void write_file(const std::filesystem::path& dir, std::string name, const std::vector<std::uint8_t>& bytes,
                bool lower_case) {
    if (lower_case) name = ascii_lower(name);
    disk::write_all(dir / name, bytes.data(), bytes.size());
}

}  // namespace

VrlenkSampleGame vrlenk_sample_game() {
    VrlenkSampleGame game;
    game.scene1_1 = {
        res_entry(animation(), 1, 2, 100, 350),
        res_entry(indexed_still(40, 30, 11), 3, 0, 0, 0),
        res_entry(direct_still(16, 8, 12), 4, -1, 20, 30),
        res_entry(pcm_tone(2205, 440.0), 6, -1, 0, 0),
        res_entry(pcm_tone(1000, 880.0), 0x26, -1, 0, 0),
    };
    game.scene1_2 = {
        res_entry(indexed_still(24, 20, 13), 3, 0, 0, 0),
        res_entry(pcm_tone(1500, 330.0), 6, -1, 0, 0),
    };
    game.scene7_1 = {
        res_entry(direct_still(10, 10, 14), 4, 1, 5, 6),
        res_entry(indexed_still(30, 12, 15), 0x23, 0, 0, 0),  // streamed still
    };
    game.quest1_1 = quest(0x00010000, 1, 3, 3, 1);
    game.quest1_2 = quest(2, 0, 1, 2, 2);
    game.quest7_1 = quest(1, 0, 1, 1, 3);

    // Group 2 holds a two-byte blob instead of a tone.
    for (int g = 0; g < 4; ++g)
        game.sounds[g] =
            sounds_entry(g == 2 ? std::vector<std::uint8_t>{1, 2} : pcm_tone(300 + 100 * g, 500.0));
    const int scenes[][2] = {{1, 1}, {1, 2}, {7, 1}};
    for (const auto& scene : scenes) {
        for (int j = 0; j < 8; ++j) {
            if (j == 3) continue;  // an empty slot
            // Each of the three scenes gets ambient slots 0-7 except 3. The pitch follows the slot
            // and the tone follows the scene, so every filled slot's bytes differ.
            game.sounds[ambient_sound_index(scene[0], scene[1], j)] =
                sounds_entry(pcm_tone(200 + 10 * j, 200.0 + 50 * scene[1]));
        }
    }

    game.hero0 = sample_hero({5, 5, 8, 1});
    game.hero1 = sample_hero({3, 2, 6, 2}, 5, 8);
    // kInterfaceCount + 5 = 15 blobs, n = 0-14. The item pictures use n = 20 and 21 and the menu
    // screens 30-32, so no two of these pictures share a width.
    for (int n = 0; n < VrlenkSampleGame::kInterfaceCount + 5; ++n)
        game.graph.interface_blobs.push_back(interface_blob(n));
    add_graph_item(game.graph, 1, std::vector<std::uint8_t>(40, 0x11), interface_blob(20));
    add_graph_item(game.graph, 2, std::vector<std::uint8_t>(30, 0x22), interface_blob(21));
    game.graph.items.push_back(GraphItem{0, 0, 0});
    game.graph.items.push_back(GraphItem{});
    game.exit_screen = interface_blob(30);
    game.save_screen = interface_blob(31);
    game.load_screen = interface_blob(32);
    // Runs after the hero specs are set, so the graph holds the bytes of the final heroes.
    game.graph.hero0 = write_hero_blob(game.hero0);
    game.graph.hero1 = write_hero_blob(game.hero1);
    return game;
}

VrlenkSampleGame vrlenk_flooding_game() {
    constexpr std::uint32_t kLostSound = 5;
    constexpr std::uint32_t kEndScriptAt = 1990;
    VrlenkSampleGame game = vrlenk_sample_game();
    ResEntry lost = res_entry(pcm_tone(100, 440.0), 0x26);  // a streamed sound
    // An offset far past the end of the 1.RES file, so every start of this sound points outside
    // it.
    lost.offset = 0x70000000;
    lost.size = 4000;
    game.scene1_1.push_back(lost);
    QuestSpec& quest = game.quest1_1;
    // Every walk cell is set to 1 and layer 2 is cleared.
    quest.walk_grid.assign(14338, 1);
    quest.layers[2] = {};
    quest.entry_word = 10;
    // Rule 10 is the entry word, and it targets code index 0, where the run of starts begins.
    quest.rules.resize(11);
    quest.rules[10] = QuestRuleSpec{0, 0x7FFFFFFF, -1, -1, -1};
    ScriptAssembler code;
    // kEndScriptAt - 1 = 1989 starts of sound 5, the lost entry, before the first end.
    for (std::uint32_t i = 0; i < kEndScriptAt - 1; ++i)
        code.start(kLostSound);
    code.end();
    code.call(40).call(20).end();  // the exit to scene 1, then leave
    quest.code = code.words();
    // Object 0's end script starts at kEndScriptAt, the two calls after the first end.
    quest.objects[0].end_script = static_cast<std::int16_t>(kEndScriptAt);
    quest.objects[0].flags = 0x41;  // an active animation
    return game;
}

void write_vrlenk_game(const std::filesystem::path& dir, const VrlenkSampleGame& game, bool lower_case) {
    // Scenes 1 and 2 of chapter 1 share one chapter file, while chapter 7 scene 1 gets a scene
    // file of its own.
    write_file(dir, "SC1_.RES", write_res_file({game.scene1_1, game.scene1_2}), lower_case);
    write_file(dir, "SC1_1.QST", write_quest_file(game.quest1_1), lower_case);
    write_file(dir, "SC1_2.QST", write_quest_file(game.quest1_2), lower_case);
    write_file(dir, "SC7_1.RES", write_scene_res(game.scene7_1), lower_case);
    write_file(dir, "SC7_1.QST", write_quest_file(game.quest7_1), lower_case);
    write_file(dir, "SOUNDS.RES", write_sounds_res(game.sounds), lower_case);
    write_file(dir, "GRAPH.RES", write_graph_res(game.graph), lower_case);
    write_file(dir, "EXIT.RES", write_menu_screen(game.exit_screen), lower_case);
    write_file(dir, "SAVE.RES", write_menu_screen(game.save_screen), lower_case);
    write_file(dir, "LOAD.RES", write_menu_screen(game.load_screen), lower_case);
    // Only the two bytes "MZ", enough for the folder to name an executable.
    write_file(dir, "VRLENK.EXE", {'M', 'Z'}, lower_case);
}

}  // namespace velkoran::test
