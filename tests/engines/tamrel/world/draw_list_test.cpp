// The draw list (heroes and persistent objects under the level's own at equal z, back to front, the
// published copy) and picking (sprites by their pixels in paint order, hotspots only when nearer, the
// depths never picked, frames bound again before their pixels are read).
#include "engines/tamrel/world/draw_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/text_object.h"
#include "engines/tamrel/world/text_renderer.h"
#include "engines/tamrel/world/visible_object.h"
#include "format_writers/mult_writer.h"
#include "support/fake_text_rasterizer.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::test::MultEntrySpec;

// Entries of the test's mult file, all 40 x 40.
enum Frame : std::int32_t {
    kSolid = 0,       // opaque colour 1 all over
    kHoles = 1,       // left half colour 2 (alpha 0 at an index other than 0), right half colour 1
    kClear = 2,       // left half index 0 with alpha 0, right half colour 1
    kPlaced = 3,      // colour 3 with the placement pair (100, 100)
    kPastPalette = 4  // left half index 4095, past the 4094 colours; right half colour 1
};

// Fills the 40 x 40 indices row by row, so column i % 40 below 20 gets left and the rest get
// right, splitting every frame into two halves.
std::vector<std::uint16_t> halves(std::uint16_t left, std::uint16_t right) {
    std::vector<std::uint16_t> indices(40 * 40);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = i % 40 < 20 ? left : right;
    return indices;
}

// Each test gets a fresh temp directory with one mult file, a resource manager opened on it, and a
// registry whose current level is level_. other_level_ lets a test switch scenes.
class DrawListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        velkoran::test::MultFileWriter mult;
        // The first argument is the palette index. Colour 2 is the one whose last byte is 0, the
        // alpha 0 that the kHoles frame relies on.
        mult.set_color(1, 0, 0, 255, 255);
        mult.set_color(2, 0, 255, 0, 0);
        mult.set_color(3, 255, 0, 0, 255);
        // Entries go into the single chunk in the order of the Frame enum, so their indices match
        // kSolid through kPastPalette.
        const std::int32_t chunk = mult.add_chunk();
        mult.add_entry(chunk, MultEntrySpec::sprite("solid", 40, 40));
        mult.add_entry(chunk, MultEntrySpec::anim_indices("holes", 40, 40, halves(2, 1)));
        mult.add_entry(chunk, MultEntrySpec::anim_indices("clear", 40, 40, halves(0, 1)));
        mult.add_entry(chunk, MultEntrySpec::sprite("placed", 40, 40, 100.0f, 100.0f, 3));
        mult.add_entry(chunk, MultEntrySpec::anim_indices("past", 40, 40, halves(4095, 1)));
        const std::vector<std::uint8_t> bytes = mult.build();
        dir_.write("a.mult", std::string(bytes.begin(), bytes.end()));
        // ASSERT here stops the test when the directory cannot be opened, before any frame lookup
        // runs.
        ASSERT_TRUE(resources_.open(dir_.path()));
        registry_.current_level = &level_;
    }

    // A sprite of the current level with its centre at scene point (x, y).
    VisibleObject& sprite(const std::string& name, Frame frame, std::int32_t x, std::int32_t y,
                          std::int32_t z) {
        // The new object is read back as the registry's last object, so the add and the cast must
        // not be separated by another addition.
        EXPECT_TRUE(registry_.add_visible(name, 1, z, true));
        auto& added = static_cast<VisibleObject&>(*registry_.objects.back());
        EXPECT_TRUE(added.set_frame(resources_, "a.mult", 1, frame));
        // Scene points map to the object's position by x - 400 and 300 - y.
        added.set_position(x - 400, 300 - y);
        return added;
    }

    std::optional<std::string> picked(std::int32_t x, std::int32_t y,
                                      const SceneObjectBase* excluded = nullptr) {
        // Every pick, a miss included, must also be stored as last_pick, and each call checks
        // that.
        const std::optional<PickResult> result = registry_.pick(resources_, x, y, excluded);
        EXPECT_EQ(result, registry_.last_pick);
        if (!result) return std::nullopt;
        return result->name;
    }

    // Names come from the published copy, not the working list. Hero entries have no object and
    // show as "(hero)".
    std::vector<std::string> drawn() {
        registry_.collect_draw_list(resources_);
        std::vector<std::string> names;
        for (const DrawEntry& entry : registry_.published_draw_list)
            names.push_back(entry.object != nullptr ? entry.object->name : "(hero)");
        return names;
    }

    velkoran::test::LogRecorder log_;
    velkoran::test::TempDir dir_{"velkoran-draw-list"};
    ResourceManager resources_;
    SceneRegistry registry_;
    LevelRecord level_;
    LevelRecord other_level_;
};

