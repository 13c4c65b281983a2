/*
 * Tests the GRAPH.RES readers. Two functions sum item sizes from the item table, and
 * ReadGraphArchiveLayout locates the archive's parts in a stream. LoadHeroModel,
 * LoadInterfaceSprites and LoadMenuScreen must refuse length fields that claim more than a part
 * may hold. Archives are built with the test writers. A counting file system records the size of
 * every read, so a test can check that no oversized buffer was ever asked for.
 */
#include "engines/vrlenk/data/graph_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/data/interface_sprites.h"
#include "format_writers/le_bytes.h"
#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_menu_screen_writer.h"
#include "support/counting_file_system.h"
#include "support/memory_read_stream.h"
#include "support/temp_dir.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

// Builds a zero-filled table of kItemTableBytes with 16-byte records. Each pair fills the first
// two 32-bit fields of its record, little-endian, and the rest stays zero: {10, 20} gives 0A 00 00
// 00 14 00 00 00.
std::vector<std::uint8_t> Table(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& records) {
    std::vector<std::uint8_t> table(kItemTableBytes, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (int b = 0; b < 4; ++b) {
            table[16 * i + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(records[i].first >> (8 * b));
            table[16 * i + 4 + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(records[i].second >> (8 * b));
        }
    }
    return table;
}

TEST(ItemDataLength, TheTwoReadersAgreeWhenEmptyRecordsComeLast) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
        std::uint64_t hero_reader;
        std::uint64_t interface_reader;
    };
    // The hero reader skips any record whose first size is 0 and adds both sizes of the others;
    // the interface reader stops at the first such record. So {10,20},{0,99},{5,5} gives 10+20+5+5
    // = 40 against 10+20 = 30. Both sum in 64 bits, so three 0xFFFFFFFF sizes plus 1 give
    // 0x2FFFFFFFE without wrapping.
    const Case cases[] = {
        {"no items", {}, 0, 0},
        {"two items", {{10, 20}, {1, 2}}, 33, 33},
        {"first size 0 ends the list", {{10, 20}, {0, 99}, {5, 5}}, 40, 30},
        {"second size only", {{0, 50}}, 0, 0},
        {"sizes summed in 64 bits",
         {{0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 1}},
         0x2FFFFFFFEull,
         0x2FFFFFFFEull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> table = Table(c.records);
        EXPECT_EQ(ItemDataLength(table), c.hero_reader);
        EXPECT_EQ(ListedItemDataLength(table), c.interface_reader);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> all(200, {1, 1});
    EXPECT_EQ(ItemDataLength(Table(all)), 400u);
    // Twenty bytes of 0x01 hold one whole 16-byte record of two 0x01010101 sizes; the last four
    // bytes are ignored.
    EXPECT_EQ(ItemDataLength(std::vector<std::uint8_t>(20, 1)), 0x01010101u * 2) << "whole records only";
    // Both examples give five more than the argument: 10 gives 15 and 7 gives 12.
    EXPECT_EQ(InterfaceBlobCount(10), 15);
    EXPECT_EQ(InterfaceBlobCount(7), 12);
}

TEST(ReadGraphArchiveLayout, FindsTheTableTheItemDataAndTheHeroBlobs) {
    velkoran::test::GraphResSpec spec;
    spec.interface_blobs = {std::vector<std::uint8_t>(10, 1), {}, std::vector<std::uint8_t>(3, 2)};
    spec.items = {{7, 9, 1}, {0, 0, 0}, {2, 2, 2}};
    spec.item_data = velkoran::test::item_data_for(spec.items);
    spec.hero0 = std::vector<std::uint8_t>(5, 5);
    velkoran::test::MemoryReadStream stream(velkoran::test::write_graph_res(spec));
    GraphArchiveLayout layout;
    ASSERT_TRUE(ReadGraphArchiveLayout(stream, 3, layout));
    // The table follows the three length-prefixed pictures: (4+10) + (4+0) + (4+3) = 25.
    EXPECT_EQ(layout.item_table_offset, 4u + 10 + 4 + 4 + 3);
    EXPECT_EQ(layout.item_data_offset, layout.item_table_offset + 3200);
    // The item data uses the hero reader's rule: {7,9},{0,0},{2,2} give 7+9+2+2 = 20, and the hero
    // blobs start right after it. The listed reader stops at the empty record and gives 16.
    EXPECT_EQ(layout.item_data_bytes, 7u + 9 + 2 + 2);
    EXPECT_EQ(layout.hero_blobs_offset, layout.item_data_offset + 20);
    EXPECT_EQ(ListedItemDataLength(layout.item_table), 16u);

    // Asking for 2000 pictures runs past the end of the stream, so the layout is refused.
    EXPECT_FALSE(ReadGraphArchiveLayout(stream, 2000, layout)) << "the file ends among the blobs";
    // A first size of 0xFFFFFFFF makes the item data reach beyond the file's end.
    spec.items[0].first_size = 0xFFFFFFFF;
    velkoran::test::MemoryReadStream lying(velkoran::test::write_graph_res(spec));
    EXPECT_FALSE(ReadGraphArchiveLayout(lying, 3, layout)) << "item data past the file";
}

// Archives whose sizes stay inside the file but claim more than a part of the format may hold: the
// file is made as long as the claim with a hole at its end, so it costs no disk, and the reader must
// not read the claim (which would cost that much memory) but refuse it with its line. A part exactly at
// its bound still loads.
TEST(GraphArchiveBounds, NoPartIsReadPastWhatItMayHold) {
    using velkoran::test::GraphResSpec;
    constexpr int kInterfaceCount = 10;
    constexpr std::uint64_t kHero = kMaxHeroBlobBytes;
    constexpr std::uint64_t kInterface = kMaxInterfacePartBytes;
    // Each hero blob holds only kHeroFramesStart zero bytes; hero0_size and hero1_size set the
    // length the blob claims.
    const std::vector<std::uint8_t> minimal_hero(kHeroFramesStart, 0);
    const auto graph = [&](std::optional<std::uint32_t> hero0, std::optional<std::uint32_t> hero1) {
        GraphResSpec spec;
        spec.interface_blobs.assign(kInterfaceCount + 5, std::vector<std::uint8_t>(600, 1));
        spec.hero0 = minimal_hero;
        spec.hero1 = minimal_hero;
        spec.hero0_size = hero0;
        spec.hero1_size = hero1;
        return spec;
    };
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t claimed;  // bytes the lying size asks for past the written ones (the hole)
        bool hero;              // LoadHeroModel's answer
        bool hero0;             // blob 0 stays
        bool interface;         // LoadInterfaceSprites' answer
        const char* line;
    };
    using velkoran::test::write_graph_res;
    std::vector<Row> rows;
    // At exactly kMaxHeroBlobBytes blob 0 still loads; one byte more drops it and logs the claimed
    // size itself.
    rows.push_back({"hero 0 at the bound", write_graph_res(graph(static_cast<std::uint32_t>(kHero), std::nullopt)),
                    kHero - kHeroFramesStart, false, true, true, ""});
    rows.push_back({"hero 0 past it", write_graph_res(graph(static_cast<std::uint32_t>(kHero + 1), std::nullopt)),
                    kHero + 1 - kHeroFramesStart, false, false, true,
                    "[warn] GRAPH.RES: hero 0 claims 67108865 bytes, more than the 64 MiB a hero may hold\n"});
    // An oversized hero 1 is refused, but it leaves blob 0 and the interface load intact.
    rows.push_back({"hero 1 past it", write_graph_res(graph(std::nullopt, 0x7FFF0000u)),
                    0x7FFF0000u - kHeroFramesStart, false, true, true,
                    "[warn] GRAPH.RES: hero 1 claims 2147418112 bytes, more than the 64 MiB a hero may hold\n"});
    // The last interface picture's length takes the part one byte past its bound.
    std::vector<std::uint8_t> blob = write_graph_res(graph(std::nullopt, std::nullopt));
    // With 14 pictures of 600 bytes before it, the last picture brings the part to
    // kMaxInterfacePartBytes + 1. The 64 MiB in the message gives 67108864 - 8400 + 1 = 67100465,
    // the logged length.
    const std::uint32_t last_length = static_cast<std::uint32_t>(kInterface - 600 * (kInterfaceCount + 4) + 1);
    // The last picture's length field sits after 14 pictures of 4 + 600 bytes each.
    velkoran::test::set_le32(blob, (4 + 600) * (kInterfaceCount + 4), last_length);
    rows.push_back({"an interface picture past the part's bound", blob, last_length, false, false, false,
                    "[warn] GRAPH.RES: an interface picture of 67100465 bytes takes the interface part past "
                    "the 64 MiB it may hold\n"});
    GraphResSpec items = graph(std::nullopt, std::nullopt);
    // Item sizes of kInterface and 1 make item data of kInterface + 1, one byte past the part's
    // bound.
    items.items = {{static_cast<std::uint32_t>(kInterface), 1, 7}};
    rows.push_back({"item data past it", write_graph_res(items), kInterface + 1, false, false, false,
                    "[warn] GRAPH.RES: the item data of 67108865 bytes takes the interface part past the "
                    "64 MiB it may hold\n"});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const velkoran::test::TempDir dir{"velkoran-graph-bounds"};
        const std::filesystem::path path = dir / "GRAPH.RES";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(row.bytes.data()), static_cast<std::streamsize>(row.bytes.size()));
        std::filesystem::resize_file(path, row.bytes.size() + row.claimed);

        velkoran::test::CountingFileSystem files;
        velkoran::test::VrlenkLogCapture log;
        HeroModel model;
        // LoadHeroModel gets all 15 pictures written, while LoadInterfaceSprites gets
        // kInterfaceCount, whose InterfaceBlobCount is also 15.
        EXPECT_EQ(LoadHeroModel(files, path, 16, model, kInterfaceCount + 5), row.hero);
        EXPECT_EQ(model.Blob(0).ok, row.hero0);
        InterfaceSprites sprites;
        EXPECT_EQ(LoadInterfaceSprites(files, path, 16, kInterfaceCount, sprites), row.interface);
        if (*row.line != '\0') {
            EXPECT_TRUE(log.contains(row.line)) << log.text();
        }
        // The largest single read must stay within the larger bound, which shows that no claimed
        // length was ever read.
        const std::size_t largest =
            files.read_sizes->empty() ? 0 : *std::max_element(files.read_sizes->begin(), files.read_sizes->end());
        EXPECT_LE(largest, std::max(kHero, kInterface));
    }
}

