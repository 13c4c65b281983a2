/*
 * Tests the reading of interface sprites and item pictures from GRAPH.RES, and of single-picture
 * menu screens. Archives are built with the test writers: interface_count + 5 picture blobs, each
 * a palette followed by an indexed RLE sprite, then an item table and its data.
 * LoadInterfaceSprites must map fixed sprites to blobs by the interface count, take item pictures
 * from the concatenated item data, and convert palettes only at depth 16. On any broken file it
 * must return false, leave no sprites, and never ask for more bytes than remain, which
 * WatchedStream records. The game-level wrappers are checked for case-insensitive lookup and for
 * their warning lines.
 */
#include "engines/vrlenk/data/interface_sprites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "format_writers/le_bytes.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_menu_screen_writer.h"
#include "support/memory_file_system.h"
#include "support/memory_read_stream.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

using velkoran::test::GraphItem;
using velkoran::test::GraphResSpec;
using velkoran::test::MemoryFileSystem;
using velkoran::test::MemoryReadStream;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kGraphRes = "/game/GRAPH.RES";

// A paletted picture blob of a width x height picture in one colour index (the top-left pixel clear).
Bytes Picture(int width, int height, int index) {
    velkoran::test::RlePicture picture{width, height, {}};
    picture.pixels.assign(static_cast<std::size_t>(width * height), index);
    picture.pixels[0] = velkoran::test::kRleClear;
    return velkoran::test::paletted_resource(velkoran::test::test_palette_555(),
                                             velkoran::test::write_indexed_rle_sprite(picture));
}

// Interface blob k is a picture 20 + k pixels wide, so each sprite tells which blob it came from.
GraphResSpec Interface(int interface_count) {
    GraphResSpec spec;
    // interface_count + 5 blobs are written, the number the loader walks before the item table.
    for (int k = 0; k < interface_count + 5; ++k)
        spec.interface_blobs.push_back(Picture(20 + k, 3, k + 1));
    return spec;
}

// A stream that notices a read asking for more bytes than are left: a reader that sizes a buffer by a
// length it has not checked does that.
class WatchedStream final : public velkoran::ReadStream {
  public:
    explicit WatchedStream(Bytes bytes) : inner_(std::move(bytes)) {}
    std::size_t read(void* buffer, std::size_t count) override {
        // The bytes remaining are size minus position, with the position clamped to the size so a
        // seek past the end gives zero instead of an unsigned wrap. Any request above that sets
        // the flag, even though the inner read then returns fewer bytes.
        if (count > inner_.size() - std::min<std::uint64_t>(position_, inner_.size())) read_past_end = true;
        const std::size_t n = inner_.read(buffer, count);
        // The position advances by the bytes actually read, so a short read at the end leaves it
        // equal to the size.
        position_ += n;
        return n;
    }
    bool seek(std::uint64_t offset) override {
        // The position follows the requested offset even if the inner seek fails, so any later
        // read from past the end is flagged.
        position_ = offset;
        return inner_.seek(offset);
    }
    std::uint64_t size() const override { return inner_.size(); }
    bool good() const override { return inner_.good(); }

    // Set once and never reset; each test checks it after one load.
    bool read_past_end = false;

  private:
    MemoryReadStream inner_;
    std::uint64_t position_ = 0;
};

// For fixed sprites 0-14 each row gives the source blob, read back as width minus 20. Sprites 0,
// 11, 12 and 13 use blobs 2, 0, 1 and 3, and sprite 14 uses blob interface_count + 4. Sprites 1-10
// use blobs 4-13, except those at or above interface_count + 4, which stay empty: with 7, sprites
// 8-10 are empty.
TEST(LoadInterfaceSprites, FixedSpritesComeFromTheirBlobs) {
    struct Case {
        int interface_count;
        // Blob of each fixed sprite 0-14; -1 for an empty sprite.
        std::array<int, 15> blob;
    };
    const Case cases[] = {
        {10, {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 1, 3, 14}},
        {7, {2, 4, 5, 6, 7, 8, 9, 10, -1, -1, -1, 0, 1, 3, 11}},
        {12, {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 1, 3, 16}},  // panel sprites stop at 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface_count);
        MemoryFileSystem files;
        const Bytes file = velkoran::test::write_graph_res(Interface(c.interface_count));
        files.write_all(kGraphRes, file.data(), file.size());
        InterfaceSprites sprites;
        ASSERT_TRUE(LoadInterfaceSprites(files, kGraphRes, 16, c.interface_count, sprites));
        // blobs holds the interface_count + 5 interface blobs plus one more, the item data, which
        // the item test reads as blobs.back().
        EXPECT_EQ(sprites.blobs.size(), static_cast<std::size_t>(c.interface_count + 6));
        for (int s = 0; s < FixedSprite::Count; ++s) {
            const InterfaceSprite& sprite = sprites.Fixed(s);
            if (c.blob[static_cast<std::size_t>(s)] < 0) {
                EXPECT_TRUE(sprite.Empty()) << "sprite " << s;
                EXPECT_TRUE(sprite.palette.empty()) << "sprite " << s;
                continue;
            }
            EXPECT_EQ(sprite.sprite.width, 20 + c.blob[static_cast<std::size_t>(s)]) << "sprite " << s;
            EXPECT_EQ(sprite.sprite.height, 3) << "sprite " << s;
            EXPECT_EQ(sprite.palette.size(), 256u) << "sprite " << s;
        }
        // Indices outside 0-14 give an empty sprite.
        EXPECT_TRUE(sprites.Fixed(-1).Empty());
        EXPECT_TRUE(sprites.Fixed(15).Empty());
    }
}

