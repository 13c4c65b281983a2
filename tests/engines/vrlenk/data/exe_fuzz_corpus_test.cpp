// The fuzz corpus of the game executable's menu resources: replayed on every run, and (re)made from the
// writer on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R ExeFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_pe_writer.h"
#include "support/fuzz_corpus.h"
#include "support/vrlenk_exe_fuzz_entries.h"

namespace velkoran::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keyed by chapter and scene; the last name, for chapter 7 scene 20, fills all 32 bytes of its
// slot with no NUL after it.
const PeSceneNames kNames = {{{1, 1}, "\x8f\xe0\xa8\xe1\xe2\xa0\xad\xec"},
                             {{2, 3}, "\x8c\xa0\xa9\xae\xaa"},
                             {{7, 20}, std::string(32, '\xa0')}};

// Builds an executable holding the two fonts and the scene names at the addresses a game record
// gives.
PeBuilder Game(const vrlenk::GameProfileRecord& record, const PeFont& font1, const PeFont& font2) {
    PeBuilder builder;
    builder.put_font(record.font1_va, font1).put_font(record.font2_va, font2);
    builder.put_scene_names(record.scene_names_va, kNames);
    return builder;
}

FuzzSeeds pe_seeds() {
    const vrlenk::GameProfileRecord& one = vrlenk::kVorlenk1Record;
    const PeFont small = random_pe_font(0x20, 24, 9, 1);
    const PeFont cyrillic = random_pe_font(0x80, 16, 12, 2);
    FuzzSeeds seeds;
    seeds["game1"] = Game(one, small, cyrillic).bytes();
    seeds["game2"] = Game(vrlenk::kVorlenk2Record, cyrillic, small).bytes();

    PeFont odd = small;
    // Glyph 1 is left empty, glyph 2 is 0 rows high, and glyph 3 claims rows of 9 and 65535 bytes
    // over 7 bytes of data.
    odd.glyphs[1].clear();
    odd.glyphs[2] = write_raw_rle_sprite(5, 0, {}, {});
    odd.glyphs[3] =
        write_raw_rle_sprite(4, 2, std::vector<std::uint16_t>{9, 0xFFFF}, Bytes{0x81, 2, 1, 2, 3, 4, 0});
    PeBuilder missing = Game(one, odd, cyrillic);
    // Past the 4-byte font header each table entry is 4 bytes, so these repoint glyph entries 4
    // and 5, to 0x10 and to 0xFFFFFFF0.
    missing.put_u32(one.font1_va + 4 + 4 * 4, 0x10);
    missing.put_u32(one.font1_va + 4 + 4 * 5, 0xFFFFFFF0);
    seeds["odd_glyphs"] = missing.bytes();

    const PeBuilder shadowed = Game(one, small, cyrillic);
    // A renamed copy of the last section, cut short and put first in the table, claims the same
    // addresses as the real one.
    PeLayout overlapping = shadowed.layout();
    PeSection shadow = overlapping.sections.back();
    shadow.name = ".shadow";
    // First in header order, it covers the fonts but holds only up to font 2's fourth glyph: the
    // glyphs past its bytes are missing.
    shadow.data.resize(shadowed.glyph_address(one.font2_va, 3) - kPeDefaultImageBase -
                       shadow.virtual_address);
    overlapping.sections.insert(overlapping.sections.begin(), shadow);
    seeds["overlapping_sections"] = write_pe32(overlapping);

    PeLayout pe32plus = Game(one, small, cyrillic).layout();
    // 0x20B is the PE32+ magic; the menu loader is expected to reject this seed.
    pe32plus.optional_magic = 0x20B;
    seeds["pe32plus"] = write_pe32(pe32plus);

    PeFont none = small;
    // A count byte of 1 gives a font with no glyphs, which fails the load.
    none.count_byte = 1;
    seeds["font_without_glyphs"] = Game(one, none, cyrillic).bytes();

    Bytes cut = Game(one, small, cyrillic).bytes();
    // The section table starts past the 0x80-byte DOS part, the 24-byte PE signature and file
    // header and the 224-byte optional header; 60 more bytes end inside the second 40-byte section
    // header.
    cut.resize(0x80 + 24 + 224 + 60);
    seeds["section_table_cut"] = cut;
    return seeds;
}

const FuzzTarget kExeTargets[] = {
    {"vrlenk_pe_fuzz", pe_seeds, fuzz_menu_executable},
};

TEST(ExeFuzzCorpus, SeedsRunThroughTheEntry) {
    for (const FuzzTarget& target : kExeTargets) {
        for (const auto& [name, bytes] : target.seeds()) {
            SCOPED_TRACE(std::string(target.name) + "/" + name);
            target.entry(bytes.data(), bytes.size());
        }
    }
}

// Unlike the entry run, this loads each seed and checks the result the seed was built for.
TEST(ExeFuzzCorpus, SeedsLoadOrFailAsMeant) {
    const std::map<std::string, bool> loads = {{"game1", true},
                                               {"game2", true},
                                               {"odd_glyphs", true},
                                               {"overlapping_sections", true},
                                               {"pe32plus", false},
                                               {"font_without_glyphs", false},
                                               {"section_table_cut", false}};
    const vrlenk::GameProfile profile = vrlenk::MakeGameProfile(1);
    for (const auto& [name, bytes] : pe_seeds()) {
        SCOPED_TRACE(name);
        vrlenk::MenuResources menu;
        const vrlenk::MenuAddresses game1 = vrlenk::MenuAddressesOf(profile);
        const vrlenk::MenuAddresses game2 = vrlenk::MenuAddressesOf(vrlenk::MakeGameProfile(2));
        // Only game2 puts its fonts and names at the second game's addresses, so it alone is read
        // with them.
        EXPECT_EQ(vrlenk::LoadMenuResources(bytes, name == "game2" ? game2 : game1, 16, menu),
                  loads.at(name));
        // The shadow section, first in header order, is the one consulted, so font 2's third glyph
        // is read and its fourth, past the shadow's bytes, is missing.
        if (name == "overlapping_sections") {
            EXPECT_NE(menu.fonts[1].glyphs[2].width, 0);
            EXPECT_EQ(menu.fonts[1].glyphs[3].width, 0);
        }
    }
}

TEST(ExeFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kExeTargets);
}

TEST(ExeFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kExeTargets);
}

}  // namespace
}  // namespace velkoran::test
