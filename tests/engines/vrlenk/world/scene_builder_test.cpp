/*
 * Checks how a scene is built from a scene record. It covers ParallaxFactor's per-layer factors
 * and BuildScene filling the four layers, the objects, the interactions and the script tables,
 * resetting the scene and taking the record's resources. It then covers RestartSceneObjects and
 * the stored per-scene state laid over a built scene. The fixture writes a RES file of four
 * resources (a still, a one-frame animation, a streamed still and a sound) and a quest file whose
 * object and interaction tables run past their end markers. Each test builds from a fresh record,
 * because a build empties the record it is given.
 */
#include "engines/vrlenk/world/scene_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format_writers/le_bytes.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_res_writer.h"
#include "support/vrlenk_scene_fixture.h"

namespace vrlenk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velkoran::test::QuestInteractionSpec;
using velkoran::test::QuestLayerSpec;
using velkoran::test::QuestObjectSpec;
using velkoran::test::QuestSpec;
using velkoran::test::res_entry;
using velkoran::test::ResEntry;

// An indexed still of the given width, one row high.
Bytes Still(int width) {
    // Every pixel of the single row gets the same index, so the width is the only thing that
    // differs between stills.
    velkoran::test::RlePicture picture{width, 1, {}};
    picture.pixels.assign(static_cast<std::size_t>(width), 7);
    // Wrapped with the test palette, as paletted resources are stored, so a layer that loads it
    // also gets a 256-entry palette.
    return velkoran::test::paletted_resource(velkoran::test::test_palette_555(),
                                             velkoran::test::write_indexed_rle_sprite(picture));
}

// Each row is a layer width, the reference width and the expected factor. With a reference of 1600
// the factors follow (width − 800) / 800: 1200 gives 0.5, 800 gives 0 and 400 gives −0.5, so a
// narrower layer moves the other way. A zero reference gives 0 instead of dividing.
TEST(ParallaxFactor, AllLayersReachTheirRightEdgesTogether) {
    const struct {
        std::int32_t width, reference;
        float factor;
    } cases[] = {
        {1200, 1600, 0.5f}, {1600, 1600, 1.0f}, {800, 1600, 0.0f}, {400, 1600, -0.5f},
        {400, 800, 0.5f},   {800, 800, 1.0f},   {200, 400, 0.5f},  {300, 0, 0.0f},
    };
    // The streamed widths name the failing row, since the loop has no trace of its own.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ParallaxFactor(c.width, c.reference), c.factor) << c.width << " / " << c.reference;
}

// One scene's four layers: their picture widths, whether each is enabled, and the factor
// BuildScene is expected to give each.
struct LayerCase {
    const char* name;
    std::array<int, 4> widths;  // 0: a layer with no picture (resource -1)
    std::array<bool, 4> enabled;
    // A disabled layer expects factor 0 in every case.
    std::array<float, 4> factors;
};