TEST_F(DrawListTest, PixelsHitByTheirAlphaAndTheScaleRules) {
    struct Row {
        const char* what;
        Frame frame;
        float scale;
        std::int32_t dx;  // from the frame's top-left corner
        std::int32_t dy;
        bool hit;
    };
    // At full size, alpha 0 or an index past the palette misses. At half size only index 0 still
    // misses. A scale of 0 or below skips both the pixel and the bounds tests, so even (-50, 500)
    // hits. At scale 2 the frame covers 80 pixels, so 79 hits and 80 misses.
    const Row rows[] = {
        {"an opaque pixel", kSolid, 1.0f, 5, 5, true},
        {"alpha 0 at index 2, full size: falls through", kHoles, 1.0f, 5, 5, false},
        {"alpha 0 at index 2, half size: opaque", kHoles, 0.5f, 2, 2, true},
        {"the right half of the same frame", kHoles, 1.0f, 25, 5, true},
        {"index 0 with alpha 0 at half size", kClear, 0.5f, 2, 2, false},
        {"index 0 with alpha 0 at full size", kClear, 1.0f, 5, 5, false},
        {"an index past the palette at full size", kPastPalette, 1.0f, 5, 5, false},
        {"an index past the palette at half size", kPastPalette, 0.5f, 2, 2, true},
        {"scale 0: no pixel test", kClear, 0.0f, 5, 5, true},
        {"a negative scale: no pixel test", kClear, -1.0f, -50, 500, true},
        {"left of the frame", kSolid, 1.0f, -1, 5, false},
        {"past its right side", kSolid, 1.0f, 40, 5, false},
        {"past its bottom", kSolid, 1.0f, 5, 40, false},
        {"double size, last pixel", kSolid, 2.0f, 79, 79, true},
        {"double size, past it", kSolid, 2.0f, 80, 5, false},
    };
    // One object is bound to each row's frame in turn. The frame's top-left is put at (100, 200)
    // and the point is offset from it by dx, dy.
    VisibleObject object("s", 0, 0, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(object.set_frame(resources_, "a.mult", 1, row.frame));
        EXPECT_EQ(pixel_hit(100, 200, object.frame, 100 + row.dx, 200 + row.dy, row.scale), row.hit);
    }

    // A frame without pixel data counts as solid; one whose data is broken too.
    AnimFrame bare;
    bare.width = 10;
    bare.height = 10;
    EXPECT_TRUE(pixel_hit(0, 0, bare, 5, 5, 1.0f));
    const std::uint8_t junk[] = {1, 2, 3, 4};
    // Four junk bytes stand for broken packed data. pixel_hit must fall back to treating the frame
    // as solid rather than reject the point.
    bare.packed = junk;
    bare.packed_size = sizeof junk;
    EXPECT_TRUE(pixel_hit(0, 0, bare, 5, 5, 1.0f));
    EXPECT_FALSE(pixel_hit(0, 0, bare, 10, 5, 1.0f)) << "still bounded by the frame";
}

