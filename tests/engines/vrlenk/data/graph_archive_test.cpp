#include "engines/vrlenk/data/graph_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace vrlenk
