/*
 * Tests ObjectAnimator, which starts scene objects from their resources, steps their animation
 * streams, plays sound cues and runs end scripts. The AnimatorTest fixture builds a Scene by hand
 * from resources, wrapping animation streams after a palette. It starts objects with InitObject,
 * then advances them with Tick, which raises scene.tick before each animator step. Hooks record
 * every script run and wave played, so tests can see when and with what arguments they happen.
 * StreamedAnimatorTest keeps a RES file in a memory file system seen through a counting one, so
 * the chunked reads made by the animator's bank can be checked. A table test pins down the static
 * SoundPan arithmetic.
 */
#include "engines/vrlenk/world/object_animator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/vrlenk/data/sprite_decoding.h"
#include "format_writers/le_bytes.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_res_writer.h"
#include "platform/byte_reader.h"
#include "support/counting_file_system.h"
#include "support/memory_file_system.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velkoran::test::AnimStreamWriter;

// A frame told apart from the others by its width; every pixel opaque.
Bytes Frame(int width, int height = 3) {
    velkoran::test::RlePicture picture{width, height, {}};
    // Every pixel holds width % 256 as its colour index, so Frame(10) is 30 pixels of index 10.
    picture.pixels.assign(static_cast<std::size_t>(width * height), width % 256);
    return velkoran::test::write_indexed_rle_sprite(picture);
}

// The palette comes first and the stream's words follow it, so stream offsets seen by the animator
// start after the palette bytes.
Bytes Animation(const AnimStreamWriter& stream) {
    return velkoran::test::paletted_resource(velkoran::test::test_palette_555(), stream.bytes());
}

// One record per call of the play-wave hook. The wave is copied out of the span so it can be
// compared after the hook returns.
struct Played {
    Bytes wave;
    int volume = 0;
    int pan = 0;
};

// A scene of hand-made resources and objects with an animator whose hooks record what they are given.
class AnimatorTest : public ::testing::Test {
  protected:
    // The script hook finds the object's index by pointer difference from scene.objects.data(), so
    // it is only meaningful for objects stored in that vector. Its return value, next_script,
    // becomes the object's new script (5 by default).
    AnimatorTest() {
        animator.SetRunScriptHook([this](Object& object, std::int16_t script) {
            scripts.push_back({static_cast<int>(&object - scene.objects.data()), script});
            return next_script;
        });
        animator.SetPlayWaveHook([this](std::span<const std::uint8_t> wave, int volume, int pan) {
            played.push_back(Played{Bytes(wave.begin(), wave.end()), volume, pan});
        });
    }

    // The position packs x into the low 16 bits and y into the high 16, e.g. x 700, y 40 gives 700
    // | (40 << 16). Each coordinate is cast to uint16 first, so a negative x cannot spill into y.
    std::int16_t AddResource(Bytes bytes, std::uint8_t kind, std::int8_t layer = -1, std::int16_t x = 0,
                             std::int16_t y = 0) {
        SceneResource resource;
        resource.size = static_cast<std::uint32_t>(bytes.size());
        resource.bytes = std::move(bytes);
        resource.kind = kind;
        resource.layer = layer;
        resource.position =
            static_cast<std::uint16_t>(x) | (std::uint32_t{static_cast<std::uint16_t>(y)} << 16);
        // Marked loaded, so the animator uses bytes instead of reading a RES file.
        resource.loaded = true;
        scene.resources.push_back(std::move(resource));
        return static_cast<std::int16_t>(scene.resources.size() - 1);
    }

    // An active object of the resource, started; its index.
    std::size_t AddObject(std::int16_t resource, std::int16_t end_script = 9, std::uint8_t extra_flags = 0) {
        Object object;
        object.resource = resource;
        object.end_script = end_script;
        // The object's flags carry the resource's kind bits together with kObjectActive and any
        // extra flags the test asks for.
        object.flags = static_cast<std::uint8_t>(scene.resources[static_cast<std::size_t>(resource)].kind |
                                                 kObjectActive | extra_flags);
        scene.objects.push_back(object);
        const std::size_t index = scene.objects.size() - 1;
        // A refused start fails the test here, but the index is still returned so the test can go
        // on.
        EXPECT_TRUE(animator.InitObject(scene.objects[index]));
        return index;
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            // The tick is raised before the step because holds count down on multiples of 16 of
            // scene.tick.
            ++scene.tick;
            animator.Tick();
        }
    }

    Scene scene;
    // Declared after scene, so scene is built before the animator is given it.
    ObjectAnimator animator{scene};
    std::vector<std::pair<int, int>> scripts;  // (object, script start) per hook call
    // Tests set this to -1 to check that the hook's answer is stored as the object's script.
    std::int16_t next_script = 5;
    std::vector<Played> played;
    // Captures the animator's warnings, which tests compare as whole text or by prefix.
    velkoran::test::VrlenkLogCapture log;
};

