// Sprites: the five placement rules with the numbers the games rely on, binding a mult entry (links
// followed, placement from the entry as addressed), keeping a bound frame, binding again after the
// reader's memory went (evicted, trimmed, decoded chunks dropped), clearing, unloading, saving.
#include "engines/tamrel/world/visible_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "format_writers/le_bytes.h"
#include "format_writers/mult_writer.h"
#include "support/log_recorder.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;
using Bytes = std::vector<std::uint8_t>;

// A sprite whose frame is set by hand: the layout reads only sizes, the placement pair and flags.
struct FramedSprite {
    // Width and height in pixels, then the placement pair; give_frame treats a pair of exactly (0,
    // 0) as no pair at all.
    std::int32_t width = 0;
    std::int32_t height = 0;
    float px = 0.0f;
    float py = 0.0f;
};

// Fills the frame fields directly and marks the frame ready, so layout runs without binding a mult
// file. frame_has_placement is derived from the pair, so a zero pair leaves the sprite to be
// placed some other way.
void give_frame(VisibleObject& sprite, const FramedSprite& f) {
    sprite.frame.width = f.width;
    sprite.frame.height = f.height;
    sprite.frame.offset_x = f.px;
    sprite.frame.offset_y = f.py;
    sprite.frame_has_placement = f.px != 0.0f || f.py != 0.0f;
    sprite.frame_ready = true;
}

// Each row builds a fresh sprite, applies its frame and one extra step, lays it out in a view, and
// checks the resulting scene rectangle and on_screen.
TEST(VisibleObjectLayout, TheFivePlacementRules) {
    struct Row {
        const char* what;
        FramedSprite frame;
        // Runs after give_frame and before layout, so it can change scale, position, anchoring,
        // the rect or visibility before placement is worked out.
        std::function<void(VisibleObject&)> arrange;
        SceneView view;
        SceneRect rect;
        bool on_screen;
    };
    // The empty step: the sprite is placed by its frame alone.
    const auto sprite = [](VisibleObject&) {};
    // As the rows use it: scene width and height, view width and height, then the camera's x and
    // y.
    const SceneView scene800{800, 600, 800, 600, 0, 0};
    const SceneView scene1600{1600, 600, 800, 600, 0, 0};
    // Worked example for a frame placed by its pair: 40 x 20 at (100, 50) on an 800 x 600 scene is
    // centred at (400 + 100, 300 - 50) = (500, 250), giving 480..520 by 240..260. On the 1600-wide
    // scene the centre is 800 + 100 = 900, which lies outside an 800-wide view at camera 0. At
    // camera 500 the view spans 500..1300, so the sprite is on screen. At camera 920 the right
    // edge only touches the view, which counts as off screen.
    const Row rows[] = {
        {"placed by the frame", {40, 20, 100, 50}, sprite, scene800, {480, 240, 520, 260}, true},
        {"placed by the frame on a wide scene, right of the view",
         {40, 20, 100, 50},
         sprite,
         scene1600,
         {880, 240, 920, 260},
         false},
        {"placed by the frame on a wide scene, camera scrolled",
         {40, 20, 100, 50},
         sprite,
         {1600, 600, 800, 600, 500, 0},
         {880, 240, 920, 260},
         true},
        {"placed by the frame, odd sides", {41, 21, 100, 50}, sprite, scene800, {480, 239, 521, 260}, true},
        {"placed by the frame at half scale",
         {40, 20, 100, 50},
         [](VisibleObject& s) { s.scale = 0.5f; },
         scene800,
         {490, 245, 510, 255},
         true},
        {"placed by the frame, left of the view",
         {40, 20, 100, 50},
         sprite,
         {1600, 600, 800, 600, 920, 0},
         {880, 240, 920, 260},
         false},
        {"an explicit position",
         {41, 21},
         [](VisibleObject& s) { s.set_position(0, 0); },
         scene800,
         {380, 290, 421, 311},
         true},
        {"an explicit position under a scrolled camera: 100 further left in the scene",
         {41, 21},
         [](VisibleObject& s) { s.set_position(0, 0); },
         {800, 600, 800, 600, 100, 0},
         {280, 290, 321, 311},
         true},
        {"an explicit position on a wide scene",
         {41, 21},
         [](VisibleObject& s) { s.set_position(-400, 0); },
         scene1600,
         {380, 290, 421, 311},
         true},
        {"anchored to the view: the cursor at canvas (10, 10)",
         {32, 32},
         [](VisibleObject& s) {
             // Anchoring plus an explicit position puts the centre at view x 400 - 390 = 10 plus
             // the camera's 50, so 60, and at y 300 - 290 = 10. With a 32 x 32 frame that gives
             // 44..76 by -6..26.
             s.set_screen_anchored(true);
             s.set_position(10 - 400, 300 - 10);
         },
         {1600, 600, 800, 600, 50, 0},
         {44, -6, 76, 26},
         true},
        {"no placement pair and never positioned: kept, and on screen",
         {40, 20},
         [](VisibleObject& s) {
             // With no placement pair and no position, layout leaves this rect untouched.
             s.rect = {1, 2, 3, 4};
         },
         scene800,
         {1, 2, 3, 4},
         true},
        {"hidden: kept, off screen",
         {40, 20, 100, 50},
         [](VisibleObject& s) { s.hide(); },
         scene800,
         {},
         false},
    };
    // Explicit positions, checked by the rows: (0, 0) is the scene centre less the camera. So 400
    // - 20 = 380 at camera 0, and 280 at camera 100. On the 1600 scene, -400 lands on 800 - 400 =
    // 400. The odd pixel of 41 x 21 goes right and down here (290..311). When the frame places the
    // sprite, it goes right and up (239..260).
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VisibleObject object("s", 0, 0, true);
        give_frame(object, row.frame);
        row.arrange(object);
        object.layout(row.view);
        // The rect's fields are printed so a failing row shows the actual numbers.
        EXPECT_EQ(object.rect, row.rect) << object.rect.left << ", " << object.rect.top << ", "
                                         << object.rect.right << ", " << object.rect.bottom;
        EXPECT_EQ(object.on_screen, row.on_screen);
    }
}