// Layer 2 is the walking layer the case names refer to. In the first case the factors match a
// reference of 1600. In the second, with that layer disabled, they match 800 (400 gives 0.5). In
// the third, with no picture behind it, it keeps 1 while the others get 0.
TEST(BuildScene, LayersTakeTheirFirstFrameAndParallaxFactor) {
    const LayerCase cases[] = {
        {"wide walking layer", {1200, 0, 1600, 800}, {true, false, true, true}, {0.5f, 0.0f, 1.0f, 0.0f}},
        {"walking layer disabled", {400, 800, 1600, 0}, {true, true, false, false}, {0.5f, 1.0f, 0.0f, 0.0f}},
        {"walking layer without a picture",
         {400, 900, 0, 0},
         {true, true, true, false},
         {0.0f, 0.0f, 1.0f, 0.0f}},
    };
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ResEntry> resources;
        QuestSpec quest;
        // Each nonzero width adds one still of kind 3, and the layer's resource is its index among
        // them, so a width-0 layer shifts later indices down.
        for (std::size_t i = 0; i < 4; ++i) {
            std::int16_t resource = -1;
            if (c.widths[i] != 0) {
                resources.push_back(res_entry(Still(c.widths[i]), 3));
                resource = static_cast<std::int16_t>(resources.size() - 1);
            }
            // Drift period 10 × i and y = i differ per layer, so a layer filled from the wrong
            // record would show; the enabled byte is 3 or 0.
            quest.layers[i] = QuestLayerSpec{static_cast<std::int32_t>(10 * i), static_cast<std::int32_t>(i),
                                             resource, static_cast<std::uint8_t>(c.enabled[i] ? 3 : 0)};
        }
        // Joins the RES bytes and the quest file under a path into the record BuildScene reads.
        SceneRecord record = velkoran::test::scene_record_from(
            velkoran::test::write_scene_res(resources), velkoran::test::write_quest_file(quest), "/g/a.RES");
        Scene scene;
        SceneLayers layers;
        layers[1].x = 99;  // a rebuild starts from empty layers
        BuildScene(record, scene, layers);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const SceneLayer& layer = layers[i];
            EXPECT_FLOAT_EQ(layer.factor, c.factors[i]);
            EXPECT_EQ(layer.enabled, c.enabled[i] ? 3 : 0);
            EXPECT_EQ(layer.drift_period, 10 * static_cast<int>(i));
            EXPECT_EQ(layer.y, static_cast<int>(i));
            // The 99 placed in layer 1 before the build must be gone.
            EXPECT_EQ(layer.x, 0);
            // A disabled layer reports width 0 even when it has a picture, as the second case's
            // 1600-wide layer 2 does.
            const int width = c.enabled[i] ? c.widths[i] : 0;
            EXPECT_EQ(layer.width, width);
            EXPECT_EQ(layer.sprite.width, width);
            // A palette is loaded only together with a picture.
            EXPECT_EQ(layer.palette.View().size(), width != 0 ? 256u : 0u);
        }
    }
}

// Shares one RES file and one quest file across tests; a test may edit resources or quest before
// calling Record.
class BuildSceneTest : public ::testing::Test {
  protected:
    BuildSceneTest() {
        // A stream of one inline 5×1 frame and its end, so the animation's first frame is 5 pixels
        // wide.
        velkoran::test::AnimStreamWriter stream;
        stream
            .inline_frame(
                velkoran::test::write_indexed_rle_sprite(velkoran::test::RlePicture{5, 1, {1, 2, 3, 4, 5}}))
            .end(1);
        // The second argument is the kind byte that BuildScene ORs into an object's flags, so 0x40
        // | 0x23 gives 0x63. The animation's further arguments carry the layer 2 and the x of 40
        // that its object takes.
        resources = {
            res_entry(Still(20), 3, -1),
            res_entry(velkoran::test::paletted_resource(velkoran::test::test_palette_555(), stream.bytes()),
                      1, 2, 40, 50),
            res_entry(Still(30), 0x23),                          // streamed
            res_entry(velkoran::test::pcm_tone(100, 200.0), 6),  // a sound, not a picture
        };
        // Small tables whose values are checked by position after the build.
        quest.conditions = {11, 12};
        quest.code = {21, 22, 23};
        quest.rules = {velkoran::test::QuestRuleSpec{4, 5, 6, 7, 2}};
        // An entry with flags 0 ends the table, so the last entry is never read. The others are a
        // still, the animation, the streamed still, the sound, a resource index past the four, and
        // resource -1.
        quest.objects = {
            QuestObjectSpec{.script = 3,
                            .end_script = 4,
                            .resource = 0,
                            .key = 101,
                            .x = 5,
                            .y = 6,
                            .flags = 0x40,
                            .layer = 1,
                            .hold = 2},
            QuestObjectSpec{.resource = 1, .key = 102, .flags = 0x48},
            QuestObjectSpec{.resource = 2, .flags = 0x40},
            QuestObjectSpec{.resource = 3, .flags = 0x40},
            QuestObjectSpec{.resource = 70, .flags = 0x40},
            QuestObjectSpec{.resource = -1, .flags = 0x40},
            QuestObjectSpec{.flags = 0},
            QuestObjectSpec{.resource = 0, .flags = 0x40},  // after the end: never read
        };
        // The key-0 entry ends the interaction table, leaving three; key 104 sits after it.
        quest.interactions = {QuestInteractionSpec{101, 1, 2}, QuestInteractionSpec{-102, 3, -1},
                              QuestInteractionSpec{103, 0, 0}, QuestInteractionSpec{0, 9, 9},
                              QuestInteractionSpec{104, 1, 1}};
    }