TEST(LoadInterfaceSprites, PalettesAreConvertedAtDepth16Only) {
    MemoryFileSystem files;
    const Bytes file = velkoran::test::write_graph_res(Interface(7));
    files.write_all(kGraphRes, file.data(), file.size());
    const std::vector<std::uint16_t> colours = velkoran::test::test_palette_555();
    // Depth 15 keeps the stored 555 value; only depth 16 converts to 565.
    for (const int depth : {16, 15}) {
        InterfaceSprites sprites;
        ASSERT_TRUE(LoadInterfaceSprites(files, kGraphRes, depth, 7, sprites));
        const std::uint16_t want = depth == 16 ? Rgb555To565(colours[200]) : colours[200];
        EXPECT_EQ(sprites.Fixed(FixedSprite::Pointer).palette[200], want) << depth;
        EXPECT_EQ(sprites.Fixed(FixedSprite::ActionPanelSecond).palette[200], want) << depth;
    }
}

TEST(LoadInterfaceSprites, ItemsComeFromTheirSecondPictures) {
    GraphResSpec spec = Interface(7);
    velkoran::test::add_graph_item(spec, 501, Bytes(40, 0xEE), Picture(30, 5, 9));
    velkoran::test::add_graph_item(spec, -2, Bytes(7, 0xEE), Bytes{});            // second size 0
    velkoran::test::add_graph_item(spec, 503, Bytes(3, 0xEE), Bytes(512, 0x11));  // only a palette
    velkoran::test::add_graph_item(spec, 504, Bytes(1, 0xEE), Picture(12, 40, 200));
    spec.items.push_back(GraphItem{0, 700, 505});  // ends the items: its data is never read
    // A record after the one that ends the walk is never reached, so 506 is not among the ids.
    spec.items.push_back(GraphItem{9, 9, 506});
    MemoryFileSystem files;
    const Bytes file = velkoran::test::write_graph_res(spec);
    files.write_all(kGraphRes, file.data(), file.size());

    InterfaceSprites sprites;
    ASSERT_TRUE(LoadInterfaceSprites(files, kGraphRes, 16, 7, sprites));
    // Ids are kept even for records that yield no sprite, and -2 shows they are read as signed
    // 16-bit values.
    EXPECT_EQ(sprites.item_ids, (std::vector<std::int16_t>{501, -2, 503, 504}));
    ASSERT_EQ(sprites.items.size(), 4u);
    // The item data blob is the first and second parts of the four records read, back to back: 40
    // + picture + 7 + 0 + 3 + 512 + 1 + picture.
    EXPECT_EQ(sprites.blobs.back().size(),
              40 + Picture(30, 5, 9).size() + 7 + 3 + 512 + 1 + Picture(12, 40, 200).size());
    EXPECT_EQ(sprites.ItemSprite(0).sprite.width, 30);
    EXPECT_EQ(sprites.ItemSprite(0).palette[9], Rgb555To565(velkoran::test::test_palette_555()[9]));
    EXPECT_TRUE(sprites.ItemSprite(1).Empty()) << "second size 0";
    // A second part of exactly 512 bytes, as long as the palette alone, gives no sprite.
    EXPECT_TRUE(sprites.ItemSprite(2).Empty()) << "512 bytes or fewer";
    EXPECT_EQ(sprites.ItemSprite(3).sprite.width, 12);
    EXPECT_EQ(sprites.ItemSprite(3).sprite.height, 40);
    // Every index outside 0-3, up to INT64_MAX, returns the shared empty member itself.
    for (const std::int64_t outside : {std::int64_t{-1}, std::int64_t{4}, std::int64_t{199}, INT64_MAX}) {
        EXPECT_EQ(&sprites.ItemSprite(outside), &sprites.empty) << outside;
    }
}