// A screen-fixed sprite's scene rect moves with the camera, so it stays at the same canvas place.
TEST(VisibleObjectLayout, ScreenFixedSpritesKeepTheirCanvasPlace) {
    StableSpriteObject fixed("tool", 0, 2, true);
    EXPECT_EQ(fixed.kind(), 2);
    EXPECT_TRUE(fixed.screen_fixed);
    give_frame(fixed, {40, 20, 100, 50});
    // At camera 800 the view spans 800..1600 and the rect follows to 1280..1320, so it is still on
    // screen.
    for (const std::int32_t camera : {0, 300, 800}) {
        fixed.layout({1600, 600, 800, 600, camera, 0});
        EXPECT_EQ(fixed.rect, (SceneRect{480 + camera, 240, 520 + camera, 260}));
        EXPECT_TRUE(fixed.on_screen);
    }
    fixed.frame.offset_x = 500.0f;  // left = 400 + 500 - 20 = 880: past the canvas
    fixed.layout({1600, 600, 800, 600, 0, 0});
    EXPECT_FALSE(fixed.on_screen);

    // Without a placement pair a fixed sprite that is not anchored is never drawn.
    StableSpriteObject bare("bare", 0, 0, true);
    give_frame(bare, {40, 20});
    bare.layout({800, 600, 800, 600, 0, 0});
    EXPECT_FALSE(bare.on_screen);
    // The sprite never reaches the screen, so it is also not reported visible.
    EXPECT_FALSE(bare.is_visible());
    EXPECT_FALSE(bare.hit_test(400, 300, 0, 0)) << "fixed sprites are never hit";
}

// Extreme sizes, placement, scale, position and camera must not wrap: the only demand is that left
// stays at or below right.
TEST(VisibleObjectLayout, AbsurdFramesAndPositionsSaturate) {
    VisibleObject object("s", 0, 0, true);
    // 0x7fffffff is the largest int32, and 3.0e38 is close to the largest float.
    give_frame(object, {0x7fffffff, 0x7fffffff, 3.0e38f, -3.0e38f});
    object.scale = 1.0e30f;
    object.layout({800, 600, 800, 600, 0, 0});
    EXPECT_LE(object.rect.left, object.rect.right);
    // The position and camera hit both int32 limits, so any unchecked sum or difference would
    // overflow.
    object.set_position(0x7fffffff, -0x7fffffff - 1);
    object.layout({800, 600, 800, 600, -0x7fffffff - 1, 0x7fffffff});
    EXPECT_LE(object.rect.left, object.rect.right);
}