    // Builds a fresh record on each call, since BuildScene moves the resources and path out of the
    // record it is given.
    SceneRecord Record() {
        return velkoran::test::scene_record_from(velkoran::test::write_scene_res(resources),
                                                 velkoran::test::write_quest_file(quest), "/g/SC7_1.RES");
    }

    std::vector<ResEntry> resources;
    QuestSpec quest;
    // Filled in place by BuildScene; tests may preset fields here to see them reset.
    Scene scene;
    SceneLayers layers;
};

TEST_F(BuildSceneTest, ObjectsAndInteractionsComeInFileOrderUpToTheirEnds) {
    SceneRecord record = Record();
    BuildScene(record, scene, layers);
    // Six, not eight: the seventh object's flags are 0, which stops the table.
    ASSERT_EQ(scene.objects.size(), 6u);
    const Object& still = scene.objects[0];
    EXPECT_EQ(still.script, 3);
    EXPECT_EQ(still.end_script, 4);
    EXPECT_EQ(still.key, 101);
    EXPECT_EQ(still.x, 5);
    EXPECT_EQ(still.y, 6);
    EXPECT_EQ(still.layer, 1);
    EXPECT_EQ(still.hold, 2);
    EXPECT_EQ(still.flags, 0x43);  // the resource's kind joins the record's flags
    EXPECT_EQ(still.frame.width, 20);
    // A still has a single frame.
    EXPECT_EQ(still.end_frame, 1);

    const Object& animation = scene.objects[1];
    EXPECT_EQ(animation.flags, 0x49);
    EXPECT_EQ(animation.frame.width, 5);
    EXPECT_EQ(animation.x, 40);  // the resource's place and layer
    EXPECT_EQ(animation.layer, 2);
    EXPECT_EQ(animation.width, 5);  // no perspective table yet: full size

    const Object& streamed = scene.objects[2];
    EXPECT_EQ(streamed.flags, 0x63);
    EXPECT_FALSE(streamed.frame.Drawable());  // left for the scene entry

    // The sound's kind 6 joins the flags as 0x46 but gives no drawable frame.
    EXPECT_EQ(scene.objects[3].flags, 0x46);
    EXPECT_FALSE(scene.objects[3].frame.Drawable());
    EXPECT_EQ(scene.objects[4].flags, 0x40);  // no such resource
    // Resource -1 adds no kind byte either.
    EXPECT_EQ(scene.objects[5].flags, 0x40);

    // The fourth interaction's key 0 ends the table, so InteractionIndex finds 103 at position 2
    // and gives -1 for 104.
    ASSERT_EQ(scene.interactions.size(), 3u);
    // A negative key is kept just as the file has it.
    EXPECT_EQ(scene.interactions[1], (SceneInteraction{-102, 3, -1}));
    EXPECT_EQ(scene.InteractionIndex(103), 2);
    EXPECT_EQ(scene.InteractionIndex(104), -1);
}

