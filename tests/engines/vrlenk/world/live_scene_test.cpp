// A scene of the second family from its files to a saved game and back: built from writer-made files,
// animated for 40 steps, captured into the scene store, saved into a slot file, loaded and applied again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/vrlenk/data/save_slots.h"
#include "engines/vrlenk/data/scene_files.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/sprite_scaler.h"
#include "engines/vrlenk/world/object_animator.h"
#include "engines/vrlenk/world/scene_builder.h"
#include "engines/vrlenk/world/scene_store.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_res_writer.h"
#include "format_writers/vrlenk_sounds_res_writer.h"
#include "platform/file_system.h"
#include "support/counting_file_system.h"
#include "support/png_file.h"
#include "support/temp_dir.h"

namespace vrlenk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velkoran::test::AnimStreamWriter;
using velkoran::test::QuestInteractionSpec;
using velkoran::test::QuestLayerSpec;
using velkoran::test::QuestObjectSpec;
using velkoran::test::res_entry;
using velkoran::test::RlePicture;

// Blues 0-63, greens 64-127, browns 128-191, bright colours 192-255, in RGB555.
std::vector<std::uint16_t> ScenePalette() {
    std::vector<std::uint16_t> colours(256);
    for (int i = 0; i < 64; ++i) {
        // Pairs of neighbouring indices share one colour, since t = i / 2. Each word packs red <<
        // 10, green << 5 and blue in five bits each.
        const int t = i / 2;
        colours[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>((t / 3 << 10) | (t / 2 + 8) << 5 | 31);
        colours[static_cast<std::size_t>(64 + i)] =
            static_cast<std::uint16_t>((4 << 10) | (10 + t / 2) << 5 | 4);
        colours[static_cast<std::size_t>(128 + i)] =
            static_cast<std::uint16_t>((12 + t / 3) << 10 | (7 + t / 4) << 5 | 3);
        colours[static_cast<std::size_t>(192 + i)] =
            static_cast<std::uint16_t>(((i * 7) % 32) << 10 | ((i * 13) % 32) << 5 | ((i * 5) % 32));
    }
    return colours;
}

template <typename Pixel>
RlePicture Picture(int width, int height, Pixel pixel) {
    RlePicture picture{width, height, {}};
    // Pixels are stored row-major at y * width + x, each taking the callback's value; Ball returns
    // -1 for the pixels it leaves transparent.
    picture.pixels.resize(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels[static_cast<std::size_t>(y * width + x)] = pixel(x, y);
    return picture;
}

Bytes Paletted(const RlePicture& picture) {
    return velkoran::test::paletted_resource(ScenePalette(),
                                             velkoran::test::write_indexed_rle_sprite(picture));
}

// A ball of `width` by 30 pixels in bright colour `colour`, transparent around it.
Bytes Ball(int width, int colour) {
    return velkoran::test::write_indexed_rle_sprite(Picture(width, 30, [&](int x, int y) {
        // dx and dy are doubled offsets from the centre, so even widths centre exactly. The test
        // is (dx / width)^2 + (dy / 30)^2 <= 1 multiplied by 900 * width^2, an ellipse filling the
        // width by 30 box.
        const int dx = 2 * x - width + 1;
        const int dy = 2 * y - 29;
        return dx * dx * 900 + dy * dy * width * width <= 900 * width * width ? 192 + colour : -1;
    }));
}

constexpr int kStreamedFrames = 42;
constexpr std::uint32_t kStreamedFrameBytes = 4 + 4 + 2 * 19 + 19 * 122;  // word, header, rows: 2364

struct LiveScene {
    velkoran::test::TempDir dir{"velkoran-vrlenk-live-scene"};
    velkoran::StdFileSystem disk;
    // The animator reads through this counting layer, so read_sizes records the size of each chunk
    // it loads.
    velkoran::test::CountingFileSystem files{disk};
    SceneRecord record;
    Scene scene;
    SceneLayers layers;
    ObjectAnimator animator{scene, &files};
    std::vector<int> pans;
    std::vector<std::pair<int, int>> scripts;

    LiveScene() {
        // Every cue in the ball stream is expected to be the 800-byte tone at volume 0; only the
        // pan is recorded.
        animator.SetPlayWaveHook([this](std::span<const std::uint8_t> wave, int volume, int pan) {
            EXPECT_EQ(wave.size(), 800u);
            EXPECT_EQ(volume, 0);
            pans.push_back(pan);
        });
        animator.SetRunScriptHook([this](Object& object, std::int16_t script) {
            // Each call records the object's slot index and script number. The -1 returned becomes
            // the object's script, which is checked after the loop.
            scripts.push_back({static_cast<int>(&object - scene.objects.data()), script});
            return std::int16_t{-1};
        });
    }

    void WriteFiles() {
        // Down to row 320, the lowest valley of the hills, so no row of the frame shows nothing.
        const auto sky =
            Picture(1200, 320, [](int x, int y) { return y * 63 / 320 + ((x / 150 + y / 40) % 2); });
        const auto hills = Picture(1000, 200, [](int x, int y) {
            // The top is a triangle wave of period 250: 120 at x 0 and 20 at x 125. The hills
            // layer sits at y 200, so its lowest edge is at 320.
            const int top = 120 - (x % 250 < 125 ? x % 250 : 250 - x % 250) * 100 / 125;
            return y < top ? -1 : 64 + (y - top) * 63 / 200;
        });
        const auto ground =
            Picture(1600, 200, [](int x, int y) { return 128 + y * 50 / 200 + (x % 100 < 4 ? 12 : 0); });
        const auto box =
            Picture(40, 30, [](int x, int y) { return x == 0 || y == 0 || x == 39 || y == 29 ? 255 : 200; });

        AnimStreamWriter balls;
        // Frame order: inline 40, inline 44, pooled 48, a sound cue, inline 52, then the pooled
        // frame 0 again (width 40), and the end word.
        balls.inline_frame(Ball(40, 10))
            .inline_frame(Ball(44, 20))
            .pooled_frame(Ball(48, 30))
            .sound_cue(velkoran::test::pcm_tone(400, 660.0))
            .inline_frame(Ball(52, 40))
            .pooled_at(0)
            .end(20);

        AnimStreamWriter strip;
        for (int f = 0; f < kStreamedFrames; ++f)
            strip.inline_frame(velkoran::test::write_indexed_rle_sprite(
                Picture(120, 19, [f](int x, int) { return 192 + (x / 8 + f) % 64; })));
        strip.end(kStreamedFrames);
        Bytes streamed = velkoran::test::paletted_resource(ScenePalette(), strip.bytes());
        EXPECT_LE(streamed.size(), 100000u);
        // The resource is padded to exactly 100000 bytes, so the third chunk read is 100000 - 2 *
        // 46080 = 7840 bytes.
        streamed.resize(100000, 0);

        const std::vector<velkoran::test::ResEntry> resources = {
            res_entry(Paletted(sky), 3),
            res_entry(Paletted(hills), 3),
            res_entry(Paletted(ground), 3),
            res_entry(velkoran::test::paletted_resource(ScenePalette(), balls.bytes()), 1, 2, 700, 470),
            res_entry(streamed, 0x21, 2, 560, 430),
            res_entry(Paletted(box), 3),
        };
        const Bytes res = velkoran::test::write_scene_res(resources);
        ASSERT_TRUE(velkoran::disk::write_all(dir / "SC7_1.RES", res.data(), res.size()));

        velkoran::test::QuestSpec quest;
        quest.grid_params = {340, 200, 1};
        quest.layers[0] = QuestLayerSpec{0, 0, 0, 3};
        quest.layers[1] = QuestLayerSpec{0, 200, 1, 3};
        quest.layers[2] = QuestLayerSpec{0, 400, 2, 3};
        // These become scene.objects 0 to 3. Object 1 holds the streamed strip, and object 2 runs
        // script 30 after a hold of 2.
        quest.objects = {
            QuestObjectSpec{.end_script = 12, .resource = 3, .key = 201, .flags = 0x40, .layer = 2},
            QuestObjectSpec{.resource = 4, .key = 202, .flags = 0x40, .layer = 2},
            QuestObjectSpec{.script = 30,
                            .resource = 5,
                            .key = 203,
                            .x = 520,
                            .y = 500,
                            .flags = 0x40,
                            .layer = 2,
                            .hold = 2},
            QuestObjectSpec{.resource = 5, .key = 204, .x = 380, .y = 300, .flags = 0x48, .layer = 1},
        };
        quest.interactions = {QuestInteractionSpec{201, 1, -1}, QuestInteractionSpec{-202, 2, -1},
                              QuestInteractionSpec{203, 3, 4}, QuestInteractionSpec{204, 5, -1}};
        const Bytes qst = velkoran::test::write_quest_file(quest);
        ASSERT_TRUE(velkoran::disk::write_all(dir / "SC7_1.QST", qst.data(), qst.size()));
        const Bytes sounds = velkoran::test::write_sounds_res({});
        ASSERT_TRUE(velkoran::disk::write_all(dir / "SOUNDS.RES", sounds.data(), sounds.size()));
    }

    // The scene load and the gameplay's scene entry with the store's memory of scene 1 of chapter 7.
    void Enter(const SceneStore& store) {
        ASSERT_TRUE(LoadSceneFiles(files, dir.path(), SceneCatalogRef{"SC7_1.RES", 0}, 7, 1, 16, record));
        BuildScene(record, scene, layers);
        scene.scene_state = SceneStateOf(store, 1);
        scene.perspective.Build(record.grid_params[0], record.grid_params[1], record.grid_params[2]);
        ApplyObjectStates(store, 1, scene.objects, scene.resources);
        ApplyInteractionSwitches(store, 1, scene.interactions);
        // Stored states are applied before RestartSceneObjects, so the restart starts from the
        // stored flags and positions; the second Enter relies on this.
        RestartSceneObjects(scene, animator);
    }

    void Step() {
        // The scene tick advances before the animator runs, so the animator sees this step's tick
        // number.
        ++scene.tick;
        animator.Tick();
    }

    // The scene as the renderer would draw it unscrolled: layers back to front, each with its active objects
    // ordered by their baselines.
    void Shoot(const std::string& name) {
        std::vector<std::uint16_t> frame(800 * 600, 0);
        Canvas canvas;
        // 1600 bytes per row are 800 pixels of two bytes each.
        canvas.SetTarget(frame.data(), 1600, 800, 600);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const SceneLayer& layer = layers[i];
            if (layer.enabled != 0) canvas.DrawRle(layer.sprite, layer.palette.View(), layer.x, layer.y);
            std::vector<const Object*> drawn;
            for (const Object& object : scene.objects)
                if (object.Active() && object.layer == static_cast<int>(i)) drawn.push_back(&object);
            // stable_sort keeps the scene order for objects with equal baselines.
            std::stable_sort(drawn.begin(), drawn.end(), [](const Object* a, const Object* b) {
                return a->y + a->height < b->y + b->height;
            });
            for (const Object* object : drawn) {
                RleSprite sprite = object->frame;
                if ((object->flags & kObjectPerspective) != 0)
                    sprite = ScaleRleSprite(canvas, sprite, object->width, object->height);
                canvas.DrawRle(sprite, object->PaletteColours(), layer.x + object->x, object->y);
            }
        }
        velkoran::test::RgbaImage image{800, 600, {}};
        image.rgba.resize(800 * 600 * 4);
        for (std::size_t p = 0; p < frame.size(); ++p) {
            const std::uint16_t c = frame[p];
            // Each 16-bit pixel is read as 5-6-5 fields (red in bits 11 to 15, green in 5 to 10,
            // blue in 0 to 4), and each is scaled to 0 to 255.
            image.rgba[4 * p] = static_cast<std::uint8_t>(((c >> 11) & 31) * 255 / 31);
            image.rgba[4 * p + 1] = static_cast<std::uint8_t>(((c >> 5) & 63) * 255 / 63);
            image.rgba[4 * p + 2] = static_cast<std::uint8_t>((c & 31) * 255 / 31);
            image.rgba[4 * p + 3] = 255;
        }
        EXPECT_TRUE(
            velkoran::test::write_review_shot(std::filesystem::path(VRLENK_SCENE_SHOT_DIR) / name, image));
    }
};

TEST(LiveScene, BuildsAnimatesSavesAndComesBack) {
    LiveScene live;
    live.WriteFiles();
    live.Enter(SceneStore{});
    Scene& scene = live.scene;
    ASSERT_EQ(scene.objects.size(), 4u);
    ASSERT_EQ(scene.interactions.size(), 4u);
    EXPECT_FLOAT_EQ(live.layers[0].factor, 0.5f);   // (1200 - 800) / (1600 - 800)
    EXPECT_FLOAT_EQ(live.layers[1].factor, 0.25f);  // (1000 - 800) / (1600 - 800)
    EXPECT_FLOAT_EQ(live.layers[2].factor, 1.0f);
    EXPECT_EQ(live.layers[2].width, 1600);
    // Object 3 is the perspective box of 40 by 30 at y 300.
    EXPECT_EQ(scene.objects[3].width, 24);  // row 300 of the perspective: 1 - 40 x 0.01 = 0.6 of 40 by 30
    EXPECT_EQ(scene.objects[3].height, 18);
    EXPECT_FALSE(scene.objects[1].frame.Drawable());  // streamed: waits for its script

    // The script starts the streamed strip; the bank reads its first chunk only.
    live.files.read_sizes->clear();
    ASSERT_TRUE(live.animator.InitObject(scene.objects[1]));
    // Only the first 46080-byte chunk of the strip is read when it starts.
    EXPECT_EQ(*live.files.read_sizes, (std::vector<std::size_t>{46080}));
    scene.pan_center = 100;  // the ball at x 700 sounds at pan 5000
    scene.rewind_armed = 1;  // and loops
    scene.rewind_object = 0;
    live.Shoot("vrlenk-live-scene-t00.png");

    std::vector<int> ball_widths;
    std::vector<std::size_t> chunks_after;
    for (int t = 1; t <= 40; ++t) {
        live.Step();
        ball_widths.push_back(scene.objects[0].frame.width);
        chunks_after.push_back(live.files.read_sizes->size());
        EXPECT_EQ(scene.objects[1].current_frame, t);
        // The stream position starts at 512 and moves 2364 bytes per frame: after step 10 it is
        // 24152.
        EXPECT_EQ(scene.objects[1].stream_pos, 512 + t * kStreamedFrameBytes);
        if (t == 17) live.Shoot("vrlenk-live-scene-t17.png");
    }
    live.Shoot("vrlenk-live-scene-t40.png");

    // The ball: 40, 44, pooled 48, 48 again while its cue plays, 52, pooled 40, 40 at the end word, then
    // from the start.
    const std::vector<int> loop = {44, 48, 48, 52, 40, 40, 40};
    for (std::size_t i = 0; i < ball_widths.size(); ++i)
        EXPECT_EQ(ball_widths[i], loop[i % loop.size()]) << "step " << i + 1;
    EXPECT_EQ(live.pans, std::vector<int>(6, 5000));  // steps 3, 10, 17, 24, 31, 38

    // The strip: a chunk whenever its frames reach past what is loaded, not before.
    EXPECT_EQ(*live.files.read_sizes, (std::vector<std::size_t>{46080, 46080, 100000 - 2 * 46080}));
    for (std::size_t t = 1; t <= chunks_after.size(); ++t) {
        // Step t must have frame t + 1 loaded. Step 18 needs 45428 bytes, so one chunk; step 19
        // needs 47792, so two; step 38 needs 92708, so three.
        const std::uint64_t needed = 512 + (t + 1) * std::uint64_t{kStreamedFrameBytes};
        const std::size_t expected = needed <= 46080 ? 1 : needed <= 92160 ? 2 : 3;
        EXPECT_EQ(chunks_after[t - 1], expected) << "step " << t;
    }

    // The box's hold ran out on the second 16th step; its script ran once.
    ASSERT_EQ(live.scripts.size(), 1u);
    EXPECT_EQ(live.scripts[0], std::make_pair(2, 30));
    EXPECT_EQ(scene.objects[2].script, -1);

    // What the scripts changed by now, then the scene is left and the game saved in slot 6.
    scene.objects[2].x = 610;
    // Clearing the active bit stands for a script hiding the box.
    scene.objects[2].flags &= static_cast<std::uint8_t>(~kObjectActive);
    scene.objects[3].y = 320;
    // Negating the key toggles the interaction's switch, as the quest does for key -202.
    scene.interactions[0].key = -scene.interactions[0].key;
    scene.scene_state = 2;
    SceneStore store;
    store.Capture(1, scene.objects, scene.interactions, scene.scene_state);
    SaveSlots slots(
        live.disk, live.dir.path(), "VRLENK2.SA0",
        [&](SaveState& state) {
            state.SetI32(SaveState::kChapter, 7);
            state.SetI32(SaveState::kScene, 1);
            // Only the low two bits of the scene state go into the slot header.
            state.SetI32(SaveState::kSceneState, scene.scene_state & 3);
            ASSERT_TRUE(store.Serialise(state.ObjectStates(), state.Switches(), state.SceneStates()));
        },
        [&](const SaveState& state) {
            SceneStore loaded;
            // Returning 0 makes the read fail; the 1 checked from Read below is this lambda's
            // return value.
            if (!loaded.Deserialise(state.ObjectStates(), state.Switches(), state.SceneStates())) return 0;
            EXPECT_EQ(state.I32(SaveState::kChapter), 7);
            EXPECT_EQ(state.I32(SaveState::kScene), 1);
            store = loaded;
            return 1;
        });
    ASSERT_TRUE(slots.Write(6, "Before the bridge"));
    EXPECT_EQ(velkoran::disk::file_size(live.dir / "VRLENK2.SA6"), 22771u);

    const std::vector<Object> left = scene.objects;
    const std::vector<SceneInteraction> switched = scene.interactions;
    // Clearing the store means everything restored below comes only from the slot file.
    store.Clear();
    ASSERT_EQ(slots.Read(6), 1);
    EXPECT_EQ(store.SceneStates().size(), 20u);

    live.Enter(store);
    EXPECT_EQ(scene.scene_state, 2);
    ASSERT_EQ(scene.objects.size(), left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        SCOPED_TRACE(i);
        // Restarted animations show their first frame again, an inline one.
        EXPECT_EQ(scene.objects[i].flags, left[i].flags & ~kObjectPooledFrame);
        EXPECT_EQ(scene.objects[i].resource, left[i].resource);
        EXPECT_EQ(scene.objects[i].x, left[i].x);
        EXPECT_EQ(scene.objects[i].y, left[i].y);
    }
    EXPECT_EQ(scene.interactions, switched);
    EXPECT_EQ(scene.objects[3].width, 32);  // its new row 320 scales it by 0.8
    EXPECT_EQ(scene.objects[3].height, 24);
}

}  // namespace
}  // namespace vrlenk
