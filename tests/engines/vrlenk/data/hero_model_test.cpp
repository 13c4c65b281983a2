/*
 * Checks the loading of the two hero blobs from GRAPH.RES and of their per-action, per-heading
 * frame records. Test archives are built in memory by the graph writer: kBlobs interface blobs, an
 * item table with its data, then the two hero blobs. LoadHeroModel is expected to find the file
 * whatever its letter case, and to convert palettes to 565 only at depth 16. It must also reject
 * any size that runs past the file while keeping a blob 0 that loaded before blob 1 failed, and
 * cap reachable frames at 12 per record. ParseHeroBlob and HeroModel are then tested directly for
 * bounds and for the flat table built from each slot.
 */
#include "engines/vrlenk/data/hero_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_graph_res_writer.h"
#include "support/memory_file_system.h"

namespace vrlenk {
namespace {

using velkoran::test::GraphItem;
using velkoran::test::GraphResSpec;
using velkoran::test::HeroBlobSpec;
using velkoran::test::MemoryFileSystem;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kGraph = "/game/GRAPH.RES";
constexpr int kBlobs = 15;  // the first game's 10 + 5

// Interface blob i holds i*3 bytes of value i, so blob 0 is empty and blob 14 holds 42 bytes.
// item_data_for supplies the bytes the three item records describe, and each hero spec is turned
// into bytes by the test writer.
GraphResSpec Graph(const HeroBlobSpec& hero0, const HeroBlobSpec& hero1) {
    GraphResSpec spec;
    for (int i = 0; i < kBlobs; ++i)
        spec.interface_blobs.push_back(Bytes(static_cast<std::size_t>(i * 3), static_cast<std::uint8_t>(i)));
    // An empty record before a filled one: the hero reader skips the filled one's data too.
    spec.items = {GraphItem{10, 20, 1}, GraphItem{0, 999, 2}, GraphItem{5, 7, 3}};
    spec.item_data = velkoran::test::item_data_for(spec.items);
    spec.hero0 = velkoran::test::write_hero_blob(hero0);
    spec.hero1 = velkoran::test::write_hero_blob(hero1);
    return spec;
}

// Stores bytes in the in-memory file system at path, replacing nothing else.
void Put(MemoryFileSystem& files, const std::filesystem::path& path, const Bytes& bytes) {
    files.write_all(path, bytes.data(), bytes.size());
}

TEST(LoadHeroModel, GivesFramesForEveryActionAndHeading) {
    // sample_hero gives every heading of an action the same frame count, taken from that action's
    // entry here. The second variant also passes 4 and 7, which the checks below show become its
    // base width and height, against 6 and 9 by default.
    const std::array<std::array<int, 4>, 2> frames = {{{5, 5, 8, 1}, {3, 2, 13, 2}}};
    const HeroBlobSpec hero0 = velkoran::test::sample_hero(frames[0]);
    const HeroBlobSpec hero1 = velkoran::test::sample_hero(frames[1], 4, 7);
    MemoryFileSystem files;
    Put(files, "/game/graph.res", velkoran::test::write_graph_res(Graph(hero0, hero1)));
    HeroModel model;
    // The file is stored as graph.res but asked for as GRAPH.RES. 16 is the colour depth, and
    // kBlobs is the number of interface blobs walked before the hero blobs.
    ASSERT_TRUE(LoadHeroModel(files, kGraph, 16, model, kBlobs)) << "found whatever the letter case";

    const std::vector<std::uint16_t> colours = velkoran::test::test_palette_555();
    for (int variant = 0; variant < 2; ++variant) {
        const HeroBlob& blob = model.Blob(variant);
        ASSERT_TRUE(blob.ok);
        EXPECT_EQ(blob.palette[77], Rgb555To565(colours[77])) << "palette converted at depth 16";
        EXPECT_EQ(blob.PaletteColours().size(), 256u);
        const int width = variant == 0 ? 6 : 4;
        const int height = variant == 0 ? 9 : 7;
        for (int action = 0; action < 4; ++action) {
            for (int heading = 0; heading < 8; ++heading) {
                SCOPED_TRACE(std::to_string(variant) + "/" + std::to_string(action) + "/" +
                             std::to_string(heading));
                const int stored =
                    frames[static_cast<std::size_t>(variant)][static_cast<std::size_t>(action)];
                EXPECT_EQ(model.FrameCount(variant, action, heading), static_cast<std::uint32_t>(stored));
                // Only the first 12 frames of a record are reachable through Frame. Variant 1
                // action 2 stores 13, so indices 0-11 draw and index 12 does not.
                const int usable = std::min(stored, 12);
                for (int i = 0; i < usable; ++i) {
                    const RleSprite frame = blob.Frame(action, heading, i);
                    ASSERT_TRUE(frame.Drawable()) << i;
                    // Frame i is one pixel wider than frame i-1, so a wrong offset lookup shows up
                    // as a wrong width.
                    EXPECT_EQ(frame.width, width + i);
                    EXPECT_EQ(frame.height, height);
                    // The record index is action*8 + heading, and its value plus one is the run's
                    // first index. For example, action 2 heading 5 gives 22.
                    EXPECT_EQ(frame.data[2], 1 + action * 8 + heading)
                        << "a skip of one pixel, a run, its first index";
                }
                // Index usable is the first one past the reachable frames and must give an
                // undrawable sprite.
                EXPECT_FALSE(blob.Frame(action, heading, usable).Drawable());
            }
        }
    }
    // Record 21 is action 2, heading 5 of variant 1: frame_count keeps the stored 13 while
    // usable_count is capped at 12.
    EXPECT_EQ(model.Blob(1).records[2 * 8 + 5].frame_count, 13u) << "as stored";
    EXPECT_EQ(model.Blob(1).records[2 * 8 + 5].usable_count, 12u);
}

// At depth 8 the palette stays in its stored 555 form.
TEST(LoadHeroModel, PalettesStayAsStoredAtOtherDepths) {
    MemoryFileSystem files;
    const HeroBlobSpec hero = velkoran::test::sample_hero({1, 1, 1, 1});
    Put(files, kGraph, velkoran::test::write_graph_res(Graph(hero, hero)));
    HeroModel model;
    ASSERT_TRUE(LoadHeroModel(files, kGraph, 8, model, kBlobs));
    EXPECT_EQ(model.Blob(0).palette[77], velkoran::test::test_palette_555()[77]);
}

// Archives that lie or end early: false, nothing allocated for sizes past the file, and a blob 0 that
// loaded before blob 1 failed stays.
TEST(LoadHeroModel, SizesAreCheckedAgainstTheFile) {
    const HeroBlobSpec hero = velkoran::test::sample_hero({2, 2, 2, 2});
    const GraphResSpec good = Graph(hero, hero);
    // 2176 bytes is the smallest hero blob that parses, as the 2175-byte case shows. All zeros
    // gives every record zero frames.
    const Bytes minimal_blob(2176, 0);
    struct Case {
        std::string name;
        GraphResSpec spec;
        std::size_t cut = 0;  // bytes cut off the end
        // The expected return of LoadHeroModel, then whether each slot reports ok afterwards.
        bool ok;
        bool blob0;
        bool blob1;
    };
    std::vector<Case> cases;
    cases.push_back({"whole", good, 0, true, true, true});
    GraphResSpec spec = good;
    spec.hero0 = Bytes(2175, 0);
    cases.push_back({"blob 0 of 2175 bytes", spec, 0, false, false, false});
    spec = good;
    spec.hero0 = minimal_blob;
    cases.push_back({"blob 0 of 2176 bytes", spec, 0, true, true, true});
    spec = good;
    spec.hero1 = Bytes(100, 0);
    // Blob 1 failing must not undo blob 0: the load returns false but slot 0 stays ok.
    cases.push_back({"blob 1 too short", spec, 0, false, true, false});
    spec = good;
    // The size given for blob 1 is 2^32-1, far past the file, and must be refused before any
    // buffer is sized by it.
    spec.hero1_size = std::numeric_limits<std::uint32_t>::max();
    cases.push_back({"blob 1 size past the file", spec, 0, false, true, false});
    spec = good;
    spec.hero0_size = 0xFFFFFF00;
    cases.push_back({"blob 0 size past the file", spec, 0, false, false, false});
    spec = good;
    spec.omit_hero1 = true;
    cases.push_back({"no blob 1", spec, 0, false, true, false});
    cases.push_back({"blob 1 cut short", good, 1, false, true, false});
    spec = good;
    // An item size of 0x7FFFFFFF overruns the file during the item walk, so neither hero slot
    // loads.
    spec.items[0].first_size = 0x7FFFFFFF;
    cases.push_back({"item data past the file", spec, 0, false, false, false});
    spec = good;
    // Three interface blobs and nothing after them: a walk over 15 blobs runs out of file.
    spec.interface_blobs.resize(3);
    spec.items.clear();
    spec.item_data.clear();
    spec.hero0.clear();
    spec.hero1.clear();
    spec.omit_hero1 = true;
    cases.push_back({"ends in the interface blobs", spec, 0, false, false, false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = velkoran::test::write_graph_res(c.spec);
        // The cut is made after writing, so every size field still describes the whole archive.
        bytes.resize(bytes.size() - c.cut);
        MemoryFileSystem files;
        Put(files, kGraph, bytes);
        HeroModel model;
        EXPECT_EQ(LoadHeroModel(files, kGraph, 16, model, kBlobs), c.ok);
        EXPECT_EQ(model.Blob(0).ok, c.blob0);
        EXPECT_EQ(model.Blob(1).ok, c.blob1);
    }

    MemoryFileSystem empty;
    HeroModel model;
    EXPECT_FALSE(LoadHeroModel(empty, kGraph, 16, model, kBlobs));
}

// Blob 0's 32-bit length is the file's first four bytes. All 0xFF makes the first skip overrun the
// file, whichever blob count is walked.
TEST(LoadHeroModel, AHugeInterfaceBlobSizeEndsTheWalk) {
    GraphResSpec spec =
        Graph(velkoran::test::sample_hero({1, 1, 1, 1}), velkoran::test::sample_hero({1, 1, 1, 1}));
    Bytes bytes = velkoran::test::write_graph_res(spec);
    bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0xFF;
    MemoryFileSystem files;
    Put(files, kGraph, bytes);
    HeroModel model;
    EXPECT_FALSE(LoadHeroModel(files, kGraph, 16, model, kBlobs));
    EXPECT_FALSE(LoadHeroModel(files, kGraph, 16, model, 12)) << "the second game's count misreads the file";
}

// Frame refuses an action outside 0-3, a heading outside 0-7, a negative index, an index at or
// past usable_count, and any sprite whose offset or header does not fit in the blob.
TEST(HeroBlob, FrameChecksEveryNumberAndTheSpriteHeader) {
    HeroBlobSpec spec = velkoran::test::sample_hero({1, 1, 1, 2});
    // Record 8 is action 1 heading 0. Its claimed 40 frames are capped at 12 usable, so index 11
    // still draws and 12 does not.
    spec.count_override = std::make_pair(8, 40u);  // action 1, heading 0 claims 40 frames
    Bytes bytes = velkoran::test::write_hero_blob(spec);
    const HeroBlob blob = ParseHeroBlob(bytes.data(), bytes.size());
    ASSERT_TRUE(blob.ok);
    struct Case {
        int action;
        int heading;
        int index;
        bool drawable;
    };
    const Case cases[] = {
        {0, 0, 0, true},   {3, 7, 0, true},   {3, 7, 1, true},   {3, 7, 2, false},
        {0, 8, 0, false},  {0, -1, 0, false}, {-1, 0, 0, false}, {4, 0, 0, false},
        {0, 0, -1, false}, {1, 0, 11, true},  // offset 0: the blob's first sprite
        {1, 0, 12, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blob.Frame(c.action, c.heading, c.index).Drawable(), c.drawable)
            << c.action << "/" << c.heading << "/" << c.index;
    EXPECT_EQ(blob.records[8].usable_count, 12u);
    // Frame(3,7,0) is record 31, so the first index of its run is 32.
    EXPECT_EQ(blob.Frame(3, 7, 0).data[2], 1 + 31) << "record 31";

    // Offsets that point at the end of the blob or past it, and a row table past it.
    const std::pair<std::uint32_t, std::size_t> lies[] = {{0xFFFFFFFF, 0}, {0, 3}, {0, 5}};
    // keep is how many bytes past the 2176-byte minimum survive the cut, leaving the sprite header
    // and its rows partly or wholly outside the blob. A refused frame reads as height 0.
    for (const auto& [offset, keep] : lies) {
        HeroBlobSpec lying;
        lying.frames[0][0].push_back(Bytes{4, 0, 200, 0, 1, 0, 0});  // width 4, height 200
        lying.first_offset_override = offset;
        Bytes lying_bytes = velkoran::test::write_hero_blob(lying);
        lying_bytes.resize(2176 + keep);
        const HeroBlob parsed = ParseHeroBlob(lying_bytes.data(), lying_bytes.size());
        EXPECT_EQ(parsed.Frame(0, 0, 0).height, 0) << offset << " " << keep;
    }
}

TEST(HeroBlob, BlobsBelow2176BytesDoNotParse) {
    const Bytes short_blob(2175, 1);
    EXPECT_FALSE(ParseHeroBlob(short_blob.data(), short_blob.size()).ok);
    // A null pointer is refused even with a nonzero size.
    EXPECT_FALSE(ParseHeroBlob(nullptr, 5000).ok);
    const Bytes minimal(2176, 0);
    const HeroBlob blob = ParseHeroBlob(minimal.data(), minimal.size());
    ASSERT_TRUE(blob.ok);
    // All 32 records, action record/8 and heading record%8, have nothing usable in an all-zero
    // blob.
    for (int record = 0; record < 32; ++record) {
        EXPECT_EQ(blob.records[static_cast<std::size_t>(record)].usable_count, 0u);
        EXPECT_FALSE(blob.Frame(record / 8, record % 8, 0).Drawable());
    }
}

// The table holds 832 entries: 2 slots x 4 actions x 8 headings x 13. In each group of 13, entry 0
// is the frame count and entry 1 the first offset, as the lookups below show.
TEST(HeroModel, TableComesFromEachParsedSlot) {
    HeroModel model;
    // Only slots 0 and 1 exist; others are refused and leave the table all zero.
    EXPECT_FALSE(model.SetBlob(2, Bytes(3000, 1)));
    EXPECT_FALSE(model.SetBlob(-1, Bytes(3000, 1)));
    for (const std::uint32_t entry : model.Table())
        EXPECT_EQ(entry, 0u);

    ASSERT_TRUE(model.SetBlob(1, velkoran::test::write_hero_blob(velkoran::test::sample_hero({1, 2, 3, 4}))));
    EXPECT_EQ(model.Table().size(), 832u);
    // Slot 1 starts at 416. Action 3 heading 7 sits at 416 + 312 + 91 = 819 and holds action 3's
    // count of 4.
    EXPECT_EQ(model.Table()[416 + 3 * 104 + 7 * 13], 4u);
    // Action 1 heading 2 is record 10, and one past its group start is that record's first offset.
    EXPECT_EQ(model.Table()[416 + 1 * 104 + 2 * 13 + 1], model.Blob(1).records[10].offsets[0]);
    EXPECT_EQ(model.Table()[3 * 104], 0u) << "slot 0 is empty";
    EXPECT_EQ(model.FrameCount(1, 2, 4), 3u);
    EXPECT_EQ(model.FrameCount(2, 0, 0), 0u) << "outside the table";
    EXPECT_EQ(model.FrameCount(0, -1, 0), 0u);

    // SetBlob returns true for a valid slot even when the bytes do not parse. The slot's ok flag
    // goes false and its part of the table returns to 0.
    ASSERT_TRUE(model.SetBlob(1, Bytes(2175, 0xFF)));
    EXPECT_FALSE(model.Blob(1).ok);
    EXPECT_EQ(model.FrameCount(1, 3, 7), 0u) << "a blob that does not parse leaves its part at 0";
    EXPECT_FALSE(model.Blob(5).ok);
}

}  // namespace
}  // namespace vrlenk