// Presets non-default values to show that the build resets them rather than keeping what was
// there.
TEST_F(BuildSceneTest, TheSceneStartsOverAndTakesTheResources) {
    scene.tick = 55;
    scene.scene_state = 3;
    scene.rewind_object = 4;
    scene.objects.resize(9);
    scene.held_item_index = 2;
    scene.focus_index = 7;
    scene.panel_variant = 2;
    SceneRecord record = Record();
    BuildScene(record, scene, layers);

    // The record's resources and path are moved into the scene, leaving the record empty.
    EXPECT_TRUE(record.resources.empty());
    EXPECT_TRUE(record.res_path.empty());
    EXPECT_EQ(scene.resources.size(), 4u);
    EXPECT_EQ(scene.res_path, "/g/SC7_1.RES");
    // The file's two conditions sit at the start of a table of 1000.
    EXPECT_EQ(scene.conditions.size(), 1000u);
    EXPECT_EQ(scene.conditions[1], 12u);
    EXPECT_EQ(scene.code[2], 23u);
    EXPECT_EQ(scene.rules[0], (QuestRule{4, 5, 6, 7, 2}));
    // Script flags and items start zeroed, 1000 and 200 entries long.
    EXPECT_EQ(scene.script_flags, std::vector<std::uint8_t>(1000, 0));
    EXPECT_EQ(scene.items, std::vector<SceneItem>(200));
    EXPECT_EQ(scene.tick, 0);
    // After a build the scene state is 1, the rewind, restart, held-item and focus markers are -1,
    // the colour depth is 16, and there is no perspective table yet.
    EXPECT_EQ(scene.scene_state, 1);
    EXPECT_EQ(scene.rewind_object, -1);
    EXPECT_EQ(scene.rewind_armed, 0);
    EXPECT_EQ(scene.restart_rule, -1);
    EXPECT_EQ(scene.held_item_index, -1);
    EXPECT_EQ(scene.focus_index, -1);
    EXPECT_EQ(scene.focus_object, nullptr);
    EXPECT_EQ(scene.panel_variant, 0);
    EXPECT_EQ(scene.color_depth, 16);
    EXPECT_TRUE(scene.perspective.Empty());
    // The frames view the bytes the scene now holds.
    const Bytes& still = scene.resources[0].bytes;
    EXPECT_GE(scene.objects[0].frame.data.data(), still.data());
    EXPECT_LT(scene.objects[0].frame.data.data(), still.data() + still.size());
}

// With the third object's flags set to 0, the table ends after the still and the animation.
TEST_F(BuildSceneTest, AnObjectTableWhoseThirdEntryIsEmptyGivesTwoObjects) {
    quest.objects[2].flags = 0;
    SceneRecord record = Record();
    BuildScene(record, scene, layers);
    EXPECT_EQ(scene.objects.size(), 2u);
}

// RestartSceneObjects runs on a built scene that has a perspective table, to see which objects it
// reloads.
TEST_F(BuildSceneTest, SceneEntryRestartsObjectsInMemoryAndClearsStreamedOnes) {
    SceneRecord record = Record();
    BuildScene(record, scene, layers);
    scene.perspective.Build(300, 100, 2);  // row 50 of the animation: scale 0
    Object& streamed = scene.objects[2];
    // Fakes a streamed object that had been loaded, so the restart has something to clear.
    streamed.width = 30;
    streamed.end_frame = 1;
    streamed.current_frame = 1;
    streamed.frame = scene.objects[0].frame;
    scene.objects[4].width = 9;  // no such resource: left alone
    // The animation is part-way through; the restart should return it to frame 0.
    scene.objects[1].current_frame = 3;
    ObjectAnimator animator(scene);
    RestartSceneObjects(scene, animator);
    EXPECT_FALSE(streamed.frame.Drawable());
    EXPECT_EQ(streamed.width, 0);
    EXPECT_EQ(streamed.end_frame, 0);
    EXPECT_EQ(streamed.current_frame, 0);
    EXPECT_TRUE(streamed.PaletteColours().empty());
    EXPECT_EQ(scene.objects[1].current_frame, 0);
    EXPECT_EQ(scene.objects[1].width, 0);  // perspective-scaled now
    // The still keeps the frame it got from the build.
    EXPECT_EQ(scene.objects[0].frame.width, 20);
    EXPECT_EQ(scene.objects[4].width, 9);
}