TEST_F(DrawListTest, TheListGoesBackToFrontWithPersistentObjectsUnderTheLevelsAtEqualDepth) {
    // Expected back to front: far (z 10), then badge and rug (both z 7), then near (z 5). At equal
    // z the persistent badge goes under the level's rug, though rug was added first.
    VisibleObject& near = sprite("near", kSolid, 320, 220, 5);
    sprite("far", kSolid, 300, 200, 10);
    sprite("rug", kSolid, 500, 420, 7);
    ASSERT_TRUE(registry_.add_stable("badge", 0, 7, true));
    ASSERT_TRUE(registry_.SetObjectMultFrame(resources_, nullptr, "badge", 1, "a.mult", kPlaced));
    // hidden is hidden, unbound never gets a frame, and elsewhere belongs to other_level_, so none
    // of them may appear while level_ is current.
    sprite("hidden", kSolid, 100, 100, 1).hide();
    ASSERT_TRUE(registry_.add_visible("unbound", 0, 1, true));
    // Switching current_level around the add places "elsewhere" in the other level, then level_ is
    // made current again.
    registry_.current_level = &other_level_;
    sprite("elsewhere", kSolid, 100, 100, 1);
    registry_.current_level = &level_;

    EXPECT_EQ(drawn(), (std::vector<std::string>{"far", "badge", "rug", "near"}));
    const DrawEntry& entry = registry_.published_draw_list.back();
    EXPECT_EQ(entry.object, &near);
    // Centre (320, 220) with a 40 x 40 frame gives left 320 - 20 = 300 and top 220 - 20 = 200,
    // through the mapping in sprite().
    EXPECT_EQ(entry.rect, (SceneRect{300, 200, 340, 240}));
    EXPECT_EQ(entry.size.width, 40);
    EXPECT_EQ(entry.size.height, 40);
    EXPECT_EQ(entry.z, 5);
    EXPECT_EQ(entry.scale, 1.0f);
    EXPECT_EQ(entry.draw_scale, 1.0f);
    EXPECT_EQ(entry.frame, &near.frame);
    // A sprite entry refers to the object's own frame and carries no image.
    EXPECT_EQ(entry.image, nullptr);
    EXPECT_FALSE(entry.marked);
    // After a collect the working list and the published copy hold the same number of entries.
    EXPECT_EQ(registry_.draw_list.size(), registry_.published_draw_list.size());

    // The published copy keeps its storage from frame to frame.
    const DrawEntry* storage = registry_.published_draw_list.data();
    near.hide();
    EXPECT_EQ(drawn(), (std::vector<std::string>{"far", "badge", "rug"}));
    EXPECT_EQ(registry_.published_draw_list.data(), storage);

    // In the other level only its own sprite and the persistent one.
    registry_.current_level = &other_level_;
    EXPECT_EQ(drawn(), (std::vector<std::string>{"badge", "elsewhere"}));
    // A fresh registry with nothing added publishes an empty list rather than failing.
    SceneRegistry empty;
    empty.collect_draw_list(resources_);
    EXPECT_TRUE(empty.published_draw_list.empty());
}