TEST(LoadInterfaceSprites, ATableStartingEmptyGivesNoItems) {
    GraphResSpec spec = Interface(10);
    // The first record's first size is 0, so the walk stops at once even though a filled record
    // follows.
    spec.items = {GraphItem{0, 30, 1}, GraphItem{10, 600, 2}};
    MemoryFileSystem files;
    const Bytes file = velkoran::test::write_graph_res(spec);
    files.write_all(kGraphRes, file.data(), file.size());
    InterfaceSprites sprites;
    ASSERT_TRUE(LoadInterfaceSprites(files, kGraphRes, 16, 10, sprites));
    EXPECT_TRUE(sprites.items.empty());
    EXPECT_TRUE(sprites.item_ids.empty());
    EXPECT_TRUE(sprites.blobs.back().empty());
    EXPECT_TRUE(sprites.ItemSprite(0).Empty());
}

// Each file ends or lies somewhere else; none loads, none asks for more bytes than the file has left, and
// a record that held a good load before holds no sprites after it (they would view replaced blobs).
TEST(LoadInterfaceSprites, BrokenFilesFailWithoutReadingPastTheEnd) {
    const Bytes good = velkoran::test::write_graph_res(Interface(7));
    // table_at = size - 3200 - 8 locates the 3200-byte item table just ahead of the 8 trailing
    // bytes.
    const std::size_t table_at = good.size() - 3200 - 8;  // the writer's two empty hero blobs follow
    struct Case {
        const char* name;
        Bytes bytes;
        int interface_count = 7;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    // The first 3200 bytes end before all 12 interface blobs are present.
    cases.push_back({"blob count beyond the file", Bytes(good.begin(), good.begin() + 3200), 7});
    // Counts of -1 and INT32_MAX must fail on an otherwise good file without any read past the
    // end.
    cases.push_back({"negative interface count", good, -1});
    cases.push_back({"interface count at the top", good, INT32_MAX});
    // Keeps all but the last byte of the item table.
    Bytes cut_table(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(table_at + 3199));
    cases.push_back({"item table cut", cut_table});
    // Blob 1's length: one byte more than the file has left after it.
    Bytes lying_blob = good;
    // Blob 0 takes 4 length bytes plus its picture, so blob 1's length field starts right after.
    const std::size_t length_at = 4 + Picture(20, 3, 1).size();
    velkoran::test::set_le32(lying_blob, length_at,
                             static_cast<std::uint32_t>(good.size() - length_at - 4 + 1));
    cases.push_back({"blob past the end", lying_blob});

    GraphResSpec items = Interface(7);
    velkoran::test::add_graph_item(items, 1, Bytes(4, 0), Picture(10, 10, 3));
    Bytes short_data = velkoran::test::write_graph_res(items);
    // Removes the 8 hero bytes and the last 5 bytes of the item's second picture.
    short_data.resize(short_data.size() - 8 - 5);  // the hero blobs and the item's last bytes
    cases.push_back({"item data cut", short_data});
    // Sizes whose sum wraps a 32-bit counter to 16 bytes: in 64 bits it overruns the file.
    GraphResSpec wrapping = Interface(7);
    // 0xFFFFFFF8 + 0x10 + 4 + 4 is 0x100000010, which is 16 once cut to 32 bits, equal to the 16
    // data bytes.
    wrapping.items = {GraphItem{0xFFFFFFF8, 0x10, 1}, GraphItem{4, 4, 2}};
    wrapping.item_data = Bytes(16, 0x33);
    cases.push_back({"overrunning item", velkoran::test::write_graph_res(wrapping)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceSprites sprites;
        MemoryFileSystem files;
        files.write_all(kGraphRes, good.data(), good.size());
        // A good load first fills the same InterfaceSprites, so the failing load below must clear
        // it.
        ASSERT_TRUE(LoadInterfaceSprites(files, kGraphRes, 16, 7, sprites));
        ASSERT_FALSE(sprites.Fixed(0).Empty());

        WatchedStream stream(c.bytes);
        // The stream overload reads the given bytes directly, with no file lookup.
        EXPECT_FALSE(LoadInterfaceSprites(stream, 16, c.interface_count, sprites));
        EXPECT_FALSE(stream.read_past_end);
        for (int s = 0; s < FixedSprite::Count; ++s)
            EXPECT_TRUE(sprites.Fixed(s).Empty()) << s;
        EXPECT_TRUE(sprites.items.empty());
    }
    MemoryFileSystem none;
    InterfaceSprites sprites;
    EXPECT_FALSE(LoadInterfaceSprites(none, kGraphRes, 16, 7, sprites)) << "no file";
}

TEST(LoadInterfaceSprites, TheGameStepFindsAnyCaseAndWarnsWhenItFails) {
    MemoryFileSystem files;
    const Bytes file = velkoran::test::write_graph_res(Interface(7));
    files.write_all("/game/graph.res", file.data(), file.size());
    InterfaceSprites sprites;
    {
        velkoran::test::VrlenkLogCapture log;
        // Profile 2 loads from the lower-case file without logging, and width 31 shows
        // ActionPanelSecond came from blob 11.
        EXPECT_TRUE(LoadGameInterfaceSprites(files, "/game", MakeGameProfile(2), sprites));
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(sprites.Fixed(FixedSprite::ActionPanelSecond).sprite.width, 20 + 11);
    }
    velkoran::test::VrlenkLogCapture log;
    // A directory without the file fails and logs exactly one warning.
    EXPECT_FALSE(LoadGameInterfaceSprites(files, "/elsewhere", MakeGameProfile(1), sprites));
    EXPECT_EQ(log.messages(), std::vector<std::string>{
                                  "[warn] UI assets not loaded from GRAPH.RES (no cursor/HUD sprites)\n"});
}

TEST(LoadMenuScreen, LengthsAroundThePalette) {
    const Bytes blob = Picture(16, 6, 77);
    struct Case {
        const char* name;
        Bytes file;
        bool loads;
        int width;
    };
    // write_menu_screen writes a 32-bit length before the body, or the given length in its place.
    // A load needs more than 512 bytes within that length, and the length within the file.
    const Case cases[] = {
        {"picture", velkoran::test::write_menu_screen(blob), true, 16},
        {"palette only (512)", velkoran::test::write_menu_screen(Bytes(512, 1)), false, 0},
        {"one byte of sprite (513)", velkoran::test::write_menu_screen(Bytes(513, 1)), true, 0},
        {"length past the end",
         velkoran::test::write_menu_screen(blob, static_cast<std::uint32_t>(blob.size() + 1)), false, 0},
        {"length near 2^32", velkoran::test::write_menu_screen(blob, 0xFFFFFFFF), false, 0},
        {"no length", Bytes{1, 2, 3}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuScreen screen;
        WatchedStream stream(c.file);
        EXPECT_EQ(LoadMenuScreen(stream, 16, screen), c.loads);
        EXPECT_FALSE(stream.read_past_end);
        EXPECT_EQ(screen.sprite.width, c.width);
        // A failed load leaves no bytes behind.
        if (!c.loads) {
            EXPECT_TRUE(screen.bytes.empty());
        }
        // The 513-byte case loads, yet its one sprite byte gives width 0, and Colours() is empty
        // whenever the width is 0.
        EXPECT_EQ(screen.Colours().size(), c.width != 0 ? 256u : 0u);
    }
}

TEST(LoadMenuScreen, KeepsThePictureWithItsConvertedPalette) {
    MemoryFileSystem files;
    const Bytes file = velkoran::test::write_menu_screen(Picture(16, 6, 77));
    files.write_all("/game/save.res", file.data(), file.size());
    MenuScreen screen;
    velkoran::test::VrlenkLogCapture log;
    ASSERT_TRUE(LoadGameMenuScreen(files, "/game", "SAVE.RES", screen));
    EXPECT_EQ(log.text(), "");
    // bytes keeps the body after the 4-byte length.
    EXPECT_EQ(screen.bytes.size(), file.size() - 4);
    EXPECT_EQ(screen.sprite.height, 6);
    EXPECT_EQ(screen.Colours()[77], Rgb555To565(velkoran::test::test_palette_555()[77]));
    const InterfaceSprite picture = screen.Picture();
    EXPECT_EQ(picture.sprite.width, 16);
    // Picture() uses the screen's own palette storage, so it depends on the screen staying alive.
    EXPECT_EQ(picture.palette.data(), screen.palette.data());

    MenuScreen plain;
    // The path overload also finds save.res under the upper-case name, and at depth 8 it keeps the
    // 555 palette.
    ASSERT_TRUE(LoadMenuScreen(files, "/game/SAVE.RES", 8, plain));
    EXPECT_EQ(plain.Colours()[77], velkoran::test::test_palette_555()[77]);
}

TEST(LoadMenuScreen, TheGameStepsWarnByFile) {
    MemoryFileSystem files;
    // With nothing on disk each screen logs its own line: SAVE.RES and LOAD.RES share the menu
    // wording, and EXIT.RES has its own.
    for (const auto& [name, line] : {
             std::pair{"EXIT.RES", "[warn] EXIT.RES not loaded (exit screen panel will not render)\n"},
             std::pair{"SAVE.RES", "[warn] menu SAVE.RES not loaded (menu background missing)\n"},
             std::pair{"LOAD.RES", "[warn] menu LOAD.RES not loaded (menu background missing)\n"},
         }) {
        velkoran::test::VrlenkLogCapture log;
        MenuScreen screen;
        EXPECT_FALSE(LoadGameMenuScreen(files, "/game", name, screen));
        EXPECT_EQ(log.messages(), std::vector<std::string>{line});
    }
}

}  // namespace
}  // namespace vrlenk