// Sprites bound from mult files in a game folder.
class VisibleObjectTest : public ::testing::Test {
  protected:
    // Writes one mult file into a temporary game folder and opens the folder. Each test then binds
    // sprites from it by path, chunk and entry.
    void SetUp() override {
        MultFileWriter mult;
        mult.set_color(1, 10, 20, 30, 255);
        // The tests address the first chunk as 1, and the link below points into the second.
        const std::int32_t first = mult.add_chunk();
        const std::int32_t second = mult.add_chunk();
        // Chunk 1: a sprite with a placement pair, a link to chunk 2 carrying its own pair, an entry of
        // width 0, a plain entry.
        mult.add_entry(first, MultEntrySpec::sprite("door", 40, 20, 100.0f, 50.0f));
        MultEntrySpec link = MultEntrySpec::link("to second", second, 0);
        link.offset_x = -30.0f;
        link.offset_y = 12.0f;
        mult.add_entry(first, link);
        mult.add_entry(first, MultEntrySpec::sprite("empty", 0, 20));
        mult.add_entry(first, MultEntrySpec::plain("words", {"42"}));
        mult.add_entry(second, MultEntrySpec::sprite("window", 16, 8, 7.0f, 7.0f));
        dir_.write("Anim/door.mult",
                   std::string(reinterpret_cast<const char*>(mult.build().data()), mult.build().size()));
        // A folder that fails to open stops the test before any binding is tried.
        ASSERT_TRUE(resources_.open(dir_.path()));
    }

    velkoran::test::LogRecorder log_;
    velkoran::test::TempDir dir_{"velkoran-sprites"};
    ResourceManager resources_;
};

TEST_F(VisibleObjectTest, BindingFollowsLinksAndTakesThePlacementFromTheEntryAsAddressed) {
    VisibleObject sprite("door", 0, 0, true);
    // The path is given with a forward slash but stored with backslashes; the backslash form also
    // binds.
    ASSERT_TRUE(sprite.set_frame(resources_, "Anim/door.mult", 1, 0));
    EXPECT_EQ(sprite.mult_path, "Anim\\door.mult");
    EXPECT_TRUE(sprite.frame_ready);
    EXPECT_TRUE(sprite.frame_current());
    EXPECT_EQ(sprite.frame.width, 40);
    EXPECT_TRUE(sprite.frame_has_placement);
    EXPECT_EQ(sprite.frame.palette_count, mult::kPaletteColors);
    // One index per pixel: 40 x 20 = 800.
    EXPECT_EQ(sprite.frame.indices().size(), 800u);

    ASSERT_TRUE(sprite.set_frame(resources_, "Anim\\door.mult", 1, 1));
    EXPECT_TRUE(sprite.frame_ready);
    // Entry 1 is the link, so the picture comes from the second chunk's 16 x 8 entry. The
    // placement pair, however, is the link's own (-30, 12), not the target's (7, 7).
    EXPECT_EQ(sprite.frame.width, 16) << "the linked entry's picture";
    EXPECT_EQ(sprite.frame.offset_x, -30.0f) << "the link's own placement pair";
    EXPECT_EQ(sprite.frame.offset_y, 12.0f);
    // The bound address is the one asked for (chunk 1, entry 1), not the link's target.
    EXPECT_EQ(sprite.bound_chunk, 1);
    EXPECT_EQ(sprite.bound_entry, 1);
    EXPECT_EQ(sprite.bound_path, "Anim\\door.mult");
}