TEST_F(AnimatorTest, InlineFramesShowInTurnAndTheEndWordEndsTheAnimation) {
    AnimStreamWriter stream;
    stream.inline_frame(Frame(10)).inline_frame(Frame(11)).end(30);
    const std::size_t i = AddObject(AddResource(Animation(stream), kResourceAnimation));
    const Object& object = scene.objects[i];
    EXPECT_EQ(object.frame.width, 10);
    EXPECT_EQ(object.width, 10);
    EXPECT_EQ(object.end_frame, 30);  // the end word's count
    EXPECT_EQ(object.script, 9);      // an animation's script starts as its end script
    EXPECT_EQ(object.PaletteColours().size(), 256u);

    Tick();
    EXPECT_EQ(object.frame.width, 11);
    EXPECT_EQ(object.current_frame, 1);
    Tick();  // reaches the end word: the frame stays, the next step finds the animation ended
    EXPECT_EQ(object.frame.width, 11);
    EXPECT_EQ(object.current_frame, 2);
    // Reading the end word replaces the count of 30 with current_frame + 1 = 3.
    EXPECT_EQ(object.end_frame, 3);
    EXPECT_TRUE(scripts.empty());
    Tick();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], std::make_pair(static_cast<int>(i), 9));
    // The hook's answer, next_script 5, replaced the end script 9.
    EXPECT_EQ(object.script, 5);
    Tick();  // and again at every later step
    EXPECT_EQ(scripts.size(), 2u);
    EXPECT_EQ(object.current_frame, 2);
}

TEST_F(AnimatorTest, APooledFrameShowsAgainAndTheNextWordFollowsItDirectly) {
    AnimStreamWriter stream;
    // pooled_at(0) refers back to the stream's first word, the inline frame of width 10.
    stream.inline_frame(Frame(10)).pooled_at(0).inline_frame(Frame(12)).end(9);
    const std::size_t i = AddObject(AddResource(Animation(stream), kResourceAnimation));
    const Object& object = scene.objects[i];
    Tick();
    EXPECT_EQ(object.frame.width, 10);  // offset 0 is the first word: frame 1 again
    EXPECT_EQ(object.frame.marker, 1);
    // The pooled-frame flag is set only while a pooled frame is shown. It is clear again once the
    // next inline frame is read.
    EXPECT_NE(object.flags & kObjectPooledFrame, 0);
    Tick();
    EXPECT_EQ(object.frame.width, 12);
    EXPECT_EQ(object.flags & kObjectPooledFrame, 0);
}

TEST_F(AnimatorTest, ASoundCuePlaysAtTheObjectsPanAndKeepsTheFrame) {
    const Bytes pcm = velkoran::test::pcm_tone(50, 440.0);
    AnimStreamWriter stream;
    stream.inline_frame(Frame(10)).sound_cue(pcm).inline_frame(Frame(11)).end(9);
    // Layer 1 at x 700, y 40. The object takes these from the resource when it is started.
    const std::int16_t r = AddResource(Animation(stream), kResourceAnimation, 1, 700, 40);
    scene.pan_center = 100;
    const std::size_t i = AddObject(r);
    const Object& object = scene.objects[i];
    EXPECT_EQ(object.x, 700);  // the resource's place and layer
    EXPECT_EQ(object.layer, 1);
    Tick();
    EXPECT_EQ(object.frame.width, 10);
    EXPECT_EQ(object.current_frame, 1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].wave, pcm);
    EXPECT_EQ(played[0].volume, 0);
    // With pan_center 100, (700 − 100) × 25 / 3 = 5000, as in the SoundPan table.
    EXPECT_EQ(played[0].pan, 5000);
    Tick();
    EXPECT_EQ(object.frame.width, 11);
    // The cue played once, on its own step. The next step only showed the following frame.
    EXPECT_EQ(played.size(), 1u);
}

