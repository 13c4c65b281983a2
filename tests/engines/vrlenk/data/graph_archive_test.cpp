#include "engines/vrlenk/data/graph_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_writers/vrlenk_graph_res_writer.h"
#include "support/memory_read_stream.h"

namespace vrlenk {
namespace {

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
    EXPECT_EQ(ItemDataLength(std::vector<std::uint8_t>(20, 1)), 0x01010101u * 2) << "whole records only";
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
    EXPECT_EQ(layout.item_table_offset, 4u + 10 + 4 + 4 + 3);
    EXPECT_EQ(layout.item_data_offset, layout.item_table_offset + 3200);
    EXPECT_EQ(layout.item_data_bytes, 7u + 9 + 2 + 2);
    EXPECT_EQ(layout.hero_blobs_offset, layout.item_data_offset + 20);
    EXPECT_EQ(ListedItemDataLength(layout.item_table), 16u);

    EXPECT_FALSE(ReadGraphArchiveLayout(stream, 2000, layout)) << "the file ends among the blobs";
    spec.items[0].first_size = 0xFFFFFFFF;
    velkoran::test::MemoryReadStream lying(velkoran::test::write_graph_res(spec));
    EXPECT_FALSE(ReadGraphArchiveLayout(lying, 3, layout)) << "item data past the file";
}

}  // namespace
}  // namespace vrlenk