// Entries with no picture still return true but leave the sprite unbound. A missing file returns
// false. In every row, the frame bound just before is dropped.
TEST_F(VisibleObjectTest, EntriesWithoutAPictureLeaveTheSpriteUnbound) {
    struct Row {
        const char* what;
        const char* path;
        std::int32_t chunk;
        std::int32_t entry;
        bool result;
    };
    const Row rows[] = {
        {"an entry of width 0", "Anim/door.mult", 1, 2, true},
        {"a plain entry", "Anim/door.mult", 1, 3, true},
        {"past the chunk's entries", "Anim/door.mult", 1, 9, true},
        {"a chunk that is not there", "Anim/door.mult", 5, 0, true},
        {"a mult file that is not there", "Anim/none.mult", 1, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VisibleObject sprite("s", 0, 0, true);
        ASSERT_TRUE(sprite.set_frame(resources_, "Anim/door.mult", 1, 0));
        EXPECT_EQ(sprite.set_frame(resources_, row.path, row.chunk, row.entry), row.result);
        EXPECT_FALSE(sprite.frame_ready);
        EXPECT_FALSE(sprite.has_frame());
        EXPECT_FALSE(sprite.on_screen);
        EXPECT_EQ(sprite.frame.packed, nullptr);
        EXPECT_FALSE(sprite.hit_test(400, 300, 0, 0));
    }
    // An empty path returns false and leaves mult_path empty. ensure_frame then has nothing to
    // bind from and fails too.
    VisibleObject sprite("s", 0, 0, true);
    EXPECT_FALSE(sprite.set_frame(resources_, "", 1, 0));
    EXPECT_TRUE(sprite.mult_path.empty()) << "an empty path changes nothing";
    EXPECT_FALSE(sprite.ensure_frame(resources_)) << "no mult path";
}

TEST_F(VisibleObjectTest, ABoundFrameIsKeptUntilItsReaderChanges) {
    VisibleObject sprite("door", 0, 0, true);
    ASSERT_TRUE(sprite.set_frame(resources_, "Anim/door.mult", 1, 0));
    // Saved so the check below can see that ensure_frame reuses the same packed data instead of
    // binding again.
    const std::uint8_t* packed = sprite.frame.packed;
    sprite.frame.indices();
    ASSERT_TRUE(sprite.frame.indices_done());
    // Baseline count of reads from the file; ensure_frame on a current frame must not add to it.
    const std::uint64_t reads = resources_.load_mult("Anim\\door.mult")->source_reads();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sprite.ensure_frame(resources_));
    EXPECT_EQ(sprite.frame.packed, packed);
    EXPECT_TRUE(sprite.frame.indices_done()) << "the decoded pixels are kept";
    EXPECT_EQ(resources_.load_mult("Anim\\door.mult")->source_reads(), reads);
}