TEST_F(DrawListTest, HeroesAreDrawnUnderTheLevelAtEqualDepthAndCulledOutsideTheView) {
    // A 1600-pixel-wide background lets the camera scroll past the 800-pixel view that the culling
    // rows test against.
    registry_.background.width = 1600;
    registry_.background.height = 600;
    registry_.background.pixels.assign(4, 0xFF);
    sprite("level", kSolid, 120, 300, 7);
    Hero hero("hero");
    hero.has_frame = true;
    hero.frame.width = 10;
    hero.frame.height = 20;
    // Scale 1.5 turns the 10 x 20 frame into the 15 x 30 rectangle used by the rows.
    hero.scale = 1.5f;
    hero.z = 7;
    registry_.register_hero(&hero);

    struct Row {
        const char* what;
        std::int32_t camera;
        SceneRect rect;
        bool present;
        bool drawn;
    };
    // Culling treats touching edges as outside. With the camera at 115 the right edge 115 meets
    // the view's left edge and is dropped, as are a left edge at 800 and a bottom at 0. The camera
    // at 110 leaves 5 pixels in view.
    const Row rows[] = {
        {"in view", 0, {100, 100, 115, 130}, true, true},
        {"partly in view", 110, {100, 100, 115, 130}, true, true},
        {"its right edge at the camera", 115, {100, 100, 115, 130}, true, false},
        {"its left edge at the view's right", 0, {800, 100, 815, 130}, true, false},
        {"its bottom at the view's top", 0, {100, -30, 115, 0}, true, false},
        {"not present", 0, {100, 100, 115, 130}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        registry_.camera.scroll_x = row.camera;
        // The rectangle follows from the feet point: 15 x 30 at scale 1.5.
        hero.x = row.rect.left + 7;
        hero.y = row.rect.bottom;
        hero.present = row.present;
        const std::vector<std::string> names = drawn();
        // At equal z 7 the hero sorts under the level sprite, so when drawn it is the first of
        // exactly two entries.
        EXPECT_EQ(names.size() == 2 && names[0] == "(hero)", row.drawn) << names.size();
    }
    registry_.camera.scroll_x = 0;
    hero.x = 107;
    hero.y = 130;
    hero.present = true;
    drawn();
    const DrawEntry& entry = registry_.published_draw_list.front();
    EXPECT_EQ(entry.object, nullptr);
    EXPECT_EQ(entry.rect, (SceneRect{100, 100, 115, 130}));
    EXPECT_EQ(entry.size.width, 15);
    EXPECT_EQ(entry.size.height, 30);
    EXPECT_EQ(entry.scale, 1.5f);
    EXPECT_EQ(entry.frame, &hero.frame);
    // Without a frame the hero gets no entry, even though it is present and in view.
    hero.has_frame = false;
    EXPECT_EQ(drawn(), std::vector<std::string>{"level"}) << "no frame, no entry";
}

TEST_F(DrawListTest, PicksTheSpriteOnTopUnlessANearerHotspotIsHit) {
    sprite("far", kSolid, 300, 200, 10);  // (280, 180) - (320, 220)
    sprite("near", kSolid, 310, 210, 5);  // (290, 190) - (330, 230)
    sprite("tool", kSolid, 600, 100, 2);
    sprite("twin a", kSolid, 500, 400, 6);
    sprite("twin b", kSolid, 510, 400, 6);
    sprite("holes", kHoles, 100, 500, 3);  // over "under", which shows through its left half
    sprite("under", kSolid, 100, 500, 8);
    ASSERT_TRUE(registry_.add_active("closer", 320, 225, 400, 300, 4, 3, true));  // over "near"
    ASSERT_TRUE(registry_.add_active("level", 285, 185, 295, 195, 4, 10, true));  // at "far"'s depth
    // Polygon points come as x, y pairs: here the rectangle 650 - 750 by 500 - 580.
    ASSERT_TRUE(registry_.add_passive(
        "rug", std::vector<std::int32_t>{650, 500, 750, 500, 750, 580, 650, 580}, 2, 1, true));
    // hidden covers the whole 800 x 600 view at depth -5 with its last argument false. The
    // "nothing" row at (50, 50) shows it is never picked.
    ASSERT_TRUE(registry_.add_active("deep", 700, 300, 780, 380, 0, 99999, true));
    ASSERT_TRUE(registry_.add_active("deeper", 700, 200, 780, 280, 0, 100000, true));
    ASSERT_TRUE(registry_.add_active("hidden", 0, 0, 800, 600, 0, -5, false));

    struct Row {
        const char* what;
        std::int32_t x;
        std::int32_t y;
        std::optional<std::string> name;
    };
    // A point on a sprite's left or top edge does not pick it: x 280 or y 180 for far, and x 290
    // for near. A hotspot wins only at a strictly smaller z: closer at 3 beats near at 5, and
    // level at 10 loses to far at 10. For holes, x 85 is 5 pixels into its transparent left half,
    // and 110 is in its opaque right half.
    const Row rows[] = {
        {"the overlap: the nearer sprite", 305, 205, "near"},
        {"only the far sprite", 285, 200, "far"},
        {"the near sprite's left edge lies inside the far one", 290, 200, "far"},
        {"the far sprite's left edge", 280, 200, std::nullopt},
        {"its top edge", 285, 180, std::nullopt},
        {"a tool sprite (z 2) is never picked by its pixels", 600, 100, std::nullopt},
        {"equal depth: the later one", 505, 400, "twin b"},
        {"a transparent pixel lets the click through", 85, 490, "under"},
        {"its opaque half does not", 110, 490, "holes"},
        {"a nearer hotspot over the sprite", 325, 228, "closer"},
        {"a hotspot as deep as the sprite loses", 290, 192, "far"},
        {"a polygon hotspot", 700, 540, "rug"},
        {"a hotspot of depth 99999 alone", 740, 340, "deep"},
        {"one of depth 100000 never", 740, 240, std::nullopt},
        {"nothing", 50, 50, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(picked(row.x, row.y), row.name);
    }

    // What a pick reports: a sprite's and a hotspot's top-left corner, none for a polygon.
    ASSERT_TRUE(registry_.pick(resources_, 305, 205, nullptr).has_value());
    // The corner (290, 190) is near's centre (310, 210) less half of 40. The polygon hotspot
    // reports (0, 0).
    EXPECT_EQ(*registry_.last_pick, (PickResult{"near", 1, 5, 1, true, 290, 190, 1.0f}));
    EXPECT_EQ(*registry_.pick(resources_, 325, 228, nullptr),
              (PickResult{"closer", 7, 3, 4, true, 320, 225, 1.0f}));
    EXPECT_EQ(*registry_.pick(resources_, 700, 540, nullptr),
              (PickResult{"rug", 8, 1, 2, false, 0, 0, 1.0f}));

    // The excluded object is never the answer; at half size the transparent pixel is opaque.
    EXPECT_EQ(picked(305, 205, registry_.find("near")), "far");
    static_cast<VisibleObject*>(registry_.find("holes"))->scale = 0.5f;
    EXPECT_EQ(picked(85, 490), "holes");
}

TEST_F(DrawListTest, PicksOnlyInTheCurrentSceneAndThroughTheCamera) {
    EXPECT_EQ(picked(10, 10), std::nullopt) << "an empty scene";
    // A miss must clear an earlier last_pick, not leave the stale one.
    registry_.last_pick = PickResult{"old"};
    EXPECT_EQ(picked(10, 10), std::nullopt);
    EXPECT_FALSE(registry_.last_pick.has_value());

    registry_.background.width = 1600;
    registry_.background.height = 600;
    registry_.background.pixels.assign(4, 0xFF);
    ASSERT_TRUE(registry_.add_active("door", 1000, 100, 1100, 200, 0, 5, true));
    // Hotspots are tested in scene coordinates, canvas x plus the scroll: 450 + 600 = 1050 lies
    // inside the door's 1000 - 1100.
    registry_.camera.scroll_x = 600;
    EXPECT_EQ(picked(450, 150), "door") << "canvas 450 is scene 1050";
    registry_.current_level = &other_level_;
    EXPECT_EQ(picked(450, 150), std::nullopt) << "another level's hotspot";
    // fixed is persistent, so it is pickable while other_level_ is current.
    ASSERT_TRUE(registry_.add_stable("fixed", 0, 5, true));
    ASSERT_TRUE(registry_.SetObjectMultFrame(resources_, nullptr, "fixed", 1, "a.mult", kPlaced));
    // On the canvas at (480, 180) - (520, 220) whatever the camera, and picked by its pixels.
    EXPECT_EQ(picked(500, 200), "fixed");
    registry_.camera.scroll_x = 0;
    EXPECT_EQ(picked(500, 200), "fixed");
    // x 479 is one pixel left of the fixed sprite's canvas left edge at 480.
    EXPECT_EQ(picked(479, 200), std::nullopt);
}

// Run under AddressSanitizer: a pick right after the sprites' memory went reads only live memory.
TEST_F(DrawListTest, APickBindsFramesAgainAfterALevelChangeOrAnEviction) {
    VisibleObject& target = sprite("target", kSolid, 300, 200, 5);
    ASSERT_EQ(picked(300, 200), "target");
    // Unloading the level's objects clears frame_ready, so the next pick must bind the frame again
    // before it reads pixels.
    registry_.unload_level_objects(resources_);
    EXPECT_FALSE(target.frame_ready);
    EXPECT_EQ(picked(300, 200), "target");
    EXPECT_TRUE(target.frame_current());

    // After eviction the frame is no longer current until a pick binds it again.
    resources_.evict("a.mult");
    EXPECT_FALSE(target.frame_current()) << "its reader is gone";
    EXPECT_EQ(picked(300, 200), "target");
    EXPECT_TRUE(target.frame_current());
    registry_.collect_draw_list(resources_);
    // The decoded pixels are dropped after a collect, and the pick that follows must still find
    // the target.
    resources_.load_mult("a.mult")->drop_decoded();
    EXPECT_EQ(picked(300, 200), "target");
}

// A text box is drawn at its canvas place whatever the scroll: its rectangle is shifted by the camera,
// which the compositor takes off again. An empty or hidden box has no entry.
TEST_F(DrawListTest, TextBoxesGetTextEntriesAtTheirCanvasPlace) {
    velkoran::test::FakeTextRasterizer rasterizer;
    ComposeTextRenderer renderer(&rasterizer);
    auto made = std::make_unique<StableObject>("Dialog", 0, 4, true, true);
    StableObject& dialog = *made;
    ASSERT_TRUE(registry_.add_persistent_object(std::move(made)));
    dialog.rect.left = 40;
    dialog.rect.top = 580;
    // The box's rect gives its canvas left 40 and bottom 580. The entry rises from the bottom by
    // the layout's height.
    dialog.configure(&renderer, renderer.open_font("arial.ttf", 18), 0xFFFFFF, true, 400, 0);
    sprite("far", kSolid, 300, 200, 10);
    EXPECT_EQ(drawn(), std::vector<std::string>{"far"}) << "no text yet";

    dialog.set_text(u"один\nдва");
    const std::int32_t height = dialog.text_layout.height;
    ASSERT_GT(height, 0);
    // With scroll_x 100 the entry's left is 40 + 100 = 140, which the compositor turns back into
    // canvas 40.
    registry_.camera.scroll_x = 100;
    ASSERT_EQ(drawn(), (std::vector<std::string>{"far", "Dialog"})) << "z 4 is nearer than 10";
    const DrawEntry& entry = registry_.published_draw_list.back();
    EXPECT_EQ(entry.rect, (SceneRect{140, 580 - height, 140 + dialog.text_layout.width, 580}));
    EXPECT_EQ(entry.z, 4);
    // A text entry refers to the layout's picture instead of a frame, with width 0 in size.
    EXPECT_EQ(entry.scale, kTextEntryScale);
    EXPECT_EQ(entry.draw_scale, 1.0f);
    EXPECT_EQ(entry.frame, nullptr);
    EXPECT_EQ(entry.image, &dialog.text_layout.picture);
    EXPECT_EQ(entry.size.width, 0);

    dialog.hide();
    EXPECT_EQ(drawn(), std::vector<std::string>{"far"});
}

}  // namespace
}  // namespace tamrel