TEST_F(AnimatorTest, AnEndAfterASoundCueKeepsTheFrameShown) {
    AnimStreamWriter stream;
    stream.inline_frame(Frame(10)).sound_cue(velkoran::test::pcm_tone(40, 300.0)).end(9);
    const std::size_t i = AddObject(AddResource(Animation(stream), kResourceAnimation));
    const Object& object = scene.objects[i];
    const RleSprite first = object.frame;
    Tick(2);
    EXPECT_EQ(object.end_frame, 3);
    // Not the wave's bytes read as a sprite.
    EXPECT_EQ(object.frame.data.data(), first.data.data());
    EXPECT_EQ(object.frame.width, 10);
}

// Every row fits (x − center) × 25 / 3 truncated toward zero, e.g. 1 × 25 / 3 = 8.33 gives 8 and
// −1 gives −8. The last two rows show that a difference beyond int range gives INT_MAX or INT_MIN.
TEST(SoundPan, TruncatesTowardZeroAndStaysAnInt) {
    const struct {
        std::int32_t x, center;
        int pan;
    } cases[] = {
        {700, 100, 5000}, {100, 100, 0},      {-1100, 100, -10000},      {1, 0, 8},
        {-1, 0, -8},      {2500, 100, 20000}, {32767, INT_MIN, INT_MAX}, {-32768, INT_MAX, INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ObjectAnimator::SoundPan(c.x, c.center), c.pan) << c.x << " " << c.center;
}

// A still picture has no stream, so only the hold and the script act here.
TEST_F(AnimatorTest, HoldCountsDownEverySixteenTicksThenRunsTheScript) {
    velkoran::test::RlePicture picture{4, 2, {}};
    picture.pixels.assign(8, 3);
    const std::int16_t r =
        AddResource(velkoran::test::paletted_resource(velkoran::test::test_palette_555(),
                                                      velkoran::test::write_indexed_rle_sprite(picture)),
                    kResourceIndexedImage);
    const std::size_t i = AddObject(r);
    Object& object = scene.objects[i];
    object.hold = 3;
    object.script = 7;
    next_script = -1;
    // Over 47 ticks the hold drops at ticks 16 and 32, from 3 to 1.
    Tick(47);
    EXPECT_EQ(object.hold, 1);
    EXPECT_TRUE(scripts.empty());
    Tick();  // tick 48: the third multiple of 16
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].second, 7);
    // The hook answered -1, which the object keeps.
    EXPECT_EQ(object.script, -1);
    Tick(40);
    // With script -1 the hook is not called again, even after the hold is used up.
    EXPECT_EQ(scripts.size(), 1u);
}

TEST_F(AnimatorTest, HoldingAnimationsAndInactiveOnesDoNotStep) {
    AnimStreamWriter stream;
    stream.inline_frame(Frame(10)).inline_frame(Frame(11)).end(9);
    const std::int16_t r = AddResource(Animation(stream), kResourceAnimation);
    const std::size_t held = AddObject(r);
    const std::size_t inactive = AddObject(r);
    scene.objects[held].hold = 1;
    // Clears only the active bit and keeps the kind bits.
    scene.objects[inactive].flags &= static_cast<std::uint8_t>(~kObjectActive);
    Tick(3);
    EXPECT_EQ(scene.objects[held].current_frame, 0);
    EXPECT_EQ(scene.objects[inactive].current_frame, 0);
    // 3 + 13 = 16 ticks, so the hold of 1 reaches 0 on this batch's last tick.
    Tick(13);  // tick 16 releases the hold; the step after it moves
    EXPECT_EQ(scene.objects[held].hold, 0);
    Tick();
    EXPECT_EQ(scene.objects[held].current_frame, 1);
}

TEST_F(AnimatorTest, TheArmedRewindObjectRestartsInsteadOfRunningItsEndScript) {
    AnimStreamWriter stream;
    // The end word's count of 2 makes one step enough to stand on the last frame. The second step
    // then finds both objects ended.
    stream.inline_frame(Frame(10)).inline_frame(Frame(11)).end(2);
    const std::int16_t r = AddResource(Animation(stream), kResourceAnimation);
    AddObject(r);
    const std::size_t i = AddObject(r);
    scene.rewind_armed = 1;
    // Only object i is named for rewind. Object 0 from the same resource follows the usual end
    // path.
    scene.rewind_object = static_cast<std::int32_t>(i);
    Tick();  // both at their last frame
    EXPECT_EQ(scene.objects[i].frame.width, 11);
    Tick();
    EXPECT_EQ(scene.objects[i].frame.width, 10);
    EXPECT_EQ(scene.objects[i].current_frame, 0);
    ASSERT_EQ(scripts.size(), 1u);  // only object 0 ran its end script
    EXPECT_EQ(scripts[0].first, 0);
}