// Each way the reader's memory can go: the next use binds again and reads only live memory (run under
// AddressSanitizer to see a stale read).
TEST_F(VisibleObjectTest, EvictedTrimmedOrDroppedReadersAreBoundAgain) {
    struct Way {
        const char* what;
        std::function<void(ResourceManager&)> take_away;
    };
    const Way ways[] = {
        {"evicted from the cache", [](ResourceManager& rm) { rm.evict("Anim/door.mult"); }},
        {"trimmed", [](ResourceManager& rm) { rm.trim_mult("Anim/door.mult"); }},
        {"decoded chunks dropped",
         [](ResourceManager& rm) { rm.load_mult("Anim\\door.mult")->drop_decoded(); }},
        {"the whole cache trimmed", [](ResourceManager& rm) { rm.trim(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        VisibleObject sprite("door", 0, 0, true);
        ASSERT_TRUE(sprite.set_frame(resources_, "Anim/door.mult", 1, 0));
        ASSERT_TRUE(sprite.frame_current());
        way.take_away(resources_);
        EXPECT_FALSE(sprite.frame_current()) << "the frame's pointers must not be read now";
        ASSERT_TRUE(sprite.ensure_frame(resources_));
        EXPECT_TRUE(sprite.frame_current());
        ASSERT_TRUE(sprite.frame_ready);
        const std::vector<std::uint16_t>& indices = sprite.frame.indices();
        ASSERT_EQ(indices.size(), 800u);
        EXPECT_EQ(indices[0], 1);
        // Colour 1 was set as 10, 20, 30, 255 and reads back as 0xFF1E140A: alpha in the top byte,
        // then 30, 20, 10.
        EXPECT_EQ(sprite.frame.palette[1], 0xFF1E140Au);
    }
}

TEST_F(VisibleObjectTest, ClearForgetsThePictureAndANewOneIsPlacedByItsFrame) {
    VisibleObject sprite("door", 3, 4, true);
    ASSERT_TRUE(sprite.set_frame(resources_, "Anim/door.mult", 1, 0));
    sprite.set_position(10, 20);
    sprite.layout({800, 600, 800, 600, 0, 0});
    // clear drops the picture and rect but keeps the position and visibility. It sets
    // frame_placed, so the next bound frame is placed by its pair.
    sprite.clear();
    EXPECT_TRUE(sprite.mult_path.empty());
    EXPECT_FALSE(sprite.frame_ready);
    EXPECT_EQ(sprite.rect, SceneRect{});
    EXPECT_TRUE(sprite.frame_placed);
    EXPECT_EQ(sprite.position, (VisibleObject::Position{10, 20})) << "kept";
    EXPECT_TRUE(sprite.visible);
    // -1 marks that no entry is bound.
    EXPECT_EQ(sprite.bound_chunk, -1);

    ASSERT_TRUE(sprite.set_frame(resources_, "Anim/door.mult", 1, 0));
    sprite.layout({800, 600, 800, 600, 0, 0});
    // The door's pair wins over the kept position (10, 20), giving the same 480..520 by 240..260
    // as a freshly placed door.
    EXPECT_EQ(sprite.rect, (SceneRect{480, 240, 520, 260}));
}

TEST_F(VisibleObjectTest, UnloadDropsTheDecodedFileForEverySpriteOfIt) {
    VisibleObject leaving("door", 0, 0, true);
    StableSpriteObject staying("also door", 0, 0, true);
    ASSERT_TRUE(leaving.set_frame(resources_, "Anim/door.mult", 1, 0));
    ASSERT_TRUE(staying.set_frame(resources_, "Anim/door.mult", 1, 1));
    // A shared handle keeps the reader alive, so its memory can be checked after the unload.
    const std::shared_ptr<mult::MultReader> reader = resources_.load_mult("Anim\\door.mult");
    ASSERT_GT(reader->memory_bytes(), 0u);

    // Unloading one sprite frees the decoded chunks of the whole file. The other sprite on that
    // file is then no longer current and must bind again.
    leaving.unload(resources_);
    EXPECT_FALSE(leaving.frame_ready);
    // A generation of 0 is what an unbound sprite carries after unload.
    EXPECT_EQ(leaving.reader_generation, 0u);
    EXPECT_EQ(leaving.mult_path, "Anim\\door.mult") << "kept, so the next visit binds again";
    EXPECT_EQ(reader->memory_bytes(), 0u) << "the file's decoded chunks are gone";
    EXPECT_FALSE(staying.frame_current());
    ASSERT_TRUE(staying.ensure_frame(resources_));
    // Entry 1 links to the 16 x 8 window, so it has 128 indices.
    EXPECT_EQ(staying.frame.indices().size(), 16u * 8u);
    ASSERT_TRUE(leaving.ensure_frame(resources_));
    EXPECT_TRUE(leaving.frame_ready);
}

TEST_F(VisibleObjectTest, TheSavedBodyIsTheBaseThenPathChunkEntryAndScale) {
    // The save format is global state, reset at the end so it does not carry into later tests.
    set_object_save_format({1, 0});
    VisibleObject sprite("door", 6, 3, true);
    ASSERT_TRUE(sprite.set_frame(resources_, "Anim/door.mult", 1, 1));
    sprite.scale = 0.75f;
    sprite.rect = {1, 2, 3, 4};
    velkoran::test::MemoryWriteStream out;
    sprite.save(out);
    Bytes expected;
    // The name is written as a 32-bit length counting the terminating zero (4 + 1 = 5), then the
    // bytes and the zero.
    velkoran::test::put_le32(expected, 5);
    for (const char c : std::string("door"))
        expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0);
    // The rect 1, 2, 3, 4, then the constructor's two numbers in the order 3, 6.
    for (const std::uint32_t v : {1u, 2u, 3u, 4u, 3u, 6u})
        velkoran::test::put_le32(expected, v);
    expected.insert(expected.end(), {1, 1});
    // "Anim\door.mult" is 14 characters plus the zero, so 15.
    velkoran::test::put_le32(expected, 15);
    for (const char c : std::string("Anim\\door.mult"))
        expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0);
    velkoran::test::put_le32(expected, 1);
    velkoran::test::put_le32(expected, 1);
    // 0x3F400000 is the IEEE single-precision bit pattern of 0.75.
    velkoran::test::put_le32(expected, 0x3F400000u);
    EXPECT_EQ(out.bytes, expected);

    VisibleObject loaded("", 0, 0, true);
    velkoran::test::MemoryReadStream in(out.bytes);
    loaded.load(in);
    EXPECT_EQ(loaded.name, "door");
    EXPECT_EQ(loaded.mult_path, "Anim\\door.mult");
    EXPECT_EQ(loaded.chunk, 1);
    EXPECT_EQ(loaded.entry, 1);
    EXPECT_EQ(loaded.scale, 0.75f);
    // Loading restores the address only; the picture is bound at the next ensure_frame.
    EXPECT_FALSE(loaded.frame_ready) << "bound at its next use";
    ASSERT_TRUE(loaded.ensure_frame(resources_));
    // Width 16 because entry 1 is the link to the window.
    EXPECT_EQ(loaded.frame.width, 16);
    EXPECT_GE(loaded.memory_estimate(), sizeof(VisibleObject) + loaded.mult_path.capacity());
    reset_profile_state_for_testing();
}

}  // namespace
}  // namespace tamrel