// The per-scene memory laid over a built scene: objects, switches and the scene state, for scenes inside and
// outside the store.
TEST_F(BuildSceneTest, StoredStatesApplyOnlyToTheirScene) {
    SceneStore store;
    Scene left;
    left.objects.resize(6);
    // Object 0 left scene 2 with a different resource, place and flags.
    left.objects[0].resource = 1;
    left.objects[0].x = -70;
    left.objects[0].y = 420;
    left.objects[0].flags = 0x09;  // kept: no longer active
    left.objects[2].flags = 0;     // no state kept for object 2
    // A negative key marks a switch, so only interaction 1 is captured as switched.
    std::vector<SceneInteraction> switched = {{101, 0, 0}, {-5, 0, 0}, {103, 0, 0}};
    // Scene 2 with state 3, so the store now holds scenes 0 to 2.
    store.Capture(2, left.objects, switched, 3);

    const struct {
        int scene;
        bool kept;
    } cases[] = {{2, true}, {1, false}, {0, false}, {3, false}, {-1, false}, {1 << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        SceneRecord record = Record();
        BuildScene(record, scene, layers);
        for (Object& object : scene.objects)
            object.flags = 0x40;  // as the file had them, before the kind bytes
        ApplyObjectStates(store, c.scene, scene.objects, scene.resources);
        ApplyInteractionSwitches(store, c.scene, scene.interactions);
        ApplyInteractionSwitches(store, c.scene, scene.interactions);  // twice does not flip back
        if (c.kept) {
            // The stored flags, resource and place replace those from the build.
            EXPECT_EQ(scene.objects[0].flags, 0x09);
            EXPECT_EQ(scene.objects[0].resource, 1);
            EXPECT_EQ(scene.objects[0].x, -70);
            EXPECT_EQ(scene.objects[0].y, 420);
            EXPECT_EQ(scene.interactions[0].key, 101);
            EXPECT_EQ(scene.interactions[1].key, -102);  // already off: stays negative
            EXPECT_EQ(scene.interactions[2].key, 103);
            // SceneStateOf gives the captured state, and 1 for a scene without one.
            EXPECT_EQ(SceneStateOf(store, c.scene), 3);
        } else {
            // Without stored state, object 0 gets its kind byte back (0x40 | 3 = 0x43) along with
            // the quest file's resource and place.
            EXPECT_EQ(scene.objects[0].flags, 0x43);
            EXPECT_EQ(scene.objects[0].resource, 0);
            EXPECT_EQ(scene.objects[0].x, 5);
            EXPECT_EQ(SceneStateOf(store, c.scene), 1);
        }
        EXPECT_EQ(scene.objects[2].flags, 0x63);  // no state kept: the kind byte
        EXPECT_EQ(scene.objects[5].flags, 0x40);  // no resource: skipped
        EXPECT_EQ(scene.objects[4].flags, 0x40);  // resource out of range: nothing to add
    }

    // A switch turns a key negative.
    SceneStore off;
    // Every interaction of scene 4 is captured as switched.
    std::vector<SceneInteraction> all_off = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    off.Capture(4, {}, all_off, 1);
    // INT32_MIN is already negative and 0 cannot turn negative, so both stay unchanged.
    std::vector<SceneInteraction> interactions = {{101, 0, 0}, {INT32_MIN, 0, 0}, {0, 0, 0}};
    ApplyInteractionSwitches(off, 4, interactions);
    EXPECT_EQ(interactions[0].key, -101);
    EXPECT_EQ(interactions[1].key, INT32_MIN);
    EXPECT_EQ(interactions[2].key, 0);
}

}  // namespace
}  // namespace vrlenk