TEST_F(AnimatorTest, SkipToEndShowsTheLastFrameWithoutSoundsOrScripts) {
    AnimStreamWriter stream;
    stream.inline_frame(Frame(10))
        .pooled_frame(Frame(14))
        .sound_cue(velkoran::test::pcm_tone(40, 300.0))
        .inline_frame(Frame(12))
        .end(40);
    const std::size_t i = AddObject(AddResource(Animation(stream), kResourceAnimation));
    Object& object = scene.objects[i];
    // SkipToEnd walks the stream without the per-step side effects, so the pooled frame and the
    // sound cue are passed over.
    animator.SkipToEnd(object);
    EXPECT_EQ(object.frame.width, 12);
    EXPECT_EQ(object.current_frame, 5);  // every word counts, the first one too
    // end_frame follows the same rule as a stepped end word: current_frame 5 plus 1.
    EXPECT_EQ(object.end_frame, 6);
    EXPECT_TRUE(object.Ended());
    EXPECT_TRUE(played.empty());
    EXPECT_TRUE(scripts.empty());

    // Already at its end, it stays.
    const Object before = object;
    // A second call on an ended object leaves stream_pos where it was.
    animator.SkipToEnd(object);
    EXPECT_EQ(object.stream_pos, before.stream_pos);
}