// A menu screen is one picture of the screen: a length past what one may hold is not read.
TEST(GraphArchiveBounds, MenuScreensAreHeldToWhatOneMayHold) {
    const velkoran::test::TempDir dir{"velkoran-menu-bound"};
    const std::filesystem::path path = dir / "EXIT.RES";
    for (const std::uint64_t length : {kMaxMenuScreenBytes, kMaxMenuScreenBytes + 1}) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> bytes = velkoran::test::write_menu_screen(
            std::vector<std::uint8_t>(kPaletteBytes + 1, 0), static_cast<std::uint32_t>(length));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The file is grown to the 4-byte length plus the claimed picture, so a file-size check
        // alone cannot refuse it.
        std::filesystem::resize_file(path, 4 + length);
        velkoran::test::CountingFileSystem files;
        velkoran::test::VrlenkLogCapture log;
        MenuScreen screen;
        // A length at the bound loads; one byte more fails and logs its length.
        const bool within = length <= kMaxMenuScreenBytes;
        EXPECT_EQ(LoadMenuScreen(files, path, 16, screen), within);
        EXPECT_EQ(log.contains("[warn] menu screen of 16777217 bytes, more than the 16 MiB one may hold\n"),
                  !within)
            << log.text();
        // Every read, not only the largest, must stay within the menu screen bound.
        for (const std::size_t read : *files.read_sizes)
            EXPECT_LE(read, kMaxMenuScreenBytes);
    }
}

}  // namespace
}  // namespace vrlenk
