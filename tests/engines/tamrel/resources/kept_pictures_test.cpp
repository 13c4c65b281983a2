// Pictures kept for scenes a game goes back to: handed out once, backgrounds and masks apart, held to a
// capacity in bytes and to a number of pictures, the least recently kept going first.
#include "engines/tamrel/resources/kept_pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamrel {
namespace {

DecodedImage picture(std::int32_t width, std::int32_t height, std::uint8_t value) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, value);
    return image;
}

MaskImage mask(std::int32_t width, std::int32_t height, std::uint8_t value) {
    MaskImage image;
    image.width = width;
    image.height = height;
    image.values.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value);
    return image;
}

// What keeping a background of that many pixels under a name costs.
std::uint64_t cost(std::size_t pixels, const std::string& name) {
    return pixels * 4 + KeptPictures::kEntryBytes + std::string(name).capacity();
}

TEST(KeptPictures, APictureIsHandedOutOnceAndBackgroundsAndMasksAreApart) {
    KeptPictures kept;
    kept.keep_background("Pics\\room.tif", picture(4, 2, 7));
    kept.keep_mask("Pics\\room.tif", {mask(4, 2, 9), mask(1, 1, 3)});
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.held_bytes(), cost(8, "Pics\\room.tif") + 8 + 1 + KeptPictures::kEntryBytes +
                                     std::string("Pics\\room.tif").capacity());

    EXPECT_FALSE(kept.take_background("pics\\room.tif")) << "names are compared as they are";
    const std::optional<DecodedImage> back = kept.take_background("Pics\\room.tif");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 4);
    EXPECT_EQ(back->pixels, std::vector<std::uint8_t>(32, 7));
    EXPECT_FALSE(kept.take_background("Pics\\room.tif")) << "given out, it is kept no more";

    const std::optional<KeptPictures::Mask> walk = kept.take_mask("Pics\\room.tif");
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->full.values, std::vector<std::uint8_t>(8, 9));
    EXPECT_EQ(walk->small.values, std::vector<std::uint8_t>(1, 3));
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_EQ(kept.held_bytes(), 0u);
}

TEST(KeptPictures, ANameKeptAgainReplacesItsEarlierPicture) {
    KeptPictures kept;
    kept.keep_background("a", picture(2, 2, 1));
    kept.keep_background("a", picture(3, 1, 2));
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.held_bytes(), cost(3, "a"));
    EXPECT_EQ(kept.take_background("a")->pixels, std::vector<std::uint8_t>(12, 2));
}

// Each row keeps pictures of `pixels` each under the names in turn, within a capacity of `capacity`
// pictures of that size: the ones that stay, oldest first.
TEST(KeptPictures, TheLeastRecentlyKeptGoFirstAndAPictureLargerThanTheCapacityIsNotKept) {
    struct Row {
        const char* what;
        std::vector<std::string> kept_in_turn;
        std::uint64_t capacity;  // in pictures of 100 pixels
        std::vector<std::string> staying;
    };
    const Row rows[] = {
        {"all fit", {"a", "b", "c"}, 3, {"a", "b", "c"}},
        {"the oldest go", {"a", "b", "c", "d", "e"}, 3, {"c", "d", "e"}},
        {"kept again, a name is the newest", {"a", "b", "a", "c"}, 2, {"a", "c"}},
        {"none fits", {"a", "b"}, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KeptPictures kept;
        kept.set_capacity_bytes(row.capacity * cost(100, "a"));
        for (const std::string& name : row.kept_in_turn)
            kept.keep_background(name, picture(10, 10, 1));
        EXPECT_EQ(kept.size(), row.staying.size());
        EXPECT_LE(kept.held_bytes(), kept.capacity_bytes());
        for (const std::string& name : row.staying)
            EXPECT_TRUE(kept.take_background(name)) << name;
        EXPECT_EQ(kept.size(), 0u);
        EXPECT_EQ(kept.held_bytes(), 0u);
    }
}

// A hostile script names picture after picture, each of them small: the count is bounded too.
TEST(KeptPictures, NoMorePicturesThanTheBoundAndAShrunkCapacityDropsTheOldest) {
    KeptPictures kept;
    for (int i = 0; i < 1000; ++i)
        kept.keep_mask("m" + std::to_string(i), {mask(1, 1, 0), {}});
    EXPECT_EQ(kept.size(), KeptPictures::kMaxPictures);
    EXPECT_FALSE(kept.take_mask("m0"));
    EXPECT_TRUE(kept.take_mask("m999"));

    kept.clear();
    for (const char* name : {"a", "b", "c"})
        kept.keep_background(name, picture(10, 10, 1));
    kept.set_capacity_bytes(cost(100, "a") + 1);
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept.take_background("c"));
}

TEST(KeptPictures, TheCapacityIsAnEighthOfTheScriptsLimitAtMostTheDefault) {
    struct Row {
        std::uint64_t limit_mb;
        std::uint64_t capacity_bytes;
    };
    const Row rows[] = {
        {0, KeptPictures::kDefaultCapacityBytes},
        {64, std::uint64_t{8} << 20},
        {1, std::uint64_t{128} << 10},
        {512, KeptPictures::kDefaultCapacityBytes},
        {std::uint64_t{1} << 50, KeptPictures::kDefaultCapacityBytes},
    };
    for (const Row& row : rows)
        EXPECT_EQ(KeptPictures::capacity_for_limit(row.limit_mb), row.capacity_bytes) << row.limit_mb;
}

}  // namespace
}  // namespace tamrel