// Streams that point outside their data end there, as at an end word, showing the frame they stood on.
TEST_F(AnimatorTest, StreamsThatLeaveTheirDataEndThere) {
    struct Case {
        const char* name;
        Bytes stream;
        // Counted from the start. A case ends after the step that reads a word lying outside the
        // data.
        int ended_after;  // steps until the animation has ended
    };
    const Bytes a = Frame(10);
    const Bytes b = Frame(11);
    std::vector<Case> cases;
    {
        AnimStreamWriter s;  // no end word: the next word lies past the data
        s.inline_frame(a).inline_frame(b);
        cases.push_back({"no end word", s.bytes(), 2});
    }
    {
        AnimStreamWriter s;  // an inline frame longer than the data
        // After frame a comes a word whose claimed length runs past the end, followed only by b's
        // bytes.
        s.inline_frame(a).word(0x01000000 | 5000).raw(b);
        cases.push_back({"frame past the data", s.bytes(), 1});
    }
    {
        AnimStreamWriter s;
        s.inline_frame(a).pooled_at(0xFFFFF0).inline_frame(b).end(9);
        cases.push_back({"pool offset past the data", s.bytes(), 1});
    }
    {
        // The pool entry's length word claims far more than there is.
        const auto entry = static_cast<std::uint32_t>(4 + a.size() + 4 + 4);
        AnimStreamWriter s;
        s.inline_frame(a).pooled_at(entry).end(9).word(0x00FFFF00);
        cases.push_back({"pooled length past the data", s.bytes(), 1});
    }
    {
        AnimStreamWriter s;
        // The trailing word starts a sound cue that claims more bytes than follow it, so the
        // stream runs out on the second step.
        s.inline_frame(a).sound_cue(Bytes(8, 1)).word(0x03000000 | 900);
        cases.push_back({"sound cue past the data", s.bytes(), 2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty object list, so the new object's index and the script
        // counts belong to this case alone.
        scene.objects.clear();
        const std::size_t i = AddObject(
            AddResource(velkoran::test::paletted_resource(velkoran::test::test_palette_555(), c.stream),
                        kResourceAnimation));
        Object& object = scene.objects[i];
        // Raised so that only leaving the data, not an end count, can end the animation.
        object.end_frame = 100;  // as if an end word came later
        for (int step = 0; step < c.ended_after; ++step) {
            EXPECT_FALSE(object.Ended()) << step;
            Tick();
        }
        EXPECT_TRUE(object.Ended());
        EXPECT_TRUE(object.frame.Drawable());
        // The frame shown is still a or b, as both are at least 10 wide.
        EXPECT_GE(object.frame.width, 10);
        const std::uint32_t pos = object.stream_pos;
        scripts.clear();
        Tick();
        EXPECT_EQ(scripts.size(), 1u);  // the end script runs as after an end word
        EXPECT_EQ(object.stream_pos, pos);
    }
    // At least one case wrote a warning naming the resource.
    EXPECT_TRUE(log.contains("[warn] animation of resource"));
}

TEST_F(AnimatorTest, InitObjectRefusesWhatIsNoPictureAndLeavesTheObjectAlone) {
    AnimStreamWriter empty_stream;
    empty_stream.end(3);
    const std::int16_t sound = AddResource(velkoran::test::pcm_tone(100, 200.0), kResourceSound, 2, 9, 9);
    const std::int16_t no_frames = AddResource(Animation(empty_stream), kResourceAnimation, 2, 9, 9);
    const std::int16_t short_still = AddResource(Bytes(100, 0), kResourceIndexedImage, 2, 9, 9);
    // Covered: a negative index, index 40 past the three resources, a sound, an animation with
    // only an end word, and 100 zero bytes posing as an indexed image.
    for (const std::int16_t resource : {std::int16_t{-1}, std::int16_t{40}, sound, no_frames, short_still}) {
        Object object;
        object.resource = resource;
        object.x = 3;
        object.layer = 1;
        object.script = 4;
        EXPECT_FALSE(animator.InitObject(object)) << resource;
        // A refused start changes none of the object's fields.
        EXPECT_EQ(object.x, 3);
        EXPECT_EQ(object.layer, 1);
        EXPECT_EQ(object.script, 4);
    }
}

TEST_F(AnimatorTest, TheStartsOfOneStepReadABoundedNumberOfBytes) {
    const Bytes small =
        velkoran::test::write_direct_rle_sprite(velkoran::test::random_rle_picture(4, 4, 1, 0x8000));
    Bytes padded = small;
    // The large resource is the small sprite padded with zeros to 8 MiB. Each start of it counts
    // its whole size against the step's budget.
    padded.resize(std::size_t{8} << 20);
    const std::int16_t large = AddResource(std::move(padded), kResourceDirectImage);
    const std::int16_t little = AddResource(small, kResourceDirectImage);
    Object object;
    object.resource = large;
    // With the 512 MiB named in the log lines, 512 / 8 = 64 large starts fit in one step.
    const std::uint64_t most = ObjectAnimator::kStepStartBytes / (std::uint64_t{8} << 20);
    for (std::uint64_t i = 0; i < most; ++i)
        ASSERT_TRUE(animator.InitObject(object)) << i;
    EXPECT_FALSE(animator.InitObject(object));
    EXPECT_FALSE(animator.InitObject(object));
    object.resource = little;
    // The budget is spent, so even a small start is refused within the same step.
    EXPECT_FALSE(animator.InitObject(object)) << "a small one costs too";
    const std::string named =
        "[warn] resource 0 not started: the starts of one step read more than 512 MiB\n"
        "[warn] resource 1 not started: the starts of one step read more than 512 MiB\n";
    EXPECT_EQ(log.text(), named);
    // A new step gives a fresh budget.
    Tick();
    object.resource = large;
    EXPECT_TRUE(animator.InitObject(object)) << "a new step";
    // The smallest cost a start counts bounds how many a step makes.
    const std::uint64_t small_ones = (ObjectAnimator::kStepStartBytes >> 20) * 1024 / 64 - 128;
    object.resource = little;
    for (std::uint64_t i = 0; i < small_ones; ++i)
        ASSERT_TRUE(animator.InitObject(object)) << i;
    EXPECT_FALSE(animator.InitObject(object));
    // No new lines were written: each resource is named once, not on every refusal.
    EXPECT_EQ(log.text(), named) << "each is named once";
}

TEST_F(AnimatorTest, PerspectiveScaledObjectsTakeTheScaleOfTheirRow) {
    scene.perspective.Build(300, 100, 2);
    velkoran::test::RlePicture picture{40, 60, {}};
    picture.pixels.assign(40 * 60, 5);
    const Bytes still = velkoran::test::write_direct_rle_sprite(picture);
    const struct {
        std::int16_t y;
        std::uint16_t width, height;
    } cases[] = {{700, 40, 60}, {200, 20, 30}, {-50, 0, 0}, {450, 40, 60}};
    for (const auto& c : cases) {
        const std::int16_t r = AddResource(still, kResourceDirectImage);
        Object object;
        object.resource = r;
        object.y = c.y;
        object.flags = kResourceDirectImage | kObjectPerspective;
        ASSERT_TRUE(animator.InitObject(object));
        EXPECT_EQ(object.width, c.width) << c.y;
        EXPECT_EQ(object.height, c.height) << c.y;
        // The decoded frame keeps its own width. Only the object's width and height carry the
        // scale.
        EXPECT_EQ(object.frame.width, 40);
        EXPECT_TRUE(object.PaletteColours().empty());
    }
}

// Streamed resources come from a RES file through the bank.
class StreamedAnimatorTest : public AnimatorTest {
  protected:
    StreamedAnimatorTest() {
        scene.res_path = "/game/SC1_1.RES";
        // The filler puts the first streamed resource at offset 100, not 0.
        memory.files[scene.res_path] = Bytes(100, 0xAB);  // something before the resources
    }

    // Each resource is appended to the RES file, and its offset is the file's size before the
    // append. It is never marked loaded, so its bytes must come through the bank.
    std::int16_t AddStreamed(const Bytes& bytes, std::uint8_t kind) {
        Bytes& file = memory.files[scene.res_path];
        SceneResource resource;
        resource.offset = static_cast<std::uint32_t>(file.size());
        resource.size = static_cast<std::uint32_t>(bytes.size());
        resource.kind = static_cast<std::uint8_t>(kind | kResourceStreamed);
        resource.layer = -1;
        file.insert(file.end(), bytes.begin(), bytes.end());
        scene.resources.push_back(resource);
        return static_cast<std::int16_t>(scene.resources.size() - 1);
    }

    velkoran::test::MemoryFileSystem memory;
    velkoran::test::CountingFileSystem files{memory};
    // Member order matters: memory is built before files wraps it, and files before the streamer
    // is handed its address.
    ObjectAnimator streamer{scene, &files};
};

// 43 frames of 2240 bytes with their words after the 512-byte palette, an end word and padding to
// 100000 bytes.
constexpr std::uint32_t kLongFrameBytes = 2240;
Bytes LongAnimation() {
    AnimStreamWriter stream;
    for (int f = 0; f < 43; ++f)
        stream.inline_frame(Frame(120, 18));
    stream.end(43);
    Bytes bytes = Animation(stream);
    // 512 + 43 × 2240 + 4 = 96836 bytes of palette, frames and end word, then zeros up to 100000.
    bytes.resize(100000, 0);
    return bytes;
}

TEST_F(StreamedAnimatorTest, ALongAnimationIsReadInChunksAsItPlays) {
    const Bytes animation = LongAnimation();
    const std::int16_t r = AddStreamed(animation, kResourceAnimation);
    Object object;
    object.resource = r;
    object.flags = kResourceAnimation | kResourceStreamed | kObjectActive;
    scene.objects.push_back(object);
    Object& o = scene.objects.back();
    ASSERT_TRUE(streamer.InitObject(o));
    // Starting reads a single chunk of 46080 bytes.
    EXPECT_EQ(*files.read_sizes, (std::vector<std::size_t>{46080}));
    // Only the first chunk is read, and end_frame is 32767 rather than the end word's 43.
    EXPECT_EQ(o.end_frame, 32767);
    EXPECT_EQ(o.width, 120);
    EXPECT_EQ(o.height, 18);
    EXPECT_EQ(o.frame.width, 120);
    // The palette was converted to RGB565 in the bank.
    EXPECT_EQ(o.PaletteColours()[3], Rgb555To565(velkoran::test::test_palette_555()[3]));

    for (int step = 1; step <= 42; ++step) {
        streamer.Tick();
        ASSERT_EQ(o.current_frame, step);
        // Each step moves one 2240-byte frame and its word past the 512-byte palette, e.g. step 20
        // stands at 45312.
        ASSERT_EQ(o.stream_pos, 512 + step * kLongFrameBytes);
        ASSERT_EQ(o.frame.width, 120);
        // Only what the frame shown needs is read, a chunk at a time.
        const std::uint64_t needed = std::uint64_t{o.stream_pos} + kLongFrameBytes;
        EXPECT_GE(streamer.Bank().Loaded(), needed);
        // The bank holds at least the current frame's end and less than that plus one word and one
        // chunk, so reads stay ahead only as far as needed.
        EXPECT_LT(streamer.Bank().Loaded(), needed + 4 + SpriteBank::kChunkBytes);
    }
    // Two full chunks, then the last 100000 − 92160 = 7840 bytes of the resource.
    EXPECT_EQ(*files.read_sizes, (std::vector<std::size_t>{46080, 46080, 100000 - 2 * 46080}));
    streamer.Tick();  // the end word
    streamer.Tick();
    EXPECT_TRUE(o.Ended());
}

// A frame whose last bytes, and the word after it, lie past the first chunk: both are read whole.
TEST_F(StreamedAnimatorTest, AFrameAcrossAChunkEdgeIsReadWhole) {
    AnimStreamWriter stream;
    for (int f = 0; f < 20; ++f)
        stream.inline_frame(Frame(120, 18));
    // 512 + 20 x 2240 = 45312; this frame with its word ends at 46082, two bytes past the chunk.
    const Bytes across =
        velkoran::test::write_raw_rle_sprite(7, 1, std::vector<std::uint16_t>{760}, Bytes(760, 0x81));
    // 766 bytes of sprite: with the 4-byte word before it, starting at 45312, it ends past the
    // 46080-byte chunk.
    ASSERT_EQ(across.size(), 766u);
    stream.inline_frame(across).inline_frame(Frame(9)).end(30);
    Bytes bytes = Animation(stream);
    bytes.resize(60000, 0);
    Object object;
    object.resource = AddStreamed(bytes, kResourceAnimation);
    object.flags = kResourceAnimation | kResourceStreamed | kObjectActive;
    scene.objects.push_back(object);
    Object& o = scene.objects.back();
    ASSERT_TRUE(streamer.InitObject(o));
    // The first frame is shown at start, so 20 steps bring the frame that spans the chunk edge
    // into view.
    for (int step = 0; step < 20; ++step)
        streamer.Tick();
    EXPECT_EQ(o.frame.width, 7);
    EXPECT_EQ(o.frame.data.size(), 760u);
    streamer.Tick();
    EXPECT_EQ(o.frame.width, 9);
    // The frame of width 9 follows it, so the word after the spanning frame was read correctly.
    EXPECT_FALSE(o.Ended());
}

TEST_F(StreamedAnimatorTest, StartingAnotherStreamedObjectTakesTheBank) {
    const std::int16_t first = AddStreamed(LongAnimation(), kResourceAnimation);
    AnimStreamWriter other;
    other.inline_frame(Frame(30)).inline_frame(Frame(31)).end(2);
    const std::int16_t second = AddStreamed(Animation(other), kResourceAnimation);
    for (const std::int16_t r : {first, second}) {
        Object object;
        object.resource = r;
        object.flags = kResourceAnimation | kResourceStreamed | kObjectActive;
        scene.objects.push_back(object);
    }
    ASSERT_TRUE(streamer.InitObject(scene.objects[0]));
    streamer.Tick();
    EXPECT_EQ(scene.objects[0].current_frame, 1);
    ASSERT_TRUE(streamer.InitObject(scene.objects[1]));
    const Object& taken = scene.objects[0];
    // Taking the bank clears the first object's frame and its stream position.
    EXPECT_FALSE(taken.frame.Drawable());
    EXPECT_EQ(taken.stream_pos, 0u);
    streamer.Tick();
    streamer.Tick();
    // Still at frame 1 after two more ticks, so the first object is no longer stepped.
    EXPECT_EQ(taken.current_frame, 1);  // it no longer steps
    EXPECT_EQ(scene.objects[1].frame.width, 31);
    // Started again, it takes the bank back.
    ASSERT_TRUE(streamer.InitObject(scene.objects[0]));
    // The second object loses its frame in the same way once the first takes the bank back.
    EXPECT_FALSE(scene.objects[1].frame.Drawable());
    EXPECT_EQ(scene.objects[0].frame.width, 120);
}

TEST_F(StreamedAnimatorTest, ShortOrMissingStreamedResourcesAreRefused) {
    // The 512-byte palette plus 7 bytes: too short to be started.
    const Bytes small(519, 0);
    const std::int16_t short_animation = AddStreamed(small, kResourceAnimation);
    Object object;
    object.resource = short_animation;
    object.x = 17;
    EXPECT_FALSE(streamer.InitObject(object));
    EXPECT_EQ(object.x, 17);
    EXPECT_TRUE(log.contains("[warn] streamed animation"));

    // A directory entry that claims more than the file holds: the bank reads what is there.
    SceneResource lying = scene.resources[static_cast<std::size_t>(short_animation)];
    lying.size = 0x7FFFFFFF;
    scene.resources.push_back(lying);
    object.resource = static_cast<std::int16_t>(scene.resources.size() - 1);
    EXPECT_FALSE(streamer.InitObject(object));
    // The bank holds only the 519 bytes the file really has for that entry.
    EXPECT_EQ(streamer.Bank().Size(), small.size());

    scene.res_path = "/game/missing.RES";
    EXPECT_FALSE(streamer.InitObject(object));
    // Both a path to no file and an empty path are refused.
    scene.res_path.clear();
    EXPECT_FALSE(streamer.InitObject(object));
}

// An ended animation runs its end script at every step; one that starts a streamed resource that cannot
// be started tries it again at every step, 14 times a second for as long as the game runs. Its line is
// written once, not at every try.
TEST_F(StreamedAnimatorTest, AStreamedResourceRefusedAtEveryStepIsNamedOnce) {
    struct Case {
        const char* name;
        std::string res_path;
        const char* line;
    };
    const std::int16_t short_animation = AddStreamed(Bytes(519, 0), kResourceAnimation);
    const std::int16_t other_short = AddStreamed(Bytes(300, 0), kResourceAnimation);
    const Case cases[] = {
        {"too short", scene.res_path, "[warn] streamed animation"},
        {"RES file missing", "/game/missing.RES", "[warn] streamed resource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.res_path = c.res_path;
        scene.objects.clear();
        for (const std::int16_t resource : {short_animation, other_short}) {
            Object object;
            object.resource = resource;
            object.end_script = 3;
            // No kResourceStreamed bit in the object's flags, while the resources themselves are
            // streamed.
            object.flags = kResourceAnimation | kObjectActive;  // ended: no frames left
            scene.objects.push_back(object);
        }
        int tries = 0;
        // Every end-script run tries to start the object again and must be refused. The script is
        // returned unchanged, so the same attempt repeats at every step.
        streamer.SetRunScriptHook([&](Object& object, std::int16_t script) {
            ++tries;
            EXPECT_FALSE(streamer.InitObject(object));
            return script;
        });
        const std::size_t before = log.messages().size();
        for (int step = 0; step < 200; ++step) {
            ++scene.tick;
            streamer.Tick();
        }
        // 200 steps × 2 ended objects.
        EXPECT_EQ(tries, 400);
        std::vector<std::string> lines(log.messages().begin() + static_cast<std::ptrdiff_t>(before),
                                       log.messages().end());
        ASSERT_EQ(lines.size(), 2u);  // one for each resource
        for (const std::string& line : lines)
            EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    }
}

TEST_F(StreamedAnimatorTest, StreamedStillsAreReadWholeAndConverted) {
    velkoran::test::RlePicture picture{6, 4, {}};
    picture.pixels.assign(24, 0x7C1F);  // RGB555 magenta
    const std::int16_t direct =
        AddStreamed(velkoran::test::write_direct_rle_sprite(picture), kResourceDirectImage);
    picture.pixels.assign(24, 2);
    const std::int16_t indexed =
        AddStreamed(velkoran::test::paletted_resource(velkoran::test::test_palette_555(),
                                                      velkoran::test::write_indexed_rle_sprite(picture)),
                    kResourceIndexedImage);
    Object object;
    object.resource = direct;
    ASSERT_TRUE(streamer.InitObject(object));
    // A still counts as a single frame.
    EXPECT_EQ(object.end_frame, 1);
    EXPECT_EQ(object.width, 6);
    EXPECT_TRUE(object.PaletteColours().empty());
    // The pixel read at data + 1 of the converted frame is the RGB565 form of the 555 magenta.
    EXPECT_EQ(velkoran::load_le16(object.frame.data.data() + 1), Rgb555To565(0x7C1F));
    object.resource = indexed;
    ASSERT_TRUE(streamer.InitObject(object));
    // An indexed still's palette is converted too, like an animation's.
    EXPECT_EQ(object.PaletteColours()[2], Rgb555To565(velkoran::test::test_palette_555()[2]));
    EXPECT_EQ(object.height, 4);
}

}  // namespace
}  // namespace vrlenk
